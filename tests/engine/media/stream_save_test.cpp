// Saving HLS and DASH streams that the test makes with the ffmpeg command and
// serves from the loopback HTTP server.
#include "library_log.h"
#include "probe.h"
#include "stream_save.h"

#include "loopback_http_server.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using chtest::HttpResponse;
using media::StreamSaveResult;
using Outcome = media::StreamSaveResult::Outcome;

namespace {

constexpr double kClipSec = 10.0;
constexpr double kSegmentSec = 1.0;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void run(const std::string& cmd) {
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The streams, made once for the whole test program.
class Streams {
public:
    Streams() {
        const std::string dir = root_.path().string();
        const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i "
                                   "testsrc=size=320x240:rate=25 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=44100 -t " +
                                   std::to_string(int(kClipSec)) + " ";
        const std::string h264 = "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 "
                                 "-sc_threshold 0 -c:a aac ";
        // Two variants: 320x240 at the higher bandwidth, 160x120 at the lower.
        fs::create_directories(root_.path() / "hls");
        run("cd " + dir + "/hls && " + source + "-map 0:v -map 1:a -map 0:v -map 1:a " + h264 +
            "-b:v:0 600k -b:v:1 100k -s:v:1 160x120 -f hls -hls_time 1 -hls_playlist_type vod "
            "-var_stream_map 'v:0,a:0 v:1,a:1' -master_pl_name master.m3u8 "
            "-hls_segment_filename 'v%v_%d.ts' 'v%v.m3u8'");
        // The sound in a rendition of its own, beside the picture's playlist.
        fs::create_directories(root_.path() / "rend");
        run("cd " + dir + "/rend && " + source + "-map 0:v -map 1:a " + h264 +
            "-f hls -hls_time 1 -hls_playlist_type vod "
            "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 "
            "-hls_segment_filename 'r%v_%d.ts' 'r%v.m3u8'");
        // AES-128: the key beside the playlist, named relative to it.
        fs::create_directories(root_.path() / "aes");
        {
            std::ofstream key(root_.path() / "aes" / "k.key", std::ios::binary);
            key << "0123456789abcdef";
            std::ofstream info(root_.path() / "aes" / "keyinfo");
            info << "k.key\n" << (root_.path() / "aes" / "k.key").string() << "\n";
        }
        run("cd " + dir + "/aes && " + source + h264 +
            "-f hls -hls_time 1 -hls_playlist_type vod -hls_key_info_file keyinfo "
            "-hls_segment_filename 's%d.ts' index.m3u8");
        fs::create_directories(root_.path() / "dash");
        run("cd " + dir + "/dash && " + source + h264 +
            "-f dash -seg_duration 1 -use_template 1 -use_timeline 1 manifest.mpd");
        // A numbered template without a timeline: the reader asks for one
        // segment past the end.
        fs::create_directories(root_.path() / "numbered");
        run("cd " + dir + "/numbered && " + source + h264 +
            "-f dash -seg_duration 1 -use_template 1 -use_timeline 0 manifest.mpd");
        // Codecs MP4 does not take: the copy goes into Matroska.
        fs::create_directories(root_.path() / "webm");
        run("cd " + dir + "/webm && " + source +
            "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k -g 25 -c:a libvorbis "
            "-f dash -seg_duration 1 -dash_segment_type webm manifest.mpd");
        for (const char* folder : {"hls", "rend", "aes", "dash", "numbered", "webm"}) {
            for (const auto& entry : fs::directory_iterator(root_.path() / folder)) {
                HttpResponse r;
                r.body = readFile(entry.path());
                files_["/" + std::string(folder) + "/" + entry.path().filename().string()] = r;
            }
        }
    }

    const fs::path& root() const { return root_.path(); }
    // Every file made, by the path it is served at.
    const std::map<std::string, HttpResponse>& files() const { return files_; }

private:
    mediatest::TempDir root_;
    std::map<std::string, HttpResponse> files_;
};

const Streams& streams() {
    static const Streams made;
    return made;
}

class StreamSaveTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [path, response] : streams().files()) {
            server.route(path, response);
        }
        // A master that moved: its playlists are named relative to where it went.
        HttpResponse moved;
        moved.code = 302;
        moved.reason = "Found";
        moved.headers = {{"Location", "/hls/master.m3u8"}};
        server.route("/moved/master.m3u8", moved);
        moved.headers = {{"Location", "/dash/manifest.mpd"}};
        server.route("/moved/manifest.mpd", moved);
    }

    StreamSaveResult save(const std::string& path, media::StreamFormat format,
                          std::function<void(const media::StreamProgress&)> progress = {},
                          int partsAtOnce = 4, std::int64_t heldBytesMax = 64 << 20) {
        media::StreamSaveOptions options;
        options.partsAtOnce = partsAtOnce;
        options.heldBytesMax = heldBytesMax;
        options.address = server.url(path);
        options.format = format;
        options.outputPath = out;
        options.stop = &stop;
        options.retryPausesMs = {20, 40};
        options.progress = [&, progress](const media::StreamProgress& p) {
            reports.push_back(p);
            if (progress) {
                progress(p);
            }
        };
        return media::saveStream(options);
    }

    chtest::LoopbackHttpServer server;
    mediatest::TempDir dir;
    std::string out = dir.file("stream.part");
    std::atomic<bool> stop{false};
    std::vector<media::StreamProgress> reports;
};

struct SavedCase {
    const char* name;
    const char* path;
    media::StreamFormat format;
    int widthPx;
    const char* extension;
};

void PrintTo(const SavedCase& c, std::ostream* os) {
    *os << c.name;
}

class SavedStreamTest : public StreamSaveTest, public testing::WithParamInterface<SavedCase> {};

TEST_P(SavedStreamTest, BecomesOnePlayableFileWithProgress) {
    const SavedCase& c = GetParam();
    const StreamSaveResult result = save(c.path, c.format);
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.error;
    EXPECT_EQ(result.extension, c.extension);
    EXPECT_FALSE(result.live);

    const media::MediaInfo info = media::probeFile(out);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(info.hasVideo);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.widthPx, c.widthPx);
    EXPECT_NEAR(info.durationSec, kClipSec, kSegmentSec);

    ASSERT_FALSE(reports.empty());
    EXPECT_NEAR(reports.back().durationSec, kClipSec, kSegmentSec);
    EXPECT_NEAR(reports.back().streamSec, kClipSec, kSegmentSec);
    EXPECT_EQ(reports.back().bytesWritten, std::int64_t(fs::file_size(out)));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SavedStreamTest,
    testing::Values(
        // The master playlist's higher-bandwidth variant is the one saved.
        SavedCase{"HlsHighestVariant", "/hls/master.m3u8", media::StreamFormat::Hls, 320, ".mp4"},
        SavedCase{"HlsAes128", "/aes/index.m3u8", media::StreamFormat::Hls, 320, ".mp4"},
        SavedCase{"HlsRedirected", "/moved/master.m3u8", media::StreamFormat::Hls, 320, ".mp4"},
        SavedCase{"Dash", "/dash/manifest.mpd", media::StreamFormat::Dash, 320, ".mp4"},
        SavedCase{"DashRedirected", "/moved/manifest.mpd", media::StreamFormat::Dash, 320, ".mp4"},
        // A 404 past the announced duration is the stream's end, not a hole.
        SavedCase{"DashNumbered", "/numbered/manifest.mpd", media::StreamFormat::Dash, 320, ".mp4"},
        SavedCase{"DashWebM", "/webm/manifest.mpd", media::StreamFormat::Dash, 320, ".mkv"}));

TEST_F(StreamSaveTest, BrokenManifestsFailWithoutAFinishedFile) {
    // As in the program, which prints only the libraries' errors: the skipped
    // segment's warning is still seen.
    media::quietLibraryLog();
    const fs::path segment = streams().root() / "hls" / "v0_0.ts";
    const std::string head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                             "#EXT-X-PLAYLIST-TYPE:VOD\n";
    struct Case {
        const char* name;
        std::string playlist;
        Outcome outcome;
    };
    const Case cases[] = {
        {"LocalFile", head + "#EXTINF:1.0,\nfile://" + segment.string() + "\n#EXT-X-ENDLIST\n",
         Outcome::Failed},
        {"MissingSegment",
         head + "#EXTINF:1.0,\nv0_0.ts\n#EXTINF:1.0,\ngone.ts\n#EXTINF:1.0,\nv0_2.ts\n"
                "#EXT-X-ENDLIST\n",
         Outcome::Failed},
        {"KeySystem",
         head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\","
                "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n#EXTINF:1.0,\nv0_0.ts\n"
                "#EXT-X-ENDLIST\n",
         Outcome::Protected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r;
        r.body = c.playlist;
        server.route("/hls/bad.m3u8", r);
        const StreamSaveResult result = save("/hls/bad.m3u8", media::StreamFormat::Hls);
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == Outcome::Failed) {
            EXPECT_FALSE(result.error.empty());
        }
    }
    // Nothing at the address at all.
    const StreamSaveResult missing = save("/nowhere.m3u8", media::StreamFormat::Hls);
    EXPECT_EQ(missing.outcome, Outcome::Failed);
    EXPECT_NE(missing.error.find("cannot be reached"), std::string::npos) << missing.error;
}

TEST_F(StreamSaveTest, StopEndsAStreamWithAnEndAsStopped) {
    // Slow segments, so the stop comes while they arrive.
    for (const auto& [path, response] : streams().files()) {
        if (path.rfind("/hls/v0_", 0) == 0) {
            HttpResponse slow = response;
            slow.chunkBytes = 8192;
            slow.chunkDelayMs = 50;
            server.route(path, slow);
        }
    }
    const StreamSaveResult result =
        save("/hls/master.m3u8", media::StreamFormat::Hls, [&](const media::StreamProgress& p) {
            if (p.streamSec > 0.5) {
                stop = true;
            }
        });
    EXPECT_EQ(result.outcome, Outcome::Stopped);
    // Reading the stream's first seconds to learn its codecs comes before any
    // stop; the rest is never fetched.
    EXPECT_LT(result.last.streamSec, kClipSec - 2 * kSegmentSec);
}

TEST_F(StreamSaveTest, LiveStreamRecordsUntilStoppedAndStaysPlayable) {
    // A playlist without an end that grows by one segment a second.
    const auto started = std::chrono::steady_clock::now();
    server.route("/live/index.m3u8", [started](const chtest::HttpRequest&) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const int available =
            std::min(int(kClipSec), 2 + int(std::chrono::duration<double>(elapsed).count()));
        HttpResponse r;
        r.body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < available; ++i) {
            r.body += "#EXTINF:1.0,\n/hls/v1_" + std::to_string(i) + ".ts\n";
        }
        return r;
    });
    const StreamSaveResult result =
        save("/live/index.m3u8", media::StreamFormat::Hls, [&](const media::StreamProgress& p) {
            if (p.streamSec >= 2.0) {
                stop = true;
            }
        });
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.error;
    EXPECT_TRUE(result.live);
    const media::MediaInfo info = media::probeFile(out);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(info.hasVideo);
    EXPECT_EQ(info.widthPx, 160);
    EXPECT_GE(info.durationSec, 1.0);
}

HttpResponse text(const std::string& body) {
    HttpResponse r;
    r.body = body;
    return r;
}

HttpResponse notFound() {
    HttpResponse r;
    r.code = 404;
    r.reason = "Not Found";
    r.body = "not found";
    return r;
}

const std::string kMediaHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";

std::string master(const std::vector<std::string>& variants) {
    std::string m = "#EXTM3U\n";
    int bandwidth = 900000;
    for (const std::string& v : variants) {
        m += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) + "\n" + v + "\n";
        bandwidth -= 100000;
    }
    return m;
}

// Manifests that would flood the server or exhaust memory: each save ends
// soon with a reason, having asked for each manifest at most once and read
// no more than a capped manifest's worth of any.
TEST_F(StreamSaveTest, HostileManifestsAreBoundedInRequestsAndBytes) {
    media::quietLibraryLog();
    HttpResponse endless;
    endless.body = kMediaHead;
    endless.repeatBody = "#EXTINF:1.0,\n/hls/v1_0.ts\n";
    endless.generatedBytes = std::int64_t(1) << 30;
    HttpResponse million = endless;
    million.generatedBytes = std::int64_t(kMediaHead.size() + 26 * 1000000);
    struct Case {
        const char* name;
        std::map<std::string, HttpResponse> routes;
        Outcome outcome;
        const char* errorPart;
        std::map<std::string, int> requestsAtMost; // by path
    };
    const Case cases[] = {
        {"ListsItself",
         {{"/m/self.m3u8", text(master({"self.m3u8"}))}},
         Outcome::Failed,
         "cannot be read",
         {{"/m/self.m3u8", 1}}},
        // Nesting stops at master -> variant: b is refused, c never asked.
        {"NestedMasters",
         {{"/m/a.m3u8", text(master({"b.m3u8"}))},
          {"/m/b.m3u8", text(master({"c.m3u8"}))},
          {"/m/c.m3u8", text(master({"a.m3u8"}))}},
         Outcome::Failed,
         "cannot be read",
         {{"/m/a.m3u8", 1}, {"/m/b.m3u8", 1}, {"/m/c.m3u8", 0}}},
        {"EndlessVariant",
         {{"/m/small.m3u8", text(master({"endless.m3u8"}))}, {"/m/endless.m3u8", endless}},
         Outcome::Failed,
         "too large",
         {{"/m/endless.m3u8", 1}}},
        {"MillionEntryVariant",
         {{"/m/small2.m3u8", text(master({"million.m3u8"}))}, {"/m/million.m3u8", million}},
         Outcome::Failed,
         "too large",
         {{"/m/million.m3u8", 1}}},
        // DRM that only the variant's playlist announces.
        {"DrmInVariant",
         {{"/m/plain.m3u8", text(master({"drm.m3u8"}))},
          {"/m/drm.m3u8",
           text(kMediaHead +
                "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\"com.apple."
                "streamingkeydelivery\"\n#EXTINF:1.0,\n/hls/v0_0.ts\n#EXT-X-ENDLIST\n")}},
         Outcome::Protected,
         "",
         {{"/m/drm.m3u8", 1}, {"/hls/v0_0.ts", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, response] : c.routes) {
            server.route(path, response);
        }
        const auto started = std::chrono::steady_clock::now();
        const StreamSaveResult result = save(c.routes.begin()->first, media::StreamFormat::Hls);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
        for (const auto& [path, most] : c.requestsAtMost) {
            EXPECT_LE(server.requestCount(path), most) << path;
            // Nothing beyond a capped manifest (8 MiB) and what the socket
            // buffers took on the way.
            EXPECT_LT(server.bytesSent(path), 24 * 1024 * 1024) << path;
        }
    }
}

// A live playlist that never grows and asks to be reloaded at once: the
// reloads are bounded in rate, not thousands a second.
TEST_F(StreamSaveTest, AReloadStormIsBoundedInRate) {
    server.route("/storm/index.m3u8",
                 text("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:0\n"
                      "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n/hls/v1_0.ts\n"));
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
    });
    const StreamSaveResult result = save("/storm/index.m3u8", media::StreamFormat::Hls);
    stopper.join();
    EXPECT_TRUE(result.live);
    // A burst of 40, then about 20 a second.
    EXPECT_LE(server.requestCount("/storm/index.m3u8"), 40 + 20 * 4);
}

// The best variant cannot be had (its playlist or its segments are
// missing): the next one down is saved, and the result says which.
TEST_F(StreamSaveTest, AMissingBestVariantFallsBackToTheNextOneDown) {
    struct Case {
        const char* name;
        std::vector<std::string> missing;
    };
    std::vector<std::string> segments;
    for (int i = 0; i < int(kClipSec); ++i) {
        segments.push_back("/hls/v0_" + std::to_string(i) + ".ts");
    }
    const Case cases[] = {{"PlaylistMissing", {"/hls/v0.m3u8"}}, {"SegmentsMissing", segments}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const std::string& path : c.missing) {
            server.route(path, notFound());
        }
        const int mastersBefore = server.requestCount("/hls/master.m3u8");
        const int variantsBefore = server.requestCount("/hls/v1.m3u8");
        const StreamSaveResult result = save("/hls/master.m3u8", media::StreamFormat::Hls);
        ASSERT_EQ(result.outcome, Outcome::Complete) << result.error;
        EXPECT_TRUE(result.fellBack);
        EXPECT_EQ(result.variant.rfind("160x120", 0), 0u) << result.variant;
        const media::MediaInfo info = media::probeFile(out);
        EXPECT_EQ(info.widthPx, 160);
        EXPECT_NEAR(info.durationSec, kClipSec, kSegmentSec);
        // The master and each playlist were asked for once.
        EXPECT_EQ(server.requestCount("/hls/master.m3u8") - mastersBefore, 1);
        EXPECT_EQ(server.requestCount("/hls/v1.m3u8") - variantsBefore, 1);
    }
    // Saved from the best variant, nothing to say.
    SetUp();
    const StreamSaveResult best = save("/hls/master.m3u8", media::StreamFormat::Hls);
    ASSERT_EQ(best.outcome, Outcome::Complete) << best.error;
    EXPECT_FALSE(best.fellBack);
    EXPECT_EQ(best.variant.rfind("320x240", 0), 0u) << best.variant;
}

// A live recording that loses a segment for good keeps recording and says
// where in the recording the gap is.
TEST_F(StreamSaveTest, ALiveRecordingKeepsGoingAndNamesItsGap) {
    media::quietLibraryLog();
    HttpResponse cut = streams().files().at("/hls/v1_3.ts");
    cut.cutAfterBytes = std::int64_t(cut.body.size() / 2);
    server.route("/hls/v1_3.ts", cut);
    const auto started = std::chrono::steady_clock::now();
    server.route("/live/index.m3u8", [started](const chtest::HttpRequest&) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const int available =
            std::min(int(kClipSec), 2 + int(2 * std::chrono::duration<double>(elapsed).count()));
        HttpResponse r;
        r.body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < available; ++i) {
            r.body += "#EXTINF:1.0,\n/hls/v1_" + std::to_string(i) + ".ts\n";
        }
        return r;
    });
    const StreamSaveResult result =
        save("/live/index.m3u8", media::StreamFormat::Hls, [&](const media::StreamProgress& p) {
            if (p.streamSec >= 5.0) {
                stop = true;
            }
        });
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.error;
    EXPECT_TRUE(result.live);
    ASSERT_EQ(result.gapsSec.size(), 1u);
    EXPECT_NEAR(result.gapsSec[0], 3.0, 1.0);
    // The cut segment was asked for again before it was given up.
    EXPECT_EQ(server.requestCount("/hls/v1_3.ts"), 3);
    EXPECT_TRUE(media::probeFile(out).readable);
}

TEST_F(StreamSaveTest, ADashSegmentMissingMidStreamFailsNamingItsTime) {
    media::quietLibraryLog();
    std::string missing;
    for (const auto& [path, response] : streams().files()) {
        if (path.rfind("/numbered/chunk-stream0-", 0) == 0 &&
            path.find("00004") != std::string::npos) {
            missing = path;
        }
    }
    ASSERT_FALSE(missing.empty());
    server.route(missing, notFound());
    const StreamSaveResult result = save("/numbered/manifest.mpd", media::StreamFormat::Dash);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_NE(result.error.find("segment at 0:0"), std::string::npos) << result.error;
}

// Segments fetched several at once: how many requests a server holds at a
// time, at most.
struct Overlap {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
};

// Serves every ".ts" under prefix late, each group of four in reverse: the
// first of a group arrives last.
void routeOutOfOrder(chtest::LoopbackHttpServer& server, const std::string& prefix,
                     const std::shared_ptr<Overlap>& overlap) {
    for (const auto& [path, response] : streams().files()) {
        if (path.rfind(prefix, 0) != 0 || path.size() < 3 ||
            path.compare(path.size() - 3, 3, ".ts") != 0) {
            continue;
        }
        const std::size_t digits = path.find_last_not_of("0123456789", path.size() - 4) + 1;
        const int index = std::atoi(path.c_str() + digits);
        const int delayMs = 40 * (4 - index % 4);
        server.route(path, [response, delayMs, overlap](const chtest::HttpRequest&) {
            const int now = ++overlap->now;
            int most = overlap->most.load();
            while (now > most && !overlap->most.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            --overlap->now;
            return response;
        });
    }
}

// Whatever order the segments arrive in, the copy holds them in the stream's
// order: the file is the one fetched one at a time, byte for byte, also when
// every segment fetched ahead waits on disk.
TEST_F(StreamSaveTest, SegmentsFetchedAtOnceAreCopiedInTheStreamsOrder) {
    struct Case {
        const char* name;
        const char* path;
        const char* segments; // the prefix of what is served late
        std::int64_t heldBytesMax;
    };
    const Case cases[] = {
        {"Variants", "/hls/master.m3u8", "/hls/v0_", 64 << 20},
        {"SoundRendition", "/rend/master.m3u8", "/rend/r", 64 << 20},
        {"Aes128", "/aes/index.m3u8", "/aes/s", 64 << 20},
        {"HeldOnDisk", "/hls/master.m3u8", "/hls/v0_", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const StreamSaveResult one = save(c.path, media::StreamFormat::Hls, {}, 1);
        ASSERT_EQ(one.outcome, Outcome::Complete) << one.error;
        const std::string sequential = readFile(out);
        ASSERT_FALSE(sequential.empty());
        fs::remove(out);

        auto overlap = std::make_shared<Overlap>();
        routeOutOfOrder(server, c.segments, overlap);
        const int otherBefore = server.requestCount("/hls/v1_");
        const StreamSaveResult many = save(c.path, media::StreamFormat::Hls, {}, 4, c.heldBytesMax);
        ASSERT_EQ(many.outcome, Outcome::Complete) << many.error;
        EXPECT_TRUE(readFile(out) == sequential) << "the copies differ";
        EXPECT_GE(overlap->most.load(), 3);
        EXPECT_LE(overlap->most.load(), 4);
        // The variant not saved: only what reading the stream's start took.
        EXPECT_LE(server.requestCount("/hls/v1_") - otherBefore, 2);
        // Nothing fetched ahead is left beside the output.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"stream.part"});
        fs::remove(out);
    }
}

// A segment that fails is fetched again after the pauses while the others go
// on; one that never comes fails the save naming its time, one that comes on
// the third try is copied.
TEST_F(StreamSaveTest, AFailingSegmentIsFetchedAgainAmongParallelFetches) {
    media::quietLibraryLog();
    struct Case {
        const char* name;
        int failures;
        Outcome outcome;
        int requests;
    };
    const Case cases[] = {
        {"FailsTwice", 2, Outcome::Complete, 3},
        {"NeverComes", 100, Outcome::Failed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int fourthBefore = server.requestCount("/hls/v1_4.ts");
        const int lastBefore = server.requestCount("/hls/v1_9.ts");
        HttpResponse whole = streams().files().at("/hls/v1_5.ts");
        auto asked = std::make_shared<std::atomic<int>>(0);
        server.route("/hls/v1_5.ts",
                     [whole, asked, failures = c.failures](const chtest::HttpRequest&) {
                         if ((*asked)++ < failures) {
                             HttpResponse cut = whole;
                             cut.cutAfterBytes = std::int64_t(whole.body.size() / 3);
                             return cut;
                         }
                         return whole;
                     });
        const StreamSaveResult result = save("/hls/v1.m3u8", media::StreamFormat::Hls);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(asked->load(), c.requests);
        if (c.outcome == Outcome::Failed) {
            EXPECT_NE(result.error.find("segment at 0:05 could not be fetched whole: it was cut"),
                      std::string::npos)
                << result.error;
        } else {
            EXPECT_NEAR(media::probeFile(out).durationSec, kClipSec, kSegmentSec);
        }
        // Every other segment was asked for once.
        EXPECT_EQ(server.requestCount("/hls/v1_4.ts") - fourthBefore, 1);
        EXPECT_LE(server.requestCount("/hls/v1_9.ts") - lastBefore, 1);
    }
}

// Connections from this process to port that are still open.
int openConnectionsTo(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    int open = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const int remotePort = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
        if (remotePort == port && state == "01") {
            ++open;
        }
    }
    return open;
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Stop while several segments are on their way: the save ends soon, and it
// leaves no connection open and no thread of its own behind.
TEST_F(StreamSaveTest, StopDuringParallelFetchesLeavesNothingRunning) {
    auto overlap = std::make_shared<Overlap>();
    for (const auto& [path, response] : streams().files()) {
        if (path.rfind("/hls/v1_", 0) == 0) {
            HttpResponse slow = response;
            slow.chunkBytes = 4096;
            slow.chunkDelayMs = 100;
            server.route(path, [slow, overlap](const chtest::HttpRequest&) {
                const int now = ++overlap->now;
                int most = overlap->most.load();
                while (now > most && !overlap->most.compare_exchange_weak(most, now)) {
                }
                --overlap->now; // counted as they arrive: the pacing comes after
                return slow;
            });
        }
    }
    const int threadsBefore = threadCount();
    std::chrono::steady_clock::time_point stopAt;
    const StreamSaveResult result =
        save("/hls/v1.m3u8", media::StreamFormat::Hls, [&](const media::StreamProgress& p) {
            if (p.streamSec > 0.5 && !stop) {
                stopAt = std::chrono::steady_clock::now();
                stop = true;
            }
        });
    const auto stoppedAfter = std::chrono::steady_clock::now() - stopAt;
    EXPECT_EQ(result.outcome, Outcome::Stopped) << result.error;
    EXPECT_LT(stoppedAfter, std::chrono::seconds(10));
    EXPECT_EQ(openConnectionsTo(server.port()), 0);
    // The server's own threads end once they see the connections gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_GT(server.requestCount("/hls/v1_"), 1);
}

// A live playlist that grows while it is recorded: what each reload adds is
// fetched too, each segment once.
TEST_F(StreamSaveTest, ALivePlaylistIsFollowedThroughItsReloads) {
    const auto started = std::chrono::steady_clock::now();
    server.route("/live/index.m3u8", [started](const chtest::HttpRequest&) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const int available =
            std::min(int(kClipSec), 3 + int(2 * std::chrono::duration<double>(elapsed).count()));
        HttpResponse r;
        r.body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < available; ++i) {
            r.body += "#EXTINF:1.0,\n/hls/v1_" + std::to_string(i) + ".ts\n";
        }
        return r;
    });
    const StreamSaveResult result =
        save("/live/index.m3u8", media::StreamFormat::Hls, [&](const media::StreamProgress& p) {
            if (p.streamSec >= 6.0) {
                stop = true;
            }
        });
    ASSERT_EQ(result.outcome, Outcome::Complete) << result.error;
    EXPECT_TRUE(result.live);
    EXPECT_TRUE(result.gapsSec.empty());
    EXPECT_GE(media::probeFile(out).durationSec, 5.0);
    for (int i = 0; i <= 6; ++i) {
        EXPECT_EQ(server.requestCount("/hls/v1_" + std::to_string(i) + ".ts"), 1) << i;
    }
}

TEST(StreamManifest, DrmMarkersAreToldFromPlainEncryption) {
    EXPECT_FALSE(media::manifestIsProtected("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"));
    EXPECT_TRUE(media::manifestIsProtected("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n"));
    EXPECT_TRUE(media::manifestIsProtected(
        "<MPD><Period><AdaptationSet><ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:"
        "2011\" value=\"cenc\"/></AdaptationSet></Period></MPD>"));
}

} // namespace
