#pragma once

// Where an HTTP response's body goes (HttpClient hands it over on its worker
// thread as it arrives): kept in memory up to a limit, or written into a file
// that is never reached through a symbolic link.

#include <QByteArray>
#include <QString>

#include <utility>

namespace retrieval {

// What a response says about the body it starts.
struct HttpBodyStart {
    // Where this body starts in the whole resource: the resume offset when
    // the server honoured the range request, 0 when the body is the whole
    // resource (the sink must then start over).
    qint64 offsetBytes = 0;
    // The whole resource's length as announced; -1 when not announced.
    qint64 totalBytes = -1;
    // The strong ETag, else the Last-Modified date: what a later resume
    // sends in If-Range. Empty when the response gave neither.
    QByteArray validator;
    // The Content-Disposition value, where the server names the file.
    QByteArray contentDisposition;
};

// Where a body goes. All calls come on the client's worker thread, in the
// order open, write..., close; close() comes after every open() that returned
// true, whatever ended the transfer.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final response's headers are in. Returns false with error set to
    // fail the request.
    virtual bool open(const HttpBodyStart& start, QString& error) = 0;
    virtual bool write(const char* data, qint64 size, QString& error) = 0;
    // complete: the whole body arrived. Returns false with error set when the
    // data could not be kept (a full disk found while flushing).
    virtual bool close(bool complete, QString& error) = 0;
};

// Keeps the body in memory (the watch page), up to limitBytes: a longer body
// fails the request with tooLargeError.
class MemorySink : public BodySink {
public:
    MemorySink() = default;
    MemorySink(qint64 limitBytes, QString tooLargeError)
        : limitBytes_(limitBytes), tooLargeError_(std::move(tooLargeError)) {}
    bool open(const HttpBodyStart& start, QString& error) override;
    bool write(const char* data, qint64 size, QString& error) override;
    bool close(bool complete, QString& error) override;
    // Read after finished().
    QByteArray body() const { return body_; }
    // Hands the body over, leaving the sink empty.
    QByteArray takeBody() { return std::exchange(body_, QByteArray()); }

private:
    qint64 limitBytes_ = -1;
    QString tooLargeError_;
    QByteArray body_;
};

// Writes the body into a file: created (or emptied) for a whole body,
// continued at its end for a resumed one. The file is opened without
// following a symbolic link and only when it is a regular file, so a link
// planted at its name is refused. Pieces are gathered into blocks of
// kBlockBytes before they go to the file. Every error names the file and the
// system's reason.
class FileSink : public BodySink {
public:
    static constexpr qint64 kBlockBytes = 64 * 1024;

    explicit FileSink(QString path) : path_(std::move(path)) {}
    ~FileSink() override;
    bool open(const HttpBodyStart& start, QString& error) override;
    bool write(const char* data, qint64 size, QString& error) override;
    bool close(bool complete, QString& error) override;

    const QString& path() const { return path_; }

private:
    bool writeBlock(QString& error);

    QString path_;
    int fd_ = -1;
    QByteArray block_;
};

// Opens (creating it when missing) the file at path for writing, refusing a
// symbolic link and anything but a regular file; truncate empties it. Returns
// the descriptor, or -1 with error set ("Cannot write <path>: <reason>").
int openRegularFileForWriting(const QString& path, bool truncate, QString& error);

// The system's wording for an errno value.
QString systemErrorText(int errorNumber);

} // namespace retrieval
