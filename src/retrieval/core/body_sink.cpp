#include "retrieval/core/body_sink.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#define ftruncate _chsize_s
#define lseek _lseeki64
#else
#include <unistd.h>
#endif

namespace retrieval {

QString systemErrorText(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

int openRegularFileForWriting(const QString& path, bool truncate, QString& error) {
    const QByteArray name = QFile::encodeName(path);
#ifdef _WIN32
    int fd = -1;
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0);
    if (_wsopen_s(&fd, reinterpret_cast<const wchar_t*>(path.utf16()), flags, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0) {
        error = QStringLiteral("Cannot write %1: %2").arg(path, systemErrorText(errno));
        return -1;
    }
    return fd;
#else
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int reason = errno;
        error = reason == ELOOP
                    ? QStringLiteral("Cannot write %1: it is a symbolic link, which is not "
                                     "followed")
                          .arg(path)
                    : QStringLiteral("Cannot write %1: %2").arg(path, systemErrorText(reason));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("Cannot write %1: it is not a regular file").arg(path);
        return -1;
    }
    // Only a file that holds bytes is cut: ext4 writes a file truncated to
    // nothing back to the disk when it is closed (its guard for files replaced
    // by truncation), which made the close of a finished download wait for the
    // whole file to reach the disk.
    if (truncate && info.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        const int reason = errno;
        ::close(fd);
        error = QStringLiteral("Cannot write %1: %2").arg(path, systemErrorText(reason));
        return -1;
    }
    return fd;
#endif
}

bool MemorySink::open(const HttpBodyStart& start, QString& error) {
    if (limitBytes_ >= 0 && start.totalBytes > limitBytes_) {
        error = tooLargeError_;
        return false;
    }
    if (start.offsetBytes == 0) {
        body_.clear();
    }
    return true;
}

bool MemorySink::write(const char* data, qint64 size, QString& error) {
    if (limitBytes_ >= 0 && body_.size() + size > limitBytes_) {
        error = tooLargeError_;
        body_ = QByteArray(); // the memory goes back at once
        return false;
    }
    body_.append(data, size);
    return true;
}

bool MemorySink::close(bool, QString&) {
    return true;
}

FileSink::~FileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileSink::open(const HttpBodyStart& start, QString& error) {
    const qint64 offsetBytes = start.offsetBytes;
    fd_ = openRegularFileForWriting(path_, offsetBytes == 0, error);
    if (fd_ < 0) {
        return false;
    }
    // A resumed body continues exactly at the offset, whatever lies past it.
    if (offsetBytes > 0 && (::ftruncate(fd_, offsetBytes) != 0 ||
                            ::lseek(fd_, offsetBytes, SEEK_SET) != offsetBytes)) {
        error = QStringLiteral("Cannot write %1: %2").arg(path_, systemErrorText(errno));
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool FileSink::writeBlock(QString& error) {
    const char* data = block_.constData();
    qint64 left = block_.size();
    while (left > 0) {
        const auto written = ::write(fd_, data, std::size_t(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing without an error is a full disk too.
            const int reason = written < 0 ? errno : ENOSPC;
            error = QStringLiteral("Cannot write %1: %2").arg(path_, systemErrorText(reason));
            block_.resize(0);
            return false;
        }
        data += written;
        left -= written;
    }
    block_.resize(0); // keeps its capacity
    return true;
}

bool FileSink::write(const char* data, qint64 size, QString& error) {
    if (block_.capacity() < kBlockBytes) {
        block_.reserve(kBlockBytes);
    }
    block_.append(data, size);
    return block_.size() < kBlockBytes || writeBlock(error);
}

bool FileSink::close(bool, QString& error) {
    // A full disk may show only when the last bytes go out.
    bool written = fd_ < 0 || block_.isEmpty() || writeBlock(error);
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && written) {
            error = QStringLiteral("Cannot write %1: %2").arg(path_, systemErrorText(errno));
            written = false;
        }
        fd_ = -1;
    }
    return written;
}

} // namespace retrieval
