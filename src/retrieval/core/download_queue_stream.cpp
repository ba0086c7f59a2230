// A stream row's save (StreamRowTransfer): StreamTransfer writes the row's
// ".part" from the stream's beginning, its progress is stream time, and its
// end finishes, stops or fails the row like a transfer's.

#include "retrieval/core/download_queue.h"

#include "retrieval/core/download_naming.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace retrieval {

namespace {

// What is handed on of a manifest already fetched; the saver refuses more.
constexpr qint64 kManifestBytesMax = 8 * 1024 * 1024;

QString secondsText(qint64 ms) {
    return QString::number(ms / 1000);
}

// "0:12", "1:02:03": where in the recording.
QString clockText(double sec) {
    const qint64 whole = qint64(std::max(0.0, sec));
    return whole >= 3600
               ? QStringLiteral("%1:%2:%3")
                     .arg(whole / 3600)
                     .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
                     .arg(whole % 60, 2, 10, QLatin1Char('0'))
               : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// What a finished stream's row keeps to say: the variant it fell back to,
// the gaps of a live recording; empty when neither.
QString finishedStreamHint(const StreamTransferResult& result) {
    QStringList said;
    if (result.fellBack) {
        said << (result.variant.isEmpty()
                     ? QStringLiteral(
                           "The best variant could not be fetched; a lower one was saved.")
                     : QStringLiteral("The best variant could not be fetched; the %1 variant was "
                                      "saved.")
                           .arg(result.variant));
    }
    if (!result.gapsSec.empty()) {
        QStringList at;
        for (double sec : result.gapsSec) {
            at << clockText(sec);
        }
        said << (result.gapsSec.size() == 1
                     ? QStringLiteral("The recording has a gap at %1.").arg(at.front())
                     : QStringLiteral("The recording has gaps at %1.").arg(at.join(", ")));
    }
    return said.join(' ');
}

} // namespace

void DownloadQueue::startStream(DownloadRow& row, const QString& part, const QString& final,
                                StreamTransfer::Format format, bool again) {
    // A manifest the row's own transfer brought is handed on, so it is not
    // fetched twice.
    QByteArray manifest;
    if (!again) {
        QFile held(part);
        if (held.open(QIODevice::ReadOnly) &&
            manifestKindOf(fileHead(part)) != ManifestKind::None) {
            manifest = held.read(kManifestBytesMax + 1);
        }
    }
    // Emptied first: a stream cannot be continued from what a stopped save or
    // the manifest's own transfer left, and the ".part.info" says what it holds.
    QString error;
    if (!makeEmptyPart(part, error)) {
        failRow(row, error);
        return;
    }
    row.partPath = part;
    if (!writePartInfo(part, {row.url, -1, {}, format, {}}, error)) {
        failRow(row, error);
        return;
    }
    row.sizeBytes = 0;
    row.progressPercent = 0;
    notifyChanged(row.id);
    persist(row.id);
    if (view_) {
        view_->showStatus(again ? QStringLiteral("The stream starts over from its beginning")
                                : QStringLiteral("Downloading stream"));
    }
    auto transfer = std::make_unique<StreamRowTransfer>(host(), row.id, part, final);
    // Idle: a save of its own for each slot.
    transfer->start(row.url, format, manifest, retryDelaysMs_);
    addTransfer(std::move(transfer));
}

// --- StreamRowTransfer --------------------------------------------------------

StreamRowTransfer::StreamRowTransfer(TransferHost& host, quint64 rowId, QString part, QString final)
    : Transfer(host, rowId, std::move(part), std::move(final)) {
    connect(&stream_, &StreamTransfer::progress, this, &StreamRowTransfer::onProgress);
    connect(&stream_, &StreamTransfer::finished, this, &StreamRowTransfer::onFinished);
}

bool StreamRowTransfer::start(const QString& url, StreamTransfer::Format format,
                              const QByteArray& manifest, std::vector<int> retryPausesMs) {
    stream_.setRetryPausesMs(std::move(retryPausesMs));
    return stream_.start(url, format, part_, manifest);
}

void StreamRowTransfer::stop() {
    stopping_ = true;
    stream_.stop();
}

void StreamRowTransfer::onProgress(qint64 streamMs, qint64 durationMs, qint64 bytesWritten) {
    bytesSoFar_ = bytesWritten;
    DownloadRow* row = host_.transferRow(rowId_);
    if (!row || stopping_) {
        stream_.stop(); // deleted (abandoned) or stopped meanwhile
        if (!row) {
            return;
        }
    }
    const qint64 percentBefore = row->progressPercent;
    row->sizeBytes = bytesWritten;
    row->progressPercent = progressPercent(streamMs, durationMs);
    // At most one write per whole percent.
    host_.transferRowChanged(rowId_, row->progressPercent != percentBefore);
    host_.transferStatus(durationMs > 0
                             ? QStringLiteral("Stream: %1 of %2 seconds, %3 bytes.")
                                   .arg(secondsText(streamMs), secondsText(durationMs))
                                   .arg(bytesWritten)
                             : QStringLiteral("Recording live stream: %1 seconds, %2 bytes.")
                                   .arg(secondsText(streamMs))
                                   .arg(bytesWritten));
}

void StreamRowTransfer::onFinished(const StreamTransferResult& result) {
    using Outcome = StreamTransferResult::Outcome;
    using Kind = TransferOutcome::Kind;
    TransferOutcome outcome;
    if (result.outcome == Outcome::Complete) {
        outcome.kind = Kind::Complete;
        outcome.sizeBytes = result.bytesWritten;
        outcome.hint = finishedStreamHint(result);
        outcome.said = outcome.hint;
        const QString shown = containerExtension(fileHead(part_));
        outcome.extension = shown.isEmpty() ? result.extension : shown;
    } else if (result.outcome == Outcome::Stopped ||
               (result.outcome == Outcome::Failed && stopping_)) {
        // Pending with its ".part", like any stopped transfer; an empty one goes.
        outcome.kind = Kind::Stopped;
        outcome.discardPart = partSize(part_) == 0;
        outcome.said = host_.transfersStoppedByUser()
                           ? DownloadQueue::kStoppedStatus +
                                 QStringLiteral("; the stream starts over next time")
                           : QStringLiteral("Stream stopped; it starts over next time");
    } else {
        // A partial stream is of no use to the next try, which starts over.
        outcome.kind = Kind::Failed;
        outcome.discardPart = true;
        outcome.error = result.outcome == Outcome::Protected
                            ? QStringLiteral("This stream is protected and cannot be saved")
                            : result.error;
    }
    emit ended(outcome);
}

} // namespace retrieval
