// Every output type, written from a real clip and read back with libavformat:
// container, codecs, size, rate, sound format and length. The disc types must
// also be accepted by the disc authoring tools.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace media {
namespace {

using mediatest::fixture;
using mediatest::quoted;
using mediatest::runCommand;

// Renders a 2 s span of a.mp4 into many output kinds, reads each file back with mediatest::inspect
// and compares its container, brand, program stream pack version, codecs, frame size and rate,
// H.264 profile and level, sound format and lengths with one FormatCase row. Each row's set
// function fills OutputSettings, and kind<K> serves rows that need only the kind. Two tables,
// kFormats and kTodaysFormats, feed the same parameterized test, and rows for the disc kinds also
// run an external authoring tool through expectDiscAccepts. Further tests check that a detailed
// RealMedia picture still renders, that the output frame follows the first clip's shape, and that
// a wide picture is letterboxed.
enum class Disc { None, Vcd, Svcd, DvdNtsc, DvdPal };

// One expected output: the settings to apply, the file extension, and what inspect must report;
// zero sizes and an empty video codec mark sound-only kinds.
struct FormatCase {
    const char* name;
    std::function<void(OutputSettings&)> set;
    const char* extension;
    const char* demuxer;    // what libavformat reads it as
    const char* brand;      // MP4 family: the start of the major brand
    int packVersion;        // MPEG program streams: 1 or 2; 0 = not one
    const char* videoCodec; // "" = no picture
    int widthPx;
    int heightPx;
    double frameRate;
    int h264Profile; // profile_idc (low byte of the reported profile), -1 = any
    int h264Level;   // -1 = any
    const char* audioCodec;
    int sampleRateHz;
    int channels;
    Disc disc;
};

// Lets a table row name a settings function that only sets the kind, as in kind<OutputKind::Avi>.
template <OutputKind K> void kind(OutputSettings& s) {
    s.kind = K;
}

// The demuxer name libavformat gives every MP4-family file, so the rows using it tell MP4, MOV,
// 3GP and M4A apart by brand.
constexpr const char* kMp4Family = "mov,mp4,m4a,3gp,3g2,mj2";

// Rows are positional aggregates in FormatCase field order, so a field added to the struct must be
// added to every row of both tables.
const FormatCase kFormats[] = {
    {"VcdNtsc", kind<OutputKind::VcdNtsc>, "mpg", "mpeg", "", 1, "mpeg1video", 352, 240, 29.97,
     -1, -1, "mp2", 44100, 2, Disc::Vcd},
    {"VcdPal", kind<OutputKind::VcdPal>, "mpg", "mpeg", "", 1, "mpeg1video", 352, 288, 25, -1,
     -1, "mp2", 44100, 2, Disc::Vcd},
    {"SvcdNtsc", kind<OutputKind::SvcdNtsc>, "mpg", "mpeg", "", 2, "mpeg2video", 480, 480, 29.97,
     -1, -1, "mp2", 44100, 2, Disc::Svcd},
    {"SvcdPal", kind<OutputKind::SvcdPal>, "mpg", "mpeg", "", 2, "mpeg2video", 480, 576, 25, -1,
     -1, "mp2", 44100, 2, Disc::Svcd},
    {"DvdNtsc", kind<OutputKind::DvdNtsc>, "mpg", "mpeg", "", 2, "mpeg2video", 720, 480, 29.97,
     -1, -1, "ac3", 48000, 2, Disc::DvdNtsc},
    {"DvdPal", kind<OutputKind::DvdPal>, "mpg", "mpeg", "", 2, "mpeg2video", 720, 576, 25, -1,
     -1, "ac3", 48000, 2, Disc::DvdPal},
    {"Mpeg1SnapsRateAndTakesThePanel",
     [](OutputSettings& s) {
         s.kind = OutputKind::Mpeg1;
         s.widthPx = 200;
         s.heightPx = 150;
         // 26 fps is asked for but 25 is expected, while the panel's size, sound rate and channel
         // count all appear unchanged in the row.
         s.frameRate = 26;
         s.mpegAudioSampleRateHz = 32000;
         s.mpegAudioChannels = 1;
         s.mpegAudioBitrate = 64000;
         s.mpegVideoBitrate = 800000;
     },
     "mpg", "mpeg", "", 1, "mpeg1video", 200, 150, 25, -1, -1, "mp2", 32000, 1, Disc::None},
    {"Mpeg2",
     [](OutputSettings& s) {
         s.kind = OutputKind::Mpeg2;
         // 29 fps is expected to come out as 29.97.
         s.frameRate = 29;
     },
     "mpg", "mpeg", "", 2, "mpeg2video", 320, 240, 29.97, -1, -1, "mp2", 44100, 2, Disc::None},
    // Video rates typed into the MPEG panel that the encoders refuse as they stand.
    {"Mpeg1WithoutAVideoRate",
     [](OutputSettings& s) {
         s.kind = OutputKind::Mpeg1;
         // With a zero video rate the render must still succeed, at the default 320x240 and 25
         // fps.
         s.mpegVideoBitrate = 0;
     },
     "mpg", "mpeg", "", 1, "mpeg1video", 320, 240, 25, -1, -1, "mp2", 44100, 2, Disc::None},
    {"Mpeg2WithAVideoRatePastItsBuffer",
     [](OutputSettings& s) {
         s.kind = OutputKind::Mpeg2;
         // A rate far past the buffer must likewise still render.
         s.mpegVideoBitrate = 100000000;
     },
     "mpg", "mpeg", "", 2, "mpeg2video", 320, 240, 25, -1, -1, "mp2", 44100, 2, Disc::None},
    {"AviMjpegPcm", kind<OutputKind::Avi>, "avi", "avi", "", 0, "mjpeg", 320, 240, 25, -1, -1,
     "pcm_s16le", 44100, 2, Disc::None},
    {"AviUncompressed",
     [](OutputSettings& s) {
         s.kind = OutputKind::Avi;
         // Empty encoder names are expected to give rawvideo picture and pcm_s16le sound.
         s.aviVideoEncoder.clear();
         s.aviAudioEncoder.clear();
         s.frameRate = 15;
     },
     "avi", "avi", "", 0, "rawvideo", 320, 240, 15, -1, -1, "pcm_s16le", 44100, 2, Disc::None},
    {"AviMpeg4Mp3",
     [](OutputSettings& s) {
         s.kind = OutputKind::Avi;
         s.aviVideoEncoder = "mpeg4";
         s.aviAudioEncoder = "libmp3lame";
         s.widthPx = 176;
         s.heightPx = 144;
     },
     "avi", "avi", "", 0, "mpeg4", 176, 144, 25, -1, -1, "mp3", 44100, 2, Disc::None},
    {"WmvDialUp56",
     [](OutputSettings& s) {
         s.kind = OutputKind::Wmv;
         // Positional profile fields; the row expects 176x144, 15 fps, 11025 Hz and one channel
         // from it.
         s.wmvProfile = {"Dial-up 56", 176, 144, 15, 32000, 11025, 1, 24000};
     },
     "wmv", "asf", "", 0, "wmv2", 176, 144, 15, -1, -1, "wmav2", 11025, 1, Disc::None},
    {"QuickTime", kind<OutputKind::QuickTime>, "mov", kMp4Family, "qt", 0, "h264", 320, 240, 25,
     77, -1, "aac", 44100, 2, Disc::None},
    {"RealMedia", kind<OutputKind::RealMedia>, "rm", "rm", "", 0, "rv10", 320, 240, 25, -1, -1,
     "ac3", 44100, 2, Disc::None},
    {"IPod", kind<OutputKind::IPod>, "mp4", kMp4Family, "M4V", 0, "h264", 320, 240, 29.97, 66, 30,
     "aac", 44100, 2, Disc::None},
    {"Psp", kind<OutputKind::Psp>, "mp4", kMp4Family, "MSNV", 0, "h264", 320, 240, 29.97, 77, 21,
     "aac", 48000, 2, Disc::None},
    {"Flv",
     [](OutputSettings& s) {
         s.kind = OutputKind::Flv;
         s.flvAudioSampleRateHz = 22050;
         s.flvAudioChannels = 1;
         s.flvAudioBitrate = 64000;
     },
     "flv", "flv", "", 0, "flv1", 320, 240, 25, -1, -1, "mp3", 22050, 1, Disc::None},
    {"ThreeGpMpeg4Aac", kind<OutputKind::ThreeGp>, "3gp", kMp4Family, "3g", 0, "mpeg4", 320, 240,
     25, -1, -1, "aac", 22050, 2, Disc::None},
    {"ThreeGpH263Amr",
     [](OutputSettings& s) {
         s.kind = OutputKind::ThreeGp;
         // Choice 1 for both codecs is expected to give h263 and amr_nb, at 352x288 rather than
         // the default 320x240, with 8000 Hz mono sound.
         s.threeGpVideoCodec = 1;
         s.threeGpAudioCodec = 1;
         s.threeGpVideoBitrate = 128000;
         s.frameRate = 15;
     },
     "3gp", kMp4Family, "3g", 0, "h263", 352, 288, 15, -1, -1, "amr_nb", 8000, 1, Disc::None},
    {"Zune",
     [](OutputSettings& s) {
         s.kind = OutputKind::Wmv; // with the Zune profile, as the format table asks
         s.wmvProfile = {"Zune", 320, 240, 30, 1000000, 44100, 2, 128000};
     },
     "wmv", "asf", "", 0, "wmv2", 320, 240, 30, -1, -1, "wmav2", 44100, 2, Disc::None},
    {"Wav16", kind<OutputKind::Wav>, "wav", "wav", "", 0, "", 0, 0, 0, -1, -1, "pcm_s16le", 44100,
     2, Disc::None},
    {"Wav8BitMono",
     [](OutputSettings& s) {
         s.kind = OutputKind::Wav;
         // Size code 1 is expected to give unsigned 8-bit samples, pcm_u8.
         s.wavSampleSizeCode = 1;
         s.wavChannels = 1;
         s.wavSampleRateHz = 22050;
     },
     "wav", "wav", "", 0, "", 0, 0, 0, -1, -1, "pcm_u8", 22050, 1, Disc::None},
    {"Mp3", kind<OutputKind::Mp3>, "mp3", "mp3", "", 0, "", 0, 0, 0, -1, -1, "mp3", 44100, 2,
     Disc::None},
};

// The demuxer name libavformat gives both the MKV and the WebM rows.
constexpr const char* kMatroska = "matroska,webm";

// Today's outputs from the same clip (160x120, 25 fps H.264 + AAC 44100 Hz).
// The copies keep the source's streams; M4A copies its AAC sound.
const FormatCase kTodaysFormats[] = {
    {"Mp4H264", kind<OutputKind::Mp4H264>, "mp4", kMp4Family, "isom", 0, "h264", 320, 240, 25, 100,
     -1, "aac", 44100, 2, Disc::None},
    {"Mp4H264ByBitrateAtTheSourcesSize",
     [](OutputSettings& s) {
         s.kind = OutputKind::Mp4H264;
         s.videoQuality = VideoQuality::Bitrate;
         s.videoBitrateKbps = 300;
         s.widthPx = 160;
         s.heightPx = 120;
         // Bitrate mode at the source's own 160x120, with the rate lowered to 15 fps.
         s.frameRate = 15;
     },
     "mp4", kMp4Family, "isom", 0, "h264", 160, 120, 15, 100, -1, "aac", 44100, 2, Disc::None},
    {"Mp4H265", kind<OutputKind::Mp4H265>, "mp4", kMp4Family, "isom", 0, "hevc", 320, 240, 25, -1,
     -1, "aac", 44100, 2, Disc::None},
    {"WebmVp9", kind<OutputKind::WebmVp9>, "webm", kMatroska, "", 0, "vp9", 320, 240, 25, -1, -1,
     "opus", 48000, 2, Disc::None},
    {"Av1Mp4", kind<OutputKind::Av1Mp4>, "mp4", kMp4Family, "isom", 0, "av1", 320, 240, 25, -1, -1,
     "opus", 48000, 2, Disc::None},
    {"Av1Webm", kind<OutputKind::Av1Webm>, "webm", kMatroska, "", 0, "av1", 320, 240, 25, -1, -1,
     "opus", 48000, 2, Disc::None},
    {"KeepMkv", kind<OutputKind::KeepMkv>, "mkv", kMatroska, "", 0, "h264", 160, 120, 25, -1, -1,
     "aac", 44100, 2, Disc::None},
    {"KeepMp4", kind<OutputKind::KeepMp4>, "mp4", kMp4Family, "isom", 0, "h264", 160, 120, 25, -1,
     -1, "aac", 44100, 2, Disc::None},
    {"M4a", kind<OutputKind::M4a>, "m4a", kMp4Family, "M4A", 0, "", 0, 0, 0, -1, -1, "aac", 44100,
     2, Disc::None},
    {"Opus", kind<OutputKind::Opus>, "opus", "ogg", "", 0, "", 0, 0, 0, -1, -1, "opus", 48000, 2,
     Disc::None},
    {"Flac", kind<OutputKind::Flac>, "flac", "flac", "", 0, "", 0, 0, 0, -1, -1, "flac", 44100, 2,
     Disc::None},
};

// The disc tools' verdict on a file; the log goes beside it for a failing run.
void expectDiscAccepts(Disc disc, const mediatest::TempDir& dir, const std::string& file) {
    // Every tool output, the log included, is written inside dir.
    const std::string log = dir.file("disc.log");
    std::string command;
    switch (disc) {
    case Disc::Vcd:
    case Disc::Svcd:
        // vcdimager builds a cue and bin image from the single file, as a vcd2 or an svcd disc.
        command = std::string("vcdimager -t ") + (disc == Disc::Vcd ? "vcd2" : "svcd") + " -c " +
                  quoted(dir.file("disc.cue")) + " -b " + quoted(dir.file("disc.bin")) + " " +
                  quoted(file);
        break;
    case Disc::DvdNtsc:
    case Disc::DvdPal: {
        const std::string env =
            std::string("VIDEO_FORMAT=") + (disc == Disc::DvdPal ? "PAL" : "NTSC") + " ";
        // Two dvdauthor runs into the same folder: -t adds the file as a title, then -T writes the
        // table of contents; VIDEO_FORMAT is set for each run so both use the same standard.
        command = env + "dvdauthor -o " + quoted(dir.file("dvd")) + " -t " + quoted(file) + " && " +
                  env + "dvdauthor -o " + quoted(dir.file("dvd")) + " -T";
        break;
    }
    case Disc::None:
        // Kinds that are not discs run no tool.
        return;
    }
    // Exit code 0 means the tool accepted the file; otherwise the command and the log's path are
    // printed.
    EXPECT_EQ(runCommand(command, log), 0) << command << "\nsee " << log;
}

// Lets gtest print a case by its name when a check fails.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormats, WritesWhatTheFormatPromises) {
    const FormatCase& c = GetParam();
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("a.mp4"), 0, 2)) << timeline.error();
    ASSERT_TRUE(timeline.addAudioClip(fixture("a.mp4"), 0, 2)) << timeline.error();
    OutputSettings settings;
    // Applied to default settings, so any field the row leaves alone keeps its default, such as
    // the 320x240 frame.
    c.set(settings);

    mediatest::TempDir dir;
    const std::string out = dir.file(std::string("out.") + c.extension);
    std::vector<double> positions;
    RenderObserver observer;
    observer.progress = [&](double position, double duration) {
        positions.push_back(position);
        // Every report carries the timeline's full 2 s length.
        EXPECT_DOUBLE_EQ(duration, 2.0);
    };
    const RenderResult result = render(timeline, settings, out, observer, nullptr);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.error.empty());
    // Only the output remains: no staged or leftover files.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out." + std::string(c.extension)});
    ASSERT_FALSE(positions.empty());
    // Reports never go backwards, and the last one is exactly the end.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_DOUBLE_EQ(positions.back(), 2.0);

    const mediatest::FileFacts facts = mediatest::inspect(out);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.demuxer, c.demuxer);
    // A starts-with check: rfind at position 0 returns 0 only when majorBrand begins with brand,
    // and an empty brand is a prefix of any string.
    EXPECT_EQ(facts.majorBrand.rfind(c.brand, 0), 0u) << facts.majorBrand;
    // 0 for files that are not MPEG program streams.
    EXPECT_EQ(mediatest::programStreamVersion(out), c.packVersion);
    if (facts.demuxer == "wav") {
        // The plain 44-byte header: no LIST chunk before the samples.
        std::ifstream wav(out, std::ios::binary);
        // Reading 40 bytes is enough to reach the chunk tag at offsets 36 to 39.
        char header[40] = {0};
        wav.read(header, sizeof header);
        EXPECT_EQ(std::string(header + 36, 4), "data");
    }

    // An empty videoCodec marks a sound-only row.
    const bool wantsVideo = *c.videoCodec != '\0';
    ASSERT_EQ(facts.video.present, wantsVideo);
    double frameSec = 0.0;
    if (wantsVideo) {
        EXPECT_EQ(facts.video.codec, c.videoCodec);
        EXPECT_EQ(facts.video.widthPx, c.widthPx);
        EXPECT_EQ(facts.video.heightPx, c.heightPx);
        EXPECT_NEAR(facts.video.frameRate, c.frameRate, 0.01);
        if (c.h264Profile >= 0) {
            // Only the low byte is compared, since the reported profile can have higher bits set.
            EXPECT_EQ(facts.video.profile & 0xFF, c.h264Profile);
        }
        if (c.h264Level >= 0) {
            EXPECT_EQ(facts.video.level, c.h264Level);
        }
        EXPECT_NEAR(facts.video.durationSec, 2.0, 0.1);
        // One picture's length, used below as a tolerance for picture and sound ending together.
        frameSec = 1.0 / c.frameRate;
    }
    ASSERT_TRUE(facts.audio.present);
    EXPECT_EQ(facts.audio.codec, c.audioCodec);
    EXPECT_EQ(facts.audio.sampleRateHz, c.sampleRateHz);
    EXPECT_EQ(facts.audio.channels, c.channels);
    EXPECT_NEAR(facts.audio.durationSec, 2.0, 0.1);
    if (wantsVideo) {
        // Picture and sound end together: within one picture (or one coded sound
        // frame, which can be longer and is padded by the encoder).
        const double soundFrameSec = 2048.0 / c.sampleRateHz;
        EXPECT_NEAR(facts.video.durationSec, facts.audio.durationSec,
                    std::max(frameSec, soundFrameSec) + 0.001);
    }
    expectDiscAccepts(c.disc, dir, out);
}

// Both tables feed the same test; generated names come from the rows' names, so each must be
// unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(AllKinds, OutputFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(TodaysKinds, OutputFormats, ::testing::ValuesIn(kTodaysFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealMedia, ALargeDetailedPictureStaysUnderTheMuxersPacketLimit) {
    // The RM muxer refuses a packet over 64 kB, which a detailed key frame at this
    // size makes unless the encoder keeps every picture below it.
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("detail.mp4"), 0, 1));
    OutputSettings settings;
    settings.kind = OutputKind::RealMedia;
    settings.widthPx = 1280;
    settings.heightPx = 720;
    mediatest::TempDir dir;
    const std::string out = dir.file("out.rm");
    const RenderResult result = render(timeline, settings, out, {}, nullptr);
    ASSERT_TRUE(result.ok) << result.error;
    const mediatest::FileFacts facts = mediatest::inspect(out);
    EXPECT_EQ(facts.video.codec, "rv10");
    // 1 s at the default 25 fps: all 25 pictures must be written.
    EXPECT_EQ(facts.video.frames, 25);
}

// The disc and device formats choose their frame from the picture's shape; the
// others keep the user's frame and letterbox the picture into it.
TEST(OutputShape, FollowsTheTimelinesFirstPicture) {
    struct Case {
        OutputKind kind;
        const char* file;
        int widthPx, heightPx;
        double displayAspect;
    } cases[] = {
        {OutputKind::DvdPal, "wide.mp4", 720, 576, 16.0 / 9.0},
        {OutputKind::DvdPal, "a.mp4", 720, 576, 4.0 / 3.0},
        {OutputKind::Psp, "wide.mp4", 480, 272, 480.0 / 272.0},
        {OutputKind::Psp, "a.mp4", 320, 240, 4.0 / 3.0},
        {OutputKind::Avi, "wide.mp4", 320, 240, 4.0 / 3.0},
    };
    // Each device kind is rendered from a wide clip and from a 4:3 clip; the Avi row shows a wide
    // clip kept in the default 4:3 frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string(int(c.kind)));
        Timeline timeline;
        ASSERT_TRUE(timeline.addVideoClip(fixture(c.file), 0, 1));
        mediatest::TempDir dir;
        // The .bin name does not choose the container; settings.kind does.
        const std::string out = dir.file("out.bin");
        OutputSettings settings;
        settings.kind = c.kind;
        const RenderResult result = render(timeline, settings, out, {}, nullptr);
        ASSERT_TRUE(result.ok) << result.error;
        const mediatest::FileFacts facts = mediatest::inspect(out);
        EXPECT_EQ(facts.video.widthPx, c.widthPx);
        EXPECT_EQ(facts.video.heightPx, c.heightPx);
        // displayAspect is the shape the picture is shown at, 16/9 for the wide DVD output even
        // though 720x576 itself is 5:4.
        EXPECT_NEAR(facts.video.displayAspect, c.displayAspect, 0.01);
    }
}

TEST(OutputShape, WidePictureIsLetterboxedNotStretched) {
    Timeline timeline;
    ASSERT_TRUE(timeline.addVideoClip(fixture("wide.mp4"), 0, 1));
    mediatest::TempDir dir;
    const std::string out = dir.file("out.avi");
    OutputSettings settings; // AVI, MJPEG, 320x240
    ASSERT_TRUE(render(timeline, settings, out, {}, nullptr).ok);
    // One luma value per row of the first picture, from top to bottom.
    const std::vector<double> rows = mediatest::firstPictureRowLuma(out);
    ASSERT_EQ(rows.size(), 240u);
    // 320x180 picture in the middle: 30 black rows above and below.
    for (int y : {0, 10, 28, 211, 220, 239}) {
        EXPECT_LT(rows[y], 8.0) << "row " << y;
    }
    // Rows well inside the picture must be clearly brighter than the bars.
    for (int y : {40, 120, 200}) {
        EXPECT_GT(rows[y], 30.0) << "row " << y;
    }
}

} // namespace
} // namespace media
