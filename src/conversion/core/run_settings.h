#pragma once

// The output bar's settings as the page reads them, and the one step that turns
// them into the value a save takes (media::OutputSettings). The run builds that
// value and owns it; nothing else writes into it.

#include "conversion/core/format_table.h"
#include "media/output_settings.h"

#include <QString>

#include <optional>

namespace conversion {

// The output bar as its controls hold it; number fields stay text until the
// run reads them, so a field without a whole number stops the run there.
struct FormatSettings {
    int formatIndex = kDefaultOutputFormatIndex;
    QString width, height, frameRate;
    QString mpegAudioBitrate, mpegAudioChannels, mpegAudioSampleRate, mpegVideoBitrate;
    int threeGpAudioCodec = 0, threeGpVideoCodec = 0;
    QString threeGpAudioSampleRate, threeGpVideoBitrate;
    QString flvAudioBitrate, flvAudioChannels, flvAudioSampleRate, flvVideoBitrate;
    int videoCompressor = 0, audioCompressor = 0;
    bool useVideoCompressor = false, useAudioCompressor = false;
    bool useWmv9 = false;
    int wmv9Index = 0;
    std::optional<QString> wmv8Profile; // nothing when the WMV 8 list is empty
    int wavSampleSizeIndex = 1;         // 0 "8 bit", 1 "16 bit"
    QString wavChannels, wavSampleRate;
    QString mp3Bitrate, mp3Channels, mp3SampleRate;
    // Today's video outputs: quality 0 High, 1 Medium, 2 Small, 3 by bit rate.
    int videoQuality = 1;
    QString videoBitrate, videoAudioBitrate;
    bool sameAsSource = false; // picture size and frame rate from the first clip
    QString soundBitrate;      // M4A and Opus
    QString fitSize;           // "Fit in (MB)": a size the file is made to; "0": off
};

// The first clip's picture, for "Same as the source".
struct SourcePicture {
    int widthPx = 0; // 0: the clip has no picture (or is not known yet)
    int heightPx = 0;
    double frameRate = 0;
};

// The WAV and MP3 panels' fields are read only after the save dialog, so their
// error comes after the file was chosen.
enum class FieldsRead { BeforeDialog, All };

struct RunSettings {
    enum class Problem {
        None,
        NotAnInteger, // a number field holds no whole number: message says which
        Refused,      // a choice the engine cannot take: the save fails with message
    };
    Problem problem = Problem::None;
    QString message;
    media::OutputSettings settings;
    bool ok() const { return problem == Problem::None; }
};

// The common fields in the run's order (size, FLV, MPEG, 3GP), then the
// format's own; the first number field without a whole number wins over any
// refusal. The WMV 9 and Zune profiles are named by file (appDir + file name),
// read when the save starts. Today's outputs read the picture fields and their
// own panel only; with "Same as the source" they take `source`'s picture (the
// engine's defaults while it is not known).
RunSettings runSettings(const FormatSettings& typed, const QString& appDir, FieldsRead read,
                        const SourcePicture& source = {});

} // namespace conversion
