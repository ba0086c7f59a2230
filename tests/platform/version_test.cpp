#include "platform/version.h"
#include "platform/version_block.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

void putU64(QByteArray& bytes, int at, quint64 value) {
    for (int i = 0; i < 8; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

QByteArray blockOf(const platform::VersionFields& fields) {
    const std::vector<unsigned char> bytes = platform::buildVersionBlock(fields);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Program files built with their own version information, and the real
// programs, read back as the E-mail button reads the program's own file.
TEST(ReadFileVersion, ReadsTheFirstTranslationsFileVersion) {
    const struct {
        const char* file;
        const char* version;
    } cases[] = {
        {CH_FIXTURE_US_ANSI, "2.0.1.15"},          // 0409/04E4, the common case
        {CH_FIXTURE_CODE_PAGE_ZERO, "3.1.4.1"},    // key 04090000: zeros kept
        {CH_FIXTURE_LANGUAGE_LOW_ZERO, "7.0.0.2"}, // key 0C0004B0
        {CH_FIXTURE_NONE, "0.0.0.0"},              // no version information
#ifdef CH_PROGRAM_FILE
        {CH_PROGRAM_FILE, CH_EXPECTED_FILE_VERSION},
        {CH_PACKLINK_FILE, CH_EXPECTED_FILE_VERSION},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ReadFileVersion(QString::fromUtf8(c.file)),
                  QString::fromUtf8(c.version))
            << c.file;
    }
}

TEST(ReadFileVersion, TheSectionHoldsTheVersionBlockLayout) {
    const std::optional<QByteArray> block =
        platform::readVersionBlock(QStringLiteral(CH_FIXTURE_US_ANSI));
    ASSERT_TRUE(block.has_value());
    platform::VersionFields fields;
    fields.fileVersion = {2, 0, 1, 15};
    fields.strings = {{{"CompanyName", "Clipharbor"},
                       {"FileDescription", "fixture"},
                       {"FileVersion", "2.0.1.15"},
                       {"ProductName", "Clipharbor"},
                       {"ProductVersion", "2.0.1.15"}}};
    EXPECT_EQ(*block, blockOf(fields));
    // The root's length covers the block; the fixed info carries the signature
    // and the version as numbers.
    EXPECT_EQ(static_cast<unsigned char>((*block)[0]) | static_cast<unsigned char>((*block)[1])
                                                            << 8,
              block->size());
    const std::optional<platform::VersionValue> fixed =
        platform::queryVersionValue(*block, QStringLiteral("\\"));
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->bytes.left(4), QByteArray("\xBD\x04\xEF\xFE", 4));
    EXPECT_EQ(fixed->bytes.mid(8, 8), QByteArray("\x00\x00\x02\x00\x0F\x00\x01\x00", 8));
    const std::optional<platform::VersionValue> translation =
        platform::queryVersionValue(*block, QStringLiteral("\\VarFileInfo\\Translation"));
    ASSERT_TRUE(translation.has_value());
    EXPECT_EQ(translation->bytes, QByteArray("\x09\x04\xE4\x04", 4));
    // Keys match without regard to case, as the system's lookup does.
    const std::optional<platform::VersionValue> lower = platform::queryVersionValue(
        *block, QStringLiteral("\\stringfileinfo\\040904e4\\fileversion"));
    ASSERT_TRUE(lower.has_value());
    EXPECT_TRUE(lower->text);
    EXPECT_EQ(lower->length, 9); // "2.0.1.15" and its terminator
}

TEST(ReadFileVersion, DamagedOrForeignFilesGiveNoVersion) {
    QTemporaryDir dir;
    const QByteArray program = fileBytes(QStringLiteral(CH_FIXTURE_US_ANSI));
    QByteArray tableOutside = program;
    putU64(tableOutside, 0x28, static_cast<quint64>(program.size()) + 4096);
    QByteArray tableHuge = program;
    putU64(tableHuge, 0x28, ~quint64{0} - 16);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing file", dir.filePath("absent")},
        {"folder", dir.path()},
        {"empty file", writeFile(dir, "empty", {})},
        {"text file", writeFile(dir, "notes.txt", "FileVersion 9.9.9.9\n")},
        {"cut after the header", writeFile(dir, "cut", program.left(200))},
        {"section table past the end", writeFile(dir, "outside", tableOutside)},
        {"section table offset overflowing", writeFile(dir, "huge", tableHuge)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ReadFileVersion(c.path), "0.0.0.0") << c.what;
    }
}

TEST(ReadFileVersion, MalformedBlocksAreRefused) {
    const QByteArray good = blockOf(platform::VersionFields{});
    QByteArray longerThanBlock = good;
    longerThanBlock[1] = static_cast<char>(0x7F);
    QByteArray childTooLong = good;
    // The first child (StringFileInfo) claims more than its parent holds.
    const qsizetype child = good.indexOf(QByteArray("S\0t\0r\0i\0n\0g\0F", 14)) - 6;
    ASSERT_GT(child, 0);
    childTooLong[child + 1] = static_cast<char>(0x7F);
    const struct {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"empty", {}},
        {"header only", good.left(6)},
        {"root longer than the block", longerThanBlock},
        {"child longer than its parent", childTooLong},
        {"key without terminator", QByteArray("\x0A\x00\x00\x00\x01\x00V\x00S\x00", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::queryVersionValue(
                         c.block, QStringLiteral("\\StringFileInfo\\040904E4\\FileVersion"))
                         .has_value())
            << c.what;
    }
}

} // namespace
