#include "conversion/core/format_table.h"

#include "media/encoding_plan.h"
#include "media/output_settings.h"
#include "profiles/wmv_profile_files.h"

#include <cmath>

namespace conversion {

namespace {

using E = FormatExtra;
using K = media::OutputKind;
using P = FormatPanel;

constexpr std::array<OutputFormat, kOutputFormatCount> kFormats{{
    {"VCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdNtsc, P::Mpeg, E::None},
    {"VCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdPal, P::Mpeg, E::None},
    {"SVCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdNtsc, P::Mpeg, E::None},
    {"SVCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdPal, P::Mpeg, E::None},
    {"DVD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdNtsc, P::Mpeg, E::None},
    {"DVD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdPal, P::Mpeg, E::None},
    {"MPEG 1", "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg1, P::Mpeg, E::None},
    {"MPEG 2", "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg2, P::Mpeg, E::None},
    {"AVI", "Avi File (*.avi)|*.avi", "avi", K::Avi, P::Avi, E::AviCompressors},
    {"WMV", "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv, P::Wmv, E::WmvProfile},
    {"QT", "QT File (*.mov)|*.mov", "mov", K::QuickTime, P::None, E::None},
    {"RM", "RM File (*.rm)|*.rm", "rm", K::RealMedia, P::None, E::None},
    {"iPod", "iPod File (*.mp4)|*.mp4", "mp4", K::IPod, P::None, E::None},
    {"PSP", "PSP File (*.mp4)|*.mp4", "mp4", K::Psp, P::None, E::None},
    {"FLV", "FLV File (*.flv)|*.flv", "flv", K::Flv, P::Flv, E::None},
    {"3GP", "Mobile File (*.3gp)|*.3gp", "3gp", K::ThreeGp, P::ThreeGp, E::None},
    // Zune is WMV written with the Zune profile file; the engine has no Zune kind.
    {"Zune", "Zune (*.wmv)|*.wmv", "wmv", K::Wmv, P::None, E::ZuneProfile},
    {"WAV", "Wave (*.wav)|*.wav", "wav", K::Wav, P::Wav, E::None},
    {"MP3", "Mp3 (*.mp3)|*.mp3", "mp3", K::Mp3, P::Mp3, E::None},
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
    return media::takesUserPicture(format.kind);
}

std::span<const Wmv9Profile> wmv9Profiles() {
    return media::kWmvProfileFiles;
}

const char* zuneProfileFileName() {
    return media::kWmvProfileFiles[media::kZuneProfileFileIndex].fileName;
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
