// Copy, cut and paste between folders through the display's clipboard, as
// other file managers would see it.

#include "explorer/ui/explorer_page.h"
#include "explorer/ui/shell_list_view.h"

#include "explorer_fixtures.h"
#include "platform/shell_opener.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

using chtest::readFile;
using chtest::writeFile;
using explorer::ExplorerPage;
using explorer::ReplaceAnswer;

namespace {

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

// Answers the replace question from a script; everything else reaches the page.
class ScriptedAnswers final : public explorer::ExplorerView {
public:
    explicit ScriptedAnswers(explorer::ExplorerView& page) : page_(page) {}
    void showFolder(const QString& folder) override { page_.showFolder(folder); }
    ReplaceAnswer askReplace(const QString& target) override {
        asked << target;
        return answers.isEmpty() ? ReplaceAnswer::Cancel : answers.takeFirst();
    }
    void showOperationErrors(const QStringList& errors) override { shownErrors << errors; }
    void showProperties(const explorer::FileProperties& p) override { page_.showProperties(p); }

    QList<ReplaceAnswer> answers;
    QStringList asked;
    QStringList shownErrors;

private:
    explorer::ExplorerView& page_;
};

class Clipboard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(a()));
        ASSERT_TRUE(QDir().mkpath(b()));
        page.controller().setView(&answers);
        page.resize(800, 500);
        page.show();
    }
    void TearDown() override { page.controller().setView(&page.view()); }
    QString a() const { return home.path("videos"); }
    QString b() const { return home.path("other"); }
    QAbstractItemView* view() { return page.ShellList->currentView(); }
    void showFolderAndSelect(const QString& folder, const QStringList& names) {
        page.setShellListPath(folder);
        QFileSystemModel* model = page.ShellList->model();
        view()->clearSelection();
        for (const QString& name : names) {
            ASSERT_TRUE(
                chtest::waitUntil([&] { return model->index(folder + "/" + name).isValid(); }));
            view()->selectionModel()->select(model->index(folder + "/" + name),
                                             QItemSelectionModel::Select |
                                                 QItemSelectionModel::Rows);
        }
    }
    void keys(QKeySequence::StandardKey which) {
        const QKeyCombination combo = QKeySequence(which)[0];
        QTest::keyClick(view(), combo.key(), combo.keyboardModifiers());
    }
    void waitIdle() {
        ASSERT_TRUE(chtest::waitUntil([&] { return !page.controller().busy(); }, 20000));
    }

    chtest::TempHome home;
    NoOpener opener;
    explorer::ExplorerController controller{opener};
    ExplorerPage page{controller};
    ScriptedAnswers answers{page.view()};
};

TEST_F(Clipboard, CopyThenPasteInAnotherFolder) {
    ASSERT_TRUE(writeFile(a() + "/one.flv", "1"));
    ASSERT_TRUE(writeFile(a() + "/two.avi", "2"));
    showFolderAndSelect(a(), {"one.flv", "two.avi"});
    keys(QKeySequence::Copy);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));
    EXPECT_EQ(data->urls().size(), 2);

    showFolderAndSelect(b(), {});
    keys(QKeySequence::Paste);
    waitIdle();
    EXPECT_EQ(readFile(b() + "/one.flv"), "1");
    EXPECT_EQ(readFile(b() + "/two.avi"), "2");
    EXPECT_TRUE(QFileInfo::exists(a() + "/one.flv"));
    // A copy may be pasted again: here it asks about the names now taken.
    answers.answers = {ReplaceAnswer::Skip, ReplaceAnswer::Skip};
    keys(QKeySequence::Paste);
    waitIdle();
    EXPECT_EQ(answers.asked, QStringList({b() + "/one.flv", b() + "/two.avi"}));
}

TEST_F(Clipboard, CutThenPasteMovesOnce) {
    ASSERT_TRUE(writeFile(a() + "/one.flv", "1"));
    showFolderAndSelect(a(), {"one.flv"});
    keys(QKeySequence::Cut);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("application/x-kde-cutselection"),
              "1");
    // Cutting alone moves nothing.
    EXPECT_TRUE(QFileInfo::exists(a() + "/one.flv"));

    showFolderAndSelect(b(), {});
    keys(QKeySequence::Paste);
    waitIdle();
    EXPECT_EQ(readFile(b() + "/one.flv"), "1");
    EXPECT_FALSE(QFileInfo::exists(a() + "/one.flv"));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData() == nullptr ||
                !QGuiApplication::clipboard()->mimeData()->hasUrls());
}

TEST_F(Clipboard, PasteOntoAnExistingNameAsksFirst) {
    ASSERT_TRUE(writeFile(a() + "/clip.flv", "new"));
    ASSERT_TRUE(writeFile(b() + "/clip.flv", "old"));
    showFolderAndSelect(a(), {"clip.flv"});
    keys(QKeySequence::Copy);
    showFolderAndSelect(b(), {});
    for (ReplaceAnswer answer :
         {ReplaceAnswer::Skip, ReplaceAnswer::Cancel, ReplaceAnswer::Replace}) {
        answers.asked.clear();
        answers.answers = {answer};
        keys(QKeySequence::Paste);
        waitIdle();
        EXPECT_EQ(answers.asked, QStringList({b() + "/clip.flv"}));
        EXPECT_EQ(readFile(b() + "/clip.flv"), answer == ReplaceAnswer::Replace ? "new" : "old");
    }
    EXPECT_TRUE(answers.shownErrors.isEmpty());
}

} // namespace
