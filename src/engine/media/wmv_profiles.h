#pragma once

// WMV profiles: the built-in system list (what the control's WMVProfiles
// collection holds) and profile files, a small text format of ours:
//
//   # comment
//   name=Local Network (256 kbps)
//   width=320
//   height=240
//   fps=25
//   video_bitrate=200000     (bit/s)
//   audio_rate=44100         (Hz)
//   audio_channels=2
//   audio_bitrate=48000      (bit/s)
//
// Every key is required, once. Blank lines and lines starting with '#' are
// skipped; blanks around keys and values are ignored.

#include "output_settings.h"

#include <array>
#include <string>
#include <vector>

namespace media {

// WMA (wmav2) refuses less than 24 kbit/s and more than 48 kHz.
inline constexpr int kWmaMinBitrate = 24000;
inline constexpr int kWmaMaxSampleRateHz = 48000;

const std::vector<WmvProfile>& systemWmvProfiles();

// Why this machine cannot write the profile; empty when it can.
std::string wmvProfileProblem(const WmvProfile& profile);

// Excluded profiles are listed but not offered; an index out of range counts as excluded.
bool isSystemWmvProfileExcluded(int index);

// Index in systemWmvProfiles() of the profile with exactly this name, or -1.
int indexOfSystemWmvProfile(const std::string& name);

struct WmvProfileLoad {
    bool ok = false;
    WmvProfile profile;
    std::string error; // why it failed, for the user; empty when ok
};

// Parses profile text; errors name the line ("line 3: unknown key 'widht'").
WmvProfileLoad parseWmvProfile(const std::string& text);

// A profile file is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxWmvProfileFileBytes = 64 * 1024;

// Reads (at most the bound) and parses a profile file; errors start with the
// file's path.
WmvProfileLoad loadWmvProfileFile(const std::string& path);

} // namespace media
