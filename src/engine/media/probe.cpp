#include "probe.h"

#include "ffmpeg_util.h"

#include <chrono>
#include <cmath>

namespace media {

namespace {

// Probing reads at most a few megabytes; this bounds a file that makes it crawl.
constexpr auto kProbeTimeLimit = std::chrono::seconds(15);

double usableRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) {
        return 0.0;
    }
    const double value = av_q2d(rate);
    return (value > 0.0 && value <= 1000.0) ? value : 0.0;
}

struct ContainerExtension {
    const char* extension;
    const char* demuxer;
};

constexpr ContainerExtension kContainerExtensions[] = {
    {"flv", "flv"},   {"avi", "avi"},  {"mp4", "mp4"},   {"m4v", "mp4"},      {"mov", "mov"},
    {"3gp", "3gp"},   {"3g2", "3g2"},  {"webm", "webm"}, {"mkv", "matroska"}, {"mpg", "mpeg"},
    {"mpeg", "mpeg"}, {"vob", "mpeg"}, {"ts", "mpegts"}, {"m2ts", "mpegts"},  {"mts", "mpegts"},
    {"wmv", "asf"},   {"asf", "asf"},  {"ogv", "ogg"},   {"ogg", "ogg"},      {"dv", "dv"},
    {"rm", "rm"},     {"rmvb", "rm"},  {"mxf", "mxf"},   {"nut", "nut"},      {"wav", "wav"},
    {"mp3", "mp3"},   {"m4a", "m4a"},  {"aac", "aac"},   {"flac", "flac"},
};

} // namespace

std::vector<std::string> readableExtensions() {
    std::vector<std::string> extensions;
    for (const ContainerExtension& entry : kContainerExtensions) {
        if (av_find_input_format(entry.demuxer) != nullptr) {
            extensions.emplace_back(entry.extension);
        }
    }
    return extensions;
}

MediaInfo probeFile(const std::string& path) {
    MediaInfo info;
    detail::InterruptState state;
    state.deadline = std::chrono::steady_clock::now() + kProbeTimeLimit;
    std::string error;
    detail::InputPtr input = detail::openInputFile(path, &state, error);
    if (!input) {
        return info;
    }
    AVFormatContext* ctx = input.get();
    const int videoIndex = detail::findVideoStream(ctx);
    const int audioIndex = detail::findAudioStream(ctx);
    if (videoIndex < 0 && audioIndex < 0) {
        return info;
    }

    double duration = 0.0;
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        duration = double(ctx->duration) / AV_TIME_BASE;
    } else {
        for (int index : {videoIndex, audioIndex}) {
            if (index >= 0 && ctx->streams[index]->duration != AV_NOPTS_VALUE) {
                const AVStream* st = ctx->streams[index];
                duration = std::max(duration, double(st->duration) * av_q2d(st->time_base));
            }
        }
    }
    if (!std::isfinite(duration) || duration < 0.0) {
        duration = 0.0;
    }

    info.readable = true;
    info.durationSec = duration;
    info.hasAudio = audioIndex >= 0;
    if (videoIndex >= 0) {
        const AVStream* st = ctx->streams[videoIndex];
        info.hasVideo = true;
        const detail::UprightSize upright = detail::uprightSizeOf(st);
        info.widthPx = upright.widthPx;
        info.heightPx = upright.heightPx;
        info.frameRate = usableRate(st->avg_frame_rate);
        if (info.frameRate == 0.0) {
            info.frameRate = usableRate(st->r_frame_rate);
        }
    }
    return info;
}

} // namespace media
