/*
 * Tests the naming helpers of the download code by calling each one directly with literal input.
 * The first bytes of a transfer choose a container extension, a manifest kind or a reason it is no
 * video. The same checks cover how a download number or stem is found on disk, and how a page, a
 * Content-Disposition value or a free-text name becomes a file stem. The on-disk checks build
 * their files in a QTemporaryDir of their own, which is removed when the test ends.
 */
#include "retrieval/core/download_naming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

using retrieval::ManifestKind;

namespace {

using namespace std::string_literals;

// One parameter row. An empty extension means no container was recognised, and manifest defaults
// to None, so only the two manifest rows set it.
struct HeadCase {
    const char* name;
    std::string head;
    const char* extension;
    ManifestKind manifest = ManifestKind::None;
};

// gtest names a failing parameter through this overload, so the case name shows up instead of a
// dump of raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class ContainerHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(ContainerHeadTest, FirstBytesDecide) {
    const HeadCase& c = GetParam();
    // The size is passed explicitly because most heads hold zero bytes, and a view built from a
    // bare char pointer would stop at the first one.
    const QByteArrayView head(c.head.data(), qsizetype(c.head.size()));
    EXPECT_EQ(retrieval::containerExtension(head), QString::fromLatin1(c.extension));
    EXPECT_EQ(retrieval::manifestKindOf(head), c.manifest);
}

// The ""s suffix keeps embedded zero bytes in each std::string. The split literals stop a hex
// escape from swallowing the letters after it, since "\x20f" would be read as one escape.
// WaveIsNoAvi and AdtsAacIsNoMp3 show that a matching first byte or two is not enough to choose an
// extension.
INSTANTIATE_TEST_SUITE_P(
    Heads, ContainerHeadTest,
    testing::Values(
        HeadCase{"Mp4",
                 "\0\0\0\x20"
                 "ftypisom\0\0\x02\0isomiso2avc1mp41"s,
                 ".mp4"},
        HeadCase{"M4a",
                 "\0\0\0\x1c"
                 "ftypM4A \0\0\0\0M4A mp42isom"s,
                 ".m4a"},
        HeadCase{"QuickTime",
                 "\0\0\0\x14"
                 "ftypqt  \0\0\x02\0qt  "s,
                 ".mov"},
        HeadCase{"OldQuickTime",
                 "\0\0\0\x08"
                 "wide\0\0\0\0mdat"s,
                 ".mov"},
        HeadCase{"WebM", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\x82\x84webm"s,
                 ".webm"},
        HeadCase{"Matroska",
                 "\x1a\x45\xdf\xa3\xa3\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87\x81\x04"s,
                 ".mkv"},
        HeadCase{"Flv", "FLV\x01\x05\0\0\0\x09"s, ".flv"},
        HeadCase{"Avi",
                 "RIFF\x10\x20\0\0"
                 "AVI LIST"s,
                 ".avi"},
        HeadCase{"WaveIsNoAvi",
                 "RIFF\x10\x20\0\0"
                 "WAVEfmt "s,
                 ""},
        HeadCase{"Mp3WithTag", "ID3\x04\0\0\0\0\x01\x00"s, ".mp3"},
        HeadCase{"Mp3Frame", "\xff\xfb\x90\x64\0\0"s, ".mp3"},
        HeadCase{"AdtsAacIsNoMp3", "\xff\xf1\x50\x80\x02\x1f"s, ""},
        HeadCase{"HtmlPage", "<!DOCTYPE html><html>"s, ""}, HeadCase{"Short", "FL"s, ""},
        HeadCase{"Empty", ""s, ""},
        HeadCase{"HlsManifest", "\xef\xbb\xbf#EXTM3U\n#EXT-X-VERSION:3\n"s, "", ManifestKind::Hls},
        HeadCase{"DashManifest",
                 "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">"s, "",
                 ManifestKind::Dash},
        HeadCase{"OtherXml", "<?xml version=\"1.0\"?><rss></rss>"s, ""}));

// What a finished transfer is when its first bytes show no container the
// program reads: a web page, or some other file; nothing for a container.
TEST(DownloadNaming, FirstBytesWithoutAContainerAreNoVideo) {
    // The reasons are compared as whole QStrings, so any change to their wording fails this test.
    const QString page = "The server sent a web page, not a video";
    const QString other = "The server sent a file that is not a video";
    // Three 188-byte packets, each one byte '\x47' followed by 187 filler bytes, making 564 bytes
    // in all.
    std::string transport;
    for (int packet = 0; packet < 3; ++packet) {
        transport += "\x47" + std::string(187, '\x10');
    }
    std::string brokenTransport = transport;
    // Index 188 is the first byte of the second packet, so the first packet still looks right.
    // Getting "other" back shows the check looks past the first packet.
    brokenTransport[188] = 'x';
    const struct {
        const char* name;
        std::string head;
        QString reason;
    } cases[] = {
        {"LoginPage", "\xef\xbb\xbf\r\n  <!doctype HTML>\n<html><form>"s, page},
        {"BareHtml", "<html><head><title>Sign in</title>"s, page},
        {"ErrorComment", "<!-- 403 -->\n<p>Forbidden</p>"s, page},
        {"ElfBinary",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0"s,
         other},
        {"ShellScript", "#!/bin/sh\nrm -rf \"$HOME\"\n"s, other},
        {"Json", "{\"error\": \"denied\"}"s, other},
        {"Empty", ""s, other},
        {"BrokenTransportStream", brokenTransport, other},
        {"Mp4",
         "\0\0\0\x20"
         "ftypisom\0\0\x02\0isomiso2avc1mp41"s,
         QString()},
        {"TransportStream", transport, QString()},
        {"ProgramStream", "\0\0\x01\xba\x44\0\x04\0\x04\x01"s, QString()},
        {"Ogg", "OggS\0\x02\0\0"s, QString()},
        {"AdtsAac", "\xff\xf1\x50\x80\x02\x1f"s, QString()},
    };
    // SCOPED_TRACE makes any failing expectation in this loop print the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            retrieval::notVideoReason(QByteArrayView(c.head.data(), qsizetype(c.head.size()))),
            c.reason);
    }
}

TEST(DownloadNaming, ANumberIsTakenByItsFileUnderAnyExtension) {
    // The folder and every file made in it go away when dir is destroyed at the end of the test.
    QTemporaryDir dir;
    // The trailing slash is needed because downloadStem joins the folder and "flv3video" with
    // nothing between them.
    const QString flvDir = dir.path() + "/";
    EXPECT_EQ(retrieval::downloadStem(flvDir, 3), flvDir + "flv3video");
    EXPECT_FALSE(retrieval::downloadNumberInUse(flvDir, 0));
    for (const char* name : {"flv0video.mp4", "flv1video.webm", "flv2video.txt"}) {
        QFile f(flvDir + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(retrieval::downloadNumberInUse(flvDir, 0));
    EXPECT_TRUE(retrieval::downloadNumberInUse(flvDir, 1));
    // flv2video.txt exists, yet number 2 counts as free, so a .txt file does not hold a number
    // while .mp4 and .webm do.
    EXPECT_FALSE(retrieval::downloadNumberInUse(flvDir, 2));
}

struct TitleCase {
    const char* name;
    const char* page;
    const char* title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class PageTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(PageTitleTest, ThePagesOwnNameComesInItsOrder) {
    EXPECT_EQ(retrieval::pageVideoTitle(QByteArrayView(GetParam().page)),
              QString::fromUtf8(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTitleTest,
    testing::Values(
        TitleCase{"OgTitleFirst",
                  "<html><head><title>Site - Page</title>"
                  "<script type=\"application/ld+json\">{\"@type\":\"VideoObject\","
                  "\"name\":\"From JSON\"}</script>"
                  "<meta property=\"og:title\" content=\"  Sunset &amp; Sea\n over  Bay \">"
                  "</head></html>",
                  "Sunset & Sea over Bay"},
        TitleCase{"JsonLdVideoBeforeOtherObjects",
                  "<title>Site</title><script type=\"application/ld+json\">"
                  "{\"@graph\":[{\"@type\":\"WebSite\",\"name\":\"The Site\"},"
                  "{\"@type\":[\"VideoObject\"],\"name\":\"Caf\\u00e9 tour\"}]}</script>",
                  "Caf\u00e9 tour"},
        TitleCase{
            "JsonLdTopLevelArray",
            "<script type=\"application/ld+json\">[{\"@type\":\"Thing\",\"name\":\"A thing\"}]"
            "</script><title>T</title>",
            "A thing"},
        TitleCase{"BrokenJsonFallsToTitle",
                  "<script type=\"application/ld+json\">{\"name\": </script>"
                  "<title>\n  Only the title\n</title>",
                  "Only the title"},
        TitleCase{"NoNameAnywhere", "<p>text</p>", ""}, TitleCase{"NothingNamed", "", ""}));

TEST(DownloadNaming, ANameIsMadeSafeForTheFileSystem) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Path and reserved characters become '_' and control characters become a space. Leading dots
    // and trailing dots or spaces go. So "../../etc/passwd" comes out as "_.._etc_passwd", and a
    // name of only dots or spaces comes out empty.
    for (const Case& c : std::vector<Case>{
             {"Plain name", "Plain name"},
             {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
             {"tab\there\nnew\x01line", "tab here new line"},
             {"..hidden. ", "hidden"},
             {"../../etc/passwd", "_.._etc_passwd"},
             {"...", ""},
             {"   ", ""},
         }) {
        EXPECT_EQ(retrieval::safeFileStem(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
    }
    // Long names are cut between whole characters, within the byte budget.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xA5"); // 4 bytes, a surrogate pair
    // 100 emoji make 400 UTF-8 bytes and 200 UTF-16 code units.
    QString longName;
    for (int i = 0; i < 100; ++i) {
        longName += emoji;
    }
    const QString cut = retrieval::safeFileStem(longName);
    EXPECT_LE(cut.toUtf8().size(), retrieval::kMaxStemBytes);
    // An even unit count and no high surrogate at the end together show that no pair was split in
    // half.
    EXPECT_EQ(cut.size() % 2, 0);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // 148 bytes is 37 whole four-byte emoji.
    EXPECT_EQ(cut.toUtf8().size(), 148);
}

// filename* wins over filename and is percent-decoded from its charset, whether UTF-8 or
// iso-8859-1. Inside quotes, a backslash escapes the next character and a ';' does not end the
// value. Folders are dropped after '/' or '\', and a value with no filename gives an empty name.
TEST(DownloadNaming, ContentDispositionGivesItsFileName) {
    struct Case {
        const char* value;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {"attachment; filename=\"clip one.mp4\"", "clip one.mp4"},
             {"attachment; filename=plain.webm", "plain.webm"},
             {"inline; filename=\"x;y \\\"q\\\".mp4\"", "x;y \"q\".mp4"},
             {"attachment; filename=\"fallback.mp4\"; filename*=UTF-8''Caf%C3%A9.mp4",
              "Caf\xC3\xA9.mp4"},
             {"attachment; filename*=iso-8859-1'en'%E9t%E9.mp4", "\xC3\xA9t\xC3\xA9.mp4"},
             {"attachment; filename=\"../../secret/x.mp4\"", "x.mp4"},
             {"attachment; filename=\"C:\\\\dir\\\\y.mp4\"", "y.mp4"},
             {"attachment", ""},
             {"", ""},
         }) {
        EXPECT_EQ(retrieval::contentDispositionFileName(QByteArrayView(c.value)),
                  QString::fromUtf8(c.name))
            << c.value;
    }
}

TEST(DownloadNaming, ANameIsHeldUnderEveryDownloadExtension) {
    QTemporaryDir dir;
    const QString stem = dir.path() + "/My clip";
    EXPECT_FALSE(retrieval::stemOnDisk(stem));
    QFile part(stem + ".webm.part");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    EXPECT_TRUE(retrieval::stemOnDisk(stem));
    // The second argument leaves out one path, so a transfer's own .part does not count against
    // its stem.
    EXPECT_FALSE(retrieval::stemOnDisk(stem, stem + ".webm.part")); // a transfer's own
    EXPECT_EQ(retrieval::downloadStemOf(stem + ".webm.part"), stem);
    EXPECT_EQ(retrieval::downloadStemOf(stem + ".mp4"), stem);
    // Only a known download extension is stripped; ".txt" stays part of the stem.
    EXPECT_EQ(retrieval::downloadStemOf(stem + ".txt"), stem + ".txt");
    EXPECT_EQ(retrieval::numberedName("My clip", 0), "My clip");
    EXPECT_EQ(retrieval::numberedName("My clip", 2), "My clip (2)");
    EXPECT_EQ(retrieval::provisionalExtension("http://h/v/clip.MP4?x=1"), ".mp4");
    // The query is ignored and the extension is lowercased. A path with no extension gives ".avi"
    // for get_video and ".flv" otherwise.
    EXPECT_EQ(retrieval::provisionalExtension("http://h/get_video?fmt=18"), ".avi");
    EXPECT_EQ(retrieval::provisionalExtension("http://h/watch"), ".flv");
}

} // namespace
