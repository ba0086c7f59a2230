// The mapping from the user's settings to a concrete encoding, checked as a table:
// every value a format cannot take must come out as the nearest one it can.

#include "encoding_plan.h"

#include <gtest/gtest.h>

#include <functional>

namespace media {
namespace {

// One row of the table: a test name, a step that edits a default OutputSettings, the source
// picture's aspect ratio handed to planEncoding, and the expectations run on the resulting plan.
struct PlanCase {
    const char* name;
    std::function<void(OutputSettings&)> set;
    double sourceAspect;
    std::function<void(const EncodingPlan&)> check;
};

// Starts from a default OutputSettings and sets only the kind, so each row begins from that kind's
// defaults before overriding the fields under test.
OutputSettings settingsFor(OutputKind kind) {
    OutputSettings s;
    s.kind = kind;
    return s;
}

// GoogleTest calls this to print a parameter, so a failing row is reported by its name rather than
// as a byte dump of the struct and its std::function members.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

// Each row gets a fresh default OutputSettings. Most rows replace it with settingsFor, but the
// unknown-kind row only sets the kind, so it runs on plain defaults.
TEST_P(PlanTable, GivesTheNearestLegalValues) {
    const PlanCase& c = GetParam();
    OutputSettings s;
    c.set(s);
    // Rows whose expectations do not depend on the picture's shape pass 0.0 as the source aspect.
    const EncodingPlan plan = planEncoding(s, c.sourceAspect);
    c.check(plan);
}

const PlanCase kPlanCases[] = {
    {"VcdNtscIsFixedCbrMpeg1",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::VcdNtsc);
         // Out-of-range width and bit rate are set on purpose; the checks below expect the fixed
         // VCD values regardless.
         s.widthPx = 1000; // the disc fixes its own size
         s.mpegVideoBitrate = 99;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "vcd");
         EXPECT_EQ(p.video.encoder, "mpeg1video");
         EXPECT_EQ(p.video.widthPx, 352);
         EXPECT_EQ(p.video.heightPx, 240);
         EXPECT_EQ(p.video.frameRate, (Fraction{30000, 1001}));
         // Constant bit rate: the target, minimum and maximum must all be the same 1150000.
         EXPECT_EQ(p.video.bitRate, 1150000);
         EXPECT_EQ(p.video.minRate, 1150000);
         EXPECT_EQ(p.video.maxRate, 1150000);
         // 327680 bits is 40 × 1024 bytes × 8.
         EXPECT_EQ(p.video.bufferSizeBits, 327680);
         EXPECT_EQ(p.video.gopSize, 18);
         // The pixel aspect is derived from display aspect and frame size: (4/3) × (240/352) =
         // 960/1056 = 10/11.
         EXPECT_EQ(p.video.pixelAspect, (Fraction{10, 11})); // 4:3 on 352x240
         EXPECT_EQ(p.audio.encoder, "mp2");
         EXPECT_EQ(p.audio.sampleRateHz, 44100);
         EXPECT_EQ(p.audio.bitRate, 224000);
     }},
    {"DvdPalFollowsAWidePicture", [](OutputSettings& s) { s = settingsFor(OutputKind::DvdPal); },
     16.0 / 9.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "dvd");
         EXPECT_EQ(p.video.widthPx, 720);
         EXPECT_EQ(p.video.heightPx, 576);
         EXPECT_EQ(p.video.gopSize, 15);
         // (16/9) × (576/720) = 9216/6480 = 64/45.
         EXPECT_EQ(p.video.pixelAspect, (Fraction{64, 45})); // 16:9 on 720x576
         EXPECT_EQ(p.audio.encoder, "ac3");
         EXPECT_EQ(p.audio.sampleRateHz, 48000);
         EXPECT_EQ(p.audio.bitRate, 448000);
     }},
    {"DvdNtscKeeps43ForANarrowPicture",
     [](OutputSettings& s) { s = settingsFor(OutputKind::DvdNtsc); }, 4.0 / 3.0,
     [](const EncodingPlan& p) {
         // With a 4:3 source on a 720x480 frame, (4/3) × (480/720) = 8/9.
         EXPECT_EQ(p.video.pixelAspect, (Fraction{8, 9}));
     }},
    {"SvcdReservesScanOffsets", [](OutputSettings& s) { s = settingsFor(OutputKind::SvcdPal); },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "mpeg2video");
         EXPECT_EQ(p.video.heightPx, 576);
         EXPECT_EQ(p.video.maxRate, 2516000);
         // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on
         // an empty list.
         ASSERT_EQ(p.video.encoderOptions.size(), 1u);
         EXPECT_EQ(p.video.encoderOptions[0].first, "scan_offset");
     }},
    {"Mpeg1SnapsRateSizeAndAudio",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Mpeg1);
         // Each value here is outside what MPEG-1 output takes, so every field below checks one
         // snap.
         s.frameRate = 26;
         s.widthPx = 5001;
         s.heightPx = 241;
         s.mpegAudioSampleRateHz = 96000;
         s.mpegAudioBitrate = 100000;
         s.mpegAudioChannels = 6;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "mpeg");
         // 26 fps has 25 as its nearest standard rate.
         EXPECT_EQ(p.video.frameRate, (Fraction{25, 1}));
         // A width of 5001 comes out as 4094, and a height of 241 only has to come out even.
         EXPECT_EQ(p.video.widthPx, 4094);
         EXPECT_EQ(p.video.heightPx % 2, 0);
         EXPECT_EQ(p.video.maxRate, p.video.bitRate);
         EXPECT_EQ(p.audio.sampleRateHz, 48000);
         // The requested 100000 comes out as 96000.
         EXPECT_EQ(p.audio.bitRate, 96000);
         EXPECT_EQ(p.audio.channels, 2);
     }},
    {"Mpeg2IsARealMpeg2StreamAndLowRateMp2Table",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Mpeg2);
         s.frameRate = 29;
         s.mpegAudioSampleRateHz = 22050;
         // At 22050 Hz the MP2 bit rate table tops out at 160 kbps, so 224000 must come down to
         // 160000.
         s.mpegAudioBitrate = 224000; // above what MPEG-2 low rates allow
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "vob");
         EXPECT_EQ(p.video.encoder, "mpeg2video");
         // 29 fps has 30000/1001 (29.97) as its nearest standard rate.
         EXPECT_EQ(p.video.frameRate, (Fraction{30000, 1001}));
         EXPECT_EQ(p.audio.sampleRateHz, 22050);
         EXPECT_EQ(p.audio.bitRate, 160000);
     }},
    {"AviWithoutCompressorsIsUncompressed",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Avi);
         // Clearing both encoder names selects uncompressed output rather than producing an error;
         // the check on error makes that explicit.
         s.aviVideoEncoder.clear();
         s.aviAudioEncoder.clear();
         s.frameRate = 29.97;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_TRUE(p.error.empty()) << p.error;
         EXPECT_EQ(p.video.encoder, "rawvideo");
         EXPECT_EQ(p.video.pixelFormat, "bgr24");
         EXPECT_EQ(p.video.frameRate, (Fraction{30000, 1001}));
         EXPECT_EQ(p.audio.encoder, "pcm_s16le");
     }},
    {"AviMjpegUsesFullRangeAndAFixedQuality",
     [](OutputSettings& s) { s = settingsFor(OutputKind::Avi); }, 0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "mjpeg");
         EXPECT_EQ(p.video.pixelFormat, "yuvj420p");
         // MJPEG uses the full-range yuvj420p and a fixed quantiser instead of a bit rate.
         EXPECT_EQ(p.video.fixedQuality, 3);
     }},
    {"AviRefusesAnUnknownCompressor",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Avi);
         s.aviVideoEncoder = "no-such-codec";
     },
     0.0,
     [](const EncodingPlan& p) { EXPECT_NE(p.error.find("no-such-codec"), std::string::npos); }},
    {"AviRefusesACompressorWithoutAviTag",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Avi);
         // rv10 is a known encoder, but the plan is expected to refuse it in AVI with an error
         // that mentions AVI.
         s.aviVideoEncoder = "rv10";
     },
     0.0, [](const EncodingPlan& p) { EXPECT_NE(p.error.find("AVI"), std::string::npos); }},
    {"AviAudioRateFollowsTheCompressor",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Avi);
         s.aviAudioEncoder = "ac3";
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.audio.encoder, "ac3");
         // Only the three rates AC-3 accepts are allowed; the row does not pin down which one is
         // picked.
         EXPECT_TRUE(p.audio.sampleRateHz == 44100 || p.audio.sampleRateHz == 48000 ||
                     p.audio.sampleRateHz == 32000);
     }},
    {"WmvClampsWmaFloorAndRate",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Wmv);
         // Per the checks below, the profile's 176, 15 and 32000 come through unchanged as width,
         // frame rate and video bit rate. The 10000 comes out raised to 24000.
         s.wmvProfile = {"low", 176, 144, 15, 32000, 96000, 1, 10000};
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "asf");
         EXPECT_EQ(p.video.encoder, "wmv2");
         EXPECT_EQ(p.video.widthPx, 176);
         EXPECT_EQ(p.video.frameRate, (Fraction{15, 1}));
         EXPECT_EQ(p.video.bitRate, 32000);
         EXPECT_EQ(p.audio.encoder, "wmav2");
         // Only an upper bound is checked, so any sample rate up to 48000 passes.
         EXPECT_LE(p.audio.sampleRateHz, 48000);
         EXPECT_EQ(p.audio.bitRate, 24000);
         EXPECT_EQ(p.audio.channels, 1);
     }},
    {"RealMediaSizesAreMultiplesOf16",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::RealMedia);
         s.widthPx = 330;
         s.heightPx = 250;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "rv10");
         // Both sides move to multiples of 16: 330 becomes 336 and 250 becomes 256.
         EXPECT_EQ(p.video.widthPx, 336);
         EXPECT_EQ(p.video.heightPx, 256);
         EXPECT_EQ(p.audio.encoder, "ac3");
     }},
    {"RealMediaShrinksPast4096Macroblocks",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::RealMedia);
         s.widthPx = 1920;
         s.heightPx = 1080;
     },
     0.0,
     [](const EncodingPlan& p) {
         // 1920x1080 is 120 × 67.5 macroblocks, which is far past 4096, so the size must shrink.
         // The checks require multiples of 16, at most 4096 macroblocks, and a shape within 0.1 of
         // 16:9.
         EXPECT_LE((p.video.widthPx / 16) * (p.video.heightPx / 16), 4096);
         EXPECT_EQ(p.video.widthPx % 16, 0);
         EXPECT_EQ(p.video.heightPx % 16, 0);
         EXPECT_NEAR(double(p.video.widthPx) / p.video.heightPx, 16.0 / 9.0, 0.1);
     }},
    {"IPodIsBaselineLevel3",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::IPod);
         s.widthPx = 1280;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "libx264");
         // A requested width of 1280 comes out as 320, with the bit rate at 768000 and baseline
         // profile level 3.0 set as encoder options.
         EXPECT_EQ(p.video.widthPx, 320);
         EXPECT_EQ(p.video.bitRate, 768000);
         EXPECT_EQ(p.video.encoderOptions, (OptionList{{"profile", "baseline"}, {"level", "3.0"}}));
     }},
    {"PspGoesWideForAWidePicture", [](OutputSettings& s) { s = settingsFor(OutputKind::Psp); },
     16.0 / 9.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "psp");
         EXPECT_EQ(p.video.widthPx, 480);
         // A 16:9 source selects the wide 480x272 frame, with two reference frames and at most one
         // B-frame.
         EXPECT_EQ(p.video.heightPx, 272);
         EXPECT_EQ(p.video.refs, 2);
         EXPECT_EQ(p.video.maxBFrames, 1);
         EXPECT_EQ(p.audio.sampleRateHz, 48000);
     }},
    {"FlvMp3OnlyAtItsThreeRates",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Flv);
         // MP3 in FLV takes only 11025, 22050 or 44100 Hz, so 32000 must come out as 22050. Five
         // channels come out as stereo.
         s.flvAudioSampleRateHz = 32000;
         s.flvAudioChannels = 5;
         s.flvVideoBitrate = 1;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "flv");
         // A video bit rate of 1 is raised to a floor of at least 32000.
         EXPECT_GE(p.video.bitRate, 32000);
         EXPECT_EQ(p.audio.encoder, "libmp3lame");
         EXPECT_EQ(p.audio.sampleRateHz, 22050);
         EXPECT_EQ(p.audio.channels, 2);
     }},
    {"ThreeGpH263AndAmrNarrowBand",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::ThreeGp);
         // Code 1 selects H.263 video and AMR narrow-band audio. When these are left unset, the
         // next row shows MPEG-4 and AAC.
         s.threeGpVideoCodec = 1;
         s.threeGpAudioCodec = 1;
         s.threeGpAudioSampleRateHz = 44100;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "3gp");
         EXPECT_EQ(p.video.encoder, "h263");
         // H.263 takes only a fixed set of frame sizes; the default picture comes out as 352x288
         // (see NearestH263Size below).
         EXPECT_EQ(p.video.widthPx, 352);
         EXPECT_EQ(p.video.heightPx, 288);
         EXPECT_EQ(p.audio.encoder, "libopencore_amrnb");
         // AMR-NB is fixed at 8000 Hz mono, so the requested 44100 is ignored. 12200 is its
         // highest mode.
         EXPECT_EQ(p.audio.sampleRateHz, 8000);
         EXPECT_EQ(p.audio.channels, 1);
         EXPECT_EQ(p.audio.bitRate, 12200);
     }},
    {"ThreeGpAacTakesThePanelRate",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::ThreeGp);
         s.threeGpAudioSampleRateHz = 22050;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.video.encoder, "mpeg4");
         EXPECT_EQ(p.audio.encoder, "aac");
         EXPECT_EQ(p.audio.sampleRateHz, 22050);
     }},
    {"Wav8BitIsUnsigned",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Wav);
         // Size code 1 gives 8-bit samples, which WAV stores unsigned, hence pcm_u8.
         s.wavSampleSizeCode = 1;
         s.wavChannels = 1;
         s.wavSampleRateHz = 22050;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "wav");
         // An audio-only container has no video encoder, and the plan is expected to be bitexact.
         EXPECT_TRUE(p.video.encoder.empty());
         EXPECT_EQ(p.audio.encoder, "pcm_u8");
         EXPECT_EQ(p.audio.channels, 1);
         EXPECT_EQ(p.audio.sampleRateHz, 22050);
         EXPECT_TRUE(p.bitexact);
     }},
    {"WavOutOfRangeValuesComeIn",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Wav);
         // Each value is out of range: size code 7 falls back to 16-bit signed, zero channels come
         // out as 1, and a rate of -5 comes out as 8000.
         s.wavSampleSizeCode = 7;
         s.wavChannels = 0;
         s.wavSampleRateHz = -5;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.audio.encoder, "pcm_s16le");
         EXPECT_EQ(p.audio.channels, 1);
         EXPECT_EQ(p.audio.sampleRateHz, 8000);
     }},
    {"Mp3At96kHzFallsTo48k",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Mp3);
         s.mp3SampleRateHz = 96000;
         // Both values are over MP3's limits: 96000 Hz comes out as 48000, and 500 kbps comes out
         // as the 320 kbps maximum.
         s.mp3BitrateKbps = 500;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "mp3");
         EXPECT_EQ(p.audio.sampleRateHz, 48000);
         EXPECT_EQ(p.audio.bitRate, 320000);
     }},
    {"Mp3LowRatesCapTheBitRate",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::Mp3);
         // At 8000 Hz the MP3 bit rate is capped at 64 kbps, so the requested 128 comes out as
         // 64000.
         s.mp3SampleRateHz = 8000;
         s.mp3BitrateKbps = 128;
         s.mp3Channels = 1;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.audio.sampleRateHz, 8000);
         EXPECT_EQ(p.audio.bitRate, 64000);
         EXPECT_EQ(p.audio.channels, 1);
     }},
    {"QuickTimeIsX264MainWithFastStart",
     [](OutputSettings& s) {
         s = settingsFor(OutputKind::QuickTime);
         s.widthPx = 641;
         // A width of 641 must become even, and a frame rate of 0 must come out as 1/1 rather than
         // a zero fraction.
         s.frameRate = 0;
     },
     0.0,
     [](const EncodingPlan& p) {
         EXPECT_EQ(p.muxer, "mov");
         EXPECT_EQ(p.video.widthPx % 2, 0);
         EXPECT_EQ(p.video.frameRate, (Fraction{1, 1}));
         // The +faststart flag is expected as the only muxer option.
         EXPECT_EQ(p.muxerOptions, (OptionList{{"movflags", "+faststart"}}));
     }},
    {"UnknownKindIsAnError", [](OutputSettings& s) { s.kind = OutputKind(42); }, 0.0,
     [](const EncodingPlan& p) { EXPECT_FALSE(p.error.empty()); }},
};

// The name generator turns each row's name into the test name; GoogleTest needs these to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, PlanTable, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NearestMpegFrameRate, PicksTheClosestStandardRate) {
    const struct {
        double fps;
        Fraction expected;
    } cases[] = {
        {23.9, {24000, 1001}}, {24.2, {24, 1}},  {26.0, {25, 1}},
        {29.5, {30000, 1001}}, {31.0, {30, 1}},  {45.0, {50, 1}},
        {59.9, {60000, 1001}}, {240.0, {60, 1}}, {0.0, {24000, 1001}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestMpegFrameRate(c.fps), c.expected) << c.fps;
    }
}

TEST(NearestH263Size, PicksALegalSize) {
    // The H.263 sizes used here are 128x96, 176x144, 352x288 and 1408x1152. 320x240 gives 352x288,
    // an exact legal size comes back unchanged, and 1920x1080 gives 1408x1152, the largest size
    // listed here.
    EXPECT_EQ(nearestH263Size(320, 240), std::make_pair(352, 288));
    EXPECT_EQ(nearestH263Size(100, 80), std::make_pair(128, 96));
    EXPECT_EQ(nearestH263Size(176, 144), std::make_pair(176, 144));
    EXPECT_EQ(nearestH263Size(1920, 1080), std::make_pair(1408, 1152));
}

// Each row gives source size and pixel aspect, destination size and pixel aspect, and the expected
// placed picture: width, height, then x and y offsets. The bars are split evenly, so for example
// the first row gives 240 - 180 = 60 lines of bars, 30 on each side.
TEST(FitPicture, LetterboxesAndPillarboxesKeepingTheShape) {
    const struct {
        int sw, sh;
        Fraction spar;
        int dw, dh;
        Fraction dpar;
        PictureFit expected;
    } cases[] = {
        // 16:9 into square 4:3: bars above and below.
        {640, 360, {1, 1}, 320, 240, {1, 1}, {320, 180, 0, 30}},
        // Same shape: fills the frame.
        {160, 120, {1, 1}, 320, 240, {1, 1}, {320, 240, 0, 0}},
        // 4:3 into a 16:9 PAL DVD frame (wide pixels): bars left and right.
        {320, 240, {1, 1}, 720, 576, {64, 45}, {540, 576, 90, 0}},
        // 16:9 into a 4:3 PAL DVD frame: 432 lines, 72 black above and below.
        {640, 360, {1, 1}, 720, 576, {16, 15}, {720, 432, 0, 72}},
        // An anamorphic 16:9 source (wide pixels) into square 320x240.
        {720, 576, {64, 45}, 320, 240, {1, 1}, {320, 180, 0, 30}},
        // Portrait into landscape.
        {240, 320, {1, 1}, 320, 240, {1, 1}, {180, 240, 70, 0}},
    };
    for (const auto& c : cases) {
        const PictureFit fit = fitPicture(c.sw, c.sh, c.spar, c.dw, c.dh, c.dpar);
        EXPECT_EQ(fit.widthPx, c.expected.widthPx) << c.sw << "x" << c.sh;
        EXPECT_EQ(fit.heightPx, c.expected.heightPx) << c.sw << "x" << c.sh;
        EXPECT_EQ(fit.xPx, c.expected.xPx) << c.sw << "x" << c.sh;
        EXPECT_EQ(fit.yPx, c.expected.yPx) << c.sw << "x" << c.sh;
    }
}

} // namespace
} // namespace media
