/*
 * Downloads HTTP segments for demuxers on one background thread that drives a libcurl multi
 * handle. plan() queues a playlist's segment URLs to be fetched ahead, take() hands over one
 * planned segment and drops those before it, and fetch() gets a one-off URL. Everything is shared
 * through State under one mutex: callers queue jobs, wake the thread with curl_multi_wakeup and
 * wait on `changed` until their job is Done. The thread limits how many transfers run at once and
 * how many start per window. Bytes fetched ahead stay in memory up to a budget, then go to a spill
 * file that is read back on take and emptied once every spilled segment is taken.
 */
#include "segment_fetcher.h"

#include "ffmpeg_util.h"

extern "C" {
#include <libavformat/version.h>
#include <libavutil/time.h>
}

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace media::detail {

namespace {

// Segments ahead of the demuxer in one playlist, per request at once: enough
// to keep every connection busy while the demuxer takes the next one.
constexpr std::size_t kAheadPerPart = 2;
// Starts in any such window, per request at once: a stream's own pace is far
// below it, a flood far above.
constexpr std::size_t kStartsPerPart = 40;
// The window that kStartsPerPart counts over; starts older than this are forgotten by startSome.
constexpr std::int64_t kStartWindowMs = 2000;
// The longest the worker sleeps in curl_multi_poll when not woken, so a raised stop flag is seen
// within about this long.
constexpr long kPollMs = 50;
// Used both as the connect timeout and as the low-speed time: a transfer that moves less than 1
// byte a second for this long is abandoned.
constexpr long kStallSec = 30;

// Seeks with a 64-bit offset so the spill file can grow past what a long can address; true on
// success.
bool seekTo(std::FILE* f, std::int64_t at) {
#ifdef _WIN32
    return _fseeki64(f, at, SEEK_SET) == 0;
#else
    return fseeko(f, off_t(at), SEEK_SET) == 0;
#endif
}

// Monotonic milliseconds: av_gettime_relative counts microseconds.
std::int64_t nowMs() {
    return av_gettime_relative() / 1000;
}

// Maps an HTTP status to FFmpeg's HTTP error codes: for example 410 gives AVERROR_HTTP_OTHER_4XX,
// 503 gives AVERROR_HTTP_SERVER_ERROR, and anything below 400 (such as 0 when no answer came)
// gives AVERROR(EIO).
int httpError(long status) {
    switch (status) {
    case 400:
        return AVERROR_HTTP_BAD_REQUEST;
    case 401:
        return AVERROR_HTTP_UNAUTHORIZED;
    case 403:
        return AVERROR_HTTP_FORBIDDEN;
    case 404:
        return AVERROR_HTTP_NOT_FOUND;
    default:
        break;
    }
    if (status >= 400 && status < 500) {
        return AVERROR_HTTP_OTHER_4XX;
    }
    return status >= 500 ? AVERROR_HTTP_SERVER_ERROR : AVERROR(EIO);
}

// curl_global_init must run before any handle is made; call_once keeps fetchers built on different
// threads from racing on it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// One download. The caller waiting on it and the worker both reach it through a shared pointer;
// bytes, tooLarge and error are filled by the curl callbacks on the worker thread while it is
// Running.
struct SegmentJob {
    std::string url;
    // Largest body accepted, enforced both by writeBody and by CURLOPT_MAXFILESIZE_LARGE.
    std::int64_t capBytes = 0;
    enum class Phase { Queued, Running, Done } phase = Phase::Queued;
    bool ahead = false;   // fetched ahead of the demuxer (counts in what is held)
    bool dropped = false; // nobody will take it
    CURL* easy = nullptr;
    std::vector<std::uint8_t> bytes;
    // Set by writeBody when the body would pass capBytes; finish reports it as EFBIG.
    bool tooLarge = false;
    HttpAnswer answer; // its code and why, once done; its bytes stay in `bytes` or the file
    bool held = false; // its bytes count in the memory held
    // When set, the bytes live in the spill file at spillAt, spillBytes long, and `bytes` is
    // empty.
    bool spilled = false;
    std::int64_t spillAt = 0;
    std::int64_t spillBytes = 0;
    char error[CURL_ERROR_SIZE] = {0};
};
using SegmentJobPtr = std::shared_ptr<SegmentJob>;

// Shared between the worker thread and callers; every field below the mutex is read and changed
// only while holding it.
struct SegmentFetcher::State {
    const std::atomic<bool>* stop = nullptr;
    // Transfers at once, clamped to 1..64; also scales the look-ahead window and the start rate.
    std::size_t parts = 1;
    std::int64_t heldMax = 0;
    std::string heldPath;

    mutable std::mutex mutex;
    std::condition_variable changed;
    struct Lane {
        std::deque<SegmentJobPtr> ahead;
        // Every URL ever given to this lane, so a playlist planned again does not queue a segment
        // twice.
        std::set<std::string> seen;
    };
    std::map<std::string, Lane> lanes;
    // Lanes in the order they were first planned; pick walks them round robin from nextLane.
    std::vector<std::string> laneOrder;
    std::size_t nextLane = 0;
    std::deque<SegmentJobPtr> urgent; // waited for now: started before anything fetched ahead
    std::vector<SegmentJobPtr> running;
    // Times of starts still inside the last kStartWindowMs, oldest first.
    std::deque<std::int64_t> startsMs;
    int requests = 0;
    std::int64_t heldBytes = 0;
    std::FILE* heldFile = nullptr;
    bool heldFileFailed = false;
    // Where the next spilled segment is appended.
    std::int64_t heldFileEnd = 0;
    // Spilled segments not yet taken; when it reaches zero the file is truncated.
    int spilledWaiting = 0;
    bool quit = false;

    CURLM* multi = nullptr;
    std::thread thread;

    bool stopped() const { return stop && stop->load(); }
    void run();
    void startSome();
    SegmentJobPtr pick();
    void start(const SegmentJobPtr& job);
    void finish(const SegmentJobPtr& job, CURLcode rc);
    void keep(const SegmentJobPtr& job);
    void release(const SegmentJobPtr& job);
    HttpAnswer wait(std::unique_lock<std::mutex>& lock, const SegmentJobPtr& job);
    void wake() {
        if (multi) {
            curl_multi_wakeup(multi);
        }
    }
};

namespace {

// The curl write callback. Returning fewer than n bytes makes curl abort the transfer; tooLarge
// tells finish why. Example: cap 1000, 900 held, a 200-byte chunk gives 1100 > 1000, so it stops.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* opaque) {
    auto* job = static_cast<SegmentJob*>(opaque);
    const std::size_t n = size * count;
    if (std::int64_t(job->bytes.size() + n) > job->capBytes) {
        job->tooLarge = true;
        return 0;
    }
    if (job->bytes.empty() && job->easy) {
        curl_off_t length = -1; // one allocation for an answer that says its length
        curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && length <= job->capBytes) {
            job->bytes.reserve(std::size_t(length));
        }
    }
    job->bytes.insert(job->bytes.end(), data, data + n);
    return n;
}

} // namespace

// Clamps the settings (0 parts becomes 1, 100 becomes 64). If curl_multi_init fails no thread
// starts, and fetch answers ENOMEM at once.
SegmentFetcher::SegmentFetcher(const std::atomic<bool>* stop, int partsAtOnce,
                               std::int64_t heldBytesMax, std::string heldFilePath)
    : state_(std::make_unique<State>()) {
    initCurlOnce();
    State& s = *state_;
    s.stop = stop;
    s.parts = std::size_t(std::clamp(partsAtOnce, 1, 64));
    s.heldMax = std::max<std::int64_t>(0, heldBytesMax);
    s.heldPath = std::move(heldFilePath);
    s.multi = curl_multi_init();
    if (s.multi) {
        // One connection more than the transfers at once stays cached for reuse.
        curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, long(s.parts + 1));
        s.thread = std::thread([&s] { s.run(); });
    }
}

// Sets quit under the lock and wakes the poll so run returns promptly; the join must come before
// curl_multi_cleanup because run uses the multi handle.
SegmentFetcher::~SegmentFetcher() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.quit = true;
    }
    s.wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    if (s.multi) {
        curl_multi_cleanup(s.multi); // closes the connections kept for reuse
    }
    if (s.heldFile) {
        std::fclose(s.heldFile);
#ifdef _WIN32
        std::remove(s.heldPath.c_str());
#endif
    }
}

// Each pass first works under the lock (removing dropped transfers, or all of them when stopping,
// then starting new ones) and then runs curl_multi_perform without it, so callers can plan and
// take meanwhile.
void SegmentFetcher::State::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const bool ending = quit || stopped();
            for (auto it = running.begin(); it != running.end();) {
                const SegmentJobPtr& job = *it;
                if (!ending && !job->dropped) {
                    ++it;
                    continue;
                }
                curl_multi_remove_handle(multi, job->easy);
                curl_easy_cleanup(job->easy);
                job->easy = nullptr;
                job->bytes.clear();
                job->answer.code = AVERROR_EXIT;
                job->answer.why = "stopped";
                job->phase = SegmentJob::Phase::Done;
                it = running.erase(it);
            }
            if (quit) {
                changed.notify_all();
                return;
            }
            if (ending) {
                // When stopped, queued urgent jobs are failed too, so their waiters return; jobs
                // still queued ahead are left as they are.
                for (const SegmentJobPtr& job : urgent) {
                    job->answer.code = AVERROR_EXIT;
                    job->answer.why = "stopped";
                    job->phase = SegmentJob::Phase::Done;
                }
                urgent.clear();
                changed.notify_all();
            } else {
                startSome();
            }
        }
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            // CURLINFO_PRIVATE holds the raw job pointer set in start; only a job still in
            // `running` is finished, and the copied shared pointer keeps it alive through finish.
            char* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            const SegmentJob* raw = reinterpret_cast<const SegmentJob*>(priv);
            const CURLcode rc = msg->data.result;
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = std::find_if(running.begin(), running.end(),
                                         [raw](const SegmentJobPtr& j) { return j.get() == raw; });
            if (it == running.end()) {
                continue;
            }
            const SegmentJobPtr job = *it;
            running.erase(it);
            finish(job, rc);
            changed.notify_all();
        }
        // Sleeps until a transfer needs attention, wake() is called or kPollMs passes.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
}

// Called with the mutex held. Example with parts 4: at most 4 transfers run and at most 160 may
// start in any 2 seconds.
void SegmentFetcher::State::startSome() {
    const std::int64_t now = nowMs();
    while (!startsMs.empty() && now - startsMs.front() >= kStartWindowMs) {
        startsMs.pop_front();
    }
    while (running.size() < parts && startsMs.size() < kStartsPerPart * parts) {
        const SegmentJobPtr job = pick();
        if (!job) {
            return;
        }
        start(job);
    }
}

// Urgent jobs come first, skipping ones dropped or already started (a take may queue a job a
// running look-ahead already covers).
SegmentJobPtr SegmentFetcher::State::pick() {
    while (!urgent.empty()) {
        SegmentJobPtr job = urgent.front();
        urgent.pop_front();
        if (!job->dropped && job->phase == SegmentJob::Phase::Queued) {
            return job;
        }
    }
    // Past the memory budget with no file to hold more: wait for the demuxer.
    if (heldBytes >= heldMax && heldFileFailed) {
        return nullptr;
    }
    // Only the first kAheadPerPart * parts queued segments of each lane are eligible, e.g. 6 with
    // 3 parts, so look-ahead stays near the demuxer.
    const std::size_t window = kAheadPerPart * parts;
    for (std::size_t k = 0; k < laneOrder.size(); ++k) {
        const std::size_t index = (nextLane + k) % laneOrder.size();
        const Lane& lane = lanes[laneOrder[index]];
        const std::size_t n = std::min(window, lane.ahead.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (lane.ahead[i]->phase == SegmentJob::Phase::Queued) {
                // The next search starts after this lane; the modulo wraps it back to the first.
                nextLane = index + 1; // the playlists take turns
                return lane.ahead[i];
            }
        }
    }
    return nullptr;
}

// Called with the mutex held. Both failure paths mark the job Done with ENOMEM and notify, so a
// waiter returns instead of hanging.
void SegmentFetcher::State::start(const SegmentJobPtr& job) {
    CURL* easy = curl_easy_init();
    if (!easy) {
        job->answer.code = AVERROR(ENOMEM);
        job->answer.why = "out of memory";
        job->phase = SegmentJob::Phase::Done;
        changed.notify_all();
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Makes an HTTP status of 400 or above end the transfer with CURLE_HTTP_RETURNED_ERROR, which
    // finish maps through httpError.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Only http and https, for the first request and for every redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kStallSec);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSec);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(job->capBytes));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, LIBAVFORMAT_IDENT);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        job->answer.code = AVERROR(ENOMEM);
        job->answer.why = "out of memory";
        job->phase = SegmentJob::Phase::Done;
        changed.notify_all();
        return;
    }
    job->easy = easy;
    job->phase = SegmentJob::Phase::Running;
    running.push_back(job);
    startsMs.push_back(nowMs());
    ++requests;
}

// Called with the mutex held. Status and length are read before the handle is freed. The cases are
// checked in order: HTTP error, size cap, a body that differs from its stated length, then any
// other curl error.
void SegmentFetcher::State::finish(const SegmentJobPtr& job, CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_multi_remove_handle(multi, job->easy);
    curl_easy_cleanup(job->easy);
    job->easy = nullptr;
    job->phase = SegmentJob::Phase::Done;
    HttpAnswer& a = job->answer;
    const auto cutShort = [&] {
        a.code = AVERROR(EIO);
        a.why = "it was cut short (" + std::to_string(job->bytes.size()) + " of " +
                std::to_string(length) + " bytes)";
    };
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        a.code = httpError(status);
        a.why = errorText(a.code);
    } else if (job->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        a.code = AVERROR(EFBIG);
        a.why = "it is too large";
    } else if (length >= 0 && std::int64_t(job->bytes.size()) != std::int64_t(length) &&
               (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
        cutShort();
    } else if (rc != CURLE_OK) {
        a.code = AVERROR(EIO);
        a.why = std::string("the connection broke (") +
                (job->error[0] ? job->error : curl_easy_strerror(rc)) + ")";
    }
    if (a.code < 0) {
        job->bytes.clear();
    }
    if (job->dropped) {
        job->bytes.clear();
        return;
    }
    // Only look-ahead jobs are counted against the budget; a fetch() job keeps its bytes in memory
    // for its waiter.
    if (job->ahead) {
        keep(job);
    }
}

// A segment fetched ahead: in memory under the budget, else in the file.
void SegmentFetcher::State::keep(const SegmentJobPtr& job) {
    // An empty or failed body is not accounted. Example: budget 64 MB, 60 MB held, an 8 MB segment
    // makes 68 MB, so it goes to the file.
    const std::int64_t size = std::int64_t(job->bytes.size());
    if (size == 0) {
        return;
    }
    if (heldBytes + size > heldMax && !heldFileFailed) {
        if (!heldFile) {
            // The file is opened once and reused; on POSIX it is unlinked at once, so nothing
            // remains on disk after the process ends.
            heldFile = std::fopen(heldPath.c_str(), "w+b");
#ifndef _WIN32
            if (heldFile) {
                std::remove(heldPath.c_str()); // the open file lives on, out of sight
            }
#endif
            heldFileFailed = heldFile == nullptr;
        }
        if (heldFile && seekTo(heldFile, heldFileEnd) &&
            std::fwrite(job->bytes.data(), 1, job->bytes.size(), heldFile) == job->bytes.size()) {
            job->spilled = true;
            job->spillAt = heldFileEnd;
            job->spillBytes = size;
            heldFileEnd += size;
            ++spilledWaiting;
            job->bytes.clear();
            job->bytes.shrink_to_fit();
            return;
        }
        // A failed write keeps this segment in memory over the budget, and pick fetches no further
        // ahead once the budget is reached.
        if (heldFile) {
            heldFileFailed = true; // a full disk: keep what came, fetch no further ahead
        }
    }
    job->held = true;
    heldBytes += size;
}

// Undoes keep's accounting, using the size of `bytes` as they are now.
void SegmentFetcher::State::release(const SegmentJobPtr& job) {
    if (job->held) {
        heldBytes -= std::int64_t(job->bytes.size());
        job->held = false;
    }
    if (job->spilled) {
        job->spilled = false;
        if (--spilledWaiting == 0 && heldFile) {
            // Everything in the file was taken: it starts over empty.
            std::fflush(heldFile);
#ifndef _WIN32
            // Only POSIX truncates; elsewhere heldFileEnd keeps growing.
            if (ftruncate(fileno(heldFile), 0) == 0) {
                heldFileEnd = 0;
            }
#endif
        }
    }
}

// Called with the lock held by take or fetch. It wakes every 20 ms because the stop flag can be
// raised without notifying `changed`.
HttpAnswer SegmentFetcher::State::wait(std::unique_lock<std::mutex>& lock,
                                       const SegmentJobPtr& job) {
    while (job->phase != SegmentJob::Phase::Done && !stopped() && !quit) {
        changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    HttpAnswer out;
    if (job->phase != SegmentJob::Phase::Done) {
        // Marking it dropped makes run remove the transfer on its next pass.
        job->dropped = true;
        out.code = AVERROR_EXIT;
        out.why = "stopped";
        return out;
    }
    out.code = job->answer.code;
    out.why = job->answer.why;
    if (job->spilled) {
        out.bytes.resize(std::size_t(job->spillBytes));
        // Writes through the stream must be flushed before seeking back to read.
        std::fflush(heldFile);
        if (!seekTo(heldFile, job->spillAt) ||
            std::fread(out.bytes.data(), 1, out.bytes.size(), heldFile) != out.bytes.size()) {
            out.bytes.clear();
            out.code = AVERROR(EIO);
            out.why = "it could not be read back from the disk";
        }
    } else {
        out.bytes = std::move(job->bytes);
        job->bytes.clear();
    }
    // The moved bytes are the same size as the job held, so the budget drops by exactly what keep
    // added; release then finds held cleared.
    if (job->held) {
        heldBytes -= std::int64_t(out.bytes.size());
        job->held = false;
    }
    release(job);
    return out;
}

// Makes the lane on first use and queues URLs from `from` onward (all of them when `from` is
// empty). URLs before `from` still go into `seen`, so a later plan never queues them. Example:
// a,b,c from b queues b and c, and a is never fetched ahead.
void SegmentFetcher::plan(const std::string& playlist, const std::vector<std::string>& urls,
                          const std::string& from, std::int64_t capBytes) {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto [it, added] = s.lanes.try_emplace(playlist);
        if (added) {
            s.laneOrder.push_back(playlist);
        }
        State::Lane& lane = it->second;
        bool reached = from.empty();
        for (const std::string& url : urls) {
            reached = reached || url == from;
            if (!lane.seen.insert(url).second || !reached) {
                continue;
            }
            auto job = std::make_shared<SegmentJob>();
            job->url = url;
            job->capBytes = capBytes;
            job->ahead = true;
            lane.ahead.push_back(std::move(job));
        }
    }
    s.wake();
}

bool SegmentFetcher::planned(const std::string& playlist) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lanes.count(playlist) > 0;
}

// found is false when the playlist was never planned or the URL is not among its queued segments;
// the empty answer then means the caller should fetch it.
HttpAnswer SegmentFetcher::take(const std::string& playlist, const std::string& url, bool& found) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    found = false;
    const auto lane = s.lanes.find(playlist);
    if (lane == s.lanes.end()) {
        return {};
    }
    std::deque<SegmentJobPtr>& ahead = lane->second.ahead;
    const auto at = std::find_if(ahead.begin(), ahead.end(),
                                 [&](const SegmentJobPtr& j) { return j->url == url; });
    if (at == ahead.end()) {
        return {};
    }
    found = true;
    // Segments before the one asked for are dropped: finished ones give back their memory or file
    // space now, running ones are removed by run.
    for (auto skipped = ahead.begin(); skipped != at; ++skipped) {
        (*skipped)->dropped = true;
        if ((*skipped)->phase == SegmentJob::Phase::Done) {
            s.release(*skipped);
            (*skipped)->bytes.clear();
        }
    }
    const SegmentJobPtr job = *at;
    ahead.erase(ahead.begin(), at + 1);
    // A queued segment goes to the front of urgent so it starts before anything else; a running or
    // finished one is just waited for.
    if (job->phase == SegmentJob::Phase::Queued) {
        s.urgent.push_front(job);
    }
    s.wake();
    return s.wait(lock, job);
}

// A one-off download, never counted against the look-ahead budget; it queues behind urgent jobs
// already waiting.
HttpAnswer SegmentFetcher::fetch(const std::string& url, std::int64_t capBytes) {
    State& s = *state_;
    auto job = std::make_shared<SegmentJob>();
    job->url = url;
    job->capBytes = capBytes;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.multi) {
        HttpAnswer out;
        out.code = AVERROR(ENOMEM);
        out.why = "out of memory";
        return out;
    }
    s.urgent.push_back(job);
    s.wake();
    return s.wait(lock, job);
}

// Counts only transfers actually added to the multi handle.
int SegmentFetcher::requestCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

} // namespace media::detail
