// The control surface with real files: saves beside the caller's event loop,
// events on the owner's thread, cancel, one save at a time, and the reasons of
// failures.
#include "clip_timeline.h"
#include "media/probe.h"
#include "media/wmv_profiles.h"
#include "media_fixtures.h"
#include "save_to_end.h"
#include "videoedit/videoedit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using videoedit::VideoEdit;

// Upper bound for each wait on a save's signal, 120000 ms or two minutes. A wait that times out
// fails its ASSERT, so a save that never reports ends the test instead of hanging it.
constexpr int kWaitMs = 120000;

// Settings for a WAV save, with only the WAV fields set and the rest left at their defaults. The
// sample size code is passed through unchecked: the audio test expects code 1 to give pcm_u8 and
// code 2 pcm_s16le, and the failure test expects code 3 to be refused before the save starts.
media::OutputSettings wav(int channels, int sampleRateHz, int sampleSizeCode) {
    media::OutputSettings s;
    s.kind = media::OutputKind::Wav;
    s.wavChannels = channels;
    s.wavSampleRateHz = sampleRateHz;
    s.wavSampleSizeCode = sampleSizeCode;
    return s;
}

// Settings for an MP3 save, with only the MP3 fields set; the audio test expects 32000 Hz here to
// come back as the file's sample rate.
media::OutputSettings mp3(int sampleRateHz, int bitrateKbps) {
    media::OutputSettings s;
    s.kind = media::OutputKind::Mp3;
    s.mp3SampleRateHz = sampleRateHz;
    s.mp3BitrateKbps = bitrateKbps;
    return s;
}

// inputs_ is static, made once per suite and only read by the tests. outputs_ is a member, so each
// test gets a new, empty folder, and the checks on outputFiles() rely on that.
class VideoEditTest : public testing::Test {
protected:
    // Both clips are taken whole by the tests, so their lengths (2 s and 40 s) match the seconds
    // passed to addWhole. The measuring test expects short.avi to probe as 160x120.
    static void SetUpTestSuite() {
        inputs_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(inputs_->isValid());
        ASSERT_TRUE(chtest::makeClip(input("short.avi"), 2, 160, 120));
        // Long enough that a save lasts a while and reports progress many times.
        ASSERT_TRUE(chtest::makeClip(input("long.avi"), 40, 320, 240));
    }
    // Deletes the shared folder together with both clips.
    static void TearDownTestSuite() { inputs_.reset(); }

    // A folder that could not be made fails each test here, before anything writes into it.
    void SetUp() override { ASSERT_TRUE(outputs_.isValid()); }

    static QString input(const QString& name) { return inputs_->filePath(name); }
    QString output(const QString& name) const { return outputs_.filePath(name); }
    // Appends the name after a slash to whatever CH_APP_DIR holds; the WMV tests find zune.prx
    // this way.
    static QString appFile(const char* name) {
        return QString::fromLocal8Bit(std::getenv("CH_APP_DIR")) + "/" + name;
    }

    // Puts one clip, from 0 to seconds, on the timeline. An ASSERT inside a helper returns only
    // from the helper, but the failure is still recorded for the test.
    static void addWhole(VideoEdit& edit, const QString& path, double seconds) {
        ASSERT_TRUE(chtest::setClips(edit, {{path, 0, seconds}}));
    }

    // A file of that name from before, which a cancelled save must leave as it was.
    void writeEarlierFile(const QString& name) const {
        // Opening with WriteOnly truncates any existing file, so the content is exactly the marker
        // text.
        QFile old(output(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier file");
    }
    // Exactly one file must remain, so a partial output or leftover temporary file beside it also
    // fails the check, and its bytes must be unchanged.
    void expectOnlyTheEarlierFile(const QString& name) const {
        EXPECT_EQ(outputFiles(), QStringList{name});
        QFile old(output(name));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "earlier file");
    }

    // Hidden and System are included so that such files left by a save also count; directories and
    // dot entries are not listed.
    QStringList outputFiles() const {
        return QDir(outputs_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    static std::unique_ptr<QTemporaryDir> inputs_;
    QTemporaryDir outputs_;
};

// Out-of-class definition of the static member; it stays empty until SetUpTestSuite runs.
std::unique_ptr<QTemporaryDir> VideoEditTest::inputs_;

TEST_F(VideoEditTest, EventsArriveOnTheOwnerThreadWhileItsLoopRuns) {
    VideoEdit edit;
    addWhole(edit, input("long.avi"), 40);
    media::OutputSettings settings;
    settings.kind = media::OutputKind::Avi;
    settings.widthPx = 640; // a save of a second or more, even on a fast machine
    settings.heightPx = 480;

    QStringList order;
    QList<double> positions;
    QList<double> durations;
    // Counts events that ran on a thread other than the one owning edit; it must stay 0.
    int offThread = 0;
    auto note = [&](const QString& what) {
        order << what;
        if (QThread::currentThread() != edit.thread()) {
            ++offThread;
        }
    };
    // A connect with no context object is a direct connection, so the lambda runs on whichever
    // thread emits, which makes the thread check in note meaningful.
    QObject::connect(&edit, &VideoEdit::OnProcessing, [&](double pos, double duration) {
        note("progress");
        positions << pos;
        durations << duration;
    });
    QObject::connect(&edit, &VideoEdit::OnComplete, [&] { note("complete"); });
    QObject::connect(&edit, &VideoEdit::saveFinished, [&](bool ok) { note(ok ? "ok" : "failed"); });
    // The 5 ms timer fires only while the owner's event loop turns, so a tick count of at least 3
    // shows the loop was not blocked during the save.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    // wait() spins a local event loop until the signal arrives or the time runs out, which is what
    // delivers the queued events.
    QSignalSpy finished(&edit, &VideoEdit::saveFinished);
    ASSERT_TRUE(edit.startSave(output("out.avi"), settings)) << edit.LastError().toStdString();
    EXPECT_TRUE(edit.isSaving());
    // Empty right after startSave: no event is emitted synchronously from the call.
    EXPECT_TRUE(order.isEmpty()) << "events must come through the loop, not from startSave";
    ASSERT_TRUE(finished.wait(kWaitMs));

    EXPECT_EQ(offThread, 0);
    EXPECT_GE(ticks, 3) << "the owner's timer stalled during the save";
    ASSERT_GE(positions.size(), 3);
    ASSERT_GE(order.size(), 2);
    // The last two notes must be OnComplete, then saveFinished(true); no progress event may arrive
    // after them.
    EXPECT_EQ(order.mid(order.size() - 2), (QStringList{"complete", "ok"}));
    // Every progress note matches one recorded position, so no progress event was missed or
    // doubled.
    EXPECT_EQ(order.count("progress"), positions.size());
    // Reported positions never go backwards.
    for (int i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], positions[i - 1]);
    }
    // Positions stay within the 40 s timeline, with 0.5 s of slack.
    EXPECT_LE(positions.last(), 40.5);
    // The reported duration is the timeline's length, 40 s.
    EXPECT_NEAR(durations.last(), 40.0, 0.5);
    EXPECT_FALSE(edit.isSaving());
    EXPECT_EQ(chtest::probeStream(output("out.avi"), "v", "codec_name"), "mjpeg");
    EXPECT_NEAR(chtest::probeDurationSec(output("out.avi")), 40.0, 0.2);
}

// chtest::save spins its own loop, so the timer, the progress and the completion events all run
// before it returns.
TEST_F(VideoEditTest, SaveReturnsTheResultAfterItsEventsWhileTheLoopRuns) {
    VideoEdit edit;
    addWhole(edit, input("long.avi"), 40);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    QSignalSpy complete(&edit, &VideoEdit::OnComplete);
    QSignalSpy progress(&edit, &VideoEdit::OnProcessing);

    EXPECT_TRUE(chtest::save(edit, output("out.avi"))) << edit.LastError().toStdString();
    // Exactly one OnComplete was delivered by the time save returned.
    EXPECT_EQ(complete.count(), 1);
    EXPECT_GE(progress.count(), 1);
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(edit.LastError().isEmpty());
    EXPECT_TRUE(QFile::exists(output("out.avi")));
}

TEST_F(VideoEditTest, CancelLeavesNoFileAndTheOldFileUntouched) {
    VideoEdit edit;
    addWhole(edit, input("long.avi"), 40);
    writeEarlierFile("out.avi");
    // Cancel runs from the first progress event, so the save is cancelled while it is running.
    QObject::connect(&edit, &VideoEdit::OnProcessing, &edit, &VideoEdit::Cancel);
    QSignalSpy complete(&edit, &VideoEdit::OnComplete);
    QSignalSpy started(&edit, &VideoEdit::saveStarted);

    EXPECT_FALSE(chtest::save(edit, output("out.avi")));
    // The save did start; the failure comes from the cancel, not from a refused start.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(complete.count(), 0);
    EXPECT_TRUE(edit.LastError().contains("cancel")) << edit.LastError().toStdString();
    expectOnlyTheEarlierFile("out.avi");
}

// The encoder of a short WAV save is done long before the owner's thread looks
// again; a Cancel in between still wins over the finished file.
TEST_F(VideoEditTest, CancelAfterTheEncoderIsDoneStillLeavesNoFile) {
    // The WAV save of the 2 s clip ends in the worker while the owner's thread sleeps without
    // handling events.
    VideoEdit edit;
    addWhole(edit, input("short.avi"), 2);
    writeEarlierFile("out.wav");
    QSignalSpy complete(&edit, &VideoEdit::OnComplete);
    QSignalSpy finished(&edit, &VideoEdit::saveFinished);

    ASSERT_TRUE(edit.startSave(output("out.wav"), wav(2, 44100, 2)));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // no events meanwhile
    edit.Cancel();
    // The wait delivers the save's queued events, which must report the cancel rather than the
    // finished file.
    ASSERT_TRUE(finished.wait(kWaitMs));

    // First argument of the first saveFinished: false.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(complete.count(), 0);
    EXPECT_TRUE(edit.LastError().contains("cancel")) << edit.LastError().toStdString();
    expectOnlyTheEarlierFile("out.wav");
}

// Going away with a finished save still on its way to the owner leaves no file.
TEST_F(VideoEditTest, AFinishedSaveNotYetReportedIsDiscardedWithItsControl) {
    {
        // The control is destroyed at the closing brace without the owner ever handling events, so
        // its finished save was never reported.
        VideoEdit edit;
        addWhole(edit, input("short.avi"), 2);
        ASSERT_TRUE(edit.startSave(output("out.wav"), wav(2, 44100, 2)));
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(", ").toStdString();
}

TEST_F(VideoEditTest, OnlyOneSaveRunsAtATime) {
    VideoEdit edit;
    addWhole(edit, input("long.avi"), 40);
    QSignalSpy finished(&edit, &VideoEdit::saveFinished);
    ASSERT_TRUE(edit.startSave(output("first.avi"), {}));

    // A second start while the first runs is refused synchronously, with a reason.
    EXPECT_FALSE(edit.startSave(output("second.avi"), {}));
    EXPECT_TRUE(edit.LastError().contains("another save")) << edit.LastError().toStdString();
    // Here startSave returns false, so saveToEnd returns at once without waiting; each output kind
    // is refused the same way.
    EXPECT_FALSE(chtest::save(edit, output("second.avi")));
    EXPECT_FALSE(chtest::save(edit, output("second.wav"), wav(2, 44100, 2)));
    EXPECT_FALSE(chtest::save(edit, output("second.mp3"), mp3(44100, 128)));

    ASSERT_TRUE(finished.wait(kWaitMs));
    // Exactly one saveFinished arrives, so refused starts emit none.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(outputFiles(), QStringList{"first.avi"});
    // Once the first save has finished, a new save is accepted.
    edit.ClearTimeline();
    addWhole(edit, input("short.avi"), 2);
    EXPECT_TRUE(chtest::save(edit, output("second.avi"))) << edit.LastError().toStdString();
}

// The run's save takes one settings value; a WMV profile file it names is read
// by the save's worker, so a missing one fails the save, not the call.
TEST_F(VideoEditTest, ASettingsValueNamesItsProfileFileAndTheSaveReadsIt) {
    VideoEdit edit;
    addWhole(edit, input("short.avi"), 2);
    media::OutputSettings settings;
    settings.kind = media::OutputKind::Wmv;
    // The profile file sets the picture, which is checked below as 320x240.
    settings.wmvProfileFile = appFile("zune.prx").toStdString();
    QSignalSpy finished(&edit, &VideoEdit::saveFinished);
    ASSERT_TRUE(edit.startSave(output("zune.wmv"), settings)) << edit.LastError().toStdString();
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << edit.LastError().toStdString();
    EXPECT_EQ(chtest::probeStream(output("zune.wmv"), "v", "width"), "320");
    EXPECT_EQ(chtest::probeStream(output("zune.wmv"), "v", "height"), "240");

    // A path in the output folder, with spaces, that does not exist.
    const QString missing = output("no such profile.prx");
    settings.wmvProfileFile = missing.toStdString();
    // Still accepted: the profile file is not read at start.
    ASSERT_TRUE(edit.startSave(output("missing.wmv"), settings));
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_FALSE(finished.at(1).at(0).toBool());
    // The worker's reason begins with the path of the missing file.
    EXPECT_TRUE(edit.LastError().startsWith(missing)) << edit.LastError().toStdString();
    // The failed save leaves no missing.wmv beside the earlier output.
    EXPECT_EQ(outputFiles(), QStringList{"zune.wmv"});
}

// The timeline is changed while the save runs, yet the output lasts 2 s, not 40 s: the save uses
// the timeline as it was at its start.
TEST_F(VideoEditTest, ASaveKeepsTheTimelineOfItsStart) {
    VideoEdit edit;
    addWhole(edit, input("short.avi"), 2);
    QSignalSpy finished(&edit, &VideoEdit::saveFinished);
    ASSERT_TRUE(edit.startSave(output("out.avi"), {}));
    edit.ClearTimeline();
    addWhole(edit, input("long.avi"), 40);
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << edit.LastError().toStdString();
    EXPECT_EQ(chtest::probeStream(output("out.avi"), "v", "codec_name"), "mjpeg");
    EXPECT_NEAR(chtest::probeDurationSec(output("out.avi")), 2.0, 0.2);
}

TEST_F(VideoEditTest, FailuresReturnFalseWithAReason) {
    media::OutputSettings noPicture;
    noPicture.widthPx = 0;
    media::OutputSettings noRate;
    noRate.frameRate = 0;
    media::OutputSettings excludedProfile;
    excludedProfile.kind = media::OutputKind::Wmv;
    // Looked up by name; the index is negative when the table lacks that name, which fails the
    // ASSERT.
    const int dialUp28 =
        media::indexOfSystemWmvProfile("Windows Media Video 8 for Dial-up Modems (28.8 Kbps)");
    ASSERT_GE(dialUp28, 0);
    excludedProfile.wmvProfile = media::systemWmvProfiles().at(dialUp28);
    media::OutputSettings unreadableProfile;
    unreadableProfile.kind = media::OutputKind::Wmv;
    unreadableProfile.wmvProfileFile = output("none.prx").toStdString();
    struct Case {
        const char* label;
        bool emptyTimeline;
        media::OutputSettings settings;
        QString path;
        // Substring expected in LastError; an empty value matches any text, so for the folder case
        // only the non-empty check applies.
        const char* errorContains;
        // When true, saveStarted and saveFinished each fire once; otherwise neither fires.
        bool starts; // the save got as far as the worker
    } cases[] = {
        {"empty timeline", true, {}, output("a.avi"), "timeline is empty", false},
        {"no file name", false, {}, QString(), "file name", false},
        {"AVI without a picture size", false, noPicture, output("b.avi"), "picture size", false},
        {"AVI at frame rate 0", false, noRate, output("b.avi"), "frame rate", false},
        {"WAV sample size code 3", false, wav(2, 44100, 3), output("b.wav"), "sample size code 3",
         false},
        {"WMV system profile this machine cannot write", false, excludedProfile, output("b.wmv"),
         "cannot be written", false},
        // A profile file is read by the save's worker: the save starts, then fails.
        {"unreadable profile file", false, unreadableProfile, output("c.wmv"), "none.prx", true},
        {"folder that does not exist", false, {}, output("no/such/folder/d.avi"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new control per case, so no error or state carries over from one case to the next.
        VideoEdit edit;
        if (!c.emptyTimeline) {
            addWhole(edit, input("short.avi"), 2);
        }
        QSignalSpy started(&edit, &VideoEdit::saveStarted);
        QSignalSpy finished(&edit, &VideoEdit::saveFinished);
        QSignalSpy complete(&edit, &VideoEdit::OnComplete);
        // False both when startSave refuses and when the worker fails afterwards.
        EXPECT_FALSE(chtest::save(edit, c.path, c.settings));
        EXPECT_FALSE(edit.LastError().isEmpty());
        EXPECT_TRUE(edit.LastError().contains(c.errorContains)) << edit.LastError().toStdString();
        EXPECT_EQ(started.count(), c.starts ? 1 : 0);
        EXPECT_EQ(finished.count(), c.starts ? 1 : 0);
        EXPECT_EQ(complete.count(), 0);
        EXPECT_FALSE(edit.isSaving());
    }
    // No case leaves a file, including those that reached the worker.
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(", ").toStdString();
}

TEST_F(VideoEditTest, AudioSavesWriteTheAskedSound) {
    struct Case {
        const char* file;
        media::OutputSettings settings;
        const char* codec;
        const char* channels;
        const char* rateHz;
    } cases[] = {
        {"8bit.wav", wav(1, 22050, 1), "pcm_u8", "1", "22050"},
        {"16bit.wav", wav(2, 44100, 2), "pcm_s16le", "2", "44100"},
        {"out.mp3", mp3(32000, 96), "mp3", "2", "32000"},
    };
    // One control runs all three saves in turn, each starting only after the previous one has
    // ended.
    VideoEdit edit;
    addWhole(edit, input("short.avi"), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(chtest::save(edit, output(c.file), c.settings))
            << edit.LastError().toStdString();
        QMap<QString, QString> audio = chtest::probeStreamInfo(output(c.file), "a");
        EXPECT_EQ(audio["codec_name"], c.codec);
        EXPECT_EQ(audio["channels"], c.channels);
        EXPECT_EQ(audio["sample_rate"], c.rateHz);
        // Audio saves must carry no video stream, so the video codec name is expected to be empty.
        EXPECT_EQ(chtest::probeStream(output(c.file), "v", "codec_name"), "");
    }
}

// A WMV save writes the picture of its profile, a system one or one read from
// a profile file, whatever picture size the settings hold.
TEST_F(VideoEditTest, AWmvSaveTakesThePictureOfItsProfile) {
    const int dialUp56 =
        media::indexOfSystemWmvProfile("Windows Media Video 8 for Dial-up Modems (56 Kbps)");
    ASSERT_GE(dialUp56, 0);
    // The expected 176 comes from the system table; this ASSERT stops the test if the table entry
    // differs.
    ASSERT_EQ(media::systemWmvProfiles().at(dialUp56).widthPx, 176);
    media::OutputSettings system;
    system.kind = media::OutputKind::Wmv;
    system.wmvProfile = media::systemWmvProfiles().at(dialUp56);
    media::OutputSettings file;
    file.kind = media::OutputKind::Wmv;
    // With both a profile and a file set, the file's profile decides the picture: 320x240, not
    // 176x144.
    file.wmvProfile = system.wmvProfile; // replaced by the file's
    file.wmvProfileFile = appFile("zune.prx").toStdString();
    struct Case {
        const char* label;
        media::OutputSettings settings;
        const char* widthPx;
        const char* heightPx;
    } cases[] = {
        {"system profile", system, "176", "144"},
        {"profile file", file, "320", "240"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VideoEdit edit;
        addWhole(edit, input("short.avi"), 2);
        // The output is named after the label, spaces included.
        QString out = output(QString(c.label) + ".wmv");
        ASSERT_TRUE(chtest::save(edit, out, c.settings)) << edit.LastError().toStdString();
        QMap<QString, QString> video = chtest::probeStreamInfo(out, "v");
        EXPECT_EQ(video["codec_name"], "wmv2");
        EXPECT_EQ(video["width"], c.widthPx);
        EXPECT_EQ(video["height"], c.heightPx);
        EXPECT_EQ(chtest::probeStream(out, "a", "codec_name"), "wmav2");
    }
}

TEST_F(VideoEditTest, MeasuresFilesAndTheTimeline) {
    VideoEdit edit;
    EXPECT_NEAR(media::probeFile(input("short.avi").toStdString()).durationSec, 2.0, 0.05);
    EXPECT_EQ(media::probeFile(input("short.avi").toStdString()).widthPx, 160);
    EXPECT_EQ(media::probeFile(input("short.avi").toStdString()).heightPx, 120);
    EXPECT_NEAR(media::probeFile(input("short.avi").toStdString()).frameRate, 25.0, 0.01);
    // A missing file and a directory both probe as all zeros, and setClips refuses both.
    for (const QString& bad : {input("missing.avi"), inputs_->path()}) {
        EXPECT_EQ(media::probeFile(bad.toStdString()).durationSec, 0.0);
        EXPECT_EQ(media::probeFile(bad.toStdString()).widthPx, 0);
        EXPECT_EQ(media::probeFile(bad.toStdString()).heightPx, 0);
        EXPECT_EQ(media::probeFile(bad.toStdString()).frameRate, 0.0);
        EXPECT_FALSE(chtest::setClips(edit, {{bad, 0, 1, chtest::ClipEntry::Tracks::Video}}));
    }

    EXPECT_EQ(edit.GetTimelineDuration(), 0.0);
    // Clip lengths are 1.5 - 0.5 = 1 s and 12 - 10 = 2 s, so the timeline is 3 s; the video-only
    // clip counts as well.
    ASSERT_TRUE(
        chtest::setClips(edit, {{input("short.avi"), 0.5, 1.5},
                                {input("long.avi"), 10, 12, chtest::ClipEntry::Tracks::Video}}));
    EXPECT_NEAR(edit.GetTimelineDuration(), 3.0, 0.01);
    edit.ClearTimeline();
    EXPECT_EQ(edit.GetTimelineDuration(), 0.0);
}

// The control is destroyed after its first progress event, with the save still running.
TEST_F(VideoEditTest, DestroyingTheControlDuringASaveLeavesNoFile) {
    auto edit = std::make_unique<VideoEdit>();
    addWhole(*edit, input("long.avi"), 40);
    QSignalSpy progress(edit.get(), &VideoEdit::OnProcessing);
    ASSERT_TRUE(edit->startSave(output("out.avi"), {}));
    ASSERT_TRUE(progress.wait(kWaitMs));
    edit.reset();
    // Delivers any events still queued from the save before the folder is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(", ").toStdString();
}

TEST_F(VideoEditTest, SaveReturnsWhenItsControlIsDestroyedMeanwhile) {
    // A caller's event that runs inside Save's loop destroys the control: Save must
    // still return (false), not wait for ever on a save that can no longer report.
    std::mutex mutex;
    std::condition_variable cv;
    bool returned = false;
    // The watchdog aborts the whole process if save has not returned after 60 s, since a hung loop
    // would otherwise never end the test.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) {
            std::fprintf(stderr, "Save did not return after its control was destroyed\n");
            std::abort();
        }
    });

    // A raw pointer, because the deferred timer below deletes it.
    auto* edit = new VideoEdit;
    addWhole(*edit, input("long.avi"), 40);
    bool destroying = false;
    // The flag makes sure only one delete is scheduled, even though progress keeps arriving.
    QObject::connect(edit, &VideoEdit::OnProcessing, [&destroying, edit] {
        if (!destroying) {
            destroying = true;
            // A zero-delay single shot defers the delete until after the signal handler returns;
            // it then runs inside saveToEnd's loop.
            QTimer::singleShot(0, [edit] { delete edit; });
        }
    });
    // saveToEnd's destroyed connection quits its loop, so save returns its initial false.
    const bool saved = chtest::save(*edit, output("out.avi"));
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    cv.notify_all();
    // Joined only after the flag is set and waiters are notified, so the wait ends at once.
    watchdog.join();

    EXPECT_TRUE(destroying);
    EXPECT_FALSE(saved);
    QCoreApplication::processEvents();
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(", ").toStdString();
}

} // namespace
