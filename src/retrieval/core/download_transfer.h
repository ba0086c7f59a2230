#pragma once

// A row's transfer, one kind each, as the download queue's slots run them:
// over HTTP into the row's ".part" (HttpRowTransfer,
// download_queue_transfer.cpp), an HLS or DASH stream saved into it
// (StreamRowTransfer, download_queue_stream.cpp), a page yt-dlp downloads
// itself (SiteRowTransfer, download_queue_ytdlp.cpp). A transfer follows its
// row by identity through the TransferHost while it runs (progress, size,
// status) and ends exactly once with a TransferOutcome, which the queue
// applies to the row: finished, stopped, cut off (tried again later),
// failed, or (HTTP only) a manifest that the same slot saves as a stream.
//
// Its names are reserved before it starts: the row holds its ".part" (or
// yt-dlp's stem) from then on, so no other transfer takes that number.

#include "retrieval/core/http_client.h"
#include "retrieval/core/ranged_fetch.h"
#include "retrieval/core/stream_transfer.h"
#include "retrieval/core/ytdlp_process.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

namespace retrieval {

struct DownloadRow;

struct TransferOutcome {
    enum class Kind {
        Complete, // the part holds the whole file; a yt-dlp row: filePath is its file
        Stopped,  // broken off (Stop, Delete, closing): the row stays pending
        CutOff,   // the connection broke: the row is tried again after a pause
        Failed,   // the row fails: error says why
        Manifest, // the address served a manifest: the row is saved as a stream
    };
    Kind kind = Kind::Failed;
    QString error;            // CutOff, Failed: why
    QString said;             // a status line to show after the end, may be empty
    QString hint;             // what the row keeps to say (Complete, Failed), may be empty
    QString extension;        // Complete: the extension the content shows
    QString serverName;       // Complete: the server's own name for the file
    QString filePath;         // Complete, yt-dlp: the file it made
    qint64 sizeBytes = -1;    // Complete: the file's size when known
    bool discardPart = false; // what the part holds is of no further use
    bool moved = false;       // CutOff: the part grew, the tries count afresh
    StreamTransfer::Format manifest = StreamTransfer::Format::Hls;
};

// What a running transfer may do to the list.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    // The row with this identity; null once it was deleted.
    virtual DownloadRow* transferRow(quint64 id) = 0;
    // The row's cells changed; persist: its new state goes to the store too.
    virtual void transferRowChanged(quint64 id, bool persist) = 0;
    // A line for the status label (shown while it is the only transfer).
    virtual void transferStatus(const QString& text) = 0;
    virtual bool transfersStoppedByUser() const = 0;
};

class Transfer : public QObject {
    Q_OBJECT
public:
    enum class Kind { Http, Stream, Site };

    Transfer(TransferHost& host, quint64 rowId, QString part, QString final)
        : host_(host), rowId_(rowId), part_(std::move(part)), final_(std::move(final)) {}

    virtual Kind kind() const = 0;
    quint64 rowId() const { return rowId_; }
    const QString& part() const { return part_; }
    const QString& final() const { return final_; }
    // Breaks the transfer off; `ended` follows from the event loop.
    virtual void stop() = 0;
    bool stopping() const { return stopping_; }
    // Its share of the speed limit in bytes a second (0: none); a transfer
    // that cannot be limited ignores it.
    virtual void setRateLimit(qint64 bytesPerSecond) { (void)bytesPerSecond; }
    // Bytes of the row's file so far and its whole length (0: not known),
    // for its speed and time left.
    qint64 bytesSoFar() const { return bytesSoFar_; }
    qint64 totalBytes() const { return totalBytes_; }

signals:
    void ended(const retrieval::TransferOutcome& outcome);

protected:
    TransferHost& host_;
    const quint64 rowId_;
    QString part_;
    QString final_;
    bool stopping_ = false;
    qint64 bytesSoFar_ = 0;
    qint64 totalBytes_ = 0;
};

// HTTP into the row's ".part", continued from resume; the client is the
// queue's, lent for this transfer. A large file with a validator goes over
// ConnectionsPerFile connections (RangedFetch) once the first answer has
// written its ".part.info", and a resume of one continues its ranges.
class HttpRowTransfer final : public Transfer {
    Q_OBJECT
public:
    HttpRowTransfer(TransferHost& host, quint64 rowId, QString part, QString final,
                    HttpClient& client);
    ~HttpRowTransfer() override;
    Kind kind() const override { return Kind::Http; }
    // False when the client refused (it is busy).
    bool start(const QString& url, const HttpResume& resume);
    void stop() override;
    void setRateLimit(qint64 bytesPerSecond) override;
    HttpClient& client() { return client_; }

private:
    void onStatus(HttpStatus code, const QString& text);
    void onWorkBegin(qint64 expectedBytes);
    void onWork(qint64 bytesSoFar);
    void onWorkEnd();
    void onFinished(const HttpResult& result);
    bool startRanged(qint64 totalBytes, const QByteArray& validator);

    HttpClient& client_;
    RangedFetch ranged_;
    QString url_;
    int connectionsPerFile_ = 1; // read when the transfer starts
    qint64 rateLimit_ = 0;       // ranges are not limited: a limit keeps one connection
    bool handingOver_ = false;   // the client was let go for the ranges
    qint64 heldBefore_ = 0;      // what the ".part" held when it started
    QList<QMetaObject::Connection> connections_;
};

// An HLS or DASH stream saved from its beginning into the row's ".part".
// Not limited: the stream's segments are fetched by the media engine.
class StreamRowTransfer final : public Transfer {
    Q_OBJECT
public:
    StreamRowTransfer(TransferHost& host, quint64 rowId, QString part, QString final);
    Kind kind() const override { return Kind::Stream; }
    bool start(const QString& url, StreamTransfer::Format format, const QByteArray& manifest,
               std::vector<int> retryPausesMs);
    void stop() override;

private:
    void onProgress(qint64 streamMs, qint64 durationMs, qint64 bytesWritten);
    void onFinished(const StreamTransferResult& result);

    StreamTransfer stream_;
};

// yt-dlp downloading the row's page into its stem's parts.
class SiteRowTransfer final : public Transfer {
    Q_OBJECT
public:
    SiteRowTransfer(TransferHost& host, quint64 rowId, QString sitePart, QString flvDir);
    Kind kind() const override { return Kind::Site; }
    // rateBytesPerSecond: its share of the limit, fixed for its run (0: none).
    void start(const QString& program, const QStringList& arguments, qint64 rateBytesPerSecond);
    void stop() override;
    qint64 rateBytesPerSecond() const { return rate_; }

private:
    void onLine(const QString& text);
    void onFinished(const YtDlpRunResult& result);

    YtDlpProcess process_;
    QString flvDir_;
    qint64 rate_ = 0;
    // Bytes and total of each of its parts (video, sound), and its file.
    std::map<QString, std::pair<qint64, qint64>> parts_;
    QString file_;
};

} // namespace retrieval
