#pragma once

// FFmpeg's filter library, loaded on the first filter chain instead of with
// the program: it and the libraries it brings in are a large share of what
// the dynamic loader does before main(), and only saves and previews filter.
// Internal to the engine.

#include <cstdint> // UINT64_C for FFmpeg's headers in C++

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <string>

namespace media::detail {

struct FilterLibrary {
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_graph_create_filter) graphCreateFilter = nullptr;
    decltype(&avfilter_graph_parse_ptr) graphParse = nullptr;
    decltype(&avfilter_graph_config) graphConfig = nullptr;
    decltype(&avfilter_get_by_name) getByName = nullptr;
    decltype(&avfilter_inout_alloc) inOutAlloc = nullptr;
    decltype(&avfilter_inout_free) inOutFree = nullptr;
    decltype(&av_buffersink_get_frame) sinkGetFrame = nullptr;
    decltype(&av_buffersrc_add_frame_flags) sourceAddFrame = nullptr;
    decltype(&av_buffersrc_close) sourceClose = nullptr;
};

// The library's functions, loaded once (thread-safe); nullptr when it cannot
// be loaded or is not the version the engine was built against, and error
// then says why.
const FilterLibrary* filterLibrary(std::string* error = nullptr);

} // namespace media::detail
