// A stream row's save: StreamTransfer writes the row's ".part" from the
// stream's beginning, its progress is stream time, and its end finishes,
// stops or fails the row like a transfer's.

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
        nextRow();
        return;
    }
    row.partPath = part;
    if (!writePartInfo(part, {row.url, -1, {}, format, {}}, error)) {
        failRow(row, error);
        nextRow();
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
    transferId_ = row.id;
    transferPart_ = part;
    transferFinal_ = final;
    stream_.setRetryPausesMs(retryDelaysMs_);
    stream_.start(row.url, format, part, manifest); // idle: one transfer at a time
}

void DownloadQueue::streamProgress(qint64 streamMs, qint64 durationMs, qint64 bytesWritten) {
    DownloadRow* row = rowById(transferId_);
    if (!row || downloadsStopped_) {
        stream_.stop(); // deleted (abandoned) or stopped meanwhile
        if (!row) {
            return;
        }
    }
    const qint64 percentBefore = row->progressPercent;
    row->sizeBytes = bytesWritten;
    row->progressPercent = progressPercent(streamMs, durationMs);
    notifyChanged(row->id);
    if (row->progressPercent != percentBefore) {
        persist(row->id); // at most one write per whole percent
    }
    if (view_) {
        view_->showStatus(durationMs > 0
                              ? QStringLiteral("Stream: %1 of %2 seconds, %3 bytes.")
                                    .arg(secondsText(streamMs), secondsText(durationMs))
                                    .arg(bytesWritten)
                              : QStringLiteral("Recording live stream: %1 seconds, %2 bytes.")
                                    .arg(secondsText(streamMs))
                                    .arg(bytesWritten));
    }
}

void DownloadQueue::streamFinished(const StreamTransferResult& result) {
    const auto [id, part, final] = takeTransfer();
    DownloadRow* row = rowById(id);
    if (!row) {
        removePart(part); // the row was deleted: the save is abandoned
        nextRow();
        return;
    }
    using Outcome = StreamTransferResult::Outcome;
    if (result.outcome == Outcome::Complete) {
        row->sizeBytes = result.bytesWritten;
        row->hint = finishedStreamHint(result);
        if (view_ && !row->hint.isEmpty()) {
            view_->showStatus(row->hint);
        }
        const QString shown = containerExtension(fileHead(part));
        finishFile(*row, part, final, shown.isEmpty() ? result.extension : shown);
    } else if (result.outcome == Outcome::Stopped ||
               (result.outcome == Outcome::Failed && downloadsStopped_)) {
        // Pending with its ".part", like any stopped transfer; an empty one goes.
        if (partSize(part) == 0) {
            removePart(part);
            row->partPath.clear();
        }
        if (view_) {
            view_->showStatus(stoppedByUser_
                                  ? kStoppedStatus +
                                        QStringLiteral("; the stream starts over next time")
                                  : QStringLiteral("Stream stopped; it starts over next time"));
        }
    } else {
        // A partial stream is of no use to the next try, which starts over.
        removePart(part);
        row->partPath.clear();
        failRow(*row, result.outcome == Outcome::Protected
                          ? QStringLiteral("This stream is protected and cannot be saved")
                          : result.error);
    }
    notifyChanged(id);
    persist(id);
    nextRow();
}

} // namespace retrieval
