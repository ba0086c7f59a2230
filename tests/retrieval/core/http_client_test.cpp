#include "retrieval/core/http_client.h"

#include "loopback_http_server.h"
#include "wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using chtest::HttpResponse;
using chtest::LoopbackHttpServer;
using retrieval::HttpClient;
using retrieval::HttpResult;
using retrieval::HttpStatus;
using Outcome = retrieval::HttpResult::Outcome;

namespace {

// Everything one request raised, in order.
struct Recording {
    std::vector<std::string> events; // "status:...", "begin:N", "work:N", "end"
    std::vector<qint64> work;
    std::vector<HttpStatus> statuses;
    qint64 begin = -1;
    std::optional<HttpResult> result;
};

class HttpClientTest : public testing::Test {
protected:
    // Runs one GET to its end and records its events.
    Recording fetch(const std::string& url, std::shared_ptr<retrieval::BodySink> sink,
                    retrieval::HttpResume resume = {}, std::function<void(qint64)> onWork = {}) {
        Recording r;
        QObject scope;
        QObject::connect(&client, &HttpClient::status, &scope,
                         [&](HttpStatus code, const QString& text) {
                             r.statuses.push_back(code);
                             r.events.push_back("status:" + text.toStdString());
                         });
        QObject::connect(&client, &HttpClient::workBegin, &scope, [&](qint64 n) {
            r.begin = n;
            r.events.push_back("begin:" + std::to_string(n));
        });
        QObject::connect(&client, &HttpClient::work, &scope, [&](qint64 n) {
            r.work.push_back(n);
            r.events.push_back("work:" + std::to_string(n));
            if (onWork) {
                onWork(n);
            }
        });
        QObject::connect(&client, &HttpClient::workEnd, &scope, [&] { r.events.push_back("end"); });
        QObject::connect(&client, &HttpClient::finished, &scope,
                         [&](const HttpResult& result) { r.result = result; });
        EXPECT_TRUE(client.get(QString::fromStdString(url), std::move(sink), resume));
        EXPECT_TRUE(chtest::waitUntil([&] { return r.result.has_value(); }, 20000));
        EXPECT_FALSE(client.busy());
        return r;
    }

    QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    LoopbackHttpServer server;
    HttpClient client;
    QTemporaryDir dir;
};

HttpResponse generated(std::int64_t bytes) {
    HttpResponse r;
    r.generatedBytes = bytes;
    return r;
}

TEST_F(HttpClientTest, SendsTheFixedRequestAndDeliversEventsInOrder) {
    HttpResponse page;
    page.body = "<html>hello</html>";
    server.route("/page", page);
    auto sink = std::make_shared<retrieval::MemorySink>();
    const Recording r = fetch(server.url("/page?v=1"), sink);

    ASSERT_EQ(server.requests().size(), 1u);
    const chtest::HttpRequest seen = server.requests().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/page?v=1");
    EXPECT_EQ(seen.version, "HTTP/1.0");
    EXPECT_EQ(seen.field("user-agent"), retrieval::kHttpUserAgent);
    EXPECT_EQ(seen.field("accept"), "text/html, */*");
    EXPECT_EQ(seen.field("content-type"), "text/html");
    EXPECT_EQ(seen.field("range"), "");

    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->outcome, Outcome::Complete);
    EXPECT_EQ(r.result->httpCode, 200);
    EXPECT_EQ(sink->body(), "<html>hello</html>");

    // The client's own status texts, then the body's events, then closing.
    ASSERT_GE(r.events.size(), 8u);
    EXPECT_EQ(r.events[0], "status:Resolving hostname 127.0.0.1.");
    EXPECT_EQ(r.events[1], "status:Connecting to 127.0.0.1.");
    EXPECT_EQ(r.events[2], "status:Connected.");
    EXPECT_EQ(r.events[3], "begin:18");
    EXPECT_EQ(r.events[4], "work:18");
    EXPECT_EQ(r.events[5], "end");
    EXPECT_EQ(r.events[6], "status:Disconnecting.");
    EXPECT_EQ(r.events[7], "status:Disconnected.");
}

TEST_F(HttpClientTest, KeepsCookiesSetOnARedirectAndSendsThemBack) {
    HttpResponse redirect;
    redirect.code = 302;
    redirect.reason = "Found";
    redirect.headers = {{"Location", "/landing"}, {"Set-Cookie", "session=abc123; Path=/"}};
    server.route("/start", redirect);
    HttpResponse landing;
    landing.body = "landed";
    server.route("/landing", landing);

    auto sink = std::make_shared<retrieval::MemorySink>();
    const Recording r = fetch(server.url("/start"), sink);
    EXPECT_EQ(r.result->outcome, Outcome::Complete);
    EXPECT_EQ(sink->body(), "landed");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/landing");
    EXPECT_EQ(requests[1].field("cookie"), "session=abc123");
    // Only the final body raises the work events.
    EXPECT_EQ(r.begin, 6);

    // The next request of the same client still carries the cookie.
    fetch(server.url("/landing"), std::make_shared<retrieval::MemorySink>());
    EXPECT_EQ(server.requests().back().field("cookie"), "session=abc123");
}

TEST_F(HttpClientTest, FailuresCarryAClearText) {
    HttpResponse notFound;
    notFound.code = 404;
    notFound.reason = "Not Found";
    notFound.body = "error page body";
    server.route("/missing", notFound);
    HttpResponse broken = notFound;
    broken.code = 500;
    broken.reason = "Internal Server Error";
    server.route("/broken", broken);
    HttpResponse loop;
    loop.code = 302;
    loop.reason = "Found";
    loop.headers = {{"Location", "/loop"}};
    server.route("/loop", loop);
    HttpResponse toFile = loop;
    toFile.headers = {{"Location", "file:///etc/passwd"}};
    server.route("/tofile", toFile);
    HttpResponse toFtp = loop;
    toFtp.headers = {{"Location", "ftp://127.0.0.1/x.flv"}};
    server.route("/toftp", toFtp);
    HttpResponse hugeHeader;
    hugeHeader.headers = {{"X-Filler", std::string(1024 * 1024, 'a')}};
    hugeHeader.body = "body";
    server.route("/huge-header", hugeHeader);

    struct Case {
        std::string url;
        std::string errorContains;
    };
    const std::vector<Case> cases{
        {server.url("/missing"), "HTTP/1.0 404 Not Found"},
        {server.url("/broken"), "HTTP/1.0 500 Internal Server Error"},
        {server.url("/loop"), "Maximum (15) redirects followed"},
        {"http://127.0.0.1:9/x", "Could not connect to 127.0.0.1 port 9"},
        {"file:///etc/passwd", "Only http and https addresses can be fetched: file:///etc/passwd"},
        {"ftp://127.0.0.1/x.flv", "Only http and https"},
        {server.url("/tofile"), "Only http and https"},
        {server.url("/toftp"), "Only http and https"},
        {"", "URL"},
        {"not an address", "URL"},
        {server.url("/huge-header"), "The server's answer was malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto sink = std::make_shared<retrieval::MemorySink>();
        const Recording r = fetch(c.url, sink);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->outcome, Outcome::Failed);
        EXPECT_NE(r.result->error.toStdString().find(c.errorContains), std::string::npos)
            << r.result->error.toStdString();
        // Neither an error body nor a forbidden target reaches the sink.
        EXPECT_TRUE(sink->body().isEmpty());
        EXPECT_EQ(r.begin, -1);
    }
}

TEST_F(HttpClientTest, AnnouncedOrNotTheBodyArrivesWhole) {
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce);
        HttpResponse body = generated(200000);
        body.announceLength = announce;
        server.route("/body", body);
        const QString path = dir.filePath(announce ? "a.flv" : "b.flv");
        const Recording r = fetch(server.url("/body"), std::make_shared<retrieval::FileSink>(path));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->outcome, Outcome::Complete);
        EXPECT_EQ(r.begin, announce ? 200000 : 0);
        ASSERT_FALSE(r.work.empty());
        EXPECT_EQ(r.work.back(), 200000);
        EXPECT_TRUE(std::is_sorted(r.work.begin(), r.work.end()));
        const QByteArray data = readFile(path);
        EXPECT_EQ(data.size(), 200000);
        EXPECT_TRUE(chtest::matchesPattern(data.toStdString()));
    }
}

TEST_F(HttpClientTest, PacedChunksEachRaiseProgress) {
    HttpResponse paced = generated(3000);
    paced.chunkBytes = 1024;
    paced.chunkDelayMs = 250; // each chunk its own event while the UI thread keeps up
    server.route("/paced", paced);
    const Recording r = fetch(server.url("/paced"), std::make_shared<retrieval::MemorySink>());
    EXPECT_EQ(r.begin, 3000);
    EXPECT_EQ(r.work, (std::vector<qint64>{1024, 2048, 3000}));
}

TEST_F(HttpClientTest, ProgressIsCoalescedWhateverTheChunkSize) {
    server.route("/big", generated(64 * 1024 * 1024));
    QElapsedTimer clock;
    clock.start();
    const Recording r =
        fetch(server.url("/big"), std::make_shared<retrieval::FileSink>(dir.filePath("big")));
    const double seconds = clock.elapsed() / 1000.0;
    EXPECT_EQ(r.result->outcome, Outcome::Complete);
    EXPECT_EQ(r.work.back(), 64 * 1024 * 1024);
    // 65536 chunks of 1024 bytes, but only a few dozen events a second.
    EXPECT_LE(double(r.work.size()), 30.0 * seconds + 3.0) << r.work.size() << " in " << seconds;
}

TEST_F(HttpClientTest, DisconnectFromInsideAProgressEventEndsWithoutError) {
    HttpResponse slow = generated(1024 * 1024);
    slow.chunkBytes = 4096;
    slow.chunkDelayMs = 10;
    server.route("/slow", slow);
    auto sink = std::make_shared<retrieval::MemorySink>();
    const Recording r = fetch(server.url("/slow"), sink, {}, [&](qint64 soFar) {
        if (soFar >= 8192) {
            client.disconnect();
        }
    });
    EXPECT_EQ(r.result->outcome, Outcome::Disconnected);
    EXPECT_TRUE(r.result->error.isEmpty());
    EXPECT_LT(sink->body().size(), 1024 * 1024);
    EXPECT_EQ(r.result->receivedBytes, sink->body().size());
    EXPECT_TRUE(chtest::matchesPattern(sink->body().toStdString()));
    EXPECT_EQ(r.events.back(), "status:Disconnected.");
}

TEST_F(HttpClientTest, DisconnectWhileTheServerSaysNothing) {
    HttpResponse silent = generated(10);
    silent.chunkBytes = 1;
    silent.chunkDelayMs = 60000; // one byte, then a long silence
    server.route("/silent", silent);
    auto sink = std::make_shared<retrieval::MemorySink>();
    ASSERT_TRUE(client.get(QString::fromStdString(server.url("/silent")), sink));
    std::optional<HttpResult> result;
    QObject::connect(&client, &HttpClient::finished, [&](const HttpResult& r) { result = r; });
    chtest::waitUntil([&] { return !server.requests().empty(); });
    QElapsedTimer clock;
    clock.start();
    client.disconnect();
    ASSERT_TRUE(chtest::waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(result->outcome, Outcome::Disconnected);
}

TEST_F(HttpClientTest, OneRequestAtATime) {
    HttpResponse slow = generated(50000);
    slow.chunkBytes = 10000;
    slow.chunkDelayMs = 50;
    server.route("/slow", slow);
    auto first = std::make_shared<retrieval::MemorySink>();
    std::optional<HttpResult> result;
    QObject::connect(&client, &HttpClient::finished, [&](const HttpResult& r) { result = r; });
    ASSERT_TRUE(client.get(QString::fromStdString(server.url("/slow")), first));
    EXPECT_TRUE(client.busy());
    EXPECT_FALSE(client.get(QString::fromStdString(server.url("/slow")),
                            std::make_shared<retrieval::MemorySink>()));
    ASSERT_TRUE(chtest::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(first->body().size(), 50000);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, ACutConnectionIsAnError) {
    HttpResponse cut = generated(100000);
    cut.cutAfterBytes = 40000;
    server.route("/cut", cut);
    const QString path = dir.filePath("cut.part");
    const Recording r = fetch(server.url("/cut"), std::make_shared<retrieval::FileSink>(path));
    EXPECT_EQ(r.result->outcome, Outcome::Failed);
    EXPECT_FALSE(r.result->error.isEmpty());
    EXPECT_EQ(r.result->receivedBytes, 40000);
    // What arrived is kept for a resume.
    EXPECT_EQ(readFile(path).size(), 40000);
}

TEST_F(HttpClientTest, ResumesByRangeOrStartsOverWhenTheServerIgnoresIt) {
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges);
        HttpResponse body = generated(100000);
        body.honourRange = ranges;
        server.route("/video", body);
        const QString path = dir.filePath(ranges ? "r.part" : "n.part");
        {
            QFile part(path);
            ASSERT_TRUE(part.open(QIODevice::WriteOnly));
            std::string head(30000, '\0');
            for (int i = 0; i < 30000; ++i) {
                head[std::size_t(i)] = chtest::patternByte(i);
            }
            part.write(head.data(), qint64(head.size()));
        }
        const Recording r = fetch(server.url("/video"), std::make_shared<retrieval::FileSink>(path),
                                  {30000, -1, {}});
        EXPECT_EQ(server.requests().back().field("range"), "bytes=30000-");
        EXPECT_EQ(r.result->outcome, Outcome::Complete);
        EXPECT_EQ(r.result->offsetBytes, ranges ? 30000 : 0);
        EXPECT_EQ(r.result->receivedBytes, ranges ? 70000 : 100000);
        // Size and progress count the whole resource either way.
        EXPECT_EQ(r.begin, 100000);
        EXPECT_EQ(r.work.back(), 100000);
        const QByteArray data = readFile(path);
        EXPECT_EQ(data.size(), 100000);
        EXPECT_TRUE(chtest::matchesPattern(data.toStdString()));
    }
}

// A server that keeps connections alive: libcurl keeps the connection after
// its transfer ended, reuses it for the next request and closes it later,
// with a transfer that did not open it, or with none when the client goes.
TEST_F(HttpClientTest, AConnectionOutlivesTheTransferThatOpenedIt) {
    HttpResponse body = generated(20000);
    body.honourRange = true;
    body.keepAlive = true;
    server.route("/video", body);
    HttpResponse last;
    last.body = "<html>last</html>"; // and the server closes
    server.route("/page", last);
    const QString path = dir.filePath("kept.part");
    {
        QFile part(path);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(QByteArray::fromStdString(std::string(5000, '\0')));
    }
    const Recording resumed =
        fetch(server.url("/video"), std::make_shared<retrieval::FileSink>(path), {5000, 20000, {}});
    EXPECT_EQ(resumed.result->outcome, Outcome::Complete);
    EXPECT_EQ(resumed.result->offsetBytes, 5000);
    // The connection stays open after the resume.
    EXPECT_EQ(resumed.events.back(), "end");

    auto page = std::make_shared<retrieval::MemorySink>();
    const Recording next = fetch(server.url("/page"), page);
    EXPECT_EQ(next.result->outcome, Outcome::Complete);
    EXPECT_EQ(page->body(), "<html>last</html>");
    const std::vector<chtest::HttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection, seen[0].connection);
    // Its close is reported by the transfer under way.
    ASSERT_GE(next.events.size(), 2u);
    EXPECT_EQ(next.events[next.events.size() - 2], "status:Disconnecting.");
    EXPECT_EQ(next.events.back(), "status:Disconnected.");

    // One more kept open, closed when the client goes (the fixture's end).
    const Recording again = fetch(server.url("/video"), std::make_shared<retrieval::MemorySink>());
    EXPECT_EQ(again.result->outcome, Outcome::Complete);
}

TEST_F(HttpClientTest, ResumingAWholeFileCompletesOnlyWhenTheFirstLengthSaysSo) {
    HttpResponse body = generated(5000);
    body.honourRange = true;
    server.route("/video", body);
    const QString path = dir.filePath("whole.part");
    QFile part(path);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(QByteArray(5000, 'x'));
    part.close();
    const Recording whole =
        fetch(server.url("/video"), std::make_shared<retrieval::FileSink>(path), {5000, 5000, {}});
    EXPECT_EQ(whole.result->outcome, Outcome::Complete);
    EXPECT_EQ(readFile(path), QByteArray(5000, 'x'));
    // Without a first length (or with another one) "nothing left" proves nothing.
    for (const qint64 first : {qint64(-1), qint64(9000)}) {
        const Recording r = fetch(server.url("/video"), std::make_shared<retrieval::FileSink>(path),
                                  {5000, first, {}});
        EXPECT_EQ(r.result->outcome, Outcome::Failed);
        EXPECT_TRUE(r.result->restartNeeded);
    }
}

TEST_F(HttpClientTest, AFileThatCannotBeWrittenFailsTheRequest) {
    server.route("/video", generated(300000));
    struct Case {
        QString path;
        QString errorStart;
    };
    const QString missing = dir.filePath("gone/flv0video.flv.part");
    const QString link = dir.filePath("link.part");
    QFile::link(dir.filePath("elsewhere"), link);
    for (const Case& c :
         {Case{missing, "Cannot write " + missing + ": No such file or directory"},
          // Only a regular file, never through a link.
          Case{"/dev/full", "Cannot write /dev/full: it is not a regular file"},
          Case{link, "Cannot write " + link + ": it is a symbolic link, which is not followed"}}) {
        SCOPED_TRACE(c.path.toStdString());
        const Recording r =
            fetch(server.url("/video"), std::make_shared<retrieval::FileSink>(c.path));
        EXPECT_EQ(r.result->outcome, Outcome::Failed);
        EXPECT_TRUE(r.result->error.startsWith(c.errorStart)) << r.result->error.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

TEST_F(HttpClientTest, NothingReceivedForTheIdleTimeFailsKeepingTheBytes) {
    HttpResponse stalls = generated(100000);
    stalls.chunkBytes = 4096;
    stalls.stallAfterBytes = 4096;
    server.route("/stalls", stalls);
    client.setIdleTimeoutMs(1000);
    const QString path = dir.filePath("stall.part");
    const Recording r = fetch(server.url("/stalls"), std::make_shared<retrieval::FileSink>(path));
    EXPECT_EQ(r.result->outcome, Outcome::Failed);
    EXPECT_EQ(r.result->error, "The server sent nothing for 1 seconds");
    EXPECT_EQ(readFile(path).size(), 4096);
}

} // namespace
