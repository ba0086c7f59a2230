/*
 * Runs the download list. It keeps the rows, tells the view and the store of each change, and
 * drives passes over the rows that start transfers in up to downloadsAtOnce_ slots at once. A pass
 * takes a snapshot of the row ids and walks them in order, starting Pending rows whose wait is
 * over. When a transfer ends, transferEnded calls nextRow and the pass goes on. When nothing is
 * left to start or running, the pause timer calls cycle for the next pass. Rows appended while the
 * store loads wait until the stored rows are in. The speed limit is split among the running
 * transfers, and a tick samples their bytes for speed and time left.
 */
#include "retrieval/core/download_queue.h"

#include "platform/shell_opener.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/part_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace retrieval {

const QString DownloadQueue::kStoppedStatus = QStringLiteral("Downloads stopped");

namespace {

// An empty path counts as missing, and so does a folder.
bool fileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Only the StoredDownload part is copied; the rest of DownloadRow keeps its defaults.
DownloadRow fromStored(const StoredDownload& stored) {
    DownloadRow row;
    static_cast<StoredDownload&>(row) = stored;
    return row;
}

} // namespace

// Only a Done row can miss its file; a Pending row without one is simply not fetched yet.
bool doneFileMissing(const DownloadRow& row) {
    return row.state == DownloadState::Done && !fileExists(row.filePath);
}

// Rounds to the nearest percent, with halves going to the even number. 1 of 8 bytes gives 100/8 =
// 12 remainder 4; twice the remainder equals 8 and 12 is even, so 12. 3 of 8 gives 37 remainder 4,
// and 37 is odd, so 38. An unknown or zero size gives 0.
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
    // Single shot: each finished pass starts it again, and it calls cycle once.
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &DownloadQueue::cycle);
    retry_.setSingleShot(true);
    retry_.setTimerType(Qt::PreciseTimer); // not before the row's wait is over
    connect(&retry_, &QTimer::timeout, this, &DownloadQueue::retryNow);
    // The first slot's client; freeClient copies its timeout and user agent to any client added
    // later.
    clients_.push_back(std::make_unique<HttpClient>());
    rateTick_.setInterval(kRateTickMs);
    connect(&rateTick_, &QTimer::timeout, this, &DownloadQueue::measureRates);
    clock_.start();
}

DownloadQueue::~DownloadQueue() {
    // The transfers let go of their clients before the clients go.
    transfers_.clear();
    // ended_ also holds transfers, kept alive past their own ended signal, so it is emptied before
    // the clients go as well.
    ended_.clear();
}

// --- rows -------------------------------------------------------------------

void DownloadQueue::setView(DownloadQueueView* view) {
    view_ = view;
    if (view_) {
        // Notices that came before a view existed are shown in arrival order, and the exchange
        // empties the backlog.
        for (const QString& text : std::exchange(notices_, {})) {
            view_->showError(text);
        }
    }
}

void DownloadQueue::setStore(BackgroundDownloadStore* store) {
    store_ = store;
    // Set before load, so rows appended while the store loads go to waiting_ and not before the
    // stored rows.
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
    // Only the first rowsLoaded after setStore is taken; later ones are ignored.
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
            // Keeps nextId_ past every stored id, so new rows never reuse an id the store holds.
            nextId_ = std::max(nextId_, s.id + 1);
        }
        if (view_) {
            view_->rowsInserted();
        }
    }
    // Rows appended during the load go after the stored rows and get their ids only now.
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
    // A file already present at that path makes the row Done straight away, so no pass fetches it.
    row.state = fileExists(filePath) ? DownloadState::Done : DownloadState::Pending;
    row.addedMs = QDateTime::currentMSecsSinceEpoch();
    if (loading_) {
        waiting_.push_back(std::move(row));
        // 0 means no id yet; this row gets its id when the load ends.
        return 0;
    }
    return insertRow(std::move(row));
}

quint64 DownloadQueue::insertRow(DownloadRow row) {
    // New rows always go at the end of the list.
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

// Tells what deleteRow would remove besides the row. A Done row with its file checks that first;
// otherwise a ".part" that is still present counts. An index out of range gives RowOnly.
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
    // A copy, since erase below invalidates the element; its id and paths are still needed
    // afterwards.
    const DownloadRow gone = rows_[std::size_t(index)];
    // withFile only reaches a finished file; partial files go below whatever the answer.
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
    // A running transfer is only stopped here. transferEnded then finds no row and removes its
    // parts.
    if (Transfer* transfer = transferOf(gone.id)) {
        // Abandoned: the part file goes once the worker has let go of it.
        transfer->stop();
    } else if (!gone.format.isEmpty()) {
        // A non-empty format marks a row yt-dlp downloads; its parts are found from both paths.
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
    // A row in any other state gives null, so the row actions below do nothing on a row in the
    // wrong state.
    return row.state == state ? &row : nullptr;
}

// Clears the hold, hint, attempts and byte count, then starts a run unless downloads are stopped.
void DownloadQueue::makePendingAgain(DownloadRow& row) {
    row.state = DownloadState::Pending;
    row.heldByUser = false;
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
    // stable_sort keeps rows with equal keys in their present order. The descending order swaps
    // the arguments rather than reversing the result, so ties keep their order there too.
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
    // The store keeps the new order as a list of ids.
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
        // Checked against the size first, since the hint may point past a list that has since
        // shrunk.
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
    // The hint follows the row found, ready for the next lookup.
    lookupHint_ = std::size_t(it - rows_.begin());
    return int(lookupHint_);
}

DownloadRow* DownloadQueue::rowById(quint64 id) {
    const int index = indexOf(id);
    return index < 0 ? nullptr : &rows_[std::size_t(index)];
}

int DownloadQueue::queuePosition() const {
    // With no current row the position is positionIndex_, which is one past the rows after a
    // finished pass.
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
    // Only the rows at the old and new position repaint, and only when the position changed. An
    // index past the list, such as one past the rows, is skipped.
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
    // Computed before the assignment; repainting is needed only on a real change.
    const bool changed = downloadsStopped_ != stopped;
    downloadsStopped_ = stopped;
    if (changed && view_ && !rows_.empty()) {
        view_->rowsChanged(0, rowCount() - 1); // waiting rows say "Queued" or "Stopped"
    }
    if (stopped) {
        // Breaks off at once, also while the server sends nothing; yt-dlp's
        // parts stay for the next turn.
        for (const std::unique_ptr<Transfer>& transfer : transfers_) {
            transfer->stop();
        }
    }
    if (stopped) {
        // A row that waits for its next try keeps its ".part".
        retry_.stop();
    }
}

// running_ stays true from pass to pass through the pause timer; only cycle, when downloads are
// stopped, clears it.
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
        // Starting again retries every failed row once, and a waiting row
        // now; rows stopped one by one start too.
        for (DownloadRow& row : rows_) {
            // A default QDeadlineTimer has already expired, so continuePass takes the row without
            // waiting.
            row.resumeAt = QDeadlineTimer();
            if (row.heldByUser) {
                row.heldByUser = false;
                notifyChanged(row.id);
            }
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
    // Used for starts that do not come from the user; they never override the user's own Stop.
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
    // A file that is present opens in its default program; otherwise the view shows the browser
    // page.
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
    // The folder of the file, or of the ".part" when there is no file yet. It falls back to
    // flvDir_ when neither is set or its folder is gone, and does nothing when flvDir_ is empty
    // too.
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
    // Cleaned paths are compared, so a trailing slash or a "./" does not stop a match. Only
    // filePath follows the move, not partPath.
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

// Counts every Pending row, whether transferring or waiting, and 0 while downloads are stopped.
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

// Reached from runQueue and from the pause timer; a stop ends the run here.
void DownloadQueue::cycle() {
    if (downloadsStopped_) {
        running_ = false;
        return;
    }
    startPass();
}

void DownloadQueue::startPass() {
    // fileNumber_ starts from 0 again on each pass.
    fileNumber_ = 0;
    passIds_.clear();
    passSet_.clear();
    for (const DownloadRow& row : rows_) {
        passIds_.push_back(row.id);
        passSet_.insert(row.id);
    }
    passNext_ = 0;
    continuePass();
}

// Adds to the end of the pass any row that came after the pass began, in list order. Returns
// whether it added one.
bool DownloadQueue::extendPass() {
    bool added = false;
    for (const DownloadRow& row : rows_) {
        if (passSet_.insert(row.id).second) {
            passIds_.push_back(row.id);
            added = true;
        }
    }
    return added;
}

void DownloadQueue::continuePass() {
    // startTransfer can ask a question and wait for the answer. If a transfer ends meanwhile,
    // nextRow lands here, and the loop already running goes round again instead of nesting a
    // second pass.
    if (passing_) {
        // A transfer ended inside a question a start asked: the loop below
        // looks again.
        passAgain_ = true;
        return;
    }
    passing_ = true;
    do {
        passAgain_ = false;
        while (slotFree() && passNext_ < passIds_.size()) {
            const quint64 id = passIds_[passNext_];
            DownloadRow* row = rowById(id);
            // Moved forward before the start, so a question asked inside startTransfer cannot
            // start the same row twice.
            ++passNext_;
            // Done is the row's state, not its file's existence: a finished
            // file the user deleted or moved is not fetched again unasked.
            // Rows passed over within this one turn never show as current, so
            // they are not marked (a pass over a long finished list costs no
            // repaints). A row that waits for its next try comes again in a
            // later pass; so does one the user stopped, after its Start.
            if (!row || row->state != DownloadState::Pending || downloadsStopped_ ||
                !row->resumeAt.hasExpired() || row->heldByUser || transferOf(id) != nullptr) {
                continue;
            }
            setCurrent(id);
            startTransfer(*row);
        }
        // With several slots, once the snapshot is used up while transfers still run and a slot is
        // free, rows added since the pass began join it. Otherwise they would wait for the next
        // pass.
        if (downloadsAtOnce_ > 1 && slotFree() && passNext_ >= passIds_.size() &&
            !transfers_.empty() && !downloadsStopped_ && extendPass()) {
            passAgain_ = true;
        }
    } while (passAgain_);
    passing_ = false;
    // The pass stays open while ids remain, because every slot is full, or while transfers run; an
    // ending transfer continues it.
    if (passNext_ < passIds_.size() || !transfers_.empty()) {
        return; // the pass goes on when a transfer ends
    }
    // After a pass over a non-empty list the position is one past its rows.
    if (!passIds_.empty()) {
        // For example, a pass over 5 rows leaves the position at 5. setCurrent(0) then shows no
        // row as current.
        positionIndex_ = int(passIds_.size());
        setCurrent(0);
    }
    // The next pass begins when the pause runs out.
    pause_.start(pauseMs_);
    emit passFinished();
}

void DownloadQueue::nextRow() {
    // During the pause an ending transfer starts nothing; the coming cycle starts a fresh pass.
    if (running_ && !pause_.isActive()) {
        continuePass();
    }
}

// --- the slots --------------------------------------------------------------

quint64 DownloadQueue::activeRowId() const {
    // The row of the oldest running transfer, or 0 when none runs.
    return transfers_.empty() ? 0 : transfers_.front()->rowId();
}

Transfer* DownloadQueue::transferOf(quint64 id) const {
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
        if (transfer->rowId() == id) {
            return transfer.get();
        }
    }
    return nullptr;
}

HttpClient& DownloadQueue::freeClient() {
    for (const std::unique_ptr<HttpClient>& client : clients_) {
        // A client lent to an HttpRowTransfer is held for it even while not busy.
        if (!client->busy() && std::find(lentClients_.begin(), lentClients_.end(), client.get()) ==
                                   lentClients_.end()) {
            return *client;
        }
    }
    // A new slot's client does what the first was told.
    auto client = std::make_unique<HttpClient>();
    client->setIdleTimeoutMs(clients_.front()->idleTimeoutMs());
    client->setUserAgent(clients_.front()->userAgent());
    clients_.push_back(std::move(client));
    return *clients_.back();
}

void DownloadQueue::addTransfer(std::unique_ptr<Transfer> transfer) {
    Transfer* raw = transfer.get();
    // Bound to the raw pointer; transferEnded finds the owning entry by it.
    connect(raw, &Transfer::ended, this,
            [this, raw](const TransferOutcome& outcome) { transferEnded(raw, outcome); });
    if (auto* http = qobject_cast<HttpRowTransfer*>(raw)) {
        lentClients_.push_back(&http->client());
    }
    // The row's rate samples start empty.
    rates_[raw->rowId()] = {};
    transfers_.push_back(std::move(transfer));
    if (!rateTick_.isActive()) {
        rateTick_.start();
    }
    // One more transfer changes each HTTP transfer's share.
    shareSpeedLimit();
}

void DownloadQueue::transferRowChanged(quint64 id, bool persistToo) {
    notifyChanged(id);
    if (persistToo) {
        persist(id);
    }
}

void DownloadQueue::transferStatus(const QString& text) {
    // Several transfers at once: the sum speaks for them (measureRates).
    if (view_ && transfers_.size() <= 1) {
        view_->showStatus(text);
    }
}

void DownloadQueue::transferEnded(Transfer* transfer, const TransferOutcome& outcome) {
    // The transfers kept from earlier ends are out of their signals by now and may go. This one is
    // still inside its own ended signal, so it moves to ended_ rather than being destroyed.
    ended_.clear(); // those that ended before, out of their signals by now
    const auto it = std::find_if(
        transfers_.begin(), transfers_.end(),
        [transfer](const std::unique_ptr<Transfer>& t) { return t.get() == transfer; });
    if (it == transfers_.end()) {
        return;
    }
    ended_.push_back(std::move(*it));
    transfers_.erase(it);
    if (auto* http = qobject_cast<HttpRowTransfer*>(transfer)) {
        lentClients_.erase(std::remove(lentClients_.begin(), lentClients_.end(), &http->client()),
                           lentClients_.end());
    }
    // Read now, while the transfer is still known to be valid, for use below.
    const quint64 id = transfer->rowId();
    const QString part = transfer->part();
    const QString final = transfer->final();
    const bool site = transfer->kind() == Transfer::Kind::Site;
    rates_.erase(id);
    // With nothing running, the sampling tick stops.
    if (transfers_.empty()) {
        rateTick_.stop();
    }
    shareSpeedLimit();

    DownloadRow* row = rowById(id);
    if (!row) {
        // The row was deleted: the transfer is abandoned, its parts go.
        if (site) {
            removeSiteParts(part, {});
        } else {
            removePart(part);
        }
        nextRow();
        return;
    }
    // Clears the count for the finished transfer.
    row->receivedBytes = 0;
    if (outcome.discardPart) {
        // Only an HTTP ".part" is removed here; yt-dlp's parts stay. partPath is cleared in both
        // cases.
        if (!site) {
            removePart(part);
        }
        row->partPath.clear();
    }
    using Kind = TransferOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Complete:
        if (site) {
            finishSiteRow(*row, part, outcome.filePath);
            break;
        }
        row->hint = outcome.hint;
        if (outcome.sizeBytes >= 0) {
            row->sizeBytes = outcome.sizeBytes;
        }
        if (view_ && !outcome.said.isEmpty()) {
            view_->showStatus(outcome.said);
        }
        finishFile(*row, part, final, outcome.extension, outcome.serverName);
        break;
    case Kind::Manifest:
        // The address served a manifest: the same slot saves the stream.
        if (!downloadsStopped_ && !row->heldByUser) {
            startStream(*row, part, final, outcome.manifest, false);
            if (transferOf(id) != nullptr) {
                return;
            }
        } else {
            removePart(part); // the next turn fetches the manifest again
            row->partPath.clear();
        }
        break;
    // The row stays Pending with its ".part", so a later pass or its Start resumes it.
    case Kind::Stopped:
        if (view_ && !outcome.said.isEmpty()) {
            view_->showStatus(outcome.said);
        }
        break;
    case Kind::CutOff:
        if (outcome.moved) {
            // The ".part" grew: the tries count afresh. A server that sends
            // the same start again and again does not renew them.
            row->resumeAttempts = 0;
        }
        persist(id);
        resumeLater(*row, outcome.error);
        break;
    // failRow sets the reason as the hint; a hint from the outcome, when given, takes its place.
    // The persist below saves it.
    case Kind::Failed:
        failRow(*row, outcome.error);
        if (!outcome.hint.isEmpty()) {
            row->hint = outcome.hint;
        }
        break;
    }
    notifyChanged(id);
    persist(id);
    nextRow();
}

// --- a row's own Stop, Start and place ---------------------------------------

void DownloadQueue::stopRow(int index) {
    DownloadRow* row = rowAt(index, DownloadState::Pending);
    // Only a Pending row that is not already held can be stopped.
    if (!row || row->heldByUser) {
        return;
    }
    row->heldByUser = true;
    row->resumeAt = QDeadlineTimer(); // its wait for a next try ends with it
    notifyChanged(row->id);
    if (Transfer* transfer = transferOf(row->id)) {
        transfer->stop(); // its ".part" stays for its Start
    }
}

void DownloadQueue::startRow(int index) {
    DownloadRow* row = rowAt(index, DownloadState::Pending);
    if (!row || transferOf(row->id) != nullptr) {
        return;
    }
    // The id is kept, since the row pointer may not be valid after startTransfer.
    const quint64 id = row->id;
    row->heldByUser = false;
    row->resumeAt = QDeadlineTimer();
    notifyChanged(id);
    if (downloadsStopped_) {
        // The queue was stopped: this row starts alone, the others stay
        // stopped, each now on its own.
        for (DownloadRow& other : rows_) {
            if (other.id != id && other.state == DownloadState::Pending && !other.heldByUser) {
                other.heldByUser = true;
                notifyChanged(other.id);
            }
        }
        stoppedByUser_ = false;
        setDownloadsStopped(false);
        if (view_) {
            view_->showToggle(QStringLiteral("Stop downloads"), 1);
        }
    }
    // Inside a running pass loop the row is not started directly; the loop takes it.
    if (slotFree() && !passing_) {
        setCurrent(id);
        startTransfer(*row); // may ask for a password: row is not used after
    } else if (running_) {
        // The next row the pass takes.
        passSet_.insert(id);
        // Any later copy in the rest of the pass is removed, and the row then goes at passNext_,
        // ahead of the rest.
        passIds_.erase(
            std::remove(passIds_.begin() + std::ptrdiff_t(passNext_), passIds_.end(), id),
            passIds_.end());
        passIds_.insert(passIds_.begin() + std::ptrdiff_t(passNext_), id);
    }
    // Starts a run when none is going; otherwise the run already going takes the row.
    runQueue();
}

bool DownloadQueue::rowHeld(int index) const {
    return index >= 0 && index < rowCount() && rows_[std::size_t(index)].heldByUser;
}

void DownloadQueue::moveRow(int index, int delta) {
    // delta is relative: index 2 with delta -1 moves the row to 1. Out-of-range targets and a zero
    // delta do nothing.
    const int to = index + delta;
    if (index < 0 || index >= rowCount() || to < 0 || to >= rowCount() || delta == 0) {
        return;
    }
    if (view_) {
        view_->rowsAboutToBeReordered();
    }
    const DownloadRow moving = rows_[std::size_t(index)];
    rows_.erase(rows_.begin() + index);
    rows_.insert(rows_.begin() + to, moving);
    if (view_) {
        view_->rowsReordered();
    }
    std::vector<quint64> order;
    order.reserve(rows_.size());
    for (const DownloadRow& row : rows_) {
        order.push_back(row.id);
    }
    // The rows the pass has yet to examine take the list's new order.
    if (passNext_ < passIds_.size()) {
        // Rows the pass already examined stay where they are; only the rest is ordered by the
        // rows' new indexes.
        std::vector<quint64> rest(passIds_.begin() + std::ptrdiff_t(passNext_), passIds_.end());
        std::stable_sort(rest.begin(), rest.end(),
                         [this](quint64 a, quint64 b) { return indexOf(a) < indexOf(b); });
        std::copy(rest.begin(), rest.end(), passIds_.begin() + std::ptrdiff_t(passNext_));
    }
    if (store_) {
        store_->reorder(std::move(order));
    }
}

// --- how many at once, and how fast -------------------------------------------

void DownloadQueue::setDownloadsAtOnce(int count) {
    // Kept between 1 and kMaxDownloadsAtOnce.
    downloadsAtOnce_ = std::clamp(count, 1, kMaxDownloadsAtOnce);
    // More slots fill now; with fewer, the transfers beyond them finish.
    if (running_ && !downloadsStopped_ && !pause_.isActive()) {
        continuePass();
    }
}

void DownloadQueue::setSpeedLimit(int kibps) {
    speedLimitKiBps_ = std::max(0, kibps);
    shareSpeedLimit();
}

qint64 DownloadQueue::siteRateShare() const {
    // The rate a yt-dlp transfer starts with: the limit split among the running non-stream
    // transfers plus the one starting. For example, 1000 KiB/s with one HTTP and one site transfer
    // running gives 1024000 / 3 = 341333 B/s. With no limit the result is 0.
    if (speedLimitKiBps_ <= 0) {
        return 0;
    }
    const qint64 limited = std::count_if(transfers_.begin(), transfers_.end(), [](const auto& t) {
        return t->kind() != Transfer::Kind::Stream;
    });
    return qint64(speedLimitKiBps_) * 1024 / std::max<qint64>(1, limited + 1);
}

qint64 DownloadQueue::httpRateShare(int startingHttp) const {
    // yt-dlp keeps the share it started with; the HTTP transfers share the rest.
    qint64 left = qint64(speedLimitKiBps_) * 1024;
    qint64 httpCount = startingHttp;
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
        if (transfer->kind() == Transfer::Kind::Site) {
            // Each site transfer keeps the rate it started with, taken from the pool first.
            left -= static_cast<SiteRowTransfer*>(transfer.get())->rateBytesPerSecond();
        } else if (transfer->kind() == Transfer::Kind::Http) {
            ++httpCount;
        }
    }
    // A floor, so a share never stops a transfer outright.
    constexpr qint64 kLeastShareBytes = 1024;
    // For example, a limit of 1024000 B/s with one site transfer at 341333 and two HTTP transfers
    // gives 341333 each. It is 0 when there is no limit or no HTTP transfer.
    return speedLimitKiBps_ <= 0 || httpCount == 0 ? 0
                                                   : std::max(kLeastShareBytes, left / httpCount);
}

void DownloadQueue::shareSpeedLimit() {
    const qint64 share = httpRateShare(0);
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
        // Only HTTP transfers get a new share; site transfers keep theirs.
        if (transfer->kind() == Transfer::Kind::Http) {
            transfer->setRateLimit(share);
        }
    }
}

RowRate DownloadQueue::rowRate(quint64 id) const {
    const auto it = rates_.find(id);
    return it == rates_.end() ? RowRate{} : it->second.rate;
}

void DownloadQueue::measureRates() {
    const qint64 nowMs = clock_.elapsed();
    double sumSpeed = 0;
    qint64 sumLeftBytes = 0;
    bool allKnown = true;
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
        RateSamples& entry = rates_[transfer->rowId()];
        auto& samples = entry.samples;
        samples.emplace_back(nowMs, transfer->bytesSoFar());
        // At least two samples always stay. The oldest goes while the second is already
        // kRateWindowMs old, so the window covers at least that span.
        while (samples.size() > 2 && nowMs - samples[1].first >= kRateWindowMs) {
            samples.pop_front();
        }
        RowRate& rate = entry.rate;
        rate.bytesSoFar = transfer->bytesSoFar();
        rate.totalBytes = transfer->totalBytes();
        const qint64 spanMs = nowMs - samples.front().first;
        // Under 900 ms of samples, as on the first tick after a start, the previous speed stands.
        if (spanMs >= 900) {
            rate.bytesPerSecond =
                std::max<double>(0, double(samples.back().second - samples.front().second) *
                                        1000.0 / double(spanMs));
        }
        rate.secondsLeft = -1;
        if (rate.bytesPerSecond > 0 && rate.totalBytes > rate.bytesSoFar) {
            // Rounded to whole seconds: 2,000,000 bytes left at 500,000 B/s gives 4.
            rate.secondsLeft =
                qint64(double(rate.totalBytes - rate.bytesSoFar) / rate.bytesPerSecond + 0.5);
        }
        sumSpeed += std::max(0.0, rate.bytesPerSecond);
        if (rate.totalBytes > 0) {
            sumLeftBytes += std::max<qint64>(0, rate.totalBytes - rate.bytesSoFar);
        } else {
            // One transfer of unknown size makes the total time left unknown (-1).
            allKnown = false;
        }
        notifyChanged(transfer->rowId());
    }
    // The sum shows only with several slots; with one, transferStatus shows the transfer's own
    // text.
    if (view_ && downloadsAtOnce_ > 1 && !transfers_.empty()) {
        const qint64 secondsLeft =
            allKnown && sumSpeed > 0 ? qint64(double(sumLeftBytes) / sumSpeed + 0.5) : -1;
        view_->showStatus(transfersSummaryText(int(transfers_.size()), sumSpeed, secondsLeft));
    }
}

QString speedText(double bytesPerSecond) {
    // Divided by 1024 but labelled KB. 5120 B/s gives "5.0 KB/s". 2,097,152 B/s is 2048 KiB, which
    // is 2 MiB and gives "2.0 MB/s". One decimal shows below 10 KB/s and below 100 MB/s.
    const double kib = std::max(0.0, bytesPerSecond) / 1024.0;
    if (kib < 1000) {
        return QStringLiteral("%1 KB/s").arg(kib, 0, 'f', kib < 10 ? 1 : 0);
    }
    const double mib = kib / 1024.0;
    return QStringLiteral("%1 MB/s").arg(mib, 0, 'f', mib < 100 ? 1 : 0);
}

QString timeLeftText(qint64 seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(std::max<qint64>(0, seconds));
    }
    // Rounded to the nearest minute: 3599 s gives 3629 / 60 = 60, shown as "1 h 0 min". A negative
    // count shows as "0 s".
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString rowRateText(const RowRate& rate) {
    // A negative speed means none is known yet, and nothing shows.
    if (rate.bytesPerSecond < 0) {
        return {};
    }
    const QString speed = speedText(rate.bytesPerSecond);
    // With no known size, the bytes so far show in place of the time left.
    if (rate.totalBytes <= 0) {
        return QStringLiteral("%1, %2").arg(
            speed,
            QLocale::c().formattedDataSize(rate.bytesSoFar, 1, QLocale::DataSizeTraditionalFormat));
    }
    return rate.secondsLeft < 0
               ? speed
               : QStringLiteral("%1, %2 left").arg(speed, timeLeftText(rate.secondsLeft));
}

QString transfersSummaryText(int transfers, double bytesPerSecond, qint64 secondsLeft) {
    QString text =
        QStringLiteral("%1 downloading, %2").arg(transfers).arg(speedText(bytesPerSecond));
    if (secondsLeft >= 0) {
        text += QStringLiteral(", about %1 left").arg(timeLeftText(secondsLeft));
    }
    return text;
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
    // Emitted after the row is saved as Failed.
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
