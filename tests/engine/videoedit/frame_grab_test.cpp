// Pictures of files for thumbnails: fitted into a box, at the asked time, and
// nothing at all for files without a picture.
#include "media/frame_grab.h"
#include "media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture that makes its clips once for the whole suite in one shared temporary folder, so every
// test reads the same files and none of them rebuilds them.
class FrameGrab : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        // Each call makes a one-second clip at 25 frames per second with no sound (the last
        // argument is false), so the grabs below see pictures only.
        ASSERT_TRUE(chtest::makeClip(path("4x3.avi"), 1, 160, 120, 25, false));
        ASSERT_TRUE(chtest::makeClip(path("16x9.avi"), 1, 320, 180, 25, false));
        // 352x288 stored, shown 16:9 (512x288) through its sample aspect ratio.
        ASSERT_TRUE(chtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=352x288,setsar=16/11",
                                       "-c:v", "mpeg4", path("anamorphic.mp4")}));
        // Red for one second, then blue for one; a key frame every 10 frames.
        ASSERT_TRUE(
            chtest::runFfmpeg({"-f", "lavfi", "-i",
                               "color=c=red:s=64x48:r=25:d=1[a];color=c=blue:s=64x48:r=25:d=1[b];"
                               "[a][b]concat=n=2:v=1:a=0[out0]",
                               "-c:v", "mpeg4", "-q:v", "2", "-g", "10", path("red_blue.mp4")}));
        // Sound only with no picture stream; NoPictureGivesAnEmptyResult uses it to show that such
        // a file yields nothing.
        ASSERT_TRUE(chtest::runFfmpeg({"-f", "lavfi", "-i", "sine=d=1", path("sound.wav")}));
        // A phone clip: stored 160x120 with its top-left quarter white, tagged to
        // be shown turned (players show that quarter at the bottom left).
        ASSERT_TRUE(
            chtest::runFfmpeg({"-f", "lavfi", "-i",
                               "color=c=black:s=160x120:r=25:d=1,"
                               "drawbox=x=0:y=0:w=80:h=60:color=white:t=fill",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", path("stored.mp4")}));
        // With -c copy the stream is not re-encoded and only the rotate tag is added, so phone.mp4
        // keeps exactly the stored pixels of stored.mp4.
        ASSERT_TRUE(chtest::runFfmpeg({"-i", path("stored.mp4"), "-c", "copy", "-metadata:s:v:0",
                                       "rotate=90", path("phone.mp4")}));
        // Opening for writing creates the file and nothing is written, so empty.mp4 has zero
        // bytes; the QFile closes it when it goes out of scope.
        QFile empty(path("empty.mp4"));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        QFile text(path("text.avi"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("RIFF but not really an AVI file\n");
    }
    // Deleting the QTemporaryDir removes the folder and every file made in it.
    static void TearDownTestSuite() { dir_.reset(); }

    // Only valid between SetUpTestSuite and TearDownTestSuite, because dir_ is null outside that
    // span.
    static QString path(const QString& name) { return dir_->filePath(name); }
    static media::RgbaPicture grab(const QString& name, double atSec, int boxW, int boxH) {
        return media::grabFrame(path(name).toStdString(), atSec, boxW, boxH);
    }

    static std::unique_ptr<QTemporaryDir> dir_;
};

std::unique_ptr<QTemporaryDir> FrameGrab::dir_;

// Each case is scaled by the smaller of the two box ratios, keeping the shown aspect: 160x120 in
// 80x80 gives min(0.5, 0.67) = 0.5, so 80x60. In a 1000x60 box it is also 0.5, so 80x60. In
// 640x640 the factor is 4, so 640x480 and small files are enlarged. 320x180 in 80x80 gives 80x45.
// The anamorphic file shown as 512x288 fits 128x128 as 128x72. A 1x1 box expects 1x1 rather than a
// height of 0.75 rounded to zero.
TEST_F(FrameGrab, FitsTheBoxKeepingTheShownAspect) {
    struct Case {
        const char* file;
        int boxW, boxH;
        int widthPx, heightPx;
    } cases[] = {
        {"4x3.avi", 80, 80, 80, 60},           {"4x3.avi", 1000, 60, 80, 60},
        {"4x3.avi", 640, 640, 640, 480},       {"16x9.avi", 80, 80, 80, 45},
        {"anamorphic.mp4", 128, 128, 128, 72}, {"4x3.avi", 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        media::RgbaPicture picture = grab(c.file, 0.5, c.boxW, c.boxH);
        SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(c.boxW) + "x" +
                     std::to_string(c.boxH));
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture.widthPx, c.widthPx);
        EXPECT_EQ(picture.heightPx, c.heightPx);
        // Rows are packed with no padding, four bytes per pixel.
        EXPECT_EQ(picture.strideBytes, picture.widthPx * 4);
        EXPECT_EQ(picture.bytes.size(),
                  static_cast<size_t>(picture.strideBytes) * picture.heightPx);
        // Byte 3 is the first pixel's alpha in RGBA order, and it must be fully opaque.
        EXPECT_EQ(picture.bytes[3], 255);
    }
}

// Frames last 0.04 s at 25 fps and the colour changes at 1.0 s, so 0.96 is the last red frame and
// 1.04 is the second blue one. Key frames fall at frames 0, 10, 20 and 30. At 1.04 (frame 26) the
// nearest earlier key frame is frame 20, which is still red, so the grab must decode forward past
// it. A time past the 2 s end expects the last, blue picture; a negative time expects the first,
// red one.
TEST_F(FrameGrab, ShowsThePictureAtTheAskedTime) {
    struct Case {
        double atSec;
        bool red;
    } cases[] = {{0.0, true},  {0.5, true},   {0.96, true}, {1.04, false},
                 {1.7, false}, {60.0, false}, {-3.0, true}};
    for (const Case& c : cases) {
        media::RgbaPicture picture = grab("red_blue.mp4", c.atSec, 64, 48);
        ASSERT_FALSE(picture.empty()) << c.atSec;
        // For the 64x48 picture the centre pixel is at row 24 and column 32, at byte offset 24 *
        // stride + 32 * 4.
        const uint8_t* centre =
            &picture
                 .bytes[(picture.heightPx / 2) * picture.strideBytes + (picture.widthPx / 2) * 4];
        int red = centre[0], blue = centre[2];
        // The thresholds allow for the colour shift that compression causes. Together the two
        // checks require one colour to clearly dominate and the other to be low.
        EXPECT_EQ(red > 200 && blue < 60, c.red)
            << "at " << c.atSec << ": r=" << red << " b=" << blue;
        EXPECT_EQ(blue > 200 && red < 60, !c.red)
            << "at " << c.atSec << ": r=" << red << " b=" << blue;
    }
}

// The stored 160x120 picture tagged rotate=90 is shown as 120x160. Fitted into 80x80 the factor is
// min(80/120, 80/160) = 0.5, giving 60x80, and the white quarter covers x < 30, y >= 40.
TEST_F(FrameGrab, AClipStoredSidewaysIsShownUpright) {
    media::RgbaPicture picture = grab("phone.mp4", 0.5, 80, 80);
    ASSERT_EQ(picture.widthPx, 60); // 120x160 upright, fitted into 80x80
    ASSERT_EQ(picture.heightPx, 80);
    // Only the red byte is read; white has a high red value and black a low one.
    auto red = [&](int x, int y) {
        return picture.bytes[std::size_t(y) * picture.strideBytes + std::size_t(x) * 4];
    };
    EXPECT_GT(red(10, 70), 200) << "bottom left";
    EXPECT_LT(red(10, 10), 60) << "top left";
    EXPECT_LT(red(50, 10), 60) << "top right";
    EXPECT_LT(red(50, 70), 60) << "bottom right";
}

// The cases are: no such file, a zero-byte file, text that only starts like an AVI, sound with no
// picture, a zero-width box and a negative-height box. Each one must come back empty with width 0.
TEST_F(FrameGrab, NoPictureGivesAnEmptyResult) {
    struct Case {
        const char* file;
        int boxW, boxH;
    } cases[] = {{"missing.avi", 80, 60}, {"empty.mp4", 80, 60}, {"text.avi", 80, 60},
                 {"sound.wav", 80, 60},   {"4x3.avi", 0, 60},    {"4x3.avi", 80, -1}};
    for (const Case& c : cases) {
        media::RgbaPicture picture = grab(c.file, 0.5, c.boxW, c.boxH);
        EXPECT_TRUE(picture.empty()) << c.file << " " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(picture.widthPx, 0) << c.file;
    }
}

// A damaged 2.5 KB FLV (32x24) whose fifth picture claims 8216 x 25185 pixels.
TEST_F(FrameGrab, APictureClaimingAnImpossibleSizeIsSkippedAsDamaged) {
    // DAMAGED_MEDIA_DIR is a string literal macro, pasted onto the file name. The 32x24 picture
    // fitted into 100x100 scales by 3.125 to 100x75, so both times must still give an ordinary
    // picture.
    const std::string file = DAMAGED_MEDIA_DIR "/huge-picture-in-flv1.flv";
    for (double atSec : {0.2, 0.3}) {
        const media::RgbaPicture picture = media::grabFrame(file, atSec, 100, 100);
        EXPECT_EQ(picture.widthPx, 100) << atSec;
        EXPECT_EQ(picture.heightPx, 75) << atSec;
    }
}

TEST_F(FrameGrab, APipeInTheFolderGivesAnEmptyResultWithoutWaiting) {
    // A thumbnail worker must not wait for a writer that never comes.
    const QByteArray pipe = QFile::encodeName(path("pipe.avi"));
    // mkfifo makes a named pipe; opening it for reading waits until a writer opens it.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // The grab runs on its own thread so that the test can give up after 10 seconds instead of
    // hanging.
    auto grabbed = std::async(std::launch::async, [] { return grab("pipe.avi", 0.5, 80, 60); });
    const bool finished = grabbed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A future from std::async waits in its destructor, so a grab stuck on the pipe must be freed
    // before the test ends. The nonblocking write open succeeds only while a reader holds the
    // pipe, and closing it at once gives that reader end of file.
    if (!finished) {
        // Let it go: a writer that opens and closes gives the reader an end of file.
        const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EXPECT_TRUE(finished) << "the grab waited on the pipe";
    // get() waits for the grab, which by now has returned either by itself or after the writer
    // above closed.
    EXPECT_TRUE(grabbed.get().empty());
}

} // namespace
