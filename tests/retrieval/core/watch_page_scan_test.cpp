#include "retrieval/core/watch_page_scan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using retrieval::joinPageLines;
using retrieval::scanWatchPage;
using retrieval::splitPageLines;
using retrieval::StreamHosts;
using retrieval::WatchPageScan;

namespace {

using namespace std::string_literals;

const StreamHosts kHosts{"video.example", "dl.example"};

// Values of the right lengths, with characters a terminator search would stop at.
const std::string kId = "aB3_-x&\"+9Z";                                              // 11
const std::string kToken = "vjVQa1PpcFN&t=\"quoted\"+blank-" + std::string(17, 'T'); // 46
const std::string kStreamUrl = std::string(250, 'u') + "%2Fend%3D1";                 // 260
const std::string kSig = "SIGsigSIGsigSIGsigSIGsig%3D";                              // 27

std::string videoSite(const std::string& id, const std::string& token, const char* fmt) {
    return "http://video.example/get_video?asv=&video_id=" + id + "&t=" + token + "&fmt=" + fmt;
}

// First site, older layout: the values follow "video_id=" and "&t=" in a
// script line. The line's first two characters are dropped before cutting.
std::string swfHtmlLine(const std::string& id = kId, const std::string& token = kToken) {
    return "  var swfHTML = (isIE) ? \"<object><param name=\\\"movie\\\" value=\\\"/player.swf?"
           "video_id=" +
           id + "&t=" + token + "&l=212\\\">\";";
}

// First site, newer layout: a JSON map of the player's arguments.
std::string swfArgsLine(const std::string& id = kId, const std::string& token = kToken) {
    return "    'SWF_ARGS': {\"video_id\": \"" + id + "\", \"l\": 212, \"t\": \"" + token +
           "\", \"sk\": \"x\"},";
}

std::string googleLine() {
    return "<embed src=\"/googleplayer.swf?videoUrl%3Dhttp%253A%252F%252Fv%26secureurl%3D" +
           kStreamUrl + "%26sigh%3D" + kSig + "%26begin%3D0\">";
}

const std::string kHdLine = "  var isHDAvailable = yt.getConfig('IS_HD_AVAILABLE') == true;";

struct ScanCase {
    const char* name;
    std::string page;
    bool found;
    bool hd;
    std::string address;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class WatchPageScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(WatchPageScanTable, FindsTheStreamAddress) {
    const ScanCase& c = GetParam();
    const WatchPageScan scan = scanWatchPage(c.page, kHosts);
    EXPECT_EQ(scan.found, c.found);
    EXPECT_EQ(scan.hd, c.hd);
    EXPECT_EQ(scan.address, c.address);
}

const std::string kGoogleAddress =
    "http://dl.example/videodownload?version=0&secureurl=" + kStreamUrl + "%2&sigh=" + kSig + "&";

INSTANTIATE_TEST_SUITE_P(
    Pages, WatchPageScanTable,
    testing::Values(
        ScanCase{"SwfHtmlLayout", "<html>\r\n" + swfHtmlLine() + "\r\n</html>\r\n", true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"SwfHtmlWithHdBefore", kHdLine + "\r\n" + swfHtmlLine() + "\r\n", true, true,
                 videoSite(kId, kToken, "22")},
        ScanCase{"HdAfterTheMarkerLine", swfHtmlLine() + "\r\nx\r\n" + kHdLine + "\r\n", true, true,
                 videoSite(kId, kToken, "22")},
        ScanCase{"SwfArgsLayout", "<script>\n" + swfArgsLine() + "\n</script>", true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"SecondSite", "<div>\r\n" + googleLine() + "\r\n</div>", true, false,
                 kGoogleAddress},
        // HD announced, but only the second site's marker: its standard
        // address, not an empty HD one.
        ScanCase{"HdWithOnlyTheSecondSite", kHdLine + "\n" + googleLine() + "\n", true, true,
                 kGoogleAddress},
        ScanCase{"HdMarkerWithoutTrue", "IS_HD_AVAILABLE = false\n" + swfHtmlLine(), true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"HdWithAnUnrelatedTrueFurtherOn", "IS_HD_AVAILABLE; x = 'true'\n" + swfHtmlLine(),
                 true, true, videoSite(kId, kToken, "22")},
        ScanCase{"HdOnlyInOtherLetterCase", "is_hd_available true\n" + swfHtmlLine(), true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"LaterMarkerLineWins",
                 swfHtmlLine("FIRSTxxxxxx") + "\n" + swfArgsLine("SECONDxxxxx", kToken) + "\n",
                 true, false, videoSite("SECONDxxxxx", kToken, "18")},
        // Both first-site markers in one line: shortened twice, the second
        // layout's values win.
        ScanCase{"BothMarkersInOneLine",
                 "var swfHTML video_id=AAAAAAAAAAA&t=tok SWF_ARGS \"video_id\": \"BBBBBBBBBBB\" "
                 "\"t\": \"TOK\"",
                 true, false, videoSite("BBBBBBBBBBB", "TOK\"", "18")},
        // A marker line without the keys its values follow builds nothing,
        // and leaves what an earlier line built.
        ScanCase{"MarkerLineWithoutItsKeys", "..var swfHTML=0123456789abcdef", false, false, ""},
        ScanCase{"MarkerLineWithoutTheTokenKey", "  var swfHTML video_id=" + kId, false, false, ""},
        ScanCase{"SwfArgsWithoutItsKeys", "'SWF_ARGS': {\"l\": 212}", false, false, ""},
        ScanCase{"SecondSiteWithoutItsSignatureKey",
                 "<embed src=\"/p.swf?secureurl%3D" + kStreamUrl + "\">", false, false, ""},
        ScanCase{"KeylessLineLeavesTheEarlierAddress",
                 swfHtmlLine() + "\n  var swfHTML without keys\n", true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"ValuePastTheLineEndIsShorter", "  var swfHTML video_id=abc&t=xy", true, false,
                 videoSite("abc&t=xy", "xy", "18")},
        // Bytes no address may hold: a space, a control byte, DEL.
        ScanCase{"SpaceInTheAddress", swfHtmlLine("aB3_-x& 9Zz"), false, false, ""},
        ScanCase{"ControlByteInTheAddress", swfHtmlLine("aB3_-x&\t9Zz"), false, false, ""},
        ScanCase{"DelInTheAddress", swfArgsLine("aB3_-x&"s + '\x7f' + "9Zz"), false, false, ""},
        ScanCase{"HighBytesAreKept", swfHtmlLine("caf"s + '\xe9' + '\xff' + "012345"), true, false,
                 videoSite("caf"s + '\xe9' + '\xff' + "012345", kToken, "18")},
        ScanCase{"NoMarker", "<html><body>Nothing here</body></html>\r\n", false, false, ""},
        ScanCase{"EmptyBody", "", false, false, ""},
        ScanCase{"MarkerInOtherLetterCase", "  VAR SWFHTML video_id=" + kId, false, false, ""},
        // Lines ended by CR alone are lines: the HD words on two lines set nothing.
        ScanCase{"CrOnlyLines", "IS_HD_AVAILABLE\rtrue\r" + swfHtmlLine() + "\r", true, false,
                 videoSite(kId, kToken, "18")},
        ScanCase{"LfOnlyLines", "IS_HD_AVAILABLE\ntrue\n" + swfHtmlLine() + "\n", true, false,
                 videoSite(kId, kToken, "18")},
        // The text ends at the first NUL: a marker after it is never seen.
        ScanCase{"NulEndsThePage", "<html>\r\n\0\r\n"s + swfHtmlLine() + "\r\n", false, false, ""},
        ScanCase{"NulInsideTheMarkerLine", "  var swfHTML video_id=abc&t=T\0defghijk"s, true, false,
                 videoSite("abc&t=T", "T", "18")}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

struct SplitCase {
    std::string page;
    std::vector<std::string> lines;
};

TEST(WatchPageLines, SplitAtEveryKindOfLineBreakAndEndAtNul) {
    const std::vector<SplitCase> cases{
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"a\0b\nc"s, {"a"}},
        {"\0abc"s, {}},
        {"\xff\xfe caf\xe9\r\n"s, {"\xff\xfe caf\xe9"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.page));
        EXPECT_EQ(splitPageLines(c.page), c.lines);
    }
}

TEST(WatchPageLines, CopyEndsEveryLineWithCrLf) {
    EXPECT_EQ(joinPageLines({}), "");
    EXPECT_EQ(joinPageLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(joinPageLines(splitPageLines("x\ry\nz")), "x\r\ny\r\nz\r\n");
}

} // namespace
