#pragma once

// The control's properties as one plain value, and the one place where they
// become render settings: output type code to kind, compressor indexes to
// encoder names, the WMV profile by index or from a profile file.

#include "media/output_settings.h"

#include <QString>

namespace videoedit {

// The defaults are written once, in media::OutputSettings.
inline const media::OutputSettings& outputDefaults() {
    static const media::OutputSettings defaults;
    return defaults;
}

// Everything the properties hold, in one plain value.
struct VideoEditProperties {
    int outputFileWidthPx = outputDefaults().widthPx;
    int outputFileHeightPx = outputDefaults().heightPx;
    int videoSampleSize = 24;
    int videoCompressor = 0;
    int audioCompressor = 0;
    bool useVideoCompressor = true;
    bool useAudioCompressor = true;
    int wmvProfile = 0;
    QString wmvCustomFileName;
    // Whichever of WMVProfile and WMVCustomFileName was set last chooses the
    // profile; an empty custom file name falls back to WMVProfile.
    bool wmvCustomFileWins = false;
    int flvAudioChannels = outputDefaults().flvAudioChannels;
    int flvAudioBitrate = outputDefaults().flvAudioBitrate;
    int flvAudioSampleRate = outputDefaults().flvAudioSampleRateHz;
    int flvVideoBitrate = outputDefaults().flvVideoBitrate;
    int mpegAudioChannels = outputDefaults().mpegAudioChannels;
    int mpegAudioBitrate = outputDefaults().mpegAudioBitrate;
    int mpegAudioSampleRate = outputDefaults().mpegAudioSampleRateHz;
    int mpegVideoBitrate = outputDefaults().mpegVideoBitrate;
    int video3GPAudioSampleRate = outputDefaults().threeGpAudioSampleRateHz;
    int video3GPVideoBitrate = outputDefaults().threeGpVideoBitrate;
    int video3GPAudioCodec = outputDefaults().threeGpAudioCodec; // 0 AAC, 1 AMR
    int video3GPVideoCodec = outputDefaults().threeGpVideoCodec; // 0 MPEG4, 1 H263
    int outputType = int(outputDefaults().kind);                 // media::OutputKind codes 0..15
    float frameRate = float(outputDefaults().frameRate);
    int threads = outputDefaults().threads; // encoder threads; 0 lets FFmpeg choose
};

// What a save method asks for on top of the properties.
struct SaveRequest {
    enum class Method { Save, Wav, Mp3 } method = Method::Save;
    int channels = outputDefaults().wavChannels;             // SaveWAV, SaveMP3
    int sampleRateHz = outputDefaults().wavSampleRateHz;     // SaveWAV, SaveMP3
    int sampleSizeCode = outputDefaults().wavSampleSizeCode; // SaveWAV: 1 = 8 bit, 2 = 16 bit
    int bitrateKbps = outputDefaults().mp3BitrateKbps;       // SaveMP3
};

struct SettingsResolution {
    bool ok = false;
    media::OutputSettings settings;
    QString error; // why the properties cannot be saved; empty when ok
};

// Checks the properties against what the save asks for and fills the settings;
// a bad value (an index outside its list, an unknown output type, an unreadable
// profile file) gives ok = false and the reason.
SettingsResolution resolveOutputSettings(const VideoEditProperties& properties,
                                         const SaveRequest& request);

// What every save checks before it starts, whichever way its settings came: a
// picture size or rate the format cannot take, a WAV sample size other than 8
// or 16 bit, a WMV profile this machine cannot write. Opens no file. Returns
// the reason; empty when the settings can be saved.
QString checkOutputSettings(const media::OutputSettings& settings);

// Reads the WMV profile file the settings name into their profile and checks
// it; nothing to do without one. Opens a file: the save calls it on its worker.
QString readWmvProfileFile(media::OutputSettings& settings);

// Both of the above.
QString completeOutputSettings(media::OutputSettings& settings);

} // namespace videoedit
