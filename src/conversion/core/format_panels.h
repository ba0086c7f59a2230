#pragma once

// Output formats and the settings panel each one shows. Header-only.

#include <array>
#include <string_view>

namespace conversion {

// The output formats of the "Save as:" list, by index.
inline constexpr std::array<std::string_view, 19> kOutputFormatNames{
    "VCD_NTSC", "VCD_PAL", "SVCD_NTSC", "SVCD_PAL", "DVD_NTSC", "DVD_PAL", "MPEG 1",
    "MPEG 2",   "AVI",     "WMV",       "QT",       "RM",       "iPod",    "PSP",
    "FLV",      "3GP",     "Zune",      "WAV",      "MP3"};

// "AVI" is chosen when the page is created.
inline constexpr int kDefaultOutputFormatIndex = 8;

// The settings panels of the output bar; at most one is shown at a time.
enum class FormatPanel { None, Mpeg, Avi, Wmv, ThreeGp, Flv, Wav, Mp3 };

// The panel that belongs to a format index. Formats without settings of their
// own (QT, RM, iPod, PSP, Zune) and indexes outside the list give None.
constexpr FormatPanel formatPanelFor(int formatIndex) {
    if (formatIndex >= 0 && formatIndex <= 7) {
        return FormatPanel::Mpeg; // the disc formats and MPEG 1/2 share one panel
    }
    switch (formatIndex) {
    case 8:
        return FormatPanel::Avi;
    case 9:
        return FormatPanel::Wmv;
    case 14:
        return FormatPanel::Flv;
    case 15:
        return FormatPanel::ThreeGp;
    case 17:
        return FormatPanel::Wav;
    case 18:
        return FormatPanel::Mp3;
    default:
        return FormatPanel::None;
    }
}

} // namespace conversion
