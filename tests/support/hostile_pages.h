#pragma once

// Pages made to stall an HTML scanner: deep nesting, tags with thousands of
// attributes, floods of JSON-LD blocks and <source> elements. Each is about
// `bytes` long and ends with a video element the scan must still find
// ("/after.mp4"), so a scan that gives up on the page shows too. The tests of
// the scanner and the download benchmark read the same set.

#include <string>
#include <vector>

namespace chtest {

struct HostilePage {
    const char* name;
    std::string page;
};

inline constexpr const char* kHostilePageVideo = "/after.mp4";

inline std::vector<HostilePage> hostilePages(std::size_t bytes) {
    const auto repeat = [bytes](const std::string& head, const std::string& unit,
                                const std::string& tail) {
        std::string page = head;
        page.reserve(bytes + tail.size() + 64);
        while (page.size() < bytes) {
            page += unit;
        }
        return page + tail + "<video src=\"/after.mp4\"></video>";
    };
    const auto numbered = [bytes](const std::string& head, const std::string& before,
                                  const std::string& after, const std::string& tail) {
        std::string page = head;
        page.reserve(bytes + tail.size() + 64);
        for (std::size_t i = 0; page.size() < bytes; ++i) {
            page += before + std::to_string(i) + after;
        }
        return page + tail + "<video src=\"/after.mp4\"></video>";
    };
    return {
        {"NestedDivs", repeat("<html><body>", "<div>", "")},
        {"NestedUnclosedFormatting", repeat("<html><body>", "<b><i><u>", "")},
        {"NestedAnchorsWithDistinctAttributes",
         numbered("<html><body>", "<span><a class=c", " href=#>", "")},
        {"NestedTables", repeat("<html><body>", "<table><tr><td>", "")},
        {"NestedSvg", repeat("<html><body><svg>", "<g>", "</svg>")},
        {"AttributesOnOneTag", numbered("<html><body><div", " a", "=x", ">")},
        {"AttributesOnRepeatedBody", numbered("<html><body>", "<body b", "=x>", "")},
        {"JsonLdBlocks", numbered("<html><head>",
                                  "<script type=\"application/ld+json\">{\"@type\":\"VideoObject\","
                                  "\"contentUrl\":\"/ld/",
                                  ".mp4\"}</script>", "</head><body>")},
        {"JsonLdOneBigArray", numbered("<html><head><script type=\"application/ld+json\">[",
                                       "{\"@type\":\"VideoObject\",\"contentUrl\":\"/big/",
                                       ".mp4\"},", "{}]</script></head><body>")},
        {"SourceElements", numbered("<html><body><video>", "<source type=\"video/mp4\" src=\"/s/",
                                    ".mp4\">", "</video>")},
        {"ScriptAddresses",
         numbered("<html><body><script>", "x(\"https://cdn.example/", ".m3u8\");", "</script>")},
        {"OneLongText", repeat("<html><body><p>", "wordswordswords ", "</p>")},
    };
}

} // namespace chtest
