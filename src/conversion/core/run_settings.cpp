/*
 * Turns the output bar's text into media::OutputSettings for one run, or into a problem with the
 * message to show. Field readers throw NotAnInteger inside one try block, so the first field
 * without a whole number ends the reading at once. A list index outside its list only records a
 * refusal, reported once every number parsed. The nineteen classic formats read the FLV, MPEG and
 * 3GP fields whichever is chosen, then their extra and, when all fields are read, the WAV or MP3
 * ones. Today's outputs read only the picture fields and their own panel.
 */
#include "conversion/core/run_settings.h"

#include "media/compressors.h"
#include "media/encoding_plan.h"
#include "media/wmv_profiles.h"

#include <algorithm>
#include <cmath>

namespace conversion {

namespace {

// Thrown by the field readers and caught only in runSettings; text is the field as typed, and a
// non-empty message replaces the default wording.
struct NotAnInteger {
    QString text;
    QString message; // empty: "not a valid integer value"
};

// "Fit in": megabytes, a fraction allowed; empty is off.
double sizeInMB(const QString& text) {
    // Blank or whitespace-only text means off and gives 0; " 1.5 " gives 1.5, while a negative,
    // non-numeric, infinite or NaN value throws its own "Fit in" message.
    if (text.trimmed().isEmpty()) {
        return 0;
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || value < 0 || !std::isfinite(value)) {
        throw NotAnInteger{text, QStringLiteral("Fit in: '%1' is not a size in MB").arg(text)};
    }
    return value;
}

// Base-10 parse, so empty text, "12.5" or a value beyond int range throws; an empty field
// therefore stops the run.
int wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        throw NotAnInteger{text};
    }
    return value;
}

// For index 5 in a list of three: "video compressor 5 is not in the list (0 to 2)"; an empty list
// would read "(0 to -1)".
QString outOfRange(const char* what, int index, std::size_t count) {
    return QStringLiteral("%1 %2 is not in the list (0 to %3)")
        .arg(QLatin1String(what))
        .arg(index)
        .arg(int(count) - 1);
}

// The encoder of the compressor at `index`; nothing, and the first refusal
// kept, when the list has no such entry.
std::optional<std::string> encoderAt(const std::vector<media::Compressor>& list, int index,
                                     const char* what, QString& refusal) {
    if (index < 0 || index >= int(list.size())) {
        // Only the first refusal is kept, so with both compressors out of range the message names
        // the video one, which is asked first.
        if (refusal.isEmpty()) {
            refusal = outOfRange(what, index, list.size());
        }
        return std::nullopt;
    }
    return list[std::size_t(index)].encoderName;
}

// Today's outputs: the picture fields and the format's own panel.
void readTodaysFields(const FormatSettings& s, const OutputFormat& format,
                      const SourcePicture& source, media::OutputSettings& o) {
    // Typed sizes and rate apply unless sameAsSource. With sameAsSource, the source picture is
    // used only when both sizes are positive, and its rate only when positive; otherwise the
    // OutputSettings defaults stay.
    if (media::takesUserPicture(o.kind)) {
        if (!s.sameAsSource) {
            o.widthPx = wholeNumber(s.width);
            o.heightPx = wholeNumber(s.height);
            o.frameRate = wholeNumber(s.frameRate);
        } else if (source.widthPx > 0 && source.heightPx > 0) {
            o.widthPx = source.widthPx;
            o.heightPx = source.heightPx;
            if (source.frameRate > 0) {
                o.frameRate = source.frameRate;
            }
        }
    }
    if (format.panel == FormatPanel::Video) {
        // Clamped to the four qualities, so a stored index of 7 becomes 3.
        o.videoQuality = media::VideoQuality(std::clamp(s.videoQuality, 0, 3));
        // The bit rate field counts only when the quality is chosen by it.
        if (o.videoQuality == media::VideoQuality::Bitrate) {
            o.videoBitrateKbps = wholeNumber(s.videoBitrate);
        }
        // Read for every video-panel format, so an empty audio field stops the run whatever
        // quality is chosen.
        o.audioBitrateKbps = wholeNumber(s.videoAudioBitrate);
        o.fitSizeMB = sizeInMB(s.fitSize);
    } else if (format.panel == FormatPanel::Sound) {
        o.audioBitrateKbps = wholeNumber(s.soundBitrate);
    }
}

} // namespace

RunSettings runSettings(const FormatSettings& s, const QString& appDir, FieldsRead read,
                        const SourcePicture& source) {
    RunSettings result;
    const OutputFormat* format = outputFormatAt(s.formatIndex);
    // Nothing else is read; the settings stay default and the message names the missing choice.
    if (format == nullptr) {
        result.problem = RunSettings::Problem::Refused;
        result.message = QStringLiteral("no output format is chosen");
        return result;
    }
    media::OutputSettings& o = result.settings;
    QString refusal; // the first; reported only when every number field holds a number
    if (!readsEveryClassicPanel(*format)) {
        // Set before readTodaysFields because it tests takesUserPicture on o.kind.
        o.kind = format->kind;
        try {
            readTodaysFields(s, *format, source, o);
        } catch (const NotAnInteger& bad) {
            result.problem = RunSettings::Problem::NotAnInteger;
            result.message = bad.message.isEmpty()
                                 ? QStringLiteral("'%1' is not a valid integer value").arg(bad.text)
                                 : bad.message;
        }
        return result;
    }
    try {
        // These are parsed in this fixed order, so the message names the first bad field of the
        // order: an empty width is reported ahead of a bad MPEG bitrate even when WMV is chosen.
        o.widthPx = wholeNumber(s.width);
        o.heightPx = wholeNumber(s.height);
        o.flvAudioBitrate = wholeNumber(s.flvAudioBitrate);
        o.flvAudioChannels = wholeNumber(s.flvAudioChannels);
        o.flvAudioSampleRateHz = wholeNumber(s.flvAudioSampleRate);
        o.flvVideoBitrate = wholeNumber(s.flvVideoBitrate);
        o.mpegAudioBitrate = wholeNumber(s.mpegAudioBitrate);
        o.mpegAudioChannels = wholeNumber(s.mpegAudioChannels);
        o.mpegAudioSampleRateHz = wholeNumber(s.mpegAudioSampleRate);
        o.mpegVideoBitrate = wholeNumber(s.mpegVideoBitrate);
        o.threeGpAudioCodec = s.threeGpAudioCodec;
        o.threeGpVideoCodec = s.threeGpVideoCodec;
        o.threeGpAudioSampleRateHz = wholeNumber(s.threeGpAudioSampleRate);
        o.threeGpVideoBitrate = wholeNumber(s.threeGpVideoBitrate);

        o.kind = format->kind;
        switch (format->extra) {
        case FormatExtra::AviCompressors:
            if (!s.useVideoCompressor) {
                o.aviVideoEncoder.clear(); // uncompressed 24-bit RGB
            } else if (auto encoder = encoderAt(media::aviVideoCompressors(), s.videoCompressor,
                                                "video compressor", refusal)) {
                o.aviVideoEncoder = *encoder;
            }
            if (!s.useAudioCompressor) {
                // The audio track falls back to 16-bit PCM, named by its encoder.
                o.aviAudioEncoder = "pcm_s16le";
            } else if (auto encoder = encoderAt(media::aviAudioCompressors(), s.audioCompressor,
                                                "audio compressor", refusal)) {
                o.aviAudioEncoder = *encoder;
            }
            break;
        case FormatExtra::WmvProfile:
            if (s.useWmv9) {
                const auto profiles = wmv9Profiles();
                const bool known = s.wmv9Index >= 0 && s.wmv9Index < int(profiles.size());
                // An index outside the list names the folder alone, which the
                // engine refuses with its reason.
                o.wmvProfileFile =
                    (known
                         ? appDir + QString::fromLatin1(profiles[std::size_t(s.wmv9Index)].fileName)
                         : appDir)
                        .toStdString();
            } else {
                // Found by name, whatever entries the list skipped; with no WMV 8
                // entry to look up, the first profile.
                const int index = s.wmv8Profile
                                      ? media::indexOfSystemWmvProfile(s.wmv8Profile->toStdString())
                                      : 0;
                const auto& system = media::systemWmvProfiles();
                // A name the lookup cannot place gives an index outside the list, which becomes
                // the refusal rather than a thrown error.
                if (index >= 0 && index < int(system.size())) {
                    o.wmvProfile = system[std::size_t(index)];
                } else {
                    refusal = outOfRange("WMV profile", index, system.size());
                }
            }
            break;
        case FormatExtra::ZuneProfile:
            // Zune always uses the profile file beside the program; the WMV panel's choices play
            // no part.
            o.wmvProfileFile = (appDir + QString::fromLatin1(zuneProfileFileName())).toStdString();
            break;
        case FormatExtra::None:
            break;
        }
        // Every format whose picture takes the user's size takes the typed rate too.
        if (media::takesUserPicture(o.kind)) {
            o.frameRate = wholeNumber(s.frameRate);
        }
        // Only with FieldsRead::All do the WAV or MP3 fields count; otherwise those settings keep
        // their defaults. The size index goes back to the engine's code, the reverse of
        // panelDefaults: index 1 becomes code 2.
        if (read == FieldsRead::All && o.kind == media::OutputKind::Wav) {
            o.wavChannels = wholeNumber(s.wavChannels);
            o.wavSampleRateHz = wholeNumber(s.wavSampleRate);
            o.wavSampleSizeCode = s.wavSampleSizeIndex + 1;
        } else if (read == FieldsRead::All && o.kind == media::OutputKind::Mp3) {
            o.mp3SampleRateHz = wholeNumber(s.mp3SampleRate);
            o.mp3BitrateKbps = wholeNumber(s.mp3Bitrate);
            o.mp3Channels = wholeNumber(s.mp3Channels);
        }
    } catch (const NotAnInteger& bad) {
        result.problem = RunSettings::Problem::NotAnInteger;
        result.message = QStringLiteral("'%1' is not a valid integer value").arg(bad.text);
        return result;
    }
    // A refusal still returns the settings read so far; callers must check problem before using
    // them.
    if (!refusal.isEmpty()) {
        result.problem = RunSettings::Problem::Refused;
        result.message = refusal;
    }
    return result;
}

} // namespace conversion
