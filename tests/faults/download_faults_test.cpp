// The real download queue against a loopback server that misbehaves, and a
// download folder that fills up or turns read-only while the queue runs. For
// every fault: a clear reason on the row and in the error box, every row still
// there, and no file under a final name unless it is whole and holds exactly
// the bytes served.

#include "retrieval/core/download_queue.h"

#include "loopback_http_server.h"
#include "platform/shell_opener.h"
#include "scratch_mounts.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using chtest::HttpResponse;
using retrieval::DownloadQueue;
using retrieval::DownloadState;

namespace {

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

class RecordingView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showToggle(const QString& caption, int) override { toggles.append(caption); }
    void showError(const QString& text) override { errors.append(text); }
    // A failed row, which the list shows (no box opens); kept with the errors.
    void showRowFailure(int, const QString& text) override { errors.append(text); }

    QStringList statuses;
    QStringList toggles;
    QStringList errors;
};

HttpResponse generated(std::int64_t bytes) {
    HttpResponse r;
    r.generatedBytes = bytes;
    return r;
}

HttpResponse resumable(std::int64_t bytes) {
    HttpResponse r = generated(bytes);
    r.honourRange = true;
    r.headers = {{"ETag", "\"v1\""}};
    return r;
}

class DownloadFaults : public testing::Test {
protected:
    DownloadFaults() {
        flvDir = dir.path() + "/flv/";
        QDir().mkpath(flvDir);
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(100);
        queue.setRetryDelaysMs({50, 100});
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    QString url(const std::string& pathAndQuery) {
        return QString::fromStdString(server.url(pathAndQuery));
    }
    const retrieval::DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    bool settled(int index) { return row(index).state != DownloadState::Pending; }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Files under a final name (not a ".part" nor its ".part.info").
    QStringList finalFiles() {
        QStringList names;
        for (const QString& name : QDir(flvDir).entryList(QDir::Files | QDir::Hidden)) {
            if (!name.endsWith(".part") && !name.endsWith(".part.info")) {
                names << name;
            }
        }
        return names;
    }
    // Every finished file holds the served pattern whole, `bytes` long.
    void expectWhole(const QString& path, qint64 bytes) {
        const QByteArray data = read(path);
        EXPECT_EQ(data.size(), bytes) << path.toStdString();
        EXPECT_TRUE(chtest::matchesPattern(data.toStdString())) << path.toStdString();
    }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    QString flvDir;
    NoOpener opener;
    RecordingView view;
    DownloadQueue queue{opener};
    QStringList finished;
};

// Each fault on a row of its own, one after the other in one run: the rows
// that cannot finish fail with the server's reason, the run goes on, and only
// a body the announced length proves whole gets a final name.
TEST_F(DownloadFaults, AServerThatMisbehavesLosesNoRowAndFinishesNoWrongFile) {
    struct Case {
        const char* path;
        std::function<HttpResponse(const chtest::HttpRequest&)> answer;
        DownloadState state;
        const char* hintPart;
        qint64 finalBytes; // the finished file, served pattern; -1: none
    };
    const std::vector<Case> cases{
        // The connection closes mid-body at the same place every time: resumed
        // twice, then failed.
        {"/cut",
         [](const chtest::HttpRequest& request) {
             HttpResponse r = resumable(200000);
             r.cutAfterBytes = request.field("range").empty() ? 30000 : 0;
             return r;
         },
         DownloadState::Failed, "closed before the whole file arrived", -1},
        // A body shorter than announced, from a server without ranges.
        {"/short",
         [](const chtest::HttpRequest&) {
             HttpResponse r = generated(50000);
             r.announcedBytes = 80000;
             return r;
         },
         DownloadState::Failed, "closed before the whole file arrived", -1},
        // A body longer than announced: the announced bytes are the file.
        {"/long",
         [](const chtest::HttpRequest&) {
             HttpResponse r = generated(90000);
             r.announcedBytes = 60000;
             return r;
         },
         DownloadState::Done, "", 60000},
        {"/error",
         [](const chtest::HttpRequest&) {
             HttpResponse r = generated(3000);
             r.code = 500;
             r.reason = "Internal Server Error";
             return r;
         },
         DownloadState::Failed, "500 Internal Server Error", -1},
        {"/loop",
         [](const chtest::HttpRequest&) {
             HttpResponse r;
             r.code = 302;
             r.reason = "Found";
             r.headers = {{"Location", "/loop"}};
             return r;
         },
         DownloadState::Failed, "redirects", -1},
        // A good row behind them all still comes.
        {"/good", [](const chtest::HttpRequest&) { return generated(40000); }, DownloadState::Done,
         "", 40000},
    };
    for (const Case& c : cases) {
        server.route(c.path, [&c](const chtest::HttpRequest& r) { return c.answer(r); });
        queue.appendRow(url(c.path));
    }
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            for (int i = 0; i < queue.rowCount(); ++i) {
                if (!settled(i)) {
                    return false;
                }
            }
            return true;
        },
        60000));

    ASSERT_EQ(queue.rowCount(), int(cases.size()));
    QStringList expectedFinal;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        const retrieval::DownloadRow& r = row(int(i));
        EXPECT_EQ(r.url, url(c.path));
        EXPECT_EQ(r.state, c.state);
        EXPECT_TRUE(r.hint.contains(c.hintPart)) << r.hint.toStdString();
        if (c.finalBytes >= 0) {
            expectWhole(r.filePath, c.finalBytes);
            expectedFinal << QFileInfo(r.filePath).fileName();
        } else {
            EXPECT_TRUE(r.filePath.isEmpty());
            // The error box named the address and the reason, once.
            const QStringList said = view.errors.filter(url(c.path) + "\n");
            ASSERT_EQ(said.size(), 1) << view.errors.join(" | ").toStdString();
            EXPECT_TRUE(said[0].endsWith(r.hint)) << said[0].toStdString();
        }
    }
    EXPECT_EQ(finalFiles(), expectedFinal);
    EXPECT_EQ(finished.size(), 2);
    EXPECT_TRUE(queue.running());
    // The cut transfer keeps what arrived for the user's retry.
    EXPECT_GT(QFileInfo(row(0).partPath).size(), 0);
}

// The file changes on the server between a cut and its resume, and the server
// ignores If-Range: a 206 whose ETag or Last-Modified differs from the kept one
// starts over, so the finished file is the new version whole, never half of
// each. Without a validator only another whole length shows the change.
TEST_F(DownloadFaults, AResumeOntoAChangedFileStartsOver) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Another version of the file, still a video (a transport stream's sync bytes).
    std::string changedBody(100000, 'B');
    for (std::size_t at = 0; at < changedBody.size(); at += 188) {
        changedBody[at] = '\x47';
    }
    struct Case {
        const char* path;
        Headers first;  // the first version's validator, cut after 30000 bytes
        Headers second; // the version served after the cut
        bool changed;   // the second version is another file
        int requests;   // cut, refused 206, whole again; or cut, resumed
    };
    const Case cases[] = {
        {"/new-tag", {{"ETag", "\"v1\""}}, {{"ETag", "\"v2\""}}, true, 3},
        {"/newer-date",
         {{"Last-Modified", "Wed, 16 Dec 2026 08:00:00 GMT"}},
         {{"Last-Modified", "Thu, 17 Dec 2026 08:00:00 GMT"}},
         true,
         3},
        {"/same-tag", {{"ETag", "\"v1\""}}, {{"ETag", "\"v1\""}}, false, 2},
    };
    std::map<std::string, int> served; // the server copies its handlers
    for (const Case& c : cases) {
        server.route(c.path, [&c, &changedBody, &served](const chtest::HttpRequest&) {
            const int n = ++served[c.path];
            HttpResponse r = resumable(100000);
            r.headers = n == 1 ? c.first : c.second;
            if (n == 1) {
                r.cutAfterBytes = 30000;
            } else if (c.changed) {
                r.generatedBytes = -1;
                r.body = changedBody;
                r.ignoreIfRange = true;
            }
            return r;
        });
        queue.appendRow(url(c.path));
    }
    // No validator at all: another whole length is the only sign of a change.
    server.route("/no-validator", [&served](const chtest::HttpRequest&) {
        const int n = ++served["/no-validator"];
        HttpResponse r = resumable(n == 1 ? 100000 : 120000);
        r.headers.clear();
        r.cutAfterBytes = n == 1 ? 30000 : -1;
        return r;
    });
    queue.appendRow(url("/no-validator"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return settled(0) && settled(1) && settled(2) && settled(3); }, 60000));

    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(row(i).state, DownloadState::Done) << row(i).hint.toStdString();
        EXPECT_EQ(server.requestCount(c.path), c.requests);
        if (c.changed) {
            EXPECT_TRUE(read(row(i).filePath).toStdString() == changedBody);
        } else {
            expectWhole(row(i).filePath, 100000);
        }
    }
    EXPECT_EQ(row(3).state, DownloadState::Done);
    expectWhole(row(3).filePath, 120000);
    EXPECT_EQ(server.requestCount("/no-validator"), 3);
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join(" | ").toStdString();
}

// A server that resets every connection, before or in the body: each row is
// asked a bounded number of times and then waits for the user, however many
// passes follow.
TEST_F(DownloadFaults, AServerThatResetsEveryConnectionGetsNoStormOfRequests) {
    struct Case {
        const char* path;
        std::int64_t resetAfter; // body bytes sent before the reset; -1: before any answer
        int requests;            // in all: the first and the automatic resumes
    };
    // Once an answer began, a reset is resumed after each retry delay (two
    // here) while no try brings a byte more; one before any answer is a plain
    // failure.
    const Case cases[] = {{"/at-once", -1, 1}, {"/at-head", 0, 3}, {"/in-body", 20000, 3}};
    for (const Case& c : cases) {
        server.route(c.path, [&c](const chtest::HttpRequest& request) {
            HttpResponse r = resumable(100000);
            r.resetAtOnce = c.resetAfter < 0;
            // A resume is reset where the first answer was: no try moves on.
            r.cutAfterBytes = request.field("range").empty() ? c.resetAfter : 0;
            r.resetOnCut = true;
            return r;
        });
        queue.appendRow(url(c.path));
    }
    int passes = 0;
    QObject::connect(&queue, &DownloadQueue::passFinished, [&] { ++passes; });
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return settled(0) && settled(1) && settled(2); }, 30000));
    // Many more passes over the list (a pause of 100 ms each) ask for nothing.
    const int passesBefore = passes;
    ASSERT_TRUE(chtest::waitUntil([&] { return passes >= passesBefore + 10; }, 30000));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(server.requestCount(cases[i].path), cases[i].requests);
        EXPECT_EQ(row(i).state, DownloadState::Failed);
        EXPECT_FALSE(row(i).hint.isEmpty());
        EXPECT_TRUE(row(i).filePath.isEmpty());
    }
    EXPECT_EQ(view.errors.size(), 3);
    EXPECT_TRUE(finalFiles().isEmpty());
    EXPECT_TRUE(finished.isEmpty());
}

// A byte a second: the UI thread keeps running its timers while the transfer
// crawls, and Stop breaks the transfer off at once, not when the body ends.
TEST_F(DownloadFaults, ADripNeitherStallsTheUiNorHoldsUpStop) {
    HttpResponse drip = resumable(3600); // an hour at this pace
    drip.chunkBytes = 1;
    drip.chunkDelayMs = 1000;
    server.route("/drip", drip);
    queue.appendRow(url("/drip"));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    // The most bytes the status line has shown ("N bytes of 3600 bytes.").
    const auto shown = [&] {
        qint64 most = 0;
        for (const QString& status : view.statuses) {
            if (status.endsWith(" bytes of 3600 bytes.")) {
                most = std::max(most, status.section(' ', 0, 0).toLongLong());
            }
        }
        return most;
    };
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return shown() >= 1; }, 30000));
    const int ticksAtFirstByte = ticks;
    ASSERT_TRUE(chtest::waitUntil([&] { return shown() >= 3; }, 30000));
    // Two seconds of drip or more: a thread that waited on the transfer would
    // have run its timer about once a byte.
    EXPECT_GT(ticks - ticksAtFirstByte, 10);

    queue.toggle(); // Stop
    EXPECT_EQ(view.toggles.value(0), "Start downloads");
    // Well within the hour the body still needs.
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 30000));
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.running(); }, 30000));
    EXPECT_EQ(row(0).state, DownloadState::Pending);
    EXPECT_TRUE(row(0).filePath.isEmpty());
    const QByteArray kept = read(row(0).partPath);
    EXPECT_GE(kept.size(), 3);
    EXPECT_TRUE(chtest::matchesPattern(kept.toStdString()));
    EXPECT_TRUE(view.errors.isEmpty());
    EXPECT_TRUE(finalFiles().isEmpty());
}

// The disk fills during a download: the row fails saying so and keeps what
// fitted; once there is room again, Retry continues it to the whole file.
TEST_F(DownloadFaults, AFullDiskFailsTheRowAndARetryCompletesIt) {
    chtest::ScratchMount disk = chtest::ScratchMount::smallDisk(flvDir, 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    constexpr qint64 kBytes = 1024 * 1024;
    server.route("/big", resumable(kBytes));
    queue.appendRow(url("/big"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return settled(0); }, 30000));
    EXPECT_EQ(row(0).state, DownloadState::Failed);
    EXPECT_TRUE(row(0).hint.startsWith("Cannot write " + flvDir)) << row(0).hint.toStdString();
    EXPECT_TRUE(row(0).hint.endsWith("No space left on device")) << row(0).hint.toStdString();
    ASSERT_EQ(view.errors.size(), 1);
    EXPECT_TRUE(view.errors[0].contains(url("/big")));
    EXPECT_TRUE(row(0).filePath.isEmpty());
    EXPECT_TRUE(finalFiles().isEmpty());
    const qint64 fitted = QFileInfo(row(0).partPath).size();
    EXPECT_GT(fitted, 0);

    ASSERT_TRUE(disk.grow(4 * kBytes));
    queue.retryRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 30000))
        << row(0).hint.toStdString();
    EXPECT_EQ(row(0).state, DownloadState::Done);
    expectWhole(row(0).filePath, kBytes);
    EXPECT_EQ(finalFiles(), QStringList{QFileInfo(row(0).filePath).fileName()});
    // The retry continued from what had fitted rather than starting over.
    ASSERT_EQ(server.requestCount("/big"), 2);
    EXPECT_EQ(server.requests().back().field("range"), "bytes=" + std::to_string(fitted) + "-");
}

// A disk already full when the download starts: nothing can be written, the
// row fails saying so and leaves neither an empty ".part" nor its note.
TEST_F(DownloadFaults, ADiskFullBeforeTheStartLeavesNoEmptyFiles) {
    chtest::ScratchMount disk = chtest::ScratchMount::smallDisk(flvDir, 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    QFile filler(flvDir + "filler.bin");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    server.route("/v", generated(5000));
    queue.appendRow(url("/v"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return settled(0); }, 30000));
    EXPECT_EQ(row(0).state, DownloadState::Failed);
    EXPECT_TRUE(row(0).hint.endsWith("No space left on device")) << row(0).hint.toStdString();
    ASSERT_EQ(view.errors.size(), 1);
    EXPECT_EQ(QDir(flvDir).entryList(QDir::Files | QDir::Hidden), QStringList{"filler.bin"});

    ASSERT_TRUE(QFile::remove(flvDir + "filler.bin"));
    queue.retryRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 30000))
        << row(0).hint.toStdString();
    expectWhole(row(0).filePath, 5000);
}

// The download folder turns read-only mid-transfer: the transfer under way
// cannot take its final name and the next row cannot start; both fail saying
// why and stay in the list. Writable again, Stop and Start bring both whole.
TEST_F(DownloadFaults, AFolderTurnedReadOnlyWhileTheQueueRunsLosesNothing) {
    // Six seconds of body: time enough for the folder to turn read-only
    // before it ends, however busy the machine.
    HttpResponse slow = resumable(200000);
    slow.chunkBytes = 2000;
    slow.chunkDelayMs = 60;
    server.route("/slow", slow);
    server.route("/next", generated(5000));
    queue.appendRow(url("/slow"));
    queue.appendRow(url("/next"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }, 30000));
    chtest::ScratchMount readOnly = chtest::ScratchMount::readOnly(flvDir);
    if (!readOnly.mounted()) {
        queue.toggle();
        GTEST_SKIP() << readOnly.reason().toStdString();
    }
    ASSERT_TRUE(chtest::waitUntil([&] { return settled(0) && settled(1); }, 30000));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row(i).state, DownloadState::Failed);
        EXPECT_TRUE(row(i).hint.endsWith("Read-only file system")) << row(i).hint.toStdString();
        EXPECT_TRUE(row(i).filePath.isEmpty());
    }
    EXPECT_TRUE(row(0).hint.startsWith("Cannot rename ")) << row(0).hint.toStdString();
    EXPECT_EQ(view.errors.size(), 2);
    EXPECT_TRUE(finalFiles().isEmpty());
    EXPECT_TRUE(finished.isEmpty());

    readOnly.release();
    queue.toggle(); // Stop
    queue.toggle(); // Start: every failed row is tried once more
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }, 30000))
        << row(0).hint.toStdString() << " | " << row(1).hint.toStdString();
    expectWhole(row(0).filePath, 200000);
    expectWhole(row(1).filePath, 5000);
    // The whole first body had arrived: it was not fetched again.
    ASSERT_EQ(server.requestCount("/slow"), 2);
    for (const chtest::HttpRequest& r : server.requests()) {
        if (r.target == "/slow" && !r.field("range").empty()) {
            EXPECT_EQ(r.field("range"), "bytes=200000-");
        }
    }
    EXPECT_EQ(finalFiles().size(), 2);
}

} // namespace
