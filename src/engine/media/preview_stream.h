#pragma once

// Decoding a timeline for preview play: the same clip producers as a save
// (trim, letterbox, fixed rate, resampled sound), started at a position, on
// threads of their own. The player takes pictures and sound from here and
// paces them; nothing here knows about clocks or screens.

#include "timeline.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace media {

// How the preview's sound is laid out: interleaved samples of one type.
enum class SampleType { UInt8, Int16, Int32, Float32 };

struct PreviewFormat {
    int widthPx = 320; // even
    int heightPx = 240;
    int frameRateNum = 25;
    int frameRateDen = 1;
    int sampleRateHz = 48000;
    int channels = 2;
    SampleType sampleType = SampleType::Int16;

    double frameSec() const { return double(frameRateDen) / frameRateNum; }
    int bytesPerSampleFrame() const;
};

// The picture shape and rate a timeline previews at: its first picture clip's
// upright shape and rate, fitted into the box (never enlarged), even sizes.
// A timeline without pictures gets a small black picture at 25 fps. Opens the
// first clip's file: call it beside the user-interface thread.
PreviewFormat previewFormatFor(const Timeline& timeline, int maxWidthPx, int maxHeightPx);

// A picture in planar YUV 4:2:0 (limited range), valid until the next call of
// nextPicture or the stream's end.
struct PictureView {
    double timeSec = 0.0; // on the timeline
    int widthPx = 0;
    int heightPx = 0;
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

class PreviewStream {
public:
    // Starts decoding the timeline from startSec (clamped into it). Without
    // sound only pictures are decoded. `onThreadStart`, when set, runs first on
    // each decoding thread (the player lowers their priority there).
    PreviewStream(const Timeline& timeline, const PreviewFormat& format, double startSec,
                  bool withSound, std::function<void()> onThreadStart = {});
    ~PreviewStream(); // stops and waits for its threads
    PreviewStream(const PreviewStream&) = delete;
    PreviewStream& operator=(const PreviewStream&) = delete;

    enum class Next { Picture, NotYet, End };
    // Takes the next picture, waiting up to `wait` for it. After Picture,
    // picture() shows it. End also follows stop() and a failure (see error()).
    Next nextPicture(std::chrono::milliseconds wait);
    const PictureView& picture() const { return view_; }

    // Copies up to `frames` sample frames of sound into `out` without waiting;
    // returns how many it copied (fewer when decoding is behind or at the end).
    // Safe to call from another thread than nextPicture.
    std::size_t readSound(std::uint8_t* out, std::size_t frames);
    bool soundEnded() const;

    double startSec() const { return startSec_; }
    double endSec() const { return endSec_; }
    const PreviewFormat& format() const { return format_; }

    // Ends decoding soon; safe from any thread.
    void stop();
    std::string error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    PreviewFormat format_;
    double startSec_ = 0.0;
    double endSec_ = 0.0;
    PictureView view_;
};

// The clips of a track from `fromSec` on the timeline: earlier clips dropped,
// the clip holding that time cut to start there.
std::vector<Clip> clipsFrom(const std::vector<Clip>& clips, double fromSec);

} // namespace media
