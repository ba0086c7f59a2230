#pragma once

// The output formats of the "Save as:" list: the one table the format change,
// the page's panels, the conversion run, the stored settings and the tests
// read. The nineteen device and disc formats come first, in their places;
// today's outputs follow them. A new output is one row here and one case of
// the engine's plan. What the engine already knows (which formats take the
// user's picture size, the properties' defaults) is read from it, not copied.

#include "media/output_settings.h"
#include "profiles/wmv_profile_files.h"

#include <QString>
#include <QStringList>

#include <array>
#include <span>

namespace conversion {

// The settings panels of the output bar; at most one is shown at a time.
enum class FormatPanel { None, Mpeg, Avi, Wmv, ThreeGp, Flv, Wav, Mp3, Video, Sound };

// What a format sets beyond its kind.
enum class FormatExtra {
    None,
    AviCompressors, // compressors, their check boxes and FrameRate
    WmvProfile,     // WMV 8 profile by name or WMV 9 profile file
    ZuneProfile,    // WMVCustomFileName := the Zune profile file
};

struct OutputFormat {
    const char* key; // names the format in the stored settings; never changes
    const char* displayText;
    const char* saveFilter; // one entry, "Name (*.ext)|*.ext"
    const char* defaultExtension;
    media::OutputKind kind; // what the engine writes
    FormatPanel panel;
    FormatExtra extra;
};

inline constexpr int kOutputFormatCount = 29;
// The nineteen device and disc formats, which keep their indexes.
inline constexpr int kClassicFormatCount = 19;

// "AVI" is chosen when the page is created.
inline constexpr int kDefaultOutputFormatIndex = 8;

// By "Save as:" index.
const std::array<OutputFormat, kOutputFormatCount>& outputFormats();

// The format at a "Save as:" index; nullptr when no format is chosen or the
// index lies outside the list.
const OutputFormat* outputFormatAt(int index);

// The display texts in list order.
QStringList outputFormatNames();

// The index of the format stored under `key`; -1 for a key no format has.
int outputFormatIndexOf(const QString& key);

// The nineteen read the FLV, MPEG and 3GP fields whichever of them is chosen
// (a field there without a whole number stops any of their runs); today's
// outputs read only their own panel and the picture fields.
bool readsEveryClassicPanel(const OutputFormat& format);

// The panel that belongs to a format index; None for formats without settings
// of their own (QT, RM, iPod, PSP, Zune, the kept streams, FLAC) and indexes
// outside the list.
FormatPanel formatPanelFor(int formatIndex);

// Whether the run's "File Width", "File Height" and "Frame Rate" shape this
// format's picture; the disc and device formats fix their own.
bool takesUserPicture(const OutputFormat& format);

// The WMV 9 profile list: display text and the profile file beside the program.
using Wmv9Profile = media::WmvProfileFile;
std::span<const Wmv9Profile> wmv9Profiles();
// The profile file Zune uses.
const char* zuneProfileFileName();

// The fields' values when the page opens: media::OutputSettings' defaults.
struct PanelDefaults {
    int widthPx, heightPx, frameRate;
    int mpegAudioBitrate, mpegAudioChannels, mpegAudioSampleRateHz, mpegVideoBitrate;
    int threeGpAudioCodec, threeGpVideoCodec, threeGpAudioSampleRateHz, threeGpVideoBitrate;
    int flvAudioBitrate, flvAudioChannels, flvAudioSampleRateHz, flvVideoBitrate;
    int wavSampleSizeIndex, wavChannels, wavSampleRateHz; // index: 0 "8 bit", 1 "16 bit"
    int mp3BitrateKbps, mp3Channels, mp3SampleRateHz;
    int videoQualityIndex, videoBitrateKbps, audioBitrateKbps; // today's outputs
    int fitSizeMB;                                             // 0: off
};
PanelDefaults panelDefaults();

} // namespace conversion
