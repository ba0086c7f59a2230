#include "retrieval/core/download_queue.h"

#include "platform/shell_opener.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/part_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace retrieval {

const QString DownloadQueue::kStoppedStatus = QStringLiteral("Downloads stopped");

namespace {

bool fileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

DownloadRow fromStored(const StoredDownload& stored) {
    DownloadRow row;
    static_cast<StoredDownload&>(row) = stored;
    return row;
}

} // namespace

bool doneFileMissing(const DownloadRow& row) {
    return row.state == DownloadState::Done && !fileExists(row.filePath);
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

DownloadQueue::DownloadQueue(platform::ShellOpener& opener, QObject* parent)
    : QObject(parent), opener_(opener) {
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &DownloadQueue::cycle);
    retry_.setSingleShot(true);
    retry_.setTimerType(Qt::PreciseTimer); // not before the row's wait is over
    connect(&retry_, &QTimer::timeout, this, &DownloadQueue::retryNow);
    connect(&http_, &HttpClient::status, this, &DownloadQueue::HTTP2Status);
    connect(&http_, &HttpClient::workBegin, this, &DownloadQueue::HTTP2WorkBegin);
    connect(&http_, &HttpClient::work, this, &DownloadQueue::HTTP2Work);
    connect(&http_, &HttpClient::workEnd, this, &DownloadQueue::HTTP2WorkEnd);
    connect(&http_, &HttpClient::finished, this, &DownloadQueue::HTTP2Finished);
    connect(&stream_, &StreamTransfer::progress, this, &DownloadQueue::streamProgress);
    connect(&stream_, &StreamTransfer::finished, this, &DownloadQueue::streamFinished);
    ytDlp_.setLineMode(true);
    connect(&ytDlp_, &YtDlpProcess::line, this, &DownloadQueue::siteLine);
    connect(&ytDlp_, &YtDlpProcess::finished, this, &DownloadQueue::siteFinished);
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

quint64 DownloadQueue::appendRow(const QString& url, qint64 sizeBytes, const QString& filePath,
                                 const QString& title) {
    DownloadRow row;
    row.url = url;
    row.title = safeFileStem(title);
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

DownloadQueue::DeleteEffect DownloadQueue::deleteEffect(int index) const {
    if (index < 0 || index >= rowCount()) {
        return DeleteEffect::RowOnly;
    }
    const DownloadRow& row = rows_[std::size_t(index)];
    if (row.state == DownloadState::Done && fileExists(row.filePath)) {
        return DeleteEffect::DoneFile;
    }
    if (!row.partPath.isEmpty() && entryExists(row.partPath)) {
        return DeleteEffect::PartialFile;
    }
    return DeleteEffect::RowOnly;
}

void DownloadQueue::deleteRow(int index, bool withFile) {
    if (index < 0 || index >= rowCount()) {
        return;
    }
    const DownloadRow gone = rows_[std::size_t(index)];
    if (withFile && gone.state == DownloadState::Done && fileExists(gone.filePath)) {
        QFile::remove(gone.filePath);
    }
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
        ytDlp_.stop();
    } else if (!gone.format.isEmpty()) {
        removeSiteParts(gone.partPath, gone.filePath);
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
    row.receivedBytes = 0;
    notifyChanged(row.id);
    persist(row.id);
    if (!downloadsStopped_) {
        runQueue();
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
    const bool changed = downloadsStopped_ != stopped;
    downloadsStopped_ = stopped;
    if (changed && view_ && !rows_.empty()) {
        view_->rowsChanged(0, rowCount() - 1); // waiting rows say "Queued" or "Stopped"
    }
    if (stopped && http_.busy()) {
        // Breaks off at once, also while the server sends nothing.
        http_.disconnect();
    }
    if (stopped) {
        stream_.stop();
        ytDlp_.stop(); // its parts stay for the next turn
    }
    if (stopped) {
        // A row that waits for its next try keeps its ".part".
        retry_.stop();
    }
}

void DownloadQueue::runQueue() {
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
        // Starting again retries every failed row once, and a waiting row now.
        for (DownloadRow& row : rows_) {
            row.resumeAt = QDeadlineTimer();
            if (row.state == DownloadState::Failed) {
                row.state = DownloadState::Pending;
                row.hint.clear();
                row.resumeAttempts = 0;
                notifyChanged(row.id);
                persist(row.id);
            }
        }
        runQueue();
    } else {
        stoppedByUser_ = true;
        setDownloadsStopped(true);
        if (view_) {
            view_->showToggle(QStringLiteral("Start downloads"), 2);
            // A transfer under way says so again once the client let go.
            view_->showStatus(kStoppedStatus);
        }
    }
}

void DownloadQueue::activate() {
    if (stoppedByUser_) {
        return; // the user's Stop holds until the user starts again
    }
    setDownloadsStopped(false);
    runQueue();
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

void DownloadQueue::openFolder(int index) {
    QString folder = flvDir_;
    if (index >= 0 && index < rowCount()) {
        const DownloadRow& row = rows_[std::size_t(index)];
        const QString& file = row.filePath.isEmpty() ? row.partPath : row.filePath;
        if (!file.isEmpty() && QFileInfo(QFileInfo(file).absolutePath()).isDir()) {
            folder = QFileInfo(file).absolutePath();
        }
    }
    if (!folder.isEmpty()) {
        opener_.open(QUrl::fromLocalFile(folder).toString());
    }
}

void DownloadQueue::fileRenamed(const QString& oldPath, const QString& newPath) {
    const QString oldClean = QDir::cleanPath(oldPath);
    const QString newClean = QDir::cleanPath(newPath);
    for (DownloadRow& row : rows_) {
        if (row.filePath.isEmpty()) {
            continue;
        }
        const QString file = QDir::cleanPath(row.filePath);
        QString moved;
        if (file == oldClean) {
            moved = newClean;
        } else if (file.startsWith(oldClean + QLatin1Char('/'))) {
            moved = newClean + file.mid(oldClean.size()); // inside a renamed folder
        } else {
            continue;
        }
        row.filePath = moved;
        notifyChanged(row.id);
        persist(row.id);
    }
}

int DownloadQueue::runningCount() const {
    if (downloadsStopped_) {
        return 0;
    }
    return int(std::count_if(rows_.begin(), rows_.end(), [](const DownloadRow& row) {
        return row.state == DownloadState::Pending;
    }));
}

int DownloadQueue::failedCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(), [](const DownloadRow& row) {
        return row.state == DownloadState::Failed;
    }));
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
        // A row that waits for its next try comes again in a later pass.
        if (row->state != DownloadState::Pending || downloadsStopped_ ||
            !row->resumeAt.hasExpired()) {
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
    // What arrived stays in the ".part" for a retry; an empty one goes. (A
    // row yt-dlp downloads keeps its name's stem: its parts are yt-dlp's.)
    if (row.format.isEmpty() && !row.partPath.isEmpty() && partSize(row.partPath) == 0 &&
        !QFileInfo(row.partPath).isSymLink()) {
        removePart(row.partPath);
        row.partPath.clear();
    }
    row.state = DownloadState::Failed;
    row.hint = reason;
    row.resumeAttempts = 0;
    notifyChanged(row.id);
    persist(row.id);
    emit downloadFailed(row.url);
    if (view_) {
        view_->showRowFailure(indexOf(row.id),
                              QStringLiteral("Cannot download %1\n%2").arg(row.url, reason));
        const int failed = failedCount();
        view_->showStatus(
            QStringLiteral("Failed: %1 (%2 %3 failed)")
                .arg(reason)
                .arg(failed)
                .arg(failed == 1 ? QStringLiteral("download") : QStringLiteral("downloads")));
    }
}

} // namespace retrieval
