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

// True when FFmpeg has an encoder of that name and the AVI muxer can tag its codec.
bool aviCanCarry(const std::string& encoderName);

} // namespace media
