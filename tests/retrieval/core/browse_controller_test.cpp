#include "retrieval/core/browse_controller.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using retrieval::BrowseController;

namespace {

const QString A = "http://v.example/watch?v=AAAAAAAAAAA";
const QString B = "http://v.example/watch?v=BBBBBBBBBBB";
const QString C = "http://v.example/watch?v=CCCCCCCCCCC";
const QString D = "http://v.example/watch?v=DDDDDDDDDDD";
const QString kSearch = "http://v.example/results?search_query=cats";

platform::AddressSettings testAddresses() {
    platform::AddressSettings a;
    a.VideoSiteHomeAddress = "http://v.example/";
    a.ExampleWatchAddress = "http://v.example/watch?v=EXAMPLExxxx";
    return a;
}

// The Browser page as the controller sees it. Like the web engine, every
// navigation first reports the address it is about to open.
class FakeBrowser : public retrieval::BrowseView {
public:
    explicit FakeBrowser(BrowseController& c) : controller(c) { controller.setView(this); }

    QString addressText() const override { return text; }
    void setAddressText(const QString& t) override { text = t; }
    void setAddressList(const QStringList& entries) override { list = entries; }
    void setBackEnabled(bool on) override { back = on; }
    void setForwardEnabled(bool on) override { forward = on; }
    void navigate(const QString& address) override {
        navigations.append(address);
        controller.beforeNavigate(address);
    }
    void stopLoading() override { calls.append("browser stop"); }
    void showOwnStartPage() override { calls.append("own start page"); }

    // The user follows a link in the page.
    void clickLink(const QString& address) { controller.beforeNavigate(address); }
    void type(const QString& t) { text = t; }

    BrowseController& controller;
    QString text;
    QStringList list;
    bool back = false;
    bool forward = false;
    QStringList navigations;
    QStringList calls;
};

struct HistoryCase {
    const char* name;
    std::function<void(FakeBrowser&)> script;
    QStringList history;
    int position;
    bool back;
    bool forward;
    QStringList list;
    QString text;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowseHistoryTable : public testing::TestWithParam<HistoryCase> {};

TEST_P(BrowseHistoryTable, KeepsHistoryListAndButtons) {
    const HistoryCase& c = GetParam();
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    c.script(browser);
    EXPECT_EQ(controller.state().browseHistory, c.history);
    EXPECT_EQ(controller.state().browsePosition, c.position);
    EXPECT_EQ(browser.back, c.back);
    EXPECT_EQ(browser.forward, c.forward);
    EXPECT_EQ(browser.list, c.list);
    EXPECT_EQ(browser.text, c.text);
}

void links(FakeBrowser& b, const QStringList& addresses) {
    for (const QString& a : addresses) {
        b.clickLink(a);
    }
}

// Types each address into the box and presses Enter.
void typeAndOpen(FakeBrowser& b, const QStringList& addresses) {
    for (const QString& a : addresses) {
        b.type(a);
        b.controller.navigateToAddress();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BrowseHistoryTable,
    testing::Values(HistoryCase{"ThreeWatchPages",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                },
                                {A, B, C},
                                2,
                                true,
                                false,
                                {},
                                C},
                    HistoryCase{"BackTwice",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.controller.back();
                                    b.controller.back();
                                },
                                {A, B, C},
                                0,
                                false,
                                true,
                                {A, B},
                                A},
                    HistoryCase{"BackAtTheFirstEntryDoesNothing",
                                [](FakeBrowser& b) {
                                    links(b, {A, B});
                                    b.controller.back();
                                    const int before = b.navigations.size();
                                    b.controller.back();
                                    EXPECT_EQ(b.navigations.size(), before);
                                },
                                {A, B},
                                0,
                                false,
                                true,
                                {A},
                                A},
                    HistoryCase{"NewPageAfterBackDropsThePagesAhead",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.controller.back();
                                    b.controller.back();
                                    b.clickLink(D);
                                },
                                {A, D},
                                1,
                                true,
                                false,
                                {A, B},
                                D},
                    HistoryCase{"ForwardWalksBack",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.controller.back();
                                    b.controller.back();
                                    b.controller.forward();
                                },
                                {A, B, C},
                                1,
                                true,
                                true,
                                {B, A},
                                B},
                    HistoryCase{"ForwardAtTheLastEntryDoesNothing",
                                [](FakeBrowser& b) {
                                    links(b, {A, B});
                                    b.controller.forward();
                                    EXPECT_TRUE(b.navigations.isEmpty());
                                },
                                {A, B},
                                1,
                                true,
                                false,
                                {},
                                B},
                    HistoryCase{"KnownPageInOtherLetterCaseMovesThePosition",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.clickLink(A.toUpper().replace("WATCH?V", "watch?v"));
                                },
                                {A, B, C},
                                0,
                                false,
                                true,
                                {},
                                A.toUpper().replace("WATCH?V", "watch?v")},
                    HistoryCase{"OtherPagesChangeNothing",
                                [](FakeBrowser& b) {
                                    links(b, {A, B});
                                    b.clickLink(kSearch);
                                    b.clickLink("http://v.example/user/someone");
                                },
                                {A, B},
                                1,
                                true,
                                false,
                                {},
                                B},
                    HistoryCase{"BackAfterAnOtherPageGoesBeforeTheLastWatchPage",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, kSearch});
                                    b.controller.back();
                                },
                                {A, B},
                                0,
                                false,
                                true,
                                {A},
                                A},
                    HistoryCase{
                        "MarkerInOtherLetterCaseIsNoWatchPage",
                        [](FakeBrowser& b) {
                            links(b, {"http://v.example/Watch?v=x", "http://v.example/watch?V=y"});
                        },
                        {},
                        -1,
                        false,
                        false,
                        {},
                        ""},
                    HistoryCase{"EnterOnASearchPageThenALinkListsTheWatchPage",
                                [](FakeBrowser& b) {
                                    b.type(kSearch);
                                    b.controller.navigateToAddress();
                                    EXPECT_TRUE(b.controller.state().addressListPending);
                                    b.clickLink(A);
                                    EXPECT_FALSE(b.controller.state().addressListPending);
                                    b.clickLink(B); // no command opened it: not listed
                                },
                                {A, B},
                                1,
                                true,
                                false,
                                {A},
                                B},
                    HistoryCase{"TypedWatchPagesGoToTheTop",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, C});
                                },
                                {A, B, C},
                                2,
                                true,
                                false,
                                {C, B, A},
                                C},
                    HistoryCase{"ChoosingAnEntryMovesItToTheTop",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, C});
                                    b.controller.chooseListEntry(2); // A
                                },
                                {A, B, C},
                                0,
                                false,
                                true,
                                {A, C, B},
                                A},
                    HistoryCase{"ChoosingTheTopEntryKeepsTheOrder",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B});
                                    b.controller.chooseListEntry(0);
                                    EXPECT_EQ(b.navigations.last(), B);
                                },
                                {A, B},
                                1,
                                true,
                                false,
                                {B, A},
                                B},
                    // The list keeps the letters it first saw.
                    HistoryCase{"ListedEntryKeepsItsLetters",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, QString(A).replace("AAAA", "aaaa")});
                                },
                                {A, B},
                                0,
                                false,
                                true,
                                {A, B},
                                QString(A).replace("AAAA", "aaaa")},
                    HistoryCase{"HomeLeavesTheListFlag",
                                [](FakeBrowser& b) {
                                    b.controller.home();
                                    EXPECT_EQ(b.navigations, QStringList{"http://v.example/"});
                                    b.clickLink(A);
                                },
                                {A},
                                0,
                                false,
                                false,
                                {},
                                A},
                    HistoryCase{"FrameWatchPageIsRecordedLikeATopPage",
                                [](FakeBrowser& b) {
                                    b.clickLink(kSearch);
                                    b.clickLink(C); // reported for a frame of the search page
                                },
                                {C},
                                0,
                                false,
                                false,
                                {},
                                C}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST(BrowseController, FirstCompletedDocumentPutsTheExampleAddressIntoAnEmptyBoxOnly) {
    struct Case {
        QString before; // what start-up's clipboard scan put into the box
        QString after;
    };
    const Case cases[] = {
        {QString(), "http://v.example/watch?v=EXAMPLExxxx"},
        {"http://www.youtube.com/watch?v=fromClipboard",
         "http://www.youtube.com/watch?v=fromClipboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        BrowseController controller(testAddresses());
        FakeBrowser browser(controller);
        browser.type(c.before);
        controller.openStartPage("http://start.example/youtube.php");
        EXPECT_EQ(browser.navigations, QStringList{"http://start.example/youtube.php"});
        controller.documentComplete("http://start.example/youtube.php", true);
        EXPECT_EQ(browser.text, c.after);
        EXPECT_FALSE(controller.state().exampleAddressPending);
        // Emptied later, the box stays empty: the example comes only once.
        browser.type(QString());
        controller.documentComplete("http://start.example/other", true);
        EXPECT_EQ(browser.text, "");
    }
}

TEST(BrowseController, LaterDocumentsOnlyPutWatchPagesIntoTheBox) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    controller.openStartPage("http://start.example/youtube.php");
    controller.documentComplete("http://start.example/youtube.php", true);
    browser.type("typed");
    controller.documentComplete(kSearch, true);
    EXPECT_EQ(browser.text, "typed");
    controller.documentComplete(B, true);
    EXPECT_EQ(browser.text, B);
    EXPECT_TRUE(controller.state().browseHistory.isEmpty());
    EXPECT_TRUE(browser.calls.isEmpty());
}

TEST(BrowseController, UnreachableStartPageShowsTheProgramsOwnAndStillClearsTheExample) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    controller.openStartPage("http://start.example/youtube.php");
    controller.documentComplete("http://start.example/youtube.php", false);
    EXPECT_EQ(browser.calls, QStringList{"own start page"});
    EXPECT_EQ(browser.text, "http://v.example/watch?v=EXAMPLExxxx");

    // The own page's completion, and later failures, show nothing more.
    controller.documentComplete("qrc:/start", true);
    controller.documentComplete("http://down.example/", false);
    EXPECT_EQ(browser.calls, QStringList{"own start page"});
}

TEST(BrowseController, AUserNavigationBeforeTheStartPageArrivesIsNotReplaced) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    controller.openStartPage("http://start.example/youtube.php");
    browser.type(A);
    controller.navigateToAddress();
    controller.documentComplete(A, false); // the engine's own error page
    EXPECT_TRUE(browser.calls.isEmpty());
}

TEST(BrowseController, StopBreaksOffTheFetchThenTheEditorThenTheBrowser) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    controller.stop(); // works with no steps attached
    EXPECT_EQ(browser.calls, QStringList{"browser stop"});

    browser.calls.clear();
    controller.setStopSteps([&] { browser.calls.append("fetch disconnect"); },
                            [&] { browser.calls.append("editor cancel"); });
    controller.stop();
    EXPECT_EQ(browser.calls, (QStringList{"fetch disconnect", "editor cancel", "browser stop"}));
}

TEST(BrowseController, BrowseOpensTheBoxTextUnchanged) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    browser.type("  not an address ");
    controller.navigateToAddress();
    EXPECT_EQ(browser.navigations, QStringList{"  not an address "});
    EXPECT_TRUE(controller.state().addressListPending);
}

} // namespace
