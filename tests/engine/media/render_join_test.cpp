// Joining clips of different sizes, rates and sound formats, with and without
// picture or sound, cut inside their files: the cuts must land where the timeline
// says and picture and sound must stay together.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace media {
namespace {

using mediatest::fixture;

struct JoinOutput {
    const char* name;
    std::function<void(OutputSettings&)> set;
    const char* extension;
    double frameRate;
    double blackBelow; // luma of a black picture is under this
};

void PrintTo(const JoinOutput& o, std::ostream* os) {
    *os << o.name;
}

class Joins : public ::testing::TestWithParam<JoinOutput> {
protected:
    std::string renderTimeline(const Timeline& timeline) {
        OutputSettings settings;
        GetParam().set(settings);
        const std::string out = dir_.file(std::string("joined.") + GetParam().extension);
        const RenderResult result = render(timeline, settings, out, {}, nullptr);
        EXPECT_TRUE(result.ok) << result.error;
        return out;
    }

    // Both tracks last `seconds`, within a picture of each other.
    void expectLength(const mediatest::FileFacts& facts, double seconds) {
        const double frameSec = 1.0 / GetParam().frameRate;
        EXPECT_NEAR(facts.video.durationSec, seconds, frameSec + 0.001);
        EXPECT_NEAR(facts.audio.durationSec, seconds, frameSec + 0.001);
        EXPECT_NEAR(facts.video.durationSec, facts.audio.durationSec, frameSec + 0.001);
    }

    mediatest::TempDir dir_;
};

TEST_P(Joins, MixedClipsKeepTheirPlacesAndLengths) {
    // 2 s + 1 s cut from b.avi + 2 s without sound + 2 s without picture.
    Timeline timeline;
    const struct {
        const char* file;
        double start, end;
    } clips[] = {{"a.mp4", 0, 2}, {"b.avi", 0.5, 1.5}, {"wide.mp4", 0, 2}, {"tone.wav", 0, 2}};
    for (const auto& c : clips) {
        ASSERT_TRUE(timeline.addVideoClip(fixture(c.file), c.start, c.end)) << c.file;
        ASSERT_TRUE(timeline.addAudioClip(fixture(c.file), c.start, c.end)) << c.file;
    }
    ASSERT_DOUBLE_EQ(timeline.durationSec(), 7.0);
    const std::string out = renderTimeline(timeline);

    const mediatest::FileFacts facts = mediatest::inspect(out);
    expectLength(facts, 7.0);

    const std::vector<double> sound = mediatest::soundLevelPerSecond(out);
    ASSERT_GE(sound.size(), 7u);
    for (int s : {0, 1, 2, 5, 6}) {
        EXPECT_GT(sound[s], 0.03) << "second " << s << " should have sound";
    }
    for (int s : {3, 4}) {
        // Lossy sound codecs smear a few milliseconds across a cut; a tone is ~0.09.
        EXPECT_LT(sound[s], 0.015) << "second " << s << " should be silent";
    }

    const std::vector<double> luma = mediatest::pictureLuma(out);
    const double fps = GetParam().frameRate;
    ASSERT_EQ(int(luma.size()), int(std::lround(7.0 * fps)));
    for (int f = 0; f < int(luma.size()); ++f) {
        const double t = (f + 0.5) / fps;
        if (t < 4.9) {
            EXPECT_GT(luma[f], GetParam().blackBelow + 10)
                << "frame " << f << " should show a picture";
        } else if (t > 5.1) {
            EXPECT_LT(luma[f], GetParam().blackBelow) << "frame " << f << " should be black";
        }
    }
}

TEST_P(Joins, ACutInsideAFileStartsAndEndsAtItsTimes) {
    // marked.mp4 is white with a tone from 1 s to 3 s only, black and silent outside.
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("marked.mp4"), 1, 3));
    ASSERT_TRUE(timeline.addAudioClip(fixture("marked.mp4"), 1, 3));
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 1));
    ASSERT_TRUE(timeline.addAudioClip(fixture("a.mp4"), 0, 1));
    const std::string out = renderTimeline(timeline);

    const mediatest::FileFacts facts = mediatest::inspect(out);
    expectLength(facts, 3.0);

    const std::vector<double> luma = mediatest::pictureLuma(out);
    const double fps = GetParam().frameRate;
    ASSERT_EQ(int(luma.size()), int(std::lround(3.0 * fps)));
    for (int f = 1; f + 1 < int(std::lround(2.0 * fps)); ++f) {
        EXPECT_GT(luma[f], 180.0) << "frame " << f << " should be the white part";
    }
    const std::vector<double> sound = mediatest::soundLevelPerSecond(out);
    ASSERT_GE(sound.size(), 3u);
    EXPECT_GT(sound[0], 0.2); // the tone from the very start of the cut
    EXPECT_GT(sound[1], 0.2); // and up to its end
}

TEST_P(Joins, SoundThatStartsLateInItsFileStaysWithItsPicture) {
    // late-sound.flv: white and a tone from 1 s to 3 s; its sound stream starts about 0.45 s in.
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("late-sound.flv"), 0, 4));
    ASSERT_TRUE(timeline.addAudioClip(fixture("late-sound.flv"), 0, 4));
    const std::string out = renderTimeline(timeline);

    expectLength(mediatest::inspect(out), 4.0);
    const std::vector<double> luma = mediatest::pictureLuma(out);
    const double fps = GetParam().frameRate;
    ASSERT_EQ(int(luma.size()), int(std::lround(4.0 * fps)));
    EXPECT_LT(luma[int(0.5 * fps)], GetParam().blackBelow);
    EXPECT_GT(luma[int(1.5 * fps)], 180.0);
    const std::vector<double> sound = mediatest::soundLevelPerSecond(out);
    ASSERT_GE(sound.size(), 4u);
    // The tone is ~0.35; half a second of it early gives ~0.16, a lossy codec's smear
    // across its ends stays well under 0.05.
    EXPECT_LT(sound[0], 0.05) << "the tone came before its picture";
    EXPECT_GT(sound[1], 0.2);
    EXPECT_GT(sound[2], 0.2);
    EXPECT_LT(sound[3], 0.05) << "the tone outlasted its picture";
}

TEST_P(Joins, TheShorterTrackIsPaddedToTheLongerOne) {
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2));
    ASSERT_TRUE(timeline.addAudioClip(fixture("tone.wav"), 0, 2));
    ASSERT_TRUE(timeline.addAudioClip(fixture("tone.wav"), 0, 2));
    const std::string out = renderTimeline(timeline);

    const mediatest::FileFacts facts = mediatest::inspect(out);
    expectLength(facts, 4.0);
    const std::vector<double> luma = mediatest::pictureLuma(out);
    ASSERT_FALSE(luma.empty());
    EXPECT_LT(luma.back(), GetParam().blackBelow); // black after the picture track ends
    const std::vector<double> sound = mediatest::soundLevelPerSecond(out);
    ASSERT_GE(sound.size(), 4u);
    EXPECT_GT(sound[3], 0.03);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Joins,
                         ::testing::Values(JoinOutput{"AviAt25", [](OutputSettings&) {}, "avi",
                                                      25.0, 8.0},
                                           JoinOutput{"Mpeg2AtNtscRate",
                                                      [](OutputSettings& s) {
                                                          s.kind = OutputKind::Mpeg2;
                                                          s.frameRate = 29.97;
                                                          s.mpegAudioSampleRateHz = 48000;
                                                      },
                                                      "mpg", 30000.0 / 1001.0, 24.0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace media
