// The real download queue and stream saver against a loopback server that
// serves hostile streams and files that are no video at all. For every fault:
// a clear reason on the row, and nothing under a final name nor on the
// conversion list unless it is whole.

#include "retrieval/core/download_queue.h"

#include "loopback_http_server.h"
#include "platform/shell_opener.h"
#include "wait_until.h"

#include "queue_view_stub.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

using chtest::HttpResponse;
using retrieval::DownloadQueue;
using retrieval::DownloadState;

namespace {

// Used for the ffmpeg duration, the playlist's segment count and the expected frame total: four
// segments of 25 frames make 100 frames in a whole file.
constexpr int kSegments = 4; // of one second, 25 frames each

// The queue is built with an opener, and this one does nothing, so no outside program is started
// while the tests run.
class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

// Keeps every status and error the queue shows. Row failures go into `errors` too, so each failed
// row can later be counted once by filtering `errors` for its URL followed by a newline.
class RecordingView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    void showRowFailure(int, const QString& text) override { errors.append(text); }
    QStringList statuses;
    QStringList errors;
};

// An HLS stream of kSegments one-second segments, made once with the ffmpeg
// command: "/hls/sN.ts" by path.
const std::map<std::string, std::string>& segments() {
    // A function-local static, so ffmpeg runs once per process. The temporary folder is removed
    // when the lambda returns, after the segment bytes are copied into the map. Any EXPECT failure
    // here is charged to whichever test first calls segments().
    static const auto made = [] {
        std::map<std::string, std::string> files;
        QTemporaryDir root;
        QProcess p;
        p.setWorkingDirectory(root.path());
        // `-hls_time 1` cuts one-second segments named s0.ts upward. `-g 25` with `-sc_threshold
        // 0` gives a keyframe every 25 frames, so each segment begins on one.
        p.start("ffmpeg", {"-nostdin",
                           "-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=160x120:rate=25",
                           "-t",
                           QString::number(kSegments),
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-g",
                           "25",
                           "-sc_threshold",
                           "0",
                           "-f",
                           "hls",
                           "-hls_time",
                           "1",
                           "-hls_playlist_type",
                           "vod",
                           "-hls_segment_filename",
                           "s%d.ts",
                           "index.m3u8"});
        // Waits up to 120 s; on a non-zero exit, ffmpeg's stderr is printed with the failure.
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        for (int i = 0; i < kSegments; ++i) {
            QFile f(root.filePath(QStringLiteral("s%1.ts").arg(i)));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            // Keys are the routes the fixture registers: "/hls/s0.ts" through "/hls/s3.ts".
            files["/hls/s" + std::to_string(i) + ".ts"] = f.readAll().toStdString();
        }
        return files;
    }();
    return made;
}

// A VOD playlist of the stream whose segment `holeIndex` is served at
// `holePath` instead.
std::string playlistWith(int holeIndex, const std::string& holePath) {
    // Segment URIs are absolute paths on the server. For example, playlistWith(2,
    // "/hole/CutOnce/s2.ts") lists s0, s1, the hole, then s3; a holeIndex of -1 matches no segment
    // and gives the plain stream.
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                       "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int i = 0; i < kSegments; ++i) {
        text += "#EXTINF:1.0,\n" +
                (i == holeIndex ? holePath : "/hls/s" + std::to_string(i) + ".ts") + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

// The video frames the file holds, counted by ffprobe.
int videoFrames(const QString& path) {
    // ffprobe counts the packets of the first video stream. A timeout or failure returns -1, so a
    // frame check then fails instead of passing by chance.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                        "stream=nb_read_packets", "-of", "csv=p=0", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toInt();
}

class StreamFaults : public testing::Test {
protected:
    StreamFaults() {
        // Every real segment is routed up front, so any playlist can point at /hls/sN.ts.
        for (const auto& [path, bytes] : segments()) {
            HttpResponse r;
            r.body = bytes;
            server.route(path, r);
        }
        // A subfolder of the fresh temporary directory, so finalFiles() sees only what this test's
        // queue wrote.
        flvDir = dir.path() + "/flv/";
        QDir().mkpath(flvDir);
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(100);
        // Short delays keep retries fast. The always-bad cases below expect three requests of the
        // hole segment with these two delays set, and the once-bad cases expect two.
        queue.setRetryDelaysMs({50, 100});
        // Paths are gathered in the order they are announced; tests compare this list against the
        // rows that ended Done.
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    QString url(const std::string& pathAndQuery) {
        return QString::fromStdString(server.url(pathAndQuery));
    }
    // Rows are indexed in the order appendRow was called, which each test keeps in line with its
    // case table.
    const retrieval::DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    // Starts the queue, then waits up to 120 s until no row is Pending, whether it ended Done or
    // Failed.
    void runUntilSettled() {
        queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil(
            [&] {
                return std::none_of(queue.rows().begin(), queue.rows().end(), [](const auto& r) {
                    return r.state == DownloadState::Pending;
                });
            },
            120000));
    }
    // Files under a final name (not a ".part" nor its ".part.info").
    QStringList finalFiles() {
        QStringList names;
        // QDir::Hidden makes dot-files count too, so a hidden final file cannot slip past.
        for (const QString& name : QDir(flvDir).entryList(QDir::Files | QDir::Hidden)) {
            if (!name.endsWith(".part") && !name.endsWith(".part.info")) {
                names << name;
            }
        }
        return names;
    }

    chtest::LoopbackHttpServer server;
    QTemporaryDir dir;
    QString flvDir;
    NoOpener opener;
    RecordingView view;
    DownloadQueue queue{opener};
    QStringList finished;
};

// A segment cut mid-way, reset or replaced by a web page is fetched again;
// when it never comes whole the row fails naming the segment's time, and
// when it does the file holds every frame.
TEST_F(StreamFaults, AStreamWithAHoleIsNeverDone) {
    // Segment index 2 of one-second segments starts at 0:02, which is why the failure hints name
    // that time.
    const std::string third = segments().at("/hls/s2.ts");
    // Sends half the segment's bytes, then cuts the connection; `reset` picks the cut style that
    // the Reset cases use.
    const auto cut = [third](bool reset) {
        HttpResponse r;
        r.body = third;
        r.cutAfterBytes = std::int64_t(third.size() / 2);
        r.resetOnCut = reset;
        return r;
    };
    HttpResponse page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<!DOCTYPE html><html><body>Session expired</body></html>";
    HttpResponse whole;
    whole.body = third;
    // Bad on the first request, whole from the second on.
    const auto onceThen = [](HttpResponse first, HttpResponse then) {
        auto asked = std::make_shared<std::atomic<int>>(0);
        return [=](const chtest::HttpRequest&) { return (*asked)++ == 0 ? first : then; };
    };
    struct Case {
        const char* name;
        chtest::LoopbackHttpServer::Handler segment;
        DownloadState state;
        const char* hintPart; // failed rows
        int requests;         // of the hole's segment
    };
    // The request counts are for the hole path alone: three when it is bad every time, two when
    // one bad answer is followed by a whole one.
    const Case cases[] = {
        {"CutEveryTime", [&](const chtest::HttpRequest&) { return cut(false); },
         DownloadState::Failed,
         "The stream's segment at 0:02 could not be fetched whole: it was "
         "cut short",
         3},
        {"ResetEveryTime", [&](const chtest::HttpRequest&) { return cut(true); },
         DownloadState::Failed, "The stream's segment at 0:02 could not be fetched whole", 3},
        {"WebPageEveryTime", [&](const chtest::HttpRequest&) { return page; },
         DownloadState::Failed,
         "segment at 0:02 could not be fetched whole: the server sent a web "
         "page in its place",
         3},
        {"CutOnce", onceThen(cut(false), whole), DownloadState::Done, "", 2},
        {"ResetOnce", onceThen(cut(true), whole), DownloadState::Done, "", 2},
        {"WebPageOnce", onceThen(page, whole), DownloadState::Done, "", 2},
    };
    // Each case gets its own hole route and playlist, so request counts never mix between cases.
    // Rows are appended in case order, so row(i) belongs to cases[i].
    for (const Case& c : cases) {
        const std::string hole = std::string("/hole/") + c.name + "/s2.ts";
        server.route(hole, c.segment);
        HttpResponse playlist;
        playlist.body = playlistWith(2, hole);
        server.route(std::string("/hole/") + c.name + ".m3u8", playlist);
        queue.appendRow(url(std::string("/hole/") + c.name + ".m3u8"));
    }
    runUntilSettled();

    QStringList expectedFinished;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row(i).state, c.state) << row(i).hint.toStdString();
        EXPECT_EQ(server.requestCount(std::string("/hole/") + c.name + "/s2.ts"), c.requests);
        // A Done row must hold all 100 frames and be announced. A Failed row must have no file
        // path and exactly one error line.
        if (c.state == DownloadState::Done) {
            EXPECT_EQ(videoFrames(row(i).filePath), 25 * kSegments);
            expectedFinished << row(i).filePath;
        } else {
            EXPECT_TRUE(row(i).hint.contains(c.hintPart)) << row(i).hint.toStdString();
            EXPECT_TRUE(row(i).filePath.isEmpty());
            EXPECT_EQ(view.errors.filter(row(i).url + "\n").size(), 1);
        }
    }
    // Compared in order: Done rows are announced in row order and no others are announced.
    EXPECT_EQ(finished, expectedFinished);
    // The final-name count equals the Done count, so no cut stream was left under a final name.
    EXPECT_EQ(finalFiles().size(), expectedFinished.size());
}

// Streams whose best variant cannot be had, or whose DRM only the variant
// announces: the row says what was saved, or that the stream is protected.
TEST_F(StreamFaults, VariantsThatCannotBeSavedAreToldApart) {
    HttpResponse variant;
    // No segment index is -1, so this is the untouched four-segment stream.
    variant.body = playlistWith(-1, "");
    server.route("/v/low.m3u8", variant);
    // A media playlist whose key line asks for SAMPLE-AES. It is reached only through the master
    // playlist at /v/protected.m3u8, so the protection shows up only once the variant is fetched.
    HttpResponse drm;
    drm.body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\","
               "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n#EXTINF:1.0,\n/hls/s0.ts\n"
               "#EXT-X-ENDLIST\n";
    server.route("/v/drm.m3u8", drm);
    // gone.m3u8 has the higher bandwidth but no route, so the best variant fails and low.m3u8 is
    // taken. Its BANDWIDTH=200000 and RESOLUTION=160x120 become "the 160x120, 200 kbit/s variant"
    // in the hint. Both URIs are relative to /v/.
    HttpResponse fallBack;
    fallBack.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x480\ngone.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120\nlow.m3u8\n";
    server.route("/v/fallback.m3u8", fallBack);
    HttpResponse onlyDrm;
    onlyDrm.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\ndrm.m3u8\n";
    server.route("/v/protected.m3u8", onlyDrm);
    queue.appendRow(url("/v/fallback.m3u8"));
    queue.appendRow(url("/v/protected.m3u8"));
    runUntilSettled();

    EXPECT_EQ(row(0).state, DownloadState::Done) << row(0).hint.toStdString();
    EXPECT_EQ(row(0).hint,
              "The best variant could not be fetched; the 160x120, 200 kbit/s variant was saved.");
    EXPECT_EQ(videoFrames(row(0).filePath), 25 * kSegments);
    EXPECT_EQ(row(1).state, DownloadState::Failed);
    EXPECT_EQ(row(1).hint, "This stream is protected and cannot be saved");
    // Only the fallback row is announced; the protected row gives no file.
    EXPECT_EQ(finished, QStringList{row(0).filePath});
}

// A login page, a program and a script served where a video was expected:
// the row fails saying so, the bytes stay as the ".part" for a Retry, and
// nothing reaches the conversion list; a video beside them still comes.
TEST_F(StreamFaults, AFileThatIsNoVideoFailsAndKeepsItsBytes) {
    const QString page = "The server sent a web page, not a video";
    const QString other = "The server sent a file that is not a video";
    struct Case {
        const char* path;
        std::string body;
        QString hint;
    };
    // Every body is served as video/x-flv, so the header alone cannot reject them; the rows still
    // fail with the expected hint.
    const Case cases[] = {
        {"/login", "\n<!DOCTYPE html>\n<html><form action=/login>Password:</form></html>\n", page},
        {"/program",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16) +
             std::string(4000, '\x90'),
         other},
        {"/script", "#!/bin/sh\necho owned > ~/.profile\n", other},
    };
    for (const Case& c : cases) {
        HttpResponse r;
        r.headers = {{"Content-Type", "video/x-flv"}};
        r.body = c.body;
        server.route(c.path, r);
        queue.appendRow(url(c.path));
    }
    // One real segment served as a plain file, showing that the failing rows do not hold back a
    // good one queued after them.
    HttpResponse video;
    video.body = segments().at("/hls/s0.ts");
    server.route("/video", video);
    queue.appendRow(url("/video"));
    runUntilSettled();

    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(row(i).state, DownloadState::Failed);
        EXPECT_EQ(row(i).hint, c.hint);
        EXPECT_TRUE(row(i).filePath.isEmpty());
        // The .part keeps exactly the served bytes, for a later Retry.
        QFile part(row(i).partPath);
        ASSERT_TRUE(part.open(QIODevice::ReadOnly)) << row(i).partPath.toStdString();
        EXPECT_EQ(part.readAll().toStdString(), c.body);
        EXPECT_EQ(view.errors.filter(row(i).url + "\n").size(), 1);
    }
    EXPECT_EQ(row(3).state, DownloadState::Done) << row(3).hint.toStdString();
    EXPECT_EQ(finished, QStringList{row(3).filePath});
    // The video is the only file under a final name in the folder.
    EXPECT_EQ(finalFiles(), QStringList{QFileInfo(row(3).filePath).fileName()});
}

} // namespace
