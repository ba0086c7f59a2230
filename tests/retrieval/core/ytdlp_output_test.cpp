// Reading what yt-dlp says, and the choice of a format, as tables of cases.

#include "retrieval/core/ytdlp_output.h"

#include "retrieval/core/ytdlp_locator.h"

#include <gtest/gtest.h>

using namespace retrieval;

namespace {

// yt-dlp's output is read one line at a time. Each case is a printed line and what the parser
// should take from it. After the format id the line holds, in order: bytes so far, the announced
// total, the estimated total, the speed, the ETA, the fragment index and the fragment count. For
// example, "hls-720 500 NA 9000.7 NA NA 3 40" has no announced total, so the total becomes 9000
// (the fraction is dropped) and is flagged as estimated.
TEST(YtDlpOutput, ProgressLines) {
    // The fields follow the line's order, and -1 stands for an NA that stays unknown. Unparsed
    // cases give only the line and false; their other fields are never read.
    struct Case {
        const char* line;
        bool parsed;
        const char* formatId;
        qint64 bytes, total;
        bool estimated;
        qint64 speed, eta;
        int fragment, fragments;
    };
    const Case cases[] = {
        {"[chprogress] 137 1024 4096 NA 2048.5 1 NA NA", true, "137", 1024, 4096, false, 2048, 1,
         -1, -1},
        // No announced total: the estimate, marked as such.
        {"[chprogress] hls-720 500 NA 9000.7 NA NA 3 40", true, "hls-720", 500, 9000, true, -1, -1,
         3, 40},
        // Neither: the total is unknown.
        {"[chprogress] 18 77 NA NA NA NA NA NA", true, "18", 77, -1, false, -1, -1, -1, -1},
        // A format name with a space is read from the end.
        {"[chprogress] a b 1 2 NA 3 4 NA NA", true, "a b", 1, 2, false, 3, 4, -1, -1},
        {"  [chprogress] 137 10 20 NA NA NA NA NA\r", true, "137", 10, 20, false, -1, -1, -1, -1},
        // Nothing measured yet, another program's words, a short line.
        {"[chprogress] 137 NA NA NA NA NA NA NA", false},
        {"[download] 12.3% of 4.00MiB", false},
        {"[chprogress] 137 1 2", false},
    };
    // SCOPED_TRACE puts the line into each failure message, so a failing case can be found among
    // the eight.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto p = parseYtDlpProgressLine(QString::fromUtf8(c.line));
        // ASSERT ends the test on a mismatch. Dereferencing an empty optional below would crash.
        ASSERT_EQ(p.has_value(), c.parsed);
        if (!p) {
            continue;
        }
        // A format id holding a space ("a b") still comes out whole, because the seven values are
        // counted from the line's end.
        EXPECT_EQ(p->formatId, c.formatId);
        EXPECT_EQ(p->bytes, c.bytes);
        EXPECT_EQ(p->totalBytes, c.total);
        EXPECT_EQ(p->totalEstimated, c.estimated);
        EXPECT_EQ(p->speedBytesPerSecond, c.speed);
        EXPECT_EQ(p->etaSeconds, c.eta);
        EXPECT_EQ(p->fragmentIndex, c.fragment);
        EXPECT_EQ(p->fragmentCount, c.fragments);
    }
    // The template asks for exactly the fields the parser reads.
    EXPECT_TRUE(ytDlpProgressTemplate().startsWith("download:[chprogress] %(info.format_id)s "));
    // Eight placeholders: the format id plus the seven values each case lists. A field added to
    // the template alone would change this count.
    EXPECT_EQ(ytDlpProgressTemplate().count("%("), 8);
    // Only a line carrying the "[chfile] " prefix gives a path. Any other line gives an empty
    // string rather than a guess.
    EXPECT_EQ(parseYtDlpFileLine(u"[chfile] /v/flv0video.mp4"), "/v/flv0video.mp4");
    EXPECT_EQ(parseYtDlpFileLine(u"/v/flv0video.mp4"), "");
}

// The first three dot-separated numbers are read as year, month and day. A trailing build number
// and newline are ignored, and an impossible date such as 30 February gives no value.
TEST(YtDlpOutput, VersionDates) {
    EXPECT_EQ(ytDlpVersionDate("2023.03.04"), QDate(2023, 3, 4));
    EXPECT_EQ(ytDlpVersionDate("2024.12.23.232653\n"), QDate(2024, 12, 23));
    EXPECT_EQ(ytDlpVersionDate("2023.02.30"), std::nullopt);
    EXPECT_EQ(ytDlpVersionDate("unknown"), std::nullopt);
}

// Each case's output has two lines, an ordinary extractor line and then the error. The result is
// checked to contain the expected phrase, since the sentence may say more around it.
TEST(YtDlpOutput, ErrorSentences) {
    const std::pair<const char*, const char*> cases[] = {
        {"ERROR: [loopsite] signin: Sign in to confirm your age. Use --cookies-from-browser",
         "The site asks to sign in or to confirm your age"},
        {"ERROR: [youtube] x: Private video. Sign in if you've been granted access",
         "The site asks to sign in"},
        {"ERROR: [loopsite] private: This video is private", "This video is private."},
        {"ERROR: [loopsite] removed: This video has been removed by the uploader",
         "This video has been removed or does not exist."},
        {"ERROR: [vimeo] 1: Video unavailable", "This video has been removed or does not exist."},
        {"ERROR: [loopsite] geo: The uploader has not made this video available in your country",
         "This video is not available in your country."},
        {"ERROR: [loopsite] busy: Unable to download JSON metadata: HTTP Error 429: Too Many "
         "Requests",
         "The site refuses too many requests: wait a while and retry later."},
        {"ERROR: Unsupported URL: http://example.test/", "the site is not supported"},
        {"ERROR: [site] x: Unable to extract player config; please report this issue",
         "it may be too old: update it"},
        {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed",
         "ffmpeg is missing"},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden",
         "yt-dlp failed: unable to download video data: HTTP Error 403: Forbidden"},
    };
    // For the last case the unknown error is passed on after "yt-dlp failed: ", without its
    // "ERROR: " prefix.
    for (const auto& [line, sentence] : cases) {
        SCOPED_TRACE(line);
        const QString said =
            ytDlpErrorSentence({"[loopsite] Extracting URL", QString::fromUtf8(line)});
        EXPECT_TRUE(said.contains(QString::fromUtf8(sentence))) << said.toStdString();
    }
    // The error line decides, not a warning after it.
    EXPECT_EQ(ytDlpErrorSentence({"ERROR: This video is private", "WARNING: age gate"}),
              "This video is private.");
    // Empty output still yields a sentence, so a row never fails without a hint.
    EXPECT_EQ(ytDlpErrorSentence({}), "yt-dlp stopped without saying why.");
}

// Width is derived from height at 16:9 with integer division: 1080 gives 1920, 720 gives 1280, 360
// gives 640. The empty default sound codec makes a video-only format.
YtDlpFormat video(const char* id, const char* ext, const char* vcodec, int height,
                  const char* acodec = "") {
    YtDlpFormat f;
    f.id = id;
    f.ext = ext;
    f.vcodec = vcodec;
    f.acodec = acodec;
    f.height = height;
    f.width = height * 16 / 9;
    return f;
}

// No video codec or height is set, so the result is a sound-only format told apart by its bitrate.
YtDlpFormat sound(const char* id, const char* ext, const char* acodec, double kbps) {
    YtDlpFormat f;
    f.id = id;
    f.ext = ext;
    f.acodec = acodec;
    f.bitrateKbps = kbps;
    return f;
}

// The expected pairs keep each video with sound of its own kind: WebM video with Opus, MP4 video
// with the m4a sound.
TEST(YtDlpOutput, FormatChoiceByTheDefault) {
    // A site's usual offer: H.264 up to 1080p, VP9 up to 2160p, AAC and Opus
    // sound alone, and one small file with both.
    const std::vector<YtDlpFormat> site{
        video("160", "mp4", "avc1.4d400c", 144),
        video("134", "mp4", "avc1.4d401e", 360),
        video("136", "mp4", "avc1.4d401f", 720),
        video("137", "mp4", "avc1.640028", 1080),
        video("247", "webm", "vp9", 720),
        video("313", "webm", "vp9", 2160),
        sound("140", "m4a", "mp4a.40.2", 129),
        sound("251", "webm", "opus", 140),
        video("18", "mp4", "avc1.42001E", 360, "mp4a.40.2"),
    };
    // Each case sets an expected chosen id list; an empty one means chooseFormat returns the
    // selector alone.
    struct Case {
        FormatPreference preference;
        std::vector<YtDlpFormat> formats;
        const char* chosen; // before the fallback selector
    };
    // Max480 has no 480p file in the offer, so it takes the tallest H.264 under it, 134 at 360p,
    // plus 140: "134+140/" followed by the selector.
    const Case cases[] = {
        {FormatPreference::Best, site, "313+251"},
        {FormatPreference::Max1080, site, "137+140"},
        {FormatPreference::Max720, site, "136+140"},
        {FormatPreference::Max480, site, "134+140"},
        {FormatPreference::SoundOnly, site, "140"},
        // Only a file with both: taken whole.
        {FormatPreference::Max720, {video("18", "mp4", "avc1", 360, "mp4a.40.2")}, "18"},
        // Video alone without any sound to go with it is not taken.
        {FormatPreference::Max720, {video("136", "mp4", "avc1", 720)}, ""},
        // Nothing within the height: the selector alone decides.
        {FormatPreference::Max480, {video("22", "mp4", "avc1", 720, "mp4a.40.2")}, ""},
        {FormatPreference::SoundOnly, {video("22", "mp4", "avc1", 720, "mp4a.40.2")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatPreferenceName(c.preference).toStdString() + " " + c.chosen);
        const QString chosen = chooseFormat(c.formats, c.preference);
        const QString selector = formatSelector(c.preference);
        // The chosen ids come first and the generic selector after yt-dlp's "/" fallback. The
        // selector then still decides if the chosen formats cannot be fetched.
        EXPECT_EQ(chosen, *c.chosen ? QString::fromUtf8(c.chosen) + "/" + selector : selector);
    }
    EXPECT_EQ(formatPreferenceFromName("720p"), FormatPreference::Max720);
    EXPECT_EQ(formatPreferenceFromName("Sound only"), FormatPreference::SoundOnly);
    // An unknown name falls back to Best rather than failing.
    EXPECT_EQ(formatPreferenceFromName("nonsense"), FormatPreference::Best);
}

// An empty setting or "none" gives no arguments. A browser name is trimmed and lowercased for
// --cookies-from-browser, and a path goes to --cookies unchanged.
TEST(YtDlpOutput, CookiesSettingBecomesArguments) {
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"none", {}},
        {"Firefox", {"--cookies-from-browser", "firefox"}},
        {" chromium ", {"--cookies-from-browser", "chromium"}},
        {"/home/u/cookies.txt", {"--cookies", "/home/u/cookies.txt"}},
    };
    for (const auto& [setting, arguments] : cases) {
        EXPECT_EQ(ytDlpCookieArguments(setting), arguments) << setting;
    }
}

TEST(YtDlpOutput, InfoAnswers) {
    // The duration is in seconds and becomes milliseconds: 3.5 gives 3500. An acodec of "none"
    // marks a format without sound.
    const auto info = parseYtDlpInfo(
        R"({"extractor_key":"LoopSite","id":"clip","title":"A clip","duration":3.5,
            "webpage_url":"http://127.0.0.1:1/loopsite/watch/clip",
            "formats":[{"format_id":"v","ext":"mp4","vcodec":"avc1","acodec":"none","height":720,
                        "filesize":1000},
                       {"format_id":"a","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2",
                        "filesize_approx":300.4}]})");
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->fromSiteExtractor());
    EXPECT_EQ(info->durationMs, 3500);
    ASSERT_EQ(info->formats.size(), 2u);
    EXPECT_TRUE(info->formats[0].hasVideo());
    EXPECT_FALSE(info->formats[0].hasSound());
    // An approximate size of 300.4 is kept as 300 whole bytes when the exact filesize is absent.
    EXPECT_EQ(info->formats[1].sizeBytes, 300);
    EXPECT_FALSE(info->formats[1].hasVideo());

    // The generic reading of a page linking one file: the file at the top.
    const auto generic = parseYtDlpInfo(
        R"({"extractor_key":"Generic","id":"f","title":"f","url":"http://x.test/f.mp4","ext":"mp4"})");
    ASSERT_TRUE(generic.has_value());
    EXPECT_FALSE(generic->fromSiteExtractor());
    ASSERT_EQ(generic->formats.size(), 1u);
    // The generic extractor gives a single top-level url and no format list. It becomes one format
    // counted as having both video and sound.
    EXPECT_TRUE(generic->formats[0].hasVideo() && generic->formats[0].hasSound());

    const auto list = parseYtDlpInfo(
        R"({"_type":"playlist","extractor_key":"LoopSiteList","title":"L","entries":[
            {"url":"http://x.test/1","title":"One","duration":2},{"title":"no address"}]})");
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->playlist);
    // The entry without a url is dropped, leaving one of the two.
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].title, "One");
    EXPECT_EQ(list->entries[0].durationMs, 2000);

    QString error;
    // Truncated JSON fails with a sentence in the error out-parameter.
    EXPECT_FALSE(parseYtDlpInfo("{\"title\":", &error).has_value());
    EXPECT_TRUE(error.contains("cannot be read"));
    // Well-formed JSON with neither formats nor a url is refused too, with its own sentence.
    EXPECT_FALSE(parseYtDlpInfo(R"({"extractor_key":"Generic","title":"x"})", &error).has_value());
    EXPECT_EQ(error, "yt-dlp's answer holds no video");
}

} // namespace
