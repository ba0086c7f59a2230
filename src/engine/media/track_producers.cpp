#include "track_producers.h"

#include "clip_pump.h"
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

// Decoded pictures waiting for the filters: enough to ride over a slow frame,
// few enough that a 4K picture or two is all it holds.
constexpr std::size_t kDecodedAheadFrames = 3;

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
    // A file shorter than it claimed: hold its last picture for the clip's length.
    return finishClip(decoder, clip, frames, done, shared_,
                      [&](int64_t rest) { return emitCopies(rest); });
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

} // namespace media::detail
