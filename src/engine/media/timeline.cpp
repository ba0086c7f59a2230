#include "timeline.h"

#include "probe.h"

#include <cmath>
#include <numeric>

namespace media {

namespace {

double trackLength(const std::vector<Clip>& clips) {
    return std::accumulate(clips.begin(), clips.end(), 0.0,
                           [](double sum, const Clip& c) { return sum + (c.endSec - c.startSec); });
}

// The rules both tracks share. A file without the track's stream is accepted:
// its clip plays as black picture or silence of its length.
bool makeClip(const std::string& path, double startSec, double endSec, Clip& clip,
              std::string& error) {
    if (!std::isfinite(startSec) || !std::isfinite(endSec)) {
        error = "Start and end must be numbers";
        return false;
    }
    if (startSec < 0.0) {
        error = "Start must not be negative";
        return false;
    }
    if (startSec >= endSec) {
        error = "Start must be before end";
        return false;
    }
    const MediaInfo info = probeFile(path);
    if (!info.readable) {
        error = "Cannot open " + path;
        return false;
    }
    // The program passes whole seconds, so an end past the file's length is normal.
    const double end = std::min(endSec, info.durationSec);
    if (startSec >= end) {
        error = "Start is beyond the end of " + path;
        return false;
    }
    clip.path = path;
    clip.startSec = startSec;
    clip.endSec = end;
    return true;
}

} // namespace

bool Timeline::addVideoClip(const std::string& path, double startSec, double endSec) {
    Clip clip;
    if (!makeClip(path, startSec, endSec, clip, error_)) {
        return false;
    }
    error_.clear();
    video_.push_back(std::move(clip));
    return true;
}

bool Timeline::addAudioClip(const std::string& path, double startSec, double endSec) {
    Clip clip;
    if (!makeClip(path, startSec, endSec, clip, error_)) {
        return false;
    }
    error_.clear();
    audio_.push_back(std::move(clip));
    return true;
}

void Timeline::clear() {
    video_.clear();
    audio_.clear();
    error_.clear();
}

double Timeline::videoDurationSec() const {
    return trackLength(video_);
}

double Timeline::audioDurationSec() const {
    return trackLength(audio_);
}

double Timeline::durationSec() const {
    return std::max(videoDurationSec(), audioDurationSec());
}

} // namespace media
