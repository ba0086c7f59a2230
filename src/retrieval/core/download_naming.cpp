#include "retrieval/core/download_naming.h"

#include "retrieval/core/page_media_scan.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QUrl>

namespace retrieval {

namespace {

bool startsWith(QByteArrayView data, qsizetype at, QByteArrayView what) {
    return data.size() >= at + what.size() && data.sliced(at, what.size()) == what;
}

// Matroska and WebM share the EBML header; its DocType element (ID 0x4282)
// names which one it is.
QString ebmlExtension(QByteArrayView head) {
    const qsizetype docType = head.indexOf(QByteArrayView("\x42\x82", 2));
    if (docType >= 0 && head.sliced(docType).indexOf(QByteArrayView("webm")) >= 0 &&
        head.sliced(docType).indexOf(QByteArrayView("webm")) < 8) {
        return QStringLiteral(".webm");
    }
    return QStringLiteral(".mkv");
}

QString isoExtension(QByteArrayView head) {
    const QByteArrayView brand = head.size() >= 12 ? head.sliced(8, 4) : QByteArrayView();
    if (brand == "M4A " || brand == "M4B " || brand == "M4P ") {
        return QStringLiteral(".m4a");
    }
    if (brand == "qt  ") {
        return QStringLiteral(".mov");
    }
    return QStringLiteral(".mp4");
}

// An MPEG audio frame header of layer III: 11 sync bits, a valid version,
// layer bits 01, a bit rate index other than 1111 and a valid sampling rate.
bool isMp3Frame(QByteArrayView head) {
    if (head.size() < 3) {
        return false;
    }
    const auto b1 = static_cast<unsigned char>(head[1]);
    const auto b2 = static_cast<unsigned char>(head[2]);
    return static_cast<unsigned char>(head[0]) == 0xFF && (b1 & 0xE0) == 0xE0 &&
           (b1 & 0x18) != 0x08 && (b1 & 0x06) == 0x02 && (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C;
}

// MPEG transport stream: a sync byte at the start of every 188-byte packet
// the head holds, and at least one whole packet.
bool isTransportStream(QByteArrayView head) {
    constexpr qsizetype kPacket = 188;
    if (head.size() < kPacket) {
        return false;
    }
    for (qsizetype at = 0; at < head.size(); at += kPacket) {
        if (static_cast<unsigned char>(head[at]) != 0x47) {
            return false;
        }
    }
    return true;
}

// Containers the program reads that have no extension of their own here.
bool isOtherContainer(QByteArrayView head) {
    return isTransportStream(head) ||
           startsWith(head, 0, QByteArrayView("\x00\x00\x01\xBA", 4)) || // MPEG program stream
           startsWith(head, 0, QByteArrayView("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) || // ASF
           startsWith(head, 0, "OggS") ||
           (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WAVE")) ||
           (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
            (static_cast<unsigned char>(head[1]) & 0xF6) == 0xF0); // ADTS audio
}

// Markup a web server answers with: a document type, a comment or one of the
// elements a page starts with, after any byte order mark and white space.
bool looksLikeWebPage(QByteArrayView head) {
    QByteArrayView text = head;
    if (startsWith(text, 0, "\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    while (!text.isEmpty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' ||
                               text[0] == '\n' || text[0] == '\f')) {
        text = text.sliced(1);
    }
    const QByteArray start =
        text.first(std::min<qsizetype>(text.size(), 16)).toByteArray().toLower();
    for (const char* tag : {"<!doctype", "<html", "<head", "<body", "<!--", "<?xml", "<title",
                            "<meta", "<script", "<div", "<form", "<p>", "<h1", "<table"}) {
        if (start.startsWith(tag)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString notVideoReason(QByteArrayView head) {
    if (!containerExtension(head).isEmpty() || isOtherContainer(head)) {
        return {};
    }
    return looksLikeWebPage(head) ? QStringLiteral("The server sent a web page, not a video")
                                  : QStringLiteral("The server sent a file that is not a video");
}

QString containerExtension(QByteArrayView head) {
    if (startsWith(head, 4, "ftyp")) {
        return isoExtension(head);
    }
    for (const char* box : {"moov", "mdat", "wide", "free"}) {
        if (startsWith(head, 4, box)) {
            return QStringLiteral(".mov");
        }
    }
    if (startsWith(head, 0, QByteArrayView("\x1A\x45\xDF\xA3", 4))) {
        return ebmlExtension(head.first(std::min<qsizetype>(head.size(), kContainerHeadBytes)));
    }
    if (startsWith(head, 0, "FLV\x01")) {
        return QStringLiteral(".flv");
    }
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "AVI ")) {
        return QStringLiteral(".avi");
    }
    if (startsWith(head, 0, "ID3") || isMp3Frame(head)) {
        return QStringLiteral(".mp3");
    }
    return {};
}

ManifestKind manifestKindOf(QByteArrayView head) {
    QByteArrayView text = head.first(std::min<qsizetype>(head.size(), kContainerHeadBytes));
    if (startsWith(text, 0, "\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    while (!text.isEmpty() &&
           (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
        text = text.sliced(1);
    }
    if (startsWith(text, 0, "#EXTM3U")) {
        return ManifestKind::Hls;
    }
    if ((startsWith(text, 0, "<?xml") || startsWith(text, 0, "<MPD")) &&
        text.indexOf(QByteArrayView("<MPD")) >= 0) {
        return ManifestKind::Dash;
    }
    return ManifestKind::None;
}

const QStringList& downloadExtensions() {
    static const QStringList extensions{QStringLiteral(".flv"), QStringLiteral(".avi"),
                                        QStringLiteral(".mp4"), QStringLiteral(".m4a"),
                                        QStringLiteral(".mov"), QStringLiteral(".webm"),
                                        QStringLiteral(".mkv"), QStringLiteral(".mp3")};
    return extensions;
}

QString downloadStem(const QString& flvDir, int fileNumber) {
    return flvDir + QStringLiteral("flv") + QString::number(fileNumber) + QStringLiteral("video");
}

bool downloadNumberInUse(const QString& flvDir, int fileNumber) {
    const QString stem = downloadStem(flvDir, fileNumber);
    for (const QString& extension : downloadExtensions()) {
        if (entryExists(stem + extension) || entryExists(stem + extension + kPartSuffix)) {
            return true;
        }
    }
    return false;
}

QString downloadFileName(const QString& flvDir, int fileNumber, const QString& url) {
    return downloadStem(flvDir, fileNumber) +
           (url.contains(QLatin1String("fmt=")) ? QStringLiteral(".avi") : QStringLiteral(".flv"));
}

QByteArray fileHead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kContainerHeadBytes) : QByteArray();
}

std::optional<StreamTransfer::Format> streamFormatOf(const QString& url) {
    switch (mediaKindOfAddress(QUrl(url))) {
    case MediaKind::Hls:
        return StreamTransfer::Format::Hls;
    case MediaKind::Dash:
        return StreamTransfer::Format::Dash;
    default:
        return std::nullopt;
    }
}

} // namespace retrieval
