#include "retrieval/core/download_queue.h"

#include "platform/shell_opener.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_naming.h"
#include "retrieval/core/page_media_scan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace retrieval {

namespace {

const QString kPartSuffix = QStringLiteral(".part");

bool fileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Any directory entry at path, a dangling link included.
bool entryExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

qint64 entrySize(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() ? 0 : info.size();
}

void removePart(const QString& part) {
    if (!part.isEmpty()) {
        QFile::remove(part);
        QFile::remove(partInfoPath(part));
    }
}

DownloadRow fromStored(const StoredDownload& stored) {
    DownloadRow row;
    static_cast<StoredDownload&>(row) = stored;
    return row;
}

QByteArray headOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kContainerHeadBytes) : QByteArray();
}

// The address names a manifest by its path's extension.
std::optional<StreamTransfer::Format> streamFormatOf(const QString& url) {
    switch (mediaKindOfAddress(QUrl(url))) {
    case MediaKind::Hls:
        return StreamTransfer::Format::Hls;
    case MediaKind::Dash:
        return StreamTransfer::Format::Dash;
    default:
        return std::nullopt;
    }
}

// Numbering skips every number whose finished file exists under any extension
// a download can end with, or whose ".part" exists.
bool numberTaken(const QString& flvDir, int fileNumber) {
    if (downloadNumberTaken(flvDir, fileNumber)) {
        return true;
    }
    const QString stem = downloadStem(flvDir, fileNumber);
    for (const QString& extension : downloadExtensions()) {
        if (entryExists(stem + extension) || entryExists(stem + extension + kPartSuffix)) {
            return true;
        }
    }
    return false;
}

QString secondsText(qint64 ms) {
    return QString::number(ms / 1000);
}

// A ".part" that a request writes, with its ".part.info" written beside it
// whenever the body starts from the beginning (the first response).
class PartFileSink final : public FileSink {
public:
    PartFileSink(const QString& path, QString url) : FileSink(path), url_(std::move(url)) {}

    bool open(const HttpBodyStart& start, QString& error) override {
        if (!FileSink::open(start, error)) {
            return false;
        }
        if (start.offsetBytes == 0) {
            return writePartInfo(path(), {url_, start.totalBytes, start.validator}, error);
        }
        return true;
    }

private:
    QString url_;
};

} // namespace

bool doneFileMissing(const DownloadRow& row) {
    return row.state == DownloadState::Done && !fileExists(row.filePath);
}

QString partInfoPath(const QString& partPath) {
    return partPath + QStringLiteral(".info");
}

bool readPartInfo(const QString& partPath, PartInfo& info) {
    QFile file(partInfoPath(partPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    bool haveUrl = false;
    for (const QByteArray& line : lines) {
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "url") {
            info.url = QString::fromUtf8(value);
            haveUrl = true;
        } else if (key == "total") {
            bool ok = false;
            const qint64 total = value.toLongLong(&ok);
            info.totalBytes = ok ? total : -1;
        } else if (key == "validator") {
            info.validator = value;
        } else if (key == "stream") {
            if (value == "hls") {
                info.stream = StreamTransfer::Format::Hls;
            } else if (value == "dash") {
                info.stream = StreamTransfer::Format::Dash;
            }
        }
    }
    return haveUrl;
}

bool writePartInfo(const QString& partPath, const PartInfo& info, QString& error) {
    QByteArray text = "url " + info.url.toUtf8() + "\ntotal " +
                      QByteArray::number(info.totalBytes) + "\nvalidator " + info.validator + "\n";
    if (info.stream) {
        text += *info.stream == StreamTransfer::Format::Hls ? "stream hls\n" : "stream dash\n";
    }
    QSaveFile file(partInfoPath(partPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

qint64 progressPercent(qint64 bytesSoFar, qint64 sizeBytes) {
    if (sizeBytes <= 0) {
        return 0;
    }
    const qint64 numerator = bytesSoFar * 100;
    qint64 quotient = numerator / sizeBytes;
    const qint64 twiceRest = (numerator % sizeBytes) * 2;
    if (twiceRest > sizeBytes || (twiceRest == sizeBytes && quotient % 2 != 0)) {
        ++quotient;
    }
    return quotient;
}

QString downloadFileName(const QString& flvDir, int fileNumber, const QString& url) {
    const QString extension =
        url.contains(QLatin1String("fmt=")) ? QStringLiteral(".avi") : QStringLiteral(".flv");
    return flvDir + QStringLiteral("flv") + QString::number(fileNumber) + QStringLiteral("video") +
           extension;
}

DownloadQueue::DownloadQueue(platform::ShellOpener& opener, QObject* parent)
    : QObject(parent), opener_(opener) {
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &DownloadQueue::cycle);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &DownloadQueue::retryNow);
    connect(&http_, &HttpClient::status, this, &DownloadQueue::HTTP2Status);
    connect(&http_, &HttpClient::workBegin, this, &DownloadQueue::HTTP2WorkBegin);
    connect(&http_, &HttpClient::work, this, &DownloadQueue::HTTP2Work);
    connect(&http_, &HttpClient::workEnd, this, &DownloadQueue::HTTP2WorkEnd);
    connect(&http_, &HttpClient::finished, this, &DownloadQueue::HTTP2Finished);
    connect(&stream_, &StreamTransfer::progress, this, &DownloadQueue::streamProgress);
    connect(&stream_, &StreamTransfer::finished, this, &DownloadQueue::streamFinished);
}

DownloadQueue::~DownloadQueue() = default;

// --- rows -------------------------------------------------------------------

void DownloadQueue::setView(DownloadQueueView* view) {
    view_ = view;
    if (view_) {
        for (const QString& text : std::exchange(notices_, {})) {
            view_->showError(text);
        }
    }
}

void DownloadQueue::setStore(BackgroundDownloadStore* store) {
    store_ = store;
    loading_ = true;
    connect(store, &BackgroundDownloadStore::rowsLoaded, this, &DownloadQueue::takeStoredRows);
    connect(store, &BackgroundDownloadStore::notice, this, &DownloadQueue::showNotice);
    store->load();
}

void DownloadQueue::showNotice(const QString& text) {
    if (view_) {
        view_->showError(text);
    } else {
        notices_.append(text);
    }
}

void DownloadQueue::takeStoredRows(const std::vector<StoredDownload>& stored) {
    if (!loading_) {
        return;
    }
    loading_ = false;
    if (!stored.empty()) {
        if (view_) {
            view_->rowsAboutToBeInserted(0, int(stored.size()) - 1);
        }
        rows_.reserve(stored.size() + waiting_.size());
        for (const StoredDownload& s : stored) {
            rows_.push_back(fromStored(s));
            nextId_ = std::max(nextId_, s.id + 1);
        }
        if (view_) {
            view_->rowsInserted();
        }
    }
    for (DownloadRow& row : std::exchange(waiting_, {})) {
        insertRow(std::move(row));
    }
    // A run that found no rows yet need not sit out its pause.
    if (running_ && pause_.isActive() && !rows_.empty()) {
        pause_.stop();
        cycle();
    }
}

quint64 DownloadQueue::appendRow(const QString& url, qint64 sizeBytes, const QString& filePath) {
    DownloadRow row;
    row.url = url;
    row.sizeBytes = sizeBytes;
    row.filePath = filePath;
    row.state = fileExists(filePath) ? DownloadState::Done : DownloadState::Pending;
    row.addedMs = QDateTime::currentMSecsSinceEpoch();
    if (loading_) {
        waiting_.push_back(std::move(row));
        return 0;
    }
    return insertRow(std::move(row));
}

quint64 DownloadQueue::insertRow(DownloadRow row) {
    const int at = rowCount();
    if (view_) {
        view_->rowsAboutToBeInserted(at, at);
    }
    row.id = nextId_++;
    rows_.push_back(row);
    if (view_) {
        view_->rowsInserted();
    }
    if (store_) {
        store_->add(row); // sliced: what the store keeps
    }
    return row.id;
}

void DownloadQueue::persist(quint64 id) {
    const DownloadRow* row = rowById(id);
    if (store_ && row) {
        store_->update(*row);
    }
}

void DownloadQueue::deleteRow(int index) {
    if (index < 0 || index >= rowCount()) {
        return;
    }
    const DownloadRow gone = rows_[std::size_t(index)];
    if (view_) {
        view_->rowsAboutToBeRemoved(index, index);
    }
    rows_.erase(rows_.begin() + index);
    if (view_) {
        view_->rowsRemoved();
    }
    if (store_) {
        store_->remove(gone.id);
    }
    if (gone.id == transferId_) {
        // Abandoned: the part file goes once the worker has let go of it.
        http_.disconnect();
        stream_.stop();
    } else {
        removePart(gone.partPath);
    }
}

DownloadRow* DownloadQueue::rowAt(int index, DownloadState state) {
    if (index < 0 || index >= rowCount()) {
        return nullptr;
    }
    DownloadRow& row = rows_[std::size_t(index)];
    return row.state == state ? &row : nullptr;
}

void DownloadQueue::makePendingAgain(DownloadRow& row) {
    row.state = DownloadState::Pending;
    row.hint.clear();
    row.resumeAttempts = 0;
    notifyChanged(row.id);
    persist(row.id);
    if (!downloadsStopped_) {
        mxTPButton9Click();
    }
}

void DownloadQueue::retryRow(int index) {
    if (DownloadRow* row = rowAt(index, DownloadState::Failed)) {
        makePendingAgain(*row);
    }
}

void DownloadQueue::sortRows(DownloadColumn column, bool ascending) {
    const auto less = [column](const DownloadRow& a, const DownloadRow& b) {
        switch (column) {
        case DownloadColumn::Url:
            return a.url < b.url;
        case DownloadColumn::Size:
            return a.sizeBytes < b.sizeBytes;
        case DownloadColumn::Progress:
            return a.progressPercent < b.progressPercent;
        case DownloadColumn::File:
            return a.filePath < b.filePath;
        }
        return false;
    };
    if (view_) {
        view_->rowsAboutToBeReordered();
    }
    if (ascending) {
        std::stable_sort(rows_.begin(), rows_.end(), less);
    } else {
        std::stable_sort(
            rows_.begin(), rows_.end(),
            [&less](const DownloadRow& a, const DownloadRow& b) { return less(b, a); });
    }
    if (view_) {
        view_->rowsReordered();
    }
    if (store_) {
        std::vector<quint64> order;
        order.reserve(rows_.size());
        for (const DownloadRow& row : rows_) {
            order.push_back(row.id);
        }
        store_->reorder(std::move(order));
    }
}

int DownloadQueue::indexOf(quint64 id) const {
    // A pass and a transfer look up the same row, or the one after it, again
    // and again: try there first, so a pass over a long list stays linear.
    for (const std::size_t near : {lookupHint_, lookupHint_ + 1}) {
        if (near < rows_.size() && rows_[near].id == id) {
            lookupHint_ = near;
            return int(near);
        }
    }
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const DownloadRow& r) { return r.id == id; });
    if (it == rows_.end()) {
        return -1;
    }
    lookupHint_ = std::size_t(it - rows_.begin());
    return int(lookupHint_);
}

DownloadRow* DownloadQueue::rowById(quint64 id) {
    const int index = indexOf(id);
    return index < 0 ? nullptr : &rows_[std::size_t(index)];
}

int DownloadQueue::queuePosition() const {
    return currentId_ != 0 ? indexOf(currentId_) : positionIndex_;
}

void DownloadQueue::notifyChanged(quint64 id) {
    const int index = indexOf(id);
    if (view_ && index >= 0) {
        view_->rowsChanged(index, index);
    }
}

void DownloadQueue::setCurrent(quint64 id) {
    const int before = queuePosition();
    currentId_ = id;
    const int after = queuePosition();
    if (view_ && before != after) {
        for (const int index : {before, after}) {
            if (index >= 0 && index < rowCount()) {
                view_->rowsChanged(index, index);
            }
        }
    }
}

// --- the run ----------------------------------------------------------------

void DownloadQueue::setDownloadsStopped(bool stopped) {
    downloadsStopped_ = stopped;
    if (stopped && http_.busy()) {
        // Breaks off at once, also while the server sends nothing.
        http_.disconnect();
    }
    if (stopped) {
        stream_.stop();
    }
    if (stopped && retry_.isActive()) {
        // A resume that waits ends the run; the row keeps its ".part".
        retry_.stop();
        retryId_ = 0;
        pause_.start(0);
    }
}

void DownloadQueue::mxTPButton9Click() {
    if (running_) {
        return; // the active run goes on with its next cycle
    }
    running_ = true;
    cycle();
}

void DownloadQueue::toggle() {
    if (downloadsStopped_) {
        stoppedByUser_ = false;
        setDownloadsStopped(false);
        if (view_) {
            view_->showToggle(QStringLiteral("Stop downloads"), 1);
        }
        // Starting again retries every failed row once.
        for (DownloadRow& row : rows_) {
            if (row.state == DownloadState::Failed) {
                row.state = DownloadState::Pending;
                row.hint.clear();
                row.resumeAttempts = 0;
                notifyChanged(row.id);
                persist(row.id);
            }
        }
        mxTPButton9Click();
    } else {
        stoppedByUser_ = true;
        setDownloadsStopped(true);
        if (view_) {
            view_->showToggle(QStringLiteral("Start downloads"), 2);
        }
    }
}

void DownloadQueue::activate() {
    if (stoppedByUser_) {
        return; // the user's Stop holds until the user starts again
    }
    setDownloadsStopped(false);
    mxTPButton9Click();
}

void DownloadQueue::openRow(int index) {
    if (index < 0 || index >= rowCount()) {
        return;
    }
    const QString file = rows_[std::size_t(index)].filePath;
    if (fileExists(file)) {
        opener_.open(QUrl::fromLocalFile(file).toString());
    } else if (view_) {
        view_->showBrowserPage();
    }
}

void DownloadQueue::downloadAgain(int index) {
    if (DownloadRow* row = rowAt(index, DownloadState::Done)) {
        row->filePath.clear(); // the next transfer goes into a new file
        row->progressPercent = 0;
        makePendingAgain(*row);
    }
}

void DownloadQueue::cycle() {
    if (downloadsStopped_) {
        running_ = false;
        return;
    }
    startPass();
}

void DownloadQueue::startPass() {
    fileNumber_ = 0;
    passIds_.clear();
    for (const DownloadRow& row : rows_) {
        passIds_.push_back(row.id);
    }
    passNext_ = 0;
    continuePass();
}

void DownloadQueue::continuePass() {
    while (passNext_ < passIds_.size()) {
        const quint64 id = passIds_[passNext_];
        DownloadRow* row = rowById(id);
        if (!row) {
            ++passNext_; // deleted during the pass
            continue;
        }
        // Done is the row's state, not its file's existence: a finished file
        // the user deleted or moved is not fetched again unasked. Rows passed
        // over within this one turn never show as current, so they are not
        // marked (a pass over a long finished list costs no repaints).
        if (row->state != DownloadState::Pending || downloadsStopped_) {
            ++passNext_;
            continue;
        }
        setCurrent(id);
        startTransfer(*row);
        return; // the pass goes on when the transfer ends
    }
    // After a pass over a non-empty list the position is one past its rows.
    if (!passIds_.empty()) {
        positionIndex_ = int(passIds_.size());
        setCurrent(0);
    }
    pause_.start(pauseMs_);
    emit passFinished();
}

void DownloadQueue::nextRow() {
    ++passNext_;
    if (running_) {
        continuePass();
    }
}

void DownloadQueue::failRow(DownloadRow& row, const QString& reason) {
    // What arrived stays in the ".part" for a retry; an empty one goes.
    if (!row.partPath.isEmpty() && entrySize(row.partPath) == 0 &&
        !QFileInfo(row.partPath).isSymLink()) {
        removePart(row.partPath);
        row.partPath.clear();
    }
    row.state = DownloadState::Failed;
    row.hint = reason;
    row.resumeAttempts = 0;
    notifyChanged(row.id);
    persist(row.id);
    if (view_) {
        view_->showStatus(QStringLiteral("Failed: ") + reason);
        view_->showError(QStringLiteral("Cannot download %1\n%2").arg(row.url, reason));
    }
}

QString DownloadQueue::adoptOrphanPart(const QString& url) const {
    const QStringList parts =
        QDir(flvDir_).entryList({QStringLiteral("*") + kPartSuffix}, QDir::Files | QDir::System);
    for (const QString& name : parts) {
        const QString part = flvDir_ + name;
        const bool owned = std::any_of(rows_.begin(), rows_.end(), [&part](const DownloadRow& r) {
            return r.partPath == part;
        });
        PartInfo info;
        if (!owned && readPartInfo(part, info) && info.url == url) {
            return part;
        }
    }
    return {};
}

void DownloadQueue::startTransfer(DownloadRow& row) {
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
        row.partPath = adoptOrphanPart(row.url);
    }
    QString part;
    QString final;
    HttpResume resume;
    std::optional<StreamTransfer::Format> stream = streamFormatOf(row.url);
    if (!row.partPath.isEmpty()) {
        part = row.partPath;
        final = part.chopped(kPartSuffix.size());
        resume.fromBytes = entrySize(part);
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
            if (!numberTaken(flvDir_, fileNumber_) && nameFree(final, part)) {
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
        const int fd = openRegularFileForWriting(part, true, error);
        if (fd < 0) {
            failRow(row, error);
            nextRow();
            return;
        }
        ::close(fd);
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

void DownloadQueue::startStream(DownloadRow& row, const QString& part, const QString& final,
                                StreamTransfer::Format format, bool again) {
    // Emptied first: a stream cannot be continued from what a stopped save or
    // the manifest's own transfer left, and the ".part.info" says what it holds.
    QString error;
    const int fd = openRegularFileForWriting(part, true, error);
    if (fd < 0) {
        failRow(row, error);
        nextRow();
        return;
    }
    ::close(fd);
    row.partPath = part;
    if (!writePartInfo(part, {row.url, -1, {}, format}, error)) {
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
    stream_.start(row.url, format, part); // idle: one transfer at a time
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

DownloadQueue::EndedTransfer DownloadQueue::takeTransfer() {
    EndedTransfer ended{transferId_, transferPart_, transferFinal_};
    transferId_ = 0;
    transferPart_.clear();
    transferFinal_.clear();
    return ended;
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
        row->hint.clear();
        const QString shown = containerExtension(headOf(part));
        finishFile(*row, part, final, shown.isEmpty() ? result.extension : shown);
    } else if (result.outcome == Outcome::Stopped ||
               (result.outcome == Outcome::Failed && downloadsStopped_)) {
        // Pending with its ".part", like any stopped transfer; an empty one goes.
        if (entrySize(part) == 0) {
            removePart(part);
            row->partPath.clear();
        }
        if (view_) {
            view_->showStatus(QStringLiteral("Stream stopped; it starts over next time"));
        }
    } else {
        // A partial stream is of no use to the next try, which starts over.
        removePart(part);
        row->partPath.clear();
        failRow(*row, result.outcome == Outcome::Protected
                          ? QStringLiteral("This stream is protected and cannot be saved")
                          : result.error);
    }
    persist(id);
    nextRow();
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
        if (numberTaken(folder, fileNumber_)) {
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
        const QByteArray head = headOf(part);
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
    } else if (!row->partPath.isEmpty() && entrySize(row->partPath) == 0) {
        // Stopped before anything arrived: no empty ".part" is left behind.
        removePart(row->partPath);
        row->partPath.clear();
    }
    // Disconnected (Stop, closing): the row stays pending with its part file.
    persist(id);
    nextRow();
}

} // namespace retrieval
