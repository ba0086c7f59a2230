#pragma once

// The editing timeline: a picture track and a sound track, each a list of clips
// played one after another in the order added. A save joins each track and pads
// the shorter one (black picture, silence) so both last as long as the longer.

#include <string>
#include <vector>

namespace media {

struct Clip {
    std::string path;
    double startSec = 0.0;
    double endSec = 0.0;  // clamped to the file's length when added
};

class Timeline {
public:
    // Appends the file's picture (or sound) from startSec to endSec. Returns false
    // and adds nothing when the file cannot be read, a time is negative or not a
    // number, or start is not before end (after end is clamped to the file's
    // length); error() says why. A file without the track's stream is accepted and
    // plays as black picture (or silence) of the clip's length.
    bool addVideoClip(const std::string& path, double startSec, double endSec);
    bool addAudioClip(const std::string& path, double startSec, double endSec);
    void clear();

    const std::vector<Clip>& videoClips() const { return video_; }
    const std::vector<Clip>& audioClips() const { return audio_; }

    double videoDurationSec() const;
    double audioDurationSec() const;
    double durationSec() const;  // the longer track; 0 when empty
    bool empty() const { return video_.empty() && audio_.empty(); }

    const std::string& error() const { return error_; }

private:
    std::vector<Clip> video_;
    std::vector<Clip> audio_;
    std::string error_;
};

}  // namespace media
