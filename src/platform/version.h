#pragma once

// Reading a file's version information: the block of version_block.h, as the
// file carries it on this platform (a resource on Windows, an ELF section on
// Linux), queried the way the system's version functions do.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The FileVersion string of the file's version information, looked up under
// its first translation (language and code page as eight upper-case hex
// digits). "0.0.0.0" when the file has no version information, no translation
// or no FileVersion string for it.
QString ReadFileVersion(const QString& path);

// One value of a version block.
struct VersionValue {
    QByteArray bytes; // the value as stored
    int length = 0;   // bytes for binary values; UTF-16 units with the terminator for text
    bool text = false;
};

// The value at a path such as "\\VarFileInfo\\Translation" or
// "\\StringFileInfo\\040904E4\\FileVersion"; keys are matched without regard
// to case. Nothing when the path does not exist or the block is malformed.
std::optional<VersionValue> queryVersionValue(const QByteArray& block, const QString& subBlock);

// The version block the file carries, or nothing (missing, unreadable, not a
// program file, or without version information).
std::optional<QByteArray> readVersionBlock(const QString& path);

} // namespace platform
