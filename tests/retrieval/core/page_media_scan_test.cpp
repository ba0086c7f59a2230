#include "retrieval/core/page_media_scan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using retrieval::MediaKind;

namespace {

const QUrl kPage(QStringLiteral("https://site.example/watch/clip.html?id=7"));

struct PageCase {
    const char* name;
    std::string page;
    // Every candidate's address, best first; empty when the page has none.
    std::vector<const char*> addresses;
    MediaKind bestKind = MediaKind::Unknown;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class PageMediaScanTest : public testing::TestWithParam<PageCase> {};

TEST_P(PageMediaScanTest, FindsTheCandidatesBestFirst) {
    const PageCase& c = GetParam();
    const auto found =
        retrieval::scanPageMedia(QByteArrayView(c.page.data(), c.page.size()), kPage);
    std::vector<std::string> got;
    for (const auto& candidate : found) {
        got.push_back(candidate.address.toStdString());
    }
    const std::vector<std::string> want(c.addresses.begin(), c.addresses.end());
    EXPECT_EQ(got, want);
    if (!found.empty()) {
        EXPECT_EQ(found.front().kind, c.bestKind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageMediaScanTest,
    testing::Values(
        PageCase{"VideoSrcRelative",
                 R"(<html><body><video controls src="media/clip.mp4"></video></body></html>)",
                 {"https://site.example/watch/media/clip.mp4"},
                 MediaKind::Mp4},
        PageCase{"SourcesPickReadableTypeThenLargestHint",
                 R"(<video poster="p.jpg">
                      <source src="/v/odd" type="video/x-unknown" res="2160">
                      <source src="/v/low.webm" type="video/webm" label="360p">
                      <source src="/v/high" type="video/mp4" label="720p">
                      <source src="/v/mid.mp4" type="video/mp4; codecs=&quot;avc1&quot;" size="480">
                    </video>)",
                 {"https://site.example/v/high", "https://site.example/v/mid.mp4",
                  "https://site.example/v/low.webm", "https://site.example/v/odd"},
                 MediaKind::Mp4},
        PageCase{"AudioElement",
                 R"(<audio><source src="//cdn.example/a/song.mp3" type="audio/mpeg"></audio>)",
                 {"https://cdn.example/a/song.mp3"},
                 MediaKind::Mp3},
        PageCase{
            "PreviewMetaTagsEitherOrderEitherQuote",
            R"(<head><meta content='https://cdn.example/og.mp4?a=1&amp;b=2' property='og:video:secure_url'>
                    <meta property="og:video" content="http://cdn.example/og-plain.mp4">
                    <meta name="twitter:player:stream" content="https://cdn.example/tw.webm"></head>)",
            {"https://cdn.example/og.mp4?a=1&b=2", "http://cdn.example/og-plain.mp4",
             "https://cdn.example/tw.webm"},
            MediaKind::Mp4},
        PageCase{"PreviewTagNamingAPlayerPageIsNoMedia",
                 R"(<meta property="og:video:url" content="https://site.example/embed/7">
                    <meta property="og:video:type" content="text/html">)",
                 {},
                 MediaKind::Unknown},
        PageCase{"JsonLdInGraphWithEscapes",
                 R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[
                      {"@type":"WebPage"},
                      {"@type":["VideoObject"],"contentUrl":"https:\/\/cdn.example\/ld.mp4?x=1\u0026y=2",
                       "embedUrl":"https://site.example/embed/7"}]}</script>)",
                 {"https://cdn.example/ld.mp4?x=1&y=2"},
                 MediaKind::Mp4},
        PageCase{"JsonLdArrayEmbedThatIsAManifest",
                 R"(<script type="application/ld+json">[{"@type":"VideoObject",
                      "embedUrl":"/live/master.m3u8"}]</script>)",
                 {"https://site.example/live/master.m3u8"},
                 MediaKind::Hls},
        PageCase{"LinksAndScriptAddresses",
                 R"(<a href="/files/talk.mkv">download</a><a href="/about">about</a>
                    <script>var cfg = {"hls":"https:\/\/cdn.example\/s\/index.m3u8?t=1\u0026u=2"};
                    </script><script>notes("https://cdn.example/notes.txt")</script>
                    <p>Mirror: http://mirror.example/talk.webm.</p>)",
                 {"https://cdn.example/s/index.m3u8?t=1&u=2", "https://site.example/files/talk.mkv",
                  "http://mirror.example/talk.webm"},
                 MediaKind::Hls},
        PageCase{"BaseHrefResolvesRelativeAddresses",
                 R"(<head><base href="https://static.example/assets/"></head>
                    <video src="clip.ogv"></video><a href="../dl/clip.avi">avi</a>)",
                 {"https://static.example/assets/clip.ogv", "https://static.example/dl/clip.avi"},
                 MediaKind::OggVideo},
        PageCase{"ManifestBeatsLargerFile",
                 R"(<video><source src="big.mp4" type="video/mp4" height="2160"></video>
                    <a href="https://cdn.example/x/stream.mpd">dash</a>)",
                 {"https://cdn.example/x/stream.mpd", "https://site.example/watch/big.mp4"},
                 MediaKind::Dash},
        PageCase{"BlobPlayerAndOtherSchemesAreSkipped",
                 R"html(<video src="blob:https://site.example/1f2e"></video>
                    <a href="javascript:play('x.mp4')">play</a>
                    <video src="data:video/mp4;base64,AAAA"></video>
                    <a href="ftp://files.example/x.mp4">ftp</a>)html",
                 {},
                 MediaKind::Unknown},
        PageCase{"DuplicatesAppearOnce",
                 R"(<video src="https://cdn.example/same.mp4"></video>
                    <a href="https://cdn.example/same.mp4">same</a>
                    <script>x="https://cdn.example/same.mp4"</script>)",
                 {"https://cdn.example/same.mp4"},
                 MediaKind::Mp4},
        PageCase{"PageWithoutMedia",
                 R"(<html><body><a href="/next.html">next</a><img src="p.png"></body></html>)",
                 {},
                 MediaKind::Unknown}));

TEST(PageMediaScan, KindsAndTheirStatusTexts) {
    EXPECT_EQ(retrieval::mediaKindOfAddress(QUrl("https://x.example/a/B.M3U8?q=.mp4")),
              MediaKind::Hls);
    EXPECT_EQ(retrieval::mediaKindOfAddress(QUrl("https://x.example/a.mp4/page")),
              MediaKind::Unknown);
    EXPECT_EQ(retrieval::mediaKindOfType("application/vnd.apple.mpegurl"), MediaKind::Hls);
    EXPECT_EQ(retrieval::foundMediaText(MediaKind::Hls), "Found HLS stream");
    EXPECT_EQ(retrieval::foundMediaText(MediaKind::Mp4), "Found MP4 video");
}

TEST(PageMediaScan, LiveAddressesKeepPlayerSourcesAndMediaResources) {
    const auto found = retrieval::rankLiveAddresses(
        {"blob:https://site.example/9", "/media/by-id/42"},
        {"https://site.example/app.js", "https://cdn.example/m/master.m3u8",
         "https://cdn.example/m/master.m3u8"},
        kPage);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address, "https://cdn.example/m/master.m3u8");
    EXPECT_EQ(found[1].address, "https://site.example/media/by-id/42");
}

} // namespace
