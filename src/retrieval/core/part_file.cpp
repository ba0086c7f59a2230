/*
 * Keeps the small text records beside a download's ".part" and the helpers that size, create,
 * remove and find such parts. A ".part.info" holds "key value" lines (url, total, validator, an
 * optional stream kind and disposition); it is written whole through QSaveFile and read back
 * leniently, so a record from any earlier run can be used. PartFileSink writes the record only
 * when a response body starts at byte zero, which keeps the first response's length and validator
 * for every later resume. findOrphanPart matches records to an address through readPartInfo.
 */
#include "retrieval/core/part_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringList>

#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace retrieval {

QString partInfoPath(const QString& partPath) {
    return partPath + QStringLiteral(".info");
}

QString partRangesPath(const QString& partPath) {
    return partPath + QStringLiteral(".ranges");
}

bool readPartInfo(const QString& partPath, PartInfo& info) {
    QFile file(partInfoPath(partPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Reads at most 64 KiB. A line without a space is all key with an empty value, unknown keys
    // are ignored, and a repeated key overwrites the earlier one; a total that does not parse
    // becomes -1.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    bool haveUrl = false;
    for (const QByteArray& line : lines) {
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "url") {
            info.url = QString::fromUtf8(value);
            haveUrl = true;
        } else if (key == "total") {
            bool ok = false;
            const qint64 total = value.toLongLong(&ok);
            info.totalBytes = ok ? total : -1;
        } else if (key == "validator") {
            info.validator = value;
        } else if (key == "stream") {
            if (value == "hls") {
                info.stream = StreamTransfer::Format::Hls;
            } else if (value == "dash") {
                info.stream = StreamTransfer::Format::Dash;
            }
        } else if (key == "disposition") {
            info.disposition = value;
        }
    }
    // Only a url line makes the record usable; fields with no line keep whatever info held on
    // entry.
    return haveUrl;
}

bool writePartInfo(const QString& partPath, const PartInfo& info, QString& error) {
    QByteArray text = "url " + info.url.toUtf8() + "\ntotal " +
                      QByteArray::number(info.totalBytes) + "\nvalidator " + info.validator + "\n";
    if (info.stream) {
        text += *info.stream == StreamTransfer::Format::Hls ? "stream hls\n" : "stream dash\n";
    }
    if (!info.disposition.isEmpty()) {
        // Line breaks become spaces so the header text cannot start a second line that
        // readPartInfo would take as another key.
        QByteArray oneLine = info.disposition;
        oneLine.replace('\r', ' ').replace('\n', ' ');
        text += "disposition " + oneLine + "\n";
    }
    // QSaveFile replaces the old record only on commit, so a crash leaves either the old or the
    // new record whole, never half of one.
    QSaveFile file(partInfoPath(partPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool entryExists(const QString& path) {
    const QFileInfo info(path);
    // exists() follows a link and reports false for a dangling one; isSymLink still counts it as
    // taken.
    return info.exists() || info.isSymLink();
}

qint64 partSize(const QString& part) {
    const QFileInfo info(part);
    // A link is counted as empty so a target's size is never taken as bytes already held.
    return info.isSymLink() ? 0 : info.size();
}

void removePart(const QString& part) {
    if (!part.isEmpty()) {
        QFile::remove(part);
        QFile::remove(partInfoPath(part));
        QFile::remove(partRangesPath(part));
    }
}

QString findOrphanPart(const QString& folder, const QString& url,
                       const std::function<bool(const QString& part)>& owned) {
    // QDir::System also lists broken links and special files; folder must end with a separator
    // because names are appended to it directly.
    const QStringList parts =
        QDir(folder).entryList({QStringLiteral("*") + kPartSuffix}, QDir::Files | QDir::System);
    for (const QString& name : parts) {
        const QString part = folder + name;
        PartInfo info;
        // owned is asked first, so a part that a running download claims is skipped without its
        // record being read.
        if (!owned(part) && readPartInfo(part, info) && info.url == url) {
            return part;
        }
    }
    return {};
}

PartFileSink::PartFileSink(const QString& path, QString url)
    : FileSink(path), url_(std::move(url)) {}

bool PartFileSink::open(const HttpBodyStart& start, QString& error) {
    if (!FileSink::open(start, error)) {
        return false;
    }
    // A body from byte zero is a first response; a resumed body (offset above zero) keeps the
    // record written at the first start.
    if (start.offsetBytes == 0) {
        return writePartInfo(
            path(),
            {url_, start.totalBytes, start.validator, std::nullopt, start.contentDisposition},
            error);
    }
    return true;
}

bool makeEmptyPart(const QString& part, QString& error) {
    // The descriptor is closed at once: only the creation, and the error it reports, matter here.
    const int fd = openRegularFileForWriting(part, true, error);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace retrieval
