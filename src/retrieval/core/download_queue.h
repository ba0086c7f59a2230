#pragma once

// The download list's rows and the queue that works through them.
//
// A run is a chain of passes driven by the event loop: a pass examines the
// rows it found when it started, in the list's order, and downloads every
// pending row (not done, not failed, not stopped by the user) into a new file
// in FlvDir, in as many slots at once as downloadsAtOnce (1 by default: one
// after the other); after each pass the queue pauses (a timer, three seconds)
// and passes again, until DownloadsStopped ends the run at the start of a
// cycle. At most one run is active. With more than one slot, a slot that
// comes free while the pass's other transfers still run takes rows appended
// since the pass began. A row's Stop (stopRow) breaks off its transfer and
// keeps it out of the passes until its Start (startRow), which takes it now
// when a slot is free (also while the queue is stopped), else next. Moving a
// row (moveRow) moves its turn too.
//
// A speed limit (setSpeedLimit, 0: none) is shared by the running transfers:
// an HTTP transfer gets an equal share as libcurl's receive limit, given
// again whenever a transfer starts or ends; a yt-dlp row gets its share as
// its --limit-rate when it starts and keeps it; a stream's save is not
// limited. Each running row's speed and time left are smoothed over the last
// seconds (rowRate); with more than one slot the status sums them up
// ("3 downloading, 4.2 MB/s, about 2 min left").
//
// No row can hold the queue: a transfer that fails marks its row failed (the
// reason is its hint; no box opens, so many failures never pile up boxes),
// the status says why and how many rows failed, and the pass goes on with the
// next row; later passes skip failed rows until
// the user retries them (retryRow, or the toggle pressed twice). A connection
// cut or reset mid-body is continued by itself after each of retryDelaysMs
// (2, 4, 8, 16, 32 s), then the row fails; a try that brought bytes renews
// the count, so a transfer that keeps moving is never failed for its cuts.
// A row that waits for its next try leaves the queue to the rows after it
// and is taken again by the first pass after its wait. A Stop pressed by the
// user holds: activation starts the queue only when the user has not stopped
// it.
//
// Rows are followed by identity: deleting or sorting rows during a pass or a
// transfer never sends a size, progress or file name to another row.
//
// A transfer writes to its file name plus ".part" and renames it to the final
// name only once the client proved the body complete; only then is the row
// done, with its file, and fileFinished() fires. A done row stays done when
// its file goes (the user deleted or moved it): it is fetched again only when
// the user asks (downloadAgain), into a new file. Beside the ".part" lies its ".part.info"
// (the address, the length first announced and the ETag or Last-Modified), so
// a resume after a restart asks with If-Range and knows the whole length. A
// transfer broken off (Stop, closing, an error) leaves the ".part", which the
// row's next transfer continues; a ".part" left by a killed program is
// continued when a row with its address comes back. An empty ".part" is
// removed. A deleted row's transfer is abandoned and its ".part" removed.
// A row's ".part" is its name's reservation: it is set before the transfer
// starts, so two transfers running at once never take one number.
//
// With a store every change of a row is written through it, and the stored
// rows come back in their order at start-up: a row that was mid-transfer
// comes back pending with its ".part" and continues from it; a failed row
// stays failed, with its hint.
//
// A row whose address is an HLS or DASH manifest (by its extension, or by the
// first bytes its transfer brought) is saved by StreamTransfer into the same
// ".part" instead, and its ".part.info" says so: progress is stream time
// against the duration, Size the bytes written. A stream cannot be continued,
// so a stopped one starts over on its next turn; a stream that cannot be saved
// (protected, broken) fails its row like any transfer. Every finished file
// takes the extension its first bytes show. A row from a page that names its
// video, or whose server names its file, is saved under that name
// (download_naming.h); numbering skips a name whose file exists under any
// extension a download can end with, and any name a row of the list holds.
//
// A row with a format is a video page that yt-dlp downloads itself
// (download_queue_ytdlp.cpp): into the video folder under the row's numbered
// name with the real container's extension, merging separate video and sound
// with ffmpeg. Its progress comes from yt-dlp's progress lines; Stop ends the
// child and keeps its parts, which its next turn continues (yt-dlp reads the
// page again, as the media addresses expire); Delete removes them. The name
// yt-dlp reports must lie inside the video folder, or the row fails.
//
// The parts: the rows, their store and notices, and the scheduler's slots and
// passes are in download_queue.cpp; each kind of transfer is a Transfer
// (download_transfer.h) ending in one TransferOutcome, which the queue
// applies to its row: over HTTP in download_queue_transfer.cpp (with the
// names and the rename that finishes a file), a stream's save in
// download_queue_stream.cpp, yt-dlp's in download_queue_ytdlp.cpp; the
// ".part" and its ".part.info" are part_file.h's, the names of finished files
// download_naming.h's.

#include "retrieval/core/download_naming.h"
#include "retrieval/core/download_store.h"
#include "retrieval/core/download_transfer.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/part_file.h"
#include "retrieval/core/stream_transfer.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/core/ytdlp_process.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QElapsedTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

namespace platform {
class ShellOpener;
}

namespace retrieval {

class BackgroundDownloadStore;

// A row of the list: what the store keeps of it (address, size, progress
// (not limited to 100), file, part file, state, hint, time added), and the
// automatic resumes since it last moved on, the page's name for its video and
// the bytes the transfer holds, which only this run needs.
struct DownloadRow : StoredDownload {
    int resumeAttempts = 0;
    QDeadlineTimer resumeAt;  // expired (the default) unless the row waits for its next try
    QString title;            // safe as a file's stem; empty when the page named nothing
    qint64 receivedBytes = 0; // of the transfer under way
    bool heldByUser = false;  // the row's own Stop: passes leave it until its Start
};

// A running row's speed, smoothed over the last seconds, and its time left.
struct RowRate {
    double bytesPerSecond = -1; // -1: not measured yet
    qint64 secondsLeft = -1;    // -1: not known (no length, or no speed yet)
    qint64 bytesSoFar = 0;
    qint64 totalBytes = 0; // 0: not known
};

// "1.2 MB/s": never in bytes, so the figure keeps its width.
QString speedText(double bytesPerSecond);
// "45 s", "2 min", "1 h 5 min".
QString timeLeftText(qint64 seconds);
// What a running row's Progress cell says beside its bar: "1.2 MB/s, 2 min
// left"; without a known length, its speed and bytes: "1.2 MB/s, 3.4 MB".
QString rowRateText(const RowRate& rate);
// The status line's sum: "3 downloading, 4.2 MB/s, about 2 min left".
QString transfersSummaryText(int transfers, double bytesPerSecond, qint64 secondsLeft);

// A done row whose file is no longer there: its File cell says "missing".
bool doneFileMissing(const DownloadRow& row);

// The text a finished row keeps when the server announced no length.
inline constexpr char kNoLengthHint[] =
    "The server announced no length, so the file could not be checked for completeness.";

// The columns a click on the list's header sorts by.
enum class DownloadColumn { Url, Size, Progress, File };

// What the queue does to the Browser page. Row notifications bracket every
// change of the rows, so a model can follow them.
class DownloadQueueView {
public:
    virtual ~DownloadQueueView() = default;
    virtual void showStatus(const QString& text) = 0;
    // The Start/Stop toggle: its caption and picture number (1 or 2).
    virtual void showToggle(const QString& caption, int pictureNumber) = 0;
    // The standard error box (the store's notices); must return at once.
    virtual void showError(const QString& text) = 0;
    // A row failed; text names its address and the reason. The list shows
    // it in the row (no box opens: several failures would pile up boxes).
    virtual void showRowFailure(int index, const QString& text) {
        (void)index;
        (void)text;
    }
    virtual void showBrowserPage() = 0;

    virtual void rowsAboutToBeInserted(int first, int last) = 0;
    virtual void rowsInserted() = 0;
    virtual void rowsAboutToBeRemoved(int first, int last) = 0;
    virtual void rowsRemoved() = 0;
    // Cells of these rows changed, all in one update.
    virtual void rowsChanged(int first, int last) = 0;
    virtual void rowsAboutToBeReordered() = 0;
    virtual void rowsReordered() = 0;
    // The password for an address whose user name the list kept without it
    // (the list never stores a password); empty when the user gives none.
    virtual QString askPassword(const QString& address) {
        (void)address;
        return {};
    }
};

// What a row yt-dlp downloads keeps as its part: its numbered stem with
// yt-dlp's extension field ("flv3video.%(ext)s").
inline constexpr char kSitePartSuffix[] = ".%(ext)s";
// Removes the parts yt-dlp made for that stem (every entry named
// "<stem>.<anything>" in its folder), except the file `keep`.
void removeSiteParts(const QString& sitePart, const QString& keep);

// C / S x 100 to the nearest whole number, halves to the even neighbour.
qint64 progressPercent(qint64 bytesSoFar, qint64 sizeBytes);

class DownloadQueue : public QObject, public DownloadListTarget, private TransferHost {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 3000;
    static constexpr int kMaxDownloadsAtOnce = 8;
    // How often the speeds are measured, and over how long they are smoothed.
    static constexpr int kRateTickMs = 500;
    static constexpr int kRateWindowMs = 4000;
    // The status after the user's Stop, once the transfer under way let go.
    static const QString kStoppedStatus;

    explicit DownloadQueue(platform::ShellOpener& opener, QObject* parent = nullptr);
    ~DownloadQueue() override;

    // Shows any notice about the store that came before the view.
    void setView(DownloadQueueView* view);
    // Keeps the list in the store from now on and asks it for the stored
    // rows; until they arrive, rows appended wait behind them. Notices about
    // the store go to the error box, each once.
    void setStore(BackgroundDownloadStore* store);
    // The stored rows have arrived (or there is no store).
    bool loaded() const { return !loading_; }
    // Where new files go; FlvDir, ending with the separator.
    void setFlvDir(const QString& flvDir) { flvDir_ = flvDir; }
    const QString& flvDir() const { return flvDir_; }
    // The pause between passes (tests shorten it).
    void setPauseMs(int pauseMs) { pauseMs_ = pauseMs; }
    // The waits before each automatic resume of a cut transfer (tests shorten them).
    void setRetryDelaysMs(std::vector<int> delaysMs) { retryDelaysMs_ = std::move(delaysMs); }

    // --- rows -------------------------------------------------------------
    const std::vector<DownloadRow>& rows() const { return rows_; }
    int rowCount() const { return int(rows_.size()); }
    // Appends a row, all its cells in one update; returns its identity. A row
    // whose file exists is done. While the stored rows are still on their way
    // the row is appended after them and 0 is returned. A title names the
    // finished file (made safe first; see download_naming.h).
    quint64 appendRow(const QString& url, qint64 sizeBytes = 0, const QString& filePath = {},
                      const QString& title = {});
    // A resolved watch page's stream address: Size 0, Progress 0.
    void appendAddress(const QString& address) override { appendRow(address); }
    void appendNamedAddress(const QString& address, const QString& pageTitle) override {
        appendRow(address, 0, {}, pageTitle);
    }
    // What deleting a row means beyond the row, for the question before it.
    enum class DeleteEffect {
        RowOnly,     // nothing on disk goes
        DoneFile,    // a finished file exists: the user chooses whether it goes too
        PartialFile, // a ".part" goes with the row
    };
    DeleteEffect deleteEffect(int index) const;
    // Removes the row at once; its ".part" goes, and its finished file too
    // when withFile. A transfer of it is abandoned.
    void deleteRow(int index, bool withFile = false);
    // A page whose video yt-dlp downloads in the format given.
    void appendSiteVideo(const SiteVideo& video) override;
    // The yt-dlp to run, looked up at each download (empty: none), and the
    // arguments every run adds (the cookies setting's).
    void setYtDlpProgram(std::function<QString()> program) { ytDlpProgram_ = std::move(program); }
    void setYtDlpArguments(std::function<QStringList()> extra) { ytDlpExtra_ = std::move(extra); }
    // A failed row becomes pending again and the queue runs, unless stopped.
    void retryRow(int index);
    // The row's own Stop: its transfer is broken off (its ".part" kept) and
    // passes leave it until its Start.
    void stopRow(int index);
    // The row's own Start: it is taken now when a slot is free (also while
    // the queue is stopped), else it is the next the pass takes.
    void startRow(int index);
    bool rowHeld(int index) const;
    // Moves a row one place up (-1) or down (+1): its turn moves with it.
    void moveRow(int index, int delta);
    void sortRows(DownloadColumn column, bool ascending);
    int indexOf(quint64 id) const;
    // The row the queue examines or transfers (drawn in blue); may equal the
    // row count, or point nowhere.
    int queuePosition() const;

    // --- the queue ----------------------------------------------------------
    bool downloadsStopped() const override { return downloadsStopped_; }
    // Stopping also breaks off a transfer under way.
    void setDownloadsStopped(bool stopped);
    // Runs the queue (a handler no control is bound to); with a run active it
    // only lets that run go on.
    void runQueue();
    // The toggle: resumes (caption "Stop downloads", picture 1, every failed
    // row pending again, run) or stops (caption "Start downloads", picture 2)
    // until the user starts again.
    void toggle();
    void toggleDownloads() override { toggle(); }
    // The window became active: downloads go on unless the user stopped them.
    void activate();
    bool stoppedByUser() const { return stoppedByUser_; }
    // A double-click: opens a done row's file, else shows the Browser page.
    void openRow(int index);
    // "Download again": a done row becomes pending, and its next transfer
    // goes into a new file; the old file, if still there, stays.
    void downloadAgain(int index);
    // "Open folder": the folder of the row's file (or ".part"), else FlvDir,
    // in the desktop's file manager.
    void openFolder(int index);
    // A file or folder was renamed elsewhere in the program: the rows whose
    // file it was (or lay in) follow it.
    void fileRenamed(const QString& oldPath, const QString& newPath);
    // The rows a running queue still has to fetch; 0 while stopped.
    int runningCount() const;
    // The rows that failed.
    int failedCount() const;

    bool running() const { return running_; }
    // The row whose transfer started first of those under way; 0: none. A
    // row waiting for its next try holds no slot, so it is not an active one.
    quint64 activeRowId() const;
    bool rowTransferring(quint64 id) const { return transferOf(id) != nullptr; }
    bool transferring() const { return !transfers_.empty(); }
    int transferCount() const { return int(transfers_.size()); }
    // The first HTTP client; what is set on it (idle timeout, user agent)
    // every slot's client takes.
    HttpClient& http() { return *clients_.front(); }

    // --- slots and speed -----------------------------------------------------
    // Transfers at once, 1 to kMaxDownloadsAtOnce; may change while running:
    // more slots fill at once, fewer let the extra transfers finish.
    void setDownloadsAtOnce(int count);
    int downloadsAtOnce() const { return downloadsAtOnce_; }
    // The limit of all transfers together, KiB a second; 0: none. May change
    // while running.
    void setSpeedLimit(int kibps);
    int speedLimit() const { return speedLimitKiBps_; }
    // The running row's speed and time left; bytesPerSecond -1 until measured.
    RowRate rowRate(quint64 id) const;

signals:
    // A download ended completely and its file has its final name.
    void fileFinished(const QString& path);
    // A row failed (its address).
    void downloadFailed(const QString& address);
    // A pass over the list ended; the next one starts after the pause.
    void passFinished();

private:
    // TransferHost, as the transfers see the queue.
    TransferHost& host() { return *this; }
    DownloadRow* transferRow(quint64 id) override { return rowById(id); }
    void transferRowChanged(quint64 id, bool persistToo) override;
    void transferStatus(const QString& text) override;
    bool transfersStoppedByUser() const override { return stoppedByUser_; }

    Transfer* transferOf(quint64 id) const;
    // Takes a started transfer into a slot.
    void addTransfer(std::unique_ptr<Transfer> transfer);
    // A transfer ended: its outcome goes to its row, its slot comes free.
    void transferEnded(Transfer* transfer, const TransferOutcome& outcome);
    // A free client for an HTTP transfer (each slot keeps its own).
    HttpClient& freeClient();
    // The limit shared out again among the running transfers.
    void shareSpeedLimit();
    // An HTTP transfer's share with startingHttp more of them running.
    qint64 httpRateShare(int startingHttp) const;
    qint64 siteRateShare() const;
    // Measures each running row's speed; sums them up on the status.
    void measureRates();
    bool slotFree() const { return int(transfers_.size()) < downloadsAtOnce_; }
    // The row at this index when it is in this state, else null.
    DownloadRow* rowAt(int index, DownloadState state);
    // Retry and "Download again": the row waits for its turn once more.
    void makePendingAgain(DownloadRow& row);
    DownloadRow* rowById(quint64 id);
    quint64 insertRow(DownloadRow row);
    // Writes the row with this identity through the store.
    void persist(quint64 id);
    void takeStoredRows(const std::vector<StoredDownload>& rows);
    void showNotice(const QString& text);
    // The first free name for a transfer of row self: base numbered on a
    // clash, or the next free "flv" number when base is empty; a name no file,
    // ".part" or other row holds under any download extension. ownPart is the
    // row's own ".part", which does not count.
    QString freeName(const QString& base, const QString& extension, quint64 self,
                     const QString& ownPart = {});
    void notifyChanged(quint64 id);
    void setCurrent(quint64 id);
    void cycle();
    void startPass();
    // Fills the free slots from the pass; ends the pass when it has examined
    // every row and no transfer runs.
    void continuePass();
    // With more than one slot: rows appended since the pass began join it.
    bool extendPass();
    void failRow(DownloadRow& row, const QString& reason);
    // A slot came free: the pass goes on.
    void nextRow();
    // Starts the row's transfer in a slot, or fails the row at once.
    void startTransfer(DownloadRow& row);
    void resumeLater(DownloadRow& row, const QString& why);
    void retryNow();
    // Streams (download_queue_stream.cpp).
    // Saves the row's stream into part from its beginning (again: over what
    // a stopped save left); fails the row when it cannot start.
    void startStream(DownloadRow& row, const QString& part, const QString& final,
                     StreamTransfer::Format format, bool again);
    // Rows yt-dlp downloads (download_queue_ytdlp.cpp).
    void startSiteDownload(DownloadRow& row);
    // A yt-dlp row that ended with its file.
    void finishSiteRow(DownloadRow& row, const QString& sitePart, const QString& file);
    // A row yt-dlp downloads holds the stem (its parts are named after it).
    bool siteStemHeld(const QString& stem) const;
    // Gives a complete ".part" its final name, with the extension its content
    // shows, and the row its file; fails the row when it cannot.
    void finishFile(DownloadRow& row, const QString& part, const QString& final,
                    const QString& extension, const QString& serverName = {});

    platform::ShellOpener& opener_;
    DownloadQueueView* view_ = nullptr;
    QString flvDir_;
    int pauseMs_ = kPauseMs;
    std::vector<int> retryDelaysMs_{2000, 4000, 8000, 16000, 32000};
    // One client per slot, kept (cookies and connections carry over); the
    // first is made with the queue.
    std::vector<std::unique_ptr<HttpClient>> clients_;
    std::vector<HttpClient*> lentClients_;
    std::function<QString()> ytDlpProgram_;
    std::function<QStringList()> ytDlpExtra_;
    QTimer pause_;
    QTimer retry_; // wakes an idle run when a waiting row's try is due

    std::vector<DownloadRow> rows_;
    quint64 nextId_ = 1;
    BackgroundDownloadStore* store_ = nullptr;
    bool loading_ = false;
    std::vector<DownloadRow> waiting_; // appended while the stored rows load
    QStringList notices_;              // store notices that came before the view
    bool downloadsStopped_ = false;
    bool stoppedByUser_ = false;
    bool running_ = false;

    // The pass: the rows it started with, the next to examine, the file number.
    std::vector<quint64> passIds_;
    std::unordered_set<quint64> passSet_;
    std::size_t passNext_ = 0;
    bool passing_ = false;   // continuePass is filling slots
    bool passAgain_ = false; // a slot came free meanwhile
    int fileNumber_ = 0;
    // QueuePosition: the current row while a pass has one, else an index.
    quint64 currentId_ = 0;
    int positionIndex_ = 0;
    mutable std::size_t lookupHint_ = 0; // where indexOf last found a row

    // The slots: the transfers under way, in the order they started, and
    // the ones that ended (deleted once out of their own signal).
    int downloadsAtOnce_ = 1;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::vector<std::unique_ptr<Transfer>> ended_;

    // The speed limit, and each running row's recent byte counts.
    int speedLimitKiBps_ = 0;
    struct RateSamples {
        std::deque<std::pair<qint64, qint64>> samples; // (ms, bytes so far)
        RowRate rate;
    };
    std::map<quint64, RateSamples> rates_;
    QTimer rateTick_;
    QElapsedTimer clock_;
};

} // namespace retrieval
