#include "retrieval/core/watch_page_scan.h"

#include <algorithm>

namespace retrieval {

namespace {

constexpr std::string_view kHdMarker = "IS_HD_AVAILABLE";
constexpr std::string_view kHdValue = "true";
constexpr std::string_view kSwfHtmlMarker = "var swfHTML";
constexpr std::string_view kSwfArgsMarker = "SWF_ARGS";
constexpr std::string_view kSecureUrlMarker = "secureurl%3D";

constexpr std::size_t kVideoIdLength = 11;
constexpr std::size_t kTokenLength = 46;
constexpr std::size_t kStreamUrlLength = 262;
constexpr std::size_t kSignatureLength = 27;

bool contains(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// No URL holds a space, a control byte or DEL: such an address could only
// fail later, so the page counts as having none.
bool fitsAnAddress(std::string_view address) {
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// The value after the first occurrence of key: length characters starting
// right after it, fewer when the line ends sooner. A line without the key
// counts its position as 0, so the value starts at the key's length
// (1-based) - one character before where it would start after a key at the
// very beginning.
std::string cutAfter(std::string_view line, std::string_view key, std::size_t length) {
    const std::size_t at = line.find(key);
    const std::size_t start = (at == std::string_view::npos) ? key.size() - 1 : at + key.size();
    if (start >= line.size()) {
        return {};
    }
    return std::string(line.substr(start, length));
}

void dropFirstTwo(std::string& line) {
    line.erase(0, std::min<std::size_t>(2, line.size()));
}

void buildVideoSiteAddresses(WatchPageScan& scan, const StreamHosts& hosts,
                             const std::string& videoId, const std::string& token) {
    const std::string stem =
        "http://" + hosts.videoSiteHost + "/get_video?asv=&video_id=" + videoId + "&t=" + token;
    scan.standardAddress = stem + "&fmt=18";
    scan.hdAddress = stem + "&fmt=22";
}

} // namespace

std::vector<std::string> splitPageLines(std::string_view page) {
    const std::size_t nul = page.find('\0');
    if (nul != std::string_view::npos) {
        page = page.substr(0, nul);
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t end = page.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.emplace_back(page.substr(at));
            break;
        }
        lines.emplace_back(page.substr(at, end - at));
        at = end + 1;
        if (page[end] == '\r' && at < page.size() && page[at] == '\n') {
            ++at;
        }
    }
    return lines;
}

std::string joinPageLines(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size() + 2;
    }
    std::string text;
    text.reserve(total);
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

WatchPageScan scanWatchPageLines(const std::vector<std::string>& lines, const StreamHosts& hosts,
                                 const std::atomic<bool>* cancel) {
    WatchPageScan scan;
    for (const std::string& original : lines) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            return {};
        }
        std::string line = original;
        if (contains(line, kHdMarker) && contains(line, kHdValue)) {
            scan.hd = true;
        }
        // A marker line counts only with the keys its values follow.
        const bool swfHtml = contains(line, kSwfHtmlMarker);
        if (swfHtml) {
            dropFirstTwo(line);
        }
        if (swfHtml && contains(line, "video_id=") && contains(line, "&t=")) {
            scan.found = true;
            buildVideoSiteAddresses(scan, hosts, cutAfter(line, "video_id=", kVideoIdLength),
                                    cutAfter(line, "&t=", kTokenLength));
        }
        const bool swfArgs = contains(line, kSwfArgsMarker);
        if (swfArgs) {
            dropFirstTwo(line);
        }
        if (swfArgs && contains(line, "\"video_id\": \"") && contains(line, "\"t\": \"")) {
            scan.found = true;
            buildVideoSiteAddresses(scan, hosts, cutAfter(line, "\"video_id\": \"", kVideoIdLength),
                                    cutAfter(line, "\"t\": \"", kTokenLength));
        }
        if (contains(line, kSecureUrlMarker) && contains(line, "%26sigh%3D")) {
            scan.found = true;
            scan.standardAddress = "http://" + hosts.googleVideoDownloadHost +
                                   "/videodownload?version=0&secureurl=" +
                                   cutAfter(line, kSecureUrlMarker, kStreamUrlLength) +
                                   "&sigh=" + cutAfter(line, "%26sigh%3D", kSignatureLength) + "&";
        }
    }
    if (scan.found) {
        // A page that announces HD but only carries the second site's marker
        // has no HD address: its standard address is the one that works.
        scan.address = (scan.hd && !scan.hdAddress.empty()) ? scan.hdAddress : scan.standardAddress;
        if (!fitsAnAddress(scan.address)) {
            scan.found = false;
            scan.address.clear();
        }
    }
    return scan;
}

WatchPageScan scanWatchPage(std::string_view page, const StreamHosts& hosts) {
    return scanWatchPageLines(splitPageLines(page), hosts);
}

} // namespace retrieval
