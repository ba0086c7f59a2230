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
//   cookies accepted and kept in memory; 1024-byte receive buffer; no proxy;
//   user agent kHttpUserAgent unless setUserAgent gave another, "Accept:
//   text/html, */*", "Content-Type: text/html"; no Accept-Encoding, so a body
//   must come as it is stored.
// - A request that receives nothing for idleTimeoutMs (60 s) fails with "The
//   server sent nothing for 60 seconds"; the bytes received stay in the sink.
// - A connection the server keeps alive outlives its transfer: a later
//   request reuses it, and its close is reported (Disconnecting, Disconnected)
//   by the request under way then, or by none when the client goes.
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
//   So does a 3xx without a new address, a body encoded without being asked
//   (Content-Encoding), two different announced lengths and a reply that is
//   not HTTP/1.x; each has its own sentence, and libcurl's failures are put
//   into plain sentences too.
// - Completeness is proven, never assumed: a body is complete when the bytes
//   received reach the length the response announced (Content-Length, or the
//   total of a 206's Content-Range). A resume (HttpResume) asks for the rest
//   with If-Range, so a changed resource comes back whole (200) and the sink
//   starts over; a 206 must start at the resume offset and carry the total
//   first announced, and a 416 counts as "already whole" only when its total
//   equals both the resume offset and that first total. Anything else ends
//   with restartNeeded: what the sink holds cannot be continued.
//
// The body goes to a BodySink (body_sink.h) on the worker thread as it
// arrives; nothing is held in memory beyond the receive buffer unless the sink
// keeps it. What the headers prove about the body is http_response_check.h's.

#include "retrieval/core/body_sink.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace retrieval {

inline constexpr char kHttpUserAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.6) Gecko/20070725 Firefox/2.0.0.6";
inline constexpr long kHttpReceiveBufferBytes = 1024;
inline constexpr long kHttpMaxRedirects = 15;
inline constexpr int kHttpIdleTimeoutMs = 60000;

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
    qint64 offsetBytes = 0;   // where the body started (see HttpBodyStart)
    qint64 receivedBytes = 0; // body bytes written to the sink in this request
    qint64 totalBytes = -1;   // the announced length of the whole resource
    // Failed after the body started, because the connection was cut or reset
    // or the body ended short: what the sink holds can be continued.
    bool cutOff = false;
    // Failed because the server's answer to a resume does not fit what the
    // sink holds: the next request must start from the beginning.
    bool restartNeeded = false;

    bool complete() const { return outcome == Outcome::Complete; }
};

// What a continued download knows from its first response.
struct HttpResume {
    qint64 fromBytes = 0;   // the length already held
    qint64 totalBytes = -1; // the length first announced, -1 when unknown
    QByteArray validator;   // for If-Range; empty: the server cannot tell a change
};

// libcurl's global set-up, done once for every client and fetch.
void initCurlOnce();

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    // Disconnects a request under way and waits for its worker to end.
    ~HttpClient() override;

    // GET url into sink. A resume with fromBytes > 0 asks for the rest of the
    // resource from that offset (a range request); the sink learns in open()
    // whether the server honoured it. Returns false while busy.
    bool get(const QString& url, std::shared_ptr<BodySink> sink, const HttpResume& resume = {});

    // The User-Agent every later request sends (the embedded browser's own,
    // so a site serves the fetch the page the user sees). Refused (false)
    // while a request is under way.
    bool setUserAgent(const QString& userAgent);

    // How long a request may receive nothing before it fails (tests shorten it).
    void setIdleTimeoutMs(int idleTimeoutMs) { idleTimeoutMs_ = idleTimeoutMs; }
    int idleTimeoutMs() const { return idleTimeoutMs_; }
    // The User-Agent requests send.
    const QString& userAgent() const { return userAgent_; }

    // The most a request may receive a second (libcurl's receive limit); 0:
    // no limit. May be called at any time: a request under way takes the
    // new figure within about a second.
    void setMaxReceiveBytesPerSecond(qint64 bytesPerSecond);
    qint64 maxReceiveBytesPerSecond() const { return maxReceiveBytesPerSecond_.load(); }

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
    int idleTimeoutMs_ = kHttpIdleTimeoutMs;
    QString userAgent_ = QString::fromLatin1(kHttpUserAgent);
    // Read by the worker, which hands it to libcurl on its own thread.
    std::atomic<qint64> maxReceiveBytesPerSecond_{0};
    bool busy_ = false;
    bool delivering_ = false;
    std::shared_ptr<Transfer> transfer_;
    // The transfer whose worker is inside libcurl, else null: a connection
    // that outlived its own transfer reports its close to this one.
    std::atomic<Transfer*> performing_{nullptr};
};

} // namespace retrieval
