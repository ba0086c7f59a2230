#include "retrieval/core/ranged_fetch.h"

#include "retrieval/core/part_file.h"

#include "loopback_http_server.h"
#include "wait_until.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

using chtest::HttpRequest;
using chtest::HttpResponse;
using chtest::LoopbackHttpServer;
using retrieval::ByteRange;
using retrieval::HttpResult;
using retrieval::RangedFetch;
using retrieval::RangedRequest;
using retrieval::RangePlan;
using Outcome = retrieval::HttpResult::Outcome;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// A file the server sends in ranges, with a validator.
HttpResponse rangedFile(std::int64_t bytes, const std::string& etag = "\"v1\"") {
    HttpResponse r;
    r.generatedBytes = bytes;
    r.honourRange = true;
    r.headers = {{"ETag", etag}, {"Accept-Ranges", "bytes"}};
    return r;
}

// A connection limited to about 3 MB/s, so a fetch is still under way when
// the test acts.
HttpResponse paced(HttpResponse r) {
    r.chunkBytes = 64 * 1024;
    r.chunkDelayMs = 20;
    return r;
}

// "bytes=a-b" as [a, b]; b is -1 for "bytes=a-".
std::pair<std::int64_t, std::int64_t> rangeOf(const HttpRequest& request) {
    const std::string range = request.field("range");
    if (range.rfind("bytes=", 0) != 0) {
        return {-1, -1};
    }
    const std::string asked = range.substr(6);
    const auto dash = asked.find('-');
    const std::int64_t first = std::stoll(asked.substr(0, dash));
    const std::string last = asked.substr(dash + 1);
    return {first, last.empty() ? -1 : std::stoll(last)};
}

struct Fetched {
    std::vector<qint64> begins;
    std::vector<qint64> work;
    std::optional<HttpResult> result;
};

class RangedFetchTest : public testing::Test {
protected:
    RangedFetchTest() {
        fetcher = std::make_unique<RangedFetch>();
        fetcher->setRetryDelaysMs({100, 200});
    }

    RangedRequest request(const std::string& path, qint64 total, QByteArray validator = "\"v1\"",
                          int connections = 4) {
        return {QString::fromStdString(server.url(path)), part, total, std::move(validator),
                connections};
    }

    // Runs one fetch to its end; onWork sees each progress value.
    Fetched fetch(const RangedRequest& req, const std::function<void(qint64)>& onWork = {}) {
        Fetched run;
        QObject scope;
        QObject::connect(fetcher.get(), &RangedFetch::workBegin, &scope,
                         [&](qint64 n) { run.begins.push_back(n); });
        QObject::connect(fetcher.get(), &RangedFetch::work, &scope, [&](qint64 n) {
            run.work.push_back(n);
            if (onWork) {
                onWork(n);
            }
        });
        QObject::connect(fetcher.get(), &RangedFetch::finished, &scope,
                         [&](const HttpResult& r) { run.result = r; });
        EXPECT_TRUE(fetcher->start(req));
        EXPECT_TRUE(chtest::waitUntil([&] { return run.result.has_value(); }, 120000));
        EXPECT_FALSE(fetcher->busy());
        return run;
    }

    std::string readPart() const {
        QFile f(part);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    void writePart(const std::string& bytes) const {
        QFile f(part);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }

    static std::string pattern(std::int64_t from, std::int64_t count) {
        std::string bytes(std::size_t(count), '\0');
        for (std::int64_t i = 0; i < count; ++i) {
            bytes[std::size_t(i)] = chtest::patternByte(from + i);
        }
        return bytes;
    }

    void expectWholeFile(std::int64_t total) const {
        const std::string held = readPart();
        EXPECT_EQ(std::int64_t(held.size()), total);
        EXPECT_TRUE(chtest::matchesPattern(held));
        EXPECT_FALSE(QFile::exists(retrieval::partRangesPath(part)));
    }

    std::vector<HttpRequest> requestsFor(const std::string& path) const {
        std::vector<HttpRequest> found;
        for (const HttpRequest& r : server.requests()) {
            if (r.target == path) {
                found.push_back(r);
            }
        }
        return found;
    }

    LoopbackHttpServer server;
    QTemporaryDir dir;
    QString part = dir.filePath(QStringLiteral("video.part"));
    std::unique_ptr<RangedFetch> fetcher;
};

TEST(RangedFetchFits, OnlyLargeFilesWithAValidatorAndConnections) {
    using retrieval::kRangedMinimumBytes;
    using retrieval::rangedFetchFits;
    EXPECT_TRUE(rangedFetchFits(kRangedMinimumBytes + 1, "\"tag\"", 2));
    EXPECT_TRUE(rangedFetchFits(kRangedMinimumBytes * 8, "Wed, 21 Oct 2026 07:28:00 GMT", 8));
    EXPECT_FALSE(rangedFetchFits(kRangedMinimumBytes, "\"tag\"", 4));
    EXPECT_FALSE(rangedFetchFits(kRangedMinimumBytes * 4, "", 4));
    EXPECT_FALSE(rangedFetchFits(kRangedMinimumBytes * 4, "\"tag\"", 1));
    EXPECT_FALSE(rangedFetchFits(-1, "\"tag\"", 4));
}

// The ranges asked for cover the file once, and what comes back is the file,
// whatever the ".part" held before: nothing, a single transfer's first bytes,
// or those bytes with the ranges of another version of the file.
TEST_F(RangedFetchTest, JoinsRangesIntoTheWholeFile) {
    struct Case {
        const char* name;
        std::int64_t heldBytes;
        const char* validatorHeader;
        bool staleRanges;
        std::int64_t expectedOffset;
    };
    const std::int64_t total = 20 * kMiB + 12345;
    const std::int64_t prefix = 3 * kMiB + 7;
    const Case cases[] = {
        {"fresh", 0, "ETag", false, 0},
        {"after a single transfer's start", prefix, "ETag", false, prefix},
        {"dated, not tagged", prefix, "Last-Modified", false, prefix},
        {"ranges of another version", prefix, "ETag", true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/file" + std::to_string(n++);
        const std::string validator =
            std::string(c.validatorHeader) == "ETag" ? "\"v1\"" : "Wed, 21 Oct 2026 07:28:00 GMT";
        // Paced, so no connection is done (and shares another's range) before
        // all four have asked.
        HttpResponse file = paced(rangedFile(total));
        file.headers = {{c.validatorHeader, validator}};
        server.route(path, file);
        retrieval::removePart(part);
        writePart(pattern(0, c.heldBytes));
        if (c.staleRanges) {
            QString error;
            ASSERT_TRUE(retrieval::writeRangePlan(
                part, retrieval::planRanges(total, "\"v0\"", 0, 4), error));
        }

        const Fetched run = fetch(request(path, total, QByteArray::fromStdString(validator)));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
        EXPECT_EQ(run.result->offsetBytes, c.expectedOffset);
        EXPECT_EQ(run.result->offsetBytes + run.result->receivedBytes, total);
        expectWholeFile(total);
        ASSERT_FALSE(run.begins.empty());
        EXPECT_EQ(run.begins.front(), total);
        ASSERT_FALSE(run.work.empty());
        EXPECT_TRUE(std::is_sorted(run.work.begin(), run.work.end()));
        EXPECT_EQ(run.work.back(), total);

        // Four closed ranges, each sent If-Range, that together are the rest.
        std::vector<HttpRequest> asked = requestsFor(path);
        ASSERT_GE(asked.size(), 4u);
        asked.resize(4);
        std::sort(asked.begin(), asked.end(), [](const HttpRequest& a, const HttpRequest& b) {
            return rangeOf(a).first < rangeOf(b).first;
        });
        std::int64_t next = c.expectedOffset;
        for (const HttpRequest& r : asked) {
            EXPECT_EQ(r.field("if-range"), validator);
            EXPECT_EQ(rangeOf(r).first, next);
            EXPECT_GE(rangeOf(r).second, rangeOf(r).first);
            next = rangeOf(r).second + 1;
        }
        EXPECT_EQ(next, total);
    }
}

// A range whose connection is closed or reset mid-way is asked again from
// the last byte it wrote; the other ranges go on.
TEST_F(RangedFetchTest, ContinuesACutRangeFromItsLastByte) {
    const std::int64_t total = 20 * kMiB;
    const std::int64_t secondStart = total / 4;
    const std::int64_t cutAfter = kMiB + 5;
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const std::string path = reset ? "/reset" : "/closed";
        auto cut = std::make_shared<std::atomic<bool>>(false);
        server.route(path, [=](const HttpRequest& r) {
            HttpResponse file = rangedFile(total);
            if (rangeOf(r).first == secondStart && !cut->exchange(true)) {
                file.cutAfterBytes = cutAfter;
                file.resetOnCut = reset;
            }
            return file;
        });
        retrieval::removePart(part);

        const Fetched run = fetch(request(path, total));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
        expectWholeFile(total);
        // The second range was asked again once, from where its bytes ended
        // (a reset may lose bytes in flight).
        std::vector<std::int64_t> again;
        for (const HttpRequest& r : requestsFor(path)) {
            if (rangeOf(r).first > secondStart && rangeOf(r).first <= secondStart + cutAfter) {
                again.push_back(rangeOf(r).first);
            }
        }
        ASSERT_EQ(again.size(), 1u);
        if (!reset) {
            EXPECT_EQ(again.front(), secondStart + cutAfter);
        }
    }
}

// The file changes on the server while its ranges come: an If-Range answered
// with the whole new file, or a server that ignores If-Range and sends a
// range of the new one. Either way the file starts over as the new version,
// and its ".part.info" says so.
TEST_F(RangedFetchTest, StartsOverWhenTheFileChanges) {
    const std::int64_t oldTotal = 20 * kMiB;
    const std::int64_t newTotal = 24 * kMiB + 3;
    const std::int64_t secondStart = oldTotal / 4;
    for (const bool ignoresIfRange : {false, true}) {
        SCOPED_TRACE(ignoresIfRange ? "If-Range ignored" : "If-Range honoured");
        const std::string path = ignoresIfRange ? "/ignores" : "/honours";
        // The second range is cut, and by the time it is asked again the
        // file is another.
        auto changed = std::make_shared<std::atomic<bool>>(false);
        server.route(path, [=](const HttpRequest& r) {
            if (changed->load()) {
                HttpResponse now = rangedFile(newTotal, "\"v2\"");
                now.ignoreIfRange = ignoresIfRange;
                return now;
            }
            HttpResponse file = rangedFile(oldTotal, "\"v1\"");
            if (rangeOf(r).first == secondStart) {
                file.cutAfterBytes = 512 * 1024;
                changed->store(true);
            }
            return file;
        });
        retrieval::removePart(part);
        QString error;
        ASSERT_TRUE(retrieval::writePartInfo(
            part, {QString::fromStdString(server.url(path)), oldTotal, "\"v1\""}, error));

        const Fetched run = fetch(request(path, oldTotal, "\"v1\""));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
        EXPECT_EQ(run.result->totalBytes, newTotal);
        expectWholeFile(newTotal);
        ASSERT_FALSE(run.begins.empty());
        EXPECT_EQ(run.begins.back(), newTotal);
        retrieval::PartInfo info;
        ASSERT_TRUE(retrieval::readPartInfo(part, info));
        EXPECT_EQ(info.totalBytes, newTotal);
        EXPECT_EQ(info.validator, "\"v2\"");
        int askedForNew = 0;
        for (const HttpRequest& r : requestsFor(path)) {
            askedForNew += r.field("if-range") == "\"v2\"" ? 1 : 0;
        }
        EXPECT_GE(askedForNew, 4);
    }
}

// A connection far slower than the others does not hold up the file: the
// idle ones take over the rest of its range, half by half.
TEST_F(RangedFetchTest, IdleConnectionsShareASlowRange) {
    const std::int64_t total = 20 * kMiB;
    const std::int64_t secondStart = total / 4;
    server.route("/uneven", [=](const HttpRequest& r) {
        HttpResponse file = rangedFile(total);
        if (rangeOf(r).first == secondStart) {
            file.chunkBytes = 16 * 1024; // about 300 KB/s: 16 s for its range alone
            file.chunkDelayMs = 50;
        }
        return file;
    });

    const Fetched run = fetch(request("/uneven", total));

    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
    expectWholeFile(total);
    int shared = 0;
    for (const HttpRequest& r : requestsFor("/uneven")) {
        const std::int64_t first = rangeOf(r).first;
        shared += first > secondStart && first < secondStart + total / 4 ? 1 : 0;
    }
    EXPECT_GE(shared, 1);
}

// A server that answers ranges with the whole file, or with another part than
// asked, gets one connection.
TEST_F(RangedFetchTest, FallsBackToOneConnectionWithoutRanges) {
    const std::int64_t total = 20 * kMiB + 1;
    {
        SCOPED_TRACE("200 to every range");
        HttpResponse whole;
        whole.generatedBytes = total;
        whole.headers = {{"ETag", "\"v1\""}};
        server.route("/whole", whole);
        retrieval::removePart(part);

        const Fetched run = fetch(request("/whole", total));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
        expectWholeFile(total);
        // The first answer became the file: no request after the first ones.
        EXPECT_LE(requestsFor("/whole").size(), 4u);
    }
    {
        SCOPED_TRACE("206 of another part");
        server.route("/misfit", [total](const HttpRequest& r) {
            HttpResponse file;
            file.generatedBytes = total;
            file.headers = {{"ETag", "\"v1\""}};
            if (!r.field("range").empty()) {
                file.code = 206;
                file.reason = "Partial Content";
                file.headers.push_back({"Content-Range", "bytes 0-" + std::to_string(total - 1) +
                                                             "/" + std::to_string(total)});
            }
            return file;
        });
        retrieval::removePart(part);

        const Fetched run = fetch(request("/misfit", total));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
        expectWholeFile(total);
        // The file came from one plain request (the server logs requests as
        // its threads read them, so not necessarily last).
        const std::vector<HttpRequest> asked = requestsFor("/misfit");
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const HttpRequest& r) { return r.field("range").empty(); }),
                  1);
    }
    {
        SCOPED_TRACE("the whole file, cut at the same byte every time");
        HttpResponse cut;
        cut.generatedBytes = total;
        cut.headers = {{"ETag", "\"v1\""}};
        cut.cutAfterBytes = 2 * kMiB;
        server.route("/cut", cut);
        retrieval::removePart(part);

        const Fetched run = fetch(request("/cut", total));

        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->outcome, Outcome::Failed);
        EXPECT_TRUE(run.result->cutOff);
        EXPECT_FALSE(run.result->error.isEmpty());
        // The first round, one that took the file further, one for each pause.
        EXPECT_LE(requestsFor("/cut").size(), 4u + 1u + 2u);
    }
}

// Stop ends every connection at once and keeps what arrived: the ranges say
// what the ".part" holds, and those bytes are the file's.
TEST_F(RangedFetchTest, StopEndsEveryConnectionAndKeepsTheRanges) {
    const std::int64_t total = 20 * kMiB;
    server.route("/slow", paced(rangedFile(total)));

    const Fetched run = fetch(request("/slow", total), [this](qint64 soFar) {
        if (soFar > 2 * kMiB) {
            fetcher->stop();
        }
    });

    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->outcome, Outcome::Disconnected);
    const qint64 held = run.result->offsetBytes + run.result->receivedBytes;
    EXPECT_GT(held, 2 * kMiB);
    EXPECT_LT(held, total);
    // Nothing is sent any more: every connection is gone (a chunk already
    // under way when the connection closed may still be counted).
    QThread::msleep(300);
    const std::int64_t sent = server.bytesSent("/slow");
    QThread::msleep(400);
    EXPECT_EQ(server.bytesSent("/slow"), sent);

    RangePlan plan;
    ASSERT_TRUE(retrieval::readRangePlan(part, plan));
    EXPECT_EQ(plan.totalBytes, total);
    EXPECT_EQ(plan.heldBytes(), held);
    const std::string bytes = readPart();
    for (const ByteRange& r : plan.ranges) {
        ASSERT_LE(r.startBytes + r.doneBytes, std::int64_t(bytes.size()));
        EXPECT_TRUE(chtest::matchesPattern(
            bytes.substr(std::size_t(r.startBytes), std::size_t(r.doneBytes)), r.startBytes));
    }
}

// A program that ends mid-fetch (here: its fetch destroyed, and the
// ".part.ranges" as it was some writes earlier, as a kill leaves it) is
// continued by the next one from the ranges it reads back.
TEST_F(RangedFetchTest, ContinuesFromTheRangesAnEndedProgramLeft) {
    const std::int64_t total = 20 * kMiB;
    server.route("/file", paced(rangedFile(total)));
    QByteArray earlier;
    {
        QObject scope;
        bool ended = false;
        qint64 earlierHeld = 0;
        QObject::connect(fetcher.get(), &RangedFetch::work, &scope, [&](qint64 soFar) {
            QFile sidecar(retrieval::partRangesPath(part));
            RangePlan written;
            if (earlier.isEmpty() && retrieval::readRangePlan(part, written) &&
                written.heldBytes() > 0 && sidecar.open(QIODevice::ReadOnly)) {
                earlier = sidecar.readAll();
                earlierHeld = written.heldBytes();
            }
            if (!earlier.isEmpty() && soFar > earlierHeld + 3 * kMiB) {
                ended = true;
            }
        });
        ASSERT_TRUE(fetcher->start(request("/file", total)));
        ASSERT_TRUE(chtest::waitUntil([&] { return ended; }, 60000));
        fetcher.reset(); // no Stop, no event
    }
    ASSERT_FALSE(earlier.isEmpty());
    {
        QFile sidecar(retrieval::partRangesPath(part));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(earlier);
    }
    RangePlan left;
    ASSERT_TRUE(retrieval::readRangePlan(part, left));
    ASSERT_GT(left.heldBytes(), 0);
    EXPECT_EQ(retrieval::heldBytes(part, total, "\"v1\""), left.heldBytes());
    const std::size_t before = requestsFor("/file").size();

    fetcher = std::make_unique<RangedFetch>();
    const Fetched run = fetch(request("/file", total));

    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->outcome, Outcome::Complete) << run.result->error.toStdString();
    EXPECT_EQ(run.result->offsetBytes, left.heldBytes());
    expectWholeFile(total);
    // Each range left unfinished was asked from where the ranges read back say.
    std::vector<std::int64_t> expected;
    for (const ByteRange& r : left.ranges) {
        if (!r.complete()) {
            expected.push_back(r.startBytes + r.doneBytes);
        }
    }
    // (Requests after those are idle connections sharing a range.)
    std::vector<std::int64_t> asked;
    const std::vector<HttpRequest> all = requestsFor("/file");
    ASSERT_GE(all.size(), before + expected.size());
    for (std::size_t i = before; i < before + expected.size(); ++i) {
        asked.push_back(rangeOf(all[i]).first);
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, expected);
}

} // namespace
