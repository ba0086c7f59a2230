/*
 * Builds the linear filter graphs that clips are pumped through, and names channel layouts for
 * their arguments. build creates the graph, its named source and sink, joins them through the
 * parsed chain text and configures the result. Any failing step skips the ones after it and leaves
 * graph empty, with the chain text and the reason in error.
 */
#include "clip_pump.h"

namespace media::detail {

bool FilterChain::build(const char* sourceName, const char* sinkName, const std::string& sourceArgs,
                        const std::string& chain, int threads, std::string& error) {
    const FilterLibrary* filters = filterLibrary(&error);
    if (filters == nullptr) {
        return false;
    }
    graph.reset(filters->graphAlloc());
    if (!graph) {
        error = "Out of memory";
        return false;
    }
    // Sets the graph's thread count; it has to be set before any filter is created in the graph.
    graph->nb_threads = threads;
    int ret = filters->graphCreateFilter(&source, filters->getByName(sourceName), "in",
                                         sourceArgs.c_str(), nullptr, graph.get());
    if (ret >= 0) {
        ret = filters->graphCreateFilter(&sink, filters->getByName(sinkName), "out", nullptr,
                                         nullptr, graph.get());
    }
    if (ret >= 0) {
        AVFilterInOut* outputs = filters->inOutAlloc();
        AVFilterInOut* inputs = filters->inOutAlloc();
        if (!outputs || !inputs) {
            ret = AVERROR(ENOMEM);
        } else {
            // The source's output is the open end labelled "in" in the chain text, and the sink's
            // input the one labelled "out".
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink;
            ret = filters->graphParse(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        }
        // Freed on every path, whether or not the parse used them.
        filters->inOutFree(&inputs);
        filters->inOutFree(&outputs);
    }
    if (ret >= 0) {
        ret = filters->graphConfig(graph.get(), nullptr);
    }
    if (ret < 0) {
        error = "Cannot set up the filters (" + chain + "): " + errorText(ret);
        // Dropping the graph leaves a chain whose graph tests false, as pumpClip expects before it
        // builds one.
        graph.reset();
        return false;
    }
    return true;
}

std::string layoutName(const AVChannelLayout& layout) {
    AVChannelLayout known{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM) {
        // "Unknown" layouts (common in AVI files) become the usual one for the count.
        av_channel_layout_default(&known, layout.nb_channels);
    } else {
        av_channel_layout_copy(&known, &layout);
    }
    // A name longer than the buffer is cut to 127 characters.
    char buf[128] = {0};
    av_channel_layout_describe(&known, buf, sizeof buf);
    av_channel_layout_uninit(&known);
    return buf;
}

} // namespace media::detail
