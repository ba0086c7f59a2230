#pragma once

// The control's properties as one plain value, and the one place where they
// become render settings: output type code to kind, compressor indexes to
// encoder names, the WMV profile by index or from a profile file.

#include "media/output_settings.h"

#include <QString>

namespace videoedit {

// Everything the properties hold, in one plain value.
struct VideoEditProperties {
    int outputFileWidthPx = 320;
    int outputFileHeightPx = 240;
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
    int flvAudioChannels = 2;
    int flvAudioBitrate = 128000;
    int flvAudioSampleRate = 44100;
    int flvVideoBitrate = 512000;
    int mpegAudioChannels = 2;
    int mpegAudioBitrate = 224000;
    int mpegAudioSampleRate = 44100;
    int mpegVideoBitrate = 4600000;
    int video3GPAudioSampleRate = 22050;
    int video3GPVideoBitrate = 4600000;
    int video3GPAudioCodec = 0; // 0 AAC, 1 AMR
    int video3GPVideoCodec = 0; // 0 MPEG4, 1 H263
    int outputType = 8;         // media::OutputKind codes 0..15
    float frameRate = 25.0f;
    int threads = 0; // encoder threads; 0 lets FFmpeg choose
};

// What a save method asks for on top of the properties.
struct SaveRequest {
    enum class Method { Save, Wav, Mp3 } method = Method::Save;
    int channels = 2;         // SaveWAV, SaveMP3
    int sampleRateHz = 44100; // SaveWAV, SaveMP3
    int sampleSizeCode = 2;   // SaveWAV: 1 = 8 bit, 2 = 16 bit
    int bitrateKbps = 128;    // SaveMP3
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
