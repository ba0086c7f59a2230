#pragma once

// What a stream's demuxer may fetch, and how. FFmpeg's hls and dash readers
// open every manifest, key and segment through the context's io_open; this
// takes that hook over for one save:
// - each answer is read whole into memory under a cap (manifests and keys as
//   the first manifest, segments larger), and a segment counts only when its
//   bytes match the announced length and its container parses; one that does
//   not is fetched again after growing pauses, then recorded as a failure
//   with its time in the stream (a live one as a gap in the recording);
// - no manifest is fetched twice while the stream is opened (a master that
//   lists itself), a variant that is itself a master is refused, a live
//   playlist is fetched again only to reload it, and a playlist holds a
//   bounded number of entries;
// - once the streams to copy are chosen, an HLS media playlist's segments are
//   fetched several at once ahead of the demuxer (segment_fetcher.h) and handed to it
//   in its order; keys and segments go through libcurl, manifests through
//   FFmpeg's own http;
// - the requests of one save are bounded in rate;
// - DRM announced in any manifest is noted and that manifest refused;
// - in DASH, a segment missing past the announced duration is the end.
// Internal to the engine.

#include "ffmpeg_util.h"
#include "segment_fetcher.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace media::detail {

// The address of ref as seen from the document at base.
std::string resolveAddress(const std::string& base, const std::string& ref);

// Empty when bytes hold a whole segment of a container a stream carries
// (MPEG-TS, ISO media, WebM, packed audio); else what is wrong with them.
std::string segmentProblem(const std::vector<std::uint8_t>& bytes);

// Whole seconds as "m:ss" or "h:mm:ss".
std::string clockText(double seconds);

struct SegmentFailure {
    std::string playlist;
    double startSec = 0.0;
    std::string why;
    bool afterOpen = false; // while the stream was read, not while it was opened
};

class StreamFetchGuard {
public:
    // `partsAtOnce`: segments fetched at once; those fetched ahead are held
    // in memory up to `heldBytesMax`, past it in the file `heldFilePath`.
    StreamFetchGuard(const std::atomic<bool>* stop, std::vector<int> retryPausesMs, bool dash,
                     int partsAtOnce, std::int64_t heldBytesMax, std::string heldFilePath);
    ~StreamFetchGuard();
    StreamFetchGuard(const StreamFetchGuard&) = delete;
    StreamFetchGuard& operator=(const StreamFetchGuard&) = delete;

    // Takes over ctx's opening and hands it the first manifest, fetched here
    // (or from the cache when the stream is opened again). < 0 when it cannot.
    // `fetched`: the first manifest's text when the caller already has it.
    int attach(AVFormatContext* ctx, const std::string& address, const std::string& fetched = {});
    // The demuxer has opened the stream: from now on a live playlist may be
    // reloaded and a failing segment is a hole.
    void opened() { opened_ = true; }
    // The streams to copy are chosen (the demuxer reads no other variant):
    // from now on a playlist's segments are fetched ahead.
    void chosen() { chosen_ = true; }
    // The stream is opened again without these variants (their playlists
    // are refused); the failures noted so far are forgotten.
    void reopenWithout(const std::set<std::string>& playlists);

    // The time written so far, for naming a live recording's gaps.
    void setRecordedSec(double sec) { recordedSec_ = sec; }

    // The variants a master listed, in its order (the demuxer's programs).
    const std::vector<std::string>& variants() const { return variants_; }
    const std::vector<SegmentFailure>& failures() const { return failures_; }
    const std::vector<double>& gapsSec() const { return gaps_; }
    bool drmAnnounced() const { return drm_; }
    // Why the stream cannot be read at all (a manifest too large, a nested
    // master, a key that cannot be had); empty when nothing of that kind.
    const std::string& refusal() const { return refusal_; }
    // Why the first manifest could not be fetched; empty when it was.
    const std::string& unreachable() const { return unreachable_; }
    int requestCount() const { return requests_ + fetcher_.requestCount(); }
    // DASH: the announced duration (0 when none) and the longest segment of
    // a numbered template (0 when none).
    double dashDurationSec() const { return dashDurationSec_; }
    double dashSegmentSec() const;

private:
    struct Fetched;
    static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options);
    static int ioClose(AVFormatContext* s, AVIOContext* pb);
    int open(const std::string& url, AVIOContext** pb, AVDictionary** options);
    int openManifest(const std::string& url, AVIOContext** pb, AVDictionary** options);
    int openSegment(const std::string& url, bool crypto, AVIOContext** pb, AVDictionary** options);
    int openKey(const std::string& url, AVIOContext** pb, AVDictionary** options);
    Fetched fetchOnce(const std::string& url, AVDictionary* options, std::int64_t capBytes);
    Fetched fetchSegment(const std::string& url, const std::string& playlist, bool ahead,
                         AVDictionary* options);
    bool waitForTurn();
    bool pause(int ms);
    bool stopped() const { return stop_ && stop_->load(); }
    void takeHlsPlaylist(const std::string& url, const std::string& text);
    void takeMpd(const std::string& text);
    void planAhead(const std::string& playlist, const std::string& from);
    bool dashPastEnd(const std::string& url, double& startSec) const;

    const std::atomic<bool>* stop_;
    std::vector<int> retryPausesMs_;
    bool dash_;
    bool opened_ = false;
    bool chosen_ = false;
    std::string first_;
    AVIOContext* firstIo_ = nullptr;

    struct SegmentRef {
        std::string playlist;
        double startSec = 0.0;
    };
    std::map<std::string, SegmentRef> segments_;
    std::map<std::string, std::vector<std::string>> playlistSegments_;
    std::set<std::string> keys_;
    std::set<std::string> initSections_;           // EXT-X-MAP: fetched when asked, never ahead
    std::set<std::string> rangedPlaylists_;        // byte ranges of one file: fetched as asked
    std::set<std::string> live_;                   // media playlists without an end
    std::map<std::string, std::string> manifests_; // fetched text, by address
    std::int64_t manifestBytes_ = 0;
    std::set<std::string> openedThisTime_;
    std::set<std::string> excluded_;
    std::set<std::string> failedPlaylists_;
    std::vector<std::string> variants_;
    std::vector<SegmentFailure> failures_;
    std::vector<double> gaps_;
    std::atomic<double> recordedSec_{0.0};
    bool drm_ = false;
    std::string refusal_;
    std::string unreachable_;
    std::set<const AVIOContext*> ours_; // what ioClose frees; the rest the reader opened itself
    std::deque<std::int64_t> recentMs_;
    int requests_ = 0;
    SegmentFetcher fetcher_;

    struct DashTemplate;
    std::vector<std::shared_ptr<DashTemplate>> dashTemplates_;
    double dashDurationSec_ = 0.0;
};

} // namespace media::detail
