#pragma once

// The WMV profile files in this folder, which the build copies beside the
// program (AppDir): by their index in the converter's "WMV 9 Profile" list,
// with the text the list shows for each. A new profile file is one row here.

#include <array>
#include <cstddef>

namespace media {

struct WmvProfileFile {
    const char* displayText;
    const char* fileName;
};

inline constexpr std::array<WmvProfileFile, 12> kWmvProfileFiles{{
    {"Dial-up Modems (28,8 kbps)", "Dial-up Modems (28,8 kbps).prx"},
    {"Dial-up Modems (56 kbps", "Dial-up Modems (56 kbps).prx"},
    {"Dial-up Modems or LAN (28,8 to 100 kbps", "Dial-up Modems or LAN (28,8 to 100 kbps).prx"},
    {"LAN, Cable Modem, or xDSL  (100 to 768kbps)",
     "LAN, Cable Modem, or xDSL  (100 to 768kbps).prx"},
    {"Local Network (100 kbps)", "Local Network (100 kbps).prx"},
    {"Local Network (256 kbps)", "Local Network (256 kbps).prx"},
    {"Local Network (384 kbps)", "Local Network (384 kbps).prx"},
    {"Local Network (768 kbps)", "Local Network (768 kbps).prx"},
    {"Pocket PC (225kbps)", "Pocket PC (225kbps).prx"},
    {"WMVHD 720", "wmvhd720p.prx"},
    {"WMVHD 1080", "wmvhd1080p.prx"},
    {"Zune", "zune.prx"},
}};

// Zune output is WMV written with this file's profile.
inline constexpr std::size_t kZuneProfileFileIndex = 11;

} // namespace media
