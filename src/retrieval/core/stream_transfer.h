#pragma once

// One HLS or DASH stream saved into a file beside the UI thread, shaped like
// HttpClient: start() returns at once, the engine's save runs on a worker,
// and its progress and end come back on the owner's thread through one queued
// hop each (progress coalesced: only the latest figures are delivered).
//
// Contract
// - One save at a time; start() while busy returns false.
// - stop() asks the save to end and returns at once; `finished` follows.
// - Destroying the object stops a save under way and waits for its worker,
//   which the engine's interrupt check makes short.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace retrieval {

struct StreamTransferResult {
    enum class Outcome {
        Complete,  // the file is whole (a live stream: what was recorded)
        Stopped,   // stop() ended a stream with an end; the file is partial
        Failed,    // error holds the reason
        Protected, // DRM: the stream cannot be saved
    };
    Outcome outcome = Outcome::Failed;
    QString error;
    QString extension; // ".mp4" or ".mkv"
    bool live = false;
    qint64 bytesWritten = 0;
    QString variant;             // the variant saved ("320x240, 600 kbit/s"); empty without
    bool fellBack = false;       // a better variant could not be fetched
    std::vector<double> gapsSec; // where a live recording lost a segment
};

class StreamTransfer : public QObject {
    Q_OBJECT
public:
    enum class Format { Hls, Dash };

    explicit StreamTransfer(QObject* parent = nullptr);
    ~StreamTransfer() override;

    // `manifest`: the first manifest's bytes when they were already fetched.
    bool start(const QString& address, Format format, const QString& outputPath,
               const QByteArray& manifest = {});
    // The pauses before each new try of a segment that did not arrive whole
    // (for the next start).
    void setRetryPausesMs(std::vector<int> pausesMs) { retryPausesMs_ = std::move(pausesMs); }
    void stop();
    bool busy() const { return busy_; }

signals:
    // Stream time and duration (0 when live) in milliseconds, bytes written.
    void progress(qint64 streamMs, qint64 durationMs, qint64 bytesWritten);
    void finished(const retrieval::StreamTransferResult& result);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    bool busy_ = false;
    std::vector<int> retryPausesMs_{2000, 4000, 8000, 16000, 32000};
};

} // namespace retrieval
