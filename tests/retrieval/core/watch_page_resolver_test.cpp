/*
 * Tests drive a WatchPageResolver against a loopback HTTP server, with FakePage as its view and
 * FakeDownloads as the download list. Each test routes a body on the server, sets the page
 * address, calls resolve() and waits for the resolved signal. It then checks the rows added, the
 * statuses, messages and errors shown, and the copy of the page in temp.txt. Some tests hook the
 * shared HttpClient's work or finished signals to stop the resolver mid-fetch or mid-scan. A
 * separate test checks the one-prompt-per-page rule of DownloadOffers with its own small view.
 */
#include "retrieval/core/watch_page_resolver.h"

#include "retrieval/core/http_client.h"

#include "hostile_pages.h"
#include "loopback_http_server.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using chtest::HttpResponse;
using chtest::LoopbackHttpServer;
using retrieval::WatchPageResolver;

namespace {

// The token is 46 'T' characters; the marker's t= value and the expected stream address both use
// it, so the resolved row can be compared exactly.
const std::string kToken(46, 'T');
// Lines are separated by CR LF; the first test expects the copy to hold these same lines plus a CR
// LF after the last one.
const std::string kWatchPage =
    "<html>\r\n<script>\r\n  var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" + kToken +
    "&l=1\";\r\n</script>\r\n</html>";
// The row each marker page should become: the first stream host given to the resolver, with the
// marker's video_id and t, an empty asv and fmt=18.
const QString kStream = QString::fromStdString(
    "http://video.example/get_video?asv=&video_id=abcdefghijk&t=" + kToken + "&fmt=18");

// Records everything the resolver tells the view, and answers its questions from public fields
// that a test sets before resolve().
class FakePage : public retrieval::ResolveView {
public:
    QString addressText() const override { return address; }
    void showStatus(const QString& text) override { statuses.append(text); }
    // Only the last call is kept; after a full fetch the tests expect position 0 and the page size
    // as maximum.
    void setPageProgress(qint64 position, qint64 maximum) override {
        progressPosition = position;
        progressMaximum = maximum;
    }
    void showProgramMessage(const QString& text) override { messages.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    // offered is cleared first, so it holds only the list of the latest prompt, in the order the
    // resolver gave it.
    bool chooseMedia(const std::vector<retrieval::MediaCandidate>& media) override {
        offered.clear();
        for (const retrieval::MediaCandidate& m : media) {
            offered.append(m.address);
        }
        return choosing;
    }
    // With live off it returns false, telling the resolver no live page can be asked. With
    // liveAnswers off it returns true but never replies, so only the resolver's live-page limit
    // ends the wait.
    bool askLivePage(const QString& pageAddress, LiveMediaReply reply) override {
        if (!live) {
            return false;
        }
        askedAddress = pageAddress;
        if (liveAnswers) {
            // The web engine answers later, on the event loop.
            QTimer::singleShot(0, [reply, this] { reply(liveSources, liveResources); });
        }
        return true;
    }

    bool choosing = false; // a view that cannot ask gets the best added
    QStringList offered;
    bool live = false;
    bool liveAnswers = true;
    QStringList liveSources;
    QStringList liveResources;
    QString askedAddress;
    QString address;
    QStringList statuses;
    QStringList messages;
    QStringList errors;
    qint64 progressPosition = -1;
    qint64 progressMaximum = -1;
};

// toggleDownloads flips stopped and counts calls, so a test can check that a stopped queue is
// started once and a running one is left alone.
class FakeDownloads : public retrieval::DownloadListTarget {
public:
    void appendAddress(const QString& address) override { rows.append(address); }
    void appendSiteVideo(const retrieval::SiteVideo& video) override { siteRows.push_back(video); }
    std::vector<retrieval::SiteVideo> siteRows;
    bool downloadsStopped() const override { return stopped; }
    void toggleDownloads() override {
        ++toggles;
        stopped = !stopped;
    }
    QStringList rows;
    bool stopped = false;
    int toggles = 0;
};

// Member order matters: dir comes before tempDir, which is built from its path, and http1, page
// and downloads come before resolver, which holds them. Destruction therefore ends the resolver
// first.
class WatchPageResolverTest : public testing::Test {
protected:
    WatchPageResolverTest()
        : resolver(http1, retrieval::StreamHosts{"video.example", "dl.example"}, downloads) {
        resolver.setView(&page);
        // The lambda reads tempDir on each call, so a test that changes tempDir after construction
        // affects the next resolve.
        resolver.setTempDirSource([this] { return tempDir; });
    }

    // Clicks the get-video button on the address and waits for the end.
    void resolve(const std::string& pathOrUrl) {
        // A path starting with "/" becomes this server's URL; anything else (empty, ftp, a dead
        // server's URL) is used as given.
        page.address = QString::fromStdString(pathOrUrl.rfind("/", 0) == 0 ? server.url(pathOrUrl)
                                                                           : pathOrUrl);
        QSignalSpy done(&resolver, &WatchPageResolver::resolved);
        resolver.resolve();
        // The spy is new for each call, so exactly one resolved emission within 20 s ends the
        // wait.
        ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 20000));
        EXPECT_FALSE(resolver.busy());
    }

    // Returns "<missing>" when temp.txt cannot be opened, so an absent copy is never mistaken for
    // an empty one.
    QByteArray copy() const {
        QFile f(tempDir + "temp.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    // The trailing slash is needed because copy() appends the file name directly.
    QString tempDir = dir.path() + "/";
    LoopbackHttpServer server;
    retrieval::HttpClient http1;
    FakePage page;
    FakeDownloads downloads;
    WatchPageResolver resolver;
};

TEST_F(WatchPageResolverTest, WatchPageBecomesOneRowWithTheTextsOfTheFetch) {
    HttpResponse r;
    r.body = kWatchPage;
    server.route("/watch", r);
    resolve("/watch?v=abcdefghijk");

    EXPECT_EQ(downloads.rows, QStringList{kStream});
    EXPECT_EQ(downloads.toggles, 0);
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_TRUE(page.errors.isEmpty());
    // With a Content-Length, the statuses name the size both as "Transfering: N" and as "N bytes
    // of N bytes.", N being the byte count.
    const QString size = QString::number(kWatchPage.size());
    EXPECT_EQ(page.statuses.first(), "Downloading html");
    EXPECT_TRUE(page.statuses.contains("Transfering: " + size));
    EXPECT_TRUE(page.statuses.contains(size + " bytes of " + size + " bytes."));
    // The status ends with the outcome, not with the connection's last word.
    EXPECT_EQ(page.statuses.last(), "Found video");
    EXPECT_EQ(page.progressPosition, 0);
    EXPECT_EQ(page.progressMaximum, kWatchPage.size());
    // The copy: the page's lines, each ended by CR LF.
    EXPECT_EQ(copy().toStdString(),
              "<html>\r\n<script>\r\n  var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" + kToken +
                  "&l=1\";\r\n</script>\r\n</html>\r\n");
}

// Without a Content-Length there is no "Transfering" status, only the count received as "N
// bytes.".
TEST_F(WatchPageResolverTest, UnannouncedLengthShowsBytesOnly) {
    HttpResponse r;
    r.body = kWatchPage;
    r.announceLength = false;
    server.route("/watch", r);
    resolve("/watch");
    EXPECT_FALSE(page.statuses.join('|').contains("Transfering"));
    EXPECT_TRUE(page.statuses.contains(QString::number(kWatchPage.size()) + " bytes."));
    EXPECT_EQ(downloads.rows, QStringList{kStream});
}

// The first resolve toggles the stopped queue on; the second finds it running, so the count stays
// 1 while a second row is added.
TEST_F(WatchPageResolverTest, StoppedQueueIsStartedThroughTheToggle) {
    HttpResponse r;
    r.body = kWatchPage;
    server.route("/watch", r);
    downloads.stopped = true;
    resolve("/watch");
    EXPECT_EQ(downloads.toggles, 1);
    EXPECT_FALSE(downloads.stopped);
    resolve("/watch");
    EXPECT_EQ(downloads.toggles, 1);
    EXPECT_EQ(downloads.rows.size(), 2);
}

TEST_F(WatchPageResolverTest, PageWithoutMarkerSaysNoVideoAndKeepsTheCopy) {
    HttpResponse r;
    // The explicit length of 45 keeps the NUL and the text after it in the body. The expected copy
    // ends at "</html>", with each lone CR turned into CR LF, so nothing after the NUL is copied
    // and the marker words there find no video.
    r.body = std::string("<html>\rnothing\r</html>\0var swfHTML video_id=x", 45);
    server.route("/plain", r);
    resolve("/plain");
    EXPECT_EQ(page.messages, QStringList{"No video"});
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_EQ(page.statuses.last(), "No video");
    EXPECT_EQ(copy(), "<html>\r\nnothing\r\n</html>\r\n");

    // An empty answer is also no video, and it replaces the earlier copy with an empty file.
    server.route("/empty", HttpResponse{});
    resolve("/empty");
    EXPECT_EQ(page.messages, QStringList({"No video", "No video"}));
    EXPECT_EQ(copy(), "");
}

// A successful resolve first sets a row and a copy, so the loop can check that each failure (a
// 404, an empty address, an ftp scheme) leaves both as they were.
TEST_F(WatchPageResolverTest, FailedFetchShowsTheErrorAndChangesNothing) {
    HttpResponse r;
    r.body = kWatchPage;
    server.route("/watch", r);
    resolve("/watch");
    ASSERT_EQ(downloads.rows.size(), 1);
    const QByteArray before = copy();

    for (const std::string& address :
         {std::string("/missing"), std::string(""), std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(address);
        page.statuses.clear();
        page.errors.clear();
        resolve(address);
        ASSERT_EQ(page.errors.size(), 1);
        EXPECT_FALSE(page.errors.first().isEmpty());
        EXPECT_FALSE(page.statuses.contains("Found video"));
        // The last status is the error text itself.
        EXPECT_EQ(page.statuses.last(), page.errors.first());
        EXPECT_EQ(downloads.rows.size(), 1);
        EXPECT_TRUE(page.messages.isEmpty());
        EXPECT_EQ(copy(), before);
    }
    // At least the first page and "/missing" reached the server; the empty and ftp addresses need
    // not.
    EXPECT_TRUE(server.requests().size() >= 2);
}

TEST_F(WatchPageResolverTest, MissingTempDirIsAnErrorWithoutARow) {
    HttpResponse r;
    r.body = kWatchPage;
    server.route("/watch", r);
    // The directory "gone" is never created, so the copy cannot be written, and the error must
    // name temp.txt.
    tempDir = dir.path() + "/gone/";
    resolve("/watch");
    ASSERT_EQ(page.errors.size(), 1);
    EXPECT_TRUE(page.errors.first().contains("temp.txt"));
    EXPECT_TRUE(downloads.rows.isEmpty());
}

TEST_F(WatchPageResolverTest, SecondClickDuringAFetchStartsNoSecondRequest) {
    HttpResponse slow;
    slow.body = kWatchPage;
    // 64 bytes every 20 ms keeps the fetch running while the extra clicks arrive.
    slow.chunkBytes = 64;
    slow.chunkDelayMs = 20;
    server.route("/watch", slow);
    page.address = QString::fromStdString(server.url("/watch"));
    QSignalSpy done(&resolver, &WatchPageResolver::resolved);
    resolver.resolve();
    ASSERT_TRUE(resolver.busy());
    resolver.resolve();
    resolver.resolve();
    ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 20000));
    // The extra resolve() calls while busy sent nothing: one request, one row.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(downloads.rows, QStringList{kStream});
}

TEST_F(WatchPageResolverTest, DisconnectScansThePartReceived) {
    // The marker comes after 20 kB that arrive slowly: Stop lands before it.
    HttpResponse slow;
    // The first 20000 bytes hold no marker, and at 1 KB every 30 ms they take about 0.6 s.
    slow.body = std::string(20000, 'x') + "\n" + kWatchPage;
    slow.chunkBytes = 1024;
    slow.chunkDelayMs = 30;
    server.route("/watch", slow);
    page.address = QString::fromStdString(server.url("/watch"));
    QSignalSpy done(&resolver, &WatchPageResolver::resolved);
    QObject::connect(&http1, &retrieval::HttpClient::work, &resolver, [&](qint64 bytes) {
        // Once 2048 bytes have arrived, disconnect() cuts the fetch. The part received is then
        // copied and scanned as a page, and it is no error.
        if (bytes >= 2048) {
            resolver.disconnect();
        }
    });
    resolver.resolve();
    ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_TRUE(page.errors.isEmpty()) << page.errors.join("; ").toStdString();
    EXPECT_EQ(page.messages, QStringList{"No video"});
    EXPECT_TRUE(downloads.rows.isEmpty());
    const QByteArray part = copy();
    EXPECT_GE(part.size(), 2048);
    EXPECT_LT(part.size(), 20000);
    EXPECT_EQ(page.statuses.last(), "No video");
}

TEST_F(WatchPageResolverTest, ErrorsReadAsPlainSentences) {
    std::string deadUrl;
    {
        // The server ends at the close of the block, so its port refuses connections. The port is
        // taken from between the last ':' and "/watch".
        LoopbackHttpServer gone;
        deadUrl = gone.url("/watch");
    }
    const std::string port =
        deadUrl.substr(deadUrl.rfind(':') + 1, deadUrl.find("/watch") - deadUrl.rfind(':') - 1);
    resolve(deadUrl);
    ASSERT_EQ(page.errors.size(), 1);
    EXPECT_EQ(page.errors.first().toStdString(), "Could not connect to 127.0.0.1 port " + port);
    EXPECT_EQ(page.statuses.last(), page.errors.first());
}

TEST_F(WatchPageResolverTest, APageLargerThanSixteenMegabytesIsNoWatchPage) {
    const QByteArray before = copy();
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        HttpResponse huge;
        // 17 MiB exceeds the limit, both when the length is announced up front and when it only
        // shows while bytes arrive.
        huge.generatedBytes = 17 * 1024 * 1024;
        huge.announceLength = announced;
        server.route("/huge", huge);
        page.errors.clear();
        resolve("/huge");
        ASSERT_EQ(page.errors.size(), 1);
        EXPECT_EQ(page.errors.first(), "The page is larger than 16 MB; it is not a watch page");
        EXPECT_TRUE(downloads.rows.isEmpty());
        EXPECT_EQ(copy(), before); // no copy of it is written
    }
    // A page of exactly the limit is still a page.
    HttpResponse limit;
    // The body is exactly kMaxWatchPageBytes long, with the marker at its very end.
    limit.body = std::string(std::size_t(retrieval::kMaxWatchPageBytes) - kWatchPage.size(), 'x') +
                 kWatchPage;
    server.route("/limit", limit);
    resolve("/limit");
    EXPECT_EQ(downloads.rows, QStringList{kStream});
}

TEST_F(WatchPageResolverTest, StopEndsTheScanToo) {
    HttpResponse big;
    std::string lines;
    // About 12 MiB of filler lines come before the marker, so the copy and the scan are still
    // running when Stop lands.
    while (lines.size() < 12 * 1024 * 1024) {
        lines += "<p>a line of filler text that keeps the scanner busy for a while</p>\n";
    }
    big.body = lines + kWatchPage;
    server.route("/big", big);
    page.address = QString::fromStdString(server.url("/big"));
    QSignalSpy done(&resolver, &WatchPageResolver::resolved);
    resolver.resolve();
    // Stop lands right after the fetch (this handler runs after the
    // resolver's own), while the copy and the scan run.
    QObject scope;
    QObject::connect(&http1, &retrieval::HttpClient::finished, &scope,
                     [&] { resolver.disconnect(); });
    ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 30000));
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_EQ(page.statuses.last(), "Stopped");
}

// A page made to stall the media scan (15 MiB of nesting, no marker): Stop
// ends its scan, and the next "Get video" works; destroying the resolver, as
// the program's close does, cancels the scan rather than waiting for it.
TEST_F(WatchPageResolverTest, StopOrCloseEndsTheScanOfAHostilePage) {
    HttpResponse deep;
    // The first hostile page, 15 MiB (15 << 20 bytes), holds deep nesting and no marker.
    deep.body = chtest::hostilePages(15 << 20).front().page;
    server.route("/deep", deep);
    HttpResponse watch;
    watch.body = kWatchPage;
    server.route("/watch", watch);

    // Stop a moment after the fetch, when the scans run.
    page.address = QString::fromStdString(server.url("/deep"));
    QSignalSpy done(&resolver, &WatchPageResolver::resolved);
    QObject scope;
    QObject::connect(&http1, &retrieval::HttpClient::finished, &scope,
                     [&] { QTimer::singleShot(300, &scope, [&] { resolver.disconnect(); }); });
    resolver.resolve();
    ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 30000));
    EXPECT_EQ(page.statuses.last(), "Stopped");
    EXPECT_TRUE(downloads.rows.isEmpty());
    // Removes the handler that stops, so the following "/watch" resolve runs to its row.
    QObject::disconnect(&http1, nullptr, &scope, nullptr);
    resolve("/watch");
    EXPECT_EQ(downloads.rows, QStringList{kStream});

    // A second resolver on the same client and download list, destroyed while it scans the hostile
    // page.
    auto closing = std::make_unique<WatchPageResolver>(
        http1, retrieval::StreamHosts{"video.example", "dl.example"}, downloads);
    closing->setView(&page);
    closing->setTempDirSource([this] { return tempDir; });
    page.address = QString::fromStdString(server.url("/deep"));
    bool fetched = false;
    QObject::connect(&http1, &retrieval::HttpClient::finished, &scope, [&] { fetched = true; });
    closing->resolve();
    ASSERT_TRUE(chtest::waitUntil([&] { return fetched; }, 30000));
    // Waiting 300 ms lets the scan get under way before the resolver is destroyed.
    QTest::qWait(300);
    closing.reset();
    // The unbounded scan of this page ran for hours; a cancelled one ends at once.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
}

// Downloads a web page asks for are offered in one prompt per page.
TEST(DownloadOffers, APageAsksOnceAndIsSilencedWhenItKeepsAsking) {
    FakeDownloads downloads;
    retrieval::DownloadOffers offers(downloads);
    struct View : retrieval::DownloadOfferView {
        void showDownloadOffers(const std::vector<retrieval::DownloadOffer>& o) override {
            ++prompts;
            shown = o;
        }
        void showStatus(const QString& text) override { statuses.append(text); }
        int prompts = 0;
        std::vector<retrieval::DownloadOffer> shown;
        QStringList statuses;
    } view;
    offers.setView(&view);

    // Sixty requests while the prompt is open: one list, each address once.
    for (int i = 0; i < 60; ++i) {
        // i % 50 gives 50 addresses; f0 to f9 are offered again at i 50 to 59 with size -1.
        // shown[0] keeps 4096, so a repeated address keeps its first offer and adds no entry.
        offers.offer(QStringLiteral("http://127.0.0.1:1/f%1.bin").arg(i % 50), i < 10 ? 4096 : -1);
    }
    ASSERT_EQ(view.shown.size(), 50u);
    EXPECT_EQ(view.shown[0].sizeBytes, 4096);
    EXPECT_EQ(view.shown[20].sizeBytes, -1);
    EXPECT_TRUE(downloads.rows.isEmpty()); // nothing is taken before the answer
    // Accepting the prompt appends all 50 listed addresses as rows.
    offers.addToList();
    EXPECT_EQ(downloads.rows.size(), 50);

    // Ignore silences the page for its visit.
    offers.offer("http://127.0.0.1:1/more.bin", -1);
    // Ignore drops "more.bin" too; no row is added for it.
    offers.ignore();
    const int prompts = view.prompts;
    offers.offer("http://127.0.0.1:1/again.bin", -1);
    EXPECT_EQ(view.prompts, prompts);
    EXPECT_EQ(downloads.rows.size(), 50);

    // A new page may ask again, but not without end.
    offers.newVisit();
    for (int i = 0; i < 10; ++i) {
        offers.offer(QStringLiteral("http://127.0.0.1:1/n%1.bin").arg(i), -1);
        offers.addToList();
    }
    EXPECT_EQ(downloads.rows.size(), 50 + retrieval::DownloadOffers::kPromptsPerVisit);
    EXPECT_TRUE(offers.silenced());
}

} // namespace

TEST_F(WatchPageResolverTest, TodaysPageBecomesARowOfItsBestCandidate) {
    HttpResponse r;
    // The page holds both an mp4 source and an escaped m3u8 address; the stream is chosen, with
    // its "\/" escapes undone.
    r.body = R"(<html><body><video><source src="/media/clip.mp4" type="video/mp4"></video>
        <script>player.load("https:\/\/cdn.example\/live\/master.m3u8")</script></body></html>)";
    server.route("/today", r);
    page.live = true; // never asked: the fetched page answers
    resolve("/today");
    EXPECT_EQ(downloads.rows, QStringList{"https://cdn.example/live/master.m3u8"});
    EXPECT_EQ(page.statuses.last(), "Found HLS stream");
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_TRUE(page.askedAddress.isEmpty());
}

TEST_F(WatchPageResolverTest, SeveralCandidatesAreOfferedAndOnlyTheChosenBecomeRows) {
    HttpResponse r;
    r.body = R"(<video src="/a.webm"></video><video src="/b.mp4"></video>
        <a href="/c.m3u8">live</a>)";
    server.route("/three", r);
    // Choosing makes the resolver wait for addChosen, and the stopped queue shows the toggle comes
    // with the added rows.
    page.choosing = true;
    downloads.stopped = true;
    resolve("/three");
    // Best first (the stream, then the files in page order); the resolution
    // has ended, nothing is added yet.
    EXPECT_EQ(page.offered, QStringList({QString::fromStdString(server.url("/c.m3u8")),
                                         QString::fromStdString(server.url("/a.webm")),
                                         QString::fromStdString(server.url("/b.mp4"))}));
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_EQ(page.statuses.last(), "Found 3 videos");
    // Out-of-range rows are ignored; the rest keep the list's order.
    resolver.addChosen({2, 7, 0});
    EXPECT_EQ(downloads.rows, QStringList({page.offered[0], page.offered[2]}));
    EXPECT_EQ(downloads.toggles, 1);
    EXPECT_EQ(page.statuses.last(), "Added 2 videos");
    // The choice is used up: a second answer adds nothing.
    resolver.addChosen({1});
    EXPECT_EQ(downloads.rows.size(), 2);

    // Cancelled: nothing added.
    downloads.rows.clear();
    resolve("/three");
    // dropChoice discards the pending list, so the next addChosen adds nothing.
    resolver.dropChoice();
    resolver.addChosen({0});
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_TRUE(page.messages.isEmpty());
}

TEST_F(WatchPageResolverTest, MarkersKeepPrecedenceOverMediaInThePage) {
    HttpResponse r;
    // A direct video tag before the marker still yields the marker's stream row.
    r.body = "<video src=\"/media/clip.mp4\"></video>\r\n" + kWatchPage;
    server.route("/watch", r);
    resolve("/watch");
    EXPECT_EQ(downloads.rows, QStringList{kStream});
    EXPECT_EQ(page.statuses.last(), "Found video");
}

TEST_F(WatchPageResolverTest, LivePageIsAskedWhenTheFetchedPageHasNothing) {
    HttpResponse r;
    r.body = "<html><div id=player></div><script src=/player.js></script></html>";
    server.route("/scripted", r);
    page.live = true;
    // The blob source and the page's own script are not taken. The relative "/media/talk.webm"
    // resource is resolved against the page address.
    page.liveSources = QStringList{"blob:" + QString::fromStdString(server.url("/1"))};
    page.liveResources =
        QStringList{QString::fromStdString(server.url("/player.js")), "/media/talk.webm"};
    resolve("/scripted");
    EXPECT_EQ(page.askedAddress, QString::fromStdString(server.url("/scripted")));
    EXPECT_EQ(downloads.rows, QStringList{QString::fromStdString(server.url("/media/talk.webm"))});
    EXPECT_EQ(page.statuses.last(), "Found WebM video");
}

TEST_F(WatchPageResolverTest, SilentOrEmptyLivePageSaysNoVideo) {
    HttpResponse r;
    r.body = "<html>nothing</html>";
    server.route("/plain", r);
    page.live = true;
    resolve("/plain"); // answers with nothing
    EXPECT_EQ(page.messages, QStringList{"No video"});

    page.liveAnswers = false; // never answers: the time limit ends the wait
    // A 100 ms limit keeps the wait for a live page that never answers short.
    resolver.setLivePageLimitMs(100);
    resolve("/plain");
    EXPECT_EQ(page.messages, QStringList({"No video", "No video"}));
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_EQ(page.statuses.last(), "No video");
}
