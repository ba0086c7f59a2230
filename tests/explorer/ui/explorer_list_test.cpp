// The file view as the user drives it: keys, menu, drops and thumbnails, on
// real files under a temporary HOME.

#include "explorer/ui/explorer_page.h"
#include "explorer/ui/shell_list_view.h"

#include "explorer_fixtures.h"
#include "platform/shell_opener.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

using chtest::readFile;
using chtest::writeFile;
using explorer::ExplorerPage;

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened << address; }
    QStringList opened;
};

class ExplorerList : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(videos() + "/sub"));
        ASSERT_TRUE(writeFile(videos() + "/clip.flv", "c"));
        page.resize(900, 600);
        page.show();
        page.setShellListPath(videos());
        ASSERT_TRUE(shown("clip.flv"));
    }
    QString videos() const { return home.path("videos"); }
    QFileSystemModel* model() { return page.ShellList->model(); }
    QAbstractItemView* view() { return page.ShellList->currentView(); }
    QModelIndex item(const QString& name) {
        return model()->index(page.ShellList->path() + "/" + name);
    }
    // The name is listed in the shown folder.
    bool shown(const QString& name) {
        return chtest::waitUntil([&] {
            const QModelIndex i = item(name);
            return i.isValid() && i.parent() == view()->rootIndex();
        });
    }
    void select(const QStringList& names) {
        view()->clearSelection();
        for (const QString& name : names) {
            ASSERT_TRUE(shown(name)) << name.toStdString();
            view()->selectionModel()->select(item(name), QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
            view()->selectionModel()->setCurrentIndex(item(name), QItemSelectionModel::NoUpdate);
        }
    }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(view(), Qt::Key(key), mods);
    }

    chtest::TempHome home;
    RecordingOpener opener;
    explorer::ExplorerController controller{opener};
    ExplorerPage page{controller};
};

TEST_F(ExplorerList, EnterOpensBackspaceGoesUp) {
    select({"clip.flv"});
    press(Qt::Key_Return);
    EXPECT_EQ(opener.opened, QStringList({QUrl::fromLocalFile(videos() + "/clip.flv").toString()}));

    select({"sub"});
    press(Qt::Key_Return);
    EXPECT_EQ(page.ShellList->path(), videos() + "/sub");
    EXPECT_EQ(opener.opened.size(), 1);
    press(Qt::Key_Backspace);
    EXPECT_EQ(page.ShellList->path(), videos());

    // A double click opens too.
    ASSERT_TRUE(shown("sub"));
    emit view()->doubleClicked(item("sub"));
    EXPECT_EQ(page.ShellList->path(), videos() + "/sub");
}

TEST_F(ExplorerList, DeleteMovesTheSelectionToTheTrash) {
    ASSERT_TRUE(writeFile(videos() + "/second.avi", "s"));
    select({"clip.flv", "second.avi"});
    press(Qt::Key_Delete);
    const QString trash = home.dataHome() + "/Trash";
    ASSERT_TRUE(chtest::waitUntil([&] {
        return !QFileInfo::exists(videos() + "/clip.flv") &&
               !QFileInfo::exists(videos() + "/second.avi");
    }));
    EXPECT_EQ(readFile(trash + "/files/clip.flv"), "c");
    EXPECT_EQ(readFile(trash + "/files/second.avi"), "s");
    EXPECT_TRUE(readFile(trash + "/info/clip.flv.trashinfo")
                    .contains("Path=" + QUrl::toPercentEncoding(videos() + "/clip.flv", "/")));
    // And the list follows.
    EXPECT_TRUE(chtest::waitUntil([&] { return !item("clip.flv").isValid(); }));
    EXPECT_TRUE(QFileInfo(videos() + "/sub").isDir());
}

TEST_F(ExplorerList, F2RenamesInPlaceAndARefusalIsShown) {
    ASSERT_TRUE(writeFile(videos() + "/taken.flv", "t"));
    struct Step {
        const char* typed;
        const char* expectName; // where "c" lives afterwards
        bool errorShown;
    };
    const Step steps[] = {
        {"renamed.flv", "renamed.flv", false},
        {"taken.flv", "renamed.flv", true},
    };
    QString current = "clip.flv";
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        select({current});
        press(Qt::Key_F2);
        QPointer<QLineEdit> editor;
        ASSERT_TRUE(chtest::waitUntil([&] {
            for (QLineEdit* open : view()->viewport()->findChildren<QLineEdit*>()) {
                if (open->isVisible() && open->text() == current) {
                    editor = open;
                }
            }
            return editor != nullptr;
        }));
        editor->setText(s.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor hands its text over after the key.
        EXPECT_TRUE(chtest::waitUntil([&] {
            return (editor.isNull() || !editor->isVisible()) &&
                   QFileInfo::exists(videos() + "/" + s.expectName);
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(readFile(videos() + "/" + s.expectName), "c");
        EXPECT_EQ(readFile(videos() + "/taken.flv"), "t");
        QMessageBox* error = page.findChild<QMessageBox*>("OperationErrors");
        EXPECT_EQ(error != nullptr, s.errorShown);
        if (error != nullptr) {
            EXPECT_TRUE(error->text().contains("renamed.flv") &&
                        error->text().contains("already exists"))
                << error->text().toStdString();
            EXPECT_EQ(error->windowModality(), Qt::WindowModal);
            error->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_TRUE(shown(s.expectName));
        current = s.expectName;
    }
}

TEST_F(ExplorerList, ContextMenuAndPropertiesFromTheKeyboard) {
    ASSERT_TRUE(chtest::makeColourClip(videos() + "/red.mp4", "red", QSize(160, 120)));
    select({"red.mp4"});
    press(Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = page.findChild<QMenu*>("ShellListMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(chtest::waitUntil([&] { return menu->isVisible(); }));
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text().section('\t', 0, 0);
        }
    }
    EXPECT_EQ(texts, QStringList({"Open", "Cut", "Copy", "Paste", "Rename", "Move to Trash",
                                  "Refresh", "Properties"}));
    EXPECT_TRUE(page.ShellList->trashAction->isEnabled());
    menu->close();

    press(Qt::Key_Return, Qt::AltModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            dialog = page.findChild<QDialog*>("PropertiesDialog");
            return dialog != nullptr && dialog->isVisible();
        },
        20000));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto value = [&](const char* name) {
        auto* label = dialog->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<none>");
    };
    EXPECT_EQ(value("PropertyName"), "red.mp4");
    EXPECT_EQ(value("PropertyPath"), QDir::toNativeSeparators(videos() + "/red.mp4"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->findChild<QLabel*>("PropertyPath"))
                  ->text(QAccessible::Name),
              "Location: " + QDir::toNativeSeparators(videos() + "/red.mp4"));
    EXPECT_EQ(value("PropertyDuration"), "0:00:01");
    EXPECT_EQ(value("PropertyPictureSize"), "160 x 120");
    EXPECT_TRUE(
        value("PropertySize").contains(QLocale().toString(QFileInfo(videos() + "/red.mp4").size())))
        << value("PropertySize").toStdString();
    dialog->close();
}

TEST_F(ExplorerList, DropsCopyAndShiftDropsMove) {
    const QString outside = home.path("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeFile(outside + "/a.flv", "a"));
    ASSERT_TRUE(writeFile(outside + "/b.flv", "b"));
    struct Case {
        const char* name;
        Qt::DropAction action;
        bool sourceStays;
    };
    const Case cases[] = {{"a.flv", Qt::CopyAction, true}, {"b.flv", Qt::MoveAction, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(outside + "/" + c.name)});
        EXPECT_TRUE(model()->canDropMimeData(&data, c.action, -1, -1, view()->rootIndex()));
        EXPECT_TRUE(model()->dropMimeData(&data, c.action, -1, -1, view()->rootIndex()));
        EXPECT_TRUE(shown(c.name));
        EXPECT_EQ(QFileInfo::exists(outside + "/" + c.name), c.sourceStays);
    }
    // Onto a folder item: into that folder.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(outside + "/a.flv")});
    EXPECT_TRUE(model()->dropMimeData(&data, Qt::CopyAction, -1, -1, item("sub")));
    EXPECT_TRUE(chtest::waitUntil([&] { return QFileInfo::exists(videos() + "/sub/a.flv"); }));
    // Dragging out gives the items as URLs.
    std::unique_ptr<QMimeData> dragged(model()->mimeData({item("clip.flv")}));
    EXPECT_EQ(dragged->urls(), QList<QUrl>({QUrl::fromLocalFile(videos() + "/clip.flv")}));
}

TEST_F(ExplorerList, ThumbnailViewShowsPicturesAndFramesOthersKeepTheirIcon) {
    ASSERT_TRUE(chtest::makePicture(videos() + "/red.png", QSize(300, 150), Qt::red));
    ASSERT_TRUE(chtest::makeColourClip(videos() + "/blue.mp4", "blue", QSize(160, 120)));
    ASSERT_TRUE(chtest::makeDamagedClip(videos() + "/damaged.mp4", videos() + "/blue.mp4"));
    page.TumbnailsButtonClick();
    EXPECT_EQ(page.ShellList->iconView()->iconSize(), QSize(100, 100));
    const QStringList names{"red.png", "blue.mp4", "damaged.mp4", "clip.flv"};
    for (const QString& name : names) {
        ASSERT_TRUE(shown(name));
    }
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            for (const QString& name : names) {
                if (!page.ShellList->hasThumbnail(item(name))) {
                    return false;
                }
            }
            return true;
        },
        30000));
    auto picture = [&](const QString& name) {
        return qvariant_cast<QPixmap>(model()->data(item(name), Qt::DecorationRole)).toImage();
    };
    const QImage red = picture("red.png");
    ASSERT_EQ(red.size(), QSize(100, 100));
    EXPECT_TRUE(chtest::near(red.pixelColor(50, 50), Qt::red));
    const QImage blue = picture("blue.mp4");
    ASSERT_EQ(blue.size(), QSize(100, 100));
    EXPECT_TRUE(chtest::near(blue.pixelColor(50, 50), QColor(0, 0, 255)));
    // No picture: the item keeps its icon.
    for (const char* name : {"damaged.mp4", "clip.flv"}) {
        EXPECT_EQ(model()->data(item(name), Qt::DecorationRole).typeId(), QMetaType::QIcon) << name;
    }

    // Large icons: the items' own icons again.
    page.LargeIconsButtonClick();
    EXPECT_EQ(page.ShellList->iconView()->iconSize(), QSize(32, 32));
    EXPECT_EQ(model()->data(item("red.png"), Qt::DecorationRole).typeId(), QMetaType::QIcon);
}

// A real click selects only the name in the icon views, the whole row in the
// details view; the menu and the keys act on it alike.
TEST_F(ExplorerList, CommandsActOnAClickedItemInEveryView) {
    struct Case {
        void (ExplorerPage::*show)();
        const char* name;
    };
    const Case cases[] = {
        {&ExplorerPage::LargeIconsButtonClick, "large.flv"},
        {&ExplorerPage::SmallIconsButtonClick, "small.flv"},
        {&ExplorerPage::IconListButtonClick, "list.flv"},
        {&ExplorerPage::TumbnailsButtonClick, "thumbnail.flv"},
        {&ExplorerPage::DetailsButtonClick, "details.flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = videos() + "/" + c.name;
        ASSERT_TRUE(writeFile(path, "x"));
        (page.*c.show)();
        ASSERT_TRUE(shown(c.name));
        view()->clearSelection();
        view()->scrollTo(item(c.name));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                          view()->visualRect(item(c.name)).center());
        EXPECT_EQ(page.ShellList->selectedPaths(), QStringList{path});

        QMenu* menu = page.ShellList->popUpMenu(view()->viewport()->mapToGlobal(QPoint(4, 4)));
        for (QAction* action :
             {page.ShellList->openAction, page.ShellList->cutAction, page.ShellList->copyAction,
              page.ShellList->renameAction, page.ShellList->trashAction}) {
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
        menu->close();

        press(Qt::Key_Delete);
        EXPECT_TRUE(chtest::waitUntil([&] { return !QFileInfo::exists(path); }));
    }
}

TEST_F(ExplorerList, DetailsRowsKeepTheirHeightAfterThumbnails) {
    // Only files, a picture first: the details rows all take the first row's
    // height, which its thumbnail set while the pictures showed.
    const QString pictures = home.path("pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(chtest::makePicture(pictures + "/picture.png", QSize(300, 150), Qt::red));
    ASSERT_TRUE(writeFile(pictures + "/video.flv", "c"));
    page.setShellListPath(pictures);
    ASSERT_TRUE(shown("picture.png"));
    ASSERT_TRUE(shown("video.flv"));
    QTreeView* details = page.ShellList->detailsView();
    const int rowPx = details->visualRect(item("video.flv")).height();
    ASSERT_GT(rowPx, 0);
    ASSERT_LT(rowPx, 60);

    page.TumbnailsButtonClick();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.ShellList->hasThumbnail(item("picture.png")); },
                                  30000));
    page.DetailsButtonClick();
    EXPECT_EQ(details->visualRect(item("picture.png")).height(), rowPx);
    EXPECT_EQ(details->visualRect(item("video.flv")).height(), rowPx);
    page.TumbnailsButtonClick();
    EXPECT_GE(page.ShellList->iconView()->visualRect(item("picture.png")).height(), 100);
}

TEST_F(ExplorerList, BusyCursorWhileAFolderIsRead) {
    const QString fresh = home.path("fresh");
    ASSERT_TRUE(QDir().mkpath(fresh));
    ASSERT_TRUE(writeFile(fresh + "/new.flv", "n"));
    page.setShellListPath(fresh);
    EXPECT_EQ(view()->viewport()->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(shown("new.flv"));
    EXPECT_TRUE(
        chtest::waitUntil([&] { return view()->viewport()->cursor().shape() != Qt::BusyCursor; }));
}

TEST_F(ExplorerList, RefreshKeepsTheFolderAndListsItAgain) {
    select({"clip.flv"});
    press(Qt::Key_F5);
    EXPECT_EQ(page.ShellList->path(), videos());
    EXPECT_TRUE(shown("clip.flv"));
    EXPECT_TRUE(shown("sub"));
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page.ShellList->selectedPaths().size(), 2);
}

} // namespace
