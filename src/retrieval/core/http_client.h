#pragma once

// The HTTP client behind HTTP1 (watch pages) and HTTP2 (video downloads): one
// libcurl easy handle per client, kept for the client's life so cookies and
// connections carry over from one request to the next.
//
// Contract
// - One request at a time. get() starts a GET on a worker thread and returns
//   at once; it refuses (returns false, nothing happens) while a request is
//   under way, that is from get() until finished() has been emitted.
// - Request settings, fixed: HTTP/1.0; redirects followed (at most 15);
//   cookies accepted and kept in memory; 1024-byte receive buffer; no read
//   time-out; no proxy; user agent kHttpUserAgent, "Accept: text/html, */*",
//   "Content-Type: text/html".
// - Only http and https addresses are fetched, redirect targets included; any
//   other address ends in finished() with an error.
// - Events reach the owner's thread (the thread the client lives in) through
//   one queued hop, in order: status..., workBegin, work..., workEnd,
//   status..., finished. work() is coalesced: at most about 25 a second,
//   whatever the chunk size, and the last value of a body always arrives
//   before workEnd. Only the final response's body raises the work events;
//   redirect and error bodies are not read.
// - disconnect() may be called at any time, also from inside an event
//   handler. The transfer ends soon after (within about a second even while
//   the client waits for a host), and finished() reports it as disconnected,
//   not as an error, with the bytes received so far in the sink.
// - An error status (400 and up) ends the request without reading its body;
//   the error text is the response's status line ("HTTP/1.0 404 Not Found").
//
// The body goes to a BodySink on the worker thread as it arrives; nothing is
// held in memory beyond the receive buffer unless the sink keeps it.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

namespace retrieval {

inline constexpr char kHttpUserAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.6) Gecko/20070725 Firefox/2.0.0.6";
inline constexpr long kHttpReceiveBufferBytes = 1024;
inline constexpr long kHttpMaxRedirects = 15;

// Where a body goes. All calls come on the client's worker thread, in the
// order open, write..., close; close() comes after every open() that returned
// true, whatever ended the transfer.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final response's headers are in. offsetBytes is where this body
    // starts in the whole resource: the resume offset when the server honoured
    // the range request, 0 when the body is the whole resource (the sink must
    // then start over). Returns false with error set to fail the request.
    virtual bool open(qint64 offsetBytes, QString& error) = 0;
    virtual bool write(const char* data, qint64 size, QString& error) = 0;
    // complete: the whole body arrived. Returns false with error set when the
    // data could not be kept (a full disk found while flushing).
    virtual bool close(bool complete, QString& error) = 0;
};

// Keeps the body in memory (the watch page).
class MemorySink : public BodySink {
public:
    bool open(qint64 offsetBytes, QString& error) override;
    bool write(const char* data, qint64 size, QString& error) override;
    bool close(bool complete, QString& error) override;
    // Read after finished().
    QByteArray body() const { return body_; }

private:
    QByteArray body_;
};

// Writes the body into a file: created (or emptied) for a whole body,
// continued at its end for a resumed one. Pieces are gathered into blocks of
// kBlockBytes before they go to the file.
class FileSink : public BodySink {
public:
    static constexpr qint64 kBlockBytes = 64 * 1024;

    explicit FileSink(QString path) : path_(std::move(path)) {}
    bool open(qint64 offsetBytes, QString& error) override;
    bool write(const char* data, qint64 size, QString& error) override;
    bool close(bool complete, QString& error) override;

private:
    bool writeBlock(QString& error);

    QString path_;
    QFile file_;
    QByteArray block_;
};

// The client's own status reports, in the wording the status label shows.
enum class HttpStatus { Resolving, Connecting, Connected, Disconnecting, Disconnected };

struct HttpResult {
    enum class Outcome {
        Complete,     // the body ended normally: all announced bytes, or the
                      // server closed a response of unknown length
        Disconnected, // disconnect() ended it; the sink holds what arrived
        Failed,       // error holds the reason
    };
    Outcome outcome = Outcome::Failed;
    QString error;
    int httpCode = 0;         // the final response's status code, 0 without one
    qint64 offsetBytes = 0;   // where the body started (see BodySink::open)
    qint64 receivedBytes = 0; // body bytes written to the sink in this request

    bool complete() const { return outcome == Outcome::Complete; }
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    // Disconnects a request under way and waits for its worker to end.
    ~HttpClient() override;

    // GET url into sink. resumeFromBytes > 0 asks for the rest of the
    // resource from that offset (a range request); the sink learns in open()
    // whether the server honoured it. Returns false while busy.
    bool get(const QString& url, std::shared_ptr<BodySink> sink, qint64 resumeFromBytes = 0);

    bool busy() const { return busy_; }

    // Ends the request under way as if its body were complete; no error.
    void disconnect();

signals:
    void status(retrieval::HttpStatus code, const QString& text);
    // The final response's body starts. expectedBytes counts the whole
    // resource (resume offset included); 0 when the length is not announced.
    void workBegin(qint64 expectedBytes);
    // Bytes of the whole resource received so far (resume offset included).
    void work(qint64 bytesSoFar);
    void workEnd();
    void finished(const retrieval::HttpResult& result);

private:
    struct Transfer;
    void deliver();

    void* curl_ = nullptr;    // CURL*, kept for the client's life (cookies, connections)
    void* headers_ = nullptr; // curl_slist* of the fixed request headers
    bool busy_ = false;
    bool delivering_ = false;
    std::shared_ptr<Transfer> transfer_;
};

} // namespace retrieval
