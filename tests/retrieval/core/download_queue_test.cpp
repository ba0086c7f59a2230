#include "retrieval/core/download_queue.h"

#include "loopback_http_server.h"
#include "platform/shell_opener.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using chtest::HttpResponse;
using retrieval::DownloadColumn;
using retrieval::DownloadQueue;

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened.append(address); }
    QStringList opened;
};

// The page side of the queue, recorded.
class RecordingView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showToggle(const QString& caption, int picture) override {
        toggles.append(caption + " " + QString::number(picture));
    }
    void showError(const QString& text) override { errors.append(text); }
    void showRowFailure(int, const QString& text) override { failures.append(text); }
    void showBrowserPage() override { ++browserPageRequests; }
    void rowsInserted() override { ++inserts; }
    void rowsChanged(int first, int last) override {
        for (int i = first; i <= last; ++i) {
            const retrieval::DownloadRow& row = queue->rows()[std::size_t(i)];
            progressByUrl[row.url].push_back(row.progressPercent);
        }
    }

    const DownloadQueue* queue = nullptr;
    QStringList statuses;
    QStringList toggles;
    QStringList errors;   // the error box
    QStringList failures; // failed rows, shown in the list
    int browserPageRequests = 0;
    int inserts = 0;
    std::map<QString, std::vector<qint64>> progressByUrl;
};

HttpResponse generated(std::int64_t bytes) {
    HttpResponse r;
    r.generatedBytes = bytes;
    return r;
}

HttpResponse slowBody(std::int64_t bytes) {
    HttpResponse r = generated(bytes);
    r.chunkBytes = 2048;
    r.chunkDelayMs = 20;
    return r;
}

class DownloadQueueTest : public testing::Test {
protected:
    DownloadQueueTest() {
        flvDir = dir.path() + "/flv/";
        QDir().mkpath(flvDir);
        view.queue = &queue;
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(200);
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    QString url(const std::string& pathAndQuery) {
        return QString::fromStdString(server.url(pathAndQuery));
    }
    const retrieval::DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const chtest::HttpRequest& r : server.requests()) {
            n += r.target.rfind(path, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool holdsPattern(const QString& path, qint64 size) {
        const QByteArray data = read(path);
        return data.size() == size && chtest::matchesPattern(data.toStdString());
    }
    QStringList filesInFlvDir() { return QDir(flvDir).entryList(QDir::Files, QDir::Name); }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    QString flvDir;
    RecordingOpener opener;
    DownloadQueue queue{opener};
    RecordingView view;
    QStringList finished;
};

TEST(DownloadQueueRules, ProgressIsRoundedHalfToEvenAndNotCapped) {
    struct Case {
        qint64 bytes, size, percent;
    };
    for (const Case& c : std::vector<Case>{{1024, 3000, 34},
                                           {2048, 3000, 68},
                                           {3000, 3000, 100},
                                           {1, 200, 0}, // 0.5
                                           {3, 200, 2}, // 1.5
                                           {5, 200, 2}, // 2.5
                                           {7, 200, 4}, // 3.5
                                           {5000, 3000, 167},
                                           {4'000'000'000, 5'000'000'000, 80},
                                           {123, 0, 0}}) {
        EXPECT_EQ(retrieval::progressPercent(c.bytes, c.size), c.percent)
            << c.bytes << " of " << c.size;
    }
}

TEST(DownloadQueueRules, FileNameTakesAviExactlyWhenTheAddressHasFmt) {
    struct Case {
        const char* url;
        int number;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {"http://www.youtube.com/get_video?asv=&video_id=x&t=y&fmt=18", 0, "flv0video.avi"},
             {"http://www.youtube.com/get_video?asv=&video_id=x&t=y&fmt=22", 3, "flv3video.avi"},
             {"http://vp.video.google.com/videodownload?version=0&secureurl=a&sigh=b&", 1,
              "flv1video.flv"},
             {"http://host/x?FMT=18", 2, "flv2video.flv"}, // case-sensitive
             {"http://host/fmt=", 12, "flv12video.avi"},
             {"", 0, "flv0video.flv"}}) {
        EXPECT_EQ(retrieval::downloadFileName("/v/flv/", c.number, c.url),
                  QString("/v/flv/") + c.name)
            << c.url;
    }
}

TEST_F(DownloadQueueTest, OnePassNamesFilesByTheirFullNames) {
    server.route("/a", generated(1000));
    server.route("/b", generated(2000));
    server.route("/get_video", generated(3000));
    // Somebody else's files: a final name and a broken-off one.
    QFile(flvDir + "flv1video.flv").open(QIODevice::WriteOnly);
    QFile(flvDir + "flv2video.flv.part").open(QIODevice::WriteOnly);

    queue.appendRow(url("/a"));
    queue.appendRow(url("/b"));
    queue.appendRow(url("/get_video?video_id=x&fmt=18"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }, 10000))
        << view.errors.join(";").toStdString();
    // The number only grows within the pass, and a number whose file exists
    // under any extension is taken.
    EXPECT_EQ(finished, QStringList({flvDir + "flv0video.flv", flvDir + "flv3video.flv",
                                     flvDir + "flv4video.avi"}));
    EXPECT_EQ(row(0).filePath, flvDir + "flv0video.flv");
    EXPECT_TRUE(holdsPattern(row(1).filePath, 2000));
    EXPECT_EQ(row(2).sizeBytes, 3000);
    EXPECT_EQ(row(2).progressPercent, 100);
    // No part file is left behind by a finished download.
    EXPECT_EQ(filesInFlvDir(), QStringList({"flv0video.flv", "flv1video.flv", "flv2video.flv.part",
                                            "flv3video.flv", "flv4video.avi"}));
    // The next pass finds every row done and fetches nothing more.
    const int requests = int(server.requests().size());
    chtest::waitUntil([] { return false; }, 600);
    EXPECT_EQ(int(server.requests().size()), requests);
    EXPECT_EQ(queue.queuePosition(), 3);
}

// Pages that name their video, and servers that name their file, give the
// file its name; clashes are numbered, and pages that name nothing keep the
// "flv" numbering.
TEST_F(DownloadQueueTest, ANamedDownloadIsSavedUnderItsNameNumberedOnAClash) {
    server.route("/clip.mp4", generated(1000));
    HttpResponse named = generated(1500);
    named.headers.push_back({"Content-Disposition", "attachment; filename=\"Server's cut.webm\""});
    server.route("/get", named);
    server.route("/plain", generated(500));
    QFile(flvDir + "Sunset_ Bay (2).mkv").open(QIODevice::WriteOnly); // somebody else's

    queue.appendRow(url("/clip.mp4"), 0, {}, "Sunset: Bay");
    queue.appendRow(url("/clip.mp4?2"), 0, {}, "Sunset: Bay");
    queue.appendRow(url("/clip.mp4?3"), 0, {}, "  Sunset: Bay ");
    queue.appendRow(url("/get"));
    queue.appendRow(url("/plain"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 5; }, 10000))
        << view.statuses.join("|").toStdString();
    EXPECT_EQ(finished, QStringList({flvDir + "Sunset_ Bay.mp4", flvDir + "Sunset_ Bay (1).mp4",
                                     flvDir + "Sunset_ Bay (3).mp4", flvDir + "Server's cut.webm",
                                     flvDir + "flv0video.flv"}));
    EXPECT_TRUE(holdsPattern(row(3).filePath, 1500));
    EXPECT_EQ(filesInFlvDir().filter(".part"), QStringList{});
}

// A name a row holds stays its own, its file gone or not, under every
// extension: no other download comes to be shown as that row's file.
TEST_F(DownloadQueueTest, ANameAMissingRowHoldsIsNeverGivenToAnotherDownload) {
    std::string mp4("\0\0\0\x20"
                    "ftypisom\0\0\x02\0isomiso2avc1mp41",
                    32);
    mp4.resize(2000, 'x');
    HttpResponse isoFile;
    isoFile.body = mp4;
    server.route("/iso", isoFile);
    server.route("/other", generated(1000));
    queue.appendRow(url("/iso"));
    queue.appendRow(url("/iso?named"), 0, {}, "Clip");
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(finished, QStringList({flvDir + "flv0video.mp4", flvDir + "Clip.mp4"}));
    ASSERT_TRUE(QFile::remove(row(0).filePath));
    ASSERT_TRUE(QFile::remove(row(1).filePath));
    ASSERT_TRUE(retrieval::doneFileMissing(row(0)) && retrieval::doneFileMissing(row(1)));

    // Content that shows no container would have ended as "flv0video.flv" and
    // "Clip.flv" beside the missing rows' names.
    queue.appendRow(url("/other"));
    queue.appendRow(url("/other?named"), 0, {}, "Clip");
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 4; }));
    EXPECT_EQ(row(2).filePath, flvDir + "flv1video.flv");
    EXPECT_EQ(row(3).filePath, flvDir + "Clip (1).flv");

    // "Download again" of the missing row frees its own name for itself only.
    queue.downloadAgain(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 5; }));
    EXPECT_EQ(row(0).filePath, flvDir + "flv0video.mp4");
    EXPECT_EQ(row(1).filePath, flvDir + "Clip.mp4"); // still missing, still its own
    EXPECT_TRUE(retrieval::doneFileMissing(row(1)));
}

TEST_F(DownloadQueueTest, TheThreeThousandBytesCase) {
    HttpResponse paced = generated(3000);
    paced.chunkBytes = 1024;
    paced.chunkDelayMs = 250; // each chunk its own event while the UI thread keeps up
    server.route("/v", paced);
    queue.appendRow(url("/v"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }));

    QStringList texts = view.statuses.filter(QRegularExpression("bytes|Transfering|Done|video"));
    EXPECT_EQ(texts,
              QStringList({"Downloading video", "Transfering: 3000", "1024 bytes of 3000 bytes.",
                           "2048 bytes of 3000 bytes.", "3000 bytes of 3000 bytes.", "Done"}));
    std::vector<qint64> progress = view.progressByUrl[url("/v")];
    progress.erase(std::unique(progress.begin(), progress.end()), progress.end());
    EXPECT_EQ(progress, (std::vector<qint64>{0, 34, 68, 100}));
    EXPECT_EQ(row(0).sizeBytes, 3000);
}

TEST_F(DownloadQueueTest, WithoutALengthSizeKeepsItsValue) {
    HttpResponse unknown = generated(5000);
    unknown.announceLength = false;
    server.route("/v", unknown);
    queue.appendRow(url("/v"));         // Size 0: only the byte count shows
    queue.appendRow(url("/v?2"), 2500); // a typed size smaller than the body
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(row(0).sizeBytes, 0);
    EXPECT_EQ(row(0).progressPercent, 0);
    EXPECT_TRUE(view.statuses.contains("5000 bytes."));
    EXPECT_EQ(row(1).sizeBytes, 2500);
    EXPECT_EQ(row(1).progressPercent, 200);
    EXPECT_TRUE(view.statuses.contains("5000 bytes of 2500 bytes."));
    EXPECT_TRUE(holdsPattern(row(0).filePath, 5000));
}

// The user deleted a finished download: it stays gone until they ask for it
// again, and then comes into a new file. Its name stays its own meanwhile, so
// no other download is shown (or opened) as its file.
TEST_F(DownloadQueueTest, ADoneRowWhoseFileWentStaysDoneUntilDownloadedAgain) {
    server.route("/v", generated(1000));
    server.route("/w", generated(2000));
    queue.appendRow(url("/v"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }));
    ASSERT_TRUE(QFile::remove(row(0).filePath));
    EXPECT_TRUE(retrieval::doneFileMissing(row(0)));
    // A row behind it is fetched by a later pass, which passed the done row by.
    queue.appendRow(url("/w"));
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(requestsTo("/v"), 1);
    EXPECT_EQ(row(0).state, retrieval::DownloadState::Done);
    EXPECT_EQ(row(0).filePath, flvDir + "flv0video.flv");
    EXPECT_EQ(row(1).filePath, flvDir + "flv1video.flv");
    EXPECT_TRUE(retrieval::doneFileMissing(row(0)));

    queue.downloadAgain(0);
    EXPECT_EQ(row(0).state, retrieval::DownloadState::Pending);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(requestsTo("/v"), 2);
    EXPECT_EQ(requestsTo("/w"), 1);
    EXPECT_EQ(row(0).filePath, finished[2]);
    EXPECT_EQ(row(0).filePath, flvDir + "flv0video.flv");
    EXPECT_TRUE(holdsPattern(row(0).filePath, 1000));
    EXPECT_TRUE(holdsPattern(row(1).filePath, 2000));
    EXPECT_FALSE(retrieval::doneFileMissing(row(0)));
}

TEST_F(DownloadQueueTest, StopInAPauseEndsTheRunWithoutATransfer) {
    queue.setPauseMs(400);
    queue.runQueue();
    ASSERT_TRUE(queue.running());
    server.route("/v", generated(1000));
    queue.appendRow(url("/v"));
    queue.toggle(); // Stop
    EXPECT_EQ(view.toggles, QStringList{"Start downloads 2"});
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.running(); }));
    chtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(requestsTo("/v"), 0);
    EXPECT_TRUE(row(0).filePath.isEmpty());
}

TEST_F(DownloadQueueTest, StopAndStartWithinOnePauseStartsNoSecondRun) {
    queue.setPauseMs(1500);
    queue.runQueue();
    server.route("/v", generated(1000));
    queue.appendRow(url("/v"));
    QElapsedTimer clock;
    clock.start();
    queue.toggle(); // Stop
    queue.toggle(); // Start: the run still in its pause goes on
    EXPECT_EQ(view.toggles, QStringList({"Start downloads 2", "Stop downloads 1"}));
    EXPECT_TRUE(queue.running());
    // A second run would fetch the new row at once; the first fetches it
    // after its pause.
    chtest::waitUntil([] { return false; }, 700);
    EXPECT_EQ(requestsTo("/v"), 0);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_EQ(requestsTo("/v"), 1);
}

TEST_F(DownloadQueueTest, AUsersStopHoldsAcrossActivationsUntilTheUserStarts) {
    server.route("/v", generated(1000));
    queue.runQueue();
    queue.toggle(); // the user's Stop
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.running(); }));
    queue.appendRow(url("/v"));
    // Message boxes closing activate the window again and again.
    for (int i = 0; i < 3; ++i) {
        queue.activate();
    }
    EXPECT_TRUE(queue.downloadsStopped());
    EXPECT_FALSE(queue.running());
    chtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(requestsTo("/v"), 0);
    EXPECT_EQ(view.toggles, QStringList{"Start downloads 2"});

    queue.toggle(); // the user starts again
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(view.toggles, QStringList({"Start downloads 2", "Stop downloads 1"}));
    // A stop by closing is not the user's: activation still resumes.
    queue.setDownloadsStopped(true);
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.running(); }));
    queue.activate();
    EXPECT_TRUE(queue.running());
}

TEST_F(DownloadQueueTest, StopDuringATransferThenResume) {
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges);
        const std::string path = ranges ? "/ranged" : "/whole";
        HttpResponse body = slowBody(400000);
        body.honourRange = ranges;
        server.route(path, body);
        const std::string other = path + "-other";
        server.route(other, generated(1000)); // a whole packet of the stream it starts as
        finished.clear();
        const int first = queue.rowCount();
        queue.appendRow(url(path));
        queue.appendRow(url(other));
        queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil([&] { return row(first).progressPercent >= 5; }));
        queue.toggle(); // Stop
        ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }));

        // Broken off: pending, no file, nothing handed on, the part kept.
        EXPECT_TRUE(row(first).filePath.isEmpty());
        EXPECT_TRUE(finished.isEmpty());
        const QString part = row(first).partPath;
        ASSERT_TRUE(part.endsWith(".part"));
        const qint64 kept = QFileInfo(part).size();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 400000);
        ASSERT_TRUE(chtest::waitUntil([&] { return !queue.running(); }));
        EXPECT_EQ(requestsTo(other), 0); // no further transfer in that pass

        queue.toggle(); // Start
        ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }, 20000));
        EXPECT_EQ(server.requests()[server.requests().size() - 2].field("range"),
                  "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(finished.front(), part.chopped(5));
        EXPECT_TRUE(holdsPattern(row(first).filePath, 400000));
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_EQ(row(first).sizeBytes, 400000);
        EXPECT_EQ(row(first).progressPercent, 100);
    }
}

// The sequence that once used a freed transfer: a resumed row finishes on a
// connection the server keeps alive, a page is fetched, and the next row's
// transfer reuses that connection, which is closed after it.
TEST_F(DownloadQueueTest, AResumedRowThenAPageFetchThenAReusedConnection) {
    HttpResponse video = slowBody(300000);
    video.honourRange = true;
    video.keepAlive = true;
    video.headers = {{"ETag", "\"v1\""}};
    server.route("/video", video);
    HttpResponse page;
    page.body = "<html><video src=\"/next\"></video></html>";
    server.route("/watch", page);
    server.route("/next", generated(7000));

    queue.appendRow(url("/video"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent >= 5; }));
    queue.toggle(); // Stop
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring() && !queue.running(); }));
    queue.toggle(); // Start: the row resumes
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 20000));
    EXPECT_FALSE(server.requests().back().field("range").empty());
    EXPECT_TRUE(holdsPattern(row(0).filePath, 300000));

    // The page fetch, with a client of its own as the watch page has.
    retrieval::HttpClient pageClient;
    auto pageBody = std::make_shared<retrieval::MemorySink>();
    bool fetched = false;
    QObject::connect(&pageClient, &retrieval::HttpClient::finished,
                     [&](const retrieval::HttpResult& result) { fetched = result.complete(); });
    ASSERT_TRUE(pageClient.get(url("/watch"), pageBody));
    ASSERT_TRUE(chtest::waitUntil([&] { return fetched; }));

    queue.appendRow(url("/next"));
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }, 20000));
    EXPECT_TRUE(holdsPattern(row(1).filePath, 7000));
    const std::vector<chtest::HttpRequest> seen = server.requests();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.back().target, "/next");
    EXPECT_EQ(seen.back().connection, seen[seen.size() - 3].connection); // the resume's
    ASSERT_TRUE(chtest::waitUntil([&] { return view.statuses.endsWith("Disconnected."); }));
}

TEST_F(DownloadQueueTest, ACutConnectionIsResumedByItselfWithGrowingPauses) {
    queue.setRetryDelaysMs({100, 200, 300, 400, 500});
    enum class Server { Recovers, ResetsAtOnePlace, KeepsMoving };
    for (const Server kind : {Server::Recovers, Server::ResetsAtOnePlace, Server::KeepsMoving}) {
        const std::string path = "/cuts" + std::to_string(int(kind));
        SCOPED_TRACE(path);
        int served = 0;
        server.route(path, [&served, kind](const chtest::HttpRequest& request) {
            HttpResponse r = generated(100000);
            r.honourRange = true;
            r.headers = {{"ETag", "\"v1\""}};
            r.chunkBytes = 2500;
            r.chunkDelayMs = 5;
            // A reset may drop bytes still unread; a close drops none, so
            // each try of the moving transfer brings its 10000 bytes.
            r.resetOnCut = kind != Server::KeepsMoving;
            switch (kind) {
            case Server::Recovers: // two resets, then the rest
                r.cutAfterBytes = served < 2 ? 10000 : -1;
                break;
            case Server::ResetsAtOnePlace: // no try brings a byte more
                r.cutAfterBytes = request.field("range").empty() ? 10000 : 0;
                break;
            case Server::KeepsMoving: // 10000 bytes more each time: ten tries
                r.cutAfterBytes = 10000;
                break;
            }
            ++served;
            return r;
        });
        finished.clear();
        view.statuses.clear();
        view.errors.clear();
        view.failures.clear();
        const int at = queue.rowCount();
        queue.appendRow(url(path));
        queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil(
            [&] { return row(at).state != retrieval::DownloadState::Pending; }, 30000));
        EXPECT_TRUE(view.statuses.filter("attempt 1 of 5").size() >= 1);
        if (kind != Server::ResetsAtOnePlace) {
            EXPECT_EQ(row(at).state, retrieval::DownloadState::Done);
            EXPECT_TRUE(holdsPattern(row(at).filePath, 100000));
            EXPECT_EQ(requestsTo(path), kind == Server::Recovers ? 3 : 10);
            if (kind == Server::KeepsMoving) {
                // Every try brought bytes and renewed the count: never a second.
                EXPECT_TRUE(view.statuses.filter("attempt 2 of 5").isEmpty());
            }
            // Each resume asks for the rest, guarded by the first answer's tag.
            EXPECT_EQ(server.requests().back().field("range").rfind("bytes=", 0), 0u);
            EXPECT_EQ(server.requests().back().field("if-range"), "\"v1\"");
            EXPECT_TRUE(view.failures.isEmpty());
        } else {
            // Five resumes, then the row fails; no storm after it.
            EXPECT_EQ(row(at).state, retrieval::DownloadState::Failed);
            EXPECT_TRUE(view.statuses.filter("attempt 5 of 5").size() >= 1);
            chtest::waitUntil([] { return false; }, 800);
            EXPECT_EQ(requestsTo(path), 6);
            EXPECT_GT(QFileInfo(row(at).partPath).size(), 0); // what arrived is kept
            EXPECT_TRUE(finished.isEmpty());
            EXPECT_TRUE(queue.running());
        }
    }
}

// A row waiting for its next try leaves the queue to the rows after it.
TEST_F(DownloadQueueTest, ARowWaitingForItsNextTryHoldsNoSlot) {
    queue.setRetryDelaysMs({3000});
    int served = 0;
    server.route("/cut", [&served](const chtest::HttpRequest&) {
        HttpResponse r = generated(50000);
        r.honourRange = true;
        r.cutAfterBytes = served++ == 0 ? 20000 : -1;
        return r;
    });
    server.route("/next", generated(4000));
    server.route("/last", generated(5000));
    queue.appendRow(url("/cut"));
    queue.appendRow(url("/next"));
    queue.appendRow(url("/last"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 3; }, 30000));
    // The rows after the cut one came while it waited; then its resume.
    std::vector<std::string> order;
    for (const chtest::HttpRequest& r : server.requests()) {
        order.push_back(r.target);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/cut", "/next", "/last", "/cut"}));
    EXPECT_TRUE(holdsPattern(row(0).filePath, 50000));
    EXPECT_TRUE(holdsPattern(row(1).filePath, 4000));
    EXPECT_TRUE(holdsPattern(row(2).filePath, 5000));
    EXPECT_TRUE(view.errors.isEmpty());
}

TEST_F(DownloadQueueTest, NoRowHoldsTheQueue) {
    queue.http().setIdleTimeoutMs(2000);
    HttpResponse missing;
    missing.code = 404;
    missing.reason = "Not Found";
    server.route("/gone", missing);
    HttpResponse silent = generated(5000);
    silent.chunkBytes = 1000;
    silent.stallAfterBytes = 1000; // some bytes, then nothing
    server.route("/silent", silent);
    server.route("/good", generated(3000));
    queue.appendRow(url("/gone"));
    queue.appendRow(url("/silent"));
    queue.appendRow("ftp://127.0.0.1/x.flv");
    queue.appendRow(url("/good"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }, 20000));
    EXPECT_TRUE(holdsPattern(row(3).filePath, 3000));
    // Each failed row says why in its hint, and the status how many failed;
    // no box opens for any of them.
    using retrieval::DownloadState;
    EXPECT_EQ(row(0).state, DownloadState::Failed);
    EXPECT_EQ(row(0).hint, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(row(1).state, DownloadState::Failed);
    EXPECT_EQ(row(1).hint, "The server sent nothing for 2 seconds");
    EXPECT_EQ(row(2).state, DownloadState::Failed);
    EXPECT_TRUE(row(2).hint.startsWith("Only http and https")) << row(2).hint.toStdString();
    EXPECT_EQ(view.errors, QStringList{});
    ASSERT_EQ(view.failures.size(), 3);
    EXPECT_TRUE(view.failures[0].contains(url("/gone")));
    EXPECT_TRUE(view.failures[1].contains(url("/silent")));
    EXPECT_TRUE(view.statuses.contains("Failed: HTTP/1.0 404 Not Found (1 download failed)"))
        << view.statuses.join("|").toStdString();
    EXPECT_EQ(view.statuses.filter("(3 downloads failed)").size(), 1);
    EXPECT_EQ(queue.failedCount(), 3);
    // The failed first attempt left no empty part; the silent one keeps its bytes.
    EXPECT_TRUE(row(0).partPath.isEmpty());
    EXPECT_EQ(QFileInfo(row(1).partPath).size(), 1000);
    // The run goes on and later passes skip the failed rows.
    EXPECT_TRUE(queue.running());
    chtest::waitUntil([] { return false; }, 700);
    EXPECT_EQ(requestsTo("/gone"), 1);
    EXPECT_EQ(view.toggles, QStringList{});

    // Retry asks once more for one row; Stop and Start retry every failed row once.
    queue.retryRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return requestsTo("/gone") == 2; }));
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).state == DownloadState::Failed; }));
    server.route("/silent", generated(5000));
    queue.toggle();
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }, 20000));
    EXPECT_TRUE(holdsPattern(row(1).filePath, 5000));
    EXPECT_EQ(requestsTo("/gone"), 3);
    chtest::waitUntil([] { return false; }, 700);
    EXPECT_EQ(requestsTo("/gone"), 3);
}

TEST_F(DownloadQueueTest, AVanishedDownloadFolderIsMadeAgainOrNamed) {
    server.route("/v", generated(1000));
    queue.appendRow(url("/v"));
    ASSERT_TRUE(QDir(flvDir).removeRecursively());
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(view.failures.isEmpty());
    EXPECT_TRUE(holdsPattern(flvDir + "flv0video.flv", 1000));

    // A folder that cannot be made: the row fails naming it, and nothing is fetched.
    QFile(dir.path() + "/plain").open(QIODevice::WriteOnly);
    const QString impossible = dir.path() + "/plain/flv/";
    queue.setFlvDir(impossible);
    queue.appendRow(url("/v?2"));
    ASSERT_TRUE(chtest::waitUntil([&] { return !view.failures.isEmpty(); }));
    EXPECT_TRUE(row(1).hint.startsWith("Cannot make the video folder " + impossible))
        << row(1).hint.toStdString();
    EXPECT_EQ(requestsTo("/v?2"), 0);
}

// Every file error carries the system's reason.
TEST_F(DownloadQueueTest, FileErrorsCarryTheSystemsReason) {
    // The folder goes while the body arrives: the rename says why it failed.
    server.route("/slow", slowBody(100000));
    queue.appendRow(url("/slow"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }));
    ASSERT_TRUE(QDir(flvDir).removeRecursively());
    ASSERT_TRUE(chtest::waitUntil([&] { return !view.failures.isEmpty(); }, 20000));
    EXPECT_TRUE(row(0).hint.startsWith("Cannot rename " + flvDir + "flv0video.flv.part to "))
        << row(0).hint.toStdString();
    EXPECT_TRUE(row(0).hint.endsWith(": No such file or directory")) << row(0).hint.toStdString();

    // A file-size limit stands for a full disk: the write says why.
    server.route("/big", generated(300000));
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &limited);
    queue.appendRow(url("/big"));
    const bool failed = chtest::waitUntil([&] { return view.failures.size() == 2; }, 20000);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(row(1).hint.startsWith("Cannot write " + flvDir)) << row(1).hint.toStdString();
    EXPECT_TRUE(row(1).hint.endsWith(": File too large")) << row(1).hint.toStdString();
}

// A server that lies never gets a wrong file under a final name. Each case
// may leave a ".part" of an earlier run (with what its first answer said) for
// the row to continue.
TEST_F(DownloadQueueTest, AServerThatLiesNeverFinishesAWrongFile) {
    queue.setRetryDelaysMs({50, 50});
    using retrieval::DownloadState;
    struct Case {
        const char* name;
        std::function<HttpResponse()> answer;
        qint64 partBytes;        // a ".part" left before: pattern bytes (or 'X' when stale)
        bool staleBytes;         // the part holds another version of the file
        retrieval::PartInfo was; // what the first answer said (url filled in)
        DownloadState state;
        const char* hintPart; // in the row's hint
        qint64 finalBytes;    // the finished file, whole pattern
    };
    const auto ranged = [](std::int64_t bytes) {
        HttpResponse r = generated(bytes);
        r.honourRange = true;
        r.headers = {{"ETag", "\"v1\""}};
        return r;
    };
    int short206Answers = 0;
    const std::vector<Case> cases{
        // A 206 without a length that closes early is cut, not complete; its
        // resumes close at once, so no try moves it on.
        {"short206",
         [&] {
             HttpResponse r = ranged(100000);
             r.announceLength = false;
             r.cutAfterBytes = short206Answers++ == 0 ? 1000 : 0;
             return r;
         },
         51000,
         false,
         {{}, 100000, "\"v1\""},
         DownloadState::Failed,
         "closed before",
         -1},
        // "Nothing left" for a half file: it starts over and comes whole.
        {"lying416",
         [&] {
             HttpResponse r = generated(100000);
             r.rangeNotSatisfiableTotal = 50000;
             return r;
         },
         50000,
         false,
         {{}, 100000, "\"v1\""},
         DownloadState::Done,
         "",
         100000},
        // The file changed between attempts: If-Range brings it whole.
        {"changed",
         [&] {
             HttpResponse r = ranged(100000);
             r.headers = {{"ETag", "\"v2\""}};
             return r;
         },
         30000,
         true,
         {{}, 100000, "\"v1\""},
         DownloadState::Done,
         "",
         100000},
        {"changedByDate",
         [&] {
             HttpResponse r = ranged(100000);
             r.headers = {{"Last-Modified", "Thu, 17 Dec 2026 08:00:00 GMT"}};
             return r;
         },
         30000,
         true,
         {{}, 100000, "Wed, 16 Dec 2026 08:00:00 GMT"},
         DownloadState::Done,
         "",
         100000},
        // A killed program's part of the same file is continued.
        {"continued",
         [&] { return ranged(100000); },
         30000,
         false,
         {{}, 100000, "\"v1\""},
         DownloadState::Done,
         "",
         100000},
        {"unaskedGzip",
         [&] {
             HttpResponse r = generated(5000);
             r.headers = {{"Content-Encoding", "gzip"}};
             return r;
         },
         0,
         false,
         {},
         DownloadState::Failed,
         "encoded as \"gzip\"",
         -1},
        {"redirectWithoutLocation",
         [&] {
             HttpResponse r = generated(5000);
             r.code = 300;
             r.reason = "Multiple Choices";
             return r;
         },
         0,
         false,
         {},
         DownloadState::Failed,
         "without a new address",
         -1},
        {"redirect399",
         [&] {
             HttpResponse r = generated(5000);
             r.code = 399;
             r.reason = "Odd";
             return r;
         },
         0,
         false,
         {},
         DownloadState::Failed,
         "without a new address",
         -1},
        {"twoLengths",
         [&] {
             HttpResponse r = generated(100000);
             r.headers = {{"Content-Length", "60000"}};
             return r;
         },
         0,
         false,
         {},
         DownloadState::Failed,
         "two different lengths",
         -1},
        {"http09",
         [&] {
             HttpResponse r = generated(5000);
             r.http09 = true;
             return r;
         },
         0,
         false,
         {},
         DownloadState::Failed,
         "did not answer in HTTP",
         -1},
        // Without any length an end cannot be told from a cut: finished, and said so.
        {"noLength",
         [&] {
             HttpResponse r = generated(7000);
             r.announceLength = false;
             return r;
         },
         0,
         false,
         {},
         DownloadState::Done,
         retrieval::kNoLengthHint,
         7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name;
        server.route(path, [&c](const chtest::HttpRequest&) { return c.answer(); });
        const QString address = url(path);
        const QString part = flvDir + c.name + ".flv.part";
        if (c.partBytes > 0) {
            std::string bytes(std::size_t(c.partBytes), 'X');
            if (!c.staleBytes) {
                for (qint64 i = 0; i < c.partBytes; ++i) {
                    bytes[std::size_t(i)] = chtest::patternByte(i);
                }
            }
            QFile file(part);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.data(), qint64(bytes.size()));
            file.close();
            retrieval::PartInfo info = c.was;
            info.url = address;
            QString error;
            ASSERT_TRUE(retrieval::writePartInfo(part, info, error)) << error.toStdString();
        }
        const int failuresBefore = int(view.failures.size());
        const int at = queue.rowCount();
        finished.clear();
        queue.appendRow(address);
        queue.runQueue();
        ASSERT_TRUE(
            chtest::waitUntil([&] { return row(at).state != DownloadState::Pending; }, 20000));
        EXPECT_EQ(row(at).state, c.state);
        EXPECT_TRUE(row(at).hint.contains(c.hintPart)) << row(at).hint.toStdString();
        if (c.finalBytes >= 0) {
            EXPECT_EQ(finished.size(), 1);
            EXPECT_TRUE(holdsPattern(row(at).filePath, c.finalBytes));
            EXPECT_EQ(row(at).sizeBytes, c.finalBytes == 7000 ? 0 : c.finalBytes);
            EXPECT_FALSE(QFileInfo::exists(part));
            EXPECT_FALSE(QFileInfo::exists(retrieval::partInfoPath(part)));
        } else {
            EXPECT_TRUE(finished.isEmpty());
            EXPECT_TRUE(row(at).filePath.isEmpty());
            EXPECT_EQ(int(view.failures.size()), failuresBefore + 1);
            EXPECT_TRUE(!view.failures.isEmpty() && view.failures.last().contains(address));
            // A first attempt that got nothing leaves no empty part behind.
            if (c.partBytes == 0) {
                EXPECT_TRUE(row(at).partPath.isEmpty());
            }
        }
    }
    // A resume of a part left before carries what the first answer said.
    for (const chtest::HttpRequest& r : server.requests()) {
        if (r.target == "/continued") {
            EXPECT_EQ(r.field("range"), "bytes=30000-");
            EXPECT_EQ(r.field("if-range"), "\"v1\"");
        }
    }
    // No final name was ever taken by a wrong file.
    for (const QString& name : filesInFlvDir()) {
        if (!name.endsWith(".part") && !name.endsWith(".info")) {
            const QByteArray data = read(flvDir + name);
            EXPECT_TRUE(chtest::matchesPattern(data.toStdString())) << name.toStdString();
        }
    }
}

TEST_F(DownloadQueueTest, APlantedLinkIsNeverFollowed) {
    server.route("/v", generated(5000));
    const QString target = dir.path() + "/victim";
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    // A link where a killed program's part of this address was.
    const QString part = flvDir + "flv0video.flv.part";
    ASSERT_TRUE(QFile::link(target, part));
    QString error;
    ASSERT_TRUE(retrieval::writePartInfo(part, {url("/v"), 5000, {}}, error));
    queue.appendRow(url("/v"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return !view.failures.isEmpty(); }));
    EXPECT_EQ(row(0).state, retrieval::DownloadState::Failed);
    EXPECT_TRUE(row(0).hint.contains("symbolic link")) << row(0).hint.toStdString();
    EXPECT_EQ(read(target), "keep me");
    EXPECT_TRUE(finished.isEmpty());
}

TEST_F(DownloadQueueTest, DeleteAndSortDuringATransferKeepEveryRowItsOwn) {
    server.route("/first", slowBody(200000));
    server.route("/second", slowBody(100000));
    server.route("/third", generated(3000));
    queue.appendRow(url("/first"));
    queue.appendRow(url("/second"));
    queue.appendRow(url("/third"));
    queue.runQueue();

    // Sorting by address descending moves the transferring row to the end.
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }));
    queue.sortRows(DownloadColumn::Url, false);
    EXPECT_EQ(row(2).url, url("/first"));
    EXPECT_EQ(queue.queuePosition(), 2);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(row(2).filePath, flvDir + "flv0video.flv");
    EXPECT_TRUE(holdsPattern(row(2).filePath, 200000));

    // Deleting the row under transfer abandons it and removes its part file.
    ASSERT_EQ(row(1).url, url("/second"));
    ASSERT_TRUE(
        chtest::waitUntil([&] { return queue.transferring() && row(1).progressPercent > 0; }));
    const QString part = row(1).partPath;
    ASSERT_TRUE(QFileInfo::exists(part));
    queue.deleteRow(1);
    ASSERT_TRUE(chtest::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_FALSE(QFileInfo::exists(part));
    // The pass went on with the third row: its own size and file.
    ASSERT_EQ(queue.rowCount(), 2);
    EXPECT_EQ(row(0).url, url("/third"));
    EXPECT_EQ(row(0).sizeBytes, 3000);
    EXPECT_EQ(row(0).filePath, finished[1]);
    EXPECT_TRUE(holdsPattern(row(0).filePath, 3000));
    EXPECT_EQ(row(1).sizeBytes, 200000);
    EXPECT_EQ(row(1).filePath, finished[0]);
}

TEST_F(DownloadQueueTest, DeletingAPendingRowRemovesItsPartFile) {
    server.route("/v", slowBody(400000));
    queue.appendRow(url("/v"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }));
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }));
    const QString part = row(0).partPath;
    ASSERT_TRUE(QFileInfo::exists(part));
    ASSERT_TRUE(QFileInfo::exists(retrieval::partInfoPath(part)));
    queue.deleteRow(0);
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(retrieval::partInfoPath(part)));
    EXPECT_EQ(queue.rowCount(), 0);
}

TEST_F(DownloadQueueTest, DoubleClickOpensADoneFileOrShowsTheBrowserPage) {
    const QString file = flvDir + "flv0video.flv";
    QFile(file).open(QIODevice::WriteOnly);
    queue.appendRow("http://127.0.0.1:1/a", 0, file);
    queue.appendRow("http://127.0.0.1:1/b");
    queue.openRow(0);
    EXPECT_EQ(opener.opened, QStringList{QUrl::fromLocalFile(file).toString()});
    queue.openRow(1);
    EXPECT_EQ(view.browserPageRequests, 1);
    EXPECT_EQ(opener.opened.size(), 1);
    queue.openRow(-1); // nothing selected
    EXPECT_EQ(view.browserPageRequests, 1);
}

} // namespace
