#include "platform/folders.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace platform {

namespace {

QString ioErrorText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("File access denied");
    case ENOENT:
        return QStringLiteral("Invalid filename");
    default:
        return QStringLiteral("I/O error %1").arg(error);
    }
}

} // namespace

void ensureFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    if (::mkdir(native.constData(), 0777) != 0) {
        throw PlatformError(ioErrorText(errno));
    }
}

QString defaultVideoRoot() {
    return QDir::homePath() + QStringLiteral("/clipharbor");
}

} // namespace platform
