/*
 * Holds the built-in WMV profile list and reads profile files of key=value lines into a
 * WmvProfile. parseWmvProfile walks the text line by line, maps each key through kKeys to a Field,
 * and stores name and fps directly and the rest through intField. loadWmvProfileFile bounds the
 * read and puts the path before any error. wmvProfileProblem decides whether a profile can be
 * written here, and isSystemWmvProfileExcluded applies it to the built-in list by index; nothing
 * is cached, so each check asks FFmpeg for the encoders again.
 */
#include "wmv_profiles.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

namespace {

// The system list. Every WMV output is WMV 8 (wmv2 + wmav2): this FFmpeg has
// no WMV 9 encoder. The first entry is what a WMV output gets when the user
// picks nothing, so it is a general-purpose one (320x240, stereo), not a
// dial-up profile. The 28.8 kbit/s profile keeps its historic budget of 20
// kbit/s video + 8 kbit/s sound; WMA cannot go below 24 kbit/s, so that
// budget cannot be met and the profile is excluded rather than silently
// written at a higher rate than its name promises.
const std::vector<WmvProfile> kSystemProfiles = {
    {"Windows Media Video 8 for Local Area Network (256 Kbps)", 320, 240, 25, 200000, 44100, 2,
     48000},
    {"Windows Media Video 8 for Local Area Network (384 Kbps)", 320, 240, 30, 320000, 44100, 2,
     64000},
    {"Windows Media Video 8 for Local Area Network (768 Kbps)", 640, 480, 30, 700000, 44100, 2,
     64000},
    {"Windows Media Video 8 for Local Area Network (100 Kbps)", 320, 240, 15, 70000, 22050, 1,
     32000},
    {"Windows Media Video 8 for Dial-up Modems (28.8 Kbps)", 160, 120, 15, 20000, 8000, 1, 8000},
    {"Windows Media Video 8 for Dial-up Modems (56 Kbps)", 176, 144, 15, 32000, 11025, 1, 24000},
    {"Windows Media Video 8 for Pocket PC (225 Kbps)", 320, 240, 20, 193000, 44100, 2, 32000},
    {"Windows Media Video 8 for HD 720p (5 Mbps)", 1280, 720, 30, 5000000, 48000, 2, 192000},
    {"Windows Media Video 8 for HD 1080p (8 Mbps)", 1920, 1080, 30, 8000000, 48000, 2, 192000},
    {"Windows Media Video 8 for Zune (1 Mbps)", 320, 240, 30, 1000000, 44100, 2, 128000},
};

// Blanks include CR, so a CRLF file's trailing CR is dropped here; an all-blank string gives an
// empty one.
std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Succeeds only when the whole text is one number: "25x" stops at 'x', so ptr != end and it fails;
// from_chars takes no leading blank or '+', and an out-of-range value gives a non-zero errc.
template <typename T> bool parseNumber(const std::string& text, T& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end;
}

enum class Field { Name, Width, Height, Fps, VideoBitrate, AudioRate, AudioChannels, AudioBitrate };

// A std::map, so the missing-key check at the end walks the keys in alphabetical order
// (audio_bitrate first, width last) and reports the first missing one in that order.
const std::map<std::string, Field> kKeys = {
    {"name", Field::Name},
    {"width", Field::Width},
    {"height", Field::Height},
    {"fps", Field::Fps},
    {"video_bitrate", Field::VideoBitrate},
    {"audio_rate", Field::AudioRate},
    {"audio_channels", Field::AudioChannels},
    {"audio_bitrate", Field::AudioBitrate},
};

// Name and Fps have no int slot and give nullptr; parseWmvProfile handles those two fields before
// it reaches this call, so the null is never dereferenced.
int* intField(WmvProfile& p, Field f) {
    switch (f) {
    case Field::Width:
        return &p.widthPx;
    case Field::Height:
        return &p.heightPx;
    case Field::VideoBitrate:
        return &p.videoBitrate;
    case Field::AudioRate:
        return &p.audioSampleRateHz;
    case Field::AudioChannels:
        return &p.audioChannels;
    case Field::AudioBitrate:
        return &p.audioBitrate;
    default:
        return nullptr;
    }
}

} // namespace

const std::vector<WmvProfile>& systemWmvProfiles() {
    return kSystemProfiles;
}

// Returns only the first problem, in this order: missing encoders, sound bit rate, sample rate,
// channels; picture size, frame rate and video bit rate are not checked. The built-in 28.8 kbit/s
// entry has 8000 b/s sound, below 24000, so it gets the bit-rate message, while a sample rate of
// exactly 48000 passes.
std::string wmvProfileProblem(const WmvProfile& p) {
    if (avcodec_find_encoder_by_name("wmv2") == nullptr ||
        avcodec_find_encoder_by_name("wmav2") == nullptr) {
        return "this FFmpeg build has no WMV 8 / WMA encoder";
    }
    if (p.audioBitrate < kWmaMinBitrate) {
        return "audio bit rate " + std::to_string(p.audioBitrate) +
               " b/s is below WMA's minimum of " + std::to_string(kWmaMinBitrate) + " b/s";
    }
    if (p.audioSampleRateHz > kWmaMaxSampleRateHz) {
        return "audio sample rate " + std::to_string(p.audioSampleRateHz) +
               " Hz is above WMA's maximum of " + std::to_string(kWmaMaxSampleRateHz) + " Hz";
    }
    if (p.audioChannels < 1 || p.audioChannels > 2) {
        return "WMA takes 1 or 2 audio channels, not " + std::to_string(p.audioChannels);
    }
    return {};
}

bool isSystemWmvProfileExcluded(int index) {
    if (index < 0 || index >= static_cast<int>(kSystemProfiles.size())) {
        return true;
    }
    // Runs the full check on every call, so on a build without the encoders every index counts as
    // excluded.
    return !wmvProfileProblem(kSystemProfiles[index]).empty();
}

int indexOfSystemWmvProfile(const std::string& name) {
    for (size_t i = 0; i < kSystemProfiles.size(); ++i) {
        if (kSystemProfiles[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

WmvProfileLoad parseWmvProfile(const std::string& text) {
    WmvProfileLoad result;
    WmvProfile& p = result.profile;
    std::map<Field, bool> seen;
    // Returns a copy of result, with the partly filled profile, for the caller to return at once.
    auto fail = [&result](int lineNo, const std::string& why) {
        result.ok = false;
        result.error = "line " + std::to_string(lineNo) + ": " + why;
        return result;
    };

    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // lineNo counts every line read, skipped ones included, so the numbers in errors match the
    // file's own lines.
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3); // UTF-8 byte order mark
        }
        std::string stripped = trim(line);
        if (stripped.empty() || stripped[0] == '#') {
            continue;
        }
        // Splits at the first '=', so a value may itself hold '=': "name=a=b" gives key name and
        // value a=b.
        size_t eq = stripped.find('=');
        if (eq == std::string::npos) {
            return fail(lineNo, "expected key=value, got '" + stripped + "'");
        }
        std::string key = trim(stripped.substr(0, eq));
        std::string value = trim(stripped.substr(eq + 1));
        auto known = kKeys.find(key);
        if (known == kKeys.end()) {
            return fail(lineNo, "unknown key '" + key + "'");
        }
        Field field = known->second;
        // operator[] inserts false for an unseen field, so the first mention passes; the duplicate
        // test comes before the value is checked, so a repeated key reports "given twice" even
        // when its value is bad.
        if (seen[field]) {
            return fail(lineNo, "key '" + key + "' given twice");
        }
        seen[field] = true;

        if (field == Field::Name) {
            if (value.empty()) {
                return fail(lineNo, "empty name");
            }
            p.name = value;
        } else if (field == Field::Fps) {
            double fps = 0;
            // !(fps > 0) also rejects NaN; the accepted range is above 0 up to 1000, fractions
            // such as 29.97 included.
            if (!parseNumber(value, fps) || !(fps > 0) || fps > 1000) {
                return fail(lineNo, "bad number for '" + key + "': '" + value + "'");
            }
            p.frameRate = fps;
        } else {
            int number = 0;
            if (!parseNumber(value, number) || number <= 0) {
                return fail(lineNo, "bad number for '" + key + "': '" + value + "'");
            }
            *intField(p, field) = number;
        }
    }
    // This error has no line number: the key is absent from every line.
    for (const auto& [key, field] : kKeys) {
        if (!seen[field]) {
            result.ok = false;
            result.error = "missing key '" + key + "'";
            return result;
        }
    }
    result.ok = true;
    return result;
}

WmvProfileLoad loadWmvProfileFile(const std::string& path) {
    WmvProfileLoad result;
    std::error_code ec;
    // The error_code overload does not throw; a missing path or a folder both land here.
    if (!std::filesystem::is_regular_file(path, ec)) {
        result.error = path + ": cannot read the profile file (missing or not a file)";
        return result;
    }
    std::ifstream file(path, std::ios::binary);
    // One byte past the bound tells a file that is too large from one that fits.
    std::string content(kMaxWmvProfileFileBytes + 1, '\0');
    if (file.is_open()) {
        file.read(content.data(), std::streamsize(content.size()));
        // gcount is the bytes actually read; a shorter file leaves failbit and eofbit set, which
        // is normal, so only badbit counts as a read error below.
        content.resize(std::size_t(file.gcount()));
    }
    if (!file.is_open() || file.bad()) {
        result.error = path + ": cannot read the profile file";
        return result;
    }
    // Having asked for 65536 + 1 bytes, a file of exactly 65536 bytes passes and one of 65537
    // lands here.
    if (content.size() > kMaxWmvProfileFileBytes) {
        result.error = path + ": the profile file is larger than " +
                       std::to_string(kMaxWmvProfileFileBytes / 1024) + " KiB";
        return result;
    }
    result = parseWmvProfile(content);
    if (!result.ok) {
        result.error = path + ": " + result.error;
    }
    return result;
}

} // namespace media
