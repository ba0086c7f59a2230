#pragma once

// A large file fetched over several connections at once: its rest split into
// ranges ("Range: bytes=a-b" with If-Range), each written at its own offset
// into the row's ".part", all on one libcurl multi handle on a thread of the
// fetch's own. Each range's progress is kept in the ".part.ranges" beside the
// ".part" (written atomically, at most about twice a second and when the
// fetch ends), so a cut range, a Stop or a killed program continues where
// the ranges were, never from a byte that was not written.
//
// Contract
// - start() takes what the first answer taught: the address, the whole length
//   and the validator (the strong ETag, else Last-Modified), as the
//   ".part.info" keeps them. Whatever the ".part" holds from its start is kept
//   (a single transfer handed over after its first bytes, or a resume after a
//   restart); with a ".part.ranges" of the same length and validator the
//   ranges continue from there. A ".part.ranges" of another version, or one
//   that claims more than the ".part" holds, starts the file over.
// - Completeness is proven as for a single transfer: every range holds all its
//   bytes and the ".part" is exactly the announced length; only then is
//   finished() Complete, and the caller gives the file its final name. The
//   ".part.ranges" is gone then.
// - A connection left idle while ranges are under way takes the upper half of
//   the one with the most left (when that is at least two
//   kRangedMinimumRangeBytes), so a slow connection does not hold up the end.
// - A server that does not answer ranges (a 200 to a range request carrying
//   the same validator and length, or none) gets one connection: that answer
//   becomes the whole file from its first byte, the other requests end. A
//   206 of another part than asked, or a 416, starts one plain request.
// - A change of the file on the server (If-Range answered 200 with another
//   validator or length, a 206 of another validator or total) starts the file
//   over in ranges, with the new validator written into the ".part.info"; a
//   file that changes three times, or that no longer fits ranges, ends Failed
//   with restartNeeded (the caller starts over with one connection).
// - A range cut off (the connection closed or reset, an error status, nothing
//   for the idle time) is asked again from its last byte at once when it
//   took the range further, else after the pauses of setRetryDelaysMs; past
//   them the fetch ends Failed with cutOff, its ranges kept for a later
//   start().
// - stop() ends every connection at once; finished() then reports
//   Disconnected with the ranges kept. The destructor does the same without
//   reporting.
// - Events reach the owner's thread through one queued hop, as HttpClient's:
//   workBegin(whole length) when the fetch starts (again after a start over),
//   work(bytes held) about 25 times a second at most, workEnd, finished. The
//   result's offsetBytes is what the ".part" held at the start and
//   offsetBytes + receivedBytes what it holds at the end.
//
// Wiring it into the queue's HTTP transfer (a handful of lines; bench/
// ranged_main.cpp does the same hand-over)
// - A RangedFetch beside HTTP2, its workBegin, work, workEnd and finished
//   connected to the same handlers as HTTP2's (they take the same values), and
//   connections = platform::readOption(store, options::ConnectionsPerFile).
// - A fresh transfer starts as today with HTTP2; its first answer writes the
//   ".part.info". In HTTP2WorkBegin:
//     PartInfo info;
//     if (readPartInfo(part, info) &&
//         rangedFetchFits(expectedBytes, info.validator, connections)) {
//         handingOver_ = true;
//         http_.disconnect();
//     }
//   and first thing in HTTP2Finished:
//     if (std::exchange(handingOver_, false) && !downloadsStopped_ &&
//         result.outcome == HttpResult::Outcome::Disconnected &&
//         readPartInfo(part, info)) {
//         transferFromBytes_ = heldBytes(part, info.totalBytes, info.validator);
//         ranged_.start({row.url, part, info.totalBytes, info.validator, connections});
//         return; // the transfer's row, part and final name stay
//     }
// - A resume (startTransfer with a ".part" whose ".part.info" fits) calls
//   ranged_.start() instead of http_.get(), with transferFromBytes_ set to
//   heldBytes(part, totalBytes, validator), which counts the ranges held.
// - Stop calls ranged_.stop() where it calls http_.disconnect(). A fresh
//   ".part" clears its ".part.ranges" with its ".part.info" (removePart
//   removes all three), so no old ranges are read for it.

#include "retrieval/core/http_client.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace retrieval {

// Files up to this length are fetched over one connection.
inline constexpr qint64 kRangedMinimumBytes = 16LL * 1024 * 1024;
// A range is never cut smaller than this.
inline constexpr qint64 kRangedMinimumRangeBytes = 1024 * 1024;

// Whether a file goes over several connections: longer than
// kRangedMinimumBytes, a validator to ask If-Range with, and more than one
// connection allowed.
bool rangedFetchFits(qint64 totalBytes, const QByteArray& validator, int connections);

// One range of the file: [startBytes, endBytes), doneBytes of it written from
// its start.
struct ByteRange {
    qint64 startBytes = 0;
    qint64 endBytes = 0;
    qint64 doneBytes = 0;
    qint64 lengthBytes() const { return endBytes - startBytes; }
    bool complete() const { return doneBytes >= lengthBytes(); }
    bool operator==(const ByteRange&) const = default;
};

// The ranges of one version of a file, as the ".part.ranges" keeps them.
struct RangePlan {
    qint64 totalBytes = -1;
    QByteArray validator;
    std::vector<ByteRange> ranges;
    qint64 heldBytes() const;
    bool complete() const;
    // The furthest byte any range claims.
    qint64 extentBytes() const;
};

// The file split for connections: the first heldPrefixBytes are held, the
// rest is cut into at most `connections` ranges of at least
// kRangedMinimumRangeBytes; the first range starts at 0 with the prefix done.
RangePlan planRanges(qint64 totalBytes, const QByteArray& validator, qint64 heldPrefixBytes,
                     int connections);
// False when there is none or it cannot be read as a plan.
bool readRangePlan(const QString& partPath, RangePlan& plan);
// Atomic: a killed program leaves the old plan or the new one. Returns false
// with error set (naming the file and the reason).
bool writeRangePlan(const QString& partPath, const RangePlan& plan, QString& error);
// What a start() with these values would take from the ".part" and its
// ".part.ranges": the bytes held, never more than the ".part" holds.
qint64 heldBytes(const QString& partPath, qint64 totalBytes, const QByteArray& validator);

struct RangedRequest {
    QString url;
    QString partPath;
    qint64 totalBytes = -1;
    QByteArray validator;
    int connections = 1;
    QString userAgent = QString(); // empty: kHttpUserAgent
};

class RangedFetch : public QObject {
    Q_OBJECT
public:
    explicit RangedFetch(QObject* parent = nullptr);
    // Ends the connections and waits for the fetch's thread; the ranges stay.
    ~RangedFetch() override;

    // Refused (false, nothing happens) while busy, or without an address, a
    // ".part" path, a length or a connection.
    bool start(const RangedRequest& request);
    void stop();
    bool busy() const { return busy_; }

    // How long a connection may receive nothing before it counts as cut.
    void setIdleTimeoutMs(int idleTimeoutMs) { idleTimeoutMs_ = idleTimeoutMs; }
    // The pauses before a range that brought nothing is asked again.
    void setRetryDelaysMs(std::vector<int> delaysMs) { retryDelaysMs_ = std::move(delaysMs); }

signals:
    void workBegin(qint64 expectedBytes);
    void work(qint64 bytesSoFar);
    void workEnd();
    void finished(const retrieval::HttpResult& result);

private:
    struct Job;
    void deliver();

    int idleTimeoutMs_ = kHttpIdleTimeoutMs;
    std::vector<int> retryDelaysMs_{1000, 2000, 4000};
    bool busy_ = false;
    bool delivering_ = false;
    std::shared_ptr<Job> job_;
};

} // namespace retrieval
