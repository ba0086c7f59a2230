/*
 * Holds watch pages, each with the media addresses a page scan must return, best first, and the
 * kind of the best one. Addresses are written with {origin} and {scheme} placeholders, and
 * expectedAddress fills them in for whatever address a page is shown at, so the same table serves
 * a page read at kMediaPageAddress and the same path served from 127.0.0.1. mediaPages builds the
 * table once and hands out a reference to it.
 */
#pragma once

// Watch pages of today, each with the media candidates the page scanner must
// find in it, best first. The scanner's table and the window's table both
// run over them, so a page form added here is checked in both places.
//
// Expected addresses name the page's own origin as "{origin}" and its scheme
// as "{scheme}": the scanner reads them at kMediaPageAddress, the window at
// the same path on the loopback server.

#include "retrieval/core/page_media_scan.h"

#include <QUrl>
#include <ostream>
#include <string>
#include <vector>

namespace chtest {

inline const QUrl kMediaPageAddress(QStringLiteral("https://site.example/watch/clip.html?id=7"));

// name labels the test case, page is the raw HTML, and addresses must match the scan's results in
// order.
struct MediaPage {
    const char* name;
    std::string page;
    // Every candidate's address, best first; empty when the page has none.
    std::vector<const char*> addresses;
    // In every shown entry with no addresses this stays Unknown.
    retrieval::MediaKind bestKind = retrieval::MediaKind::Unknown;
};

// Google Test calls this to print a page parameter, so failure messages show the short name
// instead of the whole HTML.
inline void PrintTo(const MediaPage& page, std::ostream* os) {
    *os << page.name;
}

// An expected address as it reads for a page shown at pageAddress.
inline std::string expectedAddress(const char* written, const QUrl& pageAddress) {
    // Replaces every occurrence of token; the search resumes after the inserted value, so a value
    // that contains the token is not expanded again.
    const auto fill = [](std::string text, const std::string& token, const std::string& value) {
        for (auto at = text.find(token); at != std::string::npos;
             at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
        return text;
    };
    const std::string origin =
        pageAddress.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString()
            .toStdString();
    return fill(fill(written, "{origin}", origin), "{scheme}", pageAddress.scheme().toStdString());
}

inline const std::vector<MediaPage>& mediaPages() {
    using retrieval::MediaKind;
    static const std::vector<MediaPage> pages{
        {"VideoSrcRelative",
         R"(<html><body><video controls src="media/clip.mp4"></video></body></html>)",
         {"{origin}/watch/media/clip.mp4"},
         MediaKind::Mp4},
        {"SourcesPickReadableTypeThenLargestHint",
         R"(<video poster="p.jpg">
              <source src="/v/odd" type="video/x-unknown" res="2160">
              <source src="/v/low.webm" type="video/webm" label="360p">
              <source src="/v/high" type="video/mp4" label="720p">
              <source src="/v/mid.mp4" type="video/mp4; codecs=&quot;avc1&quot;" size="480">
            </video>)",
         {"{origin}/v/high", "{origin}/v/mid.mp4", "{origin}/v/low.webm", "{origin}/v/odd"},
         MediaKind::Mp4},
        {"AudioElementProtocolRelative",
         R"(<audio><source src="//cdn.example/a/song.mp3" type="audio/mpeg"></audio>)",
         {"{scheme}://cdn.example/a/song.mp3"},
         MediaKind::Mp3},
        {"PreviewMetaTagsEitherOrderEitherQuote",
         R"(<head><meta content='https://cdn.example/og.mp4?a=1&amp;b=2' property='og:video:secure_url'>
            <meta property="og:video" content="http://cdn.example/og-plain.mp4">
            <meta name="twitter:player:stream" content="https://cdn.example/tw.webm"></head>)",
         {"https://cdn.example/og.mp4?a=1&b=2", "http://cdn.example/og-plain.mp4",
          "https://cdn.example/tw.webm"},
         MediaKind::Mp4},
        {"PreviewTagNamingAPlayerPageIsNoMedia",
         R"(<meta property="og:video:url" content="https://site.example/embed/7">
            <meta property="og:video:type" content="text/html">)",
         {},
         MediaKind::Unknown},
        {"JsonLdInGraphWithEscapes",
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[
              {"@type":"WebPage"},
              {"@type":["VideoObject"],"contentUrl":"https:\/\/cdn.example\/ld.mp4?x=1\u0026y=2",
               "embedUrl":"https://site.example/embed/7"}]}</script>)",
         {"https://cdn.example/ld.mp4?x=1&y=2"},
         MediaKind::Mp4},
        {"JsonLdVideoObjectContentUrl",
         R"(<script type="application/ld+json">{"@context":"https://schema.org",
              "@type":"VideoObject","name":"Talk","contentUrl":"/media/talk.webm"}</script>)",
         {"{origin}/media/talk.webm"},
         MediaKind::WebM},
        {"JsonLdArrayEmbedThatIsAManifest",
         R"(<script type="application/ld+json">[{"@type":"VideoObject",
              "embedUrl":"/live/master.m3u8"}]</script>)",
         {"{origin}/live/master.m3u8"},
         MediaKind::Hls},
        {"LinkToAnMp4File",
         R"(<p>Get the talk: <a href="../files/talk.mp4">MP4, 12 MB</a>
            <a href="/about.html">about</a></p>)",
         {"{origin}/files/talk.mp4"},
         MediaKind::Mp4},
        {"LinkToAnHlsManifest",
         R"(<a href="https://cdn.example/live/index.m3u8">watch live</a>
            <a href="/archive/last.mp4">last show</a>)",
         {"https://cdn.example/live/index.m3u8", "{origin}/archive/last.mp4"},
         MediaKind::Hls},
        {"LinksAndScriptAddresses",
         R"(<a href="/files/talk.mkv">download</a><a href="/about">about</a>
            <script>var cfg = {"hls":"https:\/\/cdn.example\/s\/index.m3u8?t=1\u0026u=2"};
            </script><script>notes("https://cdn.example/notes.txt")</script>
            <p>Mirror: http://mirror.example/talk.webm.</p>)",
         {"https://cdn.example/s/index.m3u8?t=1&u=2", "{origin}/files/talk.mkv",
          "http://mirror.example/talk.webm"},
         MediaKind::Hls},
        {"BaseHrefResolvesRelativeAddresses",
         R"(<head><base href="https://static.example/assets/"></head>
            <video src="clip.ogv"></video><a href="../dl/clip.avi">avi</a>)",
         {"https://static.example/assets/clip.ogv", "https://static.example/dl/clip.avi"},
         MediaKind::OggVideo},
        {"ManifestBeatsLargerFile",
         R"(<video><source src="big.mp4" type="video/mp4" height="2160"></video>
            <a href="https://cdn.example/x/stream.mpd">dash</a>)",
         {"https://cdn.example/x/stream.mpd", "{origin}/watch/big.mp4"},
         MediaKind::Dash},
        {"BlobPlayerAndOtherSchemesAreSkipped",
         R"html(<video src="blob:https://site.example/1f2e"></video>
            <a href="javascript:play('x.mp4')">play</a>
            <video src="data:video/mp4;base64,AAAA"></video>
            <a href="ftp://files.example/x.mp4">ftp</a>)html",
         {},
         MediaKind::Unknown},
        {"DuplicatesAppearOnce",
         R"(<video src="https://cdn.example/same.mp4"></video>
            <a href="https://cdn.example/same.mp4">same</a>
            <script>x="https://cdn.example/same.mp4"</script>)",
         {"https://cdn.example/same.mp4"},
         MediaKind::Mp4},
        {"PageWithoutMedia",
         R"(<html><body><a href="/next.html">next</a><img src="p.png"></body></html>)",
         {},
         MediaKind::Unknown},
    };
    return pages;
}

} // namespace chtest
