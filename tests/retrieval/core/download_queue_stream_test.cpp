// The download queue with streams and real media: HLS and DASH made with the
// ffmpeg command and served on loopback, each saved into one file named by
// what it holds.
#include "retrieval/core/download_queue.h"

#include "loopback_http_server.h"
#include "media/probe.h"
#include "platform/settings_store.h"
#include "platform/shell_opener.h"
#include "platform/user_options.h"
#include "temp_home.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

using chtest::HttpResponse;
using retrieval::DownloadQueue;

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr double kClipSec = 4.0;

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

class RecordingView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    // A failed row, which the list shows (no box opens); kept with the errors.
    void showRowFailure(int, const QString& text) override { errors.append(text); }
    QStringList statuses;
    QStringList errors;
};

void ffmpeg(const QString& folder, const QString& args) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.startCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                   "-f lavfi -i sine=sample_rate=44100 -t " +
                   QString::number(kClipSec) +
                   " -c:v libx264 -preset ultrafast -g 25 -sc_threshold 0 -c:a aac " + args);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The media, made once for the whole test program: every file by the path
// it is served at.
const std::map<std::string, QByteArray>& media() {
    static const auto made = [] {
        std::map<std::string, QByteArray> files;
        QTemporaryDir root;
        QDir(root.path()).mkpath("hls");
        QDir(root.path()).mkpath("dash");
        ffmpeg(root.path() + "/hls", "-f hls -hls_time 1 -hls_playlist_type vod "
                                     "-hls_segment_filename s%d.ts index.m3u8");
        ffmpeg(root.path() + "/dash", "-f dash -seg_duration 1 manifest.mpd");
        ffmpeg(root.path(), "clip.mp4");
        ffmpeg(root.path(), "-c:v libvpx -c:a libvorbis -b:v 200k clip.webm");
        QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                files["/" + QDir(root.path()).relativeFilePath(path).toStdString()] = f.readAll();
            }
        }
        return files;
    }();
    return made;
}

class DownloadQueueStreamTest : public testing::Test {
protected:
    DownloadQueueStreamTest() {
        for (const auto& [path, bytes] : media()) {
            HttpResponse r;
            r.body = bytes.toStdString();
            server.route(path, r);
        }
        flvDir = dir.path() + "/";
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(200);
        queue.setRetryDelaysMs({50, 100});
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    const retrieval::DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    // Runs the queue until no row is pending any more.
    void runQueue() {
        queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil(
            [&] {
                return std::none_of(queue.rows().begin(), queue.rows().end(), [](const auto& r) {
                    return r.state == retrieval::DownloadState::Pending;
                });
            },
            120000));
    }
    // The HLS playlist served at an address that does not say it is one.
    void routeHiddenManifest(const std::string& path) {
        HttpResponse hidden;
        hidden.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
        hidden.body =
            QString::fromUtf8(media().at("/hls/index.m3u8"))
                .replace(QRegularExpression("^(s\\d+\\.ts)$", QRegularExpression::MultilineOption),
                         "/hls/\\1")
                .toStdString();
        server.route(path, hidden);
    }
    QStringList files() { return QDir(flvDir).entryList(QDir::Files | QDir::System, QDir::Name); }
    void stopQueue() {
        queue.setDownloadsStopped(true);
        ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 30000));
    }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    QString flvDir;
    NoOpener opener;
    DownloadQueue queue{opener};
    RecordingView view;
    QStringList finished;
};

TEST_F(DownloadQueueStreamTest, EveryAddressEndsAsOnePlayableFileNamedByItsContent) {
    routeHiddenManifest("/play");
    // Number 0 is taken by a finished download of another kind.
    QFile taken(flvDir + "flv0video.mkv");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();

    struct Expected {
        std::string path;
        QString file;
    };
    const Expected rows[] = {
        {"/hls/index.m3u8", "flv1video.mp4"},
        {"/dash/manifest.mpd", "flv2video.mp4"},
        {"/play?id=7", "flv3video.mp4"},
        // Direct files: the address's own extension says nothing.
        {"/clip.mp4?fmt=18", "flv4video.mp4"},
        {"/clip.webm", "flv5video.webm"},
    };
    for (const Expected& e : rows) {
        queue.appendRow(url(e.path));
    }
    runQueue();
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join('\n').toStdString();
    QStringList expectedFiles{"flv0video.mkv"};
    QStringList expectedFinished;
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(row(i).state, retrieval::DownloadState::Done);
        EXPECT_EQ(row(i).filePath, flvDir + rows[i].file);
        const media::MediaInfo info = media::probeFile(row(i).filePath.toStdString());
        EXPECT_TRUE(info.readable);
        EXPECT_TRUE(info.hasVideo);
        EXPECT_TRUE(info.hasAudio);
        EXPECT_NEAR(info.durationSec, kClipSec, 1.0);
        EXPECT_EQ(row(i).sizeBytes, QFileInfo(row(i).filePath).size());
        expectedFiles.append(rows[i].file);
        expectedFinished.append(flvDir + rows[i].file);
    }
    // The manifest behind an address that does not say so is fetched once:
    // the saver takes what the transfer brought.
    EXPECT_EQ(server.requestCount("/play"), 1);
    // Streams report their progress by stream time.
    EXPECT_GE(row(0).progressPercent, 75);
    EXPECT_EQ(finished, expectedFinished);
    EXPECT_TRUE(view.statuses.contains("Downloading stream"));
    // No ".part" and no ".part.info" is left behind.
    expectedFiles.sort();
    EXPECT_EQ(files(), expectedFiles);
}

// A stream that cannot be saved fails its row with the reason, and the run
// goes on with the next row.
TEST_F(DownloadQueueStreamTest, StreamsThatCannotBeSavedFailTheirRowAndTheRunGoesOn) {
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    struct Case {
        const char* name;
        std::string playlist;
        QString reason; // the start of the row's hint
    };
    const Case cases[] = {
        {"LocalFile", head + "#EXTINF:1.0,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n",
         "The stream cannot be read"},
        {"MissingSegment",
         head + "#EXTINF:1.0,\n/hls/s0.ts\n#EXTINF:1.0,\n/hls/gone.ts\n#EXTINF:1.0,\n/hls/s2.ts\n"
                "#EXT-X-ENDLIST\n",
         "The stream's segment at 0:01 could not be fetched whole"},
        {"Protected",
         head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple."
                "streamingkeydelivery\"\n#EXTINF:1.0,\n/hls/s0.ts\n#EXT-X-ENDLIST\n",
         "This stream is protected and cannot be saved"},
    };
    for (const Case& c : cases) {
        HttpResponse r;
        r.body = c.playlist;
        const std::string path = std::string("/bad/") + c.name + ".m3u8";
        server.route(path, r);
        queue.appendRow(url(path));
    }
    queue.appendRow(url("/hls/index.m3u8"));
    runQueue();

    ASSERT_EQ(queue.rowCount(), int(std::size(cases)) + 1);
    ASSERT_EQ(view.errors.size(), int(std::size(cases))) << view.errors.join('\n').toStdString();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(row(i).state, retrieval::DownloadState::Failed);
        EXPECT_TRUE(row(i).hint.startsWith(cases[i].reason)) << row(i).hint.toStdString();
        EXPECT_TRUE(view.errors[i].contains(cases[i].reason)) << view.errors[i].toStdString();
        EXPECT_TRUE(row(i).filePath.isEmpty());
        EXPECT_TRUE(row(i).partPath.isEmpty());
    }
    // Nothing of the failed streams is left; the good one came through.
    EXPECT_EQ(row(3).state, retrieval::DownloadState::Done);
    EXPECT_EQ(finished, QStringList{flvDir + "flv0video.mp4"});
    EXPECT_EQ(files(), QStringList{"flv0video.mp4"});
}

// Segments that take seconds to arrive, so a stream can be stopped or deleted
// while it is saved.
void slowSegments(chtest::LoopbackHttpServer& server) {
    for (const auto& [path, bytes] : media()) {
        if (path.rfind("/hls/s", 0) == 0) {
            HttpResponse slow;
            slow.body = bytes.toStdString();
            slow.chunkBytes = 4096;
            slow.chunkDelayMs = 100;
            server.route(path, slow);
        }
    }
}

TEST_F(DownloadQueueStreamTest, DeletingAStreamingRowAbandonsItsFile) {
    slowSegments(server);
    queue.appendRow(url("/hls/index.m3u8"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).sizeBytes > 0; }, 60000));
    queue.deleteRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 30000));
    EXPECT_TRUE(chtest::waitUntil([&] { return files().isEmpty(); }, 5000))
        << files().join(' ').toStdString();
    EXPECT_TRUE(finished.isEmpty());
}

// Also a stream found behind an address that does not say so: its ".part"
// remembers it, so the next turn starts the stream over instead of continuing
// the manifest's transfer into the recorded bytes.
TEST_F(DownloadQueueStreamTest, AStoppedStreamStartsOverAndCompletes) {
    slowSegments(server);
    routeHiddenManifest("/play");
    for (const char* path : {"/hls/index.m3u8", "/play"}) {
        SCOPED_TRACE(path);
        view.statuses.clear();
        finished.clear();
        queue.appendRow(url(path));
        queue.setDownloadsStopped(false);
        queue.runQueue();
        // Stopped once the stream save has written something.
        ASSERT_TRUE(chtest::waitUntil(
            [&] {
                return !view.statuses.filter(QRegularExpression("^Stream: ")).isEmpty() &&
                       QFileInfo(row(0).partPath).size() > 0;
            },
            60000));
        stopQueue();
        EXPECT_EQ(row(0).state, retrieval::DownloadState::Pending);
        EXPECT_TRUE(row(0).filePath.isEmpty());
        EXPECT_TRUE(QFileInfo(row(0).partPath).isFile());
        EXPECT_TRUE(view.statuses.contains("Stream stopped; it starts over next time"));
        EXPECT_FALSE(view.statuses.contains("The stream starts over from its beginning"));

        queue.setDownloadsStopped(false);
        runQueue();
        EXPECT_TRUE(view.statuses.contains("The stream starts over from its beginning"));
        EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join('\n').toStdString();
        ASSERT_EQ(row(0).filePath, flvDir + "flv0video.mp4");
        EXPECT_EQ(finished, QStringList{flvDir + "flv0video.mp4"});
        EXPECT_NEAR(media::probeFile(row(0).filePath.toStdString()).durationSec, kClipSec, 1.0);
        EXPECT_EQ(files(), QStringList{"flv0video.mp4"});
        queue.deleteRow(0);
        QFile::remove(flvDir + "flv0video.mp4");
    }
}

// The user's "Parts at once" is how many segments of a stream the queue's
// save fetches together.
TEST_F(DownloadQueueStreamTest, PartsAtOnceBoundsTheSegmentsFetchedTogether) {
    chtest::TempHome home;
    platform::UserSettingsStore settings;
    for (const int parts : {1, 3}) {
        SCOPED_TRACE(parts);
        platform::writeOption(settings, platform::options::PartsAtOnce, parts);
        auto now = std::make_shared<std::atomic<int>>(0);
        auto most = std::make_shared<std::atomic<int>>(0);
        for (const auto& [path, bytes] : media()) {
            if (path.rfind("/hls/s", 0) != 0) {
                continue;
            }
            HttpResponse r;
            r.body = bytes.toStdString();
            server.route(path, [r, now, most](const chtest::HttpRequest&) {
                const int at = ++*now;
                int seen = most->load();
                while (at > seen && !most->compare_exchange_weak(seen, at)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                --*now;
                return r;
            });
        }
        queue.appendRow(url("/hls/index.m3u8"));
        runQueue();
        const int index = int(queue.rows().size()) - 1;
        ASSERT_EQ(row(index).state, retrieval::DownloadState::Done)
            << view.errors.join('\n').toStdString();
        EXPECT_NEAR(media::probeFile(row(index).filePath.toStdString()).durationSec, kClipSec, 1.0);
        EXPECT_EQ(most->load(), parts);
    }
}

} // namespace
