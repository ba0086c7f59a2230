#pragma once

// What a response's headers prove about its body, apart from libcurl and the
// worker thread: its announced lengths (every Content-Length value must
// agree), its Content-Range against the resume asked for, the validator a
// later If-Range sends, a 416 that proves the file already whole, and the
// refusals (an error status, a 3xx without a new address, an encoding nobody
// asked for, another part than asked for, a part of another version: a 206
// whose ETag or Last-Modified differs from the one kept). Pure: HttpClient feeds it the
// header lines and acts on the verdict.

#include "retrieval/core/body_sink.h"

#include <QByteArray>
#include <QString>

namespace retrieval {

struct HttpResume;

// The headers of one response as they arrive; a status line starts afresh.
struct HttpResponseHead {
    QByteArray statusLine;
    int code = 0;
    qint64 contentLength = -1;
    bool lengthConflict = false;
    qint64 rangeStart = -1;
    qint64 rangeTotal = -1;
    bool hasLocation = false;
    QByteArray contentEncoding;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentDisposition;

    // Takes one trimmed, non-empty header line; unknown headers are ignored.
    void take(const QByteArray& line);
    // An interim answer or a redirect to a new address: libcurl goes on and
    // its body is skipped.
    bool passesOn() const { return code / 100 == 1 || (code / 100 == 3 && hasLocation); }
};

// What the final response's headers say about its body.
struct HttpBodyVerdict {
    QString refusal;            // not empty: the request fails with this reason
    bool restartNeeded = false; // refused because what is held cannot be continued
    HttpBodyStart start;        // where the body starts, its total, the validator
    bool ignoreBody = false;    // a 416 that proves the file whole: nothing to read
};
HttpBodyVerdict judgeResponse(const HttpResponseHead& head, const HttpResume& resume);

// The validator kept from the first response against a later answer's: an
// entity tag against its entity tag, a date against its Last-Modified. An
// answer that carries none cannot show a change.
bool anotherVersion(const HttpResponseHead& head, const QByteArray& kept);

// A body whose whole length was announced ended before all of it arrived.
inline bool bodyEndedShort(qint64 offsetBytes, qint64 receivedBytes, qint64 totalBytes) {
    return totalBytes >= 0 && offsetBytes + receivedBytes != totalBytes;
}

} // namespace retrieval
