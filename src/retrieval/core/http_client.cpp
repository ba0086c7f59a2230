/*
 * Runs one HTTP GET at a time on a worker thread, using a libcurl easy handle that the client
 * owns, and writes the body into a BodySink. The worker's callbacks turn libcurl's progress into
 * events queued under a mutex. One queued call to deliver empties that queue on the owner's thread
 * and emits the events as signals, with finished last. get hands the handle to a new Transfer and
 * sets busy_ until finished is emitted; disconnect and the destructor only raise the abort flag
 * that the callbacks check. The receive limit is an atomic that the worker applies from its own
 * progress callback.
 */
#include "retrieval/core/http_client.h"

#include "retrieval/core/http_response_check.h"

#include <QMetaObject>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace retrieval {

namespace {

using Clock = std::chrono::steady_clock;
// work() reaches the owner at most this often.
constexpr auto kWorkInterval = std::chrono::milliseconds(40);

// The detail is a host or an address and appears only in the Resolving and Connecting lines.
QString statusText(HttpStatus code, const QString& detail) {
    switch (code) {
    case HttpStatus::Resolving:
        return QStringLiteral("Resolving hostname %1.").arg(detail);
    case HttpStatus::Connecting:
        return QStringLiteral("Connecting to %1.").arg(detail);
    case HttpStatus::Connected:
        return QStringLiteral("Connected.");
    case HttpStatus::Disconnecting:
        return QStringLiteral("Disconnecting.");
    case HttpStatus::Disconnected:
        return QStringLiteral("Disconnected.");
    }
    return {};
}

} // namespace

// curl_global_init must run before any handle is made; call_once makes a concurrent first client
// wait for the single call.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- the transfer ---------------------------------------------------------

struct HttpClient::Transfer {
    // One signal for the owner, carried across threads; only the fields its kind uses matter.
    struct Event {
        enum class Kind { Status, WorkBegin, Work, WorkEnd, Finished } kind;
        HttpStatus status = HttpStatus::Resolving;
        QString text;
        qint64 value = 0;
        HttpResult result;

        static Event of(Kind kind, qint64 value = 0) {
            Event e{kind, HttpStatus::Resolving, {}, 0, {}};
            e.value = value;
            return e;
        }
    };

    HttpClient* owner = nullptr;
    CURL* curl = nullptr;
    std::shared_ptr<BodySink> sink;
    QByteArray url;
    HttpResume resume;
    std::chrono::milliseconds idleTimeout{kHttpIdleTimeoutMs};
    std::thread worker;
    // Set on the owner's thread and read by the callbacks, which end the transfer by returning 0
    // or 1.
    std::atomic<bool> abort{false};

    // Shared with the owner's thread.
    std::mutex mutex;
    std::vector<Event> events;
    // True while a deliver call is queued and not yet draining, so a burst of events posts only
    // one call.
    bool deliveryPosted = false;

    // Worker only: the response whose headers are being read, and the body.
    HttpResponseHead head;
    qint64 totalBytes = -1;   // the final response's whole length, -1 unknown
    bool bodyStarted = false; // the final response's headers are in
    bool ignoreBody = false;
    bool sinkOpen = false;
    std::vector<Event> deferred; // statuses raised after the body started
    QString failure;             // a reason found by a callback (status line, sink error)
    bool restartNeeded = false;  // the answer to a resume does not fit the sink
    Clock::time_point lastActivity = Clock::now(); // the last bytes from the server
    // Where the body starts in the file, as the verdict on the response set it; received counts
    // the bytes written from there.
    qint64 offset = 0;
    qint64 received = 0;
    // Starts at -1, so the first figure always differs from it.
    qint64 lastPostedWork = -1;
    Clock::time_point lastPost{};
    qint64 appliedLimit = -1; // the receive limit libcurl has, bytes a second
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* requestHeaders = nullptr; // the fixed headers plus If-Range, for a resume

    // Frees only this transfer's own header list; the fixed headers belong to the client.
    ~Transfer() { curl_slist_free_all(requestHeaders); }

    void push(Event event, bool postNow) {
        std::lock_guard lock(mutex);
        // Consecutive progress collapses into its latest value.
        if (event.kind == Event::Kind::Work && !events.empty() &&
            events.back().kind == Event::Kind::Work) {
            // Events [Status, Work 10] followed by Work 20 become [Status, Work 20].
            events.back().value = event.value;
        } else {
            events.push_back(std::move(event));
        }
        // With postNow false the event only queues; the next push with postNow true carries it
        // along.
        if (postNow && !deliveryPosted) {
            deliveryPosted = true;
            HttpClient* target = owner;
            QMetaObject::invokeMethod(
                target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
    }

    void pushStatus(HttpStatus status, const QString& detail) {
        Event e = Event::of(Event::Kind::Status);
        e.status = status;
        e.text = statusText(status, detail);
        if (bodyStarted) {
            // libcurl closes an HTTP/1.0 connection before perform returns:
            // the body's last progress and its end come first.
            deferred.push_back(std::move(e));
        } else {
            push(std::move(e), true);
        }
    }

    // Skips a post when nothing new arrived, and, unless forced, when less than kWorkInterval has
    // passed since the last one. run forces one at the end so the last figure shows.
    void pushWork(bool force) {
        const qint64 soFar = offset + received;
        if (soFar == lastPostedWork) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!force && now - lastPost < kWorkInterval) {
            return;
        }
        lastPost = now;
        lastPostedWork = soFar;
        push(Event::of(Event::Kind::Work, soFar), true);
    }

    // The blank line after a response's headers.
    bool headersDone() {
        if (head.passesOn()) {
            return true; // interim or redirect: libcurl goes on, its body is skipped
        }
        bodyStarted = true;
        // A refusal returns false, which onHeader turns into 0, so libcurl aborts; run then
        // reports failure ahead of libcurl's code.
        const HttpBodyVerdict verdict = judgeResponse(head, resume);
        if (!verdict.refusal.isEmpty()) {
            failure = verdict.refusal;
            restartNeeded = verdict.restartNeeded;
            return false;
        }
        offset = verdict.start.offsetBytes;
        totalBytes = verdict.start.totalBytes;
        ignoreBody = verdict.ignoreBody;
        QString error;
        if (!sink->open(verdict.start, error)) {
            failure = error;
            return false;
        }
        sinkOpen = true;
        lastPostedWork = offset; // progress starts from here, no event for nothing
        // WorkBegin carries the expected size: the whole length (0 when unknown), or offset when
        // the body is ignored.
        const qint64 expected = ignoreBody ? offset : std::max<qint64>(totalBytes, 0);
        push(Event::of(Event::Kind::WorkBegin, expected), true);
        return true;
    }

    // libcurl hands over one header line per call, including the blank line that ends each
    // response; returning fewer bytes than given aborts the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        // Header lines count as activity for the idle timeout too.
        t->lastActivity = Clock::now();
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        if (line.isEmpty()) {
            if (!t->headersDone()) {
                return 0;
            }
        } else {
            t->head.take(line);
        }
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (t->abort.load(std::memory_order_relaxed)) {
            return 0;
        }
        t->lastActivity = Clock::now();
        // The body of an interim or redirect response (sink not open), or one judged ignorable, is
        // swallowed; returning the full count keeps libcurl going.
        if (t->ignoreBody || !t->sinkOpen) {
            return bytes;
        }
        QString error;
        if (!t->sink->write(data, qint64(bytes), error)) {
            t->failure = error;
            return 0;
        }
        t->received += qint64(bytes);
        t->pushWork(false);
        return bytes;
    }

    // The owner's limit, given to libcurl on the worker's own thread.
    void applyLimit() {
        // Read each time and handed to libcurl only when it changed; 0 means no limit.
        const qint64 wanted = owner->maxReceiveBytesPerSecond_.load(std::memory_order_relaxed);
        if (wanted != appliedLimit) {
            appliedLimit = wanted;
            curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(wanted));
        }
    }

    // libcurl calls this regularly even while no data flows, so it carries the abort, the limit
    // and the idle timeout; a nonzero return aborts the transfer.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        if (t->abort.load(std::memory_order_relaxed)) {
            return 1;
        }
        t->applyLimit();
        // With a 30-second timeout and no byte for 31 seconds, failure reads "The server sent
        // nothing for 30 seconds".
        if (Clock::now() - t->lastActivity > t->idleTimeout) {
            t->failure =
                QStringLiteral("The server sent nothing for %1 seconds")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(t->idleTimeout).count());
            return 1;
        }
        if (t->sinkOpen) {
            t->pushWork(false); // the last bytes before a stall still show
        }
        return 0;
    }

    static int onResolverStart(void*, void*, void* self) {
        auto* t = static_cast<Transfer*>(self);
        char* effective = nullptr;
        curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
        // After a redirect, the effective URL is the new address, so its host is reported.
        t->pushStatus(HttpStatus::Resolving,
                      QUrl(QString::fromUtf8(effective ? effective : t->url.constData())).host());
        return 0;
    }

    // Only notes the address for the Connecting line, then opens the socket itself; a family other
    // than IPv4 or IPv6 leaves the detail empty.
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* t = static_cast<Transfer*>(self);
        char text[INET6_ADDRSTRLEN] = {};
        if (address->family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text,
                      sizeof text);
        } else if (address->family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text,
                      sizeof text);
        }
        t->pushStatus(HttpStatus::Connecting, QString::fromLatin1(text));
        return socket(address->family, address->socktype, address->protocol);
    }

    // Runs once a connection is ready and before each request goes out, so Connected follows
    // Connecting and comes again on a reused connection.
    static int onPrerequest(void* self, char*, char*, int, int) {
        static_cast<Transfer*>(self)->pushStatus(HttpStatus::Connected, {});
        return CURL_PREREQFUNC_OK;
    }

    // libcurl keeps the close callback's data with each connection for the
    // connection's life, which can outlast its transfer (a connection the
    // server keeps alive is reused or closed by a later transfer, or by the
    // handle's cleanup). So the data is the client, which outlives its
    // handle, and a close is reported by the transfer under way, if any.
    static int onCloseSocket(void* client, curl_socket_t socketFd) {
        Transfer* t = static_cast<HttpClient*>(client)->performing_.load();
        if (t) {
            t->pushStatus(HttpStatus::Disconnecting, {});
        }
#ifdef _WIN32
        const int result = closesocket(socketFd);
#else
        const int result = ::close(socketFd);
#endif
        if (t) {
            t->pushStatus(HttpStatus::Disconnected, {});
        }
        return result;
    }

    // libcurl's failures as plain sentences.
    QString curlErrorText(CURLcode rc) const {
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        const QString address = QString::fromUtf8(effective ? effective : url.constData());
        const QUrl parsed(address);
        const QString host = parsed.host();
        // The port comes from the URL, or else 443 for https and 80 for anything else.
        const int port = parsed.port(parsed.scheme() == QLatin1String("https") ? 443 : 80);
        // libcurl's error buffer names HTTP/0.9 when the reply was not HTTP.
        const bool notHttp = QByteArray(errorBuffer).contains("HTTP/0.9");
        if (rc == CURLE_WEIRD_SERVER_REPLY || (rc == CURLE_UNSUPPORTED_PROTOCOL && notHttp)) {
            return QStringLiteral("The server at %1 did not answer in HTTP (an HTTP/0.9 or "
                                  "unreadable reply).")
                .arg(host);
        }
        if (rc == CURLE_OUT_OF_MEMORY && !bodyStarted) {
            // libcurl's answer to a header line beyond its limit (100 KB).
            return QStringLiteral("The server's answer was malformed: its headers are too long.");
        }
        switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return QStringLiteral("Only http and https addresses can be fetched: %1").arg(address);
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("The URL is not a valid address: %1").arg(QString::fromUtf8(url));
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("Could not find the server %1").arg(host);
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("Could not connect to %1 port %2").arg(host).arg(port);
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("The server %1 did not answer in time").arg(host);
        case CURLE_TOO_MANY_REDIRECTS:
            return QStringLiteral("Too many redirects: Maximum (%1) redirects followed")
                .arg(kHttpMaxRedirects);
        case CURLE_GOT_NOTHING:
            return QStringLiteral("The server %1 closed the connection without an answer")
                .arg(host);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return QStringLiteral("The connection to %1 was broken off").arg(host);
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("The connection closed before the whole file arrived.");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral("The secure connection to %1 could not be made").arg(host);
        default:
            return QString::fromUtf8(curl_easy_strerror(rc));
        }
    }

    void run() {
        applyLimit();
        owner->performing_.store(this);
        const CURLcode rc = curl_easy_perform(curl);
        // Connections closed later belong to the next transfer, or to none,
        // and nothing libcurl writes later lands in this transfer.
        owner->performing_.store(nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

        const bool aborted = abort.load();
        HttpResult result;
        long httpCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
        result.httpCode = int(httpCode);
        result.offsetBytes = offset;
        result.receivedBytes = received;

        result.totalBytes = totalBytes;
        const bool bodyFlowing = sinkOpen && !ignoreBody;
        // The order sets precedence: a callback's reason wins over an abort, and an abort wins
        // over libcurl's code. An abort seen in onBody therefore reports Disconnected, while the
        // idle timeout reports its own sentence.
        if (!failure.isEmpty()) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = failure;
            result.restartNeeded = restartNeeded;
        } else if (aborted) {
            result.outcome = HttpResult::Outcome::Disconnected;
        } else if (rc != CURLE_OK) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = curlErrorText(rc);
            // Marks a break that came during the body rather than before it.
            result.cutOff = bodyFlowing;
        } else if (bodyFlowing && bodyEndedShort(offset, received, totalBytes)) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = QStringLiteral("The connection closed before the whole file arrived.");
            result.cutOff = true;
        } else {
            result.outcome = HttpResult::Outcome::Complete;
        }

        if (sinkOpen) {
            QString error;
            // The sink learns whether the result is complete. A close failure turns a result that
            // was not failing into Failed, but never replaces an earlier error.
            if (!sink->close(result.complete(), error) &&
                result.outcome != HttpResult::Outcome::Failed) {
                result.outcome = HttpResult::Outcome::Failed;
                result.error = error;
            }
            // The last Work, WorkEnd and the deferred statuses queue without posting; Finished
            // then posts once, so they arrive in this order.
            pushWork(true);
            push(Event::of(Event::Kind::WorkEnd), false);
        }
        for (Event& e : deferred) {
            push(std::move(e), false);
        }
        Event done = Event::of(Event::Kind::Finished);
        done.result = result;
        push(std::move(done), true);
    }
};

// --- the client -----------------------------------------------------------

HttpClient::HttpClient(QObject* parent) : QObject(parent) {
    initCurlOnce();
    curl_ = curl_easy_init();
    CURL* c = static_cast<CURL*>(curl_);
    // Every request is made over HTTP/1.0, which is why pushStatus defers statuses once the body
    // has begun.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies in memory only
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kHttpReceiveBufferBytes);
    // No overall time limit; onProgress enforces the idle timeout instead.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    // An empty proxy turns proxy use off, even one named by the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals, which a handle used on a worker thread requires.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    // Kept so the destructor can free it after the handle's cleanup.
    headers_ = headers;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    // Progress must be on for the transfer-info callback to run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(c, CURLOPT_RESOLVER_START_FUNCTION, &Transfer::onResolverStart);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::onCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
}

// The abort flag makes the callbacks end perform, and join waits for the worker before the handle
// is cleaned up beneath it.
HttpClient::~HttpClient() {
    if (transfer_) {
        transfer_->abort = true;
        if (transfer_->worker.joinable()) {
            transfer_->worker.join();
        }
    }
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

bool HttpClient::setUserAgent(const QString& userAgent) {
    if (busy_) {
        return false; // the handle belongs to the worker until finished()
    }
    // libcurl keeps its own copy of the text.
    curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_USERAGENT, userAgent.toUtf8().constData());
    userAgent_ = userAgent;
    return true;
}

void HttpClient::setMaxReceiveBytesPerSecond(qint64 bytesPerSecond) {
    // A negative value becomes 0 (no limit); the worker picks it up at its next progress callback.
    maxReceiveBytesPerSecond_.store(std::max<qint64>(0, bytesPerSecond));
}

bool HttpClient::get(const QString& url, std::shared_ptr<BodySink> sink, const HttpResume& resume) {
    // Refused without any change while a transfer runs or when no sink is given.
    if (busy_ || !sink) {
        return false;
    }
    busy_ = true;
    auto t = std::make_shared<Transfer>();
    t->owner = this;
    t->curl = static_cast<CURL*>(curl_);
    t->sink = std::move(sink);
    t->url = url.toUtf8();
    t->resume = resume;
    // A negative resume point counts as 0, a fresh start.
    t->resume.fromBytes = std::max<qint64>(0, resume.fromBytes);
    t->idleTimeout = std::chrono::milliseconds(idleTimeoutMs_);

    CURL* c = t->curl;
    curl_easy_setopt(c, CURLOPT_URL, t->url.constData());
    const bool resuming = t->resume.fromBytes > 0;
    // fromBytes 1000 gives "1000-", from byte 1000 to the end.
    const QByteArray range = QByteArray::number(t->resume.fromBytes) + '-';
    // CURLOPT_RANGE only sends the header: a server that ignores it answers
    // 200 and the sink starts over, where a resume option would fail.
    curl_easy_setopt(c, CURLOPT_RANGE, resuming ? range.constData() : nullptr);
    // A resource that changed since the first response comes back whole.
    curl_slist* headers = static_cast<curl_slist*>(headers_);
    // A validator holding CR or LF could add header lines, so it is sent only without them. The
    // list repeats the fixed headers because a list replaces them wholesale.
    if (resuming && !t->resume.validator.isEmpty() && !t->resume.validator.contains('\n') &&
        !t->resume.validator.contains('\r')) {
        t->requestHeaders = curl_slist_append(nullptr, "Accept: text/html, */*");
        t->requestHeaders = curl_slist_append(t->requestHeaders, "Content-Type: text/html");
        t->requestHeaders =
            curl_slist_append(t->requestHeaders, ("If-Range: " + t->resume.validator).constData());
        headers = t->requestHeaders;
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errorBuffer);
    // The callbacks get the raw pointer; transfer_ keeps the Transfer alive until deliver resets
    // it after the join.
    Transfer* raw = t.get();
    curl_easy_setopt(c, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, raw);
    curl_easy_setopt(c, CURLOPT_RESOLVER_START_DATA, raw);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, raw);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, raw);

    transfer_ = t;
    // The worker starts only after every option is set; from here the handle belongs to it.
    t->worker = std::thread([raw] { raw->run(); });
    return true;
}

void HttpClient::disconnect() {
    if (transfer_) {
        // Only raises the flag; the end still comes through finished, as Disconnected unless a
        // failure was already recorded.
        transfer_->abort = true;
    }
}

void HttpClient::deliver() {
    if (delivering_) {
        return; // a handler runs a nested event loop: the outer round goes on after it
    }
    delivering_ = true;
    // The local copy keeps the Transfer alive while signals run, even if a handler resets
    // transfer_.
    std::shared_ptr<Transfer> t = transfer_;
    while (t) {
        std::vector<Transfer::Event> batch;
        {
            std::lock_guard lock(t->mutex);
            batch.swap(t->events);
            // Cleared under the lock, so a push that arrives during emission posts a new call, and
            // the loop drains again.
            t->deliveryPosted = false;
        }
        if (batch.empty()) {
            break;
        }
        for (Transfer::Event& event : batch) {
            switch (event.kind) {
            case Transfer::Event::Kind::Status:
                emit status(event.status, event.text);
                break;
            case Transfer::Event::Kind::WorkBegin:
                emit workBegin(event.value);
                break;
            case Transfer::Event::Kind::Work:
                emit work(event.value);
                break;
            case Transfer::Event::Kind::WorkEnd:
                emit workEnd();
                break;
            case Transfer::Event::Kind::Finished:
                // Finished is the worker's last push, so the join waits only for the thread to
                // return.
                t->worker.join();
                transfer_.reset();
                // All state is reset before the emit, so a handler can call get at once.
                busy_ = false;
                delivering_ = false;
                // The last event: a handler may start the next request.
                emit finished(event.result);
                return;
            }
        }
    }
    delivering_ = false;
}

} // namespace retrieval
