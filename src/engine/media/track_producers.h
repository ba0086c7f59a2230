#pragma once

// The two producers of a render that run beside the encoder: one joins the
// picture clips into frames of the output's size and rate, the other joins the
// sound clips into the output's sound format (the render encodes it,
// audio_encoder_stage.h). Each yields exactly the number of frames (samples) that the
// timeline's length asks for: clips that end early are held on their last picture
// or padded with silence, clips without the stream become black or silence.

#include "bounded_queue.h"
#include "ffmpeg_util.h"
#include "timeline.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace media::detail {

// What every thread of one render shares: the stop flag, the first error and
// the files whose damaged parts were skipped.
struct RenderShared {
    std::atomic<bool> abort{false};
    std::mutex mutex;
    std::string error;

    void fail(const std::string& message) {
        {
            std::lock_guard lock(mutex);
            if (error.empty()) {
                error = message;
            }
        }
        abort = true;
    }
    std::string firstError() {
        std::lock_guard lock(mutex);
        return error;
    }
    // A clip's file had parts the decoder could not read; they were skipped.
    void noteDamaged(const std::string& path) {
        std::lock_guard lock(mutex);
        if (std::find(damaged.begin(), damaged.end(), path) == damaged.end()) {
            damaged.push_back(path);
        }
    }
    std::vector<std::string> damagedFiles() {
        std::lock_guard lock(mutex);
        return damaged;
    }
    std::vector<std::string> damaged; // in the order first met
};

struct VideoTarget {
    int widthPx = 0;
    int heightPx = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    AVRational frameRate{25, 1};
    AVRational pixelAspect{1, 1};
    int threads = 0;
};

// Frames leave with pts = their index in the output (time base 1 / frame rate).
class VideoTrackProducer {
public:
    VideoTrackProducer(std::vector<Clip> clips, VideoTarget target, int64_t totalFrames,
                       RenderShared& shared, BoundedQueue<FramePtr>& queue);
    void run();

private:
    bool produceClip(const Clip& clip, int64_t frames);
    bool emit(FramePtr frame);
    bool emitCopies(int64_t count); // of the last frame, or black when there is none
    const AVFrame* black();

    std::vector<Clip> clips_;
    VideoTarget target_;
    int64_t totalFrames_;
    RenderShared& shared_;
    BoundedQueue<FramePtr>& queue_;
    int64_t emitted_ = 0;
    FramePtr last_;
    FramePtr black_;
};

// The sound format every clip is converted to: the encoder's.
struct AudioTarget {
    int sampleRateHz = 44100;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
    int threads = 0;
};

// Decodes and converts the sound clips. Frames leave in the target format, in
// order and without timestamps, through `sink`, which returns false to stop.
class AudioTrackProducer {
public:
    using Sink = std::function<bool(FramePtr)>;

    AudioTrackProducer(std::vector<Clip> clips, const AudioTarget& target, int64_t totalSamples,
                       RenderShared& shared, Sink sink);
    void run();

private:
    bool produceClip(const Clip& clip, int64_t samples);
    bool writeSilence(int64_t count);

    std::vector<Clip> clips_;
    const AudioTarget& target_;
    int64_t totalSamples_;
    RenderShared& shared_;
    Sink sink_;
    int64_t written_ = 0;
    FramePtr silence_;
};

} // namespace media::detail
