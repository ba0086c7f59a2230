/*
 * Copies one HLS or DASH stream into a local MP4 or Matroska file without re-encoding. saveStream
 * opens the input through a StreamFetchGuard, reopening it without any master variant that lost a
 * segment while opening, then picks one video and one audio stream of the best remaining variant.
 * It then copies packets with shifted, increasing timestamps and settles the outcome from the
 * guard's failures and from DASH fragment failures caught in FFmpeg's log. That log state lives in
 * a process-wide map keyed by demuxing context, filled by the log callback and read through
 * SegmentWatch. Order matters: the guard attaches before the input opens, opened() follows the
 * open, and chosen() follows stream probing.
 */
#include "stream_save.h"

#include "ffmpeg_util.h"
#include "stream_fetch.h"

extern "C" {
#include <libavutil/encryption_info.h>
}

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace media {

namespace {

// Everything a manifest may make FFmpeg open. "crypto" wraps http(s) for
// AES-128 segments and keys; nothing else (no file:, no data:, no subfile).
constexpr const char* kProtocols = "http,https,tls,tcp,crypto";
// The copy loop reports progress only when this much time has passed since the last report; a
// final report always follows the loop.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// FFmpeg's DASH reader opens its segments itself, past the fetch guard, and
// skips one it cannot open with no more than a warning on the demuxing
// context. Those warnings are watched for the saves under way, each with the
// time written so far and whether the server answered 404: a 404 where the
// announced duration ends is the stream's end, anything else a hole.
struct FragmentFailure {
    // The time written when the warning was logged, read from the save's atomic; 0 when the watch
    // was registered without one.
    double recordedSec = 0.0;
    // Taken from the last "HTTP error" line logged on the same thread before the fragment warning.
    bool notFound = false;
};
// One entry per demuxing context. recordedSec points at saveStream's atomic, which is declared
// before the SegmentWatch and so outlives the entry.
struct Watched {
    const std::atomic<double>* recordedSec = nullptr;
    std::vector<FragmentFailure> failures;
};
// Guards gWatched: the log callback runs on whichever thread FFmpeg logs from, alongside the
// save's own reads.
std::mutex gWatchMutex;
std::map<const void*, Watched> gWatched; // demuxing context -> what it skipped
// Pairs an HTTP error with the "Failed to open fragment" warning that follows it on the same
// thread; it is cleared after each such warning, so an old 404 is not reused.
thread_local bool tLastAnswerNotFound = false;

// Installed for the whole process. It only inspects format strings and arguments and always passes
// the line on to the default callback, so logging itself is unchanged.
void watchingLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
    // 13 is the length of "HTTP error %d". The status is read from a va_copy because vl is still
    // handed to the default callback below.
    if (fmt && std::strncmp(fmt, "HTTP error %d", 13) == 0) {
        va_list copy;
        va_copy(copy, vl);
        tLastAnswerNotFound = va_arg(copy, int) == 404;
        va_end(copy);
    } else if (avcl && fmt && level <= AV_LOG_WARNING &&
               std::strstr(fmt, "Failed to open fragment")) {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        auto it = gWatched.find(avcl);
        if (it != gWatched.end()) {
            // Only contexts registered by a SegmentWatch are recorded; warnings from any other
            // context are only logged.
            it->second.failures.push_back(
                {it->second.recordedSec ? it->second.recordedSec->load() : 0.0,
                 tLastAnswerNotFound});
        }
        tLastAnswerNotFound = false;
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

// call_once makes network initialisation and the callback swap happen once per process, even when
// several saves start at the same time.
void setUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        avformat_network_init();
        av_log_set_callback(watchingLogCallback);
    });
}

// Registers a demuxing context in gWatched for its own lifetime. Copying is deleted because each
// destructor erases the entry. Registering an address that is already present replaces its entry
// and drops its failures.
class SegmentWatch {
public:
    SegmentWatch(const void* ctx, const std::atomic<double>* recordedSec) : ctx_(ctx) {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatched[ctx_] = {recordedSec, {}};
    }
    ~SegmentWatch() {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatched.erase(ctx_);
    }
    // Returns a copy taken under the lock, since the log callback may append while the caller
    // reads.
    std::vector<FragmentFailure> failures() const {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        auto it = gWatched.find(ctx_);
        return it != gWatched.end() ? it->second.failures : std::vector<FragmentFailure>();
    }
    SegmentWatch(const SegmentWatch&) = delete;
    SegmentWatch& operator=(const SegmentWatch&) = delete;

private:
    const void* ctx_;
};

// FFmpeg's interrupt callback: a nonzero return aborts blocking I/O. With a null opaque it never
// interrupts.
int stopRequested(void* opaque) {
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    return stop && stop->load() ? 1 : 0;
}

// The caller owns the returned dictionary and must free it. rw_timeout is in microseconds, so
// 30000000 is 30 s.
AVDictionary* networkOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "rw_timeout", "30000000", 0); // a stalled server ends the read
    return options;
}

// A missing entry or non-numeric text gives 0, so a variant without an announced rate ranks
// lowest.
std::int64_t bitrateOf(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "variant_bitrate", nullptr, 0);
    return entry ? std::strtoll(entry->value, nullptr, 10) : 0;
}

bool hasMedia(const AVFormatContext* ic, const AVProgram* program) {
    for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
        const AVMediaType type = ic->streams[program->stream_index[i]]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
            return true;
        }
    }
    return false;
}

// The result of chooseStreams: empty streams means nothing could be chosen.
struct Choice {
    std::vector<int> streams;
    const AVProgram* program = nullptr; // null: a stream without variants
    bool fellBack = false;              // a program of a higher bit rate had to be passed over
};

// The input streams to copy: the video and audio of the best variant that
// came through (a variant whose playlist failed has no streams; one in
// `failed` lost a segment while the stream was opened).
Choice chooseStreams(AVFormatContext* ic, const std::vector<std::string>& variants,
                     const std::set<std::string>& failed) {
    Choice choice;
    // With zero or one program every stream is eligible; only a multi-variant input is narrowed to
    // one program.
    std::vector<bool> allowed(ic->nb_streams, true);
    if (ic->nb_programs > 1) {
        std::int64_t bestSkipped = -1;
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            const AVProgram* program = ic->programs[p];
            // program->id is used as the index into the master's variant list; an id outside that
            // list is never treated as failed.
            const bool usable = hasMedia(ic, program) &&
                                !(program->id >= 0 && std::size_t(program->id) < variants.size() &&
                                  failed.count(variants[std::size_t(program->id)]));
            if (!usable) {
                // bestSkipped keeps the highest rate among unusable programs, so fellBack can be
                // set afterwards.
                bestSkipped = std::max(bestSkipped, bitrateOf(program->metadata));
            } else if (!choice.program ||
                       bitrateOf(program->metadata) > bitrateOf(choice.program->metadata)) {
                // Strict > keeps the earlier program on equal rates. Example: 2000k (failed), 800k
                // and 1200k choose 1200k, and since 2000 > 1200, fellBack is true.
                choice.program = program;
            }
        }
        if (!choice.program) {
            // Returns before the discard loop, so no stream's discard flag changes when every
            // program is unusable.
            return choice;
        }
        choice.fellBack = bestSkipped > bitrateOf(choice.program->metadata);
        std::fill(allowed.begin(), allowed.end(), false);
        for (unsigned i = 0; i < choice.program->nb_stream_indexes; ++i) {
            allowed[choice.program->stream_index[i]] = true;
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
        // Among eligible streams, one video and one audio of the highest stream rate; on a tie,
        // including all zero, the first wins.
        if (slot &&
            (*slot < 0 || bitrateOf(st->metadata) > bitrateOf(ic->streams[*slot]->metadata))) {
            *slot = int(i);
        }
    }
    for (int index : {bestVideo, bestAudio}) {
        if (index >= 0) {
            choice.streams.push_back(index);
        }
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const bool keep =
            std::find(choice.streams.begin(), choice.streams.end(), int(i)) != choice.streams.end();
        // Every stream not chosen is set to AVDISCARD_ALL, so the demuxer drops its packets.
        ic->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return choice;
}

// "320x240, 600 kbit/s": the variant's picture size and announced bit rate.
std::string variantText(const AVFormatContext* ic, const Choice& choice) {
    std::string text;
    for (int index : choice.streams) {
        const AVCodecParameters* par = ic->streams[index]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0) {
            text = std::to_string(par->width) + "x" + std::to_string(par->height);
        }
    }
    const std::int64_t bitrate = choice.program ? bitrateOf(choice.program->metadata) : 0;
    if (bitrate > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(bitrate / 1000) + " kbit/s";
    }
    return text;
}

// Encryption init info on the stream means a key system is declared, which this program treats as
// protected.
bool carriesKeySystem(const AVStream* st) {
    return av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr;
}

// MP4 when every codec may go into it, else Matroska (which takes them all).
const char* containerFor(AVFormatContext* ic, const std::vector<int>& streams) {
    // Matroska is chosen whenever avformat_query_codec does not return exactly 1 (0 or a negative
    // "unknown"), or when the mp4 muxer cannot be found.
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (int index : streams) {
        if (!mp4 || avformat_query_codec(mp4, ic->streams[index]->codecpar->codec_id,
                                         FF_COMPLIANCE_NORMAL) != 1) {
            return "matroska";
        }
    }
    return "mp4";
}

// Closes the output file only when one was opened, so it also serves contexts whose avio_open
// never ran.
struct OutputDeleter {
    void operator()(AVFormatContext* oc) const {
        if (oc->pb) {
            avio_closep(&oc->pb);
        }
        avformat_free_context(oc);
    }
};

} // namespace

// A case-sensitive substring search over the whole text; METHOD=AES-128 matches none of the
// markers, so plain AES-128 is not counted.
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
    // Collects variants excluded across every reopen attempt; it decides when no variant is left
    // and sets fellBack.
    std::set<std::string> excludedVariants;
    const auto stopped = [&] { return options.stop && options.stop->load(); };
    // The outcome is Stopped when the flag is already set at failure time, yet the error text is
    // still kept.
    const auto fail = [&](std::string error) {
        result.outcome = stopped() ? Outcome::Stopped : Outcome::Failed;
        result.error = std::move(error);
        return result;
    };

    const bool dash = options.format == StreamFormat::Dash;
    // Declared before the input: the demuxer's last closes go through it.
    detail::StreamFetchGuard guard(options.stop, options.retryPausesMs, dash,
                                   std::clamp(options.partsAtOnce, 1, 16), options.heldBytesMax,
                                   options.outputPath + ".segments");
    const auto segmentFailure = [&](const detail::SegmentFailure& f) {
        return "The stream's segment at " + detail::clockText(f.startSec) +
               " could not be fetched whole: " + f.why + ".";
    };
    // Why the stream could not be opened, in the program's words.
    const auto openFailure = [&](int code) {
        // Checked in this order: announced DRM wins over an unreachable manifest, which wins over
        // a refusal, then a segment failure, and only then FFmpeg's own code.
        if (guard.drmAnnounced()) {
            result.outcome = stopped() ? Outcome::Stopped : Outcome::Protected;
            return result;
        }
        if (!guard.unreachable().empty()) {
            return fail("The stream cannot be reached: " + guard.unreachable());
        }
        if (!guard.refusal().empty()) {
            return fail(guard.refusal());
        }
        if (!guard.failures().empty()) {
            return fail(segmentFailure(guard.failures().front()));
        }
        return fail("The stream cannot be read: " + detail::errorText(code));
    };

    // A DASH fragment the reader skipped: none, the stream's end, or a hole.
    std::atomic<double> recordedSec{0.0};
    // A 404 within two segment lengths of the announced end counts as the end. Example: duration
    // 600 s and segment 4 s make a 404 at 592 s or later the end, while one at 300 s is a hole.
    // The segment length defaults to 2 s, and with no announced duration every failure is a hole.
    const auto dashHole = [&](const SegmentWatch& w) -> std::string {
        const double durationSec = guard.dashDurationSec();
        const double segmentSec = guard.dashSegmentSec() > 0.0 ? guard.dashSegmentSec() : 2.0;
        for (const FragmentFailure& f : w.failures()) {
            const bool end =
                f.notFound && durationSec > 0.0 && f.recordedSec >= durationSec - 2 * segmentSec;
            if (!end) {
                return "The stream's segment at " + detail::clockText(f.recordedSec) +
                       " could not be fetched.";
            }
        }
        return {};
    };

    detail::InputPtr input;
    std::unique_ptr<SegmentWatch> watch;
    // Each attempt uses a fresh context, because a failed avformat_open_input frees the one it was
    // given.
    for (;;) {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) {
            return fail("Out of memory.");
        }
        raw->interrupt_callback.callback = stopRequested;
        raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(options.stop);
        // Must come before avformat_open_input, so the reader's first and every later open goes
        // through the guard.
        const int attached = guard.attach(raw, options.address, options.manifest);
        if (attached < 0) {
            // The context is not yet owned by input, so it is freed here.
            avformat_free_context(raw);
            return openFailure(attached);
        }
        // Registered before opening, so fragments skipped while the DASH reader opens and probes
        // are already caught.
        watch = std::make_unique<SegmentWatch>(raw, &recordedSec);
        AVDictionary* inputOptions = networkOptions();
        // One request at a time, each through the guard.
        av_dict_set(&inputOptions, "http_persistent", "0", 0);
        av_dict_set(&inputOptions, "http_multiple", "0", 0);
        // The demuxer is forced from options.format instead of being probed from the data.
        const AVInputFormat* format = av_find_input_format(dash ? "dash" : "hls");
        const int opened =
            avformat_open_input(&raw, options.address.c_str(), format, &inputOptions);
        av_dict_free(&inputOptions);
        if (opened >= 0) {
            input.reset(raw);
            break;
        }
        watch.reset();
        if (stopped()) {
            return fail("Stopped.");
        }
        // A variant that lost a segment while the stream was opened: the
        // stream is opened again without it, so the next one down is saved.
        std::set<std::string> failedVariants;
        // Only failures on playlists the master listed can be excluded; a failure with no master
        // ends the loop.
        for (const detail::SegmentFailure& f : guard.failures()) {
            if (std::find(guard.variants().begin(), guard.variants().end(), f.playlist) !=
                guard.variants().end()) {
                failedVariants.insert(f.playlist);
            }
        }
        // A refusal such as a nested master ends the save even when variants failed.
        if (failedVariants.empty() || guard.refusal().size() > 0) {
            return openFailure(opened);
        }
        excludedVariants.insert(failedVariants.begin(), failedVariants.end());
        // Example: three variants with all three excluded leave nothing to fall back to.
        if (excludedVariants.size() >= guard.variants().size()) {
            return openFailure(opened);
        }
        // The guard also forgets the failures noted so far, so the next pass sees only fresh ones.
        guard.reopenWithout(failedVariants);
    }
    AVFormatContext* ic = input.get();
    guard.opened();

    // Failures noted while opening only; their playlists rule out the matching programs.
    std::set<std::string> failedVariants;
    for (const detail::SegmentFailure& f : guard.failures()) {
        failedVariants.insert(f.playlist);
    }
    const Choice choice = chooseStreams(ic, guard.variants(), failedVariants);
    const std::vector<int>& chosen = choice.streams;
    if (chosen.empty()) {
        if (guard.drmAnnounced()) {
            result.outcome = Outcome::Protected;
            return result;
        }
        if (!guard.failures().empty()) {
            return fail(segmentFailure(guard.failures().front()));
        }
        return fail("The stream holds no video or audio.");
    }
    // Empty when there is no program or its id is outside the variant list.
    const std::string chosenPlaylist =
        choice.program && choice.program->id >= 0 &&
                std::size_t(choice.program->id) < guard.variants().size()
            ? guard.variants()[std::size_t(choice.program->id)]
            : std::string();
    // A hole counts when it is in what is saved: a segment lost while reading,
    // or one of the saved variant's while the stream was opened.
    const auto holeInSave = [&]() -> const detail::SegmentFailure* {
        for (const detail::SegmentFailure& f : guard.failures()) {
            if (f.afterOpen || guard.variants().empty() || f.playlist == chosenPlaylist) {
                return &f;
            }
        }
        return nullptr;
    };
    // Probing reads packets and so may fetch segments; that is why the hole checks come after it.
    const int found = avformat_find_stream_info(ic, nullptr);
    if (found < 0) {
        return fail("The stream cannot be read: " + detail::errorText(found));
    }
    if (const detail::SegmentFailure* hole = holeInSave()) {
        return fail(segmentFailure(*hole));
    }
    if (const std::string hole = dashHole(*watch); !hole.empty()) {
        return fail(hole);
    }
    // Fetching segments ahead starts only now, after probing and after the discard flags narrowed
    // the demuxer to the chosen streams.
    guard.chosen();
    result.variant = variantText(ic, choice);
    // A fallback is reported for a program passed over on rate as well as for variants excluded on
    // reopen.
    result.fellBack = choice.fellBack || !excludedVariants.empty();
    for (int index : chosen) {
        if (carriesKeySystem(ic->streams[index])) {
            result.outcome = Outcome::Protected;
            return result;
        }
    }
    // An unknown or non-positive duration is treated as live. A known one is in AV_TIME_BASE units
    // (microseconds), so 90000000 gives 90 s.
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
        // A zero tag lets the muxer pick the tag valid in its own container instead of the
        // input's.
        out->codecpar->codec_tag = 0;
        // This is only a hint: the muxer may change time_base in avformat_write_header, so packets
        // are rescaled to out->time_base afterwards.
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
    // The last DTS written per output stream, used to keep DTS strictly increasing.
    std::map<int, std::int64_t> lastDts;
    // Starting one interval back makes the first written packet report at once.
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
        // A read failing after a stop comes from the interrupt and is not reported as an error.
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
        // Per-packet encryption info means protected data; copying stops and the outcome becomes
        // Protected.
        if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
            protectedData = true;
            av_packet_unref(packet.get());
            break;
        }
        const AVStream* in = ic->streams[packet->stream_index];
        AVStream* out = oc->streams[mapped->second];
        // When start_time is unknown, the first packet with a DTS sets the offset. Example: 10 s
        // is 10000000 µs, which at 1/90000 is 900000 ticks, so DTS 900090 becomes 90.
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
            // Example: last DTS 500 and an incoming 480 give 501, and a PTS of 490 is raised to
            // 501 so it never falls below the DTS.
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
        // An input byte position means nothing in the output file.
        packet->pos = -1;
        const int written = av_interleaved_write_frame(oc, packet.get());
        av_packet_unref(packet.get());
        if (written < 0) {
            readError = "Cannot write " + options.outputPath + ": " + detail::errorText(written);
            break;
        }
        wroteAny = true;
        // Both the guard, for naming live gaps, and the atomic read by the log callback get the
        // time written so far.
        guard.setRecordedSec(result.last.streamSec);
        recordedSec = result.last.streamSec;
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now - lastReport >= kProgressEvery) {
            lastReport = now;
            result.last.bytesWritten = avio_tell(oc->pb);
            options.progress(result.last);
        }
    }
    // The trailer is written even after a stop or a read error, so whatever was copied stays
    // playable; with nothing written it is skipped.
    const int trailer = wroteAny ? av_write_trailer(oc) : 0;
    avio_flush(oc->pb);
    result.last.bytesWritten = avio_tell(oc->pb);
    if (options.progress) {
        options.progress(result.last);
    }
    // The outcome checks run in order: protected, broken read, holes in a stream with an end,
    // stop, nothing written, trailer failure.
    if (protectedData) {
        result.outcome = Outcome::Protected;
        return result;
    }
    if (!readError.empty()) {
        result.outcome = Outcome::Failed;
        result.error = "The stream broke off: " + readError;
        return result;
    }
    result.gapsSec = guard.gapsSec();
    // Only a stream with an end fails on a hole; a live recording reports its losses in gapsSec
    // and goes on.
    if (!result.live) {
        const detail::SegmentFailure* hole = holeInSave();
        const std::string dashGap = dashHole(*watch);
        if (hole || !dashGap.empty()) {
            result.outcome = stopped() ? Outcome::Stopped : Outcome::Failed;
            result.error = hole ? segmentFailure(*hole) : dashGap;
            return result;
        }
    }
    // A stopped live recording falls through and ends as Complete.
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
