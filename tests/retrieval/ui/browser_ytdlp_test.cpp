// "Get video" on the Browser page with the real yt-dlp against the loopback
// site: Shift held (or the button's menu) offers the video's formats, a
// playlist offers its entries; the user's ticks, given with the mouse and
// keyboard, become the rows.
#include "platform/settings_store.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/core/ytdlp_locator.h"
#include "retrieval/core/ytdlp_resolve.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/choice_dialog.h"

#include "loopback_http_server.h"
#include "temp_home.h"
#include "wait_until.h"
#include "ytdlp_site.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace retrieval;

namespace {

// Addresses handed to the list land in rows and site videos in siteRows, so a test reads a picked
// video's format and title separately from plain addresses; downloadsStopped always answers false
// and toggleDownloads does nothing.
class Downloads : public DownloadListTarget {
public:
    void appendAddress(const QString& address) override { rows.append(address); }
    void appendSiteVideo(const SiteVideo& video) override { siteRows.push_back(video); }
    bool downloadsStopped() const override { return false; }
    void toggleDownloads() override {}
    QStringList rows;
    std::vector<SiteVideo> siteRows;
};

class BrowserYtDlpTest : public testing::Test {
protected:
    // The resolver gets the yt-dlp resolve and a temporary folder under the test home before the
    // page is attached to it and shown.
    BrowserYtDlpTest() {
        resolver.setSiteResolver(&siteResolve);
        resolver.setTempDirSource([this] { return home.home() + "/"; });
        page.attachResolver(resolver);
        page.resize(1000, 700);
        page.show();
    }

    // The main part of the get-video button, not its menu's arrow.
    QPoint buttonMiddle() const {
        // A point a third of the way across keeps clear of the menu arrow at the right edge, which
        // the menu step hits at the width minus 4.
        return {page.mxImageButton4->width() / 3, page.mxImageButton4->height() / 2};
    }
    bool showing(ChoiceDialog* dialog) const { return dialog != nullptr && dialog->isVisible(); }
    // Keys to the dialog's list as the keyboard gives them.
    void keysToList(ChoiceDialog* dialog, std::initializer_list<Qt::Key> keys) {
        // keyClick on the window handle goes to the focused widget, so the dialog's window must be
        // active and its list must hold the focus first, or the keys tick nothing.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->list->setFocus();
        ASSERT_TRUE(
            chtest::waitUntil([&] { return QApplication::focusWidget() == dialog->list; }, 10000));
        for (Qt::Key key : keys) {
            QTest::keyClick(dialog->windowHandle(), key);
        }
    }

    // Members are built in declaration order: home and server before site, settings before
    // locator, locator before siteResolve, http1 and downloads before resolver, page last.
    chtest::TempHome home;
    chtest::LoopbackHttpServer server;
    chtest::YtDlpSite site{server, home.configHome()};
    platform::UserSettingsStore settings;
    YtDlpLocator locator{&settings};
    // The preference is fixed at Max720, which makes the 1280x720 format the ticked default and
    // the plain click's format start with v720.
    YtDlpResolve siteResolve{locator, [] { return FormatPreference::Max720; }};
    HttpClient http1;
    Downloads downloads;
    WatchPageResolver resolver{http1, StreamHosts{"video.example", "dl.example"}, downloads};
    BrowserPage page;
};

TEST_F(BrowserYtDlpTest, ShiftClickOffersTheFormatsAndThePickBecomesTheRow) {
    page.URLs->setEditText(QString::fromStdString(site.watchUrl("clip")));
    // Shift held asks for the format chooser; the long wait allows for the real yt-dlp run, and on
    // a timeout the status text shows why.
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton, Qt::ShiftModifier, buttonMiddle());
    ASSERT_TRUE(chtest::waitUntil([&] { return showing(page.formatChoice); }, 90000))
        << page.status->text().toStdString();
    QTreeWidget* list = page.formatChoice->list;
    ASSERT_EQ(list->topLevelItemCount(), 7);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "1280x720, 10 fps (default)");
    EXPECT_EQ(page.formatChoice->tickedRows(), std::vector<int>{0});
    EXPECT_TRUE(list->topLevelItem(2)->text(1).contains("video and sound"));
    EXPECT_TRUE(downloads.siteRows.empty());

    // Down Down Space ticks the third, which unticks the default: one pick.
    keysToList(page.formatChoice, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Space});
    EXPECT_EQ(page.formatChoice->tickedRows(), std::vector<int>{2});
    QTest::mouseClick(page.formatChoice->addButton, Qt::LeftButton);
    ASSERT_EQ(downloads.siteRows.size(), 1u);
    // The added site row carries the picked format's id, not the default's.
    EXPECT_EQ(downloads.siteRows[0].format, "c360");
    EXPECT_FALSE(page.formatChoice->isVisible());

    // A plain click takes the default at once, no chooser.
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton, {}, buttonMiddle());
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.siteRows.size() == 2; }, 90000));
    // Only the front of the default format is checked: the 720 video merged with the m4a sound,
    // with alternatives after the slash.
    EXPECT_TRUE(downloads.siteRows[1].format.startsWith("v720+a-m4a/"));
    EXPECT_FALSE(page.formatChoice->isVisible());

    // The button's menu beside it offers the chooser too; Cancel adds nothing.
    QTimer::singleShot(500, [this] {
        auto* menu = page.mxImageButton4->menu();
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(page.chooseFormatAction).center());
    });
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton, {},
                      QPoint(page.mxImageButton4->width() - 4, page.mxImageButton4->height() / 2));
    ASSERT_TRUE(chtest::waitUntil([&] { return showing(page.formatChoice); }, 90000));
    EXPECT_EQ(page.formatChoice->tickedRows(), std::vector<int>{0});
    QTest::mouseClick(page.formatChoice->cancelButton, Qt::LeftButton);
    EXPECT_EQ(downloads.siteRows.size(), 2u);
    // With nothing added the status says so instead of keeping the last outcome.
    EXPECT_EQ(page.status->text(), "No video added");
}

TEST_F(BrowserYtDlpTest, APlaylistOffersItsEntriesAllTickedAndAddsTheTickedOnes) {
    page.URLs->setEditText(QString::fromStdString(site.listUrl("three")));
    // A playlist needs no Shift: even a plain click opens the entries chooser, with every entry
    // ticked.
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton, {}, buttonMiddle());
    ASSERT_TRUE(chtest::waitUntil([&] { return showing(page.entryChoice); }, 90000))
        << page.status->text().toStdString();
    QTreeWidget* list = page.entryChoice->list;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Clip one");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0:03");
    EXPECT_EQ(page.entryChoice->tickedRows(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(page.entryChoice->addButton->text(), "Add selected");
    EXPECT_EQ(page.status->text(), "Found 3 videos");

    keysToList(page.entryChoice, {Qt::Key_Space}); // unticks the first
    QTest::mouseClick(page.entryChoice->addButton, Qt::LeftButton);
    // Only the still-ticked entries are added, in list order.
    ASSERT_EQ(downloads.siteRows.size(), 2u);
    EXPECT_EQ(downloads.siteRows[0].title, "Clip two");
    EXPECT_EQ(downloads.siteRows[1].title, "Clip three");
    EXPECT_EQ(page.status->text(), "Found 2 videos");
}

} // namespace
