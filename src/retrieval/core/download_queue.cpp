#include "retrieval/core/download_queue.h"

#include "platform/shell_opener.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace retrieval {

namespace {

const QString kPartSuffix = QStringLiteral(".part");

bool fileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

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
    connect(&http_, &HttpClient::status, this, &DownloadQueue::HTTP2Status);
    connect(&http_, &HttpClient::workBegin, this, &DownloadQueue::HTTP2WorkBegin);
    connect(&http_, &HttpClient::work, this, &DownloadQueue::HTTP2Work);
    connect(&http_, &HttpClient::workEnd, this, &DownloadQueue::HTTP2WorkEnd);
    connect(&http_, &HttpClient::finished, this, &DownloadQueue::HTTP2Finished);
}

DownloadQueue::~DownloadQueue() = default;

// --- rows -------------------------------------------------------------------

quint64 DownloadQueue::appendRow(const QString& url, qint64 sizeBytes, const QString& filePath) {
    const int at = rowCount();
    if (view_) {
        view_->rowsAboutToBeInserted(at, at);
    }
    DownloadRow row;
    row.id = nextId_++;
    row.url = url;
    row.sizeBytes = sizeBytes;
    row.filePath = filePath;
    rows_.push_back(row);
    if (view_) {
        view_->rowsInserted();
    }
    return row.id;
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
    if (gone.id == transferId_) {
        // Abandoned: the part file goes once the worker has let go of it.
        http_.disconnect();
    } else if (!gone.partPath.isEmpty()) {
        QFile::remove(gone.partPath);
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
}

int DownloadQueue::indexOf(quint64 id) const {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const DownloadRow& r) { return r.id == id; });
    return it == rows_.end() ? -1 : int(it - rows_.begin());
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
        setDownloadsStopped(false);
        if (view_) {
            view_->showToggle(QStringLiteral("Stop downloads"), 1);
        }
        mxTPButton9Click();
    } else {
        setDownloadsStopped(true);
        if (view_) {
            view_->showToggle(QStringLiteral("Start downloads"), 2);
        }
    }
}

void DownloadQueue::activate() {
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
        setCurrent(id);
        if (fileExists(row->filePath) || downloadsStopped_) {
            ++passNext_;
            continue;
        }
        if (!startTransfer(*row)) {
            return; // the run ended with the error
        }
        return; // the pass goes on when the transfer finishes
    }
    // After a pass over a non-empty list the position is one past its rows.
    if (!passIds_.empty()) {
        positionIndex_ = int(passIds_.size());
        setCurrent(0);
    }
    pause_.start(pauseMs_);
}

void DownloadQueue::endRun(const QString& error) {
    // The row stays pending and keeps its blue mark; a later run tries it again.
    running_ = false;
    passIds_.clear();
    passNext_ = 0;
    if (view_) {
        view_->showError(error);
    }
}

bool DownloadQueue::startTransfer(DownloadRow& row) {
    if (flvDir_.isEmpty()) {
        endRun(QStringLiteral("There is no download folder."));
        return false;
    }
    QString part;
    QString final;
    qint64 resumeFrom = 0;
    if (fileExists(row.partPath)) {
        part = row.partPath;
        final = part.chopped(kPartSuffix.size());
        resumeFrom = QFileInfo(part).size();
    }
    if (part.isEmpty() || QFileInfo::exists(final)) {
        // Numbering skips every name whose final or part file exists.
        for (;; ++fileNumber_) {
            final = downloadFileName(flvDir_, fileNumber_, row.url);
            part = final + kPartSuffix;
            if (!QFileInfo::exists(final) && !QFileInfo::exists(part)) {
                break;
            }
        }
        resumeFrom = 0;
        if (!row.partPath.isEmpty() && row.partPath != part) {
            QFile::remove(row.partPath);
        }
    }
    if (view_) {
        view_->showStatus(QStringLiteral("Downloading video"));
    }
    // The file exists from here on, so a vanished or read-only FlvDir fails
    // before anything is fetched.
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        endRun(QStringLiteral("Cannot create file %1: %2").arg(part, file.errorString()));
        return false;
    }
    file.close();
    row.partPath = part;
    transferId_ = row.id;
    transferPart_ = part;
    transferFinal_ = final;
    http_.get(row.url, std::make_shared<FileSink>(part), resumeFrom);
    return true;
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
    row->progressPercent = progressPercent(bytesSoFar, size);
    notifyChanged(row->id);
}

void DownloadQueue::HTTP2WorkEnd() {
    if (view_) {
        view_->showStatus(QStringLiteral("Done"));
    }
}

void DownloadQueue::HTTP2Finished(const HttpResult& result) {
    const quint64 id = transferId_;
    const QString part = transferPart_;
    const QString final = transferFinal_;
    transferId_ = 0;
    transferPart_.clear();
    transferFinal_.clear();

    DownloadRow* row = rowById(id);
    if (!row) {
        QFile::remove(part); // the row was deleted: the transfer is abandoned
    } else if (result.complete()) {
        QString target = final;
        // A file that took the name meanwhile stays; the download takes the next.
        while (QFileInfo::exists(target)) {
            target = downloadFileName(QFileInfo(final).absolutePath() + QLatin1Char('/'),
                                      ++fileNumber_, row->url);
        }
        if (!QFile::rename(part, target)) {
            endRun(QStringLiteral("Cannot rename %1 to %2").arg(part, target));
            return;
        }
        row->partPath.clear();
        row->filePath = target;
        notifyChanged(id);
        emit fileFinished(target);
    } else if (result.outcome == HttpResult::Outcome::Failed) {
        if (result.httpCode == 416) {
            // The part is longer than the resource: the next try starts over.
            QFile::remove(part);
            row->partPath.clear();
        }
        endRun(result.error);
        return;
    }
    // Disconnected (Stop, closing): the row stays pending with its part file.
    ++passNext_;
    if (running_) {
        continuePass();
    }
}

} // namespace retrieval
