/*
 * Holds the one constant table of output formats and answers the lookups the page, the run and the
 * stored settings make of it: by index, by stored key, as display texts, or as the panel a format
 * shows. Each row ties a stable key, a display text, a save-dialog filter and extension, the
 * engine's output kind, a panel and an extra setting. A lookup by index gives nullptr outside the
 * table and one by key gives -1, so every caller checks. Which kinds take the user's picture and
 * what the fields start at are asked of the media code, not copied here.
 */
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

// Row order is the "Save as:" order: the first kClassicFormatCount rows keep their places because
// a format stored by index is read through outputFormatAt, and kDefaultOutputFormatIndex 8 is
// "avi". New outputs go after them. WMV and Zune share K::Wmv, so only their extra tells them
// apart.
constexpr std::array<OutputFormat, kOutputFormatCount> kFormats{{
    {"vcd_ntsc", "VCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdNtsc, P::Mpeg, E::None},
    {"vcd_pal", "VCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdPal, P::Mpeg, E::None},
    {"svcd_ntsc", "SVCD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdNtsc, P::Mpeg, E::None},
    {"svcd_pal", "SVCD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdPal, P::Mpeg, E::None},
    {"dvd_ntsc", "DVD_NTSC", "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdNtsc, P::Mpeg, E::None},
    {"dvd_pal", "DVD_PAL", "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdPal, P::Mpeg, E::None},
    {"mpeg1", "MPEG 1", "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg1, P::Mpeg, E::None},
    {"mpeg2", "MPEG 2", "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg2, P::Mpeg, E::None},
    {"avi", "AVI", "Avi File (*.avi)|*.avi", "avi", K::Avi, P::Avi, E::AviCompressors},
    {"wmv", "WMV", "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv, P::Wmv, E::WmvProfile},
    {"qt", "QT", "QT File (*.mov)|*.mov", "mov", K::QuickTime, P::None, E::None},
    {"rm", "RM", "RM File (*.rm)|*.rm", "rm", K::RealMedia, P::None, E::None},
    {"ipod", "iPod", "iPod File (*.mp4)|*.mp4", "mp4", K::IPod, P::None, E::None},
    {"psp", "PSP", "PSP File (*.mp4)|*.mp4", "mp4", K::Psp, P::None, E::None},
    {"flv", "FLV", "FLV File (*.flv)|*.flv", "flv", K::Flv, P::Flv, E::None},
    {"3gp", "3GP", "Mobile File (*.3gp)|*.3gp", "3gp", K::ThreeGp, P::ThreeGp, E::None},
    // Zune is WMV written with the Zune profile file; the engine has no Zune kind.
    {"zune", "Zune", "Zune (*.wmv)|*.wmv", "wmv", K::Wmv, P::None, E::ZuneProfile},
    {"wav", "WAV", "Wave (*.wav)|*.wav", "wav", K::Wav, P::Wav, E::None},
    {"mp3", "MP3", "Mp3 (*.mp3)|*.mp3", "mp3", K::Mp3, P::Mp3, E::None},
    // Today's outputs.
    {"mp4_h264", "MP4 (H.264)", "MP4 Video (*.mp4)|*.mp4", "mp4", K::Mp4H264, P::Video, E::None},
    {"mp4_h265", "MP4 (H.265)", "MP4 Video (*.mp4)|*.mp4", "mp4", K::Mp4H265, P::Video, E::None},
    {"webm_vp9", "WebM (VP9)", "WebM Video (*.webm)|*.webm", "webm", K::WebmVp9, P::Video, E::None},
    {"av1_mp4", "AV1 (MP4)", "MP4 Video (*.mp4)|*.mp4", "mp4", K::Av1Mp4, P::Video, E::None},
    {"av1_webm", "AV1 (WebM)", "WebM Video (*.webm)|*.webm", "webm", K::Av1Webm, P::Video, E::None},
    {"keep_mkv", "Keep the original streams (MKV)", "Matroska Video (*.mkv)|*.mkv", "mkv",
     K::KeepMkv, P::None, E::None},
    {"keep_mp4", "Keep the original streams (MP4)", "MP4 Video (*.mp4)|*.mp4", "mp4", K::KeepMp4,
     P::None, E::None},
    {"m4a", "M4A (AAC sound)", "M4A Audio (*.m4a)|*.m4a", "m4a", K::M4a, P::Sound, E::None},
    {"opus", "Opus (sound)", "Opus Audio (*.opus)|*.opus", "opus", K::Opus, P::Sound, E::None},
    {"flac", "FLAC (sound)", "FLAC Audio (*.flac)|*.flac", "flac", K::Flac, P::None, E::None},
}};

} // namespace

const std::array<OutputFormat, kOutputFormatCount>& outputFormats() {
    return kFormats;
}

// Negative indexes and kOutputFormatCount or above give nullptr, so -1 for "nothing chosen" ends
// in runSettings' "no output format is chosen".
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

// A linear, case-sensitive search by key; loadOutputBar drops a stored key that gives -1 here.
int outputFormatIndexOf(const QString& key) {
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        if (key == QLatin1String(kFormats[i].key)) {
            return int(i);
        }
    }
    return -1;
}

// Compares enumerator values, so it holds only while every media::OutputKind declared before
// Mp4H264 is one of the nineteen's kinds; a new kind placed ahead of it would make its format read
// every classic field.
bool readsEveryClassicPanel(const OutputFormat& format) {
    return int(format.kind) < int(media::OutputKind::Mp4H264);
}

// Goes through the table, so each row's panel field is the only answer; an index outside the table
// gives None.
FormatPanel formatPanelFor(int formatIndex) {
    const OutputFormat* format = outputFormatAt(formatIndex);
    return format ? format->panel : FormatPanel::None;
}

bool takesUserPicture(const OutputFormat& format) {
    return media::takesUserPicture(format.kind);
}

// A view over the media code's profile-file list; entries are not copied.
std::span<const Wmv9Profile> wmv9Profiles() {
    return media::kWmvProfileFiles;
}

const char* zuneProfileFileName() {
    return media::kWmvProfileFiles[media::kZuneProfileFileIndex].fileName;
}

// Reads a default-constructed OutputSettings so the page opens at the engine's own defaults. Some
// values change shape on the way: a frame rate is rounded to the nearest whole number (29.97 would
// show as 30), the WAV sample size code drops by one to the list index (code 2 becomes index 1,
// "16 bit"), the quality becomes its enumerator value, and fitSizeMB is cut to a whole number.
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
        .videoQualityIndex = int(o.videoQuality),
        .videoBitrateKbps = o.videoBitrateKbps,
        .audioBitrateKbps = o.audioBitrateKbps,
        .fitSizeMB = int(o.fitSizeMB),
    };
}

} // namespace conversion
