// libFuzzer target for the WMV profile file reader: any text gives either a
// whole profile or an error naming why, never both and never neither.
#include "wmv_profiles.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const media::WmvProfileLoad load = media::parseWmvProfile(text);
    require(load.ok == load.error.empty());
    if (load.ok) {
        const media::WmvProfile& p = load.profile;
        require(!p.name.empty());
        require(p.widthPx > 0 && p.heightPx > 0 && p.videoBitrate > 0);
        require(p.frameRate > 0.0 && p.frameRate <= 1000.0);
        require(p.audioSampleRateHz > 0 && p.audioChannels > 0 && p.audioBitrate > 0);
        // Whether this machine can write it is asked of every loaded profile.
        media::wmvProfileProblem(p);
    } else {
        require(load.error.rfind("line ", 0) == 0 || load.error.rfind("missing key '", 0) == 0);
    }
    return 0;
}
