// A row's transfer over HTTP2: the ".part" and the name it goes into, the
// client's events, the resume after a cut, and the rename that finishes it.

#include "retrieval/core/download_queue.h"

#include "retrieval/core/download_naming.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace retrieval {

void DownloadQueue::startTransfer(DownloadRow& row) {
    if (!row.format.isEmpty()) {
        startSiteDownload(row);
        return;
    }
    if (flvDir_.isEmpty()) {
        failRow(row, QStringLiteral("There is no download folder."));
        nextRow();
        return;
    }
    // A video folder removed meanwhile is made again.
    std::error_code madeError;
    std::filesystem::create_directories(std::filesystem::path(flvDir_.toStdWString()), madeError);
    if (madeError || !QFileInfo(flvDir_).isDir()) {
        failRow(row,
                QStringLiteral("Cannot make the video folder %1: %2")
                    .arg(flvDir_, QString::fromLocal8Bit(madeError ? madeError.message()
                                                                   : std::string("not a folder"))));
        nextRow();
        return;
    }
    if (row.partPath.isEmpty() || !entryExists(row.partPath)) {
        row.partPath = findOrphanPart(flvDir_, row.url, [this](const QString& part) {
            return std::any_of(rows_.begin(), rows_.end(),
                               [&part](const DownloadRow& r) { return r.partPath == part; });
        });
    }
    QString part;
    QString final;
    HttpResume resume;
    std::optional<StreamTransfer::Format> stream = streamFormatOf(row.url);
    if (!row.partPath.isEmpty()) {
        part = row.partPath;
        final = part.chopped(kPartSuffix.size());
        resume.fromBytes = partSize(part);
        PartInfo info;
        if (readPartInfo(part, info)) {
            resume.totalBytes = info.totalBytes;
            resume.validator = info.validator;
            if (info.stream) {
                stream = info.stream; // the address served a manifest
            }
        }
    }
    if (part.isEmpty() || entryExists(final)) {
        for (;; ++fileNumber_) {
            final = downloadFileName(flvDir_, fileNumber_, row.url);
            part = final + kPartSuffix;
            if (!downloadNumberInUse(flvDir_, fileNumber_) && nameFree(final, part)) {
                break;
            }
        }
        resume = {};
        if (!row.partPath.isEmpty() && row.partPath != part) {
            removePart(row.partPath);
        }
    }
    if (stream) {
        startStream(row, part, final, *stream, resume.fromBytes > 0);
        return;
    }
    if (view_) {
        view_->showStatus(row.resumeAttempts > 0
                              ? QStringLiteral("Resuming download (attempt %1 of %2)")
                                    .arg(row.resumeAttempts)
                                    .arg(retryDelaysMs_.size())
                              : QStringLiteral("Downloading video"));
    }
    if (resume.fromBytes == 0) {
        // The file exists from here on, so a read-only folder fails before
        // anything is fetched.
        QString error;
        if (!makeEmptyPart(part, error)) {
            failRow(row, error);
            nextRow();
            return;
        }
        QFile::remove(partInfoPath(part));
    }
    row.partPath = part;
    // Stored before the first byte, so a program that dies mid-transfer
    // finds the ".part" again.
    persist(row.id);
    transferId_ = row.id;
    transferPart_ = part;
    transferFinal_ = final;
    http_.get(row.url, std::make_shared<PartFileSink>(part, row.url), resume);
}

bool DownloadQueue::nameFree(const QString& final, const QString& part) const {
    if (entryExists(final) || entryExists(part)) {
        return false;
    }
    // A number yt-dlp's download holds, with whatever parts it has made.
    if (siteStemHeld(final.left(final.lastIndexOf(QLatin1Char('.'))))) {
        return false;
    }
    // A done row whose file has gone keeps its name, so no other download
    // comes to be shown (and opened) as that row's file.
    return std::none_of(rows_.begin(), rows_.end(),
                        [&final](const DownloadRow& r) { return r.filePath == final; });
}

void DownloadQueue::resumeLater(DownloadRow& row, const QString& why) {
    const int attempt = row.resumeAttempts + 1;
    if (attempt > int(retryDelaysMs_.size())) {
        failRow(row, why);
        nextRow();
        return;
    }
    row.resumeAttempts = attempt;
    const int delayMs = retryDelaysMs_[std::size_t(attempt - 1)];
    if (view_) {
        view_->showStatus(QStringLiteral("%1 Resuming in %2 s (attempt %3 of %4)")
                              .arg(why)
                              .arg((delayMs + 999) / 1000)
                              .arg(attempt)
                              .arg(retryDelaysMs_.size()));
    }
    retryId_ = row.id;
    retry_.start(delayMs);
}

void DownloadQueue::retryNow() {
    DownloadRow* row = rowById(retryId_);
    retryId_ = 0;
    if (!row || downloadsStopped_ || !running_) {
        nextRow();
        return;
    }
    startTransfer(*row);
}

DownloadQueue::EndedTransfer DownloadQueue::takeTransfer() {
    EndedTransfer ended{transferId_, transferPart_, transferFinal_};
    transferId_ = 0;
    transferPart_.clear();
    transferFinal_.clear();
    return ended;
}

void DownloadQueue::finishFile(DownloadRow& row, const QString& part, const QString& final,
                               const QString& extension) {
    // The provisional name's number, with the extension the content shows.
    const QString folder = QFileInfo(final).absolutePath() + QLatin1Char('/');
    QString target = final;
    if (!extension.isEmpty()) {
        target = final.left(final.lastIndexOf(QLatin1Char('.'))) + extension;
    }
    // A file that took the name meanwhile stays, and so does a name another row
    // holds; the download takes the next free number.
    while (!nameFree(target, QString())) {
        ++fileNumber_;
        if (downloadNumberInUse(folder, fileNumber_)) {
            continue;
        }
        target = extension.isEmpty() ? downloadFileName(folder, fileNumber_, row.url)
                                     : downloadStem(folder, fileNumber_) + extension;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        failRow(
            row,
            QStringLiteral("Cannot rename %1 to %2: %3").arg(part, target, systemErrorText(errno)));
        return;
    }
    QFile::remove(partInfoPath(part));
    row.partPath.clear();
    row.filePath = target;
    row.state = DownloadState::Done;
    row.resumeAttempts = 0;
    notifyChanged(row.id);
    emit fileFinished(target);
}

void DownloadQueue::HTTP2Status(HttpStatus, const QString& text) {
    if (view_) {
        view_->showStatus(text);
    }
}

void DownloadQueue::HTTP2WorkBegin(qint64 expectedBytes) {
    DownloadRow* row = rowById(transferId_);
    if (!row) {
        return;
    }
    row->progressPercent = 0;
    if (expectedBytes > 0) {
        row->sizeBytes = expectedBytes;
        if (view_) {
            view_->showStatus(QStringLiteral("Transfering: ") + QString::number(expectedBytes));
        }
    }
    notifyChanged(row->id);
    persist(row->id);
}

void DownloadQueue::HTTP2Work(qint64 bytesSoFar) {
    if (downloadsStopped_) {
        http_.disconnect();
    }
    DownloadRow* row = rowById(transferId_);
    if (!row) {
        return;
    }
    const qint64 size = row->sizeBytes;
    if (size <= 0) {
        if (view_) {
            view_->showStatus(QString::number(bytesSoFar) + QStringLiteral(" bytes."));
        }
        return;
    }
    if (view_) {
        view_->showStatus(QString::number(bytesSoFar) + QStringLiteral(" bytes of ") +
                          QString::number(size) + QStringLiteral(" bytes."));
    }
    const qint64 percent = progressPercent(bytesSoFar, size);
    if (percent != row->progressPercent) {
        row->progressPercent = percent;
        persist(row->id); // at most one write per whole percent
    }
    notifyChanged(row->id);
}

void DownloadQueue::HTTP2WorkEnd() {
    if (view_) {
        view_->showStatus(QStringLiteral("Done"));
    }
}

void DownloadQueue::HTTP2Finished(const HttpResult& result) {
    const auto [id, part, final] = takeTransfer();
    DownloadRow* row = rowById(id);
    if (!row) {
        removePart(part); // the row was deleted: the transfer is abandoned
        nextRow();
        return;
    }
    if (result.complete()) {
        const QByteArray head = fileHead(part);
        const ManifestKind manifest = manifestKindOf(head);
        if (manifest != ManifestKind::None && downloadsStopped_) {
            // Stopped meanwhile: the next turn fetches the manifest again.
            removePart(part);
            row->partPath.clear();
        } else if (manifest != ManifestKind::None) {
            // The address served a manifest: the row is a stream, saved into the same part.
            startStream(*row, part, final,
                        manifest == ManifestKind::Hls ? StreamTransfer::Format::Hls
                                                      : StreamTransfer::Format::Dash,
                        false);
            return;
        } else {
            row->hint = result.totalBytes < 0 ? QString::fromLatin1(kNoLengthHint) : QString();
            finishFile(*row, part, final, containerExtension(head));
        }
    } else if (result.outcome == HttpResult::Outcome::Failed) {
        if (result.restartNeeded) {
            // What is held cannot be continued: the next try starts over.
            removePart(part);
            row->partPath.clear();
        }
        if (result.cutOff || result.restartNeeded) {
            persist(id);
            if (!downloadsStopped_) {
                resumeLater(*row, result.error);
                return;
            }
            // Cut while the user stopped: pending, like a Stop.
        } else {
            failRow(*row, result.error);
        }
    } else if (!row->partPath.isEmpty() && partSize(row->partPath) == 0) {
        // Stopped before anything arrived: no empty ".part" is left behind.
        removePart(row->partPath);
        row->partPath.clear();
    }
    // Disconnected (Stop, closing): the row stays pending with its part file.
    persist(id);
    nextRow();
}

} // namespace retrieval
