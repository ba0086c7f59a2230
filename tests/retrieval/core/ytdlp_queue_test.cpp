// Rows that the real yt-dlp downloads under the queue, from the loopback site
// through the tests' extractor plugin.

#include "retrieval/core/download_queue.h"

#include "platform/shell_opener.h"
#include "retrieval/core/ytdlp_output.h"

#include "loopback_http_server.h"
#include "queue_view_stub.h"
#include "temp_home.h"
#include "wait_until.h"
#include "ytdlp_site.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace retrieval;

// Lets gtest print QString values as quoted text in failure messages instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The queue needs a ShellOpener. This one ignores every request, so no test starts another
// program.
class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

// Row failures land in the same list as general errors, so the error count covers both kinds.
class RecordingView final : public QueueViewStub {
public:
    void showStatus(const QString& text) override { statuses.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    void showRowFailure(int, const QString& text) override { errors.append(text); }
    QStringList statuses;
    QStringList errors;
};

// The codec names of the file's streams, as ffprobe reads them.
QStringList streamsOf(const QString& path) {
    QProcess p;
    p.start("ffprobe",
            {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    // Waits at most a minute. If ffprobe is missing or times out, the output is empty and the
    // stream comparison fails instead of hanging.
    p.waitForFinished(60000);
    // With csv=p=0 each stream's codec name is printed on its own line; SkipEmptyParts drops the
    // piece after the last newline.
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

class YtDlpQueueTest : public testing::Test {
protected:
    // yt-dlp is looked up on PATH through a function the queue can call. A test replaces that
    // function to act as if yt-dlp were absent.
    YtDlpQueueTest() {
        flvDir = home.path("videos/");
        queue.setView(&view);
        queue.setFlvDir(flvDir);
        queue.setPauseMs(200);
        queue.setYtDlpProgram([] { return QStandardPaths::findExecutable("yt-dlp"); });
        QObject::connect(&queue, &DownloadQueue::fileFinished,
                         [this](const QString& path) { finished.append(path); });
    }

    // The third member, the title, stays empty. The naming test builds its rows by hand to fill
    // it.
    SiteVideo video(const std::string& id, const QString& format) {
        return {QString::fromStdString(site.watchUrl(id)), format, {}};
    }
    const DownloadRow& row(int index) { return queue.rows()[std::size_t(index)]; }
    void runUntilNothingPending() {
        queue.runQueue();
        ASSERT_TRUE(chtest::waitUntil(
            [&] {
                return std::none_of(queue.rows().begin(), queue.rows().end(), [](const auto& r) {
                    return r.state == DownloadState::Pending;
                });
            },
            180000));
    }
    QStringList files() { return QDir(flvDir).entryList(QDir::Files, QDir::Name); }
    // Counts media requests with a Range header other than from byte zero, that is, transfers
    // continued part-way. The rfind at position 0 tests for the path prefix.
    int rangeRequests() {
        int n = 0;
        for (const chtest::HttpRequest& r : server.requests()) {
            const std::string range = r.field("range");
            n +=
                r.target.rfind("/loopsite/media/", 0) == 0 && !range.empty() && range != "bytes=0-";
        }
        return n;
    }

    chtest::TempHome home;
    chtest::LoopbackHttpServer server;
    // Members are built in declaration order, so the server and temp home already exist when the
    // site takes them.
    chtest::YtDlpSite site{server, home.configHome()};
    QString flvDir;
    NoOpener opener;
    // The queue keeps the opener declared just above it, which is built first.
    DownloadQueue queue{opener};
    RecordingView view;
    QStringList finished;
};

// Separate video and sound become one playable file under the row's numbered
// name with the real container's extension; nothing else is left behind. A
// refused video fails its row with its sentence and the queue goes on.
TEST_F(YtDlpQueueTest, VideoAndSoundMergeIntoOneFileAndARefusalFailsOnlyItsRow) {
    // The first row's video is refused by the site, the second merges separate video and sound,
    // and the third fetches WebM sound alone.
    queue.appendSiteVideo(video("removed", formatSelector(FormatPreference::Max720)));
    queue.appendSiteVideo(video("clip", "v360+a-m4a/" + formatSelector(FormatPreference::Max480)));
    queue.appendSiteVideo(video("clip", "a-webm"));
    runUntilNothingPending();

    EXPECT_EQ(row(0).state, DownloadState::Failed);
    EXPECT_TRUE(row(0).hint.startsWith("This video has been removed or does not exist.\n"))
        << row(0).hint.toStdString();
    EXPECT_TRUE(row(0).hint.contains("removed by the uploader")); // yt-dlp's own last words
    // Only the refused row reports an error; the other two produce none.
    ASSERT_EQ(view.errors.size(), 1);

    ASSERT_EQ(row(1).state, DownloadState::Done) << row(1).hint.toStdString();
    // The failed row's number goes unused: the second row gets flv0 and the third flv1.
    EXPECT_EQ(row(1).filePath, flvDir + "flv0video.mp4");
    EXPECT_EQ(streamsOf(row(1).filePath), (QStringList{"h264", "aac"}));
    EXPECT_EQ(row(1).progressPercent, 100);
    // The size recorded on the row is that of the merged file on disk, not of its downloaded
    // pieces.
    EXPECT_EQ(row(1).sizeBytes, QFileInfo(row(1).filePath).size());
    ASSERT_EQ(row(2).state, DownloadState::Done) << row(2).hint.toStdString();
    EXPECT_EQ(row(2).filePath, flvDir + "flv1video.webm");
    EXPECT_EQ(streamsOf(row(2).filePath), QStringList{"opus"});
    EXPECT_EQ(finished, (QStringList{row(1).filePath, row(2).filePath}));
    // No .part or separate video and sound files remain next to the results.
    EXPECT_EQ(files(), (QStringList{"flv0video.mp4", "flv1video.webm"}));
    EXPECT_TRUE(view.statuses.filter(QRegularExpression("^yt-dlp: .* of .*")).size() > 0)
        << view.statuses.join('|').toStdString();
}

// Stop ends yt-dlp and keeps its parts; the next turn asks the page again (its
// media addresses have expired) and continues them; the list keeps the row's
// format and numbered stem meanwhile.
TEST_F(YtDlpQueueTest, StopKeepsThePartsAndTheNextTurnContinuesThem) {
    // Slows the site's media so the stop lands while the transfer is under way.
    site.setPace(16 * 1024, 150);
    queue.appendSiteVideo(video("clip", "v720"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return row(0).progressPercent > 0 && row(0).progressPercent < 60; }, 120000))
        << row(0).progressPercent;
    // The first toggle stops the running transfer.
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 30000));
    EXPECT_EQ(row(0).state, DownloadState::Pending);
    // The part path keeps yt-dlp's %(ext)s field, so the extension is filled in when the transfer
    // continues.
    EXPECT_EQ(row(0).partPath, flvDir + "flv0video.%(ext)s");
    const QStringList parts = files();
    ASSERT_FALSE(parts.isEmpty());
    // Every file left after the stop is a .part file; nothing passes for a finished one.
    EXPECT_TRUE(parts.filter(".part").size() == parts.size()) << parts.join(' ').toStdString();

    site.setPace(0, 0);
    // The second toggle, with the pace lifted, runs the queue again from the same row.
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).state != DownloadState::Pending; }, 120000));
    ASSERT_EQ(row(0).state, DownloadState::Done) << row(0).hint.toStdString();
    EXPECT_EQ(files(), QStringList{"flv0video.mp4"});
    EXPECT_EQ(streamsOf(row(0).filePath), QStringList{"h264"});
    EXPECT_EQ(rangeRequests(), 1); // continued, not fetched again from the start
    EXPECT_EQ(site.expiredRequests(), 0);
}

TEST_F(YtDlpQueueTest, DeletingARowEndsYtDlpAndRemovesItsParts) {
    // Slowed as in the stop test, so the row is deleted mid-transfer with its parts on disk.
    site.setPace(16 * 1024, 150);
    queue.appendSiteVideo(video("clip", "v720+a-m4a"));
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return row(0).progressPercent > 0; }, 120000));
    ASSERT_FALSE(files().isEmpty());
    queue.deleteRow(0);
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 30000));
    EXPECT_TRUE(chtest::waitUntil([&] { return files().isEmpty(); }, 10000))
        << files().join(' ').toStdString();
    // A deleted row never announces a finished file.
    EXPECT_TRUE(finished.isEmpty());
}

// A row of a video with a title is saved under it, made safe (a '%' taken
// literally, not as yt-dlp's field) and numbered on a clash with a file on
// disk or another row; an untitled row keeps the numbering.
TEST_F(YtDlpQueueTest, ARowIsNamedByItsTitleMadeSafeAndNumberedOnAClash) {
    ASSERT_TRUE(QDir().mkpath(flvDir));
    // The plain title name already exists on disk, so both titled rows have to take numbers.
    QFile taken(flvDir + "Sound_ 100% sure.m4a");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    const QString page = QString::fromStdString(site.watchUrl("clip"));
    queue.appendSiteVideo({page, "a-m4a", "Sound: 100% sure"});
    queue.appendSiteVideo({page, "a-m4a", "Sound: 100% sure"});
    queue.appendSiteVideo({page, "a-m4a", " ... "});
    runUntilNothingPending();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(row(i).state, DownloadState::Done) << row(i).hint.toStdString();
    }
    // The ':' in the title became '_' and the '%' stayed literal. The existing file pushes the
    // first row to (1), and the first row pushes the second to (2).
    EXPECT_EQ(row(0).filePath, flvDir + "Sound_ 100% sure (1).m4a");
    EXPECT_EQ(row(1).filePath, flvDir + "Sound_ 100% sure (2).m4a");
    // The title " ... " leaves no usable name, so the row falls back to the flv-numbered stem from
    // 0.
    EXPECT_EQ(row(2).filePath, flvDir + "flv0video.m4a");
    EXPECT_EQ(streamsOf(row(1).filePath), QStringList{"aac"});
    QStringList saved = files();
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"Sound_ 100% sure (1).m4a", "Sound_ 100% sure (2).m4a",
                                  "Sound_ 100% sure.m4a", "flv0video.m4a"}));
}

TEST_F(YtDlpQueueTest, WithoutYtDlpTheRowFailsWithASentence) {
    // An empty program path stands for yt-dlp not being found.
    queue.setYtDlpProgram([] { return QString(); });
    queue.appendSiteVideo(video("clip", "v360"));
    runUntilNothingPending();
    EXPECT_EQ(row(0).state, DownloadState::Failed);
    EXPECT_EQ(row(0).hint,
              "yt-dlp is not installed: install it to download the videos of this site.");
}

} // namespace
