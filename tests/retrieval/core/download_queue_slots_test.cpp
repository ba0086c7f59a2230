// The download queue with several transfers at once, a row's own Stop and
// Start, moved rows, the shared speed limit and the speed shown, against the
// loopback server with paced bodies.

#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/sqlite_download_store.h"

#include "loopback_http_server.h"
#include "platform/shell_opener.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using chtest::HttpResponse;
using retrieval::DownloadQueue;
using retrieval::DownloadState;

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

class StatusView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showRowFailure(int, const QString& text) override { failures.append(text); }
    QStringList statuses;
    QStringList failures;
};

// bytesPerSecond: the pace of each connection (0: as fast as it goes).
HttpResponse paced(std::int64_t bytes, int bytesPerSecond = 0) {
    HttpResponse r;
    r.generatedBytes = bytes;
    r.honourRange = true;
    r.headers = {{"ETag", "\"v1\""}};
    if (bytesPerSecond > 0) {
        r.chunkBytes = bytesPerSecond / 50;
        r.chunkDelayMs = 20;
    }
    return r;
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool holdsPattern(const QString& path, qint64 size) {
    const QByteArray data = read(path);
    return data.size() == size && chtest::matchesPattern(data.toStdString());
}

class DownloadQueueSlotsTest : public testing::Test {
protected:
    DownloadQueueSlotsTest() {
        flvDir = dir.path() + "/flv/";
        QDir().mkpath(flvDir);
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(200);
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    const retrieval::DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const chtest::HttpRequest& r : server.requests()) {
            out.push_back(r.target);
        }
        return out;
    }
    // Waits for pred, noting the most transfers that ran at once meanwhile.
    template <typename Pred> bool waitNoting(Pred pred, int timeoutMs = 30000) {
        return chtest::waitUntil(
            [&] {
                mostAtOnce = std::max(mostAtOnce, queue.transferCount());
                return pred();
            },
            timeoutMs);
    }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    QString flvDir;
    NoOpener opener;
    StatusView view;
    DownloadQueue queue{opener};
    QStringList finished;
    int mostAtOnce = 0;
};

// Three slots: three transfers at once, taken in the list's order; a failing
// row among them fails alone and is skipped by later passes; one slot gives
// the old one-after-the-other run.
TEST_F(DownloadQueueSlotsTest, ThreeAtOnceInListOrderAFailingRowSkipped) {
    HttpResponse missing;
    missing.code = 404;
    missing.reason = "Not Found";
    server.route("/gone", missing);
    for (const std::string path : {"/a", "/b", "/c", "/d"}) {
        server.route(path, paced(120000, 200000)); // 0.6 s each
    }
    queue.setDownloadsAtOnce(3);
    for (const std::string path : {"/a", "/gone", "/b", "/c", "/d"}) {
        queue.appendRow(url(path));
    }
    queue.runQueue();
    ASSERT_TRUE(waitNoting([&] { return finished.size() == 4; }));
    EXPECT_EQ(mostAtOnce, 3);
    EXPECT_EQ(row(1).state, DownloadState::Failed);
    EXPECT_EQ(row(1).hint, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(view.failures.size(), 1);
    for (const int i : {0, 2, 3, 4}) {
        EXPECT_TRUE(holdsPattern(row(i).filePath, 120000)) << i;
    }
    // Each started in the list's order, as their numbers show (the failed
    // row's number went with it, and the pass does not go back).
    EXPECT_EQ(QStringList({row(0).filePath, row(2).filePath, row(3).filePath, row(4).filePath}),
              QStringList({flvDir + "flv0video.flv", flvDir + "flv2video.flv",
                           flvDir + "flv3video.flv", flvDir + "flv4video.flv"}));
    // The sum on the status line while several ran.
    EXPECT_FALSE(view.statuses.filter(QRegularExpression("^\\d downloading, ")).isEmpty())
        << view.statuses.join("|").toStdString();
    chtest::waitUntil([] { return false; }, 600);
    EXPECT_EQ(server.requestCount("/gone"), 1);

    // One slot again: the next rows come one after the other.
    queue.setDownloadsAtOnce(1);
    mostAtOnce = 0;
    server.route("/e", paced(60000, 200000));
    server.route("/f", paced(60000, 200000));
    queue.appendRow(url("/e"));
    queue.appendRow(url("/f"));
    ASSERT_TRUE(waitNoting([&] { return finished.size() == 6; }));
    EXPECT_EQ(mostAtOnce, 1);
}

// More slots while a pass runs fill at once; a row appended meanwhile takes a
// free slot without waiting for the pass to end.
TEST_F(DownloadQueueSlotsTest, MoreSlotsWhileRunningFillAtOnce) {
    server.route("/long", paced(400000, 200000)); // 2 s
    server.route("/x", paced(60000, 200000));
    server.route("/y", paced(60000, 200000));
    queue.appendRow(url("/long"));
    queue.appendRow(url("/x"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }));
    EXPECT_EQ(queue.transferCount(), 1);
    queue.setDownloadsAtOnce(3);
    EXPECT_EQ(queue.transferCount(), 2);
    queue.appendRow(url("/y"));
    ASSERT_TRUE(chtest::waitUntil([&] { return server.requestCount("/y") == 1; }, 10000));
    EXPECT_TRUE(queue.rowTransferring(row(0).id)); // still the long one
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }));
}

// A row's own Stop breaks off that transfer alone and holds the row; its
// Start continues it from its ".part". The toggle stops and starts them all.
TEST_F(DownloadQueueSlotsTest, AStopOfOneRowAndTheToggleOfAll) {
    for (const std::string path : {"/a", "/b", "/c"}) {
        server.route(path, paced(600000, 200000)); // 3 s each
    }
    queue.setDownloadsAtOnce(3);
    for (const std::string path : {"/a", "/b", "/c"}) {
        queue.appendRow(url(path));
    }
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return queue.transferCount() == 3 && row(1).progressPercent > 0; }));
    queue.stopRow(1);
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.rowTransferring(row(1).id); }));
    EXPECT_TRUE(queue.rowHeld(1));
    EXPECT_EQ(queue.transferCount(), 2);
    const QString part = row(1).partPath;
    const qint64 kept = QFileInfo(part).size();
    EXPECT_GT(kept, 0);
    // The others go on and finish; the held row waits through later passes.
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }));
    chtest::waitUntil([] { return false; }, 600);
    EXPECT_EQ(server.requestCount("/b"), 1);
    EXPECT_EQ(row(1).state, DownloadState::Pending);

    queue.startRow(1);
    EXPECT_TRUE(queue.rowTransferring(row(1).id));
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(server.requests().back().field("range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(holdsPattern(row(1).filePath, 600000));

    // The toggle: all three stop, keep their parts, and all start again.
    for (const std::string path : {"/d", "/e", "/f"}) {
        server.route(path, paced(400000, 200000));
        queue.appendRow(url(path));
    }
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return queue.transferCount() == 3 && row(5).progressPercent > 0; }));
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }));
    for (const int i : {3, 4, 5}) {
        EXPECT_EQ(row(i).state, DownloadState::Pending);
        EXPECT_GT(QFileInfo(row(i).partPath).size(), 0) << i;
    }
    queue.toggle();
    ASSERT_TRUE(waitNoting([&] { return finished.size() == 6; }));
    EXPECT_EQ(mostAtOnce, 3);
    for (const int i : {3, 4, 5}) {
        EXPECT_TRUE(holdsPattern(row(i).filePath, 400000)) << i;
    }
}

// Moving a waiting row up gives it the next free slot.
TEST_F(DownloadQueueSlotsTest, AMovedRowTakesItsNewTurn) {
    for (const std::string path : {"/a", "/b", "/c"}) {
        server.route(path, paced(200000, 200000));
    }
    for (const std::string path : {"/a", "/b", "/c"}) {
        queue.appendRow(url(path));
    }
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }));
    queue.moveRow(2, -1);
    EXPECT_EQ(row(1).url, url("/c"));
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/a", "/c", "/b"}));
}

// Names are reserved before a transfer starts: rows that run at once, named
// alike or numbered, never take one name.
TEST_F(DownloadQueueSlotsTest, NamesAreReservedUnderConcurrency) {
    HttpResponse serverNamed = paced(100000, 200000);
    serverNamed.headers.push_back({"Content-Disposition", "attachment; filename=\"cut.flv\""});
    server.route("/named", serverNamed);
    server.route("/v", paced(100000, 200000));
    queue.setDownloadsAtOnce(8);
    for (int i = 0; i < 3; ++i) {
        queue.appendRow(url("/v?t" + std::to_string(i)), 0, {}, "Clip");
        queue.appendRow(url("/v?n" + std::to_string(i)));
        queue.appendRow(url("/named?" + std::to_string(i)));
    }
    queue.runQueue();
    ASSERT_TRUE(waitNoting([&] { return finished.size() == 9; }));
    EXPECT_GE(mostAtOnce, 8);
    QStringList names;
    for (const QString& path : finished) {
        names.append(QFileInfo(path).fileName());
        EXPECT_TRUE(holdsPattern(path, 100000)) << path.toStdString();
    }
    names.sort();
    EXPECT_EQ(names,
              QStringList({"Clip (1).flv", "Clip (2).flv", "Clip.flv", "cut (1).flv", "cut (2).flv",
                           "cut.flv", "flv0video.flv", "flv2video.flv", "flv4video.flv"}))
        << names.join(", ").toStdString();
    EXPECT_EQ(QDir(flvDir).entryList({"*.part"}, QDir::Files), QStringList{});
}

// The speed limit holds over 5 s within 10%, with one transfer and with three
// sharing it, and after a change while they run.
TEST_F(DownloadQueueSlotsTest, TheSpeedLimitIsSharedAndChangesWhileRunning) {
    const auto received = [this] {
        qint64 sum = 0;
        for (const retrieval::DownloadRow& r : queue.rows()) {
            sum += r.receivedBytes;
        }
        return sum;
    };
    // The bytes a second over 5 s, after a second to settle.
    const auto rateOver5s = [&] {
        chtest::waitUntil([] { return false; }, 1500);
        const qint64 before = received();
        QElapsedTimer clock;
        clock.start();
        chtest::waitUntil([] { return false; }, 5000);
        return double(received() - before) * 1000.0 / double(clock.elapsed());
    };
    for (const std::string path : {"/a", "/b", "/c", "/d"}) {
        server.route(path, paced(200'000'000));
    }
    queue.setSpeedLimit(200);
    queue.appendRow(url("/a"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.transferring(); }));
    const double one = rateOver5s();
    EXPECT_NEAR(one, 200 * 1024, 200 * 1024 * 0.1);

    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }));
    queue.setDownloadsAtOnce(3);
    queue.appendRow(url("/b"));
    queue.appendRow(url("/c"));
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.transferCount() == 3; }));
    const double three = rateOver5s();
    EXPECT_NEAR(three, 200 * 1024, 200 * 1024 * 0.1);

    queue.setSpeedLimit(400);
    const double raised = rateOver5s();
    EXPECT_NEAR(raised, 400 * 1024, 400 * 1024 * 0.1);
    // Each running row shows its speed.
    EXPECT_GT(queue.rowRate(row(0).id).bytesPerSecond, 0);
    EXPECT_FALSE(retrieval::rowRateText(queue.rowRate(row(0).id)).isEmpty());
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }));
}

TEST(DownloadRateText, SpeedAndTimeLeftRead) {
    using retrieval::RowRate;
    struct Case {
        RowRate rate;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {{-1, -1, 0, 0}, ""},                           // not measured yet
             {{512, 10, 1000, 6000}, "0.5 KB/s, 10 s left"}, // never "bytes"
             {{1.5 * 1024 * 1024, 120, 0, 1 << 30}, "1.5 MB/s, 2 min left"},
             {{200 * 1024, 3900, 0, 1 << 30}, "200 KB/s, 1 h 5 min left"},
             {{2048, -1, 3 * 1024 * 1024, 0}, "2.0 KB/s, 3.0 MB"}, // no length: speed and bytes
             {{0, -1, 1000, 5000}, "0.0 KB/s"},                    // stalled: no time
         }) {
        EXPECT_EQ(retrieval::rowRateText(c.rate), c.text);
    }
    EXPECT_EQ(retrieval::transfersSummaryText(3, 4.2 * 1024 * 1024, 130),
              "3 downloading, 4.2 MB/s, about 2 min left");
    EXPECT_EQ(retrieval::transfersSummaryText(2, 1000 * 1024, -1), "2 downloading, 1.0 MB/s");
}

// The program killed outright with three transfers running: every row is in
// the store, and each continues from its ".part" at the next start.
TEST(DownloadQueueSlotsKill, AfterAKillWithThreeRunningEachPartContinues) {
    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString flv = dir.filePath("flv");
    QDir().mkpath(flv);
    const QStringList paths{"/a", "/b", "/c"};
    QStringList urls;
    for (const QString& path : paths) {
        server.route(path.toStdString(), paced(1'000'000, 100000));
        urls.append(QString::fromStdString(server.url(path.toStdString())));
    }
    const auto parts = [&] { return QDir(flv).entryInfoList({"*.part"}, QDir::Files); };
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(DOWNLOAD_QUEUE_CHILD, QStringList{data, flv, "--at-once=3"} + urls);
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            const QFileInfoList held = parts();
            return held.size() == 3 && std::all_of(held.begin(), held.end(),
                                                   [](const auto& f) { return f.size() >= 50000; });
        },
        60000));
    child.kill(); // SIGKILL: no clean-up of any kind
    ASSERT_TRUE(child.waitForFinished());
    std::map<QString, qint64> held;
    for (const QFileInfo& part : parts()) {
        held[part.absoluteFilePath()] = part.size();
    }

    for (const QString& path : paths) {
        server.route(path.toStdString(), paced(1'000'000));
    }
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    again.start(DOWNLOAD_QUEUE_CHILD, {data, flv, "--at-once=3"});
    ASSERT_TRUE(again.waitForFinished(120000));
    EXPECT_EQ(again.exitCode(), 0);
    const QStringList finished = QString::fromUtf8(again.readAllStandardOutput())
                                     .split('\n', Qt::SkipEmptyParts)
                                     .replaceInStrings("finished ", "");
    ASSERT_EQ(finished.size(), 3);
    for (const QString& file : finished) {
        EXPECT_TRUE(holdsPattern(file, 1'000'000)) << file.toStdString();
        EXPECT_EQ(held.count(QFileInfo(file).absoluteFilePath() + ".part"), 1u)
            << file.toStdString();
    }
    // Each of the three continued from what its ".part" held.
    int ranged = 0;
    for (const chtest::HttpRequest& r : server.requests()) {
        ranged += r.field("range").empty() ? 0 : 1;
    }
    EXPECT_EQ(ranged, 3);
    const std::vector<retrieval::StoredDownload> stored =
        retrieval::openDownloadStore(data)->loadAll();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].url, urls[int(i)]);
        EXPECT_EQ(stored[i].state, DownloadState::Done);
    }
}

} // namespace
