// A start and an end inside a file: re-encoded outputs begin and end on the
// marks' pictures and their sound lasts as long; outputs that keep the streams
// begin at the key picture at or before the start, and play from there.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace media {
namespace {

using mediatest::fixture;

constexpr double kFps = 25.0;

// ramp.mp4's picture n has luma 16 + 3n: a picture names its own place.
int pictureIndex(double luma) {
    return int(std::lround((luma - 16.0) / 3.0));
}

std::string renderCut(const mediatest::TempDir& dir, OutputKind kind, const char* extension,
                      std::initializer_list<std::pair<double, double>> cuts) {
    Timeline timeline;
    for (const auto& [start, end] : cuts) {
        EXPECT_TRUE(timeline.addVideoClip(fixture("ramp.mp4"), start, end)) << timeline.error();
        EXPECT_TRUE(timeline.addAudioClip(fixture("ramp.mp4"), start, end)) << timeline.error();
    }
    OutputSettings settings;
    settings.kind = kind;
    settings.frameRate = kFps;
    const std::string out = dir.file(std::string("cut.") + extension);
    const RenderResult result = render(timeline, settings, out, {}, nullptr);
    EXPECT_TRUE(result.ok) << result.error;
    return out;
}

TEST(Trims, ReEncodedOutputsBeginAndEndOnTheMarksPictures) {
    const struct Case {
        OutputKind kind;
        const char* extension;
        double start, end;
    } cases[] = {
        {OutputKind::Mp4H264, "mp4", 0.52, 2.28}, // between key pictures, both ends
        {OutputKind::Mp4H264, "mp4", 1.0, 2.0},   // on pictures
        {OutputKind::Mp4H264, "mp4", 0.0, 1.46},  // from the file's start
        {OutputKind::Mp4H264, "mp4", 2.13, 3.0},  // to the file's end
        {OutputKind::WebmVp9, "webm", 0.9, 2.5},
        {OutputKind::Mpeg2, "mpg", 0.33, 1.71}, // one of the device and disc formats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.start) + "-" +
                     std::to_string(c.end));
        mediatest::TempDir dir;
        const std::string out = renderCut(dir, c.kind, c.extension, {{c.start, c.end}});
        const std::vector<double> luma = mediatest::pictureLuma(out);
        ASSERT_FALSE(luma.empty());
        // Within one picture of the marks: the first shown is the one at the start,
        // the last the one before the end.
        EXPECT_NEAR(pictureIndex(luma.front()), c.start * kFps, 1.0);
        EXPECT_NEAR(pictureIndex(luma.back()), c.end * kFps - 1, 1.0);
        EXPECT_NEAR(double(luma.size()), (c.end - c.start) * kFps, 1.0);
        // MPEG program streams tell no track length; MP2 has no priming to count.
        const double soundSec = c.kind == OutputKind::Mpeg2
                                    ? mediatest::inspect(out).audio.durationSec
                                    : mediatest::soundTrackSec(out);
        EXPECT_NEAR(soundSec, c.end - c.start, 0.020);
    }
}

TEST(Trims, AJoinOfTwoCutsTakesEachCutWithoutAGapInTheSound) {
    mediatest::TempDir dir;
    const std::string out = renderCut(dir, OutputKind::Mp4H264, "mp4", {{0.48, 1.48}, {2.0, 2.6}});
    const std::vector<double> luma = mediatest::pictureLuma(out);
    ASSERT_EQ(luma.size(), 40u);
    EXPECT_NEAR(pictureIndex(luma[0]), 12, 1);
    EXPECT_NEAR(pictureIndex(luma[24]), 36, 1);
    EXPECT_NEAR(pictureIndex(luma[25]), 50, 1); // the second cut's first picture
    EXPECT_NEAR(pictureIndex(luma[39]), 64, 1);
    EXPECT_NEAR(mediatest::soundTrackSec(out), 1.6, 0.020);
    // The tone goes on across the join: no window of 10 ms falls silent (the
    // first and last may hold the codec's ramp).
    const std::vector<double> level = mediatest::soundLevelPer(out, 0.010);
    ASSERT_GE(level.size(), 150u);
    for (std::size_t w = 1; w + 1 < level.size(); ++w) {
        EXPECT_GT(level[w], 0.04) << "window " << w; // the tone's level is 0.088
    }
}

TEST(Trims, KeptStreamsBeginAtTheKeyPictureAtOrBeforeTheStart) {
    // Key pictures every 0.4 s.
    const struct Case {
        double start;
        double keyPicture;
    } cases[] = {{1.1, 0.8}, {1.2, 1.2}, {0.79, 0.4}, {0.0, 0.0}};
    const auto source = mediatest::packetChecksums(fixture("ramp.mp4"), "video");
    ASSERT_EQ(source.size(), 75u);
    for (const Case& c : cases) {
        EXPECT_NEAR(copyStartSec(fixture("ramp.mp4"), c.start), c.keyPicture, 0.001) << c.start;
        for (const auto& [kind, extension] :
             {std::pair{OutputKind::KeepMp4, "mp4"}, std::pair{OutputKind::KeepMkv, "mkv"}}) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(c.start));
            mediatest::TempDir dir;
            const double end = 2.4; // a key picture: the GOP before it is whole
            const std::string out = renderCut(dir, kind, extension, {{c.start, end}});
            const int first = int(std::lround(c.keyPicture * kFps));
            const int count = int(std::lround((end - c.keyPicture) * kFps));
            // The source's packets from the key picture on, untouched.
            const auto copied = mediatest::packetChecksums(out, "video");
            ASSERT_EQ(int(copied.size()), count);
            EXPECT_TRUE(std::equal(copied.begin(), copied.end(), source.begin() + first));
            // Every packet is shown, the first one at once: no frozen or black start.
            const std::vector<double> luma = mediatest::pictureLuma(out);
            ASSERT_EQ(int(luma.size()), count);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(pictureIndex(luma[std::size_t(i)]), first + i) << "picture " << i;
            }
            const mediatest::FileFacts facts = mediatest::inspect(out);
            EXPECT_NEAR(facts.video.durationSec, end - c.keyPicture, 1.0 / kFps);
            EXPECT_NEAR(facts.audio.durationSec, end - c.keyPicture, 0.05);
        }
    }
}

} // namespace
} // namespace media
