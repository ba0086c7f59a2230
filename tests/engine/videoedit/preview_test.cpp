// Preview playback with real clips: play to the end, stop, seeks while stopped
// and while playing, a clip shorter than half a second, and the pictures that
// reach the video sink (counted, and their brightness at known times).
#include "clip_timeline.h"
#include "media_fixtures.h"
#include "videoedit/play_clock.h"
#include "videoedit/videoedit.h"
#include "wait_until.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using videoedit::VideoEdit;

// Mean luma of a YUV picture (16 black .. 235 white).
double meanLuma(QVideoFrame frame) {
    if (!frame.map(QVideoFrame::ReadOnly)) {
        return -1.0;
    }
    const int width = frame.width();
    const int height = frame.height();
    const uchar* bits = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    double sum = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sum += bits[y * stride + x];
        }
    }
    frame.unmap();
    return sum / (double(width) * height);
}

// What reached the sink: each picture's time on the timeline and brightness.
struct SeenPicture {
    double timeSec;
    double luma;
};

class PreviewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        inputs_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(inputs_->isValid());
        // Black for 1 s, white for 2 s, black for 1 s, with a tone throughout.
        ASSERT_TRUE(chtest::runFfmpeg(
            {"-f", "lavfi", "-i",
             "color=c=black:s=160x120:r=25:d=1[a];color=c=white:s=160x120:r=25:d=2[b];"
             "color=c=black:s=160x120:r=25:d=1[c];[a][b][c]concat=n=3:v=1:a=0",
             "-f", "lavfi", "-i", "sine=f=440:d=4:r=44100", "-c:v", "mpeg4", "-q:v", "3", "-g",
             "10", "-c:a", "pcm_s16le", "-shortest", input("marked.avi")}));
        ASSERT_TRUE(chtest::makeClip(input("short.avi"), 0.4, 160, 120));
        ASSERT_TRUE(chtest::makeClip(input("two.avi"), 2, 160, 120));
    }
    static void TearDownTestSuite() { inputs_.reset(); }

    static QString input(const QString& name) { return inputs_->filePath(name); }

    // A control with the whole file loaded for preview, pictures to a sink, silent.
    void load(const QString& path, double seconds) {
        ASSERT_TRUE(chtest::setClips(edit_, {{path, 0, seconds}}));
        ASSERT_TRUE(edit_.PreparePreview());
        edit_.Stop();
    }

    void SetUp() override {
        edit_.setPreviewSound(false);
        edit_.setPreviewVideoSink(&sink_);
        QObject::connect(&sink_, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& f) {
            seen_.push_back({f.startTime() / 1e6, meanLuma(f)});
        });
    }

    bool waitForEnd(int timeoutMs = 15000) {
        return chtest::waitUntil([&] { return !edit_.isPlaying(); }, timeoutMs);
    }
    bool waitForPictures(std::size_t count, int timeoutMs = 5000) {
        return chtest::waitUntil([&] { return seen_.size() >= count; }, timeoutMs);
    }

    static std::unique_ptr<QTemporaryDir> inputs_;
    VideoEdit edit_;
    QVideoSink sink_;
    std::vector<SeenPicture> seen_;
};

std::unique_ptr<QTemporaryDir> PreviewTest::inputs_;

TEST_F(PreviewTest, PlaysTheClipsInOrderToTheEndReportingSeveralTimesASecond) {
    // Two clips: the dark first second of one file, then its white middle.
    ASSERT_TRUE(
        chtest::setClips(edit_, {{input("marked.avi"), 0, 1}, {input("marked.avi"), 1.5, 2.5}}));
    ASSERT_TRUE(edit_.PreparePreview());
    edit_.Stop();
    ASSERT_TRUE(waitForPictures(1)) << "the prepared preview shows its first picture";
    seen_.clear();

    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    QElapsedTimer clock;
    clock.start();
    edit_.Play();
    EXPECT_TRUE(edit_.isPlaying());
    ASSERT_TRUE(waitForEnd());
    const double elapsedSec = clock.elapsed() / 1000.0;

    EXPECT_NEAR(elapsedSec, 2.0, 0.6) << "play follows the clock";
    ASSERT_GE(reports.count(), 8) << "several reports a second";
    double last = 0.0;
    for (const QList<QVariant>& report : reports) {
        EXPECT_GE(report.at(0).toDouble(), last);
        last = report.at(0).toDouble();
    }
    EXPECT_DOUBLE_EQ(last, 2.0) << "the last report is the end";
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), 2.0);

    const videoedit::PreviewStats stats = edit_.previewStats();
    EXPECT_FALSE(stats.withSound);
    EXPECT_EQ(stats.framesShown + stats.framesDropped, 50);
    EXPECT_GE(stats.framesShown, 45);
    ASSERT_EQ(seen_.size(), std::size_t(stats.framesShown));
    for (const SeenPicture& picture : seen_) {
        if (picture.timeSec < 0.95) {
            EXPECT_LT(picture.luma, 40) << "at " << picture.timeSec;
        } else if (picture.timeSec > 1.05) {
            EXPECT_GT(picture.luma, 200) << "at " << picture.timeSec;
        }
    }
}

// Where a sound device exists (not on the build machines), play is clocked by
// the sound the device takes, and the pictures keep to it.
TEST_F(PreviewTest, WithASoundDeviceThePictureFollowsTheSound) {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        GTEST_SKIP() << "no sound device here";
    }
    edit_.setPreviewSound(true);
    load(input("two.avi"), 2);
    QElapsedTimer clock;
    clock.start();
    edit_.Play();
    ASSERT_TRUE(waitForEnd());
    EXPECT_NEAR(clock.elapsed() / 1000.0, 2.0, 0.6);
    const videoedit::PreviewStats stats = edit_.previewStats();
    EXPECT_TRUE(stats.withSound);
    EXPECT_EQ(stats.framesShown + stats.framesDropped, 50);
    EXPECT_LT(stats.maxSkewMs, 40.0);
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), 2.0);
}

TEST_F(PreviewTest, StopKeepsThePositionAndSilencesTheReports) {
    load(input("marked.avi"), 4);
    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    edit_.Play();
    ASSERT_TRUE(chtest::waitUntil([&] { return edit_.previewPositionSec() >= 0.6; }));
    edit_.Stop();
    EXPECT_FALSE(edit_.isPlaying());
    const double stoppedAt = edit_.previewPositionSec();
    EXPECT_GE(stoppedAt, 0.6);
    EXPECT_LT(stoppedAt, 1.5);
    const int count = reports.count();
    const std::size_t pictures = seen_.size();
    chtest::waitUntil([] { return false; }, 400);
    EXPECT_EQ(reports.count(), count) << "no report after Stop";
    EXPECT_EQ(seen_.size(), pictures) << "no picture after Stop";
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), stoppedAt);

    // Play goes on from there.
    edit_.Play();
    ASSERT_TRUE(chtest::waitUntil([&] { return reports.count() > count; }));
    EXPECT_GE(reports.last().at(0).toDouble(), stoppedAt);
    EXPECT_LT(reports.last().at(0).toDouble(), stoppedAt + 0.5);
    edit_.Stop();
}

TEST_F(PreviewTest, SeekWhileStoppedShowsThePictureAtThatTime) {
    load(input("marked.avi"), 4);
    ASSERT_TRUE(waitForPictures(1));
    EXPECT_LT(seen_.back().luma, 40);
    EXPECT_NEAR(seen_.back().timeSec, 0.0, 1e-6) << "prepared at the start";

    struct Case {
        double atSec;
        bool white;
    } cases[] = {{2.0, true}, {0.5, false}, {3.5, false}, {1.2, true}, {4.0, false}};
    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    for (const Case& c : cases) {
        seen_.clear();
        edit_.Seek(c.atSec);
        ASSERT_TRUE(waitForPictures(1)) << "at " << c.atSec;
        EXPECT_NEAR(seen_.back().timeSec, c.atSec, 0.041) << "at " << c.atSec;
        EXPECT_EQ(seen_.back().luma > 128, c.white) << "at " << c.atSec;
        EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), c.atSec);
    }
    EXPECT_EQ(reports.count(), 0) << "a stopped preview does not report";
    EXPECT_FALSE(edit_.isPlaying());

    // Many seeks in a row (a dragged slider) end on the last one's picture.
    seen_.clear();
    for (double at : {0.2, 0.4, 0.6, 0.8, 2.5}) {
        edit_.Seek(at);
    }
    ASSERT_TRUE(waitForPictures(1));
    chtest::waitUntil([] { return false; }, 300);
    EXPECT_NEAR(seen_.back().timeSec, 2.5, 0.041);
    EXPECT_GT(seen_.back().luma, 200);
}

TEST_F(PreviewTest, SeekWhilePlayingPlaysOnFromThere) {
    load(input("marked.avi"), 4);
    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    edit_.Play();
    ASSERT_TRUE(chtest::waitUntil([&] { return reports.count() >= 2; }));
    edit_.Seek(3.0);
    EXPECT_TRUE(edit_.isPlaying());
    const int before = reports.count();
    seen_.clear();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitForEnd());
    EXPECT_LT(clock.elapsed(), 2500) << "one second was left after the seek";
    ASSERT_GT(reports.count(), before);
    EXPECT_GE(reports.at(before).at(0).toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(reports.last().at(0).toDouble(), 4.0);
    ASSERT_FALSE(seen_.empty());
    for (const SeenPicture& picture : seen_) {
        EXPECT_GE(picture.timeSec, 3.0 - 1e-6);
        EXPECT_LT(picture.luma, 40) << "the last second is black";
    }
}

// The page's slider follows play in whole seconds and seeks to each second it
// shows: that must not restart play half a second off.
TEST_F(PreviewTest, ASeekToTheSecondPlayIsAtDoesNotInterruptPlay) {
    load(input("marked.avi"), 4);
    seen_.clear();
    edit_.Play();
    ASSERT_TRUE(chtest::waitUntil([&] { return edit_.previewPositionSec() >= 0.6; }));
    edit_.Seek(std::round(edit_.previewPositionSec() + 0.4));
    ASSERT_TRUE(chtest::waitUntil([&] { return edit_.previewPositionSec() >= 1.6; }));
    edit_.Stop();
    ASSERT_GE(seen_.size(), 20u);
    for (std::size_t i = 1; i < seen_.size(); ++i) {
        EXPECT_GT(seen_[i].timeSec, seen_[i - 1].timeSec);
        EXPECT_LT(seen_[i].timeSec - seen_[i - 1].timeSec, 0.25)
            << "a jump at " << seen_[i].timeSec;
    }
}

TEST_F(PreviewTest, AClipShorterThanHalfASecondPlaysAndEnds) {
    load(input("short.avi"), 0.4);
    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    edit_.Play();
    ASSERT_TRUE(waitForEnd(5000));
    ASSERT_GE(reports.count(), 1);
    EXPECT_NEAR(reports.last().at(0).toDouble(), 0.4, 1e-6);
    EXPECT_GE(edit_.previewStats().framesShown, 8); // of 10
}

TEST_F(PreviewTest, PlayAfterTheEndStartsAgainAndPrepareGoesBackToTheStart) {
    load(input("two.avi"), 2);
    edit_.Seek(1.8);
    edit_.Play();
    ASSERT_TRUE(waitForEnd(5000));
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), 2.0);

    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    edit_.Play();
    ASSERT_TRUE(chtest::waitUntil([&] { return reports.count() >= 1; }));
    EXPECT_LT(reports.first().at(0).toDouble(), 0.5) << "from the start again";

    // What the page does at the end of play: prepare, then stop.
    seen_.clear();
    ASSERT_TRUE(edit_.PreparePreview());
    edit_.Stop();
    EXPECT_FALSE(edit_.isPlaying());
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), 0.0);
    ASSERT_TRUE(waitForPictures(1));
    EXPECT_NEAR(seen_.back().timeSec, 0.0, 1e-6);
}

TEST_F(PreviewTest, AClipStoredSidewaysPreviewsUpright) {
    ASSERT_TRUE(chtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25", "-c:v",
                                   "libx264", "-pix_fmt", "yuv420p", input("stored.mp4")}));
    ASSERT_TRUE(chtest::runFfmpeg({"-i", input("stored.mp4"), "-c", "copy", "-metadata:s:v:0",
                                   "rotate=90", input("phone.mp4")}));
    ASSERT_TRUE(
        chtest::setClips(edit_, {{input("phone.mp4"), 0, 1, chtest::ClipEntry::Tracks::Video}}));
    ASSERT_TRUE(edit_.PreparePreview());
    QVideoFrame shown;
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged,
                     [&](const QVideoFrame& f) { shown = f; });
    ASSERT_TRUE(chtest::waitUntil([&] { return shown.isValid(); }));
    EXPECT_EQ(shown.width(), 120);
    EXPECT_EQ(shown.height(), 160);
}

// The luma plane of a shown picture, row after row without padding.
QByteArray lumaOf(QVideoFrame frame) {
    QByteArray plane;
    if (!frame.map(QVideoFrame::ReadOnly)) {
        return plane;
    }
    for (int y = 0; y < frame.height(); ++y) {
        plane.append(reinterpret_cast<const char*>(frame.bits(0)) + y * frame.bytesPerLine(0),
                     frame.width());
    }
    frame.unmap();
    return plane;
}

double psnr(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) {
        return 0.0;
    }
    double squares = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const int d = int(uchar(a[i])) - int(uchar(b[i]));
        squares += d * d;
    }
    const double mse = squares / double(a.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The files the program itself downloads: H.264 copied without re-encoding into
// Matroska, MP4 and a transport stream (as HLS serves it), and VP9 in WebM. The
// pictures play shows must be the ones the ffmpeg command decodes from the
// same file, scaled the same way.
TEST_F(PreviewTest, PlayShowsTheSamePicturesTheDecoderMakes) {
    const QString source = input("source.mp4");
    ASSERT_TRUE(chtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=3", "-f",
                                   "lavfi", "-i", "sine=f=440:d=3", "-c:v", "libx264", "-preset",
                                   "veryfast", "-bf", "3", "-g", "50", "-c:a", "aac", source}));
    struct Case {
        const char* name;
        QStringList encode;
    } cases[] = {
        {"copy.mkv", {"-c", "copy"}},
        {"copy.mp4", {"-c", "copy"}},
        {"copy.ts", {"-c", "copy", "-f", "mpegts"}},
        {"vp9.webm",
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "1M", "-c:a", "libopus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = input(c.name);
        ASSERT_TRUE(chtest::runFfmpeg(QStringList{"-i", source} + c.encode + QStringList{file}));
        const QString raw = input(QString(c.name) + ".yuv");
        ASSERT_TRUE(chtest::runFfmpeg({"-i", file, "-vf", "fps=25,scale=640:360:flags=bicubic",
                                       "-pix_fmt", "yuv420p", "-f", "rawvideo", raw}));
        QFile rawFile(raw);
        ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
        const QByteArray reference = rawFile.readAll();
        const qsizetype planeBytes = 640 * 360;
        const qsizetype pictureBytes = planeBytes * 3 / 2;

        std::vector<std::pair<double, QByteArray>> shown;
        auto connection =
            QObject::connect(&sink_, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) {
                shown.emplace_back(f.startTime() / 1e6, lumaOf(f));
            });
        load(file, 3);
        edit_.Play();
        ASSERT_TRUE(waitForEnd());
        QObject::disconnect(connection);
        ASSERT_GE(shown.size(), 40u);
        for (const auto& [timeSec, luma] : shown) {
            // A transport stream's sound may start a frame before its picture,
            // which moves the whole picture track by a frame: the nearest of
            // the neighbours counts, a damaged picture matches none of them.
            const qsizetype index = qsizetype(std::llround(timeSec * 25));
            double best = 0.0;
            for (qsizetype i = std::max<qsizetype>(0, index - 1); i <= index + 1; ++i) {
                if ((i + 1) * pictureBytes <= reference.size()) {
                    best = std::max(best, psnr(luma, reference.mid(i * pictureBytes, planeBytes)));
                }
            }
            EXPECT_GT(best, 40.0) << "picture at " << timeSec;
        }
    }
}

TEST_F(PreviewTest, NothingToPlayWithAnEmptyTimeline) {
    EXPECT_FALSE(edit_.PreparePreview());
    QSignalSpy reports(&edit_, &VideoEdit::OnPlaying);
    edit_.Play();
    EXPECT_FALSE(edit_.isPlaying());
    edit_.Seek(3.0);
    edit_.Stop();
    chtest::waitUntil([] { return false; }, 200);
    EXPECT_EQ(reports.count(), 0);
    EXPECT_TRUE(seen_.empty());
}

TEST_F(PreviewTest, ThePreparedPreviewKeepsPlayingAfterTheTimelineChanges) {
    load(input("two.avi"), 2);
    // A run builds a new timeline; the loaded preview stays as prepared.
    edit_.ClearTimeline();
    edit_.Play();
    EXPECT_TRUE(edit_.isPlaying());
    ASSERT_TRUE(waitForEnd(5000));
    EXPECT_DOUBLE_EQ(edit_.previewPositionSec(), 2.0);
}

TEST_F(PreviewTest, GoingAwayWhilePlayingWaitsForItsThreads) {
    auto edit = std::make_unique<VideoEdit>();
    edit->setPreviewSound(false);
    ASSERT_TRUE(
        chtest::setClips(*edit, {{input("marked.avi"), 0, 4, chtest::ClipEntry::Tracks::Video}}));
    ASSERT_TRUE(edit->PreparePreview());
    edit->Play();
    chtest::waitUntil([] { return false; }, 200);
    QElapsedTimer clock;
    clock.start();
    edit.reset(); // stops the session's thread; its queued pictures go with the object
    EXPECT_LT(clock.elapsed(), 1000);
    chtest::waitUntil([] { return false; }, 100);
}

// A sound server takes sound in chunks of its own size: seconds at once when it
// fills a long buffer, a little at a time later. The play clock follows what
// is heard, never runs ahead of time, and never goes back.
TEST(PlayClock, ChunksTakenBySoundDeviceNeitherJumpNorGoBack) {
    constexpr int kRateHz = 48000;
    constexpr int64_t kBufferFrames = kRateHz / 5; // 200 ms, as the player asks

    QElapsedTimer time;
    time.start();
    videoedit::PlayClock ahead(0.0);
    ahead.useSound(kRateHz, kBufferFrames);
    ahead.soundHanded(int64_t(kRateHz * 6.4)); // the server pulls 6.4 s at once
    EXPECT_LE(ahead.nowSec(), time.elapsed() / 1000.0 + 0.05);

    videoedit::PlayClock back(4.0);
    back.useSound(kRateHz, kBufferFrames);
    back.soundHanded(kRateHz / 2);
    QTest::qSleep(300); // the device plays on and asks late for more
    const double before = back.nowSec();
    EXPECT_GT(before, 4.0);
    back.soundHanded(kRateHz / 100);
    EXPECT_GE(back.nowSec(), before);
}

} // namespace
