#include "media_page_fixtures.h"
#include "retrieval/core/page_media_scan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using retrieval::MediaKind;

namespace {

const QUrl& kPage = chtest::kMediaPageAddress;

class PageMediaScanTest : public testing::TestWithParam<chtest::MediaPage> {};

TEST_P(PageMediaScanTest, FindsTheCandidatesBestFirst) {
    const chtest::MediaPage& c = GetParam();
    const auto found =
        retrieval::scanPageMedia(QByteArrayView(c.page.data(), c.page.size()), kPage);
    std::vector<std::string> got;
    for (const auto& candidate : found) {
        got.push_back(candidate.address.toStdString());
    }
    std::vector<std::string> want;
    for (const char* address : c.addresses) {
        want.push_back(chtest::expectedAddress(address, kPage));
    }
    EXPECT_EQ(got, want);
    if (!found.empty()) {
        EXPECT_EQ(found.front().kind, c.bestKind);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageMediaScanTest, testing::ValuesIn(chtest::mediaPages()),
                         [](const testing::TestParamInfo<chtest::MediaPage>& info) {
                             return std::string(info.param.name);
                         });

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
