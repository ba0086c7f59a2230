// libFuzzer target for the watch-page scanner: any bytes give an answer, and
// the answer keeps the scanner's promises.
#include "retrieval/core/watch_page_scan.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const retrieval::StreamHosts hosts{"video.example", "dl.example"};

    const std::vector<std::string> lines = retrieval::splitPageLines(page);
    for (const std::string& line : lines) {
        require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }
    // The page copy splits back into the same lines.
    require(retrieval::splitPageLines(retrieval::joinPageLines(lines)) == lines);

    const retrieval::WatchPageScan scan = retrieval::scanWatchPage(page, hosts);
    require(scan.found != scan.address.empty());
    require(!scan.found || scan.address.rfind("http://", 0) == 0);
    require(scan.address.empty() || scan.address == scan.standardAddress ||
            scan.address == scan.hdAddress);
    return 0;
}
