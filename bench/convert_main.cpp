// chbench-convert: renders files with the media engine, for the media benchmark.
//   chbench-convert --kind KIND --out FILE [--threads N] [--size WxH] [--rate R]
//                   [--start S] [--end E] IN...
// KIND: avi|dvdpal|ipod|wmv|flv|mp3, or today's mp4_h264|webm_vp9|av1|remux.
// Each input joins the timeline whole, picture and sound. The settings per kind
// match the ffmpeg commands of bench/media.sh; --size and --rate set the picture
// of today's outputs (640x360 at 25 unless given); --start and --end cut each
// input (seconds of its file).
#include "media/output_settings.h"
#include "media/probe.h"
#include "media/render.h"
#include "media/timeline.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: chbench-convert --kind avi|dvdpal|ipod|wmv|flv|mp3|mp4_h264|"
                         "webm_vp9|av1|remux --out FILE [--threads N] [--size WxH] [--rate R] "
                         "[--start S] [--end E] IN...\n");
    return 2;
}

bool settingsFor(const std::string& kind, media::OutputSettings& s) {
    s.widthPx = 320;
    s.heightPx = 240;
    s.frameRate = 25;
    if (kind == "avi") {
        s.kind = media::OutputKind::Avi;
        s.aviVideoEncoder = "mjpeg";
        s.aviAudioEncoder = "pcm_s16le";
    } else if (kind == "dvdpal") {
        s.kind = media::OutputKind::DvdPal;
    } else if (kind == "ipod") {
        s.kind = media::OutputKind::IPod;
    } else if (kind == "wmv") {
        s.kind = media::OutputKind::Wmv;
        s.wmvProfile = {"bench", 320, 240, 25, 768000, 44100, 2, 128000};
    } else if (kind == "flv") {
        s.kind = media::OutputKind::Flv;
        s.flvVideoBitrate = 512000;
        s.flvAudioBitrate = 128000;
        s.flvAudioSampleRateHz = 44100;
        s.flvAudioChannels = 2;
    } else if (kind == "mp3") {
        s.kind = media::OutputKind::Mp3;
        s.mp3SampleRateHz = 44100;
        s.mp3BitrateKbps = 128;
    } else if (kind == "mp4_h264" || kind == "webm_vp9" || kind == "av1") {
        s.kind = kind == "mp4_h264"   ? media::OutputKind::Mp4H264
                 : kind == "webm_vp9" ? media::OutputKind::WebmVp9
                                      : media::OutputKind::Av1Webm;
        s.videoQuality = media::VideoQuality::Medium;
        s.audioBitrateKbps = 128;
        s.widthPx = 640;
        s.heightPx = 360;
    } else if (kind == "remux") {
        s.kind = media::OutputKind::KeepMkv;
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string kind;
    std::string out;
    int threads = 0;
    std::string size;
    double rate = 0;
    double startSec = 0;
    double endSec = -1; // the file's end
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--kind" || arg == "--out" || arg == "--threads" || arg == "--size" ||
             arg == "--rate" || arg == "--start" || arg == "--end") &&
            i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--kind") {
                kind = value;
            } else if (arg == "--out") {
                out = value;
            } else if (arg == "--size") {
                size = value;
            } else if (arg == "--rate") {
                rate = std::atof(value.c_str());
            } else if (arg == "--start") {
                startSec = std::atof(value.c_str());
            } else if (arg == "--end") {
                endSec = std::atof(value.c_str());
            } else {
                threads = std::atoi(value.c_str());
            }
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            inputs.push_back(arg);
        }
    }
    av_log_set_level(AV_LOG_ERROR); // as quiet as the command's -v error
    media::OutputSettings settings;
    if (out.empty() || inputs.empty() || !settingsFor(kind, settings)) {
        return usage();
    }
    settings.threads = threads;
    if (!size.empty() &&
        std::sscanf(size.c_str(), "%dx%d", &settings.widthPx, &settings.heightPx) != 2) {
        return usage();
    }
    if (rate > 0) {
        settings.frameRate = rate;
    }

    media::Timeline timeline;
    for (const std::string& in : inputs) {
        const double durationSec = endSec >= 0 ? endSec : media::probeFile(in).durationSec;
        if (!timeline.addVideoClip(in, startSec, durationSec) ||
            !timeline.addAudioClip(in, startSec, durationSec)) {
            std::fprintf(stderr, "%s: %s\n", in.c_str(), timeline.error().c_str());
            return 1;
        }
    }
    media::RenderResult result = media::render(timeline, settings, out, {}, nullptr);
    if (!result.ok) {
        std::fprintf(stderr, "render failed: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
