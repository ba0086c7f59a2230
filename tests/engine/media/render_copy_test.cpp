// Outputs that copy the sources' packets instead of encoding them: the kept
// streams (MKV, MP4) and the AAC sound of an M4A file.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

namespace media {
namespace {

using mediatest::fixture;
using mediatest::packetChecksums;

// The vector followed by a copy of itself: what a file joined to itself should hold, packet by
// packet.
template <typename T> std::vector<T> twice(const std::vector<T>& v) {
    std::vector<T> both = v;
    both.insert(both.end(), v.begin(), v.end());
    return both;
}

// Each case adds the whole file twice to both tracks. The 1000 s end is clamped to the file's
// length, so lengthSec is twice the clip.
TEST(KeptStreams, AreTheSourcesPacketsBitForBitJoinedInOrder) {
    struct Case {
        OutputKind kind;
        const char* file; // joined to itself
        const char* extension;
        double lengthSec;
    } cases[] = {
        {OutputKind::KeepMkv, "a.mp4", "mkv", 4.0},
        {OutputKind::KeepMp4, "a.mp4", "mp4", 4.0},
        // B-frames: pictures stored out of their shown order.
        {OutputKind::KeepMp4, "marked.mp4", "mp4", 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> " + c.extension);
        Timeline timeline;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(timeline.addVideoClip(fixture(c.file), 0, 1000)) << timeline.error();
            ASSERT_TRUE(timeline.addAudioClip(fixture(c.file), 0, 1000)) << timeline.error();
        }
        mediatest::TempDir dir;
        const std::string out = dir.file(std::string("kept.") + c.extension);
        OutputSettings settings;
        settings.kind = c.kind;
        const RenderResult result = render(timeline, settings, out, {}, nullptr);
        ASSERT_TRUE(result.ok) << result.error;
        // Any packet that is re-encoded, dropped or reordered changes the list of checksums.
        for (const char* kind : {"video", "audio"}) {
            const auto source = packetChecksums(fixture(c.file), kind);
            ASSERT_FALSE(source.empty()) << kind;
            EXPECT_EQ(packetChecksums(out, kind), twice(source)) << kind;
        }
        const mediatest::FileFacts facts = mediatest::inspect(out);
        EXPECT_NEAR(facts.video.durationSec, c.lengthSec, 0.1);
        EXPECT_NEAR(facts.audio.durationSec, c.lengthSec, 0.1);
        const mediatest::FileFacts source = mediatest::inspect(fixture(c.file));
        // Frames are counted after decoding, so a picture lost or repeated at the join, for
        // example through B-frame reordering, would show here.
        EXPECT_EQ(facts.video.frames, 2 * source.video.frames);
    }
}

// M4A output copies AAC packets as they are, encodes other sound, and encodes the whole when the
// sources mix.
TEST(M4aSound, IsCopiedWhenAlreadyAacAndEncodedOtherwise) {
    mediatest::TempDir dir;
    OutputSettings settings;
    settings.kind = OutputKind::M4a;

    Timeline aac;
    ASSERT_TRUE(aac.addAudioClip(fixture("a.mp4"), 0, 2));
    const std::string copied = dir.file("copied.m4a");
    ASSERT_TRUE(render(aac, settings, copied, {}, nullptr).ok);
    // Identical checksums show no packet was re-encoded.
    EXPECT_EQ(packetChecksums(copied, "audio"), packetChecksums(fixture("a.mp4"), "audio"));

    // 16-bit PCM at 22050 Hz: encoded, at the source's rate.
    Timeline pcm;
    ASSERT_TRUE(pcm.addAudioClip(fixture("b.avi"), 0, 2));
    const std::string encoded = dir.file("encoded.m4a");
    ASSERT_TRUE(render(pcm, settings, encoded, {}, nullptr).ok);
    const mediatest::FileFacts facts = mediatest::inspect(encoded);
    EXPECT_EQ(facts.audio.codec, "aac");
    EXPECT_EQ(facts.audio.sampleRateHz, 22050);
    EXPECT_NEAR(facts.audio.durationSec, 2.0, 0.1);
    EXPECT_FALSE(facts.video.present);

    // AAC and PCM joined: the whole is encoded, not half copied.
    Timeline mixed;
    ASSERT_TRUE(mixed.addAudioClip(fixture("a.mp4"), 0, 2));
    ASSERT_TRUE(mixed.addAudioClip(fixture("b.avi"), 0, 2));
    const std::string joined = dir.file("joined.m4a");
    ASSERT_TRUE(render(mixed, settings, joined, {}, nullptr).ok);
    EXPECT_NEAR(mediatest::inspect(joined).audio.durationSec, 4.0, 0.1);
    // A differing first packet shows the AAC half was encoded too rather than copied.
    EXPECT_NE(packetChecksums(joined, "audio").front(),
              packetChecksums(fixture("a.mp4"), "audio").front());
}

} // namespace
} // namespace media
