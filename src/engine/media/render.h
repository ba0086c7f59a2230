#pragma once

// Writing a timeline to a file. Runs on the caller's thread (the control surface
// puts it on a worker); progress is reported through the observer from that thread.

#include "output_settings.h"
#include "staged_files.h"
#include "timeline.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace media {

struct RenderObserver {
    // Called several times a second with the output position and the timeline's
    // length, both in seconds.
    std::function<void(double positionSec, double durationSec)> progress;
};

struct RenderResult {
    bool ok = false;
    bool cancelled = false;
    std::string error; // why it failed, for the user; empty when ok
    // renderStaged only: the finished file, hidden beside the chosen name.
    std::string stagedPath;
    // Files whose damaged parts the decoders skipped (the output holds the rest).
    std::vector<std::string> damagedFiles;
};

// Writes the timeline to outputPath. The file is written beside the chosen name
// and renamed into place only on success: a failed or cancelled render leaves
// no partial file, and an existing file of that name stays untouched until then.
// Setting *cancel to true abandons the render as soon as possible.
RenderResult render(const Timeline& timeline, const OutputSettings& settings,
                    const std::string& outputPath, const RenderObserver& observer,
                    const std::atomic<bool>* cancel);

// As render, but a successful render leaves the finished file at stagedPath
// (hidden, in the chosen file's folder) for the caller to commit or discard:
// a caller that can still be cancelled decides after the encoder is done.
RenderResult renderStaged(const Timeline& timeline, const OutputSettings& settings,
                          const std::string& outputPath, const RenderObserver& observer,
                          const std::atomic<bool>* cancel);

// Where an output that keeps the source's streams begins a clip cut at
// `startSec` of the file at `path`: packets cannot be cut between key pictures,
// so at the key picture at or before the start (the start itself for a file
// without picture). Re-encoded outputs begin exactly at the start. Opens the file.
double copyStartSec(const std::string& path, double startSec);

} // namespace media
