#pragma once

// Saving an HLS or DASH stream into one local file: FFmpeg's own demuxers
// read the manifest and its segments (an HLS playlist's segments fetched
// several at once ahead of them), and the packets are copied (never
// re-encoded) into MP4 when every stream's codec fits, else Matroska.
//
// Contract
// - Runs on the caller's thread until the stream ends, fails or is stopped;
//   call it from a worker. `progress` is called on that thread, at most about
//   ten times a second.
// - Only http and https are reached: a manifest that names file:, data: or
//   any other scheme fails as a missing segment does. Every manifest, key and
//   segment is fetched under a cap, no manifest twice while the stream is
//   opened, a variant that is a master again is refused, and the requests
//   are bounded in rate (stream_fetch.h).
// - One variant, the highest bandwidth whose playlist and segments can be
//   had (`variant` says which, `fellBack` that a better one could not);
//   one video and one audio stream.
// - A segment is whole only when its bytes match the announced length and
//   its container parses; one that is not is fetched again after each of
//   `retryPausesMs`, then fails the save naming its time: a file with a hole
//   is not a finished download. A live recording keeps going and names the
//   gaps in `gapsSec` instead. In DASH, a segment missing past the announced
//   duration is the stream's end.
// - Stop (the flag) ends a stream with an end as Stopped; a live stream (one
//   without an end) records until stopped and then completes, its file
//   closed properly and playable.
// - A stream protected by DRM (SAMPLE-AES, a key system, DASH content
//   protection), in its first manifest or in the variant's playlist, ends as
//   Protected; AES-128 segments are decrypted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace media {

enum class StreamFormat { Hls, Dash };

struct StreamProgress {
    double streamSec = 0.0;   // how far into the stream the copy has come
    double durationSec = 0.0; // the stream's length; 0 when live or unknown
    std::int64_t bytesWritten = 0;
};

struct StreamSaveOptions {
    std::string address; // the manifest's http(s) address
    StreamFormat format = StreamFormat::Hls;
    std::string outputPath; // written from the start, whatever is there
    // The first manifest's text when the caller has already fetched it
    // (empty: it is fetched here); it is not asked for again.
    std::string manifest;
    const std::atomic<bool>* stop = nullptr;
    std::function<void(const StreamProgress&)> progress;
    // The pauses before each new try of a segment that did not arrive whole.
    std::vector<int> retryPausesMs{2000, 4000, 8000, 16000, 32000};
    // Segments fetched at once (1-16); those fetched ahead of the copy wait
    // in memory up to heldBytesMax, past it in a file beside the output that
    // is gone when the save ends.
    int partsAtOnce = 4;
    std::int64_t heldBytesMax = 64 * 1024 * 1024;
};

struct StreamSaveResult {
    enum class Outcome { Complete, Stopped, Failed, Protected };
    Outcome outcome = Outcome::Failed;
    std::string error;     // why it failed, in the program's words
    std::string extension; // ".mp4" or ".mkv" once the output was opened
    bool live = false;
    StreamProgress last;
    std::string variant;         // the variant saved, "320x240, 600 kbit/s"; empty without
    bool fellBack = false;       // a better variant could not be fetched
    std::vector<double> gapsSec; // where a live recording lost a segment
};

StreamSaveResult saveStream(const StreamSaveOptions& options);

// True when a manifest's text announces DRM (a key system, SAMPLE-AES, DASH
// content protection) rather than plain AES-128 or no encryption.
bool manifestIsProtected(const std::string& manifest);

} // namespace media
