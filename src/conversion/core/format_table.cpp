#include "conversion/core/format_table.h"

#include "media/encoding_plan.h"
#include "media/output_settings.h"

#include <cmath>

namespace conversion {

namespace {

using E = FormatExtra;
using M = SaveMethod;
using P = FormatPanel;

constexpr int kNoOutputType = -1;

constexpr std::array<OutputFormat, kOutputFormatCount> kFormats{{
    {"VCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 0, P::Mpeg, E::None},
    {"VCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 1, P::Mpeg, E::None},
    {"SVCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 2, P::Mpeg, E::None},
    {"SVCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 3, P::Mpeg, E::None},
    {"DVD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 4, P::Mpeg, E::None},
    {"DVD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 5, P::Mpeg, E::None},
    {"MPEG 1", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 6, P::Mpeg, E::None},
    {"MPEG 2", "Mpeg File (*.mpg)|*.mpg", "mpg", M::Save, 7, P::Mpeg, E::None},
    {"AVI", "Avi File (*.avi)|*.avi", "avi", M::Save, 8, P::Avi, E::AviCompressors},
    {"WMV", "WMV File (*.wmv)|*.wmv", "wmv", M::Save, 9, P::Wmv, E::WmvProfile},
    {"QT", "QT File (*.mov)|*.mov", "mov", M::Save, 10, P::None, E::None},
    {"RM", "RM File (*.rm)|*.rm", "rm", M::Save, 11, P::None, E::None},
    {"iPod", "iPod File (*.mp4)|*.mp4", "mp4", M::Save, 12, P::None, E::None},
    {"PSP", "PSP File (*.mp4)|*.mp4", "mp4", M::Save, 13, P::None, E::None},
    {"FLV", "FLV File (*.flv)|*.flv", "flv", M::Save, 14, P::Flv, E::None},
    {"3GP", "Mobile File (*.3gp)|*.3gp", "3gp", M::Save, 15, P::ThreeGp, E::None},
    // Zune is written as WMV with the Zune profile file.
    {"Zune", "Zune (*.wmv)|*.wmv", "wmv", M::Save, 9, P::None, E::ZuneProfile},
    {"WAV", "Wave (*.wav)|*.wav", "wav", M::SaveWav, kNoOutputType, P::Wav, E::None},
    {"MP3", "Mp3 (*.mp3)|*.mp3", "mp3", M::SaveMp3, kNoOutputType, P::Mp3, E::None},
}};

constexpr std::array<Wmv9Profile, 12> kWmv9Profiles{{
    {"Dial-up Modems (28,8 kbps)", "Dial-up Modems (28,8 kbps).prx"},
    {"Dial-up Modems (56 kbps", "Dial-up Modems (56 kbps).prx"},
    {"Dial-up Modems or LAN (28,8 to 100 kbps", "Dial-up Modems or LAN (28,8 to 100 kbps).prx"},
    {"LAN, Cable Modem, or xDSL  (100 to 768kbps)",
     "LAN, Cable Modem, or xDSL  (100 to 768kbps).prx"},
    {"Local Network (100 kbps)", "Local Network (100 kbps).prx"},
    {"Local Network (256 kbps)", "Local Network (256 kbps).prx"},
    {"Local Network (384 kbps)", "Local Network (384 kbps).prx"},
    {"Local Network (768 kbps)", "Local Network (768 kbps).prx"},
    {"Pocket PC (225kbps)", "Pocket PC (225kbps).prx"},
    {"WMVHD 720", "wmvhd720p.prx"},
    {"WMVHD 1080", "wmvhd1080p.prx"},
    {"Zune", "zune.prx"},
}};

} // namespace

const std::array<OutputFormat, kOutputFormatCount>& outputFormats() {
    return kFormats;
}

const OutputFormat* outputFormatAt(int index) {
    if (index < 0 || index >= kOutputFormatCount) {
        return nullptr;
    }
    return &kFormats[std::size_t(index)];
}

QStringList outputFormatNames() {
    QStringList names;
    for (const OutputFormat& f : kFormats) {
        names << QString::fromLatin1(f.displayText);
    }
    return names;
}

FormatPanel formatPanelFor(int formatIndex) {
    const OutputFormat* format = outputFormatAt(formatIndex);
    return format ? format->panel : FormatPanel::None;
}

bool takesUserPicture(const OutputFormat& format) {
    return format.outputType != kNoOutputType &&
           media::takesUserPicture(static_cast<media::OutputKind>(format.outputType));
}

std::span<const Wmv9Profile> wmv9Profiles() {
    return kWmv9Profiles;
}

const char* zuneProfileFileName() {
    return kWmv9Profiles.back().fileName;
}

PanelDefaults panelDefaults() {
    const media::OutputSettings o; // the one place the defaults are written
    return PanelDefaults{
        .widthPx = o.widthPx,
        .heightPx = o.heightPx,
        .frameRate = int(std::lround(o.frameRate)),
        .mpegAudioBitrate = o.mpegAudioBitrate,
        .mpegAudioChannels = o.mpegAudioChannels,
        .mpegAudioSampleRateHz = o.mpegAudioSampleRateHz,
        .mpegVideoBitrate = o.mpegVideoBitrate,
        .threeGpAudioCodec = o.threeGpAudioCodec,
        .threeGpVideoCodec = o.threeGpVideoCodec,
        .threeGpAudioSampleRateHz = o.threeGpAudioSampleRateHz,
        .threeGpVideoBitrate = o.threeGpVideoBitrate,
        .flvAudioBitrate = o.flvAudioBitrate,
        .flvAudioChannels = o.flvAudioChannels,
        .flvAudioSampleRateHz = o.flvAudioSampleRateHz,
        .flvVideoBitrate = o.flvVideoBitrate,
        .wavSampleSizeIndex = o.wavSampleSizeCode - 1,
        .wavChannels = o.wavChannels,
        .wavSampleRateHz = o.wavSampleRateHz,
        .mp3BitrateKbps = o.mp3BitrateKbps,
        .mp3Channels = o.mp3Channels,
        .mp3SampleRateHz = o.mp3SampleRateHz,
    };
}

} // namespace conversion
