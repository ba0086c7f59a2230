#include "conversion/core/run_settings.h"

#include "opening_settings.h"

#include "media/compressors.h"

#include <gtest/gtest.h>

#include <functional>

using conversion::FieldsRead;
using conversion::FormatSettings;
using Problem = conversion::RunSettings::Problem;

namespace {

constexpr int kMp4H264 = 19;
constexpr int kKeepMkv = 24;
constexpr int kM4a = 26;

// The page's fields as they open, for one format, with the compressor boxes
// checked as the first activation leaves them.
FormatSettings fieldsAsOpened(int formatIndex) {
    FormatSettings s = chtest::openingSettings(formatIndex);
    s.useVideoCompressor = s.useAudioCompressor = true;
    return s;
}

TEST(RunSettings, FieldsAsOpenedGiveTheDefaultValueForEveryFormat) {
    const media::OutputSettings defaults;
    for (int index = 0; index < conversion::kOutputFormatCount; ++index) {
        SCOPED_TRACE(index);
        const conversion::RunSettings r =
            conversion::runSettings(fieldsAsOpened(index), "/app/", FieldsRead::All);
        ASSERT_TRUE(r.ok()) << r.message.toStdString();
        const media::OutputSettings& o = r.settings;
        EXPECT_EQ(std::tie(o.widthPx, o.heightPx, o.frameRate),
                  std::tie(defaults.widthPx, defaults.heightPx, defaults.frameRate));
        EXPECT_EQ(std::tie(o.mpegVideoBitrate, o.flvVideoBitrate, o.threeGpVideoBitrate),
                  std::tie(defaults.mpegVideoBitrate, defaults.flvVideoBitrate,
                           defaults.threeGpVideoBitrate));
        EXPECT_EQ(
            std::tie(o.wavChannels, o.wavSampleRateHz, o.wavSampleSizeCode),
            std::tie(defaults.wavChannels, defaults.wavSampleRateHz, defaults.wavSampleSizeCode));
        EXPECT_EQ(
            std::tie(o.mp3BitrateKbps, o.mp3Channels, o.mp3SampleRateHz),
            std::tie(defaults.mp3BitrateKbps, defaults.mp3Channels, defaults.mp3SampleRateHz));
    }
}

TEST(RunSettings, ProblemsAreFoundInTheRunsOrder) {
    struct Case {
        const char* what;
        int format;
        std::function<void(FormatSettings&)> spoil;
        FieldsRead read;
        Problem problem;
        QString message;
    };
    const int videoCount = int(media::aviVideoCompressors().size());
    const Case cases[] = {
        {"the first bad field wins", 8,
         [](FormatSettings& s) {
             s.height = "x";
             s.width = "1e3";
             s.flvVideoBitrate = "";
         },
         FieldsRead::BeforeDialog, Problem::NotAnInteger, "'1e3' is not a valid integer value"},
        {"FLV before MPEG before 3GP", 0,
         [](FormatSettings& s) {
             s.threeGpVideoBitrate = "3";
             s.mpegAudioChannels = "two";
             s.flvVideoBitrate = "5k";
         },
         FieldsRead::BeforeDialog, Problem::NotAnInteger, "'5k' is not a valid integer value"},
        {"a format's unused panel still counts", 17,
         [](FormatSettings& s) { s.threeGpAudioSampleRate = "-"; }, FieldsRead::BeforeDialog,
         Problem::NotAnInteger, "'-' is not a valid integer value"},
        {"the rate of a fixed-picture format is not read", 4,
         [](FormatSettings& s) { s.frameRate = "29.97"; }, FieldsRead::All, Problem::None, ""},
        {"the rate of a user-picture format is", 14,
         [](FormatSettings& s) { s.frameRate = "29.97"; }, FieldsRead::BeforeDialog,
         Problem::NotAnInteger, "'29.97' is not a valid integer value"},
        {"WAV fields wait for the dialog", 17, [](FormatSettings& s) { s.wavSampleRate = "hi"; },
         FieldsRead::BeforeDialog, Problem::None, ""},
        {"and are read after it", 17, [](FormatSettings& s) { s.wavSampleRate = "hi"; },
         FieldsRead::All, Problem::NotAnInteger, "'hi' is not a valid integer value"},
        {"MP3 channels too", 18, [](FormatSettings& s) { s.mp3Channels = "2.0"; }, FieldsRead::All,
         Problem::NotAnInteger, "'2.0' is not a valid integer value"},
        {"another format's sound fields are never read", 8,
         [](FormatSettings& s) { s.mp3Bitrate = s.wavChannels = "?"; }, FieldsRead::All,
         Problem::None, ""},
        {"a compressor outside the list", 8,
         [&](FormatSettings& s) { s.videoCompressor = videoCount; }, FieldsRead::BeforeDialog,
         Problem::Refused,
         QStringLiteral("video compressor %1 is not in the list (0 to %2)")
             .arg(videoCount)
             .arg(videoCount - 1)},
        {"a bad field beats a refusal", 8,
         [](FormatSettings& s) {
             s.audioCompressor = -1;
             s.frameRate = "";
         },
         FieldsRead::BeforeDialog, Problem::NotAnInteger, "'' is not a valid integer value"},
        {"a WMV 8 name the engine does not know", 9,
         [](FormatSettings& s) { s.wmv8Profile = "No such profile"; }, FieldsRead::All,
         Problem::Refused, QString()},
        {"an unchecked compressor is not looked up", 8,
         [](FormatSettings& s) {
             s.useAudioCompressor = false;
             s.audioCompressor = 99;
         },
         FieldsRead::All, Problem::None, ""},
        // Today's outputs read their own fields only.
        {"the nineteen's panels are not today's", kMp4H264,
         [](FormatSettings& s) { s.flvVideoBitrate = s.mpegAudioChannels = "?"; }, FieldsRead::All,
         Problem::None, ""},
        {"a constant quality has no bit rate to read", kMp4H264,
         [](FormatSettings& s) { s.videoBitrate = "fast"; }, FieldsRead::All, Problem::None, ""},
        {"a quality by bit rate reads it before the dialog", kMp4H264,
         [](FormatSettings& s) {
             s.videoQuality = 3;
             s.videoBitrate = "fast";
         },
         FieldsRead::BeforeDialog, Problem::NotAnInteger, "'fast' is not a valid integer value"},
        {"the picture's own fields are read", kMp4H264,
         [](FormatSettings& s) { s.frameRate = "29.97"; }, FieldsRead::BeforeDialog,
         Problem::NotAnInteger, "'29.97' is not a valid integer value"},
        {"but not with the source's picture", kMp4H264,
         [](FormatSettings& s) {
             s.sameAsSource = true;
             s.frameRate = s.width = "";
         },
         FieldsRead::All, Problem::None, ""},
        {"the sound panel's bit rate", kM4a, [](FormatSettings& s) { s.soundBitrate = "high"; },
         FieldsRead::BeforeDialog, Problem::NotAnInteger, "'high' is not a valid integer value"},
        {"the kept streams read no field", kKeepMkv,
         [](FormatSettings& s) { s.width = s.videoAudioBitrate = s.soundBitrate = "-"; },
         FieldsRead::All, Problem::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormatSettings s = fieldsAsOpened(c.format);
        c.spoil(s);
        const conversion::RunSettings r = conversion::runSettings(s, "/app/", c.read);
        EXPECT_EQ(r.problem, c.problem);
        if (!c.message.isNull()) {
            EXPECT_EQ(r.message, c.message);
        } else {
            EXPECT_TRUE(r.message.startsWith("WMV profile -1 is not in the list"))
                << r.message.toStdString();
        }
    }
}

// "Same as the source" takes the first clip's picture for today's outputs; the
// nineteen keep the typed one.
TEST(RunSettings, SameAsTheSourceTakesTheFirstClipsPicture) {
    const conversion::SourcePicture hd{1280, 720, 29.97};
    const conversion::SourcePicture soundOnly{};
    struct Case {
        const char* what;
        int format;
        bool same;
        conversion::SourcePicture source;
        int widthPx, heightPx;
        double frameRate;
    };
    const Case cases[] = {
        {"source's", kMp4H264, true, hd, 1280, 720, 29.97},
        {"typed when not asked", kMp4H264, false, hd, 640, 360, 30},
        {"a clip without a picture leaves the defaults", kMp4H264, true, soundOnly, 320, 240, 25},
        {"AVI keeps its typed picture", 8, true, hd, 640, 360, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormatSettings s = fieldsAsOpened(c.format);
        s.width = "640";
        s.height = "360";
        s.frameRate = "30";
        s.sameAsSource = c.same;
        const conversion::RunSettings r =
            conversion::runSettings(s, "/app/", FieldsRead::All, c.source);
        ASSERT_TRUE(r.ok()) << r.message.toStdString();
        EXPECT_EQ(r.settings.widthPx, c.widthPx);
        EXPECT_EQ(r.settings.heightPx, c.heightPx);
        EXPECT_DOUBLE_EQ(r.settings.frameRate, c.frameRate);
    }
}

} // namespace
