/*
 * Works out names and kinds for downloaded files: a title from a watch page's HTML, a file name
 * from a Content-Disposition value, a file-system-safe stem cut to a byte budget, stems checked
 * against the disk, and an extension, a manifest kind or a rejection reason from a file's first
 * bytes. The sniffing helpers share startsWith and feed containerExtension and notVideoReason,
 * which accepts a known container before it judges whether the bytes are markup. The title lookup
 * parses the page once with gumbo, walks it collecting candidates into PageNames, then takes
 * og:title, a JSON-LD VideoObject name, any JSON-LD name and the title element, in that order.
 */
#include "retrieval/core/download_naming.h"

#include "retrieval/core/page_media_scan.h"
#include "retrieval/core/part_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <gumbo.h>

#include <memory>

namespace retrieval {

namespace {

// Bounds-checked prefix test at any offset; false when the data is too short, so callers can probe
// offsets such as 4 or 8 on a head of any length.
bool startsWith(QByteArrayView data, qsizetype at, QByteArrayView what) {
    return data.size() >= at + what.size() && data.sliced(at, what.size()) == what;
}

// Matroska and WebM share the EBML header; its DocType element (ID 0x4282)
// names which one it is.
QString ebmlExtension(QByteArrayView head) {
    // Finds the DocType ID anywhere in the head, then wants "webm" to start fewer than 8 bytes
    // after it; anything else, a missing ID included, is taken as Matroska.
    const qsizetype docType = head.indexOf(QByteArrayView("\x42\x82", 2));
    if (docType >= 0 && head.sliced(docType).indexOf(QByteArrayView("webm")) >= 0 &&
        head.sliced(docType).indexOf(QByteArrayView("webm")) < 8) {
        return QStringLiteral(".webm");
    }
    return QStringLiteral(".mkv");
}

QString isoExtension(QByteArrayView head) {
    // The brand is the four bytes after the ftyp type; a head shorter than 12 bytes gives an empty
    // brand and so .mp4.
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
    // Fewer than three bytes cannot hold the header fields tested below.
    if (head.size() < 3) {
        return false;
    }
    const auto b1 = static_cast<unsigned char>(head[1]);
    const auto b2 = static_cast<unsigned char>(head[2]);
    return static_cast<unsigned char>(head[0]) == 0xFF && (b1 & 0xE0) == 0xE0 &&
           (b1 & 0x18) != 0x08 && (b1 & 0x06) == 0x02 && (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C;
}

QString collapsedText(const QString& text) {
    // simplified() trims and turns each run of white space into one space, so a title spread over
    // lines becomes one line.
    return text.simplified();
}

QString attributeOf(const GumboElement& element, const char* name) {
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    // A missing attribute gives a null QString, which callers treat as empty.
    return attr ? QString::fromUtf8(attr->value) : QString();
}

// Joins only direct text children; text inside nested elements is skipped, which is enough for
// title and script elements.
QString childText(const GumboNode* node) {
    QString text;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
            child->type == GUMBO_NODE_WHITESPACE) {
            text += QString::fromUtf8(child->v.text.text);
        }
    }
    return text;
}

bool hasJsonType(const QJsonObject& object, const QString& type) {
    // @type may be a string or an array of strings; any other value gives an empty array and so
    // false.
    const QJsonValue value = object.value(QStringLiteral("@type"));
    if (value.isString()) {
        return value.toString() == type;
    }
    for (const QJsonValue& item : value.toArray()) {
        if (item.toString() == type) {
            return true;
        }
    }
    return false;
}

// MPEG transport stream: a sync byte at the start of every 188-byte packet
// the head holds, and at least one whole packet.
bool isTransportStream(QByteArrayView head) {
    // Every packet start the head covers must hold the sync byte, even that of a last packet only
    // partly present. E.g. a 400-byte head checks offsets 0, 188 and 376.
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
    // A match here only keeps notVideoReason from rejecting the file; containerExtension still
    // returns empty for these.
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
    // Strips a UTF-8 byte order mark and leading white space, then compares the first 16 bytes,
    // lowercased, with tag openings, so "  <HTML>" matches.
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

// The first name of a VideoObject (videoName) and of any object (anyName).
void jsonLdNames(const QJsonValue& value, int depth, QString& videoName, QString& anyName) {
    // The depth cap bounds recursion on deeply nested JSON-LD; names deeper than 16 levels are not
    // seen.
    if (depth > 16) {
        return;
    }
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            jsonLdNames(item, depth + 1, videoName, anyName);
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    const QJsonObject object = value.toObject();
    // Each slot is filled once, so the first name found wins, and an object's own name comes
    // before those of its nested values.
    const QString name = collapsedText(object.value(QStringLiteral("name")).toString());
    if (!name.isEmpty()) {
        if (videoName.isEmpty() && hasJsonType(object, QStringLiteral("VideoObject"))) {
            videoName = name;
        }
        if (anyName.isEmpty()) {
            anyName = name;
        }
    }
    // Nested values are visited in QJsonObject's key order, not in the order of the source text.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isArray() || it->isObject()) {
            jsonLdNames(*it, depth + 1, videoName, anyName);
        }
    }
}

struct PageNames {
    QString ogTitle;
    QString jsonLdVideo;
    QString jsonLdAny;
    QString title;
};

void walkNames(const GumboNode* root, PageNames& names) {
    // Depth-first walk with an explicit stack, so a deeply nested page cannot exhaust the call
    // stack; non-element nodes are dropped once popped.
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) {
            continue;
        }
        const GumboElement& element = node->v.element;
        // Only the first og:title and the first title element are kept; the property name is
        // compared in lowercase.
        if (element.tag == GUMBO_TAG_META && names.ogTitle.isEmpty()) {
            const QString property = attributeOf(element, "property").toLower();
            if (property == QLatin1String("og:title")) {
                names.ogTitle = collapsedText(attributeOf(element, "content"));
            }
        } else if (element.tag == GUMBO_TAG_TITLE && names.title.isEmpty()) {
            names.title = collapsedText(childText(node));
        } else if (element.tag == GUMBO_TAG_SCRIPT &&
                   attributeOf(element, "type").trimmed().toLower() ==
                       QLatin1String("application/ld+json")) {
            const QJsonDocument doc = QJsonDocument::fromJson(childText(node).toUtf8());
            jsonLdNames(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), 0,
                        names.jsonLdVideo, names.jsonLdAny);
        }
        // Children in reverse, so the first in the page is looked at first.
        for (unsigned i = element.children.length; i > 0; --i) {
            stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
        }
    }
}

// RFC 5987's charset'language'percent-encoded value.
QString extendedValue(QByteArrayView value) {
    // Splits at the first two apostrophes and ignores the language part; without two apostrophes,
    // or with a charset other than UTF-8 or ISO-8859-1, the result is empty.
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.sliced(first + 1).indexOf('\'');
    if (second < 0) {
        return {};
    }
    const QByteArray charset = value.first(first).toByteArray().toLower();
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(value.sliced(first + 1 + second + 1).toByteArray());
    if (charset == "utf-8") {
        return QString::fromUtf8(bytes);
    }
    if (charset == "iso-8859-1") {
        return QString::fromLatin1(bytes);
    }
    return {};
}

} // namespace

QString pageVideoTitle(QByteArrayView page) {
    // The gumbo output is freed by the deleter on every return path; an empty string comes back
    // when none of the four candidates was found.
    const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), std::size_t(page.size())),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    PageNames names;
    walkNames(output->root, names);
    for (const QString* name :
         {&names.ogTitle, &names.jsonLdVideo, &names.jsonLdAny, &names.title}) {
        if (!name->isEmpty()) {
            return *name;
        }
    }
    return {};
}

QString contentDispositionFileName(QByteArrayView value) {
    QString plain;
    QString extended;
    // Parameters after the disposition type, each name=value; a quoted value
    // may hold semicolons and backslash escapes.
    qsizetype at = value.indexOf(';');
    while (at >= 0 && at < value.size()) {
        ++at;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) {
            ++at;
        }
        // A parameter without an equals sign ends parsing; parameters before it are kept.
        const qsizetype equals = value.sliced(at).indexOf('=');
        if (equals < 0) {
            break;
        }
        const QByteArray name = value.sliced(at, equals).toByteArray().trimmed().toLower();
        at += equals + 1;
        while (at < value.size() && value[at] == ' ') {
            ++at;
        }
        QByteArray text;
        // Quoted value: a backslash takes the next byte literally, and an unterminated quote runs
        // to the end of the value.
        if (at < value.size() && value[at] == '"') {
            ++at;
            while (at < value.size() && value[at] != '"') {
                if (value[at] == '\\' && at + 1 < value.size()) {
                    ++at;
                }
                text += value[at++];
            }
            // After the closing quote the next semicolon is searched for from there, skipping
            // whatever stands between.
            const qsizetype next = value.sliced(std::min(at, value.size())).indexOf(';');
            at = next < 0 ? -1 : at + next;
        } else {
            const qsizetype next = value.sliced(at).indexOf(';');
            text = (next < 0 ? value.sliced(at) : value.sliced(at, next)).toByteArray().trimmed();
            at = next < 0 ? -1 : at + next;
        }
        // The first of each kind counts, and filename* wins when it decodes to text, so an unknown
        // charset falls back to the plain name. E.g. attachment; filename="a.mp4";
        // filename*=UTF-8''b.mp4 gives b.mp4.
        if (name == "filename*" && extended.isEmpty()) {
            extended = extendedValue(text);
        } else if (name == "filename" && plain.isEmpty()) {
            plain = QString::fromUtf8(text);
        }
    }
    // Everything up to the last slash or backslash is dropped: "../x/clip.mp4" gives "clip.mp4".
    QString file = extended.isEmpty() ? plain : extended;
    // Only the last part of a path is a file name.
    file = file.mid(
        std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\'))) + 1);
    return file.trimmed();
}

// Control and format characters become spaces and the listed path characters become underscores,
// then white space collapses and leading and trailing dots and spaces go. E.g. "  a:b?.  " gives
// "a_b_".
QString safeFileStem(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            out += QLatin1Char(' ');
        } else if (QStringView(u"/\\:*?\"<>|").contains(c)) {
            out += QLatin1Char('_');
        } else {
            out += c;
        }
    }
    out = out.simplified();
    const auto trimEnds = [](QString& text) {
        while (!text.isEmpty() &&
               (text.front() == QLatin1Char('.') || text.front() == QLatin1Char(' '))) {
            text.remove(0, 1);
        }
        while (!text.isEmpty() &&
               (text.back() == QLatin1Char('.') || text.back() == QLatin1Char(' '))) {
            text.chop(1);
        }
    };
    trimEnds(out);
    // Cut to the byte budget between whole characters (never inside a pair).
    qsizetype bytes = 0;
    qsizetype keep = 0;
    while (keep < out.size()) {
        const qsizetype width = out[keep].isHighSurrogate() && keep + 1 < out.size() ? 2 : 1;
        const qsizetype charBytes = QStringView(out).mid(keep, width).toUtf8().size();
        if (bytes + charBytes > kMaxStemBytes) {
            break;
        }
        bytes += charBytes;
        keep += width;
    }
    out.truncate(keep);
    trimEnds(out);
    return out;
}

QString downloadStemOf(const QString& path) {
    // Drops the part suffix, then the first download extension that matches, case-sensitively:
    // "clip.mp4" plus the suffix gives "clip".
    QString stem = path.endsWith(kPartSuffix) ? path.chopped(kPartSuffix.size()) : path;
    for (const QString& extension : downloadExtensions()) {
        if (stem.endsWith(extension)) {
            return stem.chopped(extension.size());
        }
    }
    return stem;
}

// A stem counts as taken when any download extension, with or without the part suffix, names an
// existing entry other than except, so a file's own name does not count against itself.
bool stemOnDisk(const QString& stem, const QString& except) {
    for (const QString& extension : downloadExtensions()) {
        for (const QString& path : {stem + extension, stem + extension + kPartSuffix}) {
            if (path != except && entryExists(path)) {
                return true;
            }
        }
    }
    return false;
}

QString numberedName(const QString& stem, int n) {
    // 0 keeps the stem as it is; 2 gives "name (2)".
    return n == 0 ? stem : stem + QStringLiteral(" (%1)").arg(n);
}

QString provisionalExtension(const QString& url) {
    // Only the URL's path is checked, case-insensitively, so a query string cannot hide the
    // extension; without a match, "fmt=" anywhere in the URL picks .avi and anything else .flv.
    const QString path = QUrl(url).path();
    for (const QString& extension : downloadExtensions()) {
        if (path.endsWith(extension, Qt::CaseInsensitive)) {
            return extension;
        }
    }
    return url.contains(QLatin1String("fmt=")) ? QStringLiteral(".avi") : QStringLiteral(".flv");
}

QString notVideoReason(QByteArrayView head) {
    // Empty means the head passes: any known container, with an extension of its own or not; only
    // for the rest does the wording depend on whether it looks like markup.
    if (!containerExtension(head).isEmpty() || isOtherContainer(head)) {
        return {};
    }
    return looksLikeWebPage(head) ? QStringLiteral("The server sent a web page, not a video")
                                  : QStringLiteral("The server sent a file that is not a video");
}

QString containerExtension(QByteArrayView head) {
    // The tests run in a fixed order and the first match decides, so a head matching two of them
    // gets the earlier one's extension.
    if (startsWith(head, 4, "ftyp")) {
        return isoExtension(head);
    }
    for (const char* box : {"moov", "mdat", "wide", "free"}) {
        if (startsWith(head, 4, box)) {
            return QStringLiteral(".mov");
        }
    }
    if (startsWith(head, 0, QByteArrayView("\x1A\x45\xDF\xA3", 4))) {
        // Only the first kContainerHeadBytes are searched for the DocType.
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
    // The same head limit and byte-order-mark and white-space stripping as for web pages, form
    // feed aside; DASH also needs an MPD element within that limit, so an XML prolog alone gives
    // None.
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
    // Built once, on first use; downloadStemOf and provisionalExtension return the first match, so
    // the order counts.
    static const QStringList extensions{QStringLiteral(".flv"), QStringLiteral(".avi"),
                                        QStringLiteral(".mp4"), QStringLiteral(".m4a"),
                                        QStringLiteral(".mov"), QStringLiteral(".webm"),
                                        QStringLiteral(".mkv"), QStringLiteral(".mp3")};
    return extensions;
}

QString downloadStem(const QString& flvDir, int fileNumber) {
    // flvDir is joined without a separator, so it must end with one: "/d/" and 3 give
    // "/d/flv3video".
    return flvDir + QStringLiteral("flv") + QString::number(fileNumber) + QStringLiteral("video");
}

bool downloadNumberInUse(const QString& flvDir, int fileNumber) {
    return stemOnDisk(downloadStem(flvDir, fileNumber));
}

QString downloadFileName(const QString& flvDir, int fileNumber, const QString& url) {
    // Unlike provisionalExtension, this ignores the URL's path and looks only for "fmt=".
    return downloadStem(flvDir, fileNumber) +
           (url.contains(QLatin1String("fmt=")) ? QStringLiteral(".avi") : QStringLiteral(".flv"));
}

QByteArray fileHead(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty head, which containerExtension and
    // manifestKindOf take as unknown.
    return file.open(QIODevice::ReadOnly) ? file.read(kContainerHeadBytes) : QByteArray();
}

std::optional<StreamTransfer::Format> streamFormatOf(const QString& url) {
    // Only HLS and DASH addresses map to a stream format; any other media kind gives no value.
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
