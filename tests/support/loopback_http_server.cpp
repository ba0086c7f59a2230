#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace chtest {

namespace {

// Loops over partial sends; MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// SIGPIPE. Returns false on any error or zero-byte send.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// The unsigned char parameter keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Text made only of whitespace gives an empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// Keys are lowercased when the head is parsed, so callers must pass a lowercase name; a missing
// field gives an empty string.
std::string HttpRequest::field(const std::string& lowerName) const {
    const auto it = fields.find(lowerName);
    return it == fields.end() ? std::string() : it->second;
}

namespace {

// The generated body repeats with a period that no buffer size divides.
constexpr std::int64_t kPatternPeriod = 65521;

// Built once on first use and shared by every connection thread. Byte i is (i*7 + i/251) % 251, so
// byte 300 is (2100 + 1) % 251 = 93.
const std::string& patternTable() {
    static const std::string table = [] {
        std::string t(std::size_t(kPatternPeriod), '\0');
        for (std::int64_t i = 0; i < kPatternPeriod; ++i) {
            t[std::size_t(i)] = char((i * 7 + i / 251) % 251);
        }
        // The body starts as an MPEG transport stream does (a sync byte at
        // each of the first packets), so the queue takes it for a video.
        for (std::size_t at = 0; at < 512; at += 188) {
            // With at below 512 in steps of 188, positions 0, 188 and 376 are set.
            t[at] = char(0x47);
        }
        return t;
    }();
    return table;
}

// Replaces out with count bytes of the endless pattern from offset, wrapping at the period: offset
// 65500 with count 50 copies 21 bytes from 65500, then 29 from 0.
void fillPattern(std::string& out, std::int64_t offset, std::int64_t count) {
    const std::string& table = patternTable();
    out.clear();
    while (count > 0) {
        const std::int64_t at = offset % kPatternPeriod;
        const std::int64_t n = std::min(count, kPatternPeriod - at);
        out.append(table, std::size_t(at), std::size_t(n));
        offset += n;
        count -= n;
    }
}

} // namespace

// index must not be negative, or the modulo gives a negative position.
char patternByte(std::int64_t index) {
    return patternTable()[std::size_t(index % kPatternPeriod)];
}

// Checks data against the pattern as if it began at offset; empty data always matches.
bool matchesPattern(const std::string& data, std::int64_t offset) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != patternByte(offset + std::int64_t(i))) {
            return false;
        }
    }
    return true;
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the kernel choose a free port, which getsockname reads back into port_.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("loopback server: cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, so port_ and listenFd_ are set before any connection is served.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stopping_ is set first so the accept loop returns when the shutdown makes accept fail. The
// accept thread is joined before connections_ is swapped out, so no thread can be added
// afterwards. Shutting open sockets wakes serve threads blocked in poll or recv. The join happens
// outside the lock because each serve thread takes mutex_ to drop its socket.
LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        for (int fd : openSockets_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
}

// A second call for the same path replaces the earlier handler.
void LoopbackHttpServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

void LoopbackHttpServer::routePrefix(const std::string& prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    prefixRoutes_[prefix] = std::move(handler);
}

void LoopbackHttpServer::route(const std::string& path, HttpResponse fixed) {
    // Each request gets its own copy of the fixed response.
    route(path, [fixed](const HttpRequest&) { return fixed; });
}

std::string LoopbackHttpServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches path as a prefix of the full target, query included, so "/" counts every request.
int LoopbackHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(requests_.begin(), requests_.end(), [&path](const HttpRequest& r) {
        return r.target.rfind(path, 0) == 0;
    }));
}

// Sums the body bytes actually sent, never headers, over every target that starts with path.
std::int64_t LoopbackHttpServer::bytesSent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    for (const auto& [target, bytes] : bytesSent_) {
        if (target.rfind(path, 0) == 0) {
            total += bytes;
        }
    }
    return total;
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        // stopping_ is checked again under the lock, so the destructor's swap cannot miss a thread
        // added in the same moment.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        openSockets_.push_back(fd);
        const int connection = ++connectionCount_;
        connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

// The fd leaves openSockets_ before close, so the destructor never shuts down a descriptor number
// the system has since reused.
void LoopbackHttpServer::resetAndForget(int fd) {
    // Closing with a zero linger time resets the connection.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    {
        std::lock_guard lock(mutex_);
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), fd),
                           openSockets_.end());
    }
    ::close(fd);
}

// One pass of the outer loop per request on a keep-alive connection. Only the parsed head is
// erased from head, so bytes of a following request already read stay for the next pass.
void LoopbackHttpServer::serve(int fd, int connection) {
    std::string head;
    char buffer[4096];
    bool again = true;
    while (again) {
        again = false;
        // Reads until the blank line ending the head or until 64 KiB have arrived. Each poll waits
        // at most 100 ms so the thread notices stopping_.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                if (stopping_) {
                    break;
                }
                continue;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, std::size_t(got));
        }
        // If no full head came (peer closed, size cap, or stopping), nothing is answered and the
        // connection closes.
        const auto end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            HttpRequest request;
            request.connection = connection;
            request.head = head.substr(0, end + 4);
            const auto lineEnd = head.find("\r\n");
            const std::string line = head.substr(0, lineEnd);
            // The request line splits at its first and last space, with the target in between.
            const auto s1 = line.find(' ');
            const auto s2 = line.rfind(' ');
            request.method = line.substr(0, s1);
            request.target = line.substr(s1 + 1, s2 - s1 - 1);
            request.version = line.substr(s2 + 1);
            std::size_t at = lineEnd + 2;
            // Each header line is split at its first colon; lines without one are skipped and a
            // repeated name keeps its last value.
            while (at < end) {
                const auto next = head.find("\r\n", at);
                const std::string field = head.substr(at, next - at);
                const auto colon = field.find(':');
                if (colon != std::string::npos) {
                    request.fields[lower(field.substr(0, colon))] = trim(field.substr(colon + 1));
                }
                at = next + 2;
            }
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                // The query is cut off before routing. An exact route wins over every prefix, and
                // among prefixes the last match in map order wins.
                const std::string path = request.target.substr(0, request.target.find('?'));
                const auto it = routes_.find(path);
                if (it != routes_.end()) {
                    handler = it->second;
                } else {
                    for (const auto& [prefix, prefixHandler] : prefixRoutes_) {
                        if (path.rfind(prefix, 0) == 0) {
                            handler = prefixHandler; // ordered: a longer prefix comes later
                        }
                    }
                }
            }
            HttpResponse response;
            if (handler) {
                response = handler(request);
            } else {
                response.code = 404;
                response.reason = "Not Found";
                response.body = "not found";
            }

            // generatedBytes, when not negative, sets the body length without the body being
            // stored.
            const std::int64_t total = response.generatedBytes >= 0
                                           ? response.generatedBytes
                                           : std::int64_t(response.body.size());
            std::int64_t from = 0;
            std::int64_t count = total;
            const std::string range = request.field("range");
            std::string extra;
            std::string validator;
            // ETag and Last-Modified values are each wrapped in newlines, so If-Range must equal
            // one whole value: an ETag "v1" is stored as "\n\"v1\"\n".
            for (const auto& [name, value] : response.headers) {
                if (lower(name) == "etag" || lower(name) == "last-modified") {
                    validator += "\n" + value + "\n";
                }
            }
            const std::string ifRange = request.field("if-range");
            // Without If-Range, with ignoreIfRange, or with a matching validator the range is
            // served; otherwise the full body goes out with the handler's code.
            const bool unchanged = response.ignoreIfRange || ifRange.empty() ||
                                   validator.find("\n" + ifRange + "\n") != std::string::npos;
            // rangeNotSatisfiableTotal answers 416 to any bytes= range, whether or not honourRange
            // is set.
            if (response.rangeNotSatisfiableTotal >= 0 && range.rfind("bytes=", 0) == 0) {
                response.code = 416;
                response.reason = "Range Not Satisfiable";
                extra = "Content-Range: bytes */" +
                        std::to_string(response.rangeNotSatisfiableTotal) + "\r\n";
                count = 0;
            } else if (response.honourRange && unchanged && range.rfind("bytes=", 0) == 0) {
                const std::string rangeText = range.substr(6);
                const std::int64_t start = std::stoll(rangeText);
                // "bytes=a-b" ends at b (inclusive, cut to the body); "bytes=a-" at the end.
                const auto dash = rangeText.find('-');
                // With total 1000, "bytes=100-199" gives start 100, last 199 and count 100;
                // "bytes=900-" ends at 999; "bytes=500-2000" is cut to 999.
                std::int64_t last = total - 1;
                if (dash != std::string::npos && dash + 1 < rangeText.size() &&
                    std::isdigit(static_cast<unsigned char>(rangeText[dash + 1]))) {
                    last = std::min<std::int64_t>(std::stoll(rangeText.substr(dash + 1)), total - 1);
                }
                // A start at or past the end, or an end before the start, gives 416 with the real
                // total.
                if (start >= total || last < start) {
                    response.code = 416;
                    response.reason = "Range Not Satisfiable";
                    extra = "Content-Range: bytes */" + std::to_string(total) + "\r\n";
                    count = 0;
                } else {
                    response.code = 206;
                    response.reason = "Partial Content";
                    from = start;
                    count = last - start + 1;
                    extra = "Content-Range: bytes " + std::to_string(start) + "-" +
                            std::to_string(last) + "/" + std::to_string(total) + "\r\n";
                }
            }
            // The delay comes after the request is recorded and before any byte is written.
            if (response.requestDelayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(response.requestDelayMs));
            }
            // The connection is reset before the status line, so the client gets no response at
            // all.
            if (response.resetAtOnce) {
                resetAndForget(fd);
                return;
            }
            // The status line always says HTTP/1.0, whatever version was asked for; any
            // Content-Range line follows it.
            std::string out = "HTTP/1.0 " + std::to_string(response.code) + " " + response.reason +
                              "\r\n" + extra;
            for (const auto& [name, value] : response.headers) {
                out += name + ": " + value + "\r\n";
            }
            if (response.keepAlive) {
                out += "Connection: keep-alive\r\n";
            }
            if (response.announceLength) {
                // announcedBytes can name a length other than what is sent; otherwise the range
                // length is used, which is 0 for a 416.
                const std::int64_t announced =
                    response.announcedBytes >= 0 ? response.announcedBytes : count;
                out += "Content-Length: " + std::to_string(announced) + "\r\n";
            }
            out += "\r\n";
            // In http09 mode no status line or headers are written, only body bytes.
            bool ok = response.http09 || sendAll(fd, out.data(), out.size());

            // cutAfterBytes ends the body early while Content-Length still announces count.
            std::int64_t limit = count;
            if (response.cutAfterBytes >= 0) {
                limit = std::min(limit, response.cutAfterBytes);
            }
            const std::int64_t block =
                response.chunkBytes > 0 ? response.chunkBytes : std::int64_t(256 * 1024);
            std::string chunk;
            std::int64_t sent = 0;
            while (ok && sent < limit && !stopping_) {
                // After stallAfterBytes the connection stays open with nothing more sent until the
                // server stops.
                if (response.stallAfterBytes >= 0 && sent >= response.stallAfterBytes) {
                    while (!stopping_) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    break;
                }
                // The pause comes before each chunk, so the first one does not
                // arrive together with the headers.
                const auto resume = std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(response.chunkDelayMs);
                // Sleeps in 5 ms steps so a long chunkDelayMs cannot hold up the destructor.
                while (!stopping_ && std::chrono::steady_clock::now() < resume) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const std::int64_t n = std::min(block, limit - sent);
                // Bytes are indexed by absolute offset, so ranges line up: body "ab" with
                // repeatBody "xyz" gives repeatBody[(4 - 2) % 3], 'z', at offset 4.
                if (response.generatedBytes >= 0 && !response.repeatBody.empty()) {
                    chunk.clear();
                    for (std::int64_t i = from + sent; i < from + sent + n; ++i) {
                        const auto at = std::size_t(i);
                        chunk += at < response.body.size()
                                     ? response.body[at]
                                     : response.repeatBody[(at - response.body.size()) %
                                                           response.repeatBody.size()];
                    }
                } else if (response.generatedBytes >= 0) {
                    fillPattern(chunk, from + sent, n);
                } else {
                    chunk = response.body.substr(std::size_t(from + sent), std::size_t(n));
                }
                ok = sendAll(fd, chunk.data(), chunk.size());
                sent += n;
                if (ok) {
                    std::lock_guard lock(mutex_);
                    // Counted per full target, and only after the block was sent in full.
                    bytesSent_[request.target] += n;
                }
            }
            // When a cut stops the body short, resetOnCut resets the connection instead of closing
            // it in order.
            if (ok && response.resetOnCut && response.cutAfterBytes >= 0 && sent < count) {
                resetAndForget(fd);
                return;
            }
            head.erase(0, end + 4);
            // The connection is reused only if the whole announced body went out.
            again = ok && response.keepAlive && sent == count && !stopping_;
        }
    }
    {
        // Normal end: the socket leaves openSockets_, then the write-side shutdown sends the peer
        // an orderly end before close.
        std::lock_guard lock(mutex_);
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), fd),
                           openSockets_.end());
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace chtest
