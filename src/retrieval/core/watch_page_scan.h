#pragma once

// The watch-page scanner: from the raw bytes of a fetched watch page to the
// stream address it names. Pure and byte-exact: nothing is decoded, every
// marker test is a case-sensitive substring search, and values are cut by
// position and length, never at a terminator. No Qt, so the fuzzer builds it
// on its own.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace retrieval {

// The page's lines: the text ends at its first NUL; a line ends at CR LF, a
// lone CR or a lone LF. A final line break opens no further line, so "a\r\n"
// is one line and an empty page has none.
std::vector<std::string> splitPageLines(std::string_view page);

// The page copy kept in TempDir: every line followed by CR LF.
std::string joinPageLines(const std::vector<std::string>& lines);

struct StreamHosts {
    std::string videoSiteHost;           // host of the "/get_video" form
    std::string googleVideoDownloadHost; // host of the "/videodownload" form
};

struct WatchPageScan {
    bool found = false; // a marker line was seen and an address built
    bool hd = false;    // some line announces the HD stream
    std::string standardAddress;
    std::string hdAddress; // built by the two layouts of the first site only
    // The address to queue: the HD one when HD is announced and one was
    // built, else the standard one. Empty when nothing was found.
    std::string address;
};

// Applies the marker table to every line in page order; later marker lines
// overwrite what earlier ones built, and HD is decided after the whole page.
// A marker line without the keys its values follow builds nothing, and an
// address holding a space, a control byte or DEL counts as none found. When
// cancel becomes true the scan ends early and finds nothing.
WatchPageScan scanWatchPageLines(const std::vector<std::string>& lines, const StreamHosts& hosts,
                                 const std::atomic<bool>* cancel = nullptr);

// splitPageLines + scanWatchPageLines.
WatchPageScan scanWatchPage(std::string_view page, const StreamHosts& hosts);

} // namespace retrieval
