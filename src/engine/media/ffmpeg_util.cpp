#include "ffmpeg_util.h"

#include "library_log.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cmath>

#include <system_error>

namespace media::detail {

std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::filesystem::path toFsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

int interruptCallback(void* opaque) {
    const auto* state = static_cast<const InterruptState*>(opaque);
    if (state->abort && state->abort->load(std::memory_order_relaxed)) {
        return 1;
    }
    return std::chrono::steady_clock::now() > state->deadline ? 1 : 0;
}

} // namespace

InputPtr openInputFile(const std::string& path, InterruptState* state, std::string& error) {
    std::error_code ec;
    const auto fsPath = toFsPath(path);
    if (!std::filesystem::is_regular_file(fsPath, ec)) {
        error = "Cannot open " + path + ": no such file";
        return {};
    }
    if (std::filesystem::file_size(fsPath, ec) == 0 || ec) {
        error = "Cannot open " + path + ": the file is empty";
        return {};
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        error = "Cannot open " + path + ": out of memory";
        return {};
    }
    if (state) {
        ctx->interrupt_callback.callback = interruptCallback;
        ctx->interrupt_callback.opaque = state;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "probesize", "5000000", 0);
    av_dict_set(&options, "analyzeduration", "5000000", 0);
    // The file: prefix keeps a colon in a file name from being read as a protocol.
    const std::string url = "file:" + path;
    int ret = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        error = "Cannot open " + path + ": " + errorText(ret);
        return {};
    }
    InputPtr input(ctx);
    ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0) {
        error = "Cannot open " + path + ": " + errorText(ret);
        return {};
    }
    return input;
}

// Beyond every real video (8K by 8K). A frame's header may claim any size: a
// damaged 2.5 KB file claimed 8216 x 25185 pixels, which took a gigabyte and
// seconds to decode. A larger picture is refused like any damaged packet.
constexpr int64_t kMaxPicturePixels = 8192LL * 8192;

CodecPtr openDecoder(const AVStream* stream, int threads, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = std::string("No decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
        return {};
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        error = "Out of memory";
        return {};
    }
    int ret = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (ret >= 0) {
        ctx->pkt_timebase = stream->time_base;
        ctx->thread_count = threads;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        ctx->max_pixels = kMaxPicturePixels;
        ret = avcodec_open2(ctx.get(), codec, nullptr);
    }
    if (ret < 0) {
        error = std::string("Cannot open the ") + codec->name + " decoder: " + errorText(ret);
        return {};
    }
    return ctx;
}

int64_t startOffsetIn(const AVFormatContext* ctx, const AVStream* stream) {
    if (ctx->start_time == AV_NOPTS_VALUE) {
        return 0;
    }
    return av_rescale_q(ctx->start_time, AVRational{1, AV_TIME_BASE}, stream->time_base);
}

int clockwiseRotationOf(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) {
        return 0;
    }
    // The matrix gives the turn counter-clockwise; only quarter turns are honoured.
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise)) {
        return 0;
    }
    int deg = int(std::lround(-counterClockwise / 90.0)) * 90 % 360;
    return deg < 0 ? deg + 360 : deg;
}

UprightSize uprightSizeOf(const AVStream* stream) {
    UprightSize size{stream->codecpar->width, stream->codecpar->height, false};
    const int deg = clockwiseRotationOf(stream);
    if (deg == 90 || deg == 270) {
        std::swap(size.widthPx, size.heightPx);
        size.turned = true;
    }
    return size;
}

ShownSize shownSizeOf(AVFormatContext* ctx, int streamIndex) {
    AVStream* stream = ctx->streams[streamIndex];
    const UprightSize upright = uprightSizeOf(stream);
    ShownSize shown{double(upright.widthPx), double(upright.heightPx)};
    const AVRational sar = av_guess_sample_aspect_ratio(ctx, stream, nullptr);
    if (sar.num > 0 && sar.den > 0) {
        (upright.turned ? shown.heightPx : shown.widthPx) *= av_q2d(sar);
    }
    return shown;
}

std::string uprightFilters(int clockwiseDeg) {
    switch (clockwiseDeg) {
    case 90:
        return "transpose=dir=clock,";
    case 180:
        return "hflip,vflip,";
    case 270:
        return "transpose=dir=cclock,";
    default:
        return "";
    }
}

int findVideoStream(AVFormatContext* ctx) {
    int best = -1;
    int64_t bestArea = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) || par->width <= 0 ||
            par->height <= 0 || !avcodec_find_decoder(par->codec_id)) {
            continue;
        }
        const int64_t area = int64_t(par->width) * par->height;
        if (area > bestArea) {
            best = int(i);
            bestArea = area;
        }
    }
    return best;
}

int findAudioStream(AVFormatContext* ctx) {
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder || ctx->streams[index]->codecpar->sample_rate <= 0 ||
        ctx->streams[index]->codecpar->ch_layout.nb_channels <= 0) {
        return -1;
    }
    return index;
}

} // namespace media::detail

namespace media {

void quietLibraryLog() {
    av_log_set_level(AV_LOG_ERROR);
}

} // namespace media
