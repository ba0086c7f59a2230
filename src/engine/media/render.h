#pragma once

// Writing a timeline to a file. Runs on the caller's thread (the control surface
// puts it on a worker); progress is reported through the observer from that thread.

#include "output_settings.h"
#include "timeline.h"

#include <atomic>
#include <functional>
#include <string>

namespace media {

struct RenderObserver {
    // Called several times a second with the output position and the timeline's
    // length, both in seconds.
    std::function<void(double positionSec, double durationSec)> progress;
};

struct RenderResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // why it failed, for the user; empty when ok
};

// Writes the timeline to outputPath. The file is written beside the chosen name
// and renamed into place only on success: a failed or cancelled render leaves
// no partial file, and an existing file of that name stays untouched until then.
// Setting *cancel to true abandons the render as soon as possible.
RenderResult render(const Timeline& timeline, const OutputSettings& settings,
                    const std::string& outputPath, const RenderObserver& observer,
                    const std::atomic<bool>* cancel);

}  // namespace media
