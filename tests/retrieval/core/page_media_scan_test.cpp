#include "hostile_pages.h"
#include "media_page_fixtures.h"
#include "retrieval/core/page_media_scan.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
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

TEST(PageMediaScan, ManifestsNamedByRelativeAddressesInScripts) {
    const std::string page = R"(<html><head><base href="/media/"></head><body>
        <script>var src="/hls/master.m3u8"; var poster = "/img/p.jpg";</script>
        <script>player.setup({"manifest":"dash/manifest.mpd?v=2","title":"a.b"});</script>
        <script>load('{\"alt\":\"..\/alt\/index.m3u8\"}'); say("Hello. World.mp4 x");</script>
        <div data-config='{"file":"clips/talk.mp4"}'></div></body></html>)";
    std::vector<std::string> got;
    for (const auto& c :
         retrieval::scanPageMedia(QByteArrayView(page.data(), page.size()), kPage)) {
        got.push_back(c.address.toStdString());
    }
    const std::vector<std::string> want{"https://site.example/hls/master.m3u8",
                                        "https://site.example/alt/index.m3u8",
                                        "https://site.example/media/dash/manifest.mpd?v=2",
                                        "https://site.example/media/clips/talk.mp4"};
    EXPECT_EQ(got, want);
}

// Each page of the hostile set once at 1 MiB: before the scan's bounds a page
// like these took from seconds to hours; now each ends (the ctest time limit
// catches one that does not) and still finds the video after the flood.
TEST(PageMediaScan, HostilePagesEndAndStillFindTheVideoAfterThem) {
    for (const chtest::HostilePage& p : chtest::hostilePages(1 << 20)) {
        SCOPED_TRACE(p.name);
        QElapsedTimer timer;
        timer.start();
        const auto found =
            retrieval::scanPageMedia(QByteArrayView(p.page.data(), p.page.size()), kPage);
        const qint64 elapsedMs = timer.elapsed();
        const QString video = "https://site.example" + QString(chtest::kHostilePageVideo);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const auto& c) { return c.address == video; }));
        EXPECT_LT(found.size(), 4000u); // bounded, whatever the page holds
        // A bound no busy machine reaches: the unbounded scan of the deep
        // pages took minutes at this size.
        EXPECT_LT(elapsedMs, 30000);
    }
}

TEST(PageMediaScan, CancelEndsTheScanAndFindsNothing) {
    // 16 MiB, the largest page a resolution reads, of deep nesting.
    std::string page;
    while (page.size() < std::size_t(16) << 20) {
        page += "<div><p>text ";
    }
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(
        retrieval::scanPageMedia(QByteArrayView(page.data(), page.size()), kPage, &cancel).empty());

    // Cancelled while it runs: it ends soon after, whichever step it is in.
    for (const int afterMs : {1, 20, 100, 300}) {
        SCOPED_TRACE(afterMs);
        cancel = false;
        std::vector<retrieval::MediaCandidate> found{{"x", MediaKind::Mp4, 0}};
        QElapsedTimer sinceCancel;
        std::thread scan([&] {
            found =
                retrieval::scanPageMedia(QByteArrayView(page.data(), page.size()), kPage, &cancel);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        sinceCancel.start();
        cancel = true;
        scan.join();
        EXPECT_LT(sinceCancel.elapsed(), 5000);
        EXPECT_TRUE(found.empty());
    }
}

} // namespace
