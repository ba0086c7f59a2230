// The queue's HTTP transfer handing a large file over to several
// connections, as ConnectionsPerFile allows, against the loopback server.

#include "retrieval/core/download_queue.h"

#include "platform/settings_store.h"
#include "platform/shell_opener.h"
#include "platform/user_options.h"
#include "retrieval/core/part_file.h"

#include "loopback_http_server.h"
#include "queue_view_stub.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <set>
#include <string>

using chtest::HttpRequest;
using chtest::HttpResponse;
using retrieval::DownloadQueue;
using retrieval::DownloadState;

namespace {

// 20 × 1024 × 1024 = 20,971,520 bytes; holdsWholeFile demands exactly this size.
constexpr std::int64_t kFileBytes = 20LL * 1024 * 1024;

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

// 20 MiB with a validator, each connection held to about 3 MB/s so a Stop
// lands mid-way.
HttpResponse largeFile() {
    // 64 KiB every 20 ms is 3,276,800 bytes/s, so one connection alone needs about 6.4 s for the
    // file. honourRange lets the server answer Range requests with only the asked bytes.
    HttpResponse r;
    r.generatedBytes = kFileBytes;
    r.honourRange = true;
    r.headers = {{"ETag", "\"v1\""}, {"Accept-Ranges", "bytes"}};
    r.chunkBytes = 64 * 1024;
    r.chunkDelayMs = 20;
    return r;
}

bool holdsWholeFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray data = f.readAll();
    // The pattern check catches a range written at the wrong offset, not just a size that is
    // short.
    return data.size() == kFileBytes && chtest::matchesPattern(data.toStdString());
}

// "bytes=a-b" closed at both ends.
bool closedRange(const HttpRequest& request) {
    const std::string range = request.field("range");
    // rfind at position 0 is a prefix test, and it short-circuits before back() on an empty field.
    // A trailing '-' marks an open-ended "bytes=N-", which is rejected.
    return range.rfind("bytes=", 0) == 0 && range.back() != '-';
}

class DownloadQueueRanged : public testing::Test {
protected:
    void SetUp() override {
        flvDir = home.path("flv/");
        QDir().mkpath(flvDir);
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(200);
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
        server.route("/big", largeFile());
    }
    // Each test calls this before appending its row.
    void setConnections(int connections) {
        platform::UserSettingsStore settings;
        platform::writeOption(settings, platform::options::ConnectionsPerFile, connections);
    }
    // Each test queues exactly one row, so the front row is the one under test.
    const retrieval::DownloadRow& row() { return queue.rows().front(); }

    chtest::TempHome home;
    chtest::LoopbackHttpServer server;
    QString flvDir;
    NoOpener opener;
    QueueViewStub view;
    // Declared after opener and view, so the queue is destroyed before either of them.
    DownloadQueue queue{opener};
    QStringList finished;
};

// Four connections: the first answer hands over to closed ranges on several
// connections; a Stop mid-way keeps the ranges, and the Start continues each
// from where it was, never from the file's start.
TEST_F(DownloadQueueRanged, FourConnectionsStopAndStartEndByteExact) {
    setConnections(4);
    queue.appendRow(QString::fromStdString(server.url("/big")));
    queue.runQueue();
    // Waiting past 4 MiB makes the Stop land part-way through the 20 MiB file.
    ASSERT_TRUE(chtest::waitUntil([&] { return row().receivedBytes > 4 * 1024 * 1024; }, 60000));
    queue.stopRow(0);
    // Stop only breaks the transfer off, so the test waits for it to end before checking the row.
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.rowTransferring(row().id); }, 30000));
    EXPECT_EQ(row().state, DownloadState::Pending);
    const QString part = row().partPath;
    ASSERT_FALSE(part.isEmpty());
    // The sidecar at partRangesPath holds the ranges across the Stop.
    EXPECT_TRUE(QFileInfo::exists(retrieval::partRangesPath(part)));
    EXPECT_TRUE(finished.isEmpty());

    const std::vector<HttpRequest> before = server.requests();
    std::set<int> rangedConnections;
    for (const HttpRequest& r : before) {
        if (closedRange(r)) {
            rangedConnections.insert(r.connection);
        }
    }
    // At least two distinct connections asked for closed ranges, which shows the file was split.
    EXPECT_GE(rangedConnections.size(), 2u);

    queue.startRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(row().state, DownloadState::Done);
    EXPECT_TRUE(holdsWholeFile(row().filePath));
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(retrieval::partRangesPath(part)));
    const std::vector<HttpRequest> all = server.requests();
    ASSERT_GT(all.size(), before.size());
    // Every request after the Start must be ranged and must not begin at byte 0.
    for (std::size_t i = before.size(); i < all.size(); ++i) {
        const std::string range = all[i].field("range");
        EXPECT_TRUE(range.rfind("bytes=", 0) == 0 && range.rfind("bytes=0-", 0) != 0)
            << "asked again from the start: " << range;
    }
}

// One connection allowed: the file comes whole over one plain request.
TEST_F(DownloadQueueRanged, OneConnectionKeepsOnePlainRequest) {
    setConnections(1);
    queue.appendRow(QString::fromStdString(server.url("/big")));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_TRUE(holdsWholeFile(row().filePath));
    // Exactly one request, with no Range field at all.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().field("range"), "");
}

} // namespace
