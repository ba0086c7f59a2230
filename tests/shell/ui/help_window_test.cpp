/*
 * Tests the help window as the program drives it: platform::HelpService takes a help file path and
 * is asked for a numbered topic or the contents, while shell::HelpWindowHost exposes the window
 * the service made so the tests can read its page, contents tree and menu. Most tests load the
 * help file found in the directory named by CH_APP_DIR. Others cover missing or unreadable files,
 * and switching files inside one HelpWindow. The last test runs a stub yt-dlp through YtDlpLocator
 * and checks that its version appears on the About page.
 */
#include "platform/help_service.h"
#include "platform/settings_store.h"
#include "retrieval/core/ytdlp_locator.h"
#include "shell/ui/help_window.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QApplication>
#include <QFile>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The real help file the build puts beside the program, shown in the real
// help window through the platform's help service.
class HelpWindowTest : public testing::Test {
protected:
    // Members are initialized before this body runs, so help already exists here and is handed the
    // file path.
    HelpWindowTest() {
        help.setHelpFile(QString::fromLocal8Bit(qgetenv("CH_APP_DIR")) + "/OstraHelp.chm");
    }
    // An invalid current index yields an empty string, so polling on this simply keeps waiting
    // until the contents tree selects the topic.
    QString topicTitle() const {
        const QModelIndex current = host.window()->contents->currentIndex();
        return current.data(Qt::DisplayRole).toString();
    }
    // The window or its model may not be filled yet, so this checks for null and an empty model
    // before the test reads rows.
    bool contentsReady() const {
        QHelpContentWidget* contents = host.window()->contents;
        return contents != nullptr && contents->model()->rowCount() > 0;
    }

    shell::HelpWindowHost host;
    // Built from host, which is declared first and so is already constructed.
    platform::HelpService help{host};
};

TEST_F(HelpWindowTest, ContextNumbersOpenTheirTopics) {
    // Each case links a context number to the page file it must open, the title that page's text
    // starts with, and a phrase from its body.
    const struct {
        int context;
        const char* page;
        const char* title;
        const char* says;
    } cases[] = {
        {1502, "converter.html", "The conversion list", "Add video file(s)"},
        {223, "support.html", "Support", "E-mail"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the context number being tried.
        SCOPED_TRACE(c.context);
        help.showTopic(c.context);
        ASSERT_NE(host.window(), nullptr);
        EXPECT_TRUE(host.window()->isVisible());
        EXPECT_FALSE(host.window()->isModal());
        EXPECT_EQ(host.window()->currentPage().fileName(), c.page);
        EXPECT_EQ(host.window()->currentPage().scheme(), "qthelp");
        const QString text = host.window()->page->toPlainText();
        EXPECT_TRUE(text.startsWith(c.title)) << text.left(80).toStdString();
        EXPECT_TRUE(text.contains(c.says));
        // The contents selection may lag behind the page, so it is polled rather than checked at
        // once.
        ASSERT_TRUE(chtest::waitUntil([&] { return topicTitle() == c.title; }))
            << topicTitle().toStdString();
    }
}

TEST_F(HelpWindowTest, ContentsListEveryTopicAndLinksFollow) {
    help.showContents();
    ASSERT_NE(host.window(), nullptr);
    EXPECT_EQ(host.window()->currentPage().fileName(), "index.html");
    ASSERT_TRUE(chtest::waitUntil([&] { return contentsReady(); }));
    const QAbstractItemModel* model = host.window()->contents->model();
    // Row 0 of the top level is the book's root entry, and its children are the topics.
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(root.data().toString(), "Clipharbor Help");
    QStringList titles;
    for (int row = 0; row < model->rowCount(root); ++row) {
        titles << model->index(row, 0, root).data().toString();
    }
    EXPECT_EQ(titles, QStringList({"The Browser page", "Downloading videos", "The conversion list",
                                   "Converting videos", "Output formats", "The Files page",
                                   "The video folder", "Settings, handing pages over and notices",
                                   "Support"}));
    // A link in a page leads to the other page inside the window.
    host.window()->page->setSource(QUrl("formats.html"));
    EXPECT_EQ(host.window()->currentPage().fileName(), "formats.html");
    EXPECT_TRUE(host.window()->page->toPlainText().contains("VCD_NTSC"));
    // Choosing an entry of the contents shows its page.
    const QModelIndex support = model->index(8, 0, root);
    // Emitting activated stands in for the user choosing the entry.
    emit host.window()->contents->activated(support);
    EXPECT_EQ(host.window()->currentPage().fileName(), "support.html");
}

TEST_F(HelpWindowTest, ATopicTheFileLacksIsReportedInThePage) {
    // 999 is used as a context the file has no topic for; a window still opens and shows a message
    // instead of a topic.
    help.showTopic(999);
    ASSERT_NE(host.window(), nullptr);
    EXPECT_EQ(host.window()->page->toPlainText(), "This help file has no topic for context 999.");
}

TEST_F(HelpWindowTest, ClosingTheProgramClosesTheWindow) {
    help.showTopic(223);
    ASSERT_NE(host.window(), nullptr);
    // Hides the window but keeps it, since host.window() is used again below.
    help.closeWindows();
    EXPECT_FALSE(host.window()->isVisible());
    // Asking again shows it again.
    help.showContents();
    EXPECT_TRUE(host.window()->isVisible());
}

TEST(HelpWindowWithoutFile, MissingOrDamagedFileShowsNothing) {
    QTemporaryDir dir;
    QFile damaged(dir.filePath("Damaged.qch"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a help file");
    damaged.close();
    // Tries a name that does not exist in the empty directory, a name beside the written
    // Damaged.qch, and no file at all, where an empty name becomes a null QString.
    for (const char* name : {"OstraHelp.chm", "Damaged.chm", ""}) {
        SCOPED_TRACE(name);
        shell::HelpWindowHost host;
        platform::HelpService help(host);
        help.setHelpFile(*name ? dir.filePath(name) : QString());
        help.showContents();
        help.showTopic(223);
        help.showTopic(1502);
        help.closeWindows();
        // The window may never have been created, so null passes as well.
        EXPECT_TRUE(host.window() == nullptr || !host.window()->isVisible());
        // Every top-level widget is checked, so no message box or other window may be left showing
        // either.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        }
    }
}

// One window, one help file after another: the topics are the current file's,
// and a file that cannot be read changes nothing.
TEST(HelpWindowFiles, AnotherFileReplacesTheFirst) {
    const QString shipped = QString::fromLocal8Bit(qgetenv("CH_APP_DIR")) + "/OstraHelp.qch";
    QTemporaryDir dir;
    const QString copy = dir.filePath("Copy.qch");
    // A second file with the same topics at another path, so a change of file can be seen without
    // a change of content.
    ASSERT_TRUE(QFile::copy(shipped, copy));
    QFile damaged(dir.filePath("Damaged.qch"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a help file");
    damaged.close();

    auto window = std::make_unique<shell::HelpWindow>();
    ASSERT_TRUE(window->open(shipped));
    window->showTopic("223");
    EXPECT_EQ(window->currentPage().fileName(), "support.html");
    ASSERT_TRUE(window->open(copy));
    window->showTopic("1502");
    EXPECT_EQ(window->currentPage().fileName(), "converter.html");
    // A file that is no help file is refused before anything is replaced.
    EXPECT_FALSE(window->open(damaged.fileName()));
    // After the refused open, the contents of the copy are still present and still answer topic
    // 223.
    ASSERT_NE(window->contents, nullptr);
    window->showTopic("223");
    EXPECT_EQ(window->currentPage().fileName(), "support.html");
    window.reset();
}

} // namespace

// Help > About, opened with the mouse through the window's menu, names the
// yt-dlp found with its version and age, asked of the program itself.
TEST(HelpWindowAbout, AboutNamesTheYtDlpFoundWithItsVersionAndAge) {
    // The stub program below is written inside this temporary home.
    chtest::TempHome home;
    const QString program = home.path("yt-dlp");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The stub prints a version only when its second argument is --version.
    script.write("#!/bin/sh\n[ \"$2\" = --version ] && echo 2023.03.04\n");
    script.close();
    // Without the owner's execute bit the script could not be run as a program.
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    platform::UserSettingsStore settings;
    settings.writeString(retrieval::kYtDlpProgramSetting, program);
    retrieval::YtDlpLocator locator(&settings);
    QSignalSpy ready(&locator, &retrieval::YtDlpLocator::ready);
    locator.refresh();
    // The locator reports asynchronously, so this waits up to 20000 ms for ready.
    ASSERT_TRUE(ready.wait(20000));

    shell::HelpWindowHost host;
    // The lines are computed when About is shown; locator is declared before host, so it outlives
    // the lambda that refers to it.
    host.setAboutLines([&locator] { return QStringList{"Clipharbor 1.2", locator.aboutText()}; });
    platform::HelpService help(host);
    help.setHelpFile(QString::fromLocal8Bit(qgetenv("CH_APP_DIR")) + "/OstraHelp.chm");
    help.showContents();
    shell::HelpWindow* window = host.window();
    ASSERT_NE(window, nullptr);
    QMenuBar* bar = window->menuBar();
    // The menu holding About is taken as the first object the action is attached to, or null if
    // there is none.
    QMenu* menu = window->aboutAction->associatedObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QMenu*>(window->aboutAction->associatedObjects().first());
    ASSERT_NE(menu, nullptr);
    // Clicks the centre of that menu's title in the menu bar to open it, as a mouse user would.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(chtest::waitUntil([&] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(window->aboutAction).center());
    // The age is counted from the stub's date to today; if today were 14 March 2023, days would be
    // "10".
    const QString days = QString::number(QDate(2023, 3, 4).daysTo(QDate::currentDate()));
    ASSERT_TRUE(chtest::waitUntil([&] {
        return window->page->toPlainText().startsWith("About Clipharbor");
    })) << window->page->toPlainText().toStdString();
    const QString text = window->page->toPlainText();
    EXPECT_TRUE(text.contains("Clipharbor 1.2")) << text.toStdString();
    // Expects the version, the program path in parentheses and the age, e.g. "yt-dlp 2023.03.04
    // (/…/yt-dlp), 10 days old".
    EXPECT_TRUE(text.contains("yt-dlp 2023.03.04 (" + program + "), " + days + " days old"))
        << text.toStdString();
}
