// A row's transfer over HTTP2: the ".part" and the name it goes into, the
// client's events, the resume after a cut, and the rename that finishes it.

#include "retrieval/core/download_queue.h"

#include "retrieval/core/download_naming.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace retrieval {

void DownloadQueue::startTransfer(DownloadRow& asked) {
    // The stored list keeps a user name without its password: ask again.
    const quint64 id = asked.id;
    const QUrl address(asked.url);
    if (!address.userName().isEmpty() && address.password().isEmpty() && view_ != nullptr) {
        const QString password = view_->askPassword(address.toString(QUrl::RemovePassword));
        // The question's own event loop may have deleted the row, added rows
        // (moving the others) or stopped the queue: look the row up again.
        DownloadRow* again = rowById(id);
        if (again == nullptr || downloadsStopped_ || again->state != DownloadState::Pending) {
            nextRow();
            return;
        }
        if (!password.isEmpty()) {
            QUrl withPassword = address;
            withPassword.setPassword(password);
            again->url = withPassword.toString(QUrl::FullyEncoded);
        }
    }
    DownloadRow& row = *rowById(id);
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
        final = freeName(row.title, provisionalExtension(row.url), row.id);
        part = final + kPartSuffix;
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
    transferFromBytes_ = resume.fromBytes;
    http_.get(row.url, std::make_shared<PartFileSink>(part, row.url), resume);
}

QString DownloadQueue::freeName(const QString& base, const QString& extension, quint64 self,
                                const QString& ownPart) {
    // A row holds its name under every extension, its file gone or not, so
    // no other download comes to be shown (and opened) as that row's file.
    QSet<QString> held;
    for (const DownloadRow& r : rows_) {
        if (r.id != self) {
            for (const QString* path : {&r.filePath, &r.partPath}) {
                if (!path->isEmpty()) {
                    held.insert(downloadStemOf(*path));
                }
            }
        }
    }
    const auto free = [&](const QString& stem) {
        // A number yt-dlp's download holds, with whatever parts it has made.
        return !held.contains(stem) && !stemOnDisk(stem, ownPart) && !siteStemHeld(stem);
    };
    if (!base.isEmpty()) {
        for (int n = 0;; ++n) {
            const QString stem = flvDir_ + numberedName(base, n);
            if (free(stem)) {
                return stem + extension;
            }
        }
    }
    // The pass goes on from the number it reached: each number is looked up once.
    for (;; ++fileNumber_) {
        const QString stem = downloadStem(flvDir_, fileNumber_);
        if (free(stem)) {
            return stem + extension;
        }
    }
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
    row.resumeAt = QDeadlineTimer(delayMs);
    if (view_) {
        view_->showStatus(QStringLiteral("%1 Resuming in %2 s (attempt %3 of %4)")
                              .arg(why)
                              .arg((delayMs + 999) / 1000)
                              .arg(attempt)
                              .arg(retryDelaysMs_.size()));
    }
    if (!retry_.isActive() || retry_.remainingTime() > delayMs) {
        retry_.start(delayMs);
    }
    // The wait holds no slot: the pass goes on with the rows after this one.
    nextRow();
}

void DownloadQueue::retryNow() {
    // A run in its pause passes again at once; a transfer under way meanwhile
    // leaves the waiting row to the next pass.
    if (running_ && !downloadsStopped_ && !transferring() && pause_.isActive()) {
        pause_.stop();
        cycle();
    }
}

DownloadQueue::EndedTransfer DownloadQueue::takeTransfer() {
    EndedTransfer ended{transferId_, transferPart_, transferFinal_};
    transferId_ = 0;
    transferPart_.clear();
    transferFinal_.clear();
    return ended;
}

namespace {

// "flv" + number + "video": a name of the numbering rule, not a page's.
bool isNumberedStem(const QString& fileName) {
    static const QRegularExpression numbered(QStringLiteral("^flv\\d+video$"));
    return numbered.match(fileName).hasMatch();
}

// A page's name as a transfer started under it, without its " (n)".
QString baseOfNamedStem(const QString& fileName) {
    static const QRegularExpression counted(QStringLiteral(" \\(\\d+\\)$"));
    QString base = fileName;
    base.remove(counted);
    return base;
}

} // namespace

void DownloadQueue::finishFile(DownloadRow& row, const QString& part, const QString& final,
                               const QString& extension, const QString& serverName) {
    // The provisional name, with the extension the content shows.
    const QString stem = downloadStemOf(final);
    const QString provisional = final.mid(stem.size());
    // Content that shows nothing keeps the server's extension, when it is a
    // download's, else the provisional one.
    const QString serverExtension =
        serverName.isEmpty() ? QString()
                             : QLatin1Char('.') + QFileInfo(serverName).suffix().toLower();
    const QString finalExtension = !extension.isEmpty() ? extension
                                   : downloadExtensions().contains(serverExtension)
                                       ? serverExtension
                                       : provisional;
    QString target = stem + finalExtension;
    const QString stemName = QFileInfo(stem).fileName();
    QString base = row.title;
    if (base.isEmpty() && !isNumberedStem(stemName)) {
        base = baseOfNamedStem(stemName); // named before a restart
    }
    // A server's name counts where the page named nothing.
    const QString serverStem = safeFileStem(QFileInfo(serverName).completeBaseName().isEmpty()
                                                ? serverName
                                                : QFileInfo(serverName).completeBaseName());
    const bool renamedByServer =
        row.title.isEmpty() && !serverStem.isEmpty() && isNumberedStem(stemName);
    if (renamedByServer) {
        base = serverStem;
    }
    // A file that took the name meanwhile stays, and so does a name another row
    // holds; the download takes the next free name.
    QSet<QString> heldByOthers;
    for (const DownloadRow& r : rows_) {
        if (r.id != row.id) {
            for (const QString* path : {&r.filePath, &r.partPath}) {
                if (!path->isEmpty()) {
                    heldByOthers.insert(downloadStemOf(*path));
                }
            }
        }
    }
    if (renamedByServer || heldByOthers.contains(stem) || stemOnDisk(stem, part)) {
        target = freeName(base, finalExtension, row.id, part);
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
    row->receivedBytes = 0;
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
    row->receivedBytes = bytesSoFar;
    const qint64 size = row->sizeBytes;
    if (size <= 0) {
        notifyChanged(row->id);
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
    const qint64 heldBefore = transferFromBytes_;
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
        } else if (const QString notVideo = entryExists(part) ? notVideoReason(head) : QString();
                   !notVideo.isEmpty()) {
            // Nothing for the conversion list; the bytes stay as the ".part"
            // for a Retry.
            failRow(*row, notVideo);
        } else {
            row->hint = result.totalBytes < 0 ? QString::fromLatin1(kNoLengthHint) : QString();
            PartInfo info;
            const QString serverName =
                readPartInfo(part, info) ? contentDispositionFileName(info.disposition) : QString();
            finishFile(*row, part, final, containerExtension(head), serverName);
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
                if (result.cutOff && result.offsetBytes + result.receivedBytes > heldBefore) {
                    // The ".part" grew: the tries count afresh. A server that
                    // sends the same start again and again does not renew them.
                    row->resumeAttempts = 0;
                }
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
    if (result.outcome == HttpResult::Outcome::Disconnected && stoppedByUser_ && view_) {
        view_->showStatus(kStoppedStatus); // after the client's own "Disconnected."
    }
    notifyChanged(id);
    persist(id);
    nextRow();
}

} // namespace retrieval
