// "Fit in": a video output made to a size, never over it and within 3% under
// it; a size too small for any picture is refused with the smallest that works.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace media {
namespace {

using mediatest::fixture;

// Renders each case at a chosen frame size with fitSizeMB set and checks that the written file
// lies between 97% and 100% of the target, that only the output is left in the folder, that
// progress reaches the timeline's end and that the picture keeps its length. A second test expects
// a target below what the sound alone needs to be refused with the smallest workable size and no
// file written.
TEST(FitIn, TheFileIsAtMostTheTargetAndWithinThreePercentUnder) {
    const struct Case {
        const char* source;
        OutputKind kind;
        const char* extension;
        int widthPx, heightPx;
        double targetMB;
    } cases[] = {
        {"a.mp4", OutputKind::Mp4H264, "mp4", 320, 240, 0.15},
        {"detail.mp4", OutputKind::Mp4H264, "mp4", 1280, 720, 0.4},
        {"a.mp4", OutputKind::WebmVp9, "webm", 320, 240, 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.extension);
        Timeline timeline;
        // The checks below compare against timeline.durationSec, not the 100 s asked for here.
        ASSERT_TRUE(timeline.addVideoClip(fixture(c.source), 0, 100));
        ASSERT_TRUE(timeline.addAudioClip(fixture(c.source), 0, 100));
        OutputSettings settings;
        settings.kind = c.kind;
        settings.widthPx = c.widthPx;
        settings.heightPx = c.heightPx;
        settings.fitSizeMB = c.targetMB;
        mediatest::TempDir dir;
        const std::string out = dir.file(std::string("fit.") + c.extension);
        double lastProgressSec = -1;
        RenderObserver observer;
        observer.progress = [&](double positionSec, double) { lastProgressSec = positionSec; };
        const RenderResult result = render(timeline, settings, out, observer, nullptr);
        ASSERT_TRUE(result.ok) << result.error;
        const double bytes = double(std::filesystem::file_size(out));
        // MB is taken as 10^6 bytes: a 0.15 MB target allows from 145500 to 150000 bytes.
        const double target = c.targetMB * 1e6;
        EXPECT_LE(bytes, target);
        EXPECT_GE(bytes, target * 0.97);
        EXPECT_EQ(dir.names(), std::vector<std::string>{std::string("fit.") + c.extension})
            << "passes leave nothing behind";
        // Progress must end at the timeline's length within 0.01 s even when the fit takes more
        // than one pass.
        EXPECT_NEAR(lastProgressSec, timeline.durationSec(), 0.01);
        EXPECT_NEAR(mediatest::inspect(out).video.durationSec, timeline.durationSec(), 0.05);
    }
}

TEST(FitIn, ATargetTooSmallIsRefusedWithTheSmallestThatWorks) {
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2));
    ASSERT_TRUE(timeline.addAudioClip(fixture("a.mp4"), 0, 2));
    OutputSettings settings;
    settings.kind = OutputKind::Mp4H264;
    // 0.02 MB is 20000 bytes, already less than the 2 s × 128000 / 8 = 32000 bytes of sound alone.
    settings.fitSizeMB = 0.02;
    mediatest::TempDir dir;
    const RenderResult result = render(timeline, settings, dir.file("small.mp4"), {}, nullptr);
    EXPECT_FALSE(result.ok);
    // 2 s of 128 kb/s sound, 32 kb/s of picture and the container.
    EXPECT_EQ(result.error, "The file cannot fit in 0.02 MB: the smallest size that works for "
                            "this length is 0.07 MB");
    // A refused target writes nothing at all.
    EXPECT_TRUE(dir.names().empty());
}

} // namespace
} // namespace media
