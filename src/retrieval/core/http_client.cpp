#include "retrieval/core/http_client.h"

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

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

bool startsWithNoCase(const QByteArray& line, const char* prefix) {
    return line.toLower().startsWith(prefix);
}

qint64 headerNumber(const QByteArray& line) {
    bool ok = false;
    const qint64 value = line.mid(line.indexOf(':') + 1).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

// --- sinks ----------------------------------------------------------------

bool MemorySink::open(qint64 offsetBytes, QString&) {
    if (offsetBytes == 0) {
        body_.clear();
    }
    return true;
}

bool MemorySink::write(const char* data, qint64 size, QString&) {
    body_.append(data, size);
    return true;
}

bool MemorySink::close(bool, QString&) {
    return true;
}

bool FileSink::open(qint64 offsetBytes, QString& error) {
    file_.setFileName(path_);
    const bool opened = offsetBytes == 0 ? file_.open(QIODevice::WriteOnly | QIODevice::Truncate)
                                         : file_.open(QIODevice::ReadWrite);
    // A resumed body continues exactly at the offset, whatever lies past it.
    if (!opened || (offsetBytes > 0 && (!file_.resize(offsetBytes) || !file_.seek(offsetBytes)))) {
        error = QStringLiteral("Cannot write %1: %2").arg(path_, file_.errorString());
        file_.close();
        return false;
    }
    return true;
}

bool FileSink::writeBlock(QString& error) {
    const bool written = file_.write(block_) == block_.size() && file_.flush();
    block_.resize(0); // keeps its capacity
    if (!written) {
        error = QStringLiteral("Cannot write %1: %2").arg(path_, file_.errorString());
    }
    return written;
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
    const bool written = block_.isEmpty() || writeBlock(error);
    file_.close();
    return written;
}

// --- the transfer ---------------------------------------------------------

struct HttpClient::Transfer {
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
    qint64 resumeFromBytes = 0;
    std::thread worker;
    std::atomic<bool> abort{false};

    // Shared with the owner's thread.
    std::mutex mutex;
    std::vector<Event> events;
    bool deliveryPosted = false;

    // Worker only: the response whose headers are being read, and the body.
    QByteArray statusLine;
    int code = 0;
    qint64 contentLength = -1;
    qint64 rangeStart = -1;
    qint64 rangeTotal = -1;
    bool hasLocation = false;
    bool bodyStarted = false; // the final response's headers are in
    bool ignoreBody = false;
    bool sinkOpen = false;
    std::vector<Event> deferred; // statuses raised after the body started
    QString failure;             // a reason found by a callback (status line, sink error)
    qint64 offset = 0;
    qint64 received = 0;
    qint64 lastPostedWork = -1;
    Clock::time_point lastPost{};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void push(Event event, bool postNow) {
        std::lock_guard lock(mutex);
        // Consecutive progress collapses into its latest value.
        if (event.kind == Event::Kind::Work && !events.empty() &&
            events.back().kind == Event::Kind::Work) {
            events.back().value = event.value;
        } else {
            events.push_back(std::move(event));
        }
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
        if (code / 100 == 1 || (code / 100 == 3 && hasLocation)) {
            return true; // interim or redirect: libcurl goes on, its body is skipped
        }
        bodyStarted = true;
        if (code >= 400) {
            // A resume of a file that is already whole: nothing is left to send.
            if (code == 416 && resumeFromBytes > 0 && rangeTotal == resumeFromBytes) {
                offset = resumeFromBytes;
                ignoreBody = true;
            } else {
                failure = QString::fromLatin1(statusLine);
                return false;
            }
        } else if (code == 206) {
            if (rangeStart != resumeFromBytes) {
                failure = QStringLiteral("The server sent another part than asked for.");
                return false;
            }
            offset = rangeStart;
        } else {
            offset = 0; // the whole resource: the sink starts over
        }
        QString error;
        if (!sink->open(offset, error)) {
            failure = error;
            return false;
        }
        sinkOpen = true;
        lastPostedWork = offset; // progress starts from here, no event for nothing
        const qint64 expected =
            ignoreBody ? offset : (contentLength >= 0 ? offset + contentLength : 0);
        push(Event::of(Event::Kind::WorkBegin, expected), true);
        return true;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        if (line.startsWith("HTTP/")) {
            t->statusLine = line;
            const QList<QByteArray> parts = line.split(' ');
            t->code = parts.size() > 1 ? parts.at(1).toInt() : 0;
            t->contentLength = t->rangeStart = t->rangeTotal = -1;
            t->hasLocation = false;
        } else if (line.isEmpty()) {
            if (!t->headersDone()) {
                return 0;
            }
        } else if (startsWithNoCase(line, "content-length:")) {
            t->contentLength = headerNumber(line);
        } else if (startsWithNoCase(line, "location:")) {
            t->hasLocation = true;
        } else if (startsWithNoCase(line, "content-range:")) {
            // "bytes 100-999/1000" or "bytes */1000"
            const QByteArray rangeText = line.mid(line.indexOf(':') + 1).trimmed().mid(6);
            const int slash = rangeText.indexOf('/');
            const int dash = rangeText.indexOf('-');
            bool ok = false;
            const qint64 start = dash > 0 ? rangeText.left(dash).toLongLong(&ok) : -1;
            t->rangeStart = ok ? start : -1;
            const qint64 total = slash >= 0 ? rangeText.mid(slash + 1).toLongLong(&ok) : -1;
            t->rangeTotal = ok ? total : -1;
        }
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (t->abort.load(std::memory_order_relaxed)) {
            return 0;
        }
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

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        if (t->abort.load(std::memory_order_relaxed)) {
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
        t->pushStatus(HttpStatus::Resolving,
                      QUrl(QString::fromUtf8(effective ? effective : t->url.constData())).host());
        return 0;
    }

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

    static int onPrerequest(void* self, char*, char*, int, int) {
        static_cast<Transfer*>(self)->pushStatus(HttpStatus::Connected, {});
        return CURL_PREREQFUNC_OK;
    }

    static int onCloseSocket(void* self, curl_socket_t socketFd) {
        auto* t = static_cast<Transfer*>(self);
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

    void run() {
        const CURLcode rc = curl_easy_perform(curl);
        // Sockets closed later (with the handle) belong to no transfer.
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, nullptr);

        const bool aborted = abort.load();
        HttpResult result;
        long httpCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
        result.httpCode = int(httpCode);
        result.offsetBytes = offset;
        result.receivedBytes = received;

        if (!failure.isEmpty()) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = failure;
        } else if (aborted) {
            result.outcome = HttpResult::Outcome::Disconnected;
        } else if (rc != CURLE_OK) {
            result.outcome = HttpResult::Outcome::Failed;
            if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
                char* effective = nullptr;
                curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
                result.error = QStringLiteral("Only http and https addresses can be fetched: %1")
                                   .arg(QString::fromUtf8(effective ? effective : url.constData()));
            } else {
                result.error =
                    QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
            }
        } else if (!ignoreBody && contentLength >= 0 && received != contentLength) {
            result.outcome = HttpResult::Outcome::Failed;
            result.error = QStringLiteral("The connection closed before the whole body arrived.");
        } else {
            result.outcome = HttpResult::Outcome::Complete;
        }

        if (sinkOpen) {
            QString error;
            if (!sink->close(result.complete(), error) &&
                result.outcome != HttpResult::Outcome::Failed) {
                result.outcome = HttpResult::Outcome::Failed;
                result.error = error;
            }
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
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies in memory only
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kHttpReceiveBufferBytes);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    headers_ = headers;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(c, CURLOPT_RESOLVER_START_FUNCTION, &Transfer::onResolverStart);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::onCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, nullptr);
}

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

bool HttpClient::get(const QString& url, std::shared_ptr<BodySink> sink, qint64 resumeFromBytes) {
    if (busy_ || !sink) {
        return false;
    }
    busy_ = true;
    auto t = std::make_shared<Transfer>();
    t->owner = this;
    t->curl = static_cast<CURL*>(curl_);
    t->sink = std::move(sink);
    t->url = url.toUtf8();
    t->resumeFromBytes = std::max<qint64>(0, resumeFromBytes);

    CURL* c = t->curl;
    curl_easy_setopt(c, CURLOPT_URL, t->url.constData());
    const QByteArray range = QByteArray::number(t->resumeFromBytes) + '-';
    // CURLOPT_RANGE only sends the header: a server that ignores it answers
    // 200 and the sink starts over, where a resume option would fail.
    curl_easy_setopt(c, CURLOPT_RANGE, t->resumeFromBytes > 0 ? range.constData() : nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errorBuffer);
    Transfer* raw = t.get();
    curl_easy_setopt(c, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, raw);
    curl_easy_setopt(c, CURLOPT_RESOLVER_START_DATA, raw);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, raw);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, raw);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, raw);

    transfer_ = t;
    t->worker = std::thread([raw] { raw->run(); });
    return true;
}

void HttpClient::disconnect() {
    if (transfer_) {
        transfer_->abort = true;
    }
}

void HttpClient::deliver() {
    if (delivering_) {
        return; // a handler runs a nested event loop: the outer round goes on after it
    }
    delivering_ = true;
    std::shared_ptr<Transfer> t = transfer_;
    while (t) {
        std::vector<Transfer::Event> batch;
        {
            std::lock_guard lock(t->mutex);
            batch.swap(t->events);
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
                t->worker.join();
                transfer_.reset();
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
