/*
 * Turns the watch page in the address box into download rows. startResolve fetches the page
 * through the shared HTTP client into a memory sink capped at kMaxWatchPageBytes, and may put the
 * same address to a yt-dlp site resolver at the same time. When the fetch ends, a worker saves a
 * CRLF copy, scans its lines for marker addresses and, failing that, scans the raw bytes for
 * media; the outcome returns on the owner's thread. pageScanned, choose and addBest then pick in
 * order: the marker stream, a site extractor's answer, the page's own media, yt-dlp's generic
 * reading, and last the live page under a timer. busy_ allows one resolution at a time, and finish
 * clears it; siteAsking_, waiting_ and the question numbers make late answers change nothing.
 */
#include "retrieval/core/watch_page_resolver.h"

#include "retrieval/core/download_naming.h"
#include "retrieval/core/http_client.h"

#include <QPointer>
#include <QSaveFile>
#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace retrieval {

namespace {

// What a live page may send back: enough for any player, little enough that a
// hostile page cannot flood the resolver.
constexpr qsizetype kLiveAddressesMax = 200;
constexpr qsizetype kLiveAddressCharsMax = 8192;

// Keeps addresses in their order up to kLiveAddressesMax and skips, rather than cuts, any longer
// than kLiveAddressCharsMax. An oversized one does not count toward the cap: 250 short addresses
// give the first 200, and one 9000-character address among 10 gives the other 9.
QStringList bounded(const QStringList& addresses) {
    QStringList out;
    for (const QString& address : addresses) {
        if (out.size() == kLiveAddressesMax) {
            break;
        }
        if (address.size() <= kLiveAddressCharsMax) {
            out.append(address);
        }
    }
    return out;
}

// The worker's result, handed to the owner's thread. When cancelled is set, every other field is
// ignored.
struct ScanOutcome {
    WatchPageScan scan;
    std::vector<MediaCandidate> media; // read only when the markers found nothing
    QString saveError;                 // empty when the copy was saved
    bool cancelled = false;
    QString title; // the page's own name for its video; empty when none
};

// The page copy, then the scan. The copy replaces an earlier one whole or not
// at all, and is written line by line; the page itself is kept only for the
// media scan, which reads the raw bytes when the markers find nothing.
ScanOutcome saveAndScan(QByteArray page, const QString& copyPath, const StreamHosts& hosts,
                        const QUrl& pageAddress, std::shared_ptr<std::atomic<bool>> cancel) {
    ScanOutcome out;
    // The split stops at the first NUL byte and treats CR, LF and CRLF alike, so the copy always
    // has CRLF line ends and holds nothing past a NUL.
    std::vector<std::string> lines =
        splitPageLines(std::string_view(page.constData(), std::size_t(page.size())));
    // QSaveFile writes to a temporary file, and only commit() replaces copyPath. Returning before
    // the commit leaves the earlier copy as it was.
    QSaveFile file(copyPath);
    bool saved = file.open(QIODevice::WriteOnly);
    // The loop stops at the first failed write. Cancellation is checked after each line, so a Stop
    // ends even a long copy quickly.
    for (std::size_t i = 0; saved && i < lines.size(); ++i) {
        saved =
            file.write(lines[i].data(), qint64(lines[i].size())) >= 0 && file.write("\r\n", 2) == 2;
        if (cancel->load()) {
            out.cancelled = true;
            return out; // the unfinished copy is dropped; the earlier one stays
        }
    }
    // A failure to open, to write or to commit gives the same message, with the file's own error
    // text.
    if (!saved || !file.commit()) {
        out.saveError =
            QStringLiteral("Cannot create file \"%1\". %2").arg(copyPath, file.errorString());
        return out;
    }
    // The scan returns an empty result when it sees the flag. The flag is therefore read again
    // here, so that a cancelled scan is not taken for a page with no markers.
    out.scan = scanWatchPageLines(lines, hosts, cancel.get());
    out.cancelled = cancel->load();
    // The split lines are freed before the media scan, so they are not held alongside its work.
    lines = {};
    if (!out.scan.found && !out.cancelled) {
        out.media = scanPageMedia(QByteArrayView(page), pageAddress, cancel.get());
        out.cancelled = cancel->load();
    }
    if (!out.cancelled) {
        // The title is read whether or not the markers found a stream, because the rows of both
        // paths are named after it.
        out.title = pageVideoTitle(QByteArrayView(page));
    }
    page = QByteArray();
#ifdef __GLIBC__
    if (!out.cancelled) { // a Stop does not wait for it; the next scan reuses the heap
        malloc_trim(0);   // the page's memory goes back to the system, not only to the heap
    }
#endif
    return out;
}

} // namespace

WatchPageResolver::WatchPageResolver(HttpClient& http1, StreamHosts hosts,
                                     DownloadListTarget& downloads, QObject* parent)
    : QObject(parent), http1_(http1), hosts_(std::move(hosts)), downloads_(downloads) {
    liveLimit_.setSingleShot(true);
    liveLimit_.setInterval(kLivePageLimitMs);
    // A page that does not answer in time is treated as an empty answer. Because this goes through
    // liveAnswered, liveQuestion_ becomes 0 and a real reply arriving later is ignored.
    connect(&liveLimit_, &QTimer::timeout, this, [this] {
        if (liveQuestion_ != 0) {
            liveAnswered(liveQuestion_, {}, {});
        }
    });
}

// scanner_ is declared last, so it is destroyed first and waits here for the worker, which sees
// the flag and stops early.
WatchPageResolver::~WatchPageResolver() {
    // A scan under way sees the flag within a moment; the scanner waits for it.
    if (scanCancel_) {
        scanCancel_->store(true);
    }
}

void WatchPageResolver::resolve() {
    startResolve(false);
}

void WatchPageResolver::resolveChoosingFormat() {
    startResolve(true);
}

// http1_.busy() is checked as well because the client may be in use by something other than this
// resolver.
void WatchPageResolver::startResolve(bool chooseFormat) {
    // With no page there is no address to fetch.
    if (busy_ || http1_.busy() || view_ == nullptr) {
        return;
    }
    choosingFormat_ = chooseFormat;
    view_->showStatus(QStringLiteral("Downloading html"));
    // Once a body passes the limit, the sink ends the fetch with this message.
    sink_ = std::make_shared<MemorySink>(
        kMaxWatchPageBytes,
        QStringLiteral("The page is larger than 16 MB; it is not a watch page"));
    // The client's events reach this resolution only while it runs.
    connect(&http1_, &HttpClient::status, this,
            [this](HttpStatus, const QString& text) { HTTP1Status(text); });
    connect(&http1_, &HttpClient::workBegin, this, &WatchPageResolver::HTTP1WorkBegin);
    connect(&http1_, &HttpClient::work, this, &WatchPageResolver::HTTP1Work);
    connect(&http1_, &HttpClient::workEnd, this, &WatchPageResolver::HTTP1WorkEnd);
    connect(&http1_, &HttpClient::finished, this, &WatchPageResolver::pageFetched);
    pageAddress_ = view_->addressText();
    // When the client refuses the request, nothing is marked busy and yt-dlp is not asked.
    if (!http1_.get(pageAddress_, sink_)) {
        QObject::disconnect(&http1_, nullptr, this, nullptr);
        return;
    }
    busy_ = true;
    // The state of the previous resolution is cleared before yt-dlp is asked, so its answer cannot
    // leak into this one.
    siteAnswer_.reset();
    waiting_ = Waiting::Nothing;
    // When start() refuses and the resolver is not busy, the answer is recorded as Missing. This
    // is what lets noVideo suggest installing yt-dlp. If it is busy, siteAnswer_ stays empty.
    siteAsking_ = site_ != nullptr && site_->start(pageAddress_);
    if (site_ != nullptr && !siteAsking_ && !site_->busy()) {
        siteAnswer_ = SiteAnswer{SiteAnswer::Kind::Missing, {}, {}, {}, {}};
    }
}

// Only one site resolver is connected at a time. The previous one's answers no longer reach this
// object.
void WatchPageResolver::setSiteResolver(YtDlpResolve* site) {
    if (site_) {
        QObject::disconnect(site_, nullptr, this, nullptr);
    }
    site_ = site;
    if (site_) {
        connect(site_, &YtDlpResolve::answered, this, &WatchPageResolver::siteAnswered);
    }
}

// siteAsking_ is cleared before stop(), so that any answer stop() produces is dropped by
// siteAnswered.
void WatchPageResolver::dropSiteQuestion() {
    if (siteAsking_) {
        siteAsking_ = false;
        site_->stop();
    }
}

// With nothing waiting, the answer is only stored, and choose() reads it later. With a fetch error
// waiting, only a site video or a playlist rescues the resolution; any other answer shows the
// stored error.
void WatchPageResolver::siteAnswered(const SiteAnswer& answer) {
    if (!siteAsking_) {
        return; // a question this resolution no longer waits for
    }
    siteAsking_ = false;
    siteAnswer_ = answer;
    const Waiting waiting = std::exchange(waiting_, Waiting::Nothing);
    if (waiting == Waiting::Choice) {
        choose(std::exchange(waitingMedia_, {}));
    } else if (waiting == Waiting::FetchError) {
        using Kind = SiteAnswer::Kind;
        if (answer.kind == Kind::Site || answer.kind == Kind::Playlist) {
            addSiteVideos(answer);
            return;
        }
        if (view_ != nullptr) {
            view_->showStatus(fetchError_);
            view_->showError(fetchError_);
        }
        finish();
    }
}

void WatchPageResolver::disconnect() {
    if (busy_) {
        if (siteAsking_) {
            site_->stop(); // its Stopped answer lets the page's own result go on
        }
        // Stopping the client makes it report finished, and the part received then goes through
        // pageFetched as a complete page.
        http1_.disconnect();
        if (scanCancel_) {
            scanCancel_->store(true); // Stop ends a scan under way too
        }
    }
}

void WatchPageResolver::HTTP1Status(const QString& text) {
    if (view_ != nullptr) {
        view_->showStatus(text);
    }
}

// An expected size of 0 or less means the length is unknown. The bar then stays at 0 and HTTP1Work
// shows only the byte count.
void WatchPageResolver::HTTP1WorkBegin(qint64 expectedBytes) {
    progressPositionBytes_ = 0;
    progressMaximumBytes_ = expectedBytes;
    if (view_ == nullptr) {
        return;
    }
    view_->setPageProgress(progressPositionBytes_, progressMaximumBytes_);
    if (expectedBytes > 0) {
        view_->showStatus(QStringLiteral("Transfering: %1").arg(expectedBytes));
    }
}

// With a maximum of 1000 and 400 bytes in, this shows "400 bytes of 1000 bytes." and moves the bar
// to 400/1000.
void WatchPageResolver::HTTP1Work(qint64 bytesSoFar) {
    if (progressMaximumBytes_ > 0) {
        progressPositionBytes_ = bytesSoFar;
    }
    if (view_ == nullptr) {
        return;
    }
    if (progressMaximumBytes_ <= 0) {
        view_->showStatus(QStringLiteral("%1 bytes.").arg(bytesSoFar));
        return;
    }
    view_->showStatus(
        QStringLiteral("%1 bytes of %2 bytes.").arg(bytesSoFar).arg(progressMaximumBytes_));
    view_->setPageProgress(progressPositionBytes_, progressMaximumBytes_);
}

// The maximum is kept, so the bar shows empty against the last announced size.
void WatchPageResolver::HTTP1WorkEnd() {
    progressPositionBytes_ = 0;
    if (view_ != nullptr) {
        view_->showStatus(QStringLiteral("Done"));
        view_->setPageProgress(progressPositionBytes_, progressMaximumBytes_);
    }
}

// A failed fetch stops here while yt-dlp is still asked: the error is stored, and siteAnswered
// decides whether it is shown.
void WatchPageResolver::pageFetched(const HttpResult& result) {
    QObject::disconnect(&http1_, nullptr, this, nullptr);
    if (result.outcome == HttpResult::Outcome::Failed) {
        sink_.reset();
        if (siteAsking_) {
            // A site that refuses the program's own fetch may still answer yt-dlp.
            fetchError_ = result.error;
            waiting_ = Waiting::FetchError;
            return;
        }
        if (view_ != nullptr) {
            view_->showStatus(result.error); // the outcome, not the connection's last word
            view_->showError(result.error);
        }
        finish();
        return;
    }
    // The body is moved out and the sink dropped, so the page is held only by the worker's
    // capture.
    QByteArray page = sink_->takeBody();
    sink_.reset();
    // With no TempDir source, the copy is written to the relative path "temp.txt".
    const QString copyPath = (tempDir_ ? tempDir_() : QString()) + QStringLiteral("temp.txt");
    // Each scan gets its own flag, shared with the worker. The destructor and disconnect() set it,
    // and the second callback clears it.
    scanCancel_ = std::make_shared<std::atomic<bool>>(false);
    // The worker's lambda captures copies of the hosts and the address, so it reads no resolver
    // member. The second lambda runs on the owner's thread.
    scanner_.run(
        [page = std::move(page), copyPath, hosts = hosts_,
         address = QUrl::fromUserInput(pageAddress_), cancel = scanCancel_]() mutable {
            return saveAndScan(std::move(page), copyPath, hosts, address, cancel);
        },
        [this](const ScanOutcome& out) {
            scanCancel_.reset();
            if (out.cancelled) {
                dropSiteQuestion();
                if (view_ != nullptr) {
                    view_->showStatus(QStringLiteral("Stopped"));
                }
                finish();
                return;
            }
            // The title is stored before the rows are added, because addRows and pageScanned name
            // every row after pageTitle_.
            pageTitle_ = out.title;
            pageScanned(out.scan, out.media, out.saveError);
        });
}

void WatchPageResolver::pageScanned(const WatchPageScan& scan,
                                    const std::vector<MediaCandidate>& media,
                                    const QString& saveError) {
    // A copy that could not be saved ends the resolution before any scan result is used, and
    // yt-dlp's question is dropped too.
    if (!saveError.isEmpty()) {
        dropSiteQuestion();
        if (view_ != nullptr) {
            view_->showStatus(saveError);
            view_->showError(saveError);
        }
        finish();
        return;
    }
    // While yt-dlp is still asked, the page's candidates are held in waitingMedia_ and choose()
    // runs when it answers.
    if (!scan.found) {
        if (siteAsking_) {
            waitingMedia_ = media;
            waiting_ = Waiting::Choice;
            return; // the choice waits for yt-dlp's answer
        }
        choose(media);
        return;
    }
    dropSiteQuestion(); // the markers' stream keeps its precedence
    // scanWatchPageLines has already rejected any address with spaces, control bytes or DEL, so it
    // is read here as Latin-1 bytes.
    downloads_.appendNamedAddress(
        QString::fromLatin1(scan.address.data(), qsizetype(scan.address.size())), pageTitle_);
    if (downloads_.downloadsStopped()) {
        downloads_.toggleDownloads();
    }
    if (view_ != nullptr) {
        view_->showStatus(QStringLiteral("Found video"));
    }
    finish();
}

// Worked order: when yt-dlp's generic reading gives a Playlist and the page media scan found two
// candidates, the media wins through addBest. With no candidates, the playlist is used instead.
// With neither, the live page is asked.
void WatchPageResolver::choose(const std::vector<MediaCandidate>& media) {
    using Kind = SiteAnswer::Kind;
    const Kind site = siteAnswer_ ? siteAnswer_->kind : Kind::Nothing;
    // A site extractor's video or list wins; the generic reading of a plain
    // page (its several <video>s as a list) comes after the program's own.
    const bool fromSite = siteAnswer_ && siteAnswer_->info.fromSiteExtractor();
    if (site == Kind::Site || (site == Kind::Playlist && fromSite)) {
        addSiteVideos(*siteAnswer_);
        return;
    }
    if (!media.empty()) {
        addBest(media);
        return;
    }
    if (site == Kind::Generic || site == Kind::Playlist) {
        addSiteVideos(*siteAnswer_);
        return;
    }
    askLivePageOrGiveUp();
}

void WatchPageResolver::askLivePageOrGiveUp() {
    // Question numbers only grow, so a reply to an earlier question never matches liveQuestion_.
    // The QPointer drops a reply that arrives after the resolver is gone. busy_ stays true until
    // the answer or the timer.
    const quint64 question = ++lastQuestion_;
    QPointer<WatchPageResolver> self(this);
    if (view_ != nullptr &&
        view_->askLivePage(pageAddress_, [self, question](const QStringList& sources,
                                                          const QStringList& resources) {
            if (self) {
                self->liveAnswered(question, bounded(sources), bounded(resources));
            }
        })) {
        liveQuestion_ = question;
        liveLimit_.start();
        return;
    }
    noVideo();
    finish();
}

// For a playlist, every entry gets the site's default selector, or the Best selector when there is
// no site resolver.
void WatchPageResolver::addSiteVideos(const SiteAnswer& answer) {
    siteChoice_.clear();
    if (answer.kind == SiteAnswer::Kind::Playlist) {
        const QString format =
            site_ ? site_->defaultSelector() : formatSelector(FormatPreference::Best);
        for (const YtDlpEntry& entry : answer.info.entries) {
            siteChoice_.push_back({entry.url, format, entry.title});
        }
        // When the view takes the choice, the resolution finishes with siteChoice_ kept, and
        // addChosenEntries later picks from it.
        if (view_ != nullptr && !answer.info.entries.empty() &&
            view_->chooseEntries(answer.info.entries)) {
            view_->showStatus(QStringLiteral("Found %1 videos").arg(answer.info.entries.size()));
            finish();
            return;
        }
    } else if (choosingFormat_ && !answer.info.formats.empty()) {
        const std::vector<FormatOption> options = formatOptions(answer.info.formats, answer.format);
        for (const FormatOption& option : options) {
            siteChoice_.push_back({pageAddress_, option.selector, answer.info.title});
        }
        if (view_ != nullptr && !options.empty() && view_->chooseFormat(options)) {
            view_->showStatus(QStringLiteral("Found video: choose its format"));
            finish();
            return;
        }
        // The view could not offer the formats, so the list is reset to the single default format
        // alone.
        siteChoice_ = {{pageAddress_, answer.format, answer.info.title}};
    } else {
        siteChoice_.push_back({pageAddress_, answer.format, answer.info.title});
    }
    // std::exchange leaves siteChoice_ empty, so a later addChosenEntries finds nothing.
    addSiteRows(std::exchange(siteChoice_, {}));
    finish();
}

void WatchPageResolver::addSiteRows(const std::vector<SiteVideo>& videos) {
    for (const SiteVideo& video : videos) {
        downloads_.appendSiteVideo(video);
    }
    if (downloads_.downloadsStopped()) {
        downloads_.toggleDownloads();
    }
    if (view_ != nullptr) {
        view_->showStatus(videos.size() == 1
                              ? QStringLiteral("Found video")
                              : QStringLiteral("Found %1 videos").arg(videos.size()));
    }
}

// Rows follow siteChoice_'s order, not the order of the indices; duplicate or out-of-range indices
// are ignored. For example, {2, 0, 7} over three entries adds entries 0 and 2.
void WatchPageResolver::addChosenEntries(const std::vector<int>& indices) {
    std::vector<SiteVideo> chosen;
    for (int i = 0; i < int(siteChoice_.size()); ++i) {
        if (std::find(indices.begin(), indices.end(), i) != indices.end()) {
            chosen.push_back(siteChoice_[std::size_t(i)]);
        }
    }
    if (chosen.empty()) {
        dropChoice();
        return;
    }
    siteChoice_.clear();
    addSiteRows(chosen);
}

// The index is range-checked here; an index of -1 or one past the end drops the choice.
void WatchPageResolver::addChosenFormat(int index) {
    if (index < 0 || index >= int(siteChoice_.size())) {
        dropChoice();
        return;
    }
    addChosenEntries({index});
}

void WatchPageResolver::noVideo() {
    if (view_ == nullptr) {
        return;
    }
    view_->showStatus(QStringLiteral("No video"));
    QStringList lines;
    // Notes are added only with a site resolver: a Missing answer suggests installing yt-dlp, and
    // a Failed one gives its error.
    if (site_ != nullptr) {
        const YtDlpProgram& program = site_->locator().program();
        if (siteAnswer_ && siteAnswer_->kind == SiteAnswer::Kind::Missing) {
            lines.append(QStringLiteral(
                "Installing yt-dlp lets the program read the videos of many more sites."));
        } else if (siteAnswer_ && siteAnswer_->kind == SiteAnswer::Kind::Failed) {
            lines.append(siteAnswer_->error);
        }
        // The note that yt-dlp is old needs an answer other than Missing and a located program.
        // oldText gives an empty text when it has nothing to say.
        if (siteAnswer_ && siteAnswer_->kind != SiteAnswer::Kind::Missing &&
            site_->locator().known()) {
            const QString old = program.oldText(QDate::currentDate());
            if (!old.isEmpty()) {
                lines.append(old);
            }
        }
    }
    view_->showNoVideo(pageAddress_, lines);
}

void WatchPageResolver::liveAnswered(quint64 question, const QStringList& playerSources,
                                     const QStringList& resources) {
    // A late answer, or one to an earlier resolution, changes nothing.
    if (question != liveQuestion_) {
        return;
    }
    liveQuestion_ = 0;
    liveLimit_.stop();
    // The addresses are ranked against the page's address, and the best goes through addBest like
    // the scan's candidates.
    addBest(rankLiveAddresses(playerSources, resources, QUrl::fromUserInput(pageAddress_)));
}

void WatchPageResolver::addBest(const std::vector<MediaCandidate>& media) {
    if (media.empty()) {
        noVideo();
        finish();
        return;
    }
    // Several candidates are offered only when the view accepts them. Otherwise the first, which
    // is the best, is added as if it were alone.
    if (media.size() > 1 && view_ != nullptr && view_->chooseMedia(media)) {
        choice_ = media;
        view_->showStatus(QStringLiteral("Found %1 videos").arg(media.size()));
        finish();
        return;
    }
    addRows({media.front()});
    finish();
}

// As with addChosenEntries, rows keep choice_'s order, and unknown or repeated indices add nothing
// more.
void WatchPageResolver::addChosen(const std::vector<int>& indices) {
    std::vector<MediaCandidate> chosen;
    for (int i = 0; i < int(choice_.size()); ++i) {
        if (std::find(indices.begin(), indices.end(), i) != indices.end()) {
            chosen.push_back(choice_[std::size_t(i)]);
        }
    }
    choice_.clear();
    if (chosen.empty()) {
        dropChoice();
        return;
    }
    addRows(chosen);
}

// No finish() here: the resolution already finished when the choice was offered.
void WatchPageResolver::dropChoice() {
    choice_.clear();
    siteChoice_.clear();
    if (view_ != nullptr) {
        view_->showStatus(QStringLiteral("No video added"));
    }
}

// Every row takes the page's title. A single row's status names the candidate's kind, for example
// "Found HLS stream".
void WatchPageResolver::addRows(const std::vector<MediaCandidate>& media) {
    for (const MediaCandidate& candidate : media) {
        downloads_.appendNamedAddress(candidate.address, pageTitle_);
    }
    if (downloads_.downloadsStopped()) {
        downloads_.toggleDownloads();
    }
    if (view_ != nullptr) {
        view_->showStatus(media.size() == 1 ? foundMediaText(media.front().kind)
                                            : QStringLiteral("Added %1 videos").arg(media.size()));
    }
}

// Called once per resolution on every ending path. A pending choice or a live question that is
// still unanswered does not call it; liveAnswered and the timer reach it through addBest.
void WatchPageResolver::finish() {
    busy_ = false;
    emit resolved();
}

} // namespace retrieval
