// Measuring files and building the timeline, with the inputs a user can throw at it.

#include "media_test_support.h"
#include "probe.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace media {
namespace {

using mediatest::fixture;

// Each fixture is measured against what its ffmpeg arguments made: lengths within 0.05 s, sizes
// exact, frame rate within 0.01. A sound-only file must report size and rate as 0.
TEST(ProbeFile, MeasuresRealClips) {
    const struct {
        const char* name;
        double duration;
        int width, height;
        double fps;
        bool video, audio;
    } cases[] = {
        {"a.mp4", 2.0, 160, 120, 25.0, true, true},      {"b.avi", 2.0, 176, 144, 30.0, true, true},
        {"wide.mp4", 2.0, 320, 180, 24.0, true, false},  {"tone.wav", 2.0, 0, 0, 0.0, false, true},
        {"marked.mp4", 4.0, 160, 120, 25.0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaInfo info = probeFile(fixture(c.name));
        EXPECT_TRUE(info.readable);
        EXPECT_NEAR(info.durationSec, c.duration, 0.05);
        EXPECT_EQ(info.widthPx, c.width);
        EXPECT_EQ(info.heightPx, c.height);
        EXPECT_NEAR(info.frameRate, c.fps, 0.01);
        EXPECT_EQ(info.hasVideo, c.video);
        EXPECT_EQ(info.hasAudio, c.audio);
    }
}

// Every path here must come back unreadable with all measures zero, whether it is empty, not
// media, cut short, absent, a folder or an endless device.
TEST(ProbeFile, UnusableFilesGiveZeroValues) {
    const std::string cases[] = {
        fixture("empty.avi"),
        fixture("text.avi"),
        fixture("truncated.mp4"),
        (mediatest::fixtures() / "missing.avi").string(),
        mediatest::fixtures().string(), // a folder
        "/dev/zero",                    // never ends; must not hang
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const MediaInfo info = probeFile(path);
        EXPECT_FALSE(info.readable);
        EXPECT_EQ(info.durationSec, 0.0);
        EXPECT_EQ(info.widthPx, 0);
        EXPECT_EQ(info.heightPx, 0);
        EXPECT_EQ(info.frameRate, 0.0);
        EXPECT_FALSE(info.hasVideo);
        EXPECT_FALSE(info.hasAudio);
    }
}

// One row of the parameterized test. clampedEnd is where the clip must end after adding, and it is
// ignored for refused cases.
struct AddCase {
    const char* name;
    std::string file;
    double start;
    double end;
    bool accepted;
    double clampedEnd; // when accepted
};

// gtest calls this to print a parameter, so failures show the case name rather than raw bytes.
void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.name;
}

class TimelineAdd : public ::testing::TestWithParam<AddCase> {};

// Both add methods must agree on every input. Accepted clips keep their start, have their end
// clamped to the file and leave no error; refused ones leave the timeline empty with a message.
TEST_P(TimelineAdd, AppliesTheSameRulesToBothTracks) {
    const AddCase& c = GetParam();
    const std::string path = fixture(c.file.c_str());
    Timeline t;
    EXPECT_EQ(t.addVideoClip(path, c.start, c.end), c.accepted);
    EXPECT_EQ(t.addAudioClip(path, c.start, c.end), c.accepted);
    if (c.accepted) {
        ASSERT_EQ(t.videoClips().size(), 1u);
        ASSERT_EQ(t.audioClips().size(), 1u);
        EXPECT_NEAR(t.videoClips()[0].endSec, c.clampedEnd, 0.05);
        EXPECT_NEAR(t.audioClips()[0].endSec, c.clampedEnd, 0.05);
        // Duration is clampedEnd minus start, so InsideTheFile gives 3 - 1 = 2 s.
        EXPECT_NEAR(t.durationSec(), c.clampedEnd - c.start, 0.05);
        EXPECT_TRUE(t.error().empty());
    } else {
        EXPECT_TRUE(t.empty());
        EXPECT_FALSE(t.error().empty());
        EXPECT_EQ(t.durationSec(), 0.0);
    }
}

// The name generator uses each case's name, so names must be unique and valid test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TimelineAdd,
    ::testing::Values(AddCase{"WholeFile", "a.mp4", 0, 2, true, 2.0},
                      AddCase{"EndBeyondFileIsClamped", "a.mp4", 0, 4, true, 2.0},
                      AddCase{"InsideTheFile", "marked.mp4", 1, 3, true, 3.0},
                      AddCase{"NoPictureIsStillAClip", "tone.wav", 0, 2, true, 2.0},
                      AddCase{"NoSoundIsStillAClip", "wide.mp4", 0, 2, true, 2.0},
                      AddCase{"StartAfterEnd", "a.mp4", 1.5, 1, false, 0},
                      AddCase{"StartEqualsEnd", "a.mp4", 1, 1, false, 0},
                      AddCase{"NegativeStart", "a.mp4", -1, 1, false, 0},
                      AddCase{"StartBeyondTheFile", "a.mp4", 3, 5, false, 0},
                      AddCase{"NotANumber", "a.mp4", 0, NAN, false, 0},
                      AddCase{"MissingFile", "missing.mp4", 0, 2, false, 0},
                      AddCase{"EmptyFile", "empty.avi", 0, 2, false, 0},
                      AddCase{"TruncatedFile", "truncated.mp4", 0, 2, false, 0},
                      AddCase{"TextNamedAvi", "text.avi", 0, 2, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The video track is 2 s of a.mp4 plus 1 to 3 s of marked.mp4, making 4 s. The audio track is
// tone.wav from 0.5 to 2, making 1.5 s. The total follows the longer track, 4 s.
TEST(Timeline, TracksAddUpAndTheLongerOneCounts) {
    Timeline t;
    EXPECT_EQ(t.durationSec(), 0.0);
    ASSERT_TRUE(t.addVideoClip(fixture("a.mp4"), 0, 2));
    ASSERT_TRUE(t.addVideoClip(fixture("marked.mp4"), 1, 3));
    ASSERT_TRUE(t.addAudioClip(fixture("tone.wav"), 0.5, 2));
    EXPECT_NEAR(t.videoDurationSec(), 4.0, 1e-6);
    EXPECT_NEAR(t.audioDurationSec(), 1.5, 1e-6);
    EXPECT_NEAR(t.durationSec(), 4.0, 1e-6);
    // A refused clip leaves the rest alone.
    EXPECT_FALSE(t.addVideoClip(fixture("text.avi"), 0, 1));
    EXPECT_EQ(t.videoClips().size(), 2u);
    // clear empties both tracks and brings the length back to 0.
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.durationSec(), 0.0);
}

} // namespace
} // namespace media
