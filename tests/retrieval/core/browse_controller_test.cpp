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

// The Browser page as the controller sees it, with a tab history as the web
// engine keeps one: a navigation drops the entries ahead, Back and Forward
// move through them, and every change of the page on show is reported.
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
        show(address);
    }
    void goBack() override { step(-1); }
    void goForward() override { step(+1); }
    void reload() override { calls.append("reload"); }
    void stopLoading() override { calls.append("browser stop"); }
    void showOwnStartPage() override { calls.append("own start page"); }

    // The user follows a link in the page.
    void clickLink(const QString& address) { show(address); }
    // The page's own Back (its context menu): the engine moves by itself.
    void pageBack() { step(-1); }
    void type(const QString& t) { text = t; }

    void show(const QString& address) {
        entries.erase(entries.begin() + (index + 1), entries.end());
        entries.append(address);
        index = int(entries.size()) - 1;
        report();
    }
    void step(int by) {
        calls.append(by < 0 ? "back" : "forward");
        index += by;
        report();
    }
    void report() {
        controller.pageShown(entries.at(index), index > 0, index < entries.size() - 1);
    }

    BrowseController& controller;
    QString text;
    QStringList list;
    bool back = false;
    bool forward = false;
    QStringList navigations;
    QStringList calls;
    QStringList entries;
    int index = -1;
};

struct HistoryCase {
    const char* name;
    std::function<void(FakeBrowser&)> script;
    bool back;
    bool forward;
    QStringList list;
    QString text;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowseHistoryTable : public testing::TestWithParam<HistoryCase> {};

TEST_P(BrowseHistoryTable, KeepsTheBoxListAndButtons) {
    const HistoryCase& c = GetParam();
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    c.script(browser);
    EXPECT_EQ(browser.back, c.back);
    EXPECT_EQ(browser.forward, c.forward);
    EXPECT_EQ(controller.state().canGoBack, c.back);
    EXPECT_EQ(controller.state().canGoForward, c.forward);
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
                                true,
                                false,
                                {},
                                C},
                    // The page a link leads to is the one Get video reads, watch page or not.
                    HistoryCase{"AnyPageALinkOpensIsTheBoxsAddress",
                                [](FakeBrowser& b) {
                                    links(b, {A, kSearch, "http://v.example/user/x"});
                                },
                                true,
                                false,
                                {},
                                "http://v.example/user/x"},
                    HistoryCase{"BackTwice",
                                [](FakeBrowser& b) {
                                    links(b, {A, kSearch, C});
                                    b.controller.back();
                                    b.controller.back();
                                },
                                false,
                                true,
                                {},
                                A},
                    HistoryCase{"BackAtTheFirstEntryDoesNothing",
                                [](FakeBrowser& b) {
                                    links(b, {A, B});
                                    b.controller.back();
                                    b.controller.back();
                                    EXPECT_EQ(b.calls, QStringList{"back"});
                                },
                                false,
                                true,
                                {},
                                A},
                    HistoryCase{"ForwardAtTheLastEntryDoesNothing",
                                [](FakeBrowser& b) {
                                    links(b, {A, B});
                                    b.controller.forward();
                                    EXPECT_TRUE(b.calls.isEmpty());
                                },
                                true,
                                false,
                                {},
                                B},
                    HistoryCase{"NewPageAfterBackDropsThePagesAhead",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.controller.back();
                                    b.controller.back();
                                    b.clickLink(D);
                                },
                                true,
                                false,
                                {},
                                D},
                    HistoryCase{"ForwardWalksBack",
                                [](FakeBrowser& b) {
                                    links(b, {A, B, C});
                                    b.controller.back();
                                    b.controller.back();
                                    b.controller.forward();
                                },
                                true,
                                true,
                                {},
                                B},
                    HistoryCase{"ThePagesOwnBackMovesTheBox",
                                [](FakeBrowser& b) {
                                    links(b, {kSearch, A});
                                    b.pageBack();
                                },
                                false,
                                true,
                                {},
                                kSearch},
                    // Its load ending reports the same page again: what the user typed stays.
                    HistoryCase{"TheSamePageAgainLeavesTypedText",
                                [](FakeBrowser& b) {
                                    links(b, {A});
                                    b.type("typed");
                                    b.report();
                                },
                                false,
                                false,
                                {},
                                "typed"},
                    HistoryCase{"ProgramsOwnPagesLeaveTheBox",
                                [](FakeBrowser& b) {
                                    links(b, {A, "about:blank", "qrc:/retrieval/start_page.html"});
                                },
                                true,
                                false,
                                {},
                                A},
                    HistoryCase{"EnterOnASearchPageListsIt",
                                [](FakeBrowser& b) {
                                    b.type(kSearch);
                                    b.controller.navigateToAddress();
                                    EXPECT_FALSE(b.controller.state().addressListPending);
                                    b.clickLink(B); // no command opened it: not listed
                                },
                                true,
                                false,
                                {kSearch},
                                B},
                    HistoryCase{"TypedPagesGoToTheTop",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, C});
                                },
                                true,
                                false,
                                {C, B, A},
                                C},
                    // Entering the page on show loads it again; it still heads the list.
                    HistoryCase{"TypedPageOnShowIsListed",
                                [](FakeBrowser& b) {
                                    links(b, {A});
                                    typeAndOpen(b, {A});
                                },
                                true,
                                false,
                                {A},
                                A},
                    HistoryCase{"ChoosingAnEntryMovesItToTheTop",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, C});
                                    b.controller.chooseListEntry(2); // A
                                },
                                true,
                                false,
                                {A, C, B},
                                A},
                    HistoryCase{"ChoosingTheTopEntryKeepsTheOrder",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B});
                                    b.controller.chooseListEntry(0);
                                    EXPECT_EQ(b.navigations.last(), B);
                                },
                                true,
                                false,
                                {B, A},
                                B},
                    // The list keeps the letters it first saw.
                    HistoryCase{"ListedEntryKeepsItsLetters",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A, B, QString(A).replace("AAAA", "aaaa")});
                                },
                                true,
                                false,
                                {A, B},
                                QString(A).replace("AAAA", "aaaa")},
                    HistoryCase{"ResolvedAddressesHeadTheList",
                                [](FakeBrowser& b) {
                                    typeAndOpen(b, {A});
                                    b.controller.addressResolved(kSearch);
                                    b.controller.addressResolved("  ");
                                    b.controller.addressResolved(A);
                                },
                                false,
                                false,
                                {A, kSearch},
                                A},
                    HistoryCase{"HomeLeavesTheListFlag",
                                [](FakeBrowser& b) {
                                    b.controller.home();
                                    EXPECT_EQ(b.navigations, QStringList{"http://v.example/"});
                                    b.clickLink(A);
                                },
                                true,
                                false,
                                {},
                                A}),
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

// The start page greets; the box keeps what start-up put there (or the hint)
// until the user goes elsewhere.
TEST(BrowseController, TheStartPageLeavesTheBoxAndTheNextPageFillsIt) {
    BrowseController controller(testAddresses());
    FakeBrowser browser(controller);
    controller.showAddress(B); // found on the clipboard
    controller.openStartPage("http://start.example/youtube.php");
    controller.documentComplete("http://start.example/youtube.php", true);
    EXPECT_EQ(browser.text, B);
    browser.clickLink(kSearch);
    EXPECT_EQ(browser.text, kSearch);
    EXPECT_TRUE(browser.back);
    controller.back();
    EXPECT_EQ(browser.text, "http://start.example/youtube.php");
    EXPECT_TRUE(browser.calls.contains("back"));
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
    controller.reload();
    EXPECT_EQ(browser.calls, QStringList{"reload"});
}

} // namespace
