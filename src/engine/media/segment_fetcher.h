#pragma once

// The HTTP side of one stream save: keys and segments fetched with libcurl on
// a thread of its own, several at once, and handed back in the order the
// demuxer asks for them. Internal to the engine (stream_fetch.h drives it).
//
// - A media playlist's segments, once planned, are fetched ahead of the
//   demuxer, at most `partsAtOnce` requests at a time (all playlists
//   together) and at most twice that many segments ahead in each playlist.
// - Segments fetched ahead and not yet taken are held in memory up to
//   `heldBytesMax`; past it they go into a file beside the output (removed
//   from the folder at once, so nothing is left behind even by a crash); when
//   that file cannot be made, nothing more is fetched ahead until the demuxer
//   catches up.
// - Taking a segment drops what its playlist listed before it (the demuxer
//   went past it: a live stream starts near its end) and starts it at once
//   when it is not under way yet.
// - Only http and https, redirects included; each answer under a cap; a
//   stalled server ends the request after 30 s; starts are bounded in rate.
// - The stop flag ends every request at once; destroying the object ends its
//   thread and closes every connection before it returns.
// Nothing is retried here: the caller decides with its own pauses.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media::detail {

struct HttpAnswer {
    std::vector<std::uint8_t> bytes;
    int code = 0;    // < 0: the request failed (an AVERROR; AVERROR_EXIT when stopped)
    std::string why; // empty when the answer is whole
};

class SegmentFetcher {
public:
    SegmentFetcher(const std::atomic<bool>* stop, int partsAtOnce, std::int64_t heldBytesMax,
                   std::string heldFilePath);
    ~SegmentFetcher();
    SegmentFetcher(const SegmentFetcher&) = delete;
    SegmentFetcher& operator=(const SegmentFetcher&) = delete;

    // The segments of one media playlist in order, fetched ahead from `from`
    // on (the ones before it are only noted). Called again after a reload,
    // it adds the addresses not seen before in that playlist.
    void plan(const std::string& playlist, const std::vector<std::string>& urls,
              const std::string& from, std::int64_t capBytes);
    bool planned(const std::string& playlist) const;
    // Waits for a planned segment; `found` is false (and nothing is waited
    // for) when it is not among what the playlist still has ahead.
    HttpAnswer take(const std::string& playlist, const std::string& url, bool& found);
    // One request ahead of every prefetch (keys, retries, what is not planned).
    HttpAnswer fetch(const std::string& url, std::int64_t capBytes);

    int requestCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace media::detail
