#include "frame_grab.h"

#include "ffmpeg_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace media {

namespace {

using detail::FramePtr;

// Opening reads only headers and a few packets: a file that makes it crawl is given up on.
constexpr auto kOpenTimeLimit = std::chrono::seconds(15);

struct ScalerFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The picture turned clockwise by a quarter, half or three quarters.
RgbaPicture turned(const RgbaPicture& in, int clockwiseDeg) {
    const bool quarter = clockwiseDeg == 90 || clockwiseDeg == 270;
    RgbaPicture out;
    out.widthPx = quarter ? in.heightPx : in.widthPx;
    out.heightPx = quarter ? in.widthPx : in.heightPx;
    out.strideBytes = out.widthPx * 4;
    out.bytes.resize(static_cast<size_t>(out.strideBytes) * out.heightPx);
    for (int y = 0; y < in.heightPx; ++y) {
        for (int x = 0; x < in.widthPx; ++x) {
            int tx = x;
            int ty = y;
            if (clockwiseDeg == 90) {
                tx = in.heightPx - 1 - y;
                ty = x;
            } else if (clockwiseDeg == 180) {
                tx = in.widthPx - 1 - x;
                ty = in.heightPx - 1 - y;
            } else if (clockwiseDeg == 270) {
                tx = y;
                ty = in.widthPx - 1 - x;
            }
            std::memcpy(&out.bytes[static_cast<size_t>(ty) * out.strideBytes + tx * 4],
                        &in.bytes[static_cast<size_t>(y) * in.strideBytes + x * 4], 4);
        }
    }
    return out;
}

// Scaled to fit the box as shown: upright (turned clockwise by rotationDeg).
RgbaPicture toRgba(const AVFrame& frame, AVRational sampleAspect, int rotationDeg, int boxW,
                   int boxH) {
    double sar = (sampleAspect.num > 0 && sampleAspect.den > 0) ? av_q2d(sampleAspect) : 1.0;
    const bool quarter = rotationDeg == 90 || rotationDeg == 270;
    // Fitted in the upright orientation, scaled in the stored one, then turned.
    const int storedBoxW = quarter ? boxH : boxW;
    const int storedBoxH = quarter ? boxW : boxH;
    double shownW = frame.width * sar;
    double scale = std::min(storedBoxW / shownW, static_cast<double>(storedBoxH) / frame.height);
    int outW = std::clamp(static_cast<int>(std::lround(shownW * scale)), 1, storedBoxW);
    int outH = std::clamp(static_cast<int>(std::lround(frame.height * scale)), 1, storedBoxH);

    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), outW,
                       outH, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
        return {};
    }
    RgbaPicture picture;
    picture.widthPx = outW;
    picture.heightPx = outH;
    picture.strideBytes = outW * 4;
    picture.bytes.resize(static_cast<size_t>(picture.strideBytes) * outH);
    uint8_t* dst[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {picture.strideBytes, 0, 0, 0};
    int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride);
    if (rows != outH) {
        return {};
    }
    return rotationDeg == 0 ? picture : turned(picture, rotationDeg);
}

} // namespace

RgbaPicture grabFrame(const std::string& path, double atSec, int boxWidthPx, int boxHeightPx) {
    if (boxWidthPx <= 0 || boxHeightPx <= 0) {
        return {};
    }
    // Regular files only, through the file protocol alone: a pipe or device in the
    // folder must not block the caller, nor a playlist reach the network.
    detail::InterruptState interrupt;
    interrupt.deadline = std::chrono::steady_clock::now() + kOpenTimeLimit;
    std::string error;
    detail::InputPtr input = detail::openInputFile(path, &interrupt, error);
    if (!input) {
        return {};
    }
    interrupt.deadline = std::chrono::steady_clock::time_point::max();
    const AVCodec* decoder = nullptr;
    int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
        return {};
    }
    AVStream* stream = input->streams[streamIndex];
    // One small picture: threads cost more than they save.
    detail::CodecPtr codec = detail::openDecoder(stream, 1, error);
    if (!codec) {
        return {};
    }

    // Cover art and other still pictures come as one packet of their own.
    bool still = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    int64_t target = 0;
    if (!still) {
        int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        target = start + av_rescale_q(static_cast<int64_t>(std::max(0.0, atSec) * AV_TIME_BASE),
                                      AV_TIME_BASE_Q, stream->time_base);
        if (atSec > 0 &&
            av_seek_frame(input.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(input.get(), streamIndex, start, AVSEEK_FLAG_BACKWARD);
        }
    }

    detail::PacketPtr packet = detail::makePacket();
    FramePtr frame = detail::makeFrame();
    FramePtr best = detail::makeFrame();
    if (!packet || !frame || !best) {
        return {};
    }
    bool haveBest = false;
    bool reached = false;

    // Keeps the picture on screen at the target: the last frame that starts at
    // or before it (or the first frame, when the file starts later).
    auto drain = [&]() {
        while (!reached && avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            int64_t ts = frame->best_effort_timestamp;
            bool known = !still && ts != AV_NOPTS_VALUE;
            if (!known || ts <= target || !haveBest) {
                av_frame_unref(best.get());
                av_frame_move_ref(best.get(), frame.get());
                haveBest = true;
            }
            av_frame_unref(frame.get());
            if (!known || ts >= target) {
                reached = true;
            }
        }
    };

    if (still) {
        if (avcodec_send_packet(codec.get(), &stream->attached_pic) >= 0) {
            avcodec_send_packet(codec.get(), nullptr);
            drain();
        }
    } else {
        while (!reached && av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == streamIndex) {
                int sent = avcodec_send_packet(codec.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    break;
                }
                drain();
            }
            av_packet_unref(packet.get());
        }
        if (!reached) {
            avcodec_send_packet(codec.get(), nullptr); // the end: flush the decoder
            drain();
        }
    }
    if (!haveBest || best->width <= 0 || best->height <= 0) {
        return {};
    }
    AVRational sar =
        best->sample_aspect_ratio.num > 0 ? best->sample_aspect_ratio : stream->sample_aspect_ratio;
    return toRgba(*best, sar, detail::clockwiseRotationOf(stream), boxWidthPx, boxHeightPx);
}

} // namespace media
