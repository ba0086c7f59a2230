#pragma once

// Writing a timeline without re-encoding: each clip's picture and sound
// packets copied as they are into the output, one clip after another, their
// times moved on by the clips before. Internal to the engine (render.cpp).

#include "ffmpeg_util.h"
#include "timeline.h"
#include "track_producers.h"

#include <functional>
#include <string>
#include <vector>

namespace media::detail {

struct CopiedTracks {
    bool video = false;
    bool audio = false;
};

// Whether every clip of the timeline's sound track has a sound stream of the
// codec named `codec`, all alike (rate, channels, setup): then a sound-only
// output that would encode to that codec can copy it instead. Opens the files.
bool soundIsAlready(const Timeline& timeline, const std::string& codec);

class StreamCopy {
public:
    // outputPath only names the file in messages.
    StreamCopy(const Timeline& timeline, CopiedTracks tracks, std::string outputPath,
               RenderShared& shared);
    ~StreamCopy();

    // Adds to `output` a stream for each of the first clip's streams that is
    // copied. False with the reason when the first clip cannot be read or one
    // of its streams cannot go into this container.
    bool addStreams(AVFormatContext* output, std::string& error);

    // Copies every clip in order once the header is written. `progress` gets
    // the output position in seconds; `cancelled` is asked between packets.
    // False when it stopped: the reason is in the shared state (none when cancelled).
    bool copy(AVFormatContext* output, const std::function<void(double)>& progress,
              const std::function<bool()>& cancelled);

private:
    const std::vector<Clip>& clips() const;
    bool copyClip(AVFormatContext* output, const Clip& clip, bool first,
                  const std::function<void(double)>& progress,
                  const std::function<bool()>& cancelled);

    const Timeline& timeline_;
    CopiedTracks tracks_;
    std::string outputPath_;
    RenderShared& shared_;
    AVStream* videoOut_ = nullptr;
    AVStream* audioOut_ = nullptr;
    AVCodecParameters* videoFirst_ = nullptr; // the first clip's, which later clips must match
    AVCodecParameters* audioFirst_ = nullptr;
    InterruptState interrupt_; // every input's: outlives them all
    InputPtr firstInput_;      // opened by addStreams, copied from first
    double offsetSec_ = 0.0;   // where the clip being copied starts in the output
    int64_t lastVideoDts_ = AV_NOPTS_VALUE;
    int64_t lastAudioDts_ = AV_NOPTS_VALUE;
};

} // namespace media::detail
