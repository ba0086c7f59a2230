// Files as users hold them: phone clips stored sideways, sound whose format
// changes in the middle of a file, and output names as long as the file system
// allows.

#include "media_test_support.h"
#include "probe.h"
#include "render.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace media {
namespace {

namespace fs = std::filesystem;
using mediatest::quoted;

int ffmpeg(const std::string& args) {
    return mediatest::runCommand("ffmpeg -nostdin -v error -y " + args);
}

enum Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };

struct Turned {
    int rotateTag;      // the "rotate" tag the file carries
    Quadrant whiteAt;   // where the stored top-left corner shows upright
    int uprightWidthPx; // of a 160x120 stored picture
    int uprightHeightPx;
};

void PrintTo(const Turned& t, std::ostream* os) {
    *os << "rotate=" << t.rotateTag;
}

class SidewaysClips : public ::testing::TestWithParam<Turned> {
protected:
    mediatest::TempDir dir_;
};

// The stored picture is black with its top-left quarter white; the tag turns it
// as every player shows it (checked against the ffmpeg command's own turning).
TEST_P(SidewaysClips, ComeOutUprightAndLetterboxed) {
    const Turned t = GetParam();
    const std::string stored = dir_.file("stored.mp4");
    const std::string clip = dir_.file("phone.mp4");
    ASSERT_EQ(ffmpeg("-f lavfi -i \"color=c=black:s=160x120:r=25:d=1,"
                     "drawbox=x=0:y=0:w=80:h=60:color=white:t=fill\" -c:v libx264 "
                     "-preset ultrafast -pix_fmt yuv420p " +
                     quoted(stored)),
              0);
    ASSERT_EQ(ffmpeg("-i " + quoted(stored) + " -c copy -metadata:s:v:0 rotate=" +
                     std::to_string(t.rotateTag) + " " + quoted(clip)),
              0);

    const MediaInfo info = probeFile(clip);
    EXPECT_EQ(info.widthPx, t.uprightWidthPx);
    EXPECT_EQ(info.heightPx, t.uprightHeightPx);

    // Into a 320x240 picture: the upright picture fitted and centred, bars beside.
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(clip, 0, 1));
    OutputSettings settings; // AVI 320x240
    const std::string out = dir_.file("out.avi");
    const RenderResult result = render(timeline, settings, out, {}, nullptr);
    ASSERT_TRUE(result.ok) << result.error;

    const mediatest::Picture picture = mediatest::firstPicture(out);
    ASSERT_EQ(picture.widthPx, 320);
    ASSERT_EQ(picture.heightPx, 240);
    const double scale = std::min(320.0 / t.uprightWidthPx, 240.0 / t.uprightHeightPx);
    const int w = int(t.uprightWidthPx * scale);
    const int h = int(t.uprightHeightPx * scale);
    const int x0 = (320 - w) / 2;
    const int y0 = (240 - h) / 2;
    const int margin = 4; // keeps the measure off the edges that scaling blurs
    auto quadrantLuma = [&](Quadrant q) {
        const int qx = x0 + ((q == TopRight || q == BottomRight) ? w / 2 : 0);
        const int qy = y0 + ((q == BottomLeft || q == BottomRight) ? h / 2 : 0);
        return picture.meanLuma(qx + margin, qy + margin, qx + w / 2 - margin, qy + h / 2 - margin);
    };
    for (Quadrant q : {TopLeft, TopRight, BottomLeft, BottomRight}) {
        if (q == t.whiteAt) {
            EXPECT_GT(quadrantLuma(q), 200) << "quadrant " << q;
        } else {
            EXPECT_LT(quadrantLuma(q), 40) << "quadrant " << q;
        }
    }
    if (x0 > margin) { // bars left and right
        EXPECT_LT(picture.meanLuma(0, 0, x0 - margin, 240), 40);
        EXPECT_LT(picture.meanLuma(x0 + w + margin, 0, 320, 240), 40);
    }
}

INSTANTIATE_TEST_SUITE_P(Rotations, SidewaysClips,
                         ::testing::Values(Turned{0, TopLeft, 160, 120},
                                           Turned{90, BottomLeft, 120, 160},
                                           Turned{180, BottomRight, 160, 120},
                                           Turned{270, TopRight, 120, 160}));

TEST(SoundFormatChange, SoundPlaysOnAfterTheRateAndLayoutChange) {
    // One MPEG-TS sound stream: 1.5 s of 44.1 kHz stereo, then 1.5 s of 22.05 kHz mono.
    mediatest::TempDir dir;
    const std::string first = dir.file("first.ts");
    const std::string second = dir.file("second.ts");
    ASSERT_EQ(
        ffmpeg("-f lavfi -i sine=f=440:r=44100:d=1.5 -ac 2 -c:a mp2 -b:a 128k " + quoted(first)),
        0);
    ASSERT_EQ(ffmpeg("-f lavfi -i sine=f=660:r=22050:d=1.5 -ac 1 -c:a mp2 -b:a 64k "
                     "-output_ts_offset 1.5 " +
                     quoted(second)),
              0);
    const std::string joined = dir.file("broadcast.ts");
    ASSERT_EQ(mediatest::runCommand("cat " + quoted(first) + " " + quoted(second) + " > " +
                                    quoted(joined)),
              0);

    Timeline timeline;
    ASSERT_TRUE(timeline.addAudioClip(joined, 0, 3));
    ASSERT_NEAR(timeline.durationSec(), 3.0, 0.05);
    OutputSettings settings;
    settings.kind = OutputKind::Wav;
    const std::string out = dir.file("out.wav");
    const RenderResult result = render(timeline, settings, out, {}, nullptr);
    ASSERT_TRUE(result.ok) << result.error;

    // Per half second: the tone (~0.09 RMS for the sine source) all through.
    const std::vector<double> level = mediatest::soundLevelPer(out, 0.5);
    ASSERT_GE(level.size(), 5u);
    for (std::size_t i = 0; i + 1 < level.size(); ++i) {
        EXPECT_GT(level[i], 0.03) << "half second " << i;
    }
    EXPECT_NEAR(mediatest::inspect(out).audio.durationSec, timeline.durationSec(), 0.01);
}

// Output names from well under to exactly the file system's 255-byte limit,
// in plain and multi-byte characters, are written under exactly that name.
TEST(LongOutputNames, UpToTheFileSystemLimitAreAccepted) {
    mediatest::TempDir dir;
    Timeline timeline;
    ASSERT_TRUE(timeline.addAudioClip(mediatest::fixture("tone.wav"), 0, 0.5));
    OutputSettings settings;
    settings.kind = OutputKind::Wav;

    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"232 bytes", std::string(228, 'a') + ".wav"},
        {"233 bytes", std::string(229, 'b') + ".wav"},
        {"255 bytes", std::string(251, 'c') + ".wav"},
        // 'é' is two bytes: 125 of them and an 'x' make 251 bytes before ".wav".
        {"255 bytes of two-byte letters",
         [] {
             std::string s;
             for (int i = 0; i < 125; ++i) {
                 s += "\xc3\xa9";
             }
             return s + "x.wav";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = (dir.path() / c.name).string();
        const RenderResult result = render(timeline, settings, out, {}, nullptr);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(fs::exists(out));
        EXPECT_EQ(dir.names().size(), 1u) << "no temporary file is left";
        fs::remove(out);
    }

    // One byte over the limit is the file system's refusal, reported, with nothing left.
    const std::string tooLong = (dir.path() / (std::string(252, 'd') + ".wav")).string();
    const RenderResult result = render(timeline, settings, tooLong, {}, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(dir.names().empty());
}

} // namespace
} // namespace media
