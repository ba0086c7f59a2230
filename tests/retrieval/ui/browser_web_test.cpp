// The Browser page with the real web engine, against a small site the test
// serves on loopback: links to watch pages, a frame holding one, a link that
// opens a new window and a link to a media file.
#include "retrieval/core/browse_controller.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/choice_dialog.h"

#include "loopback_http_server.h"
#include "wait_until.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>

using chtest::HttpResponse;
using chtest::LoopbackHttpServer;

namespace {

HttpResponse html(const std::string& body) {
    HttpResponse r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<!DOCTYPE html><html><body>" + body + "</body></html>";
    return r;
}

class Downloads : public retrieval::DownloadListTarget {
public:
    void appendAddress(const QString& address) override { rows.append(address); }
    void appendSiteVideo(const retrieval::SiteVideo& video) override {
        rows.append(video.pageAddress);
    }
    bool downloadsStopped() const override { return false; }
    void toggleDownloads() override {}
    QStringList rows;
};

class BrowserWebTest : public testing::Test {
protected:
    BrowserWebTest()
        : browse(addresses()),
          resolver(http1, retrieval::StreamHosts{"video.example", "dl.example"}, downloads) {
        server.route("/", html("<a id='w1' href='/watch?v=AAAAAAAAAAA'>first</a>"
                               "<a id='search' href='/results?q=x'>search</a>"
                               "<a id='blank' target='_blank' href='/watch?v=CCCCCCCCCCC'>new</a>"
                               "<a id='media' href='/clip.flv'>clip</a>"));
        server.route("/watch", html("<a id='next' href='/watch?v=BBBBBBBBBBB'>next</a>"));
        server.route("/results", html("<p>results</p>"));
        server.route("/framed", html("<iframe src='/watch?v=FFFFFFFFFFF'></iframe>"));
        HttpResponse clip;
        clip.headers = {{"Content-Type", "video/x-flv"}};
        clip.body = std::string(4096, 'F');
        server.route("/clip.flv", clip);

        page.attachBrowse(browse);
        page.attachResolver(resolver);
        browse.setStopSteps([this] { resolver.disconnect(); }, {});
        resolver.setTempDirSource([this] { return dir.path() + "/"; });
        page.resize(1000, 700);
        page.show();
    }

    platform::AddressSettings addresses() {
        platform::AddressSettings a;
        a.ExampleWatchAddress = "http://www.example.com/watch?v=EXAMPLExxxx";
        return a;
    }
    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    QString boxText() const { return page.URLs->currentText(); }
    QString shownUrl() const { return page.WebBrowser1->url().toString(); }
    void clickInPage(const char* id) {
        page.WebBrowser1->page()->runJavaScript(
            QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
    }
    // A real left click in the middle of the element, as the user's mouse
    // gives it: the engine counts it as the user's act (a script's click()
    // is not, and the engine's Back skips pages left without one).
    void userClickInPage(const char* id) {
        QVariantList centre;
        page.WebBrowser1->page()->runJavaScript(
            QStringLiteral("(function () { var r = document.getElementById('%1')"
                           ".getBoundingClientRect(); return [r.left + r.width / 2, "
                           "r.top + r.height / 2]; })()")
                .arg(QLatin1String(id)),
            [&centre](const QVariant& v) { centre = v.toList(); });
        ASSERT_TRUE(chtest::waitUntil([&] { return centre.size() == 2; }, 30000));
        QWidget* surface = page.WebBrowser1->focusProxy();
        ASSERT_TRUE(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {},
                          QPoint(centre[0].toInt(), centre[1].toInt()));
    }
    // Opens the loopback site as the start page and waits for its document.
    void openSite() {
        browse.openStartPage(url("/"));
        ASSERT_TRUE(
            chtest::waitUntil([&] { return !browse.state().exampleAddressPending; }, 30000));
        ASSERT_TRUE(
            chtest::waitUntil([&] { return !page.WebBrowser1->page()->isLoading(); }, 30000));
    }

    LoopbackHttpServer server;
    QTemporaryDir dir;
    retrieval::HttpClient http1;
    Downloads downloads;
    retrieval::BrowseController browse;
    retrieval::WatchPageResolver resolver;
    retrieval::BrowserPage page;
};

// A site's index linking to a video page: the page shown, whatever its
// address, is the box's; Back and Forward follow the tab by button, key and
// the page's own menu.
TEST_F(BrowserWebTest, TheBoxFollowsEveryPageShownAndTheTabsHistory) {
    openSite();
    // The start page greets; the box keeps the hint.
    EXPECT_EQ(boxText(), "http://www.example.com/watch?v=EXAMPLExxxx");
    EXPECT_FALSE(page.mxMSButton5->isEnabled());
    EXPECT_FALSE(page.mxMSButton4->isEnabled());

    const QString index = url("/");
    const QString results = url("/results?q=x");
    const QString a = url("/watch?v=AAAAAAAAAAA");
    const auto shows = [&](const QString& address) -> testing::AssertionResult {
        if (chtest::waitUntil(
                [&] {
                    return shownUrl() == address && !page.WebBrowser1->page()->isLoading() &&
                           boxText() == address;
                },
                30000)) {
            return testing::AssertionSuccess();
        }
        QWebEngineHistory* h = page.WebBrowser1->history();
        return testing::AssertionFailure()
               << "shown " << shownUrl().toStdString() << ", box " << boxText().toStdString()
               << ", history " << h->count() << " at " << h->currentItemIndex() << " back "
               << h->canGoBack() << " state " << browse.state().canGoBack;
    };
    userClickInPage("search");
    ASSERT_TRUE(shows(results));
    EXPECT_TRUE(page.mxMSButton5->isEnabled());
    EXPECT_FALSE(page.mxMSButton4->isEnabled());

    QTest::mouseClick(page.mxMSButton5, Qt::LeftButton);
    ASSERT_TRUE(shows(index));
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxMSButton4->isEnabled(); }, 30000));
    EXPECT_FALSE(page.mxMSButton5->isEnabled());

    // The keys, from the keyboard, with the focus in the web page.
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.WebBrowser1->setFocus();
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return QApplication::focusWidget() != nullptr &&
                   page.WebBrowser1->isAncestorOf(QApplication::focusWidget());
        },
        10000));
    QTest::keyClick(page.windowHandle(), Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(shows(results));
    QTest::keyClick(page.windowHandle(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(shows(index));

    // A link to a video page, then the page's own Back from its context menu.
    userClickInPage("w1");
    ASSERT_TRUE(shows(a));
    QWidget* surface = page.WebBrowser1->focusProxy();
    ASSERT_TRUE(surface);
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(200, 200));
    QMenu* menu = nullptr;
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        },
        30000));
    QAction* back = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().remove('&') == "Back") {
            back = action;
        }
    }
    ASSERT_TRUE(back);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(back).center());
    ASSERT_TRUE(shows(index));
    EXPECT_TRUE(page.mxMSButton4->isEnabled());
    // Following links and going back opened nothing from the box: the list
    // holds none of it.
    EXPECT_EQ(page.URLs->count(), 0);
}

// A frame's page never becomes the box's address; the framing page does.
TEST_F(BrowserWebTest, FramesLeaveTheBoxToTheTopPage) {
    openSite();
    page.URLs->setEditText(url("/framed"));
    QTest::keyClick(page.URLs->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return server.requestCount("/watch") == 1 && !page.WebBrowser1->page()->isLoading();
        },
        30000));
    EXPECT_EQ(shownUrl(), url("/framed"));
    EXPECT_EQ(boxText(), url("/framed"));
    EXPECT_EQ(page.URLs->itemText(0), url("/framed"));
}

TEST_F(BrowserWebTest, EnterFromTheKeyboardOpensTheBoxText) {
    openSite();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* path;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "/watch?v=AAAAAAAAAAA"},
        {Qt::Key_Enter, Qt::KeypadModifier, "/watch?v=BBBBBBBBBBB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        page.URLs->setFocus();
        page.URLs->setEditText(url(c.path));
        // The key goes to the window, which delivers it to the focused box, as
        // the window system's keys are.
        ASSERT_EQ(QApplication::focusWidget(), page.URLs);
        QTest::keyClick(page.windowHandle(), c.key, c.modifiers);
        ASSERT_TRUE(chtest::waitUntil(
            [&] { return shownUrl() == url(c.path) && !page.WebBrowser1->page()->isLoading(); },
            30000));
        EXPECT_EQ(page.URLs->itemText(0), url(c.path));
    }
}

// Three videos on one page: one list, the best ticked; the user's ticks, made
// with the keyboard, decide what is added. Cancel adds nothing.
TEST_F(BrowserWebTest, SeveralVideosOnAPageAreChosenFromOneList) {
    server.route("/three", html("<video src='/media/first.webm'></video>"
                                "<video src='/media/second.mp4'></video>"
                                "<video src='/media/third%20one.mp4'></video>"));
    openSite();
    page.URLs->setEditText(url("/three"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return page.mediaChoice != nullptr && page.mediaChoice->isVisible(); }, 30000));
    QTreeWidget* list = page.mediaChoice->list;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Best first (equals in page order), named by their files.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "first.webm");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "second.mp4");
    EXPECT_EQ(list->topLevelItem(2)->text(0), "third one.mp4");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "MP4 video \u2013 127.0.0.1");
    EXPECT_EQ(page.mediaChoice->tickedRows(), std::vector<int>{0});
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_EQ(page.status->text(), "Found 3 videos");

    // Space unticks the best, Down Down Space ticks the last.
    page.mediaChoice->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.mediaChoice));
    list->setFocus();
    ASSERT_TRUE(chtest::waitUntil([&] { return QApplication::focusWidget() == list; }, 10000));
    QWindow* dialog = page.mediaChoice->windowHandle();
    QTest::keyClick(dialog, Qt::Key_Space);
    EXPECT_FALSE(page.mediaChoice->addButton->isEnabled()); // nothing ticked
    QTest::keyClick(dialog, Qt::Key_Down);
    QTest::keyClick(dialog, Qt::Key_Down);
    QTest::keyClick(dialog, Qt::Key_Space);
    EXPECT_EQ(page.mediaChoice->tickedRows(), std::vector<int>{2});
    QTest::mouseClick(page.mediaChoice->addButton, Qt::LeftButton);
    EXPECT_EQ(downloads.rows, QStringList{url("/media/third%20one.mp4")});
    EXPECT_FALSE(page.mediaChoice->isVisible());
    EXPECT_EQ(page.status->text(), "Found MP4 video");
    // The address resolved heads the drop-down list.
    EXPECT_EQ(page.URLs->itemText(0), url("/three"));

    // Again, and Cancel: the list shows the best ticked anew; nothing is added.
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mediaChoice->isVisible(); }, 30000));
    EXPECT_EQ(page.mediaChoice->tickedRows(), std::vector<int>{0});
    QTest::mouseClick(page.mediaChoice->cancelButton, Qt::LeftButton);
    EXPECT_EQ(downloads.rows.size(), 1);
    EXPECT_FALSE(page.mediaChoice->isVisible());

    // One video: added at once, no list.
    server.route("/one", html("<video src='/media/only.mp4'></video>"));
    page.URLs->setEditText(url("/one"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.rows.size() == 2; }, 30000));
    EXPECT_EQ(downloads.rows.last(), url("/media/only.mp4"));
    EXPECT_FALSE(page.mediaChoice->isVisible());
}

// The page fetch names itself as the web view does, so a site serves it the
// page the user sees.
TEST_F(BrowserWebTest, ThePageFetchSendsTheWebViewsUserAgent) {
    openSite();
    const std::string viewAgent = server.requests().front().field("user-agent");
    ASSERT_FALSE(viewAgent.empty());
    const QString engineAgent = retrieval::BrowserPage::engineUserAgent();
    EXPECT_EQ(engineAgent.toStdString(), viewAgent);
    EXPECT_FALSE(engineAgent.contains("Firefox/2.0"));

    ASSERT_TRUE(http1.setUserAgent(engineAgent));
    server.route("/player", html("<video src='/clip.mp4'></video>"));
    page.URLs->setEditText(url("/player"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return !downloads.rows.isEmpty(); }, 30000));
    const auto requests = server.requests();
    const auto fetch = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.target == "/player"; });
    ASSERT_NE(fetch, requests.end());
    EXPECT_EQ(fetch->field("user-agent"), viewAgent);
}

TEST_F(BrowserWebTest, NewWindowLinksOpenInTheSameView) {
    openSite();
    clickInPage("blank");
    const QString c = url("/watch?v=CCCCCCCCCCC");
    ASSERT_TRUE(chtest::waitUntil([&] { return shownUrl() == c; }, 30000));
    EXPECT_EQ(boxText(), c);
}

TEST_F(BrowserWebTest, AClickedMediaLinkIsOfferedNotTaken) {
    openSite();
    clickInPage("media");
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return page.downloadOfferPrompt && page.downloadOfferPrompt->isVisible(); }, 30000));
    EXPECT_TRUE(downloads.rows.isEmpty());
    ASSERT_EQ(page.downloadOfferList->count(), 1);
    // The size shows when the engine knows it at the request.
    EXPECT_TRUE(page.downloadOfferList->item(0)->text().startsWith(url("/clip.flv")));
    auto* add = page.downloadOfferPrompt->findChild<QPushButton*>("DownloadOfferAdd");
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(downloads.rows, QStringList{url("/clip.flv")});
    EXPECT_FALSE(page.downloadOfferPrompt->isVisible());
}

TEST_F(BrowserWebTest, APageThatAsksForManyFilesGetsOnePromptAndCannotFillTheDisk) {
    std::string body = "<div style='display:none'>";
    for (int i = 0; i < 50; ++i) {
        body += "<iframe src='/attachment?f=" + std::to_string(i) + "'></iframe>";
    }
    body += "</div>";
    for (int i = 0; i < 10; ++i) {
        body += "<a id='a" + std::to_string(i) + "' href='/attachment?l=" + std::to_string(i) +
                "'>file</a>";
    }
    body += "<script>window.onload = function () { for (let i = 0; i < 10; ++i) "
            "document.getElementById('a' + i).click(); };</script>";
    server.route("/hostile", html(body));
    HttpResponse attachment;
    attachment.headers = {{"Content-Type", "application/octet-stream"},
                          {"Content-Disposition", "attachment; filename=x.bin"}};
    attachment.body = std::string(1000, 'A');
    server.route("/attachment", attachment);
    openSite();
    page.URLs->setEditText(url("/hostile"));
    QTest::keyClick(page.URLs->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return page.downloadOfferPrompt && page.downloadOfferPrompt->isVisible(); }, 30000));
    // Let the page ask for everything it wants.
    // Let the page ask for everything it wants: the frames' files at least.
    ASSERT_TRUE(chtest::waitUntil([&] { return page.downloadOfferList->count() >= 50; }, 60000));
    chtest::waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_LE(page.downloadOfferList->count(), 60);

    // Ignore: nothing is added, and the page is silenced for its visit.
    auto* ignore = page.downloadOfferPrompt->findChild<QPushButton*>("DownloadOfferIgnore");
    ASSERT_TRUE(ignore);
    QTest::mouseClick(ignore, Qt::LeftButton);
    EXPECT_FALSE(page.downloadOfferPrompt->isVisible());
    page.WebBrowser1->page()->runJavaScript("document.getElementById('a0').click()");
    chtest::waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(page.downloadOfferPrompt->isVisible());
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_TRUE(resolver.offers().silenced());
}

TEST_F(BrowserWebTest, UnreachableStartPageShowsTheProgramsOwn) {
    // A port nothing listens on: the listening socket of a server that is gone.
    std::string deadUrl;
    {
        LoopbackHttpServer gone;
        deadUrl = gone.url("/youtube.php");
    }
    browse.openStartPage(QString::fromStdString(deadUrl));
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return shownUrl() == "qrc:/retrieval/start_page.html" &&
                   !page.WebBrowser1->page()->isLoading();
        },
        30000));
    EXPECT_EQ(page.WebBrowser1->title(), "Clipharbor - getting started");
    EXPECT_EQ(boxText(), "http://www.example.com/watch?v=EXAMPLExxxx");
}

TEST_F(BrowserWebTest, StopCutsAWatchPageFetchShortAndStopsTheView) {
    HttpResponse slow;
    slow.body =
        std::string(200000, 'x') + "\n  var swfHTML video_id=abcdefghijk&t=" + std::string(46, 't');
    slow.chunkBytes = 1024;
    slow.chunkDelayMs = 20;
    server.route("/slowwatch", slow);
    openSite();
    QSignalSpy messages(&page, &retrieval::BrowserPage::programMessageRequested);
    page.URLs->setEditText(url("/slowwatch"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return page.status->text().contains("bytes of"); }, 30000));
    QTest::mouseClick(page.mxTPButton3, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return messages.count() == 1; }, 10000));
    EXPECT_EQ(messages.first().first().toString(), "No video");
    EXPECT_TRUE(downloads.rows.isEmpty());
    EXPECT_FALSE(resolver.busy());
    EXPECT_EQ(page.status->text(), "No video");
}

// Get video during a slow page load: the outcome it shows is what the label
// keeps once the load ends, not the text from before the load.
TEST_F(BrowserWebTest, AnOutcomeShownWhileAPageLoadsStaysAfterTheLoad) {
    HttpResponse slowPage = html("<p>" + std::string(80000, 'x') + "</p>");
    slowPage.chunkBytes = 1024;
    slowPage.chunkDelayMs = 25;
    server.route("/slowpage", slowPage);
    server.route("/player", html("<video src='/clip.mp4'></video>"));
    openSite();
    page.WebBrowser1->load(QUrl(url("/slowpage")));
    ASSERT_TRUE(
        chtest::waitUntil([&] { return page.status->text().startsWith("Opening page: "); }, 30000));
    page.URLs->setEditText(url("/player"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return !downloads.rows.isEmpty(); }, 30000));
    ASSERT_TRUE(page.WebBrowser1->page()->isLoading()) << "the page ended before the outcome";
    ASSERT_TRUE(chtest::waitUntil([&] { return !page.WebBrowser1->page()->isLoading(); }, 30000));
    EXPECT_EQ(page.status->text(), "Found MP4 video");
}

} // namespace

TEST_F(BrowserWebTest, ScriptBuiltPlayerIsFoundThroughTheLivePage) {
    // The fetched HTML holds no address: the player and its stream come from script.
    server.route("/scripted", html("<div id='player'></div><script>"
                                   "var v = document.createElement('video');"
                                   "v.src = '/media/' + 'built' + '.webm';"
                                   "document.getElementById('player').appendChild(v);"
                                   "function ready() {"
                                   "  var seen = performance.getEntriesByType('resource').some("
                                   "    function (e) { return e.name.indexOf('.m3u8') >= 0; });"
                                   "  if (seen) { document.title = 'ready'; }"
                                   "  else { setTimeout(ready, 50); } }"
                                   "fetch('/live/' + 'index' + '.m3u8').then(ready);"
                                   "</script>"));
    HttpResponse manifest;
    manifest.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
    manifest.body = "#EXTM3U\n";
    server.route("/live/index.m3u8", manifest);
    server.route("/nothing", html("<p>no player here</p>"));
    openSite();

    // The view shows another page: nothing to ask, "No video".
    QSignalSpy messages(&page, &retrieval::BrowserPage::programMessageRequested);
    page.URLs->setEditText(url("/nothing"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return messages.count() == 1; }, 30000));
    EXPECT_TRUE(downloads.rows.isEmpty());

    page.WebBrowser1->load(QUrl(url("/scripted")));
    ASSERT_TRUE(chtest::waitUntil([&] { return page.WebBrowser1->title() == "ready"; }, 30000));
    page.URLs->setEditText(url("/scripted"));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    // The player's file and the stream it loaded: the stream first, ticked.
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return page.mediaChoice != nullptr && page.mediaChoice->isVisible(); }, 30000));
    ASSERT_EQ(page.mediaChoice->list->topLevelItemCount(), 2);
    EXPECT_EQ(page.mediaChoice->list->topLevelItem(0)->text(0), "index.m3u8");
    EXPECT_EQ(page.mediaChoice->list->topLevelItem(1)->text(0), "built.webm");
    QTest::mouseClick(page.mediaChoice->addButton, Qt::LeftButton);
    EXPECT_EQ(downloads.rows, QStringList{url("/live/index.m3u8")});
    EXPECT_EQ(page.status->text(), "Found HLS stream");
    EXPECT_EQ(messages.count(), 1);
}
