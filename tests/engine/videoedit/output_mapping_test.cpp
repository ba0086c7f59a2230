// From the control's properties to render settings: one table of cases.
#include "media/compressors.h"
#include "media/wmv_profiles.h"
#include "videoedit/output_mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using media::OutputKind;
using videoedit::SaveRequest;
using videoedit::VideoEditProperties;

// Builds a QString through fromLocal8Bit. appFile("") gives the folder with a trailing slash.
QString appFile(const char* name) {
    return QString::fromLocal8Bit(std::getenv("CH_APP_DIR")) + "/" + name;
}

// Linear search by encoder name, giving -1 when it is absent; the test asserts that mpeg4 is in
// the list.
int videoIndexOf(const std::string& encoder) {
    const auto& list = media::aviVideoCompressors();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].encoderName == encoder) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// request stays default-built ({}) in every case except the WAV and MP3 ones, where it chooses the
// save method.
struct Case {
    const char* label;
    std::function<void(VideoEditProperties&)> set;
    SaveRequest request;
    const char* errorContains; // nullptr: the mapping succeeds
    std::function<void(const media::OutputSettings&)> check;
};

// In the cases below, code 1 is accepted as 8-bit and code 3 is rejected.
SaveRequest wav(int channels, int rateHz, int sizeCode) {
    SaveRequest r;
    r.method = SaveRequest::Method::Wav;
    r.channels = channels;
    r.sampleRateHz = rateHz;
    r.sampleSizeCode = sizeCode;
    return r;
}

SaveRequest mp3(int rateHz, int kbps) {
    SaveRequest r;
    r.method = SaveRequest::Method::Mp3;
    r.sampleRateHz = rateHz;
    r.bitrateKbps = kbps;
    return r;
}

// wmv is captured by reference in the lambdas that compare a result with a system profile at a
// given index.
TEST(OutputMapping, PropertiesBecomeRenderSettings) {
    ASSERT_NE(std::getenv("CH_APP_DIR"), nullptr);
    const auto& wmv = media::systemWmvProfiles();
    const int mpeg4 = videoIndexOf("mpeg4");
    ASSERT_GE(mpeg4, 0);

    const Case cases[] = {
        {"AVI with the first compressors",
         [](auto& p) {
             // Output type 8 maps to AVI, and the default compressor choices give mjpeg video and
             // pcm_s16le sound.
             p.outputType = 8;
             p.frameRate = 15;
             p.outputFileWidthPx = 176;
             p.outputFileHeightPx = 144;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Avi);
             EXPECT_EQ(s.aviVideoEncoder, "mjpeg");
             EXPECT_EQ(s.aviAudioEncoder, "pcm_s16le");
             EXPECT_EQ(s.widthPx, 176);
             EXPECT_EQ(s.heightPx, 144);
             EXPECT_DOUBLE_EQ(s.frameRate, 15);
         }},
        {"AVI compressor chosen by index",
         [mpeg4](auto& p) {
             p.videoCompressor = mpeg4;
             // The last index in the audio list is still valid.
             p.audioCompressor = static_cast<int>(media::aviAudioCompressors().size()) - 1;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.aviVideoEncoder, "mpeg4");
             EXPECT_EQ(s.aviAudioEncoder, media::aviAudioCompressors().back().encoderName);
         }},
        {"AVI without compressors",
         [](auto& p) {
             // With both compressors turned off the indexes 999 and -3 are not checked. The video
             // encoder is then empty while the sound stays pcm_s16le.
             p.useVideoCompressor = false;
             p.useAudioCompressor = false;
             p.videoCompressor = 999;
             p.audioCompressor = -3;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.aviVideoEncoder, "");
             EXPECT_EQ(s.aviAudioEncoder, "pcm_s16le");
         }},
        {"AVI video compressor past the list",
         [](auto& p) { p.videoCompressor = static_cast<int>(media::aviVideoCompressors().size()); },
         {},
         "video compressor",
         nullptr},
        {"AVI negative audio compressor",
         [](auto& p) { p.audioCompressor = -1; },
         {},
         "audio compressor",
         nullptr},
        {"AVI uncompressed at 16 bit",
         [](auto& p) {
             // Uncompressed AVI accepts only 24-bit pictures, so 16 is rejected.
             p.useVideoCompressor = false;
             p.videoSampleSize = 16;
         },
         {},
         "24-bit",
         nullptr},
        {"AVI without a picture size",
         [](auto& p) { p.outputFileWidthPx = 0; },
         {},
         "picture size",
         nullptr},
        {"AVI at frame rate 0", [](auto& p) { p.frameRate = 0; }, {}, "frame rate", nullptr},
        {"compressor index ignored outside AVI",
         [](auto& p) {
             // Type 14 maps to FLV, where the AVI compressor index is not checked.
             p.outputType = 14;
             p.videoCompressor = 999;
         },
         {},
         nullptr,
         [](const auto& s) { EXPECT_EQ(s.kind, OutputKind::Flv); }},
        {"panels copied whatever the format",
         [](auto& p) {
             // Type 6 maps to MPEG-1, but all three panels are still copied. The 3GP fields come
             // out under threeGp names, and the sample rates under names ending in Hz.
             p.outputType = 6;
             p.flvAudioBitrate = 96000;
             p.flvAudioChannels = 1;
             p.flvAudioSampleRate = 22050;
             p.flvVideoBitrate = 300000;
             p.mpegAudioBitrate = 192000;
             p.mpegAudioChannels = 1;
             p.mpegAudioSampleRate = 48000;
             p.mpegVideoBitrate = 2000000;
             p.video3GPAudioCodec = 1;
             p.video3GPVideoCodec = 1;
             p.video3GPAudioSampleRate = 8000;
             p.video3GPVideoBitrate = 128000;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Mpeg1);
             EXPECT_EQ(s.flvAudioBitrate, 96000);
             EXPECT_EQ(s.flvAudioChannels, 1);
             EXPECT_EQ(s.flvAudioSampleRateHz, 22050);
             EXPECT_EQ(s.flvVideoBitrate, 300000);
             EXPECT_EQ(s.mpegAudioBitrate, 192000);
             EXPECT_EQ(s.mpegAudioChannels, 1);
             EXPECT_EQ(s.mpegAudioSampleRateHz, 48000);
             EXPECT_EQ(s.mpegVideoBitrate, 2000000);
             EXPECT_EQ(s.threeGpAudioCodec, 1);
             EXPECT_EQ(s.threeGpVideoCodec, 1);
             EXPECT_EQ(s.threeGpAudioSampleRateHz, 8000);
             EXPECT_EQ(s.threeGpVideoBitrate, 128000);
         }},
        {"disc format ignores a bad picture size",
         [](auto& p) {
             // Type 5 maps to PAL DVD, where the picture size and frame rate are not checked.
             p.outputType = 5;
             p.outputFileWidthPx = -1;
             p.frameRate = 0;
         },
         {},
         nullptr,
         [](const auto& s) { EXPECT_EQ(s.kind, OutputKind::DvdPal); }},
        {"WMV system profile by index",
         [](auto& p) {
             // Type 9 maps to WMV, and wmvProfile is an index into the system list.
             p.outputType = 9;
             p.wmvProfile = 3;
         },
         {},
         nullptr,
         [&wmv](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wmv);
             EXPECT_EQ(s.wmvProfile.name, wmv[3].name);
             EXPECT_EQ(s.wmvProfile.videoBitrate, wmv[3].videoBitrate);
         }},
        {"WMV excluded system profile",
         [](auto& p) {
             p.outputType = 9;
             p.wmvProfile = media::indexOfSystemWmvProfile(
                 "Windows Media Video 8 for Dial-up Modems (28.8 Kbps)");
         },
         {},
         "cannot be written",
         nullptr},
        {"WMV profile index past the list",
         [](auto& p) {
             p.outputType = 9;
             // Index 99 is past the list, and the error names the index.
             p.wmvProfile = 99;
         },
         {},
         "WMV profile 99",
         nullptr},
        {"WMV custom file set last",
         [](auto& p) {
             p.outputType = 9;
             p.wmvProfile = 3;
             p.wmvCustomFileName = appFile("wmvhd1080p.prx");
             // With wmvCustomFileWins set, the file (1920x1080) is used over index 3.
             p.wmvCustomFileWins = true;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wmv);
             EXPECT_EQ(s.wmvProfile.widthPx, 1920);
             EXPECT_EQ(s.wmvProfile.heightPx, 1080);
         }},
        {"WMV index set after the custom file",
         [](auto& p) {
             p.outputType = 9;
             p.wmvCustomFileName = appFile("wmvhd1080p.prx");
             p.wmvProfile = 3;
             // With wmvCustomFileWins cleared, index 3 is used even though a file is named.
             p.wmvCustomFileWins = false;
         },
         {},
         nullptr,
         [&wmv](const auto& s) { EXPECT_EQ(s.wmvProfile.name, wmv[3].name); }},
        {"WMV empty custom file falls back to the index",
         [](auto& p) {
             p.outputType = 9;
             p.wmvProfile = 5;
             // An empty file name falls back to index 5 even though wmvCustomFileWins is set.
             p.wmvCustomFileName = "";
             p.wmvCustomFileWins = true;
         },
         {},
         nullptr,
         [&wmv](const auto& s) { EXPECT_EQ(s.wmvProfile.name, wmv[5].name); }},
        {"WMV unreadable custom file",
         [](auto& p) {
             p.outputType = 9;
             p.wmvCustomFileName = appFile("no such.prx");
             p.wmvCustomFileWins = true;
         },
         {},
         "no such.prx",
         nullptr},
        {"WMV custom file AppDir alone",
         [](auto& p) {
             p.outputType = 9;
             // The path names the folder itself, which cannot be read as a profile.
             p.wmvCustomFileName = appFile("");
             p.wmvCustomFileWins = true;
         },
         {},
         "cannot read",
         nullptr},
        {"Zune as the page asks: WMV code with zune.prx",
         [](auto& p) {
             p.outputType = 9;
             p.wmvCustomFileName = appFile("zune.prx");
             p.wmvCustomFileWins = true;
         },
         {},
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wmv);
             EXPECT_EQ(s.wmvProfile.videoBitrate, 1000000);
         }},
        {"output type past the codes: Zune has no code of its own",
         [](auto& p) { p.outputType = 16; },
         {},
         "output type 16 is unknown (0 to 15)",
         nullptr},
        {"negative output type", [](auto& p) { p.outputType = -1; }, {}, "output type -1", nullptr},
        {"WAV 8 bit mono", [](auto& p) { p.outputType = 99; }, wav(1, 22050, 1), nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wav);
             EXPECT_EQ(s.wavChannels, 1);
             EXPECT_EQ(s.wavSampleRateHz, 22050);
             EXPECT_EQ(s.wavSampleSizeCode, 1);
         }},
        {"WAV sample size code 3", [](auto&) {}, wav(2, 44100, 3), "sample size code 3", nullptr},
        {"MP3", [](auto&) {}, mp3(32000, 96), nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Mp3);
             EXPECT_EQ(s.mp3SampleRateHz, 32000);
             EXPECT_EQ(s.mp3BitrateKbps, 96);
         }},
    };

    // Each case gets fresh properties. The resolution carries ok, an error text and the settings,
    // and check runs only when ok is true.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VideoEditProperties p;
        c.set(p);
        videoedit::SettingsResolution r = videoedit::resolveOutputSettings(p, c.request);
        if (c.errorContains == nullptr) {
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            c.check(r.settings);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.contains(c.errorContains)) << r.error.toStdString();
        }
    }
}

} // namespace
