#include "clip_pump.h"

namespace media::detail {

bool FilterChain::build(const char* sourceName, const char* sinkName, const std::string& sourceArgs,
                        const std::string& chain, int threads, std::string& error) {
    graph.reset(avfilter_graph_alloc());
    if (!graph) {
        error = "Out of memory";
        return false;
    }
    graph->nb_threads = threads;
    int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in",
                                           sourceArgs.c_str(), nullptr, graph.get());
    if (ret >= 0) {
        ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr,
                                           nullptr, graph.get());
    }
    if (ret >= 0) {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            ret = AVERROR(ENOMEM);
        } else {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink;
            ret = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
    }
    if (ret >= 0) {
        ret = avfilter_graph_config(graph.get(), nullptr);
    }
    if (ret < 0) {
        error = "Cannot set up the filters (" + chain + "): " + errorText(ret);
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
    char buf[128] = {0};
    av_channel_layout_describe(&known, buf, sizeof buf);
    av_channel_layout_uninit(&known);
    return buf;
}

} // namespace media::detail
