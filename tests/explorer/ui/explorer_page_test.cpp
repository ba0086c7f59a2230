#include "explorer/ui/explorer_page.h"
#include "explorer/ui/shell_list_view.h"

#include "page_checks.h"
#include "platform/shell_opener.h"
#include "wait_until.h"
#include "widgets/path_label.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using explorer::ExplorerPage;
using explorer::ShellListView;
using ViewStyle = explorer::ShellListView::ViewStyle;

#define CONTROL(n) CH_CONTROL(ExplorerPage, n)

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened << address; }
    QStringList opened;
};

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The names the file view lists under its shown folder, sorted.
QStringList listedNames(ExplorerPage& page) {
    QFileSystemModel* model = page.ShellList->model();
    const QModelIndex root = page.ShellList->currentView()->rootIndex();
    QStringList names;
    for (int row = 0; row < model->rowCount(root); ++row) {
        names << model->index(row, 0, root).data().toString();
    }
    names.sort();
    return names;
}

std::string downButtons(ExplorerPage& page) {
    std::string down;
    for (QToolButton* b : {page.LargeIconsButton, page.SmallIconsButton, page.IconListButton,
                           page.DetailsButton, page.TumbnailsButton}) {
        if (b->isChecked()) {
            down += (down.empty() ? "" : " ") + b->objectName().toStdString();
        }
    }
    return down;
}

} // namespace

TEST(ExplorerPage, EveryControlOfTheLayoutWithItsDesignValues) {
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    EXPECT_EQ(page.objectName(), "mxTaskPanePageExplorer");
    chtest::expectControls<ExplorerPage>(
        page, {
                  {CONTROL(ShellList), .kind = "explorer::ShellListView"},
                  {CONTROL(mxContainer34), .kind = "QWidget"},
                  {CONTROL(LargeIconsButton), .kind = "QToolButton"},
                  {CONTROL(SmallIconsButton), .kind = "QToolButton"},
                  {CONTROL(IconListButton), .kind = "QToolButton"},
                  {CONTROL(DetailsButton), .kind = "QToolButton"},
                  {CONTROL(TumbnailsButton), .kind = "QToolButton"},
                  {CONTROL(mxTPButton8), .kind = "QPushButton", .text = "<- Back"},
              });
    EXPECT_EQ(downButtons(page), "DetailsButton");
    EXPECT_EQ(page.ShellList->viewStyle(), ViewStyle::Report);
    // Nothing is listed until a folder is set.
    EXPECT_EQ(page.ShellList->currentView()->model(), nullptr);

    chtest::expectAccessible(page, {
                                       {"LargeIconsButton", QAccessible::Name, "Show Large Icons"},
                                       {"SmallIconsButton", QAccessible::Name, "Show Small Icons"},
                                       {"IconListButton", QAccessible::Name, "Show List"},
                                       {"DetailsButton", QAccessible::Name, "Show Details"},
                                       {"TumbnailsButton", QAccessible::Name, "Show Thumbnails"},
                                       {"mxTPButton8", QAccessible::Name, "<- Back"},
                                       {"ShellList", QAccessible::Description, "Files"},
                                       {"ShellListDetails", QAccessible::Description, "Files"},
                                       {"ShellListIcons", QAccessible::Description, "Files"},
                                   });
    for (QToolButton* b : {page.LargeIconsButton, page.SmallIconsButton, page.IconListButton,
                           page.DetailsButton, page.TumbnailsButton}) {
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
    }
}

TEST(ExplorerPage, ViewButtonsAreOneGroupThatAllowsAllUp) {
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    struct Step {
        QToolButton* ExplorerPage::*press;
        const char* down;
        ViewStyle style;
        bool thumbnails = false;
    };
    const Step steps[] = {
        // Pressing the button that is down raises it; the view stays.
        {&ExplorerPage::DetailsButton, "", ViewStyle::Report},
        {&ExplorerPage::LargeIconsButton, "LargeIconsButton", ViewStyle::LargeIcons},
        {&ExplorerPage::SmallIconsButton, "SmallIconsButton", ViewStyle::SmallIcons},
        {&ExplorerPage::IconListButton, "IconListButton", ViewStyle::List},
        // Thumbnails are large icons with pictures; a second press raises the
        // button and leaves them on.
        {&ExplorerPage::TumbnailsButton, "TumbnailsButton", ViewStyle::LargeIcons, true},
        {&ExplorerPage::TumbnailsButton, "", ViewStyle::LargeIcons, true},
        // Any view style puts them off.
        {&ExplorerPage::LargeIconsButton, "LargeIconsButton", ViewStyle::LargeIcons},
        {&ExplorerPage::LargeIconsButton, "", ViewStyle::LargeIcons},
        {&ExplorerPage::DetailsButton, "DetailsButton", ViewStyle::Report},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        (page.*s.press)->click();
        EXPECT_EQ(downButtons(page), s.down);
        EXPECT_EQ(page.ShellList->viewStyle(), s.style);
        EXPECT_EQ(page.ShellList->thumbnails(), s.thumbnails);
    }
}

TEST(ExplorerPage, ViewStylesSwitchBetweenDetailsAndIconViews) {
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    struct Case {
        QToolButton* ExplorerPage::*press;
        bool details;
        QListView::ViewMode mode;
        QListView::Flow flow;
        int iconPx;
    };
    const Case cases[] = {
        {&ExplorerPage::LargeIconsButton, false, QListView::IconMode, QListView::LeftToRight, 32},
        {&ExplorerPage::SmallIconsButton, false, QListView::ListMode, QListView::LeftToRight, 16},
        {&ExplorerPage::IconListButton, false, QListView::ListMode, QListView::TopToBottom, 16},
        {&ExplorerPage::DetailsButton, true, QListView::ListMode, QListView::TopToBottom, 0},
    };
    for (const Case& c : cases) {
        (page.*c.press)->click();
        SCOPED_TRACE((page.*c.press)->objectName().toStdString());
        QAbstractItemView* view = page.ShellList->currentView();
        ASSERT_EQ(view == page.ShellList->detailsView(), c.details);
        if (!c.details) {
            QListView* icons = page.ShellList->iconView();
            EXPECT_EQ(icons->viewMode(), c.mode);
            EXPECT_EQ(icons->flow(), c.flow);
            EXPECT_EQ(icons->iconSize(), QSize(c.iconPx, c.iconPx));
            EXPECT_TRUE(icons->isWrapping());
        }
    }
}

TEST(ExplorerPage, SetShellListPathListsFilesAndFoldersAndFollowsTheFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    touch(folder.filePath("flv0video.flv"));
    touch(folder.filePath(".hidden"));
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(".hiddendir"));

    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    page.setShellListPath(folder.path());
    EXPECT_EQ(page.ShellList->path(), QDir::cleanPath(folder.path()));
    const QStringList expected{"flv0video.flv", "sub"};
    EXPECT_TRUE(chtest::waitUntil([&] { return listedNames(page) == expected; }))
        << listedNames(page).join(", ").toStdString();

    // A file made in the folder shows up with no action.
    touch(folder.filePath("flv1video.avi"));
    const QStringList grown{"flv0video.flv", "flv1video.avi", "sub"};
    EXPECT_TRUE(chtest::waitUntil([&] { return listedNames(page) == grown; }))
        << listedNames(page).join(", ").toStdString();

    // The icon views show the same folder.
    page.LargeIconsButton->click();
    EXPECT_EQ(listedNames(page), grown);

    // Details show the file model's columns.
    page.DetailsButton->click();
    QTreeView* details = page.ShellList->detailsView();
    EXPECT_EQ(details->header()->count(), page.ShellList->model()->columnCount());
    EXPECT_GE(details->header()->count(), 4);
}

// The Name column is wide enough for the names it holds, and the page shows
// which folder it is.
TEST(ExplorerPage, NamesFitTheirColumnAndTheFolderIsShown) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString longName = "a downloaded video with the long title its page gave it.mp4";
    for (const QString& name : QStringList{"flv19video.flv", "flv2video.flv", longName}) {
        touch(folder.filePath(name));
    }
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    page.resize(1000, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.setShellListPath(folder.path());
    EXPECT_TRUE(chtest::waitUntil([&] { return listedNames(page).size() == 3; }));
    QTreeView* details = page.ShellList->detailsView();
    const int nameWidth = details->fontMetrics().horizontalAdvance(longName);
    EXPECT_TRUE(chtest::waitUntil([&] { return details->header()->sectionSize(0) > nameWidth; }))
        << details->header()->sectionSize(0) << " for " << nameWidth;

    EXPECT_EQ(page.FolderPath->text(), QDir::toNativeSeparators(QDir::cleanPath(folder.path())));
    ASSERT_TRUE(QDir(folder.path()).mkdir("inner"));
    page.setShellListPath(folder.filePath("inner"));
    EXPECT_EQ(page.FolderPath->text(),
              QDir::toNativeSeparators(QDir::cleanPath(folder.filePath("inner"))));
    page.ShellList->goUp();
    EXPECT_EQ(page.FolderPath->text(), QDir::toNativeSeparators(QDir::cleanPath(folder.path())));

    // Narrow, the path gives up its middle and keeps the folder's own name;
    // its text (and so its accessible name) keeps the whole path.
    page.resize(160, 600);
    auto* label = static_cast<widgets::PathLabel*>(page.FolderPath);
    ASSERT_TRUE(chtest::waitUntil([&] { return label->width() <= 160; }));
    const QString shown = label->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QDir(folder.path()).dirName().right(3))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->text(), QDir::toNativeSeparators(QDir::cleanPath(folder.path())));
}

TEST(ExplorerPage, MissingFolderKeepsTheShownFolderAndIsReported) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    touch(folder.filePath("kept.flv"));
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    page.setShellListPath(folder.path());
    ASSERT_TRUE(chtest::waitUntil([&] { return listedNames(page) == QStringList{"kept.flv"}; }));

    QSignalSpy notFound(&page, &ExplorerPage::shellListPathNotFound);
    const QString missing = folder.filePath("gone/flv");
    page.setShellListPath(missing);
    ASSERT_EQ(notFound.count(), 1);
    EXPECT_EQ(notFound.at(0).at(0).toString(), missing);
    EXPECT_EQ(page.ShellList->path(), QDir::cleanPath(folder.path()));
    EXPECT_EQ(listedNames(page), QStringList{"kept.flv"});

    // A plain file is no folder either.
    page.setShellListPath(folder.filePath("kept.flv"));
    EXPECT_EQ(notFound.count(), 2);
    EXPECT_EQ(page.ShellList->path(), QDir::cleanPath(folder.path()));
}

TEST(ExplorerPage, EmptyPathShowsTheDrives) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    ExplorerPage page(controller);
    page.setShellListPath(folder.path());
    page.setShellListPath(QString());
    EXPECT_TRUE(page.ShellList->path().isEmpty());
    EXPECT_FALSE(page.ShellList->currentView()->rootIndex().isValid());
    const QStringList drives = [] {
        QStringList all;
        for (const QFileInfo& d : QDir::drives()) {
            all << d.absoluteFilePath();
        }
        all.sort();
        return all;
    }();
    EXPECT_TRUE(chtest::waitUntil([&] {
        QFileSystemModel* model = page.ShellList->model();
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row) {
            shown << model->filePath(model->index(row, 0));
        }
        shown.sort();
        return shown == drives;
    }));
}

// The controller outlives its page: results that come back after the page is
// gone are dropped, and a later page receives the controller's answers.
TEST(ExplorerPage, ResultsAfterThePageIsGoneAreDropped) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    touch(folder.filePath("clip.flv"));
    RecordingOpener opener;
    explorer::ExplorerController controller(opener);
    auto first = std::make_unique<ExplorerPage>(controller);
    QSignalSpy finished(&controller, &explorer::ExplorerController::operationFinished);
    // Fails on the worker: its errors would go to the page.
    controller.trash({folder.filePath("missing.flv")});
    controller.requestProperties(folder.filePath("clip.flv"));
    first.reset();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.count() == 1; }, 20000));
    QTest::qWait(50); // the properties' queued result

    ExplorerPage second(controller);
    controller.trash({folder.filePath("missing.flv")});
    EXPECT_TRUE(chtest::waitUntil(
        [&] { return second.findChild<QMessageBox*>("OperationErrors") != nullptr; }, 20000));
}
