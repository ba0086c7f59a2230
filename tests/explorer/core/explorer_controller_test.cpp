#include "explorer/core/explorer_controller.h"

#include "explorer/core/clipboard_files.h"
#include "explorer_fixtures.h"
#include "platform/shell_opener.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace explorer;
using chtest::readFile;
using chtest::writeFile;

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened << address; }
    QStringList opened;
};

// The page as the controller sees it: scripted answers, recorded calls.
class ScriptedView final : public ExplorerView {
public:
    void showFolder(const QString& folder) override { folders << folder; }
    ReplaceAnswer askReplace(const QString& target) override {
        asked << QFileInfo(target).fileName();
        return answers.isEmpty() ? ReplaceAnswer::Cancel : answers.takeFirst();
    }
    void showOperationErrors(const QStringList& errors) override { shownErrors << errors; }
    void showProperties(const FileProperties& p) override { properties.push_back(p); }

    QList<ReplaceAnswer> answers;
    QStringList asked;
    QStringList folders;
    QStringList shownErrors;
    std::vector<FileProperties> properties;
};

class Controller : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(a()));
        ASSERT_TRUE(QDir().mkpath(b()));
        controller.setView(&view);
    }
    QString a() const { return home.path("videos"); }
    QString b() const { return home.path("other"); }
    // Runs one operation to its end.
    void finish(const std::function<void()>& start) {
        QSignalSpy finished(&controller, &ExplorerController::operationFinished);
        start();
        if (controller.busy()) {
            ASSERT_TRUE(finished.wait(20000));
        }
        EXPECT_FALSE(controller.busy());
    }

    chtest::TempHome home;
    RecordingOpener opener;
    ScriptedView view;
    ExplorerController controller{opener};
};

TEST_F(Controller, PasteOntoExistingNamesAsksForEach) {
    struct Case {
        const char* name;
        QList<ReplaceAnswer> answers;
        QByteArray oneAfter, twoAfter;
        bool threeCopied;
    };
    const Case cases[] = {
        {"replace and skip", {ReplaceAnswer::Replace, ReplaceAnswer::Skip}, "new1", "old2", true},
        {"replace all asks once", {ReplaceAnswer::ReplaceAll}, "new1", "new2", true},
        {"cancel does nothing at all", {ReplaceAnswer::Cancel}, "old1", "old2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* n : {"1", "2", "3"}) {
            ASSERT_TRUE(writeFile(a() + "/clip" + n + ".flv", QByteArray("new") + n));
        }
        ASSERT_TRUE(writeFile(b() + "/clip1.flv", "old1"));
        ASSERT_TRUE(writeFile(b() + "/clip2.flv", "old2"));
        QFile::remove(b() + "/clip3.flv");
        view.asked.clear();
        view.answers = c.answers;
        std::unique_ptr<QMimeData> copied(
            filesMimeData({a() + "/clip1.flv", a() + "/clip2.flv", a() + "/clip3.flv"}, false));
        finish([&] { EXPECT_FALSE(controller.paste(copied.get(), b())); });
        EXPECT_EQ(view.asked.size(), c.answers.size());
        EXPECT_EQ(readFile(b() + "/clip1.flv"), c.oneAfter);
        EXPECT_EQ(readFile(b() + "/clip2.flv"), c.twoAfter);
        EXPECT_EQ(QFileInfo::exists(b() + "/clip3.flv"), c.threeCopied);
        EXPECT_TRUE(view.shownErrors.isEmpty()) << view.shownErrors.join("\n").toStdString();
    }
}

TEST_F(Controller, CutPastesMoveAndACopyIntoItsOwnFolderGetsACopyName) {
    ASSERT_TRUE(writeFile(a() + "/clip.flv", "c"));
    std::unique_ptr<QMimeData> same(filesMimeData({a() + "/clip.flv"}, false));
    finish([&] { controller.paste(same.get(), a()); });
    EXPECT_EQ(readFile(a() + "/clip (copy).flv"), "c");
    EXPECT_TRUE(view.asked.isEmpty());

    std::unique_ptr<QMimeData> cut(
        filesMimeData({a() + "/clip.flv", a() + "/clip (copy).flv"}, true));
    finish([&] { EXPECT_TRUE(controller.paste(cut.get(), b())); });
    EXPECT_EQ(QDir(a()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(b()).entryList(QDir::Files, QDir::Name),
              QStringList({"clip (copy).flv", "clip.flv"}));
}

TEST_F(Controller, FailuresNameTheFileAndWhy) {
    ASSERT_TRUE(writeFile(a() + "/kept.flv", "k"));
    finish([&] {
        controller.transfer({a() + "/gone.flv", a() + "/kept.flv"}, b(), TransferMode::Copy);
    });
    ASSERT_EQ(view.shownErrors.size(), 1);
    EXPECT_TRUE(view.shownErrors[0].contains("gone.flv") &&
                view.shownErrors[0].contains("no longer exists"))
        << view.shownErrors[0].toStdString();
    // The rest of the operation went on.
    EXPECT_EQ(readFile(b() + "/kept.flv"), "k");

    view.shownErrors.clear();
    EXPECT_FALSE(controller.rename(a() + "/kept.flv", ""));
    ASSERT_EQ(view.shownErrors.size(), 1);
    EXPECT_TRUE(view.shownErrors[0].contains("kept.flv"));

    view.shownErrors.clear();
    finish([&] { controller.trash({a() + "/kept.flv"}); });
    EXPECT_TRUE(view.shownErrors.isEmpty());
    EXPECT_TRUE(QFileInfo(home.dataHome() + "/Trash/info/kept.flv.trashinfo").isFile());
}

TEST_F(Controller, OpensFoldersInTheListAndFilesWithTheDesktop) {
    ASSERT_TRUE(writeFile(a() + "/clip #1.flv", "c"));
    controller.open({a() + "/clip #1.flv"});
    EXPECT_EQ(
        opener.opened,
        QStringList({QUrl::fromLocalFile(a() + "/clip #1.flv").toString(QUrl::FullyEncoded)}));
    EXPECT_EQ(QUrl(opener.opened[0]).toLocalFile(), a() + "/clip #1.flv");
    EXPECT_TRUE(view.folders.isEmpty());

    opener.opened.clear();
    controller.open({a() + "/clip #1.flv", b()});
    EXPECT_EQ(view.folders, QStringList({b()}));
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(Controller, PropertiesMeasureMediaBesideTheCaller) {
    ASSERT_TRUE(chtest::makeColourClip(a() + "/clip.mp4", "red", QSize(160, 120)));
    ASSERT_TRUE(writeFile(a() + "/notes.txt", "12345"));
    for (const char* name : {"clip.mp4", "notes.txt"}) {
        controller.requestProperties(a() + "/" + name);
    }
    controller.requestProperties(a());
    EXPECT_TRUE(view.properties.empty());
    ASSERT_TRUE(chtest::waitUntil([&] { return view.properties.size() == 3; }, 20000));
    const FileProperties& clip = view.properties[0];
    EXPECT_EQ(clip.name, "clip.mp4");
    EXPECT_TRUE(clip.isMedia);
    EXPECT_NEAR(clip.durationMs, 1000, 80);
    EXPECT_EQ(clip.widthPx, 160);
    EXPECT_EQ(clip.heightPx, 120);
    EXPECT_EQ(clip.sizeBytes, QFileInfo(a() + "/clip.mp4").size());
    EXPECT_TRUE(clip.modified.isValid());
    const FileProperties& notes = view.properties[1];
    EXPECT_FALSE(notes.isMedia);
    EXPECT_EQ(notes.sizeBytes, 5);
    EXPECT_FALSE(notes.type.isEmpty());
    EXPECT_TRUE(view.properties[2].isFolder);
    EXPECT_EQ(view.properties[2].type, "Folder");
}

} // namespace
