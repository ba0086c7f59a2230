#pragma once

// Small helpers around FFmpeg's C structures, shared by the engine's units.
// Internal to the engine: the public headers stay free of FFmpeg types.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "filter_library.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace media::detail {

struct FormatInputDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FilterGraphDeleter {
    // A graph exists only once the filter library is loaded.
    void operator()(AVFilterGraph* graph) const { filterLibrary()->graphFree(&graph); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using GraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

inline FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

// FFmpeg's text for an error code.
std::string errorText(int code);

// A UTF-8 path as a filesystem path on every platform.
std::filesystem::path toFsPath(const std::string& utf8);

// What stops blocking reads: an abort flag (may be null) and an optional deadline.
struct InterruptState {
    const std::atomic<bool>* abort = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Opens a local media file for reading and reads its stream information.
// Only regular files are opened (a FIFO or device would block), only the file
// protocol is allowed (a playlist inside a file cannot reach the network), and
// probing is bounded. `state` must outlive the returned context.
// Returns null and sets `error` on failure.
InputPtr openInputFile(const std::string& path, InterruptState* state, std::string& error);

// The decoder for one stream, threaded as asked (0 = FFmpeg chooses).
// Returns null and sets `error` when the stream has no usable decoder.
CodecPtr openDecoder(const AVStream* stream, int threads, std::string& error);

// The stream's timestamp offset: the file's start time in the stream's time base.
int64_t startOffsetIn(const AVFormatContext* ctx, const AVStream* stream);

// How far a stream's picture must turn clockwise to stand upright (0, 90, 180
// or 270), from its display matrix (which phones and the "rotate" tag give).
int clockwiseRotationOf(const AVStream* stream);

// A stream's picture size once turned upright.
struct UprightSize {
    int widthPx = 0;
    int heightPx = 0;
    bool turned = false; // by 90 or 270 degrees: stored width and height swap
};
UprightSize uprightSizeOf(const AVStream* stream);

// A stream's picture size as shown: upright, and the pixel shape applied to the
// stored width (the shown height when turned).
struct ShownSize {
    double widthPx = 0.0;
    double heightPx = 0.0;
};
ShownSize shownSizeOf(AVFormatContext* ctx, int streamIndex);

// The filters that turn a picture upright ("" when it already is), each followed
// by a comma.
std::string uprightFilters(int clockwiseDeg);

// The stream index of the main picture (cover art excluded) or sound; -1 if none.
int findVideoStream(AVFormatContext* ctx);
int findAudioStream(AVFormatContext* ctx);

} // namespace media::detail
