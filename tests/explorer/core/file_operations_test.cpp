#include "explorer/core/file_operations.h"

#include "explorer_fixtures.h"
#include "temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <gtest/gtest.h>

using namespace explorer;
using chtest::readFile;
using chtest::writeFile;

namespace {

class FileOperations : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(a()));
        ASSERT_TRUE(QDir().mkpath(b()));
    }
    QString a() const { return home.path("videos"); }
    QString b() const { return home.path("other"); }
    QStringList namesIn(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    chtest::TempHome home;
};

TEST_F(FileOperations, TrashFollowsTheDesktopLayoutAndKeepsBothOfTwoEqualNames) {
    const QString trash = home.dataHome() + "/Trash";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(writeFile(a() + "/clip one.flv", QByteArray("take ") + char('1' + round)));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        ASSERT_EQ(moveToTrash(a() + "/clip one.flv"), "");
        EXPECT_FALSE(QFileInfo::exists(a() + "/clip one.flv"));

        // The newest entry whose info names the original path.
        const QStringList infos = namesIn(trash + "/info");
        ASSERT_EQ(infos.size(), round + 1);
        int matched = 0;
        for (const QString& info : infos) {
            ASSERT_TRUE(info.endsWith(".trashinfo"));
            const QString stored = info.chopped(QString(".trashinfo").size());
            EXPECT_TRUE(QFileInfo(trash + "/files/" + stored).isFile()) << stored.toStdString();
            const QString text = QString::fromUtf8(readFile(trash + "/info/" + info));
            EXPECT_TRUE(text.startsWith("[Trash Info]\n")) << text.toStdString();
            EXPECT_TRUE(
                text.contains("Path=" + QUrl::toPercentEncoding(a() + "/clip one.flv", "/")))
                << text.toStdString();
            QSettings parsed(trash + "/info/" + info, QSettings::IniFormat);
            const QDateTime deleted = QDateTime::fromString(
                parsed.value("Trash Info/DeletionDate").toString(), Qt::ISODate);
            EXPECT_TRUE(deleted.isValid() && deleted >= before) << text.toStdString();
            matched +=
                readFile(trash + "/files/" + stored) == QByteArray("take ") + char('1' + round);
        }
        EXPECT_EQ(matched, 1);
    }
    // A folder goes whole.
    ASSERT_TRUE(QDir().mkpath(a() + "/sub/inner"));
    ASSERT_EQ(moveToTrash(a() + "/sub"), "");
    EXPECT_TRUE(QFileInfo(trash + "/files/sub/inner").isDir());
    EXPECT_TRUE(QFileInfo(trash + "/info/sub.trashinfo").isFile());

    const QString gone = moveToTrash(a() + "/never.flv");
    EXPECT_TRUE(gone.contains("never.flv")) << gone.toStdString();
}

TEST_F(FileOperations, RenameRefusesWhatWouldLoseOrMisplaceAFile) {
    ASSERT_TRUE(writeFile(a() + "/one.flv", "1"));
    ASSERT_TRUE(writeFile(a() + "/two.flv", "2"));
    struct Case {
        const char* newName;
        const char* reasonPart; // empty: the rename goes through
    };
    const Case cases[] = {
        {"two.flv", "already exists"},
        {"", "empty"},
        {"  ", "empty"},
        {"x/y.flv", "\"/\""},
        {"..", "\"/\""},
        {"one.flv", ""},
        {"first.flv", ""},
    };
    QString current = a() + "/one.flv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newName);
        const QString error = renameEntry(current, c.newName);
        if (*c.reasonPart == '\0') {
            EXPECT_EQ(error, "");
            current = a() + "/" + c.newName;
        } else {
            EXPECT_TRUE(error.contains(c.reasonPart) && error.contains("one.flv"))
                << error.toStdString();
        }
        EXPECT_EQ(readFile(current), "1");
        EXPECT_EQ(readFile(a() + "/two.flv"), "2");
    }
    EXPECT_EQ(namesIn(a()), QStringList({"first.flv", "two.flv"}));
}

TEST_F(FileOperations, CopyAndMoveFilesAndFolders) {
    ASSERT_TRUE(writeFile(a() + "/clip.flv", QByteArray(3 << 20, 'v'))); // several chunks
    ASSERT_TRUE(QDir().mkpath(a() + "/set/deeper"));
    ASSERT_TRUE(writeFile(a() + "/set/deeper/x.avi", "x"));
    ASSERT_TRUE(writeFile(a() + "/set/.hidden", "h"));
    const QDateTime stamp = QFileInfo(a() + "/clip.flv").lastModified();

    ASSERT_EQ(transferEntry({a() + "/clip.flv", b() + "/clip.flv"}, TransferMode::Copy), "");
    EXPECT_EQ(readFile(b() + "/clip.flv"), readFile(a() + "/clip.flv"));
    EXPECT_EQ(QFileInfo(b() + "/clip.flv").lastModified(), stamp);
    ASSERT_EQ(transferEntry({a() + "/set", b() + "/set"}, TransferMode::Copy), "");
    EXPECT_EQ(readFile(b() + "/set/deeper/x.avi"), "x");
    EXPECT_EQ(readFile(b() + "/set/.hidden"), "h");
    // No half-written names left behind.
    EXPECT_EQ(namesIn(b()), QStringList({"clip.flv", "set"}));

    ASSERT_EQ(transferEntry({a() + "/set", b() + "/moved"}, TransferMode::Move), "");
    EXPECT_FALSE(QFileInfo::exists(a() + "/set"));
    EXPECT_EQ(readFile(b() + "/moved/deeper/x.avi"), "x");

    // Into itself is refused, for a copy and a move.
    for (TransferMode mode : {TransferMode::Copy, TransferMode::Move}) {
        const QString error = transferEntry({b() + "/moved", b() + "/moved/deeper/moved"}, mode);
        EXPECT_TRUE(error.contains("itself")) << error.toStdString();
    }
    EXPECT_TRUE(QFileInfo(b() + "/moved/deeper/x.avi").isFile());

    const QString missing =
        transferEntry({a() + "/gone.flv", b() + "/gone.flv"}, TransferMode::Copy);
    EXPECT_TRUE(missing.contains("gone.flv") && missing.contains("no longer exists"))
        << missing.toStdString();
}

TEST_F(FileOperations, AnExistingNameIsReplacedOnlyWhenAgreed) {
    for (TransferMode mode : {TransferMode::Copy, TransferMode::Move}) {
        SCOPED_TRACE(mode == TransferMode::Copy ? "copy" : "move");
        ASSERT_TRUE(writeFile(a() + "/clip.flv", "new"));
        ASSERT_TRUE(writeFile(b() + "/clip.flv", "old"));
        const QString refused = transferEntry({a() + "/clip.flv", b() + "/clip.flv"}, mode);
        EXPECT_TRUE(refused.contains(b() + "/clip.flv") && refused.contains("taken"))
            << refused.toStdString();
        EXPECT_EQ(readFile(b() + "/clip.flv"), "old");
        EXPECT_EQ(readFile(a() + "/clip.flv"), "new");

        ASSERT_EQ(transferEntry({a() + "/clip.flv", b() + "/clip.flv", true}, mode), "");
        EXPECT_EQ(readFile(b() + "/clip.flv"), "new");
        EXPECT_EQ(QFileInfo::exists(a() + "/clip.flv"), mode == TransferMode::Copy);
    }
    // A folder onto a folder merges.
    ASSERT_TRUE(QDir().mkpath(a() + "/set"));
    ASSERT_TRUE(QDir().mkpath(b() + "/set"));
    ASSERT_TRUE(writeFile(a() + "/set/new.flv", "n"));
    ASSERT_TRUE(writeFile(b() + "/set/kept.flv", "k"));
    ASSERT_EQ(transferEntry({a() + "/set", b() + "/set", true}, TransferMode::Move), "");
    EXPECT_EQ(namesIn(b() + "/set"), QStringList({"kept.flv", "new.flv"}));
    EXPECT_FALSE(QFileInfo::exists(a() + "/set"));
    // A file is never replaced by a folder.
    ASSERT_TRUE(QDir().mkpath(a() + "/clip.flv"));
    const QString clash =
        transferEntry({a() + "/clip.flv", b() + "/clip.flv", true}, TransferMode::Copy);
    EXPECT_TRUE(clash.contains("in the way")) << clash.toStdString();
    EXPECT_EQ(readFile(b() + "/clip.flv"), "new");
}

TEST_F(FileOperations, CopyNamesCountUp) {
    const struct {
        const char* existing;
        const char* name;
        const char* expected;
    } cases[] = {
        {"", "clip.flv", "clip (copy).flv"},
        {"clip (copy).flv", "clip.flv", "clip (copy 2).flv"},
        {"", "archive.tar.gz", "archive (copy).tar.gz"},
        {"", "README", "README (copy)"},
        {"", ".hidden", ".hidden (copy)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.existing != '\0') {
            ASSERT_TRUE(writeFile(a() + "/" + c.existing, "x"));
        }
        EXPECT_EQ(copyNameIn(a(), c.name), c.expected);
    }
}

} // namespace
