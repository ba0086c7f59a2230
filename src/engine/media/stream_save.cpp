#include "stream_save.h"

#include "ffmpeg_util.h"

extern "C" {
#include <libavutil/encryption_info.h>
}

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace media {

namespace {

// Everything a manifest may make FFmpeg open. "crypto" wraps http(s) for
// AES-128 segments and keys; nothing else (no file:, no data:, no subfile).
constexpr const char* kProtocols = "http,https,tls,tcp,crypto";
constexpr std::int64_t kManifestBytesMax = 8 * 1024 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// FFmpeg's HLS and DASH demuxers skip a segment they cannot fetch with no more
// than a warning on the demuxing context. Those warnings are watched for the
// saves under way, so a gap fails the save instead of passing unnoticed.
std::mutex gWatchMutex;
std::map<const void*, bool> gWatched; // context -> a segment failed

void watchingLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
    if (avcl && fmt && level <= AV_LOG_WARNING &&
        (std::strstr(fmt, "Failed to open segment") ||
         std::strstr(fmt, "Failed to open fragment"))) {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        auto it = gWatched.find(avcl);
        if (it != gWatched.end()) {
            it->second = true;
        }
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

void setUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        avformat_network_init();
        av_log_set_callback(watchingLogCallback);
    });
}

class SegmentWatch {
public:
    explicit SegmentWatch(const void* ctx) : ctx_(ctx) {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatched[ctx_] = false;
    }
    ~SegmentWatch() {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatched.erase(ctx_);
    }
    bool failed() const {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        auto it = gWatched.find(ctx_);
        return it != gWatched.end() && it->second;
    }
    SegmentWatch(const SegmentWatch&) = delete;
    SegmentWatch& operator=(const SegmentWatch&) = delete;

private:
    const void* ctx_;
};

int stopRequested(void* opaque) {
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    return stop && stop->load() ? 1 : 0;
}

AVDictionary* networkOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "rw_timeout", "30000000", 0); // a stalled server ends the read
    return options;
}

// Reads the manifest itself: a server that cannot be reached fails here with
// its own message, and the text is checked for DRM before any segment is fetched.
bool readManifest(const std::string& address, const std::atomic<bool>* stop, std::string& text,
                  std::string& error) {
    AVIOInterruptCB interrupt{stopRequested, const_cast<std::atomic<bool>*>(stop)};
    AVDictionary* options = networkOptions();
    AVIOContext* io = nullptr;
    const int opened = avio_open2(&io, address.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = detail::errorText(opened);
        return false;
    }
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const int got = avio_read(io, buffer.data(), int(buffer.size()));
        if (got == AVERROR_EOF || got == 0) {
            break;
        }
        if (got < 0) {
            error = detail::errorText(got);
            avio_closep(&io);
            return false;
        }
        text.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(got));
        if (std::int64_t(text.size()) > kManifestBytesMax) {
            error = "The manifest is too large.";
            avio_closep(&io);
            return false;
        }
    }
    avio_closep(&io);
    return true;
}

std::int64_t bitrateOf(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "variant_bitrate", nullptr, 0);
    return entry ? std::strtoll(entry->value, nullptr, 10) : 0;
}

// The input streams to copy: the best variant's video and audio.
std::vector<int> chooseStreams(AVFormatContext* ic) {
    std::vector<bool> allowed(ic->nb_streams, true);
    if (ic->nb_programs > 1) {
        const AVProgram* best = nullptr;
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            const AVProgram* program = ic->programs[p];
            if (!best || bitrateOf(program->metadata) > bitrateOf(best->metadata)) {
                best = program;
            }
        }
        std::fill(allowed.begin(), allowed.end(), false);
        for (unsigned i = 0; i < best->nb_stream_indexes; ++i) {
            allowed[best->stream_index[i]] = true;
        }
    }
    int bestVideo = -1;
    int bestAudio = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (!allowed[i]) {
            continue;
        }
        const AVStream* st = ic->streams[i];
        int* slot = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? &bestVideo
                    : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? &bestAudio
                                                                     : nullptr;
        if (slot &&
            (*slot < 0 || bitrateOf(st->metadata) > bitrateOf(ic->streams[*slot]->metadata))) {
            *slot = int(i);
        }
    }
    std::vector<int> chosen;
    for (int index : {bestVideo, bestAudio}) {
        if (index >= 0) {
            chosen.push_back(index);
        }
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const bool keep = std::find(chosen.begin(), chosen.end(), int(i)) != chosen.end();
        ic->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return chosen;
}

bool carriesKeySystem(const AVStream* st) {
    return av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr;
}

// MP4 when every codec may go into it, else Matroska (which takes them all).
const char* containerFor(AVFormatContext* ic, const std::vector<int>& streams) {
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (int index : streams) {
        if (!mp4 || avformat_query_codec(mp4, ic->streams[index]->codecpar->codec_id,
                                         FF_COMPLIANCE_NORMAL) != 1) {
            return "matroska";
        }
    }
    return "mp4";
}

struct OutputDeleter {
    void operator()(AVFormatContext* oc) const {
        if (oc->pb) {
            avio_closep(&oc->pb);
        }
        avformat_free_context(oc);
    }
};

} // namespace

bool manifestIsProtected(const std::string& manifest) {
    for (const char* marker : {"METHOD=SAMPLE-AES", "KEYFORMAT=\"com.apple.streamingkeydelivery",
                               "KEYFORMAT=\"urn:uuid:", "ContentProtection", "cenc:pssh"}) {
        if (manifest.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

StreamSaveResult saveStream(const StreamSaveOptions& options) {
    setUpOnce();
    using Outcome = StreamSaveResult::Outcome;
    StreamSaveResult result;
    const auto stopped = [&] { return options.stop && options.stop->load(); };
    const auto fail = [&](std::string error) {
        result.outcome = stopped() ? Outcome::Stopped : Outcome::Failed;
        result.error = std::move(error);
        return result;
    };

    std::string manifest;
    std::string error;
    if (!readManifest(options.address, options.stop, manifest, error)) {
        return fail("The stream cannot be reached: " + error);
    }
    if (manifestIsProtected(manifest)) {
        result.outcome = Outcome::Protected;
        return result;
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return fail("Out of memory.");
    }
    raw->interrupt_callback.callback = stopRequested;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(options.stop);
    const SegmentWatch watch(raw);
    AVDictionary* inputOptions = networkOptions();
    const AVInputFormat* format =
        av_find_input_format(options.format == StreamFormat::Hls ? "hls" : "dash");
    const int opened = avformat_open_input(&raw, options.address.c_str(), format, &inputOptions);
    av_dict_free(&inputOptions);
    if (opened < 0) {
        return fail("The stream cannot be read: " + detail::errorText(opened));
    }
    detail::InputPtr input(raw);
    AVFormatContext* ic = input.get();

    const std::vector<int> chosen = chooseStreams(ic);
    if (chosen.empty()) {
        return fail("The stream holds no video or audio.");
    }
    const int found = avformat_find_stream_info(ic, nullptr);
    if (found < 0) {
        return fail("The stream cannot be read: " + detail::errorText(found));
    }
    if (watch.failed()) {
        return fail("A segment of the stream could not be fetched.");
    }
    for (int index : chosen) {
        if (carriesKeySystem(ic->streams[index])) {
            result.outcome = Outcome::Protected;
            return result;
        }
    }
    result.live = ic->duration == AV_NOPTS_VALUE || ic->duration <= 0;
    result.last.durationSec = result.live ? 0.0 : double(ic->duration) / AV_TIME_BASE;

    const char* container = containerFor(ic, chosen);
    result.extension = std::strcmp(container, "mp4") == 0 ? ".mp4" : ".mkv";
    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, container, nullptr) < 0 || !rawOut) {
        return fail("Out of memory.");
    }
    std::unique_ptr<AVFormatContext, OutputDeleter> output(rawOut);
    AVFormatContext* oc = output.get();
    std::map<int, int> outIndex;
    for (int index : chosen) {
        AVStream* out = avformat_new_stream(oc, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, ic->streams[index]->codecpar) < 0) {
            return fail("Out of memory.");
        }
        out->codecpar->codec_tag = 0;
        out->time_base = ic->streams[index]->time_base;
        outIndex[index] = out->index;
    }
    const int fileOpened = avio_open(&oc->pb, options.outputPath.c_str(), AVIO_FLAG_WRITE);
    if (fileOpened < 0) {
        return fail("Cannot create file " + options.outputPath + ": " +
                    detail::errorText(fileOpened));
    }
    const int header = avformat_write_header(oc, nullptr);
    if (header < 0) {
        return fail("The stream cannot be saved: " + detail::errorText(header));
    }

    // Timestamps start near zero, as a copy made by hand would.
    std::int64_t offsetUs = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : AV_NOPTS_VALUE;
    std::map<int, std::int64_t> lastDts;
    auto lastReport = std::chrono::steady_clock::now() - kProgressEvery;
    bool wroteAny = false;
    bool protectedData = false;
    std::string readError;
    detail::PacketPtr packet = detail::makePacket();
    for (;;) {
        if (stopped()) {
            break;
        }
        const int read = av_read_frame(ic, packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            if (!stopped()) {
                readError = detail::errorText(read);
            }
            break;
        }
        const auto mapped = outIndex.find(packet->stream_index);
        if (mapped == outIndex.end()) {
            av_packet_unref(packet.get());
            continue;
        }
        if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
            protectedData = true;
            av_packet_unref(packet.get());
            break;
        }
        const AVStream* in = ic->streams[packet->stream_index];
        AVStream* out = oc->streams[mapped->second];
        if (offsetUs == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
            offsetUs = av_rescale_q(packet->dts, in->time_base, AV_TIME_BASE_Q);
        }
        const std::int64_t offset =
            offsetUs == AV_NOPTS_VALUE ? 0 : av_rescale_q(offsetUs, AV_TIME_BASE_Q, in->time_base);
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= offset;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= offset;
        }
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        // A discontinuity in a live stream must not stop the muxer: keep the
        // decoding times increasing.
        if (packet->dts != AV_NOPTS_VALUE) {
            auto last = lastDts.find(out->index);
            if (last != lastDts.end() && packet->dts <= last->second) {
                packet->dts = last->second + 1;
                if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) {
                    packet->pts = packet->dts;
                }
            }
            lastDts[out->index] = packet->dts;
            result.last.streamSec =
                std::max(result.last.streamSec, double(packet->dts) * av_q2d(out->time_base));
        }
        packet->stream_index = out->index;
        packet->pos = -1;
        const int written = av_interleaved_write_frame(oc, packet.get());
        av_packet_unref(packet.get());
        if (written < 0) {
            readError = "Cannot write " + options.outputPath + ": " + detail::errorText(written);
            break;
        }
        wroteAny = true;
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now - lastReport >= kProgressEvery) {
            lastReport = now;
            result.last.bytesWritten = avio_tell(oc->pb);
            options.progress(result.last);
        }
    }
    const int trailer = wroteAny ? av_write_trailer(oc) : 0;
    avio_flush(oc->pb);
    result.last.bytesWritten = avio_tell(oc->pb);
    if (options.progress) {
        options.progress(result.last);
    }
    if (protectedData) {
        result.outcome = Outcome::Protected;
        return result;
    }
    if (!readError.empty()) {
        result.outcome = Outcome::Failed;
        result.error = "The stream broke off: " + readError;
        return result;
    }
    if (!result.live && watch.failed()) {
        result.outcome = stopped() ? Outcome::Stopped : Outcome::Failed;
        result.error = "A segment of the stream could not be fetched.";
        return result;
    }
    if (stopped() && !result.live) {
        result.outcome = Outcome::Stopped;
        return result;
    }
    if (!wroteAny) {
        return fail("The stream holds nothing to save.");
    }
    if (trailer < 0) {
        return fail("Cannot finish " + options.outputPath + ": " + detail::errorText(trailer));
    }
    result.outcome = Outcome::Complete;
    return result;
}

} // namespace media
