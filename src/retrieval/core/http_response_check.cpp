/*
 * Reads the header lines of a response into an HttpResponseHead and judges the final head against
 * the resume asked for. take() is fed one line at a time, and a status line wipes the head, so
 * after interim answers and redirects only the final response's headers remain. judgeResponse
 * either refuses with a plain sentence, flagging restartNeeded when the bytes held cannot be
 * continued, or returns where the body starts, its total and the validator a later If-Range sends.
 * anotherVersion compares a kept validator with the matching header of a newer answer.
 */
#include "retrieval/core/http_response_check.h"

#include "retrieval/core/http_client.h"

#include <QList>

namespace retrieval {

namespace {

// The whole line is lowered, so every prefix passed in must already be lower case.
bool startsWithNoCase(const QByteArray& line, const char* prefix) {
    return line.toLower().startsWith(prefix);
}

// Content-Length, possibly a list ("100, 100"); every value must agree.
void takeContentLength(HttpResponseHead& head, const QByteArray& line) {
    // Takes the text after the first colon and splits it on commas. "100, 100" sets 100, while
    // "100, 200", a non-number or a negative marks a conflict. A second Content-Length line is
    // also checked against the value already kept.
    const QList<QByteArray> values = line.mid(line.indexOf(':') + 1).split(',');
    for (const QByteArray& text : values) {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        if (!ok || value < 0) {
            head.lengthConflict = true;
        } else if (head.contentLength >= 0 && head.contentLength != value) {
            head.lengthConflict = true;
        } else {
            head.contentLength = value;
        }
    }
}

// "bytes 100-999/1000" or "bytes */1000"
void takeContentRange(HttpResponseHead& head, const QByteArray& line) {
    const QByteArray rangeText = line.mid(line.indexOf(':') + 1).trimmed().mid(6);
    const int slash = rangeText.indexOf('/');
    const int dash = rangeText.indexOf('-');
    bool ok = false;
    const qint64 start = dash > 0 ? rangeText.left(dash).toLongLong(&ok) : -1;
    head.rangeStart = ok ? start : -1;
    const qint64 total = slash >= 0 ? rangeText.mid(slash + 1).toLongLong(&ok) : -1;
    head.rangeTotal = ok ? total : -1;
}

// Only refusal and restartNeeded are set; start keeps its defaults, so callers go by whether
// refusal is empty.
HttpBodyVerdict refused(const QString& reason, bool restart = false) {
    HttpBodyVerdict verdict;
    verdict.refusal = reason;
    verdict.restartNeeded = restart;
    return verdict;
}

} // namespace

// A kept value opening with a quote or W/ is an entity tag and is compared with ETag; anything
// else is a date and is compared with Last-Modified, byte for byte.
bool anotherVersion(const HttpResponseHead& head, const QByteArray& kept) {
    if (kept.isEmpty()) {
        return false;
    }
    const bool keptTag = kept.startsWith('"') || kept.startsWith("W/");
    const QByteArray& now = keptTag ? head.etag : head.lastModified;
    return !now.isEmpty() && now != kept;
}

void HttpResponseHead::take(const QByteArray& line) {
    // The reset stops a redirect's Location or length from leaking into the next response. The
    // code is the second space-separated token, so "HTTP/1.1 206 Partial Content" gives 206, and a
    // bare "HTTP/1.1" gives 0.
    if (line.startsWith("HTTP/")) {
        *this = {};
        statusLine = line;
        const QList<QByteArray> parts = line.split(' ');
        code = parts.size() > 1 ? parts.at(1).toInt() : 0;
    } else if (startsWithNoCase(line, "content-length:")) {
        takeContentLength(*this, line);
    } else if (startsWithNoCase(line, "location:")) {
        // Each mid() offset is the length of its prefix, colon included.
        hasLocation = !line.mid(9).trimmed().isEmpty();
    } else if (startsWithNoCase(line, "content-encoding:")) {
        contentEncoding = line.mid(17).trimmed();
    } else if (startsWithNoCase(line, "etag:")) {
        etag = line.mid(5).trimmed();
    } else if (startsWithNoCase(line, "last-modified:")) {
        lastModified = line.mid(14).trimmed();
    } else if (startsWithNoCase(line, "content-disposition:")) {
        contentDisposition = line.mid(20).trimmed();
    } else if (startsWithNoCase(line, "content-range:")) {
        takeContentRange(*this, line);
    }
}

HttpBodyVerdict judgeResponse(const HttpResponseHead& head, const HttpResume& resume) {
    const int code = head.code;
    const QString statusLine = QString::fromLatin1(head.statusLine);
    const qint64 resumeFrom = resume.fromBytes;
    HttpBodyVerdict verdict;
    if (code >= 400) {
        if (code != 416 || resumeFrom <= 0) {
            return refused(statusLine);
        }
        // "Nothing is left to send" proves a whole file only when the
        // server's total is both what is held and what it first announced.
        if (head.rangeTotal < 0 || head.rangeTotal != resumeFrom ||
            resume.totalBytes != resumeFrom) {
            return refused(QStringLiteral("The server could not continue the download; it starts "
                                          "over."),
                           true);
        }
        verdict.start.offsetBytes = resumeFrom;
        verdict.start.totalBytes = head.rangeTotal;
        verdict.ignoreBody = true;
    } else if (code / 100 == 3) {
        return refused(
            QStringLiteral("The server answered \"%1\" without a new address.").arg(statusLine));
    } else if (code / 100 != 2) {
        return refused(QStringLiteral("The server answered \"%1\".").arg(statusLine));
    } else if (head.lengthConflict) {
        return refused(QStringLiteral("The server announced two different lengths for the file."));
    } else if (!head.contentEncoding.isEmpty() && head.contentEncoding.toLower() != "identity") {
        return refused(QStringLiteral("The server sent the file encoded as \"%1\" without being "
                                      "asked; it was not saved.")
                           .arg(QString::fromLatin1(head.contentEncoding)));
    } else if (code == 206) {
        // With a resume from 400 and a first total of 1000, "bytes 400-999/1000" with
        // Content-Length 600 fits, because 400+600 ≤ 1000. A start of 300 or a total of 1200 is
        // refused.
        const bool fits =
            resumeFrom > 0 && head.rangeStart == resumeFrom && head.rangeTotal > resumeFrom &&
            (resume.totalBytes < 0 || head.rangeTotal == resume.totalBytes) &&
            (head.contentLength < 0 || head.rangeStart + head.contentLength <= head.rangeTotal);
        if (!fits) {
            return refused(QStringLiteral("The server sent another part than asked for; the "
                                          "download starts over."),
                           true);
        }
        // A server that ignores If-Range sends the rest of another version.
        if (anotherVersion(head, resume.validator)) {
            return refused(QStringLiteral("The file changed on the server since the download "
                                          "began; the download starts over."),
                           true);
        }
        verdict.start.offsetBytes = head.rangeStart;
        verdict.start.totalBytes = head.rangeTotal;
    } else {
        // A 2xx other than 206 sends the whole resource, even when a range was asked for; its
        // total is Content-Length, which is -1 when absent.
        verdict.start.offsetBytes = 0; // the whole resource: the sink starts over
        verdict.start.totalBytes = head.contentLength;
    }
    // If-Range takes only a strong entity tag.
    verdict.start.validator =
        !head.etag.isEmpty() && !head.etag.startsWith("W/") ? head.etag : head.lastModified;
    // The validator falls back to Last-Modified, which may be empty, leaving a later resume with
    // no If-Range check.
    verdict.start.contentDisposition = head.contentDisposition;
    return verdict;
}

} // namespace retrieval
