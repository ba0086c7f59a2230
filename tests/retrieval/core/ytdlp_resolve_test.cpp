// "Get video" with the real yt-dlp beside the program's own scanners, against
// the loopback site and its extractor plugin; stand-in scripts only for a
// yt-dlp that is old or hangs.

#include "retrieval/core/watch_page_resolver.h"

#include "platform/settings_store.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/ytdlp_locator.h"
#include "retrieval/core/ytdlp_resolve.h"

#include "loopback_http_server.h"
#include "temp_home.h"
#include "wait_until.h"
#include "ytdlp_site.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>
#include <set>

using namespace retrieval;

namespace {

// Records what the resolver would show instead of drawing it. Statuses, program messages and
// errors are appended in call order, so tests can read the last one or count them. Both choosers
// store what was offered and return `choosing`; with its default of false, the resolver adds its
// rows at once, as the playlist test shows.
class Page : public ResolveView {
public:
    // The address the resolver works on is whatever the test last put in `address`.
    QString addressText() const override { return address; }
    void showStatus(const QString& text) override { statuses.append(text); }
    void setPageProgress(qint64, qint64) override {}
    void showProgramMessage(const QString& text) override { messages.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    bool chooseEntries(const std::vector<YtDlpEntry>& offered) override {
        entries = offered;
        return choosing;
    }
    bool chooseFormat(const std::vector<FormatOption>& offered) override {
        options = offered;
        return choosing;
    }
    QString address;
    QStringList statuses, messages, errors;
    bool choosing = false; // answers the prompts as a page that shows them
    std::vector<YtDlpEntry> entries;
    std::vector<FormatOption> options;
};

// Collects the rows the resolver queues, keeping plain stream addresses in `rows` and extractor
// results in `siteRows`, so a test can tell which scanner produced a row. Downloads are never
// reported stopped, and toggling them does nothing.
class Downloads : public DownloadListTarget {
public:
    void appendAddress(const QString& address) override { rows.append(address); }
    void appendSiteVideo(const SiteVideo& video) override { siteRows.push_back(video); }
    bool downloadsStopped() const override { return false; }
    void toggleDownloads() override {}
    QStringList rows;
    std::vector<SiteVideo> siteRows;
};

// A stand-in for yt-dlp: a shell script that records its pid.
QString standIn(const chtest::TempHome& home, const QString& name, const QString& body) {
    const QString path = home.path(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The script first appends its own pid ($$) to `<name>.pids` and then runs the body, so each
    // start adds one line. With `exec` in the body, the recorded pid is also the process that
    // replaces the shell, which is the one that must be ended later.
    f.write(("#!/bin/sh\necho $$ >> " + home.path(name + ".pids") + "\n" + body + "\n").toUtf8());
    f.close();
    // Without the owner execute bit the resolver could not start the file as a program.
    f.setPermissions(f.permissions() | QFile::ExeOwner);
    return path;
}

// Gives one entry per start of the script, in start order. A script never started has no pids
// file, and that gives an empty list rather than a failure.
QStringList pidsOf(const chtest::TempHome& home, const QString& name) {
    QFile f(home.path(name + ".pids"));
    return f.open(QIODevice::ReadOnly)
               ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
               : QStringList();
}

// Signal 0 delivers nothing and only checks that the pid exists, so a non-zero result means the
// process is gone.
bool processGone(const QString& pid) {
    return ::kill(pid.toInt(), 0) != 0;
}

class YtDlpResolveTest : public testing::Test {
protected:
    YtDlpResolveTest() {
        resolver.setView(&page);
        // The source hands back the test's home with a trailing slash, so the resolver's temporary
        // files stay inside the test's home.
        resolver.setTempDirSource([this] { return home.home() + "/"; });
        // With the yt-dlp resolver attached, the first test shows an extractor result taking the
        // clip, while the marker and plain pages still go through the program's own scans.
        resolver.setSiteResolver(&site);
        chtest::HttpResponse marked;
        // The `marked` page holds the swfHTML marker in a script, written with CRLF line ends. The
        // first test expects it to yield exactly one plain row, built from the marker on the first
        // stream host.
        marked.body = "<html>\r\n<script>\r\n  var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" +
                      std::string(46, 'T') + "&l=1\";\r\n</script>\r\n</html>";
        server.route("/marked", marked);
        chtest::HttpResponse plain;
        // The `plain` page has only a relative video src, which the first test expects resolved
        // against the loopback server. The `empty` page offers nothing to any scanner, so the
        // hanging and old-program tests reach yt-dlp and then report.
        plain.body = "<html><body><video src=\"/files/plain.mp4\"></video></body></html>";
        server.route("/plain", plain);
        chtest::HttpResponse empty;
        empty.body = "<html><body>nothing to see</body></html>";
        server.route("/empty", empty);
    }

    // Sets the page address, starts a plain or a format-choosing resolution, and waits for exactly
    // one `resolved`. The spy exists before the start, so even an early emission is counted. Busy
    // must be true right after the call, so the work cannot have finished synchronously. A failed
    // ASSERT here only returns from this helper, so the calling test carries on.
    void resolve(const std::string& url, bool chooseFormat = false) {
        page.address = QString::fromStdString(url);
        QSignalSpy done(&resolver, &WatchPageResolver::resolved);
        chooseFormat ? resolver.resolveChoosingFormat() : resolver.resolve();
        ASSERT_TRUE(resolver.busy());
        // The 90 seconds leave room for a real yt-dlp to start, read the loopback site and answer.
        ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 90000));
    }

    chtest::TempHome home;
    chtest::LoopbackHttpServer server;
    chtest::YtDlpSite siteServer{server, home.configHome()};
    platform::UserSettingsStore settings;
    YtDlpLocator locator{&settings};
    // Passed to `site` through the lambda below, which reads this field rather than a copied
    // value. Max720 yields the selector the tests expect as the default format.
    FormatPreference preference = FormatPreference::Max720;
    YtDlpResolve site{locator, [this] { return preference; }};
    HttpClient http1;
    Page page;
    Downloads downloads;
    // Declared last, so http1 and downloads already exist when it is built; the constructor body
    // then wires in the page, the temp directory source and the site resolver.
    WatchPageResolver resolver{http1, StreamHosts{"video.example", "dl.example"}, downloads};
};

// A site extractor's video wins; the markers and the program's own page scan
// keep what they gave, though yt-dlp's generic reading would find a video too.
TEST_F(YtDlpResolveTest, SiteVideosWinAndThePagesTheProgramReadsKeepTheirResult) {
    resolve(siteServer.watchUrl("clip"));
    ASSERT_EQ(downloads.siteRows.size(), 1u);
    EXPECT_TRUE(downloads.rows.isEmpty());
    const SiteVideo& video = downloads.siteRows[0];
    EXPECT_EQ(video.pageAddress.toStdString(), siteServer.watchUrl("clip"));
    // The single clip's format is the picked stream pair, then "/" and the preference's selector,
    // which in yt-dlp's format syntax is the alternative tried if the first fails.
    EXPECT_EQ(video.format, "v720+a-m4a/" + formatSelector(FormatPreference::Max720));
    EXPECT_EQ(video.title, "A loopback clip: one/two");
    EXPECT_EQ(page.statuses.last(), "Found video");

    // `rows` grows from 0 to 1 to 2 while `siteRows` stays at 1, so yt-dlp added nothing for the
    // marker and plain pages.
    resolve(server.url("/marked"));
    EXPECT_EQ(downloads.rows.size(), 1);
    EXPECT_TRUE(downloads.rows[0].startsWith("http://video.example/get_video?"));

    resolve(server.url("/plain"));
    ASSERT_EQ(downloads.rows.size(), 2);
    EXPECT_EQ(downloads.rows[1].toStdString(), server.url("/files/plain.mp4"));
    EXPECT_EQ(downloads.siteRows.size(), 1u);
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_TRUE(page.errors.isEmpty());
}

TEST_F(YtDlpResolveTest, RefusalsSayWhyInAPlainSentence) {
    // Each refusal id maps to the sentence that must open the message after "No video\n".
    // startsWith lets the message go on with further text.
    const std::pair<const char*, const char*> cases[] = {
        {"signin", "The site asks to sign in or to confirm your age"},
        {"removed", "This video has been removed or does not exist."},
        {"private", "This video is private."},
        {"geo", "This video is not available in your country."},
        {"busy", "The site refuses too many requests: wait a while and retry later."},
    };
    for (const auto& [id, sentence] : cases) {
        SCOPED_TRACE(id);
        // Cleared for each case, so the count of one covers only this resolution.
        page.messages.clear();
        resolve(siteServer.watchUrl(id));
        ASSERT_EQ(page.messages.size(), 1);
        EXPECT_TRUE(page.messages[0].startsWith("No video\n" + QString::fromUtf8(sentence)))
            << page.messages[0].toStdString();
    }
    EXPECT_TRUE(downloads.siteRows.empty());
    EXPECT_TRUE(downloads.rows.isEmpty());
}

// Without a prompt, each of the three list entries becomes a row holding the entry's own page, its
// title and the bare preference selector, unlike a single clip's stream pair with its fallback.
TEST_F(YtDlpResolveTest, APlaylistBecomesOneRowPerEntry) {
    resolve(siteServer.listUrl("three"));
    ASSERT_EQ(downloads.siteRows.size(), 3u);
    const QString selector = formatSelector(FormatPreference::Max720);
    for (int i = 0; i < 3; ++i) {
        const char* names[] = {"one", "two", "three"};
        EXPECT_EQ(downloads.siteRows[i].title, QString("Clip ") + names[i]);
        EXPECT_EQ(downloads.siteRows[i].pageAddress.toStdString(),
                  siteServer.watchUrl(std::string("clip-") + names[i]));
        EXPECT_EQ(downloads.siteRows[i].format, selector);
    }
    EXPECT_EQ(page.statuses.last(), "Found 3 videos");
}

// A page that shows the prompt lists the entries with their lengths; the
// ticked ones become rows, a cancel adds none.
TEST_F(YtDlpResolveTest, APlaylistPromptAddsTheTickedEntriesOnly) {
    // chooseEntries now returns true, so the resolver stops after offering the entries and waits
    // for addChosenEntries.
    page.choosing = true;
    resolve(siteServer.listUrl("three"));
    ASSERT_EQ(page.entries.size(), 3u);
    EXPECT_EQ(page.entries[1].title, "Clip two");
    // Durations arrive in milliseconds: kDurationSeconds × 1000.
    EXPECT_EQ(page.entries[1].durationMs, chtest::YtDlpSite::kDurationSeconds * 1000);
    EXPECT_TRUE(downloads.siteRows.empty()); // nothing before the answer
    // The resolution has already ended with the offer; the rows depend only on the later answer.
    EXPECT_FALSE(resolver.busy());
    // Indices into the offered list: 0 and 2 give the first and third clips, in that order, and
    // the status counts the 2 added.
    resolver.addChosenEntries({0, 2});
    ASSERT_EQ(downloads.siteRows.size(), 2u);
    EXPECT_EQ(downloads.siteRows[0].title, "Clip one");
    EXPECT_EQ(downloads.siteRows[1].title, "Clip three");
    EXPECT_EQ(downloads.siteRows[1].format, formatSelector(FormatPreference::Max720));
    EXPECT_EQ(page.statuses.last(), "Found 2 videos");

    resolve(siteServer.listUrl("three"));
    // Once the choice is dropped, a later answer finds nothing to index, adds no row and sets the
    // "No video added" status.
    resolver.dropChoice();
    resolver.addChosenEntries({1}); // a late answer to a dropped prompt adds nothing
    EXPECT_EQ(downloads.siteRows.size(), 2u);
    EXPECT_EQ(page.statuses.last(), "No video added");
}

// "Get video" choosing the format: every format the page offers, best first,
// the default marked; video alone is joined with the default's sound; the
// pick becomes the row's format. Without choosing, no chooser is offered.
TEST_F(YtDlpResolveTest, TheFormatChooserOffersEveryFormatAndThePickBecomesTheRow) {
    page.choosing = true;
    resolve(siteServer.watchUrl("clip"));
    // A plain resolve never offers formats, even to a page that would show the chooser; the row is
    // added at once.
    EXPECT_TRUE(page.options.empty());
    ASSERT_EQ(downloads.siteRows.size(), 1u);

    // The second argument routes to resolveChoosingFormat, which offers the formats and adds no
    // row until the pick arrives.
    resolve(siteServer.watchUrl("clip"), true);
    std::vector<std::string> selectors;
    for (const FormatOption& option : page.options) {
        selectors.push_back(option.selector.toStdString());
    }
    // Video before sound alone, taller first; at one height, video with sound
    // first. The two sounds (no bit rate known) follow by size.
    ASSERT_EQ(selectors.size(), 7u) << testing::PrintToString(selectors);
    // The five options with video must come in exactly this order. The two sound-only options may
    // come in either order, so they are compared as a set.
    EXPECT_EQ(std::vector(selectors.begin(), selectors.begin() + 5),
              (std::vector<std::string>{"v720+a-m4a", "v720w+a-m4a", "c360", "v360+a-m4a",
                                        "v180+a-m4a"}));
    EXPECT_EQ((std::set<std::string>{selectors[5], selectors[6]}),
              (std::set<std::string>{"a-m4a", "a-webm"}));
    // Exactly one option is the default, the first, and its label carries "(default)". Its detail
    // starts with codec and container and ends by saying the video is joined with a separate
    // sound.
    EXPECT_TRUE(page.options[0].isDefault);
    EXPECT_EQ(page.options[0].label, "1280x720, 10 fps (default)");
    EXPECT_TRUE(page.options[0].detail.startsWith("avc1.64001f, MP4, "))
        << page.options[0].detail.toStdString();
    EXPECT_TRUE(page.options[0].detail.endsWith("video alone, joined with a separate sound"));
    EXPECT_EQ(page.options[2].label, "640x360, 10 fps");
    EXPECT_TRUE(page.options[2].detail.startsWith("avc1.64001e + mp4a.40.2, MP4, "));
    // The size shows with one unit, kB or MB, for example ", 1.2 MB, ".
    EXPECT_TRUE(page.options[2].detail.contains(QRegularExpression(", [0-9.]+ [kM]B, ")))
        << page.options[2].detail.toStdString();
    EXPECT_EQ(page.options[6].label, "Sound only");
    EXPECT_EQ(std::count_if(page.options.begin(), page.options.end(),
                            [](const FormatOption& o) { return o.isDefault; }),
              1);
    EXPECT_EQ(downloads.siteRows.size(), 1u);
    // Index 2 is c360, a format that carries its own sound, so the row's format is that bare id
    // with no joined sound and no fallback. The title comes from the extraction.
    resolver.addChosenFormat(2);
    ASSERT_EQ(downloads.siteRows.size(), 2u);
    EXPECT_EQ(downloads.siteRows[1].format, "c360");
    EXPECT_EQ(downloads.siteRows[1].title, "A loopback clip: one/two");
    EXPECT_EQ(page.statuses.last(), "Found video");
}

TEST_F(YtDlpResolveTest, WithoutYtDlpNoVideoSaysThatInstallingItHelps) {
    // The program setting now points at a path that does not exist, so no yt-dlp can be run, and
    // the single message suggests installing it.
    settings.writeString(kYtDlpProgramSetting, home.path("no-such-yt-dlp"));
    resolve(siteServer.watchUrl("clip"));
    EXPECT_TRUE(downloads.siteRows.empty());
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0],
              "No video\nInstalling yt-dlp lets the program read the videos of many more sites.");
}

// A yt-dlp that never answers is ended at its time limit, and at once by Stop;
// its child is never left running.
TEST_F(YtDlpResolveTest, AHangingYtDlpIsEndedByItsLimitAndByStop) {
    settings.writeString(kYtDlpProgramSetting, standIn(home, "hang", "exec sleep 600"));
    // With a 1500 ms limit, the expected message speaks of 2 seconds.
    site.setTimeLimitMs(1500);
    resolve(server.url("/empty"));
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0], "No video\nyt-dlp did not answer within 2 seconds.");
    // One start is recorded, and that process must be gone within 10 seconds, so it is ended
    // rather than left running.
    ASSERT_EQ(pidsOf(home, "hang").size(), 1);
    EXPECT_TRUE(chtest::waitUntil([&] { return processGone(pidsOf(home, "hang")[0]); }, 10000));

    // Back at the full limit, only the stop can end this run early; the elapsed time must stay
    // below kTimeLimitMs.
    site.setTimeLimitMs(YtDlpResolve::kTimeLimitMs);
    page.address = QString::fromStdString(server.url("/empty"));
    QSignalSpy done(&resolver, &WatchPageResolver::resolved);
    QElapsedTimer clock;
    clock.start();
    resolver.resolve();
    // Waits for the second start to be recorded, so the stop lands while yt-dlp is running.
    ASSERT_TRUE(chtest::waitUntil([&] { return pidsOf(home, "hang").size() == 2; }, 20000));
    resolver.disconnect();
    ASSERT_TRUE(chtest::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_LT(clock.elapsed(), YtDlpResolve::kTimeLimitMs);
    // Index 1 is the pid of the second start.
    EXPECT_TRUE(chtest::waitUntil([&] { return processGone(pidsOf(home, "hang")[1]); }, 10000));
}

// The version is asked once and kept with the program's path and time; an
// old one is named when a resolution finds nothing.
TEST_F(YtDlpResolveTest, AnOldYtDlpIsNamedAndItsVersionAskedOnce) {
    // The script answers `--version`, given as its second argument, with a fixed version. It fails
    // every other call the way yt-dlp fails on an unsupported address.
    const QString old = standIn(home, "old",
                                "[ \"$2\" = --version ] && { echo 2023.03.04; exit 0; }\n"
                                "echo \"ERROR: Unsupported URL: $*\" >&2; exit 1");
    settings.writeString(kYtDlpProgramSetting, old);
    // Two separate locators over the same settings: the first starts the script to ask its
    // version, and the second must reuse the answer kept in settings.
    for (int i = 0; i < 2; ++i) {
        YtDlpLocator fresh(&settings);
        QSignalSpy ready(&fresh, &YtDlpLocator::ready);
        fresh.refresh();
        ASSERT_TRUE(ready.wait(20000));
        EXPECT_EQ(fresh.program().version, "2023.03.04");
        // The version read as a date is 92 days before the day given, which is past the 90 days
        // named in the message below.
        EXPECT_EQ(fresh.program().ageDays(QDate(2023, 6, 4)), 92);
        EXPECT_TRUE(fresh.program().aboutText(QDate(2023, 6, 4)).startsWith("yt-dlp 2023.03.04 ("));
    }
    EXPECT_EQ(pidsOf(home, "old").size(), 1); // the second start used the kept answer

    // The fixture's own locator is refreshed, so the resolver knows the version before the empty
    // page fails and can name it in the message.
    QSignalSpy ready(&locator, &YtDlpLocator::ready);
    locator.refresh();
    ASSERT_TRUE(ready.wait(20000));
    resolve(server.url("/empty"));
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0], "No video\nyt-dlp 2023.03.04 is older than 90 days; video sites "
                                "change often: update it");
}

} // namespace
