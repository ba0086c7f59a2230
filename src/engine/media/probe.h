#pragma once

// Measuring media files. Never throws and never hangs: a missing, empty,
// truncated or non-media file gives zero values.

#include <string>
#include <vector>

namespace media {

struct MediaInfo {
    bool readable = false; // FFmpeg could open it and found a stream
    double durationSec = 0.0;
    int widthPx = 0;
    int heightPx = 0;
    double frameRate = 0.0;
    bool hasVideo = false;
    bool hasAudio = false;
};

MediaInfo probeFile(const std::string& path);

// The file name extensions (lower case, without the dot) of the media files
// this engine reads: the containers the program downloads and writes, and
// the common others, each only when this FFmpeg has its demuxer.
std::vector<std::string> readableExtensions();

} // namespace media
