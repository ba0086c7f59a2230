#include "platform/folders.h"
#include "platform/platform_error.h"

#include <QDir>
#include <string>
#include <windows.h>

namespace platform {

namespace {

QString ioErrorText(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return QStringLiteral("File access denied");
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("Invalid filename");
    default:
        return QStringLiteral("I/O error %1").arg(error);
    }
}

} // namespace

void ensureFolder(const QString& path) {
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    if (!::CreateDirectoryW(native.c_str(), nullptr)) {
        throw PlatformError(ioErrorText(::GetLastError()));
    }
}

QString defaultVideoRoot() {
    return QStringLiteral("c:\\clipharbor");
}

} // namespace platform
