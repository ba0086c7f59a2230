// Renders that cannot finish: a clear reason, no partial file, and an existing
// file of the chosen name left as it was. Also cancelling and parallel renders.

#include "media_test_support.h"
#include "render.h"
#include "staged_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace media {
namespace {

using mediatest::fixture;

// Checks how render and renderStaged behave when a render cannot finish, is cancelled, or runs
// beside others, by building a Timeline and OutputSettings, rendering into a mediatest::TempDir
// and then comparing the RenderResult fields with the folder's listing. A parameterized suite runs
// each FailureCase's setUp to prepare a broken render, then expects ok and cancelled to be false,
// the case's text inside the error, no output file and an unchanged listing. Further tests check
// that a failed render leaves an existing file byte for byte, that a sweep leaves the staged file
// alone while its save runs, that the cancel flag stops a render early or before it starts, and
// that four renders on separate threads all succeed. The two helpers read and write whole files in
// binary mode.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes text in binary mode and replaces any file already at path; the stream is a temporary, so
// it is flushed and closed before the call returns.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One parameter of the RenderFailures suite: a name used for printing and for the generated test
// name, a setUp that prepares the failing render, and text the error must contain.
struct FailureCase {
    const char* name;
    // Builds the timeline and settings; returns the output path.
    std::function<std::string(const mediatest::TempDir&, Timeline&, OutputSettings&)> setUp;
    // Matched with find, so any substring of the error is enough, such as the codec name alone.
    const char* errorContains;
};

// Lets gtest print a case by its name when a check fails, instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RenderFailures, SayWhyAndLeaveNothingBehind) {
    const FailureCase& c = GetParam();
    mediatest::TempDir dir;
    Timeline timeline;
    OutputSettings settings;
    const std::string out = c.setUp(dir, timeline, settings);
    // Taken after setUp, so files that setUp made itself, such as plain.txt, count as the expected
    // state and only what render adds or removes shows up.
    const std::vector<std::string> before = dir.names();

    // An empty observer and a null cancel pointer: nothing reports progress and nothing can
    // cancel, so the failure must come from the case itself.
    const RenderResult result = render(timeline, settings, out, {}, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    // The full error is streamed after the check, so a mismatch shows what render actually said.
    EXPECT_NE(result.error.find(c.errorContains), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(dir.names(), before);
}

// Adds the same 2 s of a.mp4 as both picture and sound, which makes the timeline renderable, and
// returns the path of name inside dir; callers that ignore the path use it only to fill the
// timeline.
std::string withClip(const mediatest::TempDir& dir, Timeline& t, const char* name) {
    EXPECT_TRUE(t.addVideoClip(fixture("a.mp4"), 0, 2));
    EXPECT_TRUE(t.addAudioClip(fixture("a.mp4"), 0, 2));
    return dir.file(name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFailures,
    ::testing::Values(
        FailureCase{"EmptyTimeline",
                    [](const mediatest::TempDir& dir, Timeline&, OutputSettings&) {
                        // The timeline is left with no clips, so the failure must be reported
                        // before anything is written.
                        return dir.file("out.avi");
                    },
                    "Timeline is empty"},
        FailureCase{"FolderIsAFile",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings&) {
                        writeFile(dir.file("plain.txt"), "not a folder");
                        withClip(dir, t, "unused");
                        // The output's parent is a regular file, so the folder check must fail
                        // even though the path reads like a folder.
                        return dir.file("plain.txt") + "/out.avi";
                    },
                    "Cannot write to folder"},
        FailureCase{"FolderMissing",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings&) {
                        withClip(dir, t, "unused");
                        return dir.file("no-such-folder") + "/out.avi";
                    },
                    "Cannot write to folder"},
        FailureCase{"UnknownCompressor",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings& s) {
                        s.aviVideoEncoder = "no-such-codec";
                        // Only the AVI video encoder name is bad, and the error must quote it
                        // back.
                        return withClip(dir, t, "out.avi");
                    },
                    "no-such-codec"},
        FailureCase{"ClipGoneBeforeTheSave",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings&) {
                        const std::string copy = dir.file("gone.mp4");
                        fs::copy_file(fixture("a.mp4"), copy);
                        EXPECT_TRUE(t.addVideoClip(copy, 0, 2));
                        EXPECT_TRUE(t.addAudioClip(copy, 0, 2));
                        // The clip is probed while its file exists and deleted afterwards, so the
                        // timeline is valid but render cannot open its source.
                        fs::remove(copy);
                        return dir.file("out.avi");
                    },
                    "Cannot open"},
        // Copies: a stream the container cannot hold names the one that can.
        FailureCase{"PcmSoundKeptInMp4",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings& s) {
                        // The whole message is matched, quote marks included, so any change in its
                        // wording breaks this case.
                        s.kind = OutputKind::KeepMp4;
                        EXPECT_TRUE(t.addVideoClip(fixture("b.avi"), 0, 2));
                        EXPECT_TRUE(t.addAudioClip(fixture("b.avi"), 0, 2));
                        return dir.file("out.mp4");
                    },
                    "The sound stream of b.avi (pcm_s16le) cannot go into MP4 "
                    "without re-encoding; choose \"Keep the original streams (MKV)\""},
        FailureCase{"FlashVideoKeptInEither",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings& s) {
                        // The same file serves as picture and sound; per the case's name, neither
                        // keep kind can take its picture, so the message points to a converting
                        // format.
                        s.kind = OutputKind::KeepMkv;
                        EXPECT_TRUE(t.addVideoClip(fixture("late-sound.flv"), 0, 2));
                        EXPECT_TRUE(t.addAudioClip(fixture("late-sound.flv"), 0, 2));
                        return dir.file("out.mkv");
                    },
                    "(flv1) cannot go into MKV without re-encoding; choose a format "
                    "that converts it"},
        FailureCase{"UnlikeClipsKept",
                    [](const mediatest::TempDir& dir, Timeline& t, OutputSettings& s) {
                        s.kind = OutputKind::KeepMkv;
                        // Two clips whose pictures differ in codec and size; the error names the
                        // second one and compares it with the first.
                        for (const char* name : {"a.mp4", "b.avi"}) {
                            EXPECT_TRUE(t.addVideoClip(fixture(name), 0, 2));
                            EXPECT_TRUE(t.addAudioClip(fixture(name), 0, 2));
                        }
                        return dir.file("out.mkv");
                    },
                    "b.avi's picture (mpeg4 176x144) differs from the first clip's "
                    "(h264 160x120)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed render must not touch an existing file of the chosen name, and a later successful
// render must replace it, with no extra files left either time.
TEST(RenderReplace, AFailedRenderKeepsTheExistingFileAndASuccessfulOneReplacesIt) {
    mediatest::TempDir dir;
    const std::string out = dir.file("keep.avi");
    writeFile(out, "the user's earlier file");

    // Fails half way: the second clip's file is gone when its turn comes.
    const std::string copy = dir.file("gone.mp4");
    fs::copy_file(fixture("a.mp4"), copy);
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2));
    // Both clips are probed while copy still exists; removing it afterwards lets the first clip
    // render and makes the second fail to open.
    ASSERT_TRUE(timeline.addVideoClip(copy, 0, 2));
    fs::remove(copy);
    const RenderResult failed = render(timeline, OutputSettings{}, out, {}, nullptr);
    EXPECT_FALSE(failed.ok);
    // The byte-for-byte comparison shows out was neither truncated nor partly overwritten by the
    // failed render.
    EXPECT_EQ(contents(out), "the user's earlier file");
    // keep.avi is the only name left, so whatever the failed render wrote has been removed.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.avi"});

    // clear drops both clips, so the second render uses only 1 s from a.mp4, which still exists.
    timeline.clear();
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 1));
    const RenderResult replaced = render(timeline, OutputSettings{}, out, {}, nullptr);
    ASSERT_TRUE(replaced.ok) << replaced.error;
    // Default settings give an MJPEG picture, which the earlier text file cannot have, so the old
    // contents were really replaced.
    EXPECT_EQ(mediatest::inspect(out).video.codec, "mjpeg");
    // Still one name: the replacement leaves no staged copy beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.avi"});
}

// What a save leaves while it writes is what the start-up sweep looks for, and
// the sweep leaves it alone while the save lives.
TEST(RenderStaged, TheHiddenFileIsFoundByItsNameOnlyOnceItsSaveIsGone) {
    mediatest::TempDir dir;
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 1));
    // Starts true and is cleared if any sweep during the save removes something, so a single early
    // removal fails the test.
    bool swept = true;
    std::string seen;
    RenderObserver observer;
    // Runs inside renderStaged while it writes; any name other than out.avi must be the staged
    // file, and the last such name is kept.
    observer.progress = [&](double, double) {
        for (const std::string& name : dir.names()) {
            if (name != "out.avi") {
                seen = name;
            }
        }
        // Sweeps only once the staged file has appeared, so each of these sweeps runs while its
        // save is still alive and must remove nothing.
        if (!seen.empty() && removeLeftoverStaged(dir.path().string()) != 0) {
            swept = false; // removed while its save still wrote it
        }
    };
    const RenderResult staged =
        renderStaged(timeline, OutputSettings{}, dir.file("out.avi"), observer, nullptr);
    ASSERT_TRUE(staged.ok) << staged.error;
    EXPECT_TRUE(swept);
    // stagedPath tells where the data went; its file name must equal the one seen during the save
    // and satisfy isStagedName.
    const std::string name = fs::path(staged.stagedPath).filename().string();
    EXPECT_EQ(seen, name);
    EXPECT_TRUE(isStagedName(name)) << name;
    // Left behind (as by a killed program): the next sweep removes it.
    EXPECT_EQ(removeLeftoverStaged(dir.path().string()), 1);
    // After that one removal the folder is empty, so renderStaged never created out.avi itself.
    EXPECT_TRUE(dir.names().empty());
}

// The cancel flag is raised at the first progress report; both kinds must stop early, report
// cancelled, and leave the earlier file and the listing as they were.
TEST(RenderCancel, StopsBeforeTheEndAndLeavesNoFile) {
    // An encoding and a copy of the streams.
    for (const auto& [kind, name] :
         {std::pair{OutputKind::DvdPal, "keep.mpg"}, std::pair{OutputKind::KeepMkv, "keep.mkv"}}) {
        SCOPED_TRACE(name);
        mediatest::TempDir dir;
        const std::string out = dir.file(name);
        writeFile(out, "the user's earlier file");
        Timeline timeline;
        // Ten pairs of 2 s clips give a timeline long enough that the first progress report comes
        // well before its end.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2));
            ASSERT_TRUE(timeline.addAudioClip(fixture("a.mp4"), 0, 2));
        }
        OutputSettings settings;
        settings.kind = kind;
        std::atomic<bool> cancel{false};
        double lastPosition = -1.0;
        RenderObserver observer;
        observer.progress = [&](double position, double) {
            lastPosition = position;
            // Raised on the very first report, so the render only goes on until it notices the
            // flag.
            cancel = true;
        };
        const RenderResult result = render(timeline, settings, out, observer, &cancel);

        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled);
        // The last reported position is before the end, so the render did not simply run to
        // completion.
        EXPECT_LT(lastPosition, timeline.durationSec());
        EXPECT_EQ(contents(out), "the user's earlier file");
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    }
}

// With the flag already true, render must return cancelled and create nothing at all in the
// folder.
TEST(RenderCancel, AlreadyCancelledWritesNothing) {
    mediatest::TempDir dir;
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2));
    const std::atomic<bool> cancel{true};
    const RenderResult result =
        render(timeline, OutputSettings{}, dir.file("out.avi"), {}, &cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(dir.names().empty());
}

// Four renders of different kinds run at once, each with its own Timeline, and each must give its
// expected main codec and 2 s of sound.
TEST(RenderThreads, SeveralRendersRunSideBySide) {
    mediatest::TempDir dir;
    const struct {
        OutputKind kind;
        const char* name;
        const char* codec;
    } jobs[] = {{OutputKind::Avi, "a.avi", "mjpeg"},
                {OutputKind::Flv, "b.flv", "flv1"},
                {OutputKind::IPod, "c.mp4", "h264"},
                {OutputKind::Mp3, "d.mp3", "mp3"}};
    // Each thread writes only its own slot, results[i], and the main thread reads the slots only
    // after every join.
    RenderResult results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value so each thread keeps its own index; jobs, dir and results are
        // shared by reference and outlive the threads because of the joins below.
        threads.emplace_back([&, i] {
            Timeline timeline; // each thread probes and renders on its own
            timeline.addVideoClip(fixture("a.mp4"), 0, 2);
            // Picture from a.mp4 and sound from b.avi, 2 s each, so every job mixes two sources.
            timeline.addAudioClip(fixture("b.avi"), 0, 2);
            OutputSettings settings;
            settings.kind = jobs[i].kind;
            results[i] = render(timeline, settings, dir.file(jobs[i].name), {}, nullptr);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(jobs[i].name);
        ASSERT_TRUE(results[i].ok) << results[i].error;
        const mediatest::FileFacts facts = mediatest::inspect(dir.file(jobs[i].name));
        const mediatest::StreamFacts& main =
            jobs[i].kind == OutputKind::Mp3 ? facts.audio : facts.video;
        EXPECT_EQ(main.codec, jobs[i].codec);
        // Sound length is checked for every job, including those with a picture.
        EXPECT_NEAR(facts.audio.durationSec, 2.0, 0.1);
    }
}

} // namespace
} // namespace media
