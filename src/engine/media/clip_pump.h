#pragma once

// Reading one clip through its filter chain, shared by the picture and the
// sound producers: the clip's decoder (with its read-ahead thread), the filter
// chain and the pump that feeds one into the other.

#include "bounded_queue.h"
#include "ffmpeg_util.h"
#include "timeline.h"
#include "track_producers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace media::detail {

// Past this many decode errors in a row a clip's stream is taken as ended.
inline constexpr int kMaxDecodeErrors = 1000;
inline constexpr auto kOpenTimeLimit = std::chrono::seconds(15);
// How far before a cut's start its sound is decoded (see ClipDecoder::open).
inline constexpr double kSoundPreRollSec = 0.25;
// How far short of its header's length a stream may end before it counts as cut.
inline constexpr double kCutMarginSec = 0.5;

// Reads one stream of a clip's file, decoding from just before the clip's start.
// Frames come out with pts relative to the file's start, in the stream's time base.
class ClipDecoder {
public:
    ClipDecoder() = default;
    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;
    ~ClipDecoder() {
        if (reader_.joinable()) {
            ahead_->abort();
            reader_.join();
        }
    }

    // From here on a thread of its own reads and decodes up to `depth` frames
    // ahead. A frame-threaded decoder only works while it is fed: decoding on
    // the caller's thread leaves its threads idle whenever the caller filters.
    // Without a thread to spare, decoding simply stays on the caller's thread.
    void startReadAhead(std::size_t depth) {
        ahead_ = std::make_unique<BoundedQueue<FramePtr>>(depth);
        try {
            reader_ = std::thread([this] {
                while (true) {
                    FramePtr frame = makeFrame();
                    if (!frame || !decodeNext(frame.get()) || !ahead_->push(std::move(frame))) {
                        break;
                    }
                }
                ahead_->close();
            });
        } catch (const std::system_error&) {
            ahead_.reset();
        }
    }
    bool open(const std::string& path, AVMediaType type, double startSec, int threads,
              const std::atomic<bool>* abort, std::string& error) {
        interrupt_.abort = abort;
        // Opening reads only headers and a few packets: a file that makes it crawl
        // is given up on. Reading the clip afterwards is bounded by the user's cancel.
        interrupt_.deadline = std::chrono::steady_clock::now() + kOpenTimeLimit;
        input_ = openInputFile(path, &interrupt_, error);
        interrupt_.deadline = std::chrono::steady_clock::time_point::max();
        if (!input_) {
            return false;
        }
        index_ = type == AVMEDIA_TYPE_VIDEO ? findVideoStream(input_.get())
                                            : findAudioStream(input_.get());
        if (index_ < 0) {
            return true;
        }
        AVStream* stream = input_->streams[index_];
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            if (int(i) != index_) {
                input_->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        decoder_ = openDecoder(stream, threads, error);
        if (!decoder_) {
            error = "Cannot read " + path + ": " + error;
            return false;
        }
        offset_ = startOffsetIn(input_.get(), stream);
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            claimedEnd_ = start + stream->duration;
            // The header counts more pictures than the file holds: it was cut off.
            const AVRational rate = stream->avg_frame_rate;
            if (type == AVMEDIA_TYPE_VIDEO && stream->nb_frames > 0 && rate.num > 0 &&
                rate.den > 0 &&
                double(stream->nb_frames) / av_q2d(rate) -
                        double(stream->duration) * av_q2d(stream->time_base) >
                    kCutMarginSec) {
                damaged_ = true;
            }
        }
        if (startSec > 0.0) {
            // A sound decoder's first frame after a jump lacks what overlaps it
            // from the frame before (AAC fades in, Opus wants 80 ms): sound is
            // read from a little earlier so what the trim keeps is whole.
            const double fromSec =
                std::max(0.0, type == AVMEDIA_TYPE_AUDIO ? startSec - kSoundPreRollSec : startSec);
            const int64_t ts = offset_ + int64_t(std::llround(fromSec / av_q2d(stream->time_base)));
            // Lands on the key frame before the start; the trim filter drops the rest.
            // A file that cannot seek is simply decoded from its beginning.
            avformat_seek_file(input_.get(), index_, INT64_MIN, ts, ts, 0);
        }
        packet_ = makePacket();
        return true;
    }

    bool hasStream() const { return index_ >= 0; }
    // Some of what was read could not be decoded (and was skipped).
    bool damaged() const { return damaged_.load(); }
    AVRational timeBase() const { return input_->streams[index_]->time_base; }
    int clockwiseRotation() const { return clockwiseRotationOf(input_->streams[index_]); }

    // True with a frame; false at the end of the stream (or when interrupted).
    bool next(AVFrame* frame) {
        if (!ahead_) {
            return decodeNext(frame);
        }
        constexpr auto kWaitSlice = std::chrono::milliseconds(20);
        FramePtr decoded;
        while (true) {
            switch (ahead_->pop(decoded, kWaitSlice)) {
            case BoundedQueue<FramePtr>::Pop::Item:
                av_frame_move_ref(frame, decoded.get()); // handed on, not copied
                return true;
            case BoundedQueue<FramePtr>::Pop::Closed:
                return false;
            case BoundedQueue<FramePtr>::Pop::Timeout:
                if (interrupt_.abort && interrupt_.abort->load()) {
                    return false;
                }
                break;
            }
        }
    }

private:
    bool decodeNext(AVFrame* frame) {
        int errors = 0;
        while (true) {
            int ret = avcodec_receive_frame(decoder_.get(), frame);
            if (ret == 0) {
                if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                    damaged_ = true;
                }
                stamp(frame);
                return true;
            }
            if (ret == AVERROR_EOF || draining_) {
                return false;
            }
            if (ret != AVERROR(EAGAIN)) {
                damaged_ = true;
                if (++errors > kMaxDecodeErrors) {
                    return false;
                }
            }
            if (!feed()) {
                return false;
            }
        }
    }

    // Sends the next packet of the stream, or starts draining at the end of the file.
    bool feed() {
        while (true) {
            const int ret = av_read_frame(input_.get(), packet_.get());
            if (ret < 0) {
                if (interrupt_.abort && interrupt_.abort->load()) {
                    return false;
                }
                if (ret != AVERROR_EOF || endsShortOfItsClaim()) {
                    damaged_ = true; // cut off, or it ends in a part that cannot be read
                }
                avcodec_send_packet(decoder_.get(), nullptr);
                draining_ = true;
                return true;
            }
            if (packet_->stream_index != index_) {
                av_packet_unref(packet_.get());
                continue;
            }
            // A damaged packet is skipped, as a player would, and the file is named.
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) ||
                (avcodec_send_packet(decoder_.get(), packet_.get()) < 0 && !interruptRequested())) {
                damaged_ = true;
            }
            av_packet_unref(packet_.get());
            return true;
        }
    }

    void stamp(AVFrame* frame) {
        const AVRational tb = timeBase();
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            pts = nextPts_ == AV_NOPTS_VALUE ? offset_ : nextPts_;
        }
        int64_t duration = frame->pkt_duration;
        if (frame->nb_samples > 0 && frame->sample_rate > 0) {
            duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, tb);
        }
        nextPts_ = pts + std::max<int64_t>(duration, 1);
        frame->pts = pts - offset_;
    }

    InterruptState interrupt_;
    InputPtr input_;
    CodecPtr decoder_;
    PacketPtr packet_;
    int index_ = -1;
    int64_t offset_ = 0;
    int64_t nextPts_ = AV_NOPTS_VALUE;
    bool draining_ = false;
    // Set by the read-ahead thread, read by the producer while it may still run.
    std::atomic<bool> damaged_{false};
    int64_t claimedEnd_ = AV_NOPTS_VALUE; // the stream's end by its header, in its time base

    bool interruptRequested() const { return interrupt_.abort && interrupt_.abort->load(); }

    // At the end of the file: the stream stops well before the length its
    // header gave (a file cut off in a copy or a download). The decoder may
    // still hold a few pictures, hence the margin.
    bool endsShortOfItsClaim() const {
        if (claimedEnd_ == AV_NOPTS_VALUE || nextPts_ == AV_NOPTS_VALUE) {
            return false;
        }
        return double(claimedEnd_ - nextPts_) * av_q2d(timeBase()) > kCutMarginSec;
    }
    std::unique_ptr<BoundedQueue<FramePtr>> ahead_;
    std::thread reader_;
};

// A linear filter chain from a buffer source to a buffer sink.
struct FilterChain {
    GraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;

    bool build(const char* sourceName, const char* sinkName, const std::string& sourceArgs,
               const std::string& chain, int threads, std::string& error);
};

std::string format(const char* fmt, auto... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The channel layout's name for the filters; "unknown" layouts become the
// usual one for their channel count.
std::string layoutName(const AVChannelLayout& layout);

// What a clip's frames must keep for the filter chain built from its first one.
struct FrameShape {
    int width = 0;
    int height = 0;
    int format = -1;
    int sampleRateHz = 0;
    AVChannelLayout layout{};

    explicit FrameShape(const AVFrame* frame)
        : width(frame->width), height(frame->height), format(frame->format),
          sampleRateHz(frame->sample_rate) {
        av_channel_layout_copy(&layout, &frame->ch_layout);
    }
    ~FrameShape() { av_channel_layout_uninit(&layout); }
    FrameShape(const FrameShape&) = delete;
    FrameShape& operator=(const FrameShape&) = delete;

    bool matches(const AVFrame* frame) const {
        return frame->width == width && frame->height == height && frame->format == format &&
               frame->sample_rate == sampleRateHz &&
               av_channel_layout_compare(&frame->ch_layout, &layout) == 0;
    }
};

// Feeds one clip's decoded frames through its filter chain, built by
// buildChain(chain, frame, tb, unitsDone, error) from the clip's first frame,
// and hands each filtered frame to take until `wanted` units (pictures or
// samples) are out, the clip's file ends or the render aborts. take returns how
// many units it used, or -1 when delivery failed. Returns the units delivered,
// or -1 on failure (already reported).
// With `followChanges`, a stream whose frames change shape mid-file (sound that
// switches rate or channels, as broadcasts and joined recordings do) gets a new
// chain from that frame on, continuing where the old one stopped. Without it
// the frames go on into the first chain (the scaler takes a new picture size).
template <typename BuildChain, typename Take>
int64_t pumpClip(ClipDecoder& decoder, const Clip& clip, int64_t wanted, RenderShared& shared,
                 bool followChanges, BuildChain buildChain, Take take) {
    const AVRational tb = decoder.timeBase();
    std::string error;
    FilterChain chain;
    std::unique_ptr<FrameShape> shape;
    FramePtr frame = makeFrame();
    FramePtr out = makeFrame();
    int64_t done = 0;

    // Takes what the chain has ready (all of it once its input is closed).
    // False when delivery failed; `ended` tells whether the chain is drained.
    auto drain = [&](bool& ended) {
        ended = false;
        while (done < wanted) {
            const int ret = filterLibrary()->sinkGetFrame(chain.sink, out.get());
            if (ret < 0) {
                ended = ret != AVERROR(EAGAIN);
                return true;
            }
            const int64_t used = take(std::move(out), wanted - done);
            if (used < 0) {
                return false;
            }
            out = makeFrame();
            done += used;
        }
        return true;
    };

    bool inputEnded = false;
    while (done < wanted && !shared.abort) {
        if (!decoder.next(frame.get())) {
            inputEnded = true;
        } else if (frame->pts * av_q2d(tb) >= clip.endSec) {
            inputEnded = true; // past the clip: nothing more to read
            av_frame_unref(frame.get());
        } else {
            if (followChanges && chain.graph && !shape->matches(frame.get())) {
                // Finish the old chain up to this frame, then go on with a new one.
                filterLibrary()->sourceClose(chain.source, frame->pts, 0);
                bool ended = false;
                if (!drain(ended)) {
                    return -1;
                }
                chain = FilterChain{};
            }
            if (!chain.graph) {
                if (!buildChain(chain, frame.get(), tb, done, error)) {
                    shared.fail(error);
                    return -1;
                }
                shape = std::make_unique<FrameShape>(frame.get());
            }
            // Otherwise a change the chain cannot take ends the clip here.
            if (filterLibrary()->sourceAddFrame(chain.source, frame.get(), 0) < 0) {
                inputEnded = true;
                av_frame_unref(frame.get());
            }
        }
        if (!chain.graph) {
            if (inputEnded) {
                break;
            }
            continue;
        }
        if (inputEnded) {
            filterLibrary()->sourceClose(chain.source, std::llround(clip.endSec / av_q2d(tb)), 0);
        }
        bool chainEnded = false;
        if (!drain(chainEnded)) {
            return -1;
        }
        if (inputEnded || chainEnded) {
            break;
        }
    }
    return done;
}

// How both producers end a clip after pumpClip gave `done`: a file with
// damaged parts is named even when the render stops, and what the file fell
// short of `wanted` goes to `pad` (the last picture held, or silence) unless
// delivery failed or the render is stopping.
template <typename Pad>
bool finishClip(const ClipDecoder& decoder, const Clip& clip, int64_t wanted, int64_t done,
                RenderShared& shared, Pad pad) {
    if (decoder.damaged()) {
        shared.noteDamaged(clip.path);
    }
    if (done < 0 || shared.abort) {
        return false;
    }
    return pad(wanted - done);
}

} // namespace media::detail
