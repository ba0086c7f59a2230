#pragma once

// The compressors an AVI save can use: what the control's VideoCompressors and
// AudioCompressors collections list. Only encoders that this FFmpeg build has
// and that the AVI muxer can tag are listed (an untagged stream is written
// without error but reads back as garbage). The order is fixed, so an index
// stays valid for the life of the program.

#include <string>
#include <vector>

namespace media {

struct Compressor {
    std::string displayName; // what the lists show, e.g. "MJPEG Compressor"
    std::string encoderName; // FFmpeg encoder name, e.g. "mjpeg"
};

const std::vector<Compressor>& aviVideoCompressors();
const std::vector<Compressor>& aviAudioCompressors();

// The entry a list starts at, chosen by encoder, not by the text shown: the
// first of `preferred` (most wanted first) that the list holds, else 0.
int firstPreferred(const std::vector<Compressor>& list, const std::vector<std::string>& preferred);

// The AVI lists' defaults: MJPEG and 16-bit PCM. (Microsoft's MPEG-4 V1, which
// the converter once preferred, has no encoder in FFmpeg, so no list holds it.)
int defaultAviVideoCompressor();
int defaultAviAudioCompressor();

// True when FFmpeg has an encoder of that name and the AVI muxer can tag its codec.
bool aviCanCarry(const std::string& encoderName);

} // namespace media
