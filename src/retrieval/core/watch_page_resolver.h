#pragma once

// The get-video button's work: fetch the watch page in the address box with
// HTTP1, keep a copy in TempDir, scan it for the stream address and queue it.
//
// Contract
// - resolve() returns at once. The fetch runs in the client; the copy and the
//   scan run on a worker; the outcome comes back on the owner's thread. A
//   call while a resolution is under way does nothing: HTTP1 never carries two
//   requests.
// - Status texts follow HTTP1's events: the client's own status wording,
//   "Transfering: N" when a length is announced, "N bytes." or
//   "N bytes of M bytes." while the body arrives, "Done" at its end.
// - A fetch that fails shows the client's message in the error box and as the
//   status; nothing else happens ("temp.txt" is kept as it was, no row).
// - A page is at most kMaxWatchPageBytes: past it (or announced past it) the
//   fetch stops with "The page is larger than 16 MB; it is not a watch page".
// - disconnect() (the Stop button) ends a fetch as if the page were complete:
//   the part received is saved and scanned; during the copy or the scan it
//   ends them (the page media scan included, at any of its steps), and nothing
//   is queued. Destroying the resolver cancels a scan the same way, so the
//   program's close never waits for one.
// - A page without a stream address shows "No video". A found address becomes
//   one new row of the download list; a stopped queue is started through the
//   toggle. The status ends with the outcome: "Found video" or "No video".
// - When the marker scan finds nothing, the page media scan reads the same
//   bytes; when that finds nothing too and the Browser page shows this very
//   page, the live page is asked for its player's sources and loaded media
//   (answers after 2 s are ignored). One candidate becomes the row and the
//   status names its kind ("Found HLS stream"). Several go to the view to
//   choose from (best first); the resolution ends there, and addChosen()
//   adds the ones the user ticked.
// - With a site resolver (yt-dlp), the page is put to it as the fetch starts,
//   beside the program's own scanners. When the markers find a stream its
//   answer is not waited for (the child is ended). Otherwise a video read by
//   one of its site extractors (or a playlist) wins; then the page media
//   scan's candidates; then what its generic reading found; then the live
//   page. Its video becomes a row that yt-dlp itself downloads. "No video"
//   adds why yt-dlp could not help: its refusal, that it is old, or that
//   installing it lets the program read more sites.

#include "platform/beside.h"
#include "retrieval/core/download_offers.h"
#include "retrieval/core/page_media_scan.h"
#include "retrieval/core/watch_page_scan.h"
#include "retrieval/core/ytdlp_resolve.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace retrieval {

class HttpClient;
class MemorySink;
struct HttpResult;

// What the resolution does to the Browser page.
class ResolveView {
public:
    virtual ~ResolveView() = default;
    virtual QString addressText() const = 0;
    virtual void showStatus(const QString& text) = 0;
    // The page fetch's expected size and bytes so far (ProgressBar1, never shown).
    virtual void setPageProgress(qint64 positionBytes, qint64 maximumBytes) = 0;
    // The program's own message box ("No video").
    virtual void showProgramMessage(const QString& text) = 0;
    // The standard error box.
    virtual void showError(const QString& text) = 0;
    // "No video" for the page at pageAddress: the program's message box,
    // which may also say what was looked for and what to try; notes are
    // further lines (why yt-dlp could not help).
    virtual void showNoVideo(const QString& pageAddress, const QStringList& notes) {
        (void)pageAddress;
        showProgramMessage(
            (QStringList{QStringLiteral("No video")} + notes).join(QLatin1Char('\n')));
    }

    // Several candidates, best first: the view lets the user choose and
    // answers with addChosen() or dropChoice(). False when it cannot ask:
    // the best candidate is then added as for one.
    virtual bool chooseMedia(const std::vector<MediaCandidate>& media) {
        (void)media;
        return false;
    }
    // A playlist's or channel's entries, all to be ticked: the view answers
    // with addChosenEntries() or dropChoice(). False: every entry is added.
    virtual bool chooseEntries(const std::vector<YtDlpEntry>& entries) {
        (void)entries;
        return false;
    }
    // The formats of one video, the default marked (resolveChoosingFormat):
    // the view answers with addChosenFormat() or dropChoice(). False: the
    // default is added.
    virtual bool chooseFormat(const std::vector<FormatOption>& options) {
        (void)options;
        return false;
    }

    using LiveMediaReply =
        std::function<void(const QStringList& playerSources, const QStringList& resources)>;
    // When the page on show is the one at pageAddress, asks it (without
    // waiting) for the current sources of its video and audio elements and
    // the media or manifest addresses it loaded, and returns true; `reply`
    // then runs on the owner's thread at most once. False when it shows
    // another page (or none): nothing is asked.
    virtual bool askLivePage(const QString& pageAddress, LiveMediaReply reply) {
        (void)pageAddress;
        (void)reply;
        return false;
    }
};

// A page whose video yt-dlp downloads, in the format chosen for it.
struct SiteVideo {
    QString pageAddress;
    QString format; // yt-dlp's format selection
    QString title;
};

// The download list as the resolution uses it.
class DownloadListTarget {
public:
    virtual ~DownloadListTarget() = default;
    // One new row at the end: this address, Size 0, Progress 0, one repaint.
    virtual void appendAddress(const QString& address) = 0;
    // The same, for a page that names its video: the file takes that name.
    virtual void appendNamedAddress(const QString& address, const QString& pageTitle) {
        (void)pageTitle;
        appendAddress(address);
    }
    // One new row downloaded by yt-dlp.
    virtual void appendSiteVideo(const SiteVideo& video) = 0;
    virtual bool downloadsStopped() const = 0;
    // The Start/Stop toggle.
    virtual void toggleDownloads() = 0;
};

inline constexpr qint64 kMaxWatchPageBytes = 16 * 1024 * 1024;

class WatchPageResolver : public QObject {
    Q_OBJECT
public:
    WatchPageResolver(HttpClient& http1, StreamHosts hosts, DownloadListTarget& downloads,
                      QObject* parent = nullptr);
    ~WatchPageResolver() override;

    void setView(ResolveView* view) { view_ = view; }
    // Puts every page to yt-dlp too (null: the program's own scanners only).
    void setSiteResolver(YtDlpResolve* site);
    // Gives TempDir (ending with the separator) when a copy is saved.
    void setTempDirSource(std::function<QString()> tempDir) { tempDir_ = std::move(tempDir); }
    // How long the live page may take to answer (tests shorten it).
    void setLivePageLimitMs(int limitMs) { liveLimit_.setInterval(limitMs); }
    static constexpr int kLivePageLimitMs = 2000;

    // Button1Click.
    void resolve();
    // The same, but a video yt-dlp reads is offered in each of its formats
    // first ("Get video" with Shift held).
    void resolveChoosingFormat();
    // Stop's first step: breaks off a page fetch under way.
    void disconnect();
    // The user's choice among the candidates last given to chooseMedia
    // (indices into that list); each becomes a row, in the list's order.
    void addChosen(const std::vector<int>& indices);
    // The user's ticks among the entries last given to chooseEntries.
    void addChosenEntries(const std::vector<int>& indices);
    // The user's pick among the options last given to chooseFormat.
    void addChosenFormat(int index);
    // The choice was cancelled: nothing is added.
    void dropChoice();

    // Downloads the web page itself starts, offered to the download list.
    DownloadOffers& offers() { return offers_; }

    bool busy() const { return busy_; }

signals:
    // A resolution ended (after "Done", "No video" or the error box).
    void resolved();

private:
    void HTTP1Status(const QString& text);
    void HTTP1WorkBegin(qint64 expectedBytes);
    void HTTP1Work(qint64 bytesSoFar);
    void HTTP1WorkEnd();
    void pageFetched(const HttpResult& result);
    void pageScanned(const WatchPageScan& scan, const std::vector<MediaCandidate>& media,
                     const QString& saveError);
    void liveAnswered(quint64 question, const QStringList& playerSources,
                      const QStringList& resources);
    // Adds the best candidate (or says "No video") and ends the resolution.
    void addBest(const std::vector<MediaCandidate>& media);
    void addRows(const std::vector<MediaCandidate>& media);
    // The page found no stream by its markers: the order of the rest.
    void choose(const std::vector<MediaCandidate>& media);
    void askLivePageOrGiveUp();
    void startResolve(bool chooseFormat);
    void siteAnswered(const SiteAnswer& answer);
    void addSiteRows(const std::vector<SiteVideo>& videos);
    void addSiteVideos(const SiteAnswer& answer);
    // "No video", with what yt-dlp could tell of why.
    void noVideo();
    // Ends yt-dlp's question; its answer is not waited for.
    void dropSiteQuestion();
    void finish();

    HttpClient& http1_;
    StreamHosts hosts_;
    DownloadListTarget& downloads_;
    ResolveView* view_ = nullptr;
    std::function<QString()> tempDir_;
    bool busy_ = false;
    // ProgressBar1's maximum and position: the fetch's expected size and the
    // bytes received.
    qint64 progressMaximumBytes_ = 0;
    qint64 progressPositionBytes_ = 0;
    std::shared_ptr<MemorySink> sink_;
    std::shared_ptr<std::atomic<bool>> scanCancel_; // set while a copy and scan run
    DownloadOffers offers_{downloads_};
    QString pageAddress_;                // the address being resolved
    QString pageTitle_;                  // its own name for its video, once scanned
    std::vector<MediaCandidate> choice_; // awaiting the user's choice
    bool choosingFormat_ = false;        // this resolution offers the formats
    std::vector<SiteVideo> siteChoice_;  // entries or formats awaiting the user's choice
    // The live page's question under way (0: none) and its time limit.
    quint64 liveQuestion_ = 0;
    quint64 lastQuestion_ = 0;
    QTimer liveLimit_;
    // yt-dlp's question for this resolution: under way, and its answer.
    YtDlpResolve* site_ = nullptr;
    bool siteAsking_ = false;
    std::optional<SiteAnswer> siteAnswer_;
    // What waits for yt-dlp's answer: the page's candidates, or the fetch's error.
    enum class Waiting { Nothing, Choice, FetchError } waiting_ = Waiting::Nothing;
    std::vector<MediaCandidate> waitingMedia_;
    QString fetchError_;
    // Copies and scans a fetched page; declared last, so it is destroyed (and
    // waits for a scan under way) first.
    platform::Beside scanner_{*this, 1};
};

} // namespace retrieval
