#include "platform/folders.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What lies at the spot before the call, and what the call must do.
struct EnsureCase {
    const char* name;
    const char* prepare; // "none", "folder", "file", "file-parent"
    const char* relative;
    const char* error; // empty: the folder exists afterwards
};

class EnsureFolderTest : public testing::TestWithParam<EnsureCase> {};

TEST_P(EnsureFolderTest, MakesOneLevelOrReportsWhy) {
    const EnsureCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString prepare = QString::fromLatin1(c.prepare);
    if (prepare == "folder") {
        ASSERT_TRUE(QDir(root.path()).mkdir("spot"));
    } else if (prepare == "file" || prepare == "file-parent") {
        QFile file(root.filePath("spot"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString path = root.path() + "/" + QString::fromLatin1(c.relative);

    QString error;
    try {
        platform::ensureFolder(path);
    } catch (const platform::PlatformError& e) {
        error = e.text();
    }
    EXPECT_EQ(error, QString::fromLatin1(c.error));
    if (error.isEmpty()) {
        EXPECT_TRUE(QFileInfo(path).isDir());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureFolderTest,
    testing::Values(EnsureCase{"NewFolder", "none", "spot", ""},
                    EnsureCase{"TrailingSeparator", "none", "spot/", ""},
                    EnsureCase{"ExistingFolder", "folder", "spot", ""},
                    // Nothing is made recursively: the missing parent is an error.
                    EnsureCase{"ParentMissing", "none", "missing/spot/", "Invalid filename"},
                    // A file of that name does not count as the folder.
                    EnsureCase{"FileInTheWay", "file", "spot", "I/O error 17"},
                    EnsureCase{"ParentIsAFile", "file-parent", "spot/temp/", "I/O error 20"}),
    [](const testing::TestParamInfo<EnsureCase>& info) { return info.param.name; });

} // namespace
