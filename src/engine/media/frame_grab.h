#pragma once

// One picture of a media file, for thumbnails. Blocking; callers keep it off
// the user-interface thread. Never throws: a file without a readable picture
// gives an empty result.

#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Pixels as R, G, B, A bytes (alpha always 255), rows strideBytes apart.
struct RgbaPicture {
    int widthPx = 0;
    int heightPx = 0;
    int strideBytes = 0;
    std::vector<std::uint8_t> bytes;

    bool empty() const { return bytes.empty(); }
};

// The picture shown at atSec (clamped to the file: before the start gives the
// first picture, past the end the last one), scaled to fit inside
// boxWidthPx x boxHeightPx with the displayed aspect ratio kept.
RgbaPicture grabFrame(const std::string& path, double atSec, int boxWidthPx, int boxHeightPx);

} // namespace media
