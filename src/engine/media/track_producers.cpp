#include "track_producers.h"

#include "encoding_plan.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace media::detail {

namespace {

// Past this many decode errors in a row a clip's stream is taken as ended.
constexpr int kMaxDecodeErrors = 1000;
constexpr auto kOpenTimeLimit = std::chrono::seconds(15);
// How far short of its header's length a stream may end before it counts as cut.
constexpr double kCutMarginSec = 0.5;
// Decoded pictures waiting for the filters: enough to ride over a slow frame,
// few enough that a 4K picture or two is all it holds.
constexpr std::size_t kDecodedAheadFrames = 3;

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
            const int64_t ts =
                offset_ + int64_t(std::llround(startSec / av_q2d(stream->time_base)));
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
               const std::string& chain, int threads, std::string& error) {
        graph.reset(avfilter_graph_alloc());
        if (!graph) {
            error = "Out of memory";
            return false;
        }
        graph->nb_threads = threads;
        int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in",
                                               sourceArgs.c_str(), nullptr, graph.get());
        if (ret >= 0) {
            ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out",
                                               nullptr, nullptr, graph.get());
        }
        if (ret >= 0) {
            AVFilterInOut* outputs = avfilter_inout_alloc();
            AVFilterInOut* inputs = avfilter_inout_alloc();
            if (!outputs || !inputs) {
                ret = AVERROR(ENOMEM);
            } else {
                outputs->name = av_strdup("in");
                outputs->filter_ctx = source;
                inputs->name = av_strdup("out");
                inputs->filter_ctx = sink;
                ret = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs,
                                               nullptr);
            }
            avfilter_inout_free(&inputs);
            avfilter_inout_free(&outputs);
        }
        if (ret >= 0) {
            ret = avfilter_graph_config(graph.get(), nullptr);
        }
        if (ret < 0) {
            error = "Cannot set up the filters (" + chain + "): " + errorText(ret);
            graph.reset();
            return false;
        }
        return true;
    }
};

std::string format(const char* fmt, auto... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string layoutName(const AVChannelLayout& layout) {
    AVChannelLayout known{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM) {
        // "Unknown" layouts (common in AVI files) become the usual one for the count.
        av_channel_layout_default(&known, layout.nb_channels);
    } else {
        av_channel_layout_copy(&known, &layout);
    }
    char buf[128] = {0};
    av_channel_layout_describe(&known, buf, sizeof buf);
    av_channel_layout_uninit(&known);
    return buf;
}

} // namespace

// --- Picture ------------------------------------------------------------------

namespace {

// `rotationDeg`: the clockwise turn that stands the stored picture upright.
bool buildVideoChain(FilterChain& chain, const AVFrame* frame, AVRational tb, const Clip& clip,
                     int rotationDeg, const VideoTarget& target, std::string& error) {
    const AVRational sar =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    // A quarter turn swaps the picture's sides and its pixels' shape.
    const bool turned = rotationDeg == 90 || rotationDeg == 270;
    const int uprightWidth = turned ? frame->height : frame->width;
    const int uprightHeight = turned ? frame->width : frame->height;
    const AVRational uprightSar = turned ? AVRational{sar.den, sar.num} : sar;
    const PictureFit fit =
        fitPicture(uprightWidth, uprightHeight, {uprightSar.num, uprightSar.den}, target.widthPx,
                   target.heightPx, {target.pixelAspect.num, target.pixelAspect.den});
    // Time first (cut, start at zero, output rate) so only the frames kept are
    // turned and scaled. Bicubic both ways: it widens with the ratio when
    // reducing, so it does not alias, and bilinear saves little time there but
    // softens fine detail by 2-4 dB of PSNR.
    std::string filters = format(
        "trim=start=%.6f:end=%.6f,setpts=PTS-%.6f/TB,fps=fps=%d/%d:start_time=0,%s"
        "scale=%d:%d:flags=bicubic",
        clip.startSec, clip.endSec, clip.startSec, target.frameRate.num, target.frameRate.den,
        uprightFilters(rotationDeg).c_str(), fit.widthPx, fit.heightPx);
    if (fit.widthPx != target.widthPx || fit.heightPx != target.heightPx) {
        filters +=
            format(",pad=%d:%d:%d:%d:black", target.widthPx, target.heightPx, fit.xPx, fit.yPx);
    }
    filters += format(",setsar=sar=%d/%d:max=1000,format=pix_fmts=%s", target.pixelAspect.num,
                      target.pixelAspect.den, av_get_pix_fmt_name(target.pixelFormat));
    const std::string args =
        format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
               frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
    return chain.build("buffer", "buffersink", args, filters, target.threads, error);
}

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
            const int ret = av_buffersink_get_frame(chain.sink, out.get());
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
                av_buffersrc_close(chain.source, frame->pts, 0);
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
            if (av_buffersrc_add_frame_flags(chain.source, frame.get(), 0) < 0) {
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
            av_buffersrc_close(chain.source, std::llround(clip.endSec / av_q2d(tb)), 0);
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

} // namespace

VideoTrackProducer::VideoTrackProducer(std::vector<Clip> clips, VideoTarget target,
                                       int64_t totalFrames, RenderShared& shared,
                                       BoundedQueue<FramePtr>& queue)
    : clips_(std::move(clips)), target_(target), totalFrames_(totalFrames), shared_(shared),
      queue_(queue) {}

void VideoTrackProducer::run() {
    const double fps = av_q2d(target_.frameRate);
    double clipEndSec = 0.0;
    bool ok = true;
    for (const Clip& clip : clips_) {
        clipEndSec += clip.endSec - clip.startSec;
        const int64_t end = std::min<int64_t>(std::llround(clipEndSec * fps), totalFrames_);
        ok = produceClip(clip, end - emitted_);
        if (!ok) {
            break;
        }
    }
    if (ok) {
        last_.reset(); // the picture track is shorter than the sound: black to the end
        emitCopies(totalFrames_ - emitted_);
    }
    queue_.close();
}

bool VideoTrackProducer::produceClip(const Clip& clip, int64_t frames) {
    if (frames <= 0) {
        return true;
    }
    std::string error;
    ClipDecoder decoder;
    if (!decoder.open(clip.path, AVMEDIA_TYPE_VIDEO, clip.startSec, target_.threads, &shared_.abort,
                      error)) {
        shared_.fail(error);
        return false;
    }
    if (!decoder.hasStream()) {
        last_.reset();
        return emitCopies(frames);
    }
    decoder.startReadAhead(kDecodedAheadFrames);

    const int64_t done = pumpClip(
        decoder, clip, frames, shared_, false,
        [&](FilterChain& chain, const AVFrame* first, AVRational tb, int64_t, std::string& err) {
            return buildVideoChain(chain, first, tb, clip, decoder.clockwiseRotation(), target_,
                                   err);
        },
        [&](FramePtr out, int64_t) -> int64_t { return emit(std::move(out)) ? 1 : -1; });
    if (decoder.damaged()) {
        shared_.noteDamaged(clip.path);
    }
    if (done < 0) {
        return false;
    }
    if (shared_.abort) {
        return false;
    }
    // A file shorter than it claimed: hold its last picture for the clip's length.
    return emitCopies(frames - done);
}

bool VideoTrackProducer::emit(FramePtr frame) {
    frame->pts = emitted_++;
    frame->pict_type = AV_PICTURE_TYPE_NONE; // let the encoder choose its frame types
    last_.reset(av_frame_clone(frame.get()));
    if (!last_) {
        shared_.fail("Out of memory");
        return false;
    }
    return queue_.push(std::move(frame));
}

bool VideoTrackProducer::emitCopies(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (shared_.abort) {
            return false;
        }
        const AVFrame* source = last_ ? last_.get() : black();
        if (!source) {
            return false;
        }
        FramePtr copy(av_frame_clone(source));
        if (!copy) {
            shared_.fail("Out of memory");
            return false;
        }
        copy->pts = emitted_++;
        if (!queue_.push(std::move(copy))) {
            return false;
        }
    }
    return true;
}

const AVFrame* VideoTrackProducer::black() {
    if (black_) {
        return black_.get();
    }
    FramePtr frame = makeFrame();
    frame->format = target_.pixelFormat;
    frame->width = target_.widthPx;
    frame->height = target_.heightPx;
    frame->sample_aspect_ratio = target_.pixelAspect;
    const bool fullRange = target_.pixelFormat == AV_PIX_FMT_YUVJ420P ||
                           target_.pixelFormat == AV_PIX_FMT_YUVJ422P ||
                           target_.pixelFormat == AV_PIX_FMT_YUVJ444P;
    frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    ptrdiff_t linesizes[4];
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        shared_.fail("Out of memory");
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        linesizes[i] = frame->linesize[i];
    }
    if (av_image_fill_black(frame->data, linesizes, target_.pixelFormat, frame->color_range,
                            frame->width, frame->height) < 0) {
        // Formats without a black fill (palettes and the like): zero bytes.
        for (int i = 0; i < 4 && frame->buf[i]; ++i) {
            std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
        }
    }
    black_ = std::move(frame);
    return black_.get();
}

// --- Sound --------------------------------------------------------------------

AudioTrackProducer::AudioTrackProducer(std::vector<Clip> clips, const AudioTarget& target,
                                       int64_t totalSamples, RenderShared& shared, Sink sink)
    : clips_(std::move(clips)), target_(target), totalSamples_(totalSamples), shared_(shared),
      sink_(std::move(sink)) {}

void AudioTrackProducer::run() {
    const double rate = target_.sampleRateHz;
    double clipEndSec = 0.0;
    for (const Clip& clip : clips_) {
        clipEndSec += clip.endSec - clip.startSec;
        const int64_t end = std::min<int64_t>(std::llround(clipEndSec * rate), totalSamples_);
        if (!produceClip(clip, end - written_)) {
            return;
        }
    }
    // The sound track is shorter than the picture: silence to the end.
    writeSilence(totalSamples_ - written_);
}

bool AudioTrackProducer::produceClip(const Clip& clip, int64_t samples) {
    if (samples <= 0) {
        return true;
    }
    std::string error;
    ClipDecoder decoder;
    if (!decoder.open(clip.path, AVMEDIA_TYPE_AUDIO, clip.startSec, target_.threads, &shared_.abort,
                      error)) {
        shared_.fail(error);
        return false;
    }
    if (!decoder.hasStream()) {
        return writeSilence(samples);
    }

    // `samplesDone`: what this clip has delivered; a chain built after a change
    // of sound format carries on from there (the resampler counts its first
    // timestamp in samples of its input's rate).
    auto buildChain = [&](FilterChain& chain, const AVFrame* first, AVRational tb,
                          int64_t samplesDone, std::string& err) {
        const std::string args =
            format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", tb.num, tb.den,
                   first->sample_rate, av_get_sample_fmt_name(AVSampleFormat(first->format)),
                   layoutName(first->ch_layout).c_str());
        // Samples are joined by count, so the resampler places them by their
        // timestamps: sound that starts after the clip's start, or skips, gets
        // silence in front rather than running ahead of its picture.
        const std::string filters =
            format("atrim=start=%.6f:end=%.6f,asetpts=PTS-%.6f/TB,aresample=%d:first_pts=%lld,"
                   "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
                   clip.startSec, clip.endSec, clip.startSec, target_.sampleRateHz,
                   static_cast<long long>(
                       av_rescale(samplesDone, first->sample_rate, target_.sampleRateHz)),
                   av_get_sample_fmt_name(target_.sampleFormat), target_.sampleRateHz,
                   layoutName(target_.layout).c_str());
        return chain.build("abuffer", "abuffersink", args, filters, 1, err);
    };
    auto take = [&](FramePtr out, int64_t remaining) -> int64_t {
        const int used = int(std::min<int64_t>(out->nb_samples, remaining));
        out->nb_samples = used; // the clip ends inside this frame
        if (!sink_(std::move(out))) {
            return -1;
        }
        written_ += used;
        return used;
    };
    const int64_t done = pumpClip(decoder, clip, samples, shared_, true, buildChain, take);
    if (decoder.damaged()) {
        shared_.noteDamaged(clip.path);
    }
    if (done < 0) {
        return false;
    }
    if (shared_.abort) {
        return false;
    }
    // A file shorter than it claimed: silence for the rest of the clip.
    return writeSilence(samples - done);
}

bool AudioTrackProducer::writeSilence(int64_t count) {
    constexpr int kChunk = 4096;
    if (count > 0 && !silence_) {
        silence_ = makeFrame();
        silence_->format = target_.sampleFormat;
        silence_->sample_rate = target_.sampleRateHz;
        silence_->nb_samples = kChunk;
        av_channel_layout_copy(&silence_->ch_layout, &target_.layout);
        if (av_frame_get_buffer(silence_.get(), 0) < 0) {
            shared_.fail("Out of memory");
            return false;
        }
        av_samples_set_silence(silence_->extended_data, 0, kChunk, target_.layout.nb_channels,
                               target_.sampleFormat);
    }
    while (count > 0) {
        if (shared_.abort) {
            return false;
        }
        FramePtr chunk(av_frame_clone(silence_.get()));
        if (!chunk) {
            shared_.fail("Out of memory");
            return false;
        }
        chunk->nb_samples = int(std::min<int64_t>(count, kChunk));
        count -= chunk->nb_samples;
        written_ += chunk->nb_samples;
        if (!sink_(std::move(chunk))) {
            return false;
        }
    }
    return true;
}

} // namespace media::detail
