// libFuzzer target for reading media: any bytes, saved as a file the way a
// download lands, are measured, give a thumbnail and play a few pictures and
// some sound through the save's clip producers, without a crash, a hang or an
// answer that breaks the engine's promises.
#include "frame_grab.h"
#include "preview_stream.h"
#include "probe.h"
#include "timeline.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// One file per fuzzing process, rewritten for every input.
const std::string& inputPath() {
    static const std::string path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz_media.XXXXXX").string();
        require(mkdtemp(folder.data()) != nullptr);
        static const std::string removeAtExit = folder;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        return folder + "/clip";
    }();
    return path;
}

void checkPicture(const media::RgbaPicture& picture, int boxWidthPx, int boxHeightPx) {
    if (picture.empty()) {
        return;
    }
    require(picture.widthPx > 0 && picture.widthPx <= boxWidthPx);
    require(picture.heightPx > 0 && picture.heightPx <= boxHeightPx);
    require(picture.strideBytes >= picture.widthPx * 4);
    require(picture.bytes.size() >= std::size_t(picture.strideBytes) * picture.heightPx);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Broken inputs are the point here: the libraries' complaints would drown
    // the fuzzer's own report.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = inputPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        require(bool(out));
    }

    // The conversion list's measure.
    const media::MediaInfo info = media::probeFile(path);
    require(std::isfinite(info.durationSec) && info.durationSec >= 0.0);
    require(info.widthPx >= 0 && info.heightPx >= 0);
    require(info.frameRate >= 0.0 && info.frameRate <= 1000.0);
    if (!info.readable) {
        require(!info.hasVideo && !info.hasAudio && info.durationSec == 0.0);
        return 0;
    }
    require(info.hasVideo || info.hasAudio);

    // The Explorer's thumbnail.
    checkPicture(media::grabFrame(path, 0.1, 100, 100), 100, 100);

    // A preview: the first pictures and some sound, as a save decodes them.
    media::Timeline timeline;
    if (!timeline.addVideoClip(path, 0.0, 1.0)) {
        return 0; // no length to play
    }
    timeline.addAudioClip(path, 0.0, 1.0);
    const media::PreviewFormat format = media::previewFormatFor(timeline, 64, 48);
    // A picture's shape fitted into the box; without one, a small black picture.
    require(format.widthPx > 0 && format.widthPx % 2 == 0 && format.heightPx > 0);
    require(!info.hasVideo || (format.widthPx <= 64 && format.heightPx <= 48));
    media::PreviewStream stream(timeline, format, 0.0, true);
    std::vector<std::uint8_t> sound(std::size_t(format.bytesPerSampleFrame()) * 1024);
    for (int pictures = 0; pictures < 4;) {
        const media::PreviewStream::Next next = stream.nextPicture(std::chrono::seconds(10));
        if (next == media::PreviewStream::Next::End) {
            break;
        }
        if (next == media::PreviewStream::Next::Picture) {
            const media::PictureView& picture = stream.picture();
            require(picture.widthPx == format.widthPx && picture.heightPx == format.heightPx);
            require(picture.planes[0] != nullptr && picture.strides[0] >= picture.widthPx);
            ++pictures;
        }
        stream.readSound(sound.data(), 1024);
    }
    return 0;
}
