// A row's transfer over HTTP: the ".part" and the name it goes into, the
// client's events (HttpRowTransfer), the resume after a cut, and the rename
// that finishes it.

#include "retrieval/core/download_queue.h"

#include "platform/settings_store.h"
#include "platform/user_options.h"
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
        if (again == nullptr || downloadsStopped_ || again->state != DownloadState::Pending ||
            again->heldByUser || transferOf(id) != nullptr) {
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
            return;
        }
        QFile::remove(partInfoPath(part));
        QFile::remove(partRangesPath(part)); // no old ranges are read for a fresh part
    }
    row.partPath = part;
    // Stored before the first byte, so a program that dies mid-transfer
    // finds the ".part" again.
    persist(row.id);
    auto transfer = std::make_unique<HttpRowTransfer>(host(), row.id, part, final, freeClient());
    transfer->setRateLimit(httpRateShare(1)); // its share from the first byte
    if (transfer->start(row.url, resume)) {
        addTransfer(std::move(transfer));
    }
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
}

void DownloadQueue::retryNow() {
    // A run in its pause passes again at once; a transfer under way meanwhile
    // leaves the waiting row to the next pass.
    if (running_ && !downloadsStopped_ && !transferring() && pause_.isActive()) {
        pause_.stop();
        cycle();
    }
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

// --- HttpRowTransfer ----------------------------------------------------------

HttpRowTransfer::HttpRowTransfer(TransferHost& host, quint64 rowId, QString part, QString final,
                                 HttpClient& client)
    : Transfer(host, rowId, std::move(part), std::move(final)), client_(client) {}

HttpRowTransfer::~HttpRowTransfer() {
    for (const QMetaObject::Connection& c : connections_) {
        QObject::disconnect(c);
    }
    if (!connections_.isEmpty()) {
        client_.disconnect(); // still under way: the client lets go soon
    }
}

bool HttpRowTransfer::start(const QString& url, const HttpResume& resume) {
    url_ = url;
    heldBefore_ = resume.fromBytes;
    bytesSoFar_ = resume.fromBytes;
    platform::UserSettingsStore settings; // read at each start: a change applies to the next
    connectionsPerFile_ = platform::readOption(settings, platform::options::ConnectionsPerFile);
    // The ranges' events come the same way as the client's.
    connect(&ranged_, &RangedFetch::workBegin, this, &HttpRowTransfer::onWorkBegin);
    connect(&ranged_, &RangedFetch::work, this, &HttpRowTransfer::onWork);
    connect(&ranged_, &RangedFetch::workEnd, this, &HttpRowTransfer::onWorkEnd);
    connect(&ranged_, &RangedFetch::finished, this, &HttpRowTransfer::onFinished);
    if (resume.fromBytes > 0 && startRanged(resume.totalBytes, resume.validator)) {
        return true;
    }
    connections_ = {
        connect(&client_, &HttpClient::status, this, &HttpRowTransfer::onStatus),
        connect(&client_, &HttpClient::workBegin, this, &HttpRowTransfer::onWorkBegin),
        connect(&client_, &HttpClient::work, this, &HttpRowTransfer::onWork),
        connect(&client_, &HttpClient::workEnd, this, &HttpRowTransfer::onWorkEnd),
        connect(&client_, &HttpClient::finished, this, &HttpRowTransfer::onFinished),
    };
    if (!client_.get(url, std::make_shared<PartFileSink>(part_, url), resume)) {
        for (const QMetaObject::Connection& c : std::exchange(connections_, {})) {
            QObject::disconnect(c);
        }
        return false;
    }
    return true;
}

bool HttpRowTransfer::startRanged(qint64 totalBytes, const QByteArray& validator) {
    // A ".part" already in ranges holds bytes past holes: only the ranges
    // can continue it, on one connection if that is all that is allowed.
    RangePlan plan;
    const bool inRanges = readRangePlan(part_, plan) && plan.totalBytes == totalBytes &&
                          plan.validator == validator && !validator.isEmpty() && totalBytes > 0;
    const bool fits =
        rateLimit_ == 0 && rangedFetchFits(totalBytes, validator, connectionsPerFile_);
    if (!inRanges && !fits) {
        return false;
    }
    heldBefore_ = heldBytes(part_, totalBytes, validator);
    bytesSoFar_ = heldBefore_;
    // The ranges wait and speak as the queue's client was told.
    ranged_.setIdleTimeoutMs(client_.idleTimeoutMs());
    return ranged_.start({url_, part_, totalBytes, validator, std::max(1, connectionsPerFile_),
                          client_.userAgent()});
}

void HttpRowTransfer::stop() {
    stopping_ = true;
    // Breaks off at once, also while the server sends nothing.
    client_.disconnect();
    ranged_.stop();
}

void HttpRowTransfer::setRateLimit(qint64 bytesPerSecond) {
    rateLimit_ = bytesPerSecond;
    client_.setMaxReceiveBytesPerSecond(bytesPerSecond);
}

void HttpRowTransfer::onStatus(HttpStatus, const QString& text) {
    if (!handingOver_) { // the client let go for the ranges: not a stop to show
        host_.transferStatus(text);
    }
}

void HttpRowTransfer::onWorkBegin(qint64 expectedBytes) {
    DownloadRow* row = host_.transferRow(rowId_);
    if (!row) {
        return;
    }
    row->progressPercent = 0;
    row->receivedBytes = 0;
    if (expectedBytes > 0) {
        row->sizeBytes = expectedBytes;
        host_.transferStatus(QStringLiteral("Transfering: ") + QString::number(expectedBytes));
    }
    totalBytes_ = std::max<qint64>(0, row->sizeBytes);
    host_.transferRowChanged(rowId_, true);
    // The first answer wrote the ".part.info": a file that fits goes on in ranges.
    PartInfo info;
    if (!ranged_.busy() && !stopping_ && rateLimit_ == 0 && readPartInfo(part_, info) &&
        rangedFetchFits(info.totalBytes, info.validator, connectionsPerFile_)) {
        handingOver_ = true;
        client_.disconnect();
    }
}

void HttpRowTransfer::onWork(qint64 bytesSoFar) {
    if (stopping_ && !connections_.isEmpty()) {
        client_.disconnect();
    }
    bytesSoFar_ = bytesSoFar;
    DownloadRow* row = host_.transferRow(rowId_);
    if (!row) {
        return;
    }
    row->receivedBytes = bytesSoFar;
    const qint64 size = row->sizeBytes;
    if (size <= 0) {
        host_.transferRowChanged(rowId_, false);
        host_.transferStatus(QString::number(bytesSoFar) + QStringLiteral(" bytes."));
        return;
    }
    host_.transferStatus(QString::number(bytesSoFar) + QStringLiteral(" bytes of ") +
                         QString::number(size) + QStringLiteral(" bytes."));
    const qint64 percent = progressPercent(bytesSoFar, size);
    const bool wholePercent = percent != row->progressPercent;
    row->progressPercent = percent;
    // At most one write per whole percent.
    host_.transferRowChanged(rowId_, wholePercent);
}

void HttpRowTransfer::onWorkEnd() {
    host_.transferStatus(QStringLiteral("Done"));
}

void HttpRowTransfer::onFinished(const HttpResult& result) {
    for (const QMetaObject::Connection& c : std::exchange(connections_, {})) {
        QObject::disconnect(c);
    }
    PartInfo info;
    if (std::exchange(handingOver_, false) && !stopping_ &&
        result.outcome == HttpResult::Outcome::Disconnected && readPartInfo(part_, info) &&
        startRanged(info.totalBytes, info.validator)) {
        return; // the row, its part and its final name stay
    }
    using Kind = TransferOutcome::Kind;
    TransferOutcome outcome;
    if (result.complete()) {
        const QByteArray head = fileHead(part_);
        const ManifestKind manifest = manifestKindOf(head);
        if (manifest != ManifestKind::None && stopping_) {
            // Stopped meanwhile: the next turn fetches the manifest again.
            outcome.kind = Kind::Stopped;
            outcome.discardPart = true;
        } else if (manifest != ManifestKind::None) {
            // The address served a manifest: the row is a stream, saved into the same part.
            outcome.kind = Kind::Manifest;
            outcome.manifest = manifest == ManifestKind::Hls ? StreamTransfer::Format::Hls
                                                             : StreamTransfer::Format::Dash;
        } else if (const QString notVideo = entryExists(part_) ? notVideoReason(head) : QString();
                   !notVideo.isEmpty()) {
            // Nothing for the conversion list; the bytes stay as the ".part"
            // for a Retry.
            outcome.kind = Kind::Failed;
            outcome.error = notVideo;
        } else {
            outcome.kind = Kind::Complete;
            outcome.hint = result.totalBytes < 0 ? QString::fromLatin1(kNoLengthHint) : QString();
            PartInfo info;
            outcome.serverName = readPartInfo(part_, info)
                                     ? contentDispositionFileName(info.disposition)
                                     : QString();
            outcome.extension = containerExtension(head);
        }
    } else if (result.outcome == HttpResult::Outcome::Failed) {
        // What is held cannot be continued: the next try starts over.
        outcome.discardPart = result.restartNeeded;
        if (result.cutOff || result.restartNeeded) {
            // Cut while the user stopped: pending, like a Stop.
            outcome.kind = stopping_ ? Kind::Stopped : Kind::CutOff;
            outcome.error = result.error;
            outcome.moved =
                result.cutOff && result.offsetBytes + result.receivedBytes > heldBefore_;
        } else {
            outcome.kind = Kind::Failed;
            outcome.error = result.error;
        }
    } else {
        // Disconnected (Stop, closing): the row stays pending with its part
        // file; stopped before anything arrived, no empty ".part" is left.
        outcome.kind = Kind::Stopped;
        outcome.discardPart = partSize(part_) == 0;
        if (host_.transfersStoppedByUser()) {
            outcome.said = DownloadQueue::kStoppedStatus; // after the client's own "Disconnected."
        }
    }
    emit ended(outcome);
}

} // namespace retrieval
