// The download queue with its list in a real SQLite file across restarts.

#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/sqlite_download_store.h"

#include "loopback_http_server.h"
#include "platform/shell_opener.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using chtest::HttpResponse;
using retrieval::DownloadColumn;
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

class ErrorsView final : public QueueViewStub {
public:
    void showError(const QString& text) override { errors.append(text); }
    // A failed row, which the list shows (no box opens); kept with the errors.
    void showRowFailure(int, const QString& text) override { errors.append(text); }
    QStringList errors;
};

HttpResponse body(std::int64_t bytes, int chunkDelayMs = 0) {
    HttpResponse r;
    r.generatedBytes = bytes;
    r.honourRange = true;
    r.chunkBytes = chunkDelayMs > 0 ? 4096 : 0;
    r.chunkDelayMs = chunkDelayMs;
    r.headers = {{"ETag", "\"v1\""}};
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

// One run of the program's download list: the store on its thread and the
// queue over it.
struct ProgramRun {
    explicit ProgramRun(const QString& dataFolder, const QString& flvDir)
        : store([dataFolder] { return retrieval::openDownloadStore(dataFolder); }) {
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(100);
        queue.setStore(&store);
    }
    const retrieval::DownloadRow& row(int index) const { return queue.rows()[std::size_t(index)]; }

    retrieval::BackgroundDownloadStore store;
    NoOpener opener;
    ErrorsView view;
    DownloadQueue queue{opener};
};

class DownloadQueueStoreTest : public testing::Test {
protected:
    DownloadQueueStoreTest() { QDir().mkpath(flvDir()); }
    QString dataFolder() const { return dir.filePath("data"); }
    QString flvDir() const { return dir.filePath("flv") + '/'; }
    QString url(const std::string& path) const { return QString::fromStdString(server.url(path)); }
    // The Range (and If-Range) each request to the path sent.
    std::vector<std::string> rangesOf(const std::string& path) const {
        std::vector<std::string> ranges;
        for (const chtest::HttpRequest& r : server.requests()) {
            if (r.target == path) {
                const std::string ifRange = r.field("if-range");
                ranges.push_back(r.field("range") + (ifRange.empty() ? "" : " if " + ifRange));
            }
        }
        return ranges;
    }
    QString partFile() const {
        const QStringList parts = QDir(flvDir()).entryList({"*.part"}, QDir::Files);
        return parts.size() == 1 ? flvDir() + parts.first() : QString();
    }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
};

// Deleted, sorted, stopped mid-transfer, failed and finished rows come back
// as they were: the finished one is not fetched again (nor when its file has
// gone), the failed one keeps its reason and waits for the user, the stopped
// one continues from its part file, and rows added while the list loads
// follow them.
TEST_F(DownloadQueueStoreTest, TheListComesBackInItsOrderAndGoesOnWhereItStopped) {
    server.route("/done", body(3000));
    server.route("/slow", body(600000, 20));
    {
        ProgramRun run(dataFolder(), flvDir());
        ASSERT_TRUE(chtest::waitUntil([&] { return run.queue.loaded(); }));
        run.queue.appendRow(url("/done"));
        run.queue.appendRow(url("/refused")); // not routed: 404
        run.queue.appendRow(url("/gone"));
        run.queue.appendRow(url("/slow"));
        run.queue.deleteRow(2);
        run.queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil([&] { return run.row(2).progressPercent >= 5; }, 30000));
        run.queue.toggle(); // stop
        ASSERT_TRUE(chtest::waitUntil([&] { return !run.queue.transferring(); }));
        EXPECT_EQ(run.row(1).state, DownloadState::Failed);
        run.queue.sortRows(DownloadColumn::Url, false); // /slow, /refused, /done
        EXPECT_EQ(run.view.errors.size(), 1);           // the refused row's
    }
    // The finished file is gone: the row stays done.
    const QString doneFile = flvDir() + "flv0video.flv";
    ASSERT_TRUE(holdsPattern(doneFile, 3000));
    ASSERT_TRUE(QFile::remove(doneFile));
    const QString part = partFile();
    ASSERT_FALSE(part.isEmpty());
    const qint64 partBytes = QFileInfo(part).size();
    ASSERT_GT(partBytes, 0);

    server.route("/slow", body(600000));
    server.route("/after", body(1000));
    ProgramRun run(dataFolder(), flvDir());
    EXPECT_EQ(run.queue.appendRow(url("/after")), 0u); // waits for the stored rows
    ASSERT_TRUE(chtest::waitUntil([&] { return run.queue.loaded(); }));
    ASSERT_EQ(run.queue.rowCount(), 4);
    EXPECT_EQ(run.row(0).url, url("/slow"));
    EXPECT_EQ(run.row(0).state, DownloadState::Pending);
    EXPECT_EQ(run.row(0).partPath, part);
    EXPECT_GE(run.row(0).progressPercent, 5);
    EXPECT_EQ(run.row(0).sizeBytes, 600000);
    EXPECT_EQ(run.row(1).url, url("/refused"));
    EXPECT_EQ(run.row(1).state, DownloadState::Failed);
    EXPECT_TRUE(run.row(1).hint.contains("404")) << run.row(1).hint.toStdString();
    EXPECT_EQ(run.row(2).url, url("/done"));
    EXPECT_EQ(run.row(2).state, DownloadState::Done);
    EXPECT_EQ(run.row(2).filePath, doneFile);
    EXPECT_TRUE(retrieval::doneFileMissing(run.row(2)));
    EXPECT_EQ(run.row(3).url, url("/after"));
    EXPECT_GT(run.row(3).id, std::max({run.row(0).id, run.row(1).id, run.row(2).id}));

    // Activation, as the window gives it: the failed row waits for the user.
    run.queue.activate();
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return run.row(0).state == DownloadState::Done &&
                   run.row(3).state == DownloadState::Done;
        },
        30000));
    EXPECT_TRUE(holdsPattern(run.row(0).filePath, 600000));
    EXPECT_EQ(rangesOf("/slow").back(), "bytes=" + std::to_string(partBytes) + "- if \"v1\"");
    EXPECT_EQ(rangesOf("/done").size(), 1u);
    EXPECT_EQ(rangesOf("/refused").size(), 1u);
    EXPECT_EQ(run.row(1).state, DownloadState::Failed);
    // A new download never takes the name the done row keeps.
    EXPECT_NE(run.row(3).filePath, doneFile);
    EXPECT_TRUE(run.view.errors.isEmpty());
}

// A page address with a user name and password: the file never holds the
// password, and when the row runs again the view is asked for it and the
// transfer sends it.
TEST_F(DownloadQueueStoreTest, APasswordIsNotStoredAndIsAskedForWhenTheRowRunsAgain) {
    server.route("/private", body(2000));
    QUrl address(url("/private"));
    address.setUserName("ann");
    address.setPassword("s3cret-pw");
    {
        ProgramRun run(dataFolder(), flvDir());
        ASSERT_TRUE(chtest::waitUntil([&] { return run.queue.loaded(); }));
        run.queue.appendRow(address.toString());
        run.store.flush();
    }
    EXPECT_FALSE(read(dataFolder() + "/downloads.sqlite").contains("s3cret-pw"));
    EXPECT_FALSE(read(dataFolder() + "/downloads.sqlite-wal").contains("s3cret-pw"));

    struct AskingView final : QueueViewStub {
        QString askPassword(const QString& asked) override {
            addresses.append(asked);
            return QStringLiteral("s3cret-pw");
        }
        QStringList addresses;
    } asking;
    ProgramRun run(dataFolder(), flvDir());
    run.queue.setView(&asking);
    ASSERT_TRUE(chtest::waitUntil([&] { return run.queue.loaded(); }));
    ASSERT_EQ(run.queue.rowCount(), 1);
    EXPECT_EQ(run.row(0).url, address.toString(QUrl::RemovePassword));
    run.queue.activate();
    ASSERT_TRUE(chtest::waitUntil([&] { return run.row(0).state == DownloadState::Done; }, 30000));
    EXPECT_EQ(asking.addresses, QStringList{address.toString(QUrl::RemovePassword)});
    const std::vector<chtest::HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().field("authorization"),
              "Basic " + QByteArray("ann:s3cret-pw").toBase64().toStdString());
}

// The store's notice (here: a damaged file set aside) reaches the error box
// once, also when it comes before the page.
TEST_F(DownloadQueueStoreTest, AStoreNoticeReachesTheErrorBoxOnce) {
    QDir().mkpath(dataFolder());
    QFile damaged(dataFolder() + "/downloads.sqlite");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a list");
    damaged.close();

    retrieval::BackgroundDownloadStore store(
        [this] { return retrieval::openDownloadStore(dataFolder()); });
    NoOpener opener;
    DownloadQueue queue(opener);
    queue.setStore(&store);
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.loaded(); }));
    QCoreApplication::processEvents();
    ErrorsView view;
    queue.setView(&view);
    ASSERT_EQ(view.errors.size(), 1);
    EXPECT_TRUE(view.errors[0].contains("downloads.sqlite.damaged-"));
    queue.setView(&view);
    EXPECT_EQ(view.errors.size(), 1);
}

// The program killed outright during a download: at the next start every row
// is there and the part file continues where the killed transfer left it.
TEST_F(DownloadQueueStoreTest, AfterAKillEveryRowIsThereAndThePartFileContinues) {
    server.route("/slow", body(2'000'000, 10));
    server.route("/b", body(2000));
    server.route("/c", body(3000));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(DOWNLOAD_QUEUE_CHILD,
                {dataFolder(), dir.filePath("flv"), url("/slow"), url("/b"), url("/c")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return !partFile().isEmpty() && QFileInfo(partFile()).size() >= 100000; }, 60000));
    child.kill(); // SIGKILL: no clean-up of any kind
    ASSERT_TRUE(child.waitForFinished());
    const QString part = partFile();
    const qint64 partBytes = QFileInfo(part).size();

    server.route("/slow", body(2'000'000));
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    again.start(DOWNLOAD_QUEUE_CHILD, {dataFolder(), dir.filePath("flv")});
    ASSERT_TRUE(again.waitForFinished(120000));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    const QStringList finished = QString::fromUtf8(again.readAllStandardOutput())
                                     .split('\n', Qt::SkipEmptyParts)
                                     .replaceInStrings("finished ", "");
    ASSERT_EQ(finished.size(), 3);
    EXPECT_EQ(finished[0], part.chopped(5));
    EXPECT_TRUE(holdsPattern(finished[0], 2'000'000));
    EXPECT_TRUE(holdsPattern(finished[1], 2000));
    EXPECT_TRUE(holdsPattern(finished[2], 3000));
    const std::vector<std::string> ranges = rangesOf("/slow");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(partBytes) + "- if \"v1\"");

    const std::vector<retrieval::StoredDownload> stored =
        retrieval::openDownloadStore(dataFolder())->loadAll();
    ASSERT_EQ(stored.size(), 3u);
    const QStringList paths{"/slow", "/b", "/c"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].url, url(paths[int(i)].toStdString()));
        EXPECT_EQ(stored[i].state, DownloadState::Done);
        EXPECT_EQ(stored[i].filePath, finished[int(i)]);
    }
}

} // namespace
