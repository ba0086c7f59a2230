/*
 * Fetches one file over several HTTP connections into its ".part", each connection filling one
 * byte range, and keeps each range's progress in a ".part.ranges" so a later start continues where
 * every range stopped. RangedFetch::start builds a Job and runs Job::run on a worker thread; that
 * loop launches due ranges on a libcurl multi handle, lets onHeader and onBody judge answers and
 * buffer bodies during curl_multi_perform, collects ended requests, then applies any pending
 * switch to one connection or start over. Blocks are written at their own offsets, and a range's
 * done count moves only after its bytes are on disk. Progress, the begin length and the final
 * result pass to the owner under the mutex and through one queued deliver(), which emits the
 * signals on the owner's thread and joins the worker once the result arrives.
 */
#include "retrieval/core/ranged_fetch.h"

#include "retrieval/core/body_sink.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/http_response_check.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace retrieval {

namespace {

using Clock = std::chrono::steady_clock;
// work() reaches the owner at most this often, the ".part.ranges" the disk.
constexpr auto kWorkInterval = std::chrono::milliseconds(40);
constexpr auto kPlanInterval = std::chrono::milliseconds(500);
// Each connection gathers this much before it writes at its offset.
constexpr qint64 kBlockBytes = 256 * 1024;
// Also the reserve on top of kBlockBytes: one callback can take a block just under kBlockBytes up
// to nearly kBlockBytes plus a receive buffer before it is flushed.
constexpr long kReceiveBufferBytes = 64 * 1024;
// A file that changes more often than this is left to one connection.
constexpr int kMostStartsOver = 3;

// If-Range takes only a strong entity tag; a date serves otherwise.
QByteArray validatorOf(const HttpResponseHead& head) {
    // Example: an ETag of W/"x" is weak, so Last-Modified is used; with neither header the result
    // is empty.
    return !head.etag.isEmpty() && !head.etag.startsWith("W/") ? head.etag : head.lastModified;
}

// Writes all size bytes at offset, going on after EINTR and short writes; a zero-byte write is
// reported as ENOSPC so the caller's errno text names a full disk. pwrite leaves the file position
// alone; on Windows the position is set once and each _write moves it on, with writes capped at 1
// GiB because _write takes an unsigned count.
bool writeWholeAt(int fd, const char* data, qint64 size, qint64 offset) {
#ifdef _WIN32
    if (_lseeki64(fd, offset, SEEK_SET) < 0) {
        return false;
    }
#endif
    while (size > 0) {
#ifdef _WIN32
        const auto n = ::_write(fd, data, unsigned(std::min<qint64>(size, 1 << 30)));
#else
        const ssize_t n = ::pwrite(fd, data, std::size_t(size), off_t(offset));
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

qint64 fileSize(int fd) {
#ifdef _WIN32
    return _filelengthi64(fd);
#else
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
#endif
}

bool truncateTo(int fd, qint64 size) {
#ifdef _WIN32
    return _chsize_s(fd, size) == 0;
#else
    return ::ftruncate(fd, off_t(size)) == 0;
#endif
}

// What a start takes over from the ".part" and its ".part.ranges". startOver:
// what the ".part" holds cannot be trusted and goes.
RangePlan takeOver(const QString& part, qint64 totalBytes, const QByteArray& validator,
                   int connections, bool& startOver) {
    // A stored plan is taken only when its total and validator match and its written extent fits
    // in the ".part"; a shorter file would mean counted bytes are missing. With no stored plan the
    // ".part" counts as a prefix from one connection: 3 MB held of 10 MB plans ranges for the last
    // 7 MB, the first range starting at zero with 3 MB done.
    const qint64 size = partSize(part);
    RangePlan kept;
    if (readRangePlan(part, kept)) {
        startOver = kept.totalBytes != totalBytes || kept.validator != validator ||
                    kept.extentBytes() > size;
        return startOver ? planRanges(totalBytes, validator, 0, connections) : kept;
    }
    // A ".part" longer than the file is another file's.
    startOver = size > totalBytes;
    return planRanges(totalBytes, validator, startOver ? 0 : size, connections);
}

} // namespace

bool rangedFetchFits(qint64 totalBytes, const QByteArray& validator, int connections) {
    // Needs more than one connection, a file larger than kRangedMinimumBytes, and a validator,
    // because each range request relies on If-Range to notice a changed file.
    return connections > 1 && totalBytes > kRangedMinimumBytes && !validator.isEmpty();
}

qint64 RangePlan::heldBytes() const {
    qint64 held = 0;
    for (const ByteRange& r : ranges) {
        // Clamping keeps a negative or oversized done count from counting more than its range
        // holds.
        held += std::clamp<qint64>(r.doneBytes, 0, r.lengthBytes());
    }
    return held;
}

bool RangePlan::complete() const {
    return std::all_of(ranges.begin(), ranges.end(),
                       [](const ByteRange& r) { return r.complete(); });
}

// The furthest byte any range has written: ranges {0,100,40} and {100,200,10} give 110. takeOver
// compares it with the ".part"'s size.
qint64 RangePlan::extentBytes() const {
    qint64 extent = 0;
    for (const ByteRange& r : ranges) {
        if (r.doneBytes > 0) {
            extent = std::max(extent, r.startBytes + std::min(r.doneBytes, r.lengthBytes()));
        }
    }
    return extent;
}

RangePlan planRanges(qint64 totalBytes, const QByteArray& validator, qint64 heldPrefixBytes,
                     int connections) {
    RangePlan plan;
    plan.totalBytes = totalBytes;
    plan.validator = validator;
    // The first range starts at zero with the held prefix as done, so the prefix is counted; the
    // rest is shared among rest / kRangedMinimumRangeBytes ranges, clamped to between one and
    // connections. Example: total 100, prefix 10, three connections and a minimum range of at most
    // 30 give {0,40,10}, {40,70,0}, {70,100,0}.
    const qint64 prefix = std::clamp<qint64>(heldPrefixBytes, 0, std::max<qint64>(totalBytes, 0));
    const qint64 rest = std::max<qint64>(totalBytes, 0) - prefix;
    const qint64 count =
        std::clamp<qint64>(rest / kRangedMinimumRangeBytes, 1, std::max<qint64>(connections, 1));
    qint64 at = prefix;
    for (qint64 i = 0; i < count; ++i) {
        // Deriving each end from (i+1)/count spreads the remainder and makes the last end exactly
        // the total, with no gap or overlap between ranges.
        const qint64 end = prefix + rest * (i + 1) / count;
        plan.ranges.push_back({i == 0 ? 0 : at, end, i == 0 ? prefix : 0});
        at = end;
    }
    return plan;
}

bool readRangePlan(const QString& partPath, RangePlan& plan) {
    QFile file(partRangesPath(partPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    RangePlan read;
    bool haveTotal = false;
    // The same line format as the ".part.info"; a range line without exactly three numbers, or
    // with one that does not parse, rejects the whole file.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        bool ok = false;
        if (key == "total") {
            read.totalBytes = value.toLongLong(&ok);
            haveTotal = ok;
        } else if (key == "validator") {
            read.validator = value;
        } else if (key == "range") {
            const QList<QByteArray> numbers = value.split(' ');
            if (numbers.size() != 3) {
                return false;
            }
            ByteRange r;
            bool okStart = false;
            bool okEnd = false;
            bool okDone = false;
            r.startBytes = numbers[0].toLongLong(&okStart);
            r.endBytes = numbers[1].toLongLong(&okEnd);
            r.doneBytes = numbers[2].toLongLong(&okDone);
            if (!okStart || !okEnd || !okDone) {
                return false;
            }
            read.ranges.push_back(r);
        }
    }
    // The ranges must cover the file one after another, each with a done
    // count inside it, or completeness would prove nothing. A range cut in
    // two keeps its place, its upper half comes last.
    std::sort(read.ranges.begin(), read.ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.startBytes < b.startBytes; });
    // Example: with total 100, ranges starting at 0, 40 and 70 and ending at 40, 70 and 100 pass;
    // a gap, an overlap, an empty range or a done count outside its range rejects the file, and
    // the caller then plans from the ".part"'s size alone.
    qint64 at = 0;
    for (const ByteRange& r : read.ranges) {
        if (r.startBytes != at || r.endBytes <= r.startBytes || r.doneBytes < 0 ||
            r.doneBytes > r.lengthBytes()) {
            return false;
        }
        at = r.endBytes;
    }
    if (!haveTotal || read.ranges.empty() || at != read.totalBytes) {
        return false;
    }
    plan = std::move(read);
    return true;
}

bool writeRangePlan(const QString& partPath, const RangePlan& plan, QString& error) {
    QByteArray text =
        "total " + QByteArray::number(plan.totalBytes) + "\nvalidator " + plan.validator + "\n";
    for (const ByteRange& r : plan.ranges) {
        text += "range " + QByteArray::number(r.startBytes) + ' ' + QByteArray::number(r.endBytes) +
                ' ' + QByteArray::number(r.doneBytes) + '\n';
    }
    // Written through QSaveFile so a crash never leaves a half-written plan that could still pass
    // readRangePlan's checks.
    QSaveFile file(partRangesPath(partPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// The connection count of one only shapes a fresh plan; a stored plan that takeOver keeps is
// returned as stored, so this is what a start would count as held.
qint64 heldBytes(const QString& partPath, qint64 totalBytes, const QByteArray& validator) {
    bool startOver = false;
    return takeOver(partPath, totalBytes, validator, 1, startOver).heldBytes();
}

// --- the fetch on its thread -----------------------------------------------

struct RangedFetch::Job {
    // One request under way: a range, or the whole file on one connection.
    struct Slot {
        // The way back from the static libcurl callbacks, which receive only the Slot.
        Job* job = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        // The index into plan.ranges and states; becomeSingle sets it to 0 when the plan is
        // replaced.
        std::size_t range = 0;
        qint64 askedFrom = 0; // the first byte asked for
        qint64 askedEnd = 0;  // the end asked for (past its last byte)
        bool plain = false;   // no Range header: the whole file
        HttpResponseHead head;
        bool accepted = false; // its body goes into the ".part"
        bool dropped = false;  // its answer is no longer wanted
        // Advances by each flushed block; block holds received bytes not yet written, which belong
        // at writeAt.
        qint64 writeAt = 0;    // where the block goes
        QByteArray block;
        // ended() compares writeAt with this to tell whether the request brought the range any
        // further.
        qint64 reachedBefore = 0; // where the file's bytes reached when it was asked
        QString error;            // why it ends short, found by a callback
        char errorBuffer[CURL_ERROR_SIZE] = {};
        // The header list must outlive the easy handle that uses it; removeSlot cleans the handle
        // up before erasing the Slot, which frees the list.
        ~Slot() { curl_slist_free_all(headers); }
    };
    struct RangeState {
        bool active = false;
        int attempts = 0; // requests in a row that brought nothing
        Clock::time_point retryAt{};
    };
    // OneConnection replaces the plan with one plain request from byte zero; StartOver truncates
    // the file and plans again with newTotal and newValidator.
    enum class Action { None, OneConnection, StartOver };

    RangedFetch* owner = nullptr;
    RangedRequest request;
    std::chrono::milliseconds idleTimeout{kHttpIdleTimeoutMs};
    std::vector<int> retryDelaysMs;
    CURLM* multi = nullptr;
    std::thread worker;
    // Set on the owner's thread by stop() and the destructor; the loop and both callbacks check
    // it.
    std::atomic<bool> abort{false};

    // Shared with the owner's thread.
    std::mutex mutex;
    // Each holds the latest value not yet taken by deliver(); posted records that a deliver() call
    // is already queued, so only one is queued at a time.
    std::optional<qint64> begin;
    std::optional<qint64> work;
    std::optional<HttpResult> result;
    bool posted = false;

    // Worker only.
    RangePlan plan;
    bool single = false; // the server answers no ranges: one connection
    int fd = -1;
    // What was held when this plan began; the result reports received bytes as held bytes minus
    // this.
    qint64 heldAtStart = 0;
    // Counts StartOver actions; past kMostStartsOver the fetch fails and asks for a restart.
    int startsOver = 0;
    std::vector<std::unique_ptr<Slot>> requests;
    std::vector<RangeState> states;
    Action action = Action::None;
    qint64 newTotal = -1;
    QByteArray newValidator;
    QString failure;
    // failCut and failRestart become the result's cutOff and restartNeeded when failure is set.
    bool failCut = false;
    bool failRestart = false;
    bool planDirty = false;
    Clock::time_point lastPlanWrite{};
    Clock::time_point lastWorkPost{};
    // -1 so the first postWork always posts, even when nothing is held.
    qint64 lastPostedWork = -1;

    // Easy handles must leave the multi handle before it is cleaned up.
    ~Job() {
        for (auto& s : requests) {
            curl_multi_remove_handle(multi, s->easy);
            curl_easy_cleanup(s->easy);
        }
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }

    // --- to the owner ---

    void post() {
        // Called with the mutex held; posted is cleared by deliver() under that mutex, so a value
        // set after deliver()'s take always queues a new call.
        if (!posted) {
            posted = true;
            RangedFetch* target = owner;
            QMetaObject::invokeMethod(
                target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
    }

    // Bytes on disk by the plan plus blocks that accepted requests still buffer; dropped requests'
    // blocks are left out because they are never written.
    qint64 bytesSoFar() const {
        qint64 soFar = plan.heldBytes();
        for (const auto& s : requests) {
            if (s->accepted && !s->dropped) {
                soFar += s->block.size();
            }
        }
        return soFar;
    }

    void postBegin() {
        std::lock_guard lock(mutex);
        begin = plan.totalBytes;
        post();
    }

    void postWork(bool force) {
        const qint64 soFar = bytesSoFar();
        const Clock::time_point now = Clock::now();
        // Nothing is posted when the count is unchanged, even when forced; otherwise posts are
        // spaced at least 40 ms apart, so bytes arriving every 10 ms post about 25 times a second.
        if (soFar == lastPostedWork || (!force && now - lastWorkPost < kWorkInterval)) {
            return;
        }
        lastWorkPost = now;
        lastPostedWork = soFar;
        std::lock_guard lock(mutex);
        work = soFar;
        post();
    }

    void writePlan(bool force) {
        // The first write error becomes the failure that ends the loop; planDirty is cleared even
        // then, so a failing write is not retried on each round.
        if (!planDirty || (!force && Clock::now() - lastPlanWrite < kPlanInterval)) {
            return;
        }
        QString error;
        if (!writeRangePlan(request.partPath, plan, error) && failure.isEmpty()) {
            failure = error;
        }
        planDirty = false;
        lastPlanWrite = Clock::now();
    }

    // --- one request ---

    void launch(std::size_t index) {
        auto s = std::make_unique<Slot>();
        s->job = this;
        s->range = index;
        const ByteRange& r = plan.ranges[index];
        // Asks from the first byte not yet written, so a retry resumes its range: {100,200,30}
        // asks 130 onward.
        s->askedFrom = r.startBytes + r.doneBytes;
        s->askedEnd = r.endBytes;
        s->writeAt = s->askedFrom;
        s->reachedBefore = s->askedFrom;
        // A single connection from byte zero sends no Range header; from a later byte it asks an
        // open-ended range.
        s->plain = single && s->askedFrom == 0;
        s->block.reserve(kBlockBytes + kReceiveBufferBytes);
        CURL* e = curl_easy_init();
        s->easy = e;
        // libcurl copies string options, so the temporary UTF-8 buffers here may end with the
        // statement.
        curl_easy_setopt(e, CURLOPT_URL, request.url.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // An empty proxy string turns proxies off, those named by the environment included.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        // Keeps libcurl from using signals, which a transfer on a worker thread must avoid.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_USERAGENT,
                         request.userAgent.isEmpty() ? kHttpUserAgent
                                                     : request.userAgent.toUtf8().constData());
        // Nothing for the idle time counts as a cut.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // At least one second: an idle timeout under a second would otherwise round to 0, which
        // turns the check off.
        curl_easy_setopt(
            e, CURLOPT_LOW_SPEED_TIME,
            long(std::max<qint64>(
                1, std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count())));
        s->headers = curl_slist_append(s->headers, "Accept: text/html, */*");
        if (!s->plain) {
            // Example: askedFrom 130 and end 200 give "130-199"; a single connection asks "130-"
            // to the file's end.
            const QByteArray range = QByteArray::number(s->askedFrom) + '-' +
                                     (single ? QByteArray() : QByteArray::number(r.endBytes - 1));
            curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
            // A validator with CR or LF would break the header into two lines, so the request then
            // goes without If-Range.
            if (!plan.validator.isEmpty() && !plan.validator.contains('\n') &&
                !plan.validator.contains('\r')) {
                s->headers =
                    curl_slist_append(s->headers, ("If-Range: " + plan.validator).constData());
            }
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->headers);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Job::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Job::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errorBuffer);
        curl_easy_setopt(e, CURLOPT_PRIVATE, s.get());
        curl_multi_add_handle(multi, e);
        // Marks the range so launchDue does not ask for it twice while this request runs.
        states[index].active = true;
        requests.push_back(std::move(s));
    }

    void launchDue() {
        const std::size_t limit = single ? 1 : std::size_t(std::max(request.connections, 1));
        // Dropped requests no longer count against the limit, though collectEnded has not removed
        // them yet.
        std::size_t active = std::size_t(std::count_if(requests.begin(), requests.end(),
                                                       [](const auto& s) { return !s->dropped; }));
        const Clock::time_point now = Clock::now();
        bool waiting = false;
        for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
            if (states[i].active || plan.ranges[i].complete()) {
                continue;
            }
            // A range held back by the limit or its retry time sets waiting, which stops splitting
            // so new halves do not take connections that range needs.
            if (active < limit && now >= states[i].retryAt) {
                launch(i);
                ++active;
            } else {
                waiting = true;
            }
        }
        // A connection left idle takes the upper half of the largest range
        // under way, so a slow connection does not hold the file's end.
        while (!single && !waiting && active < limit && split()) {
            // split() appends the upper half, so the new range is always the last one.
            launch(plan.ranges.size() - 1);
            ++active;
        }
    }

    // Cuts the range with the most left in two; false when none has enough.
    bool split() {
        std::size_t largest = plan.ranges.size();
        qint64 most = 0;
        for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
            const ByteRange& r = plan.ranges[i];
            const qint64 left = r.lengthBytes() - r.doneBytes;
            // Only ranges under way are split; one that is idle is launched whole by the loop
            // above.
            if (states[i].active && left > most) {
                most = left;
                largest = i;
            }
        }
        // Both halves keep at least kRangedMinimumRangeBytes still to fetch.
        if (largest == plan.ranges.size() || most < 2 * kRangedMinimumRangeBytes) {
            return false;
        }
        // Half of what is left stays well past the bytes the running request
        // holds unwritten (a block at most).
        ByteRange& r = plan.ranges[largest];
        // Example: range {0,1000,200} under way has 800 left, so middle is 600; it becomes
        // {0,600,200} and {600,1000,0} is added. The running request still asked to 1000, but
        // onBody stops it at 600.
        const qint64 middle = r.startBytes + r.doneBytes + most / 2;
        const ByteRange upper{middle, r.endBytes, 0};
        r.endBytes = middle;
        plan.ranges.push_back(upper);
        states.push_back(RangeState{});
        planDirty = true;
        return true;
    }

    // The whole file comes on this connection from its first byte.
    void becomeSingle(Slot& s) {
        // Other requests' bytes would land where this whole body will write, so their blocks are
        // discarded and collectEnded removes them.
        for (auto& other : requests) {
            if (other.get() != &s) {
                other->dropped = true;
                other->block.clear();
            }
        }
        // A whole file sent again keeps the count of tries that went nowhere.
        const int attempts = single && !states.empty() ? states[0].attempts : 0;
        // Everything held is written again from byte zero, so nothing counts as held at start.
        plan.ranges = {{0, plan.totalBytes, 0}};
        states = {RangeState{true, attempts, {}}};
        single = true;
        heldAtStart = 0;
        s.range = 0;
        s.askedFrom = 0;
        s.writeAt = 0;
        planDirty = true;
    }

    void startOverWith(qint64 total, const QByteArray& validator) {
        action = Action::StartOver;
        newTotal = total;
        newValidator = validator;
    }

    // The blank line after an answer's headers: whether its body is taken.
    bool judge(Slot& s) {
        // A pending action is applied after this round and drops every request, so no body is
        // taken meanwhile.
        if (action != Action::None) {
            return false; // everything asked so far goes
        }
        const HttpResponseHead& head = s.head;
        if (head.code == 200 || head.code == 206) {
            // Encodings and conflicting lengths are refused as for one connection.
            HttpResponseHead whole = head;
            whole.code = 200;
            // HttpResume{} with code 200 has judgeResponse check the answer as a fresh whole
            // response; only its encoding and length checks matter here.
            const QString refusal = judgeResponse(whole, HttpResume{}).refusal;
            if (!refusal.isEmpty()) {
                s.error = refusal;
                return false;
            }
        }
        if (head.code == 206 && !s.plain) {
            // Another total or validator means the file changed: the start over keeps the old
            // validator when the answer names none.
            if (head.rangeTotal != plan.totalBytes || anotherVersion(head, plan.validator)) {
                const QByteArray now = validatorOf(head);
                startOverWith(head.rangeTotal, now.isEmpty() ? plan.validator : now);
                return false;
            }
            // Against what was asked: the range may have been cut in two since.
            if (head.rangeStart != s.askedFrom ||
                (head.contentLength >= 0 && head.rangeStart + head.contentLength > s.askedEnd)) {
                // Example: asked from 130, the server starts at 0 or sends past askedEnd; offsets
                // can no longer be trusted, so the file is fetched on one plain connection.
                action = Action::OneConnection;
                return false;
            }
            s.accepted = true;
            return true;
        }
        if (head.code == 200) {
            const QByteArray now = validatorOf(head);
            // A 200 to a ranged request means the range was ignored or If-Range failed; a
            // different validator or length is another file. contentLength may be -1 here, which
            // applyAction turns into a failure asking for a restart.
            if ((!now.isEmpty() && now != plan.validator) ||
                (head.contentLength >= 0 && head.contentLength != plan.totalBytes)) {
                startOverWith(head.contentLength, now);
                return false;
            }
            // No ranges from this server: this answer is the whole file.
            becomeSingle(s);
            s.accepted = true;
            return true;
        }
        if (head.code == 416) {
            // Range not satisfiable: the file is fetched on one plain connection instead.
            action = Action::OneConnection;
            return false;
        }
        const QString refusal = judgeResponse(head, HttpResume{}).refusal;
        // ended() keeps this text and retries the range, or fails with it once the retries run
        // out.
        s.error = refusal.isEmpty() ? QStringLiteral("The server answered \"%1\".")
                                          .arg(QString::fromLatin1(head.statusLine))
                                    : refusal;
        return false;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<Slot*>(self);
        const size_t bytes = size * count;
        // Returning a count other than the one given makes libcurl end the transfer.
        if (s->dropped || s->job->abort.load(std::memory_order_relaxed)) {
            return 0;
        }
        // Each call brings one header line with its line ending; after trimming, an empty line
        // ends the headers.
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        if (!line.isEmpty()) {
            s->head.take(line);
            return bytes;
        }
        if (s->head.passesOn()) {
            return bytes; // interim or redirect: libcurl goes on
        }
        return s->job->judge(*s) ? bytes : 0;
    }

    // The range's done count follows writeAt only after a successful write, so the plan never
    // counts bytes that are not on disk; a failed write sets failure, which ends the loop.
    bool flush(Slot& s) {
        if (s.block.isEmpty()) {
            return true;
        }
        if (!writeWholeAt(fd, s.block.constData(), s.block.size(), s.writeAt)) {
            if (failure.isEmpty()) {
                failure = QStringLiteral("Cannot write %1: %2")
                              .arg(request.partPath, systemErrorText(errno));
            }
            return false;
        }
        s.writeAt += s.block.size();
        s.block.truncate(0);
        ByteRange& r = plan.ranges[s.range];
        r.doneBytes = s.writeAt - r.startBytes;
        planDirty = true;
        return true;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<Slot*>(self);
        Job* job = s->job;
        const size_t bytes = size * count;
        // Refusing a body makes libcurl end the request; unaccepted, dropped, aborted and
        // pending-action cases all end this way.
        if (s->dropped || !s->accepted || job->action != Action::None ||
            job->abort.load(std::memory_order_relaxed)) {
            return 0;
        }
        const ByteRange& r = job->plan.ranges[s->range];
        // A range cut in two since it was asked for ends at its new end.
        const qint64 room = r.endBytes - (s->writeAt + s->block.size());
        // Example: the range now ends at 600, writeAt is 590 and the block is empty; of 64 KiB
        // arriving, 10 bytes are taken and flushed, 0 is returned, and ended() finds the range
        // complete.
        const qint64 taken = std::min<qint64>(qint64(bytes), room);
        s->block.append(data, qsizetype(taken));
        if ((s->block.size() >= kBlockBytes || taken < qint64(bytes)) && !job->flush(*s)) {
            return 0;
        }
        return taken < qint64(bytes) ? 0 : bytes;
    }

    // Idle timeouts arrive as CURLE_OPERATION_TIMEDOUT through the low-speed limit set in
    // launch().
    QString curlErrorText(CURLcode rc) const {
        const QString host = QUrl(request.url).host();
        switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("The server sent nothing for %1 seconds")
                .arg(std::max<qint64>(
                    1, std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count()));
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("Could not find the server %1").arg(host);
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("Could not connect to %1").arg(host);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return QStringLiteral("The connection to %1 was broken off").arg(host);
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return QStringLiteral("The connection closed before the whole file arrived.");
        default:
            return QString::fromUtf8(curl_easy_strerror(rc));
        }
    }

    // Erasing destroys the Slot, so it comes after the easy handle is cleaned up; s must be one of
    // requests.
    void removeSlot(Slot* s) {
        curl_multi_remove_handle(multi, s->easy);
        curl_easy_cleanup(s->easy);
        requests.erase(std::find_if(requests.begin(), requests.end(),
                                    [s](const auto& held) { return held.get() == s; }));
    }

    // A request ended: its range is whole, or asked again now or later.
    void ended(Slot& s, CURLcode rc) {
        // A dropped request's range belongs to a plan that has since been replaced, so its state
        // must not change.
        if (s.dropped) {
            return;
        }
        if (s.accepted) {
            // Writes what is still buffered before completeness is judged; a write error is kept
            // by flush as the failure.
            flush(s);
        }
        RangeState& state = states[s.range];
        state.active = false;
        // No retry: the range is whole, the fetch is ending, or a pending action plans anew.
        if (plan.ranges[s.range].complete() || abort || action != Action::None) {
            state.attempts = 0;
            return;
        }
        const QString why = !s.error.isEmpty() ? s.error
                            : rc != CURLE_OK
                                ? curlErrorText(rc)
                                : QStringLiteral("The connection closed before the whole file "
                                                 "arrived.");
        // Only a request that took the range further counts as progress: a
        // whole file sent again and cut at the same byte does not.
        if (s.writeAt > s.reachedBefore) {
            // Progress: the range is asked again on the next round and the run of fruitless tries
            // starts over.
            state.attempts = 0;
            state.retryAt = Clock::now();
            return;
        }
        // Example with delays {1000, 5000}: the first request that brings nothing retries after 1
        // s, the second after 5 s, and the third fails the fetch as cut off.
        if (state.attempts >= int(retryDelaysMs.size())) {
            if (failure.isEmpty()) {
                failure = why;
                failCut = true;
            }
            return;
        }
        state.retryAt =
            Clock::now() + std::chrono::milliseconds(retryDelaysMs[std::size_t(state.attempts)]);
        ++state.attempts;
    }

    // Whether any request ended.
    bool collectEnded() {
        // ended() runs before removeSlot because it reads the Slot; CURLINFO_PRIVATE gives the
        // Slot pointer set in launch().
        bool any = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Slot* s = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &s);
            const CURLcode rc = message->data.result;
            ended(*s, rc);
            removeSlot(s);
            any = true;
        }
        // Dropped requests that are still waiting for their answer end now.
        for (std::size_t i = requests.size(); i-- > 0;) {
            if (requests[i]->dropped) {
                removeSlot(requests[i].get());
            }
        }
        return any;
    }

    void dropAll() {
        while (!requests.empty()) {
            removeSlot(requests.back().get());
        }
    }

    void resetStates() {
        states.assign(plan.ranges.size(), RangeState{});
        planDirty = true;
    }

    void applyAction() {
        // Clearing the action first lets judge and onBody take answers again once the plan is
        // switched.
        const Action now = std::exchange(action, Action::None);
        if (now == Action::None) {
            return;
        }
        // Every request goes, accepted ones included; their unwritten blocks are lost and
        // refetched.
        dropAll();
        if (now == Action::OneConnection) {
            // A server that sends other parts than asked: one plain request.
            plan.ranges = {{0, plan.totalBytes, 0}};
            single = true;
            heldAtStart = 0;
            resetStates();
            return;
        }
        ++startsOver;
        // Fails asking for a restart when starts over repeat too often or the server gave no
        // usable length or validator.
        if (startsOver > kMostStartsOver || newTotal <= 0 || newValidator.isEmpty()) {
            failure = QStringLiteral("The file changed on the server since the download began; "
                                     "the download starts over.");
            failRestart = true;
            return;
        }
        // The file is emptied and its record rewritten with the new length and validator, so a
        // later start compares against the new version; reading the record first keeps its url,
        // stream and disposition.
        if (!truncateTo(fd, 0)) {
            failure =
                QStringLiteral("Cannot write %1: %2").arg(request.partPath, systemErrorText(errno));
            return;
        }
        PartInfo info;
        if (!readPartInfo(request.partPath, info)) {
            info.url = request.url;
        }
        info.totalBytes = newTotal;
        info.validator = newValidator;
        QString error;
        if (!writePartInfo(request.partPath, info, error)) {
            failure = error;
            return;
        }
        // The fresh plan is written at once and the owner told the new length and current bytes.
        plan = planRanges(newTotal, newValidator, 0, request.connections);
        single = false;
        heldAtStart = 0;
        resetStates();
        writePlan(true);
        postBegin();
        postWork(true);
    }

    HttpResult finish() {
        // Buffered blocks are written first so the plan and the result count every byte received.
        for (auto& s : requests) {
            if (s->accepted && !s->dropped) {
                flush(*s);
            }
        }
        dropAll();
        HttpResult result;
        result.totalBytes = plan.totalBytes;
        result.offsetBytes = heldAtStart;
        result.receivedBytes = plan.heldBytes() - heldAtStart;
        // Reported as one connection's answer would be: 200 for a plain whole file, 206 for
        // ranges.
        result.httpCode = single ? 200 : 206;
        if (failure.isEmpty() && !abort && plan.complete()) {
            // Proven as one connection's file is: exactly the announced length.
            const qint64 size = fileSize(fd);
            if (size > plan.totalBytes && !truncateTo(fd, plan.totalBytes)) {
                failure = QStringLiteral("Cannot write %1: %2")
                              .arg(request.partPath, systemErrorText(errno));
            } else if (size < plan.totalBytes) {
                failure = QStringLiteral("The file is shorter than the server announced; the "
                                         "download starts over.");
                failRestart = true;
            }
        }
        // Only the first failure is kept; a close error, which can carry a delayed write error,
        // counts only when nothing failed before.
        if (fd >= 0 && ::close(fd) != 0 && failure.isEmpty()) {
            failure =
                QStringLiteral("Cannot write %1: %2").arg(request.partPath, systemErrorText(errno));
        }
        fd = -1;
        if (!failure.isEmpty()) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = failure;
            result.cutOff = failCut;
            result.restartNeeded = failRestart;
        } else if (abort) {
            result.outcome = HttpResult::Outcome::Disconnected;
        } else {
            result.outcome = HttpResult::Outcome::Complete;
        }
        // A complete file, or one that must restart, needs no plan; otherwise the plan is written
        // so the next start takes over what is held.
        if (result.complete() || failRestart) {
            QFile::remove(partRangesPath(request.partPath));
        } else if (!plan.ranges.empty()) {
            planDirty = true;
            writePlan(true); // what is held, for the next start
        }
        return result;
    }

    void run() {
        QString error;
        // When opening fails the loop never runs; finish() still builds the result and reports the
        // failure.
        fd = openRegularFileForWriting(request.partPath, false, error);
        if (fd < 0) {
            failure = error;
        } else {
            bool startOver = false;
            plan = takeOver(request.partPath, request.totalBytes, request.validator,
                            request.connections, startOver);
            // takeOver already planned from zero; the file is truncated to match.
            if (startOver && !truncateTo(fd, 0)) {
                failure = QStringLiteral("Cannot write %1: %2")
                              .arg(request.partPath, systemErrorText(errno));
            }
            heldAtStart = plan.heldBytes();
            resetStates();
            postBegin();
            postWork(true);
        }
        // Order in each round: launch due ranges, let libcurl run (callbacks happen here), collect
        // ended requests, then apply any action they raised.
        while (failure.isEmpty() && !abort.load()) {
            launchDue();
            int running = 0;
            curl_multi_perform(multi, &running);
            const bool someEnded = collectEnded();
            applyAction();
            // Done when every range is whole and no request remains.
            if (!failure.isEmpty() || (plan.complete() && requests.empty())) {
                break;
            }
            postWork(false);
            writePlan(false);
            if (!someEnded) { // else its range, or a share of another, is asked at once
                // Waits up to 100 ms for socket activity or a curl_multi_wakeup from stop() or the
                // destructor.
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            }
        }
        const HttpResult done = finish();
        // The final byte count is posted before the result, so deliver() emits work before
        // finished.
        postWork(true);
        std::lock_guard lock(mutex);
        result = done;
        post();
    }
};

// --- the owner's side ---------------------------------------------------------

RangedFetch::RangedFetch(QObject* parent) : QObject(parent) {
    initCurlOnce();
}

RangedFetch::~RangedFetch() {
    if (job_) {
        // The wakeup breaks curl_multi_poll so the worker sees abort soon; joining keeps the Job
        // alive until its thread is gone.
        job_->abort = true;
        curl_multi_wakeup(job_->multi);
        if (job_->worker.joinable()) {
            job_->worker.join();
        }
    }
}

bool RangedFetch::start(const RangedRequest& request) {
    // A second start while one runs is refused, as are requests without an address, part path,
    // positive total or connection.
    if (busy_ || request.url.isEmpty() || request.partPath.isEmpty() || request.totalBytes <= 0 ||
        request.connections < 1) {
        return false;
    }
    busy_ = true;
    // Shared so deliver() keeps the Job alive while emitting, even after job_ is reset.
    auto job = std::make_shared<Job>();
    job->owner = this;
    job->request = request;
    job->idleTimeout = std::chrono::milliseconds(idleTimeoutMs_);
    job->retryDelaysMs = retryDelaysMs_;
    job->multi = curl_multi_init();
    // Limits connections to the host to the number asked for.
    curl_multi_setopt(job->multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(request.connections));
    job_ = job;
    Job* raw = job.get();
    // The thread gets the raw pointer; job_ keeps the Job until deliver() or the destructor has
    // joined the thread.
    job->worker = std::thread([raw] { raw->run(); });
    return true;
}

// Only asks the worker to stop; the result still arrives through deliver(), as Disconnected unless
// a failure was recorded.
void RangedFetch::stop() {
    if (job_) {
        job_->abort = true;
        curl_multi_wakeup(job_->multi);
    }
}

void RangedFetch::deliver() {
    if (delivering_) {
        return; // a handler runs a nested event loop: the outer round goes on after it
    }
    delivering_ = true;
    // Loops until nothing is pending, so values posted while signals ran are delivered in the same
    // call.
    while (std::shared_ptr<Job> job = job_) {
        std::optional<qint64> begin;
        std::optional<qint64> work;
        std::optional<HttpResult> result;
        {
            std::lock_guard lock(job->mutex);
            begin = std::exchange(job->begin, std::nullopt);
            work = std::exchange(job->work, std::nullopt);
            result = std::exchange(job->result, std::nullopt);
            // Cleared under the lock so anything the worker posts after this take queues a new
            // deliver().
            job->posted = false;
        }
        if (!begin && !work && !result) {
            break;
        }
        if (begin) {
            emit workBegin(*begin);
        }
        if (work) {
            emit this->work(*work);
        }
        if (result) {
            // The worker sets the result as its last step, so the join ends quickly; the state is
            // reset before the signals so a handler can start the next fetch.
            job->worker.join();
            job_.reset();
            busy_ = false;
            delivering_ = false;
            emit workEnd();
            // The last event: a handler may start the next fetch.
            emit finished(*result);
            return;
        }
    }
    delivering_ = false;
}

} // namespace retrieval
