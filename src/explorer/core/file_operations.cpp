#include "explorer/core/file_operations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace explorer {

namespace fs = std::filesystem;

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 20;

fs::path fsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString reasonOf(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message().c_str());
}

QString failure(const QString& what, const QString& path, const QString& reason) {
    return QStringLiteral("Cannot %1 \"%2\": %3").arg(what, shown(path), reason);
}

bool cancelled(const std::atomic_bool* cancel) {
    return cancel != nullptr && cancel->load();
}

bool isInside(const QString& path, const QString& folder) {
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

bool exists(const QString& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(fsPath(path), ignored));
}

QString copyEntry(const QString& source, const QString& target, bool replace,
                  const std::atomic_bool* cancel);

QString copyFile(const QString& source, const QString& target, bool replace,
                 const std::atomic_bool* cancel) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return failure(QStringLiteral("read"), source, in.errorString());
    }
    const QFileInfo targetInfo(target);
    // Hidden while it grows, so the folder's view never shows a partial file.
    QTemporaryFile out(targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() +
                       QLatin1String(".XXXXXX.part"));
    if (!out.open()) {
        return failure(QStringLiteral("write into"), targetInfo.absolutePath(), out.errorString());
    }
    QByteArray chunk;
    while (!in.atEnd()) {
        if (cancelled(cancel)) {
            return failure(QStringLiteral("copy"), source, QStringLiteral("Cancelled"));
        }
        chunk = in.read(kCopyChunkBytes);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            return failure(QStringLiteral("read"), source, in.errorString());
        }
        if (out.write(chunk) != chunk.size()) {
            return failure(QStringLiteral("write"), target, out.errorString());
        }
    }
    if (!out.flush()) {
        return failure(QStringLiteral("write"), target, out.errorString());
    }
    out.setPermissions(in.permissions());
    out.setFileTime(in.fileTime(QFileDevice::FileModificationTime),
                    QFileDevice::FileModificationTime);
    out.close();
    std::error_code error;
    if (!replace && exists(target)) {
        return failure(QStringLiteral("copy to"), target, QStringLiteral("The name is taken"));
    }
    fs::rename(fsPath(out.fileName()), fsPath(target), error);
    if (error) {
        return failure(QStringLiteral("write"), target, reasonOf(error));
    }
    out.setAutoRemove(false);
    return {};
}

QString copyFolder(const QString& source, const QString& target, const std::atomic_bool* cancel) {
    std::error_code error;
    if (!fs::is_directory(fsPath(target), error)) {
        fs::create_directory(fsPath(target), fsPath(source), error);
        if (error) {
            return failure(QStringLiteral("create"), target, reasonOf(error));
        }
    }
    const QDir folder(source);
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Inside a folder being copied there is nothing to ask: a merge into
        // an existing folder was agreed to for the whole folder.
        const QString result =
            copyEntry(folder.filePath(name), target + QLatin1Char('/') + name, true, cancel);
        if (!result.isEmpty()) {
            return result;
        }
    }
    return {};
}

QString copyEntry(const QString& source, const QString& target, bool replace,
                  const std::atomic_bool* cancel) {
    if (cancelled(cancel)) {
        return failure(QStringLiteral("copy"), source, QStringLiteral("Cancelled"));
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fsPath(source), error);
    if (error || !fs::exists(status)) {
        return failure(QStringLiteral("copy"), source, QStringLiteral("It no longer exists"));
    }
    if (fs::is_symlink(status)) {
        if (replace && exists(target) && !fs::is_directory(fs::symlink_status(fsPath(target)))) {
            fs::remove(fsPath(target), error);
        }
        fs::copy_symlink(fsPath(source), fsPath(target), error);
        return error ? failure(QStringLiteral("copy"), source, reasonOf(error)) : QString();
    }
    if (fs::is_directory(status)) {
        if (isInside(target, source)) {
            return failure(QStringLiteral("copy"), source,
                           QStringLiteral("A folder cannot go into itself"));
        }
        if (exists(target) && !fs::is_directory(fsPath(target), error)) {
            return failure(QStringLiteral("copy to"), target,
                           QStringLiteral("A file of that name is in the way"));
        }
        return copyFolder(source, target, cancel);
    }
    if (fs::is_directory(fsPath(target), error)) {
        return failure(QStringLiteral("copy to"), target,
                       QStringLiteral("A folder of that name is in the way"));
    }
    if (!fs::is_regular_file(status)) {
        return failure(QStringLiteral("copy"), source, QStringLiteral("It is not a plain file"));
    }
    return copyFile(source, target, replace, cancel);
}

QString removeEntry(const QString& path) {
    std::error_code error;
    fs::remove_all(fsPath(path), error);
    return error ? failure(QStringLiteral("remove"), path, reasonOf(error)) : QString();
}

QString moveEntry(const QString& source, const QString& target, bool replace,
                  const std::atomic_bool* cancel) {
    if (QDir::cleanPath(source) == QDir::cleanPath(target)) {
        return {};
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fsPath(source), error);
    if (error || !fs::exists(status)) {
        return failure(QStringLiteral("move"), source, QStringLiteral("It no longer exists"));
    }
    const bool sourceIsFolder = fs::is_directory(status);
    if (sourceIsFolder && isInside(target, source)) {
        return failure(QStringLiteral("move"), source,
                       QStringLiteral("A folder cannot go into itself"));
    }
    if (exists(target)) {
        if (!replace) {
            return failure(QStringLiteral("move to"), target, QStringLiteral("The name is taken"));
        }
        const bool targetIsFolder = fs::is_directory(fs::symlink_status(fsPath(target)));
        if (sourceIsFolder != targetIsFolder) {
            return failure(QStringLiteral("move to"), target,
                           targetIsFolder ? QStringLiteral("A folder of that name is in the way")
                                          : QStringLiteral("A file of that name is in the way"));
        }
        if (sourceIsFolder) {
            // A folder onto a folder merges: copy in, then remove what moved.
            const QString copied = copyEntry(source, target, true, cancel);
            return copied.isEmpty() ? removeEntry(source) : copied;
        }
    }
    fs::rename(fsPath(source), fsPath(target), error);
    if (!error) {
        return {};
    }
    if (error != std::errc::cross_device_link) {
        return failure(QStringLiteral("move"), source, reasonOf(error));
    }
    // Another file system: copy whole, and only then remove the source.
    const QString copied = copyEntry(source, target, replace, cancel);
    return copied.isEmpty() ? removeEntry(source) : copied;
}

} // namespace

#ifdef Q_OS_UNIX

namespace {

// The freedesktop trash: the user's own under the data home, or, for a file on
// another file system, $topdir/.Trash-$uid on that one, so nothing is copied
// across devices.
QString homeTrash() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    }
    return QDir::cleanPath(dataHome) + QLatin1String("/Trash");
}

// The device of the path or of its nearest existing parent.
bool deviceOf(QString path, dev_t& device) {
    struct stat info {};
    while (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            return false;
        }
        path = parent;
    }
    device = info.st_dev;
    return true;
}

// The highest folder above path on path's own file system.
QString topFolderOf(const QString& path) {
    dev_t device{};
    deviceOf(path, device);
    QString top = QFileInfo(path).absolutePath();
    for (;;) {
        const QString parent = QFileInfo(top).path();
        dev_t parentDevice{};
        if (parent == top || !deviceOf(parent, parentDevice) || parentDevice != device) {
            return top;
        }
        top = parent;
    }
}

QString makeTrashFolder(const QString& trash) {
    for (const QString& sub :
         {trash, trash + QLatin1String("/files"), trash + QLatin1String("/info")}) {
        if (!QDir().mkpath(sub)) {
            return QStringLiteral("Cannot make the trash folder %1").arg(shown(sub));
        }
    }
    QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {};
}

} // namespace

QString moveToTrash(const QString& path) {
    const QString what = QStringLiteral("move to the trash");
    if (!exists(path)) {
        return failure(what, path, QStringLiteral("It no longer exists"));
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QString trash = homeTrash();
    QString recordedPath = absolute;
    dev_t fileDevice{};
    dev_t trashDevice{};
    if (deviceOf(absolute, fileDevice) && deviceOf(trash, trashDevice) &&
        fileDevice != trashDevice) {
        const QString top = topFolderOf(absolute);
        trash = top + QLatin1String("/.Trash-") + QString::number(::getuid());
        recordedPath = QDir(top).relativeFilePath(absolute);
    }
    if (QString problem = makeTrashFolder(trash); !problem.isEmpty()) {
        return failure(what, path, problem);
    }
    const QFileInfo original(absolute);
    const QString suffix =
        original.completeSuffix().isEmpty() || original.fileName().startsWith('.')
            ? QString()
            : QLatin1Char('.') + original.completeSuffix();
    const QString base = original.fileName().left(original.fileName().size() - suffix.size());
    // The info file is made first and exclusively: it reserves the name.
    for (int n = 1; n < 10000; ++n) {
        const QString name =
            n == 1 ? original.fileName() : QStringLiteral("%1.%2%3").arg(base).arg(n).arg(suffix);
        const QString info = trash + QLatin1String("/info/") + name + QLatin1String(".trashinfo");
        const QString stored = trash + QLatin1String("/files/") + name;
        const int fd = ::open(QFile::encodeName(info).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return failure(what, path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (exists(stored)) {
            ::close(fd);
            ::unlink(QFile::encodeName(info).constData());
            continue;
        }
        const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recordedPath, "/") +
                                "\nDeletionDate=" +
                                QDateTime::currentDateTime()
                                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                    .toLatin1() +
                                "\n";
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (!written || ::rename(QFile::encodeName(absolute).constData(),
                                 QFile::encodeName(stored).constData()) != 0) {
            const int error = written ? errno : EIO;
            ::unlink(QFile::encodeName(info).constData());
            return failure(what, path, QString::fromLocal8Bit(std::strerror(error)));
        }
        return {};
    }
    return failure(what, path, QStringLiteral("The trash has no free name for it"));
}

#else

QString moveToTrash(const QString& path) {
    if (!exists(path)) {
        return failure(QStringLiteral("move to the trash"), path,
                       QStringLiteral("It no longer exists"));
    }
    QFile file(path);
    if (!file.moveToTrash()) {
        return failure(QStringLiteral("move to the trash"), path, file.errorString());
    }
    return {};
}

#endif

QString renameProblem(const QString& path, const QString& newName) {
    if (newName.trimmed().isEmpty()) {
        return failure(QStringLiteral("rename"), path, QStringLiteral("The new name is empty"));
    }
    if (newName.contains(QLatin1Char('/')) || newName.contains(QDir::separator()) ||
        newName == QLatin1String(".") || newName == QLatin1String("..")) {
        return failure(QStringLiteral("rename"), path,
                       QStringLiteral("A name cannot be \".\", \"..\" or hold \"/\""));
    }
    const QString target = QFileInfo(path).absolutePath() + QLatin1Char('/') + newName;
    if (QFileInfo(path).fileName() != newName && exists(target)) {
        return failure(QStringLiteral("rename"), path,
                       QStringLiteral("\"%1\" already exists").arg(newName));
    }
    return {};
}

QString renameEntry(const QString& path, const QString& newName) {
    if (QString problem = renameProblem(path, newName); !problem.isEmpty()) {
        return problem;
    }
    if (QFileInfo(path).fileName() == newName) {
        return {};
    }
    std::error_code error;
    fs::rename(fsPath(path), fsPath(QFileInfo(path).absolutePath() + QLatin1Char('/') + newName),
               error);
    return error ? failure(QStringLiteral("rename"), path, reasonOf(error)) : QString();
}

QString transferEntry(const TransferItem& item, TransferMode mode, const std::atomic_bool* cancel) {
    if (mode == TransferMode::Move) {
        return moveEntry(item.source, item.target, item.replace, cancel);
    }
    if (QDir::cleanPath(item.source) == QDir::cleanPath(item.target)) {
        return failure(QStringLiteral("copy"), item.source,
                       QStringLiteral("Source and target are the same"));
    }
    if (!item.replace && exists(item.target)) {
        return failure(QStringLiteral("copy to"), item.target, QStringLiteral("The name is taken"));
    }
    return copyEntry(item.source, item.target, item.replace, cancel);
}

QString copyNameIn(const QString& folder, const QString& name) {
    const QFileInfo info(name);
    // "clip.tar.gz" keeps ".tar.gz"; a name that starts with a dot has no
    // suffix to keep.
    const QString suffix = name.startsWith(QLatin1Char('.')) || info.completeSuffix().isEmpty()
                               ? QString()
                               : QLatin1Char('.') + info.completeSuffix();
    const QString base = name.left(name.size() - suffix.size());
    for (int n = 1;; ++n) {
        const QString candidate =
            n == 1 ? QStringLiteral("%1 (copy)%2").arg(base, suffix)
                   : QStringLiteral("%1 (copy %2)%3").arg(base).arg(n).arg(suffix);
        if (!exists(folder + QLatin1Char('/') + candidate)) {
            return candidate;
        }
    }
}

} // namespace explorer
