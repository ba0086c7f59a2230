/*
 * Checks scanClipboardText, which picks the text to put in the address box from pasted clipboard
 * text using two host markers passed by the test. Each case gives the text and the expected
 * result, and together they fix the rules. The last line containing either marker wins, and it is
 * trimmed of blanks and control characters at both ends while inner blanks stay. Matching is
 * case-sensitive, and \n, \r\n and a lone \r all end a line.
 */
#include "shell/core/clipboard_scan.h"

#include <gtest/gtest.h>

namespace {

// One table row; name also becomes the generated test's suffix, so each must be a valid, unique
// test name.
struct ScanCase {
    const char* name;
    const char* text;
    const char* expected; // nullptr: the address box is left alone
};

class ClipboardScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ClipboardScanTest, LastQualifyingLineWins) {
    const ScanCase& c = GetParam();
    // The same two markers are passed to every case, so the expected strings all hinge on them.
    const std::optional<QString> got =
        shell::scanClipboardText(QString::fromUtf8(c.text), "video.google.com", "youtube.com");
    // An empty optional means no line qualified; comparing to nullopt also fails if any string,
    // even an empty one, comes back.
    if (c.expected == nullptr) {
        EXPECT_EQ(got, std::nullopt);
    } else {
        EXPECT_EQ(got, QString::fromUtf8(c.expected));
    }
}

// The last case, empty text, must yield nothing rather than an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardScanTest,
    testing::Values(ScanCase{"GoogleLineLastWinsTrimmed",
                             "Hello there\nhttp://www.youtube.com/watch?v=abc\n"
                             "  http://video.google.com/videoplay?docid=7 \t",
                             "http://video.google.com/videoplay?docid=7"},
                    ScanCase{"YouTubeLineLastWins",
                             "Hello there\n  http://video.google.com/videoplay?docid=7 \n"
                             "http://www.youtube.com/watch?v=abc",
                             "http://www.youtube.com/watch?v=abc"},
                    ScanCase{"WindowsLineBreaks", "http://www.youtube.com/watch?v=a\r\nbye\r\n",
                             "http://www.youtube.com/watch?v=a"},
                    ScanCase{"OldMacLineBreaks", "youtube.com/watch?v=1\rvideo.google.com/x\rtail",
                             "video.google.com/x"},
                    ScanCase{"ControlCharactersTrimmed", "\x01\x1f youtube.com/watch?v=c \x7f\x07",
                             "youtube.com/watch?v=c"},
                    ScanCase{"InnerBlanksKept", " see youtube.com now ", "see youtube.com now"},
                    ScanCase{"CapitalsDoNotQualify",
                             "http://www.YOUTUBE.COM/watch?v=abc\nVideo.Google.com", nullptr},
                    ScanCase{"BothMarkersOnOneLine", "x\n youtube.com?u=video.google.com ",
                             "youtube.com?u=video.google.com"},
                    ScanCase{"EarlierHitKeptWhenLaterLinesMiss", "youtube.com/a\nnothing here\n\n",
                             "youtube.com/a"},
                    ScanCase{"NoMarker", "just some text\nand more", nullptr},
                    ScanCase{"NoText", "", nullptr}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

} // namespace
