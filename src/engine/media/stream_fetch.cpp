/*
 * Stands between the HLS or DASH reader and the network for one stream save. attach makes every
 * manifest, key and segment the reader asks for go through open. Manifests are capped, cached,
 * rewritten to absolute addresses after a redirect, and scanned for segment addresses, keys, init
 * sections and live playlists. Segments come through the SegmentFetcher, taken from those fetched
 * ahead once the streams are chosen; they are decrypted when asked through crypto, checked for a
 * media shape, retried with the caller's pauses, and served from memory through a small
 * AVIOContext. Lost segments are recorded per playlist before the stream is open and as gaps in
 * live playlists after.
 */
#include "stream_fetch.h"

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include "stream_save.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace media::detail {

namespace {

// The tls and tcp layers the http ones stand on are allowed; file, data and every other protocol
// are refused.
constexpr const char* kProtocols = "http,https,tls,tcp";
constexpr std::int64_t kManifestBytesMax = 8 * 1024 * 1024;
// Every manifest of one save together, so many capped ones cannot add up.
constexpr std::int64_t kManifestBytesTotalMax = 32 * 1024 * 1024;
// A key must be exactly 16 bytes (openKey checks this); the cap only ends a large answer early.
constexpr std::int64_t kKeyBytesMax = 1024;
constexpr std::int64_t kSegmentBytesMax = 256 * 1024 * 1024;
// Entries of one playlist: a day of one-second segments.
constexpr std::size_t kPlaylistEntriesMax = 100000;
// At most this many requests in any such window: a burst, then about 20 a
// second, far above what a stream needs and far below a flood.
constexpr std::size_t kRequestBurst = 40;
// With 40 starts per 2000 ms, the sustained rate is 20 requests a second.
constexpr std::int64_t kRequestWindowMs = 2000;

// Relative milliseconds, so the rate window and pauses follow elapsed time rather than the wall
// clock.
std::int64_t nowMs() {
    return av_gettime_relative() / 1000;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The memory an answer was read into, served to the demuxer.
struct MemoryInput {
    const void* avClass = nullptr; // an option search that reaches here finds nothing
    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
};

// Copies up to size bytes from pos and moves pos on; once everything is read it answers
// AVERROR_EOF rather than 0.
int memoryRead(void* opaque, std::uint8_t* buf, int size) {
    auto* m = static_cast<MemoryInput*>(opaque);
    if (m->pos >= m->data.size()) {
        return AVERROR_EOF;
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(size), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return int(n);
}

// AVSEEK_SIZE only asks the size. A target outside 0..size is refused and leaves pos unchanged,
// e.g. SEEK_END with -188 on 1880 bytes goes to 1692.
std::int64_t memorySeek(void* opaque, std::int64_t offset, int whence) {
    auto* m = static_cast<MemoryInput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        return std::int64_t(m->data.size());
    }
    whence &= ~AVSEEK_FORCE;
    std::int64_t to = offset;
    if (whence == SEEK_CUR) {
        to += std::int64_t(m->pos);
    } else if (whence == SEEK_END) {
        to += std::int64_t(m->data.size());
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (to < 0 || to > std::int64_t(m->data.size())) {
        return AVERROR(EINVAL);
    }
    m->pos = std::size_t(to);
    return to;
}

// The bytes move into a MemoryInput that becomes the context's opaque. Only freeMemoryIo releases
// it, so every context made here must be freed through it.
AVIOContext* memoryIo(std::vector<std::uint8_t> data) {
    constexpr int kBufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) {
        return nullptr;
    }
    auto* input = new MemoryInput;
    input->data = std::move(data);
    AVIOContext* io =
        avio_alloc_context(buffer, kBufferBytes, 0, input, memoryRead, nullptr, memorySeek);
    if (!io) {
        av_free(buffer);
        delete input;
        return nullptr;
    }
    // Marked seekable so the reader may probe and seek back within the answer.
    io->seekable = AVIO_SEEKABLE_NORMAL;
    return io;
}

// Frees the MemoryInput, then io->buffer (which avio may have replaced), then the context. A null
// io is accepted.
void freeMemoryIo(AVIOContext* io) {
    if (!io) {
        return;
    }
    delete static_cast<MemoryInput*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// ISO media: top-level boxes that follow each other exactly to the end.
bool isoBoxesWhole(const std::vector<std::uint8_t>& b) {
    // Walks box headers: a 4-byte size, then a 4-character type of letters, digits or spaces. Size
    // 1 means a 64-bit size follows, and 0 means the box runs to the end. A box that runs past the
    // data, or fewer than 8 bytes left, means the answer was cut.
    std::size_t at = 0;
    while (at < b.size()) {
        if (b.size() - at < 8) {
            return false;
        }
        std::uint64_t size = be32(&b[at]);
        for (int i = 4; i < 8; ++i) {
            const unsigned char c = b[at + std::size_t(i)];
            if (!(std::isalnum(c) || c == ' ')) {
                return false;
            }
        }
        if (size == 1) {
            if (b.size() - at < 16) {
                return false;
            }
            size = (std::uint64_t(be32(&b[at + 8])) << 32) | be32(&b[at + 12]);
        } else if (size == 0) {
            size = b.size() - at;
        }
        if (size < 8 || size > b.size() - at) {
            return false;
        }
        at += std::size_t(size);
    }
    return true;
}

// A UTF-8 byte order mark and white space are skipped; then the first byte must be '<'.
bool looksLikeMarkup(const std::vector<std::uint8_t>& b) {
    std::size_t at = 0;
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        at = 3;
    }
    while (at < b.size() && std::isspace(b[at])) {
        ++at;
    }
    return at < b.size() && b[at] == '<';
}

// Exactly 32 hex digits, optionally after 0x, each pair read by %2x into one of the 16 bytes.
bool hexBytes(const std::string& hex, std::uint8_t out[16]) {
    std::string digits = hex;
    if (startsWith(digits, "0x") || startsWith(digits, "0X")) {
        digits = digits.substr(2);
    }
    if (digits.size() != 32) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (std::sscanf(digits.c_str() + 2 * i, "%2x", &value) != 1) {
            return false;
        }
        out[i] = std::uint8_t(value);
    }
    return true;
}

// AES-128 in CBC mode with PKCS#7 padding, as HLS encrypts whole segments.
bool decryptAes128(std::vector<std::uint8_t>& data, const std::string& keyHex,
                   const std::string& ivHex) {
    std::uint8_t key[16];
    std::uint8_t iv[16];
    // The data must be a nonzero whole number of 16-byte blocks.
    if (!hexBytes(keyHex, key) || !hexBytes(ivHex, iv) || data.empty() || data.size() % 16) {
        return false;
    }
    AVAES* aes = av_aes_alloc();
    // The last argument 1 sets the context to decrypt; av_aes_crypt with an IV runs CBC over every
    // block.
    if (!aes || av_aes_init(aes, key, 128, 1) < 0) {
        av_free(aes);
        return false;
    }
    std::vector<std::uint8_t> plain(data.size());
    av_aes_crypt(aes, plain.data(), data.data(), int(data.size() / 16), iv, 1);
    av_free(aes);
    // The last plain byte gives the padding length, 1 to 16, which is cut off, e.g. 48 bytes
    // ending in 5 leave 43.
    const std::uint8_t pad = plain.back();
    if (pad < 1 || pad > 16) {
        return false;
    }
    plain.resize(plain.size() - pad);
    data = std::move(plain);
    return true;
}

std::string dictValue(AVDictionary* options, const char* key) {
    // An absent key gives an empty text, which callers read as not set.
    const AVDictionaryEntry* e = av_dict_get(options, key, nullptr, 0);
    return e ? e->value : std::string();
}

// The value of NAME="..." or NAME=... in an HLS attribute list.
std::string attribute(const std::string& line, const char* name) {
    const std::string key = std::string(name) + "=";
    std::size_t at = 0;
    while ((at = line.find(key, at)) != std::string::npos) {
        // Matches only at the line start or after ':' or ',', so another name that ends in the
        // same letters is not taken. A quoted value runs to the closing quote or the line end; an
        // unquoted one runs to the next comma.
        if (at == 0 || line[at - 1] == ':' || line[at - 1] == ',') {
            std::size_t from = at + key.size();
            if (from < line.size() && line[from] == '"') {
                const std::size_t end = line.find('"', from + 1);
                return line.substr(from + 1,
                                   end == std::string::npos ? std::string::npos : end - from - 1);
            }
            const std::size_t end = line.find(',', from);
            return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
        }
        at += key.size();
    }
    return {};
}

// ISO 8601 durations as DASH writes them: PnDTnHnMnS.
double isoDurationSec(const std::string& text) {
    // Digits gather until a unit letter. M means minutes after T and 30-day months before it,
    // while Y, W and other letters add nothing, e.g. PT1H2M3.5S gives 3723.5.
    double total = 0.0;
    bool inTime = false;
    std::string number;
    for (char c : text) {
        if (c == 'P') {
            continue;
        }
        if (c == 'T') {
            inTime = true;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            number += c;
            continue;
        }
        const double value = number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
        number.clear();
        switch (c) {
        case 'D':
            total += value * 86400;
            break;
        case 'H':
            total += value * 3600;
            break;
        case 'M':
            total += inTime ? value * 60 : value * 30 * 86400;
            break;
        case 'S':
            total += value;
            break;
        default:
            break;
        }
    }
    return total;
}

std::string xmlAttribute(const std::string& tag, const char* name) {
    // The name must follow white space and the value be in double quotes; anything else gives an
    // empty text.
    const std::regex pattern(std::string("\\s") + name + "\\s*=\\s*\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(tag, match, pattern) ? match[1].str() : std::string();
}

bool hasScheme(const std::string& ref) {
    // A scheme is one or more letters, digits, '+', '-' or '.' before the first colon, so "a/b:c"
    // and ":x" count as relative.
    const std::size_t colon = ref.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = ref[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Splits on '/', drops '.', and lets '..' remove the part before it but never the first one, e.g.
// "/a/../../b" gives "/b". A trailing slash is kept, e.g. "/a/b/../" gives "/a/".
std::string removeDotSegments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    const bool trailing = path.empty() || path.back() == '/';
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string part =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") {
            if (out.size() > 1) {
                out.pop_back();
            }
        } else if (part != ".") {
            out.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        joined += (i ? "/" : "") + out[i];
    }
    if (trailing && (joined.empty() || joined.back() != '/')) {
        joined += '/';
    }
    return joined;
}

} // namespace

std::string resolveAddress(const std::string& base, const std::string& ref) {
    if (hasScheme(ref)) {
        return ref;
    }
    const std::size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) {
        return ref;
    }
    if (startsWith(ref, "//")) {
        return base.substr(0, schemeEnd + 1) + ref;
    }
    std::size_t pathStart = base.find('/', schemeEnd + 3);
    const std::size_t queryInAuthority = base.find_first_of("?#", schemeEnd + 3);
    if (pathStart == std::string::npos || queryInAuthority < pathStart) {
        pathStart = queryInAuthority == std::string::npos ? base.size() : queryInAuthority;
    }
    const std::string origin = base.substr(0, pathStart);
    std::string basePath = base.substr(pathStart);
    basePath = basePath.substr(0, basePath.find_first_of("?#"));
    if (basePath.empty()) {
        basePath = "/";
    }
    // An empty ref is the base itself, its query included.
    if (ref.empty()) {
        return base;
    }
    if (ref[0] == '?') {
        return origin + basePath + ref;
    }
    std::string path;
    std::string rest = ref;
    std::string query;
    const std::size_t q = rest.find_first_of("?#");
    if (q != std::string::npos) {
        query = rest.substr(q);
        rest = rest.substr(0, q);
    }
    if (!rest.empty() && rest[0] == '/') {
        path = rest;
    } else {
        path = basePath.substr(0, basePath.rfind('/') + 1) + rest;
    }
    return origin + removeDotSegments(path) + query;
}

// An empty text means the bytes look like a segment. Transport-stream data must be whole 188-byte
// packets each starting with 0x47. After that come markup, whole ISO boxes, the two WebM IDs, and
// ID3 or MPEG audio frame sync.
std::string segmentProblem(const std::vector<std::uint8_t>& b) {
    if (b.empty()) {
        return "it arrived empty";
    }
    if (b[0] == 0x47) {
        constexpr std::size_t kPacket = 188;
        if (b.size() % kPacket != 0) {
            return "it was cut short";
        }
        for (std::size_t at = 0; at < b.size(); at += kPacket) {
            if (b[at] != 0x47) {
                return "its packets are damaged";
            }
        }
        return {};
    }
    if (looksLikeMarkup(b)) {
        return "the server sent a web page in its place";
    }
    if (b.size() >= 8 && isoBoxesWhole(b)) {
        return {};
    }
    if (b.size() >= 4 && (be32(b.data()) == 0x1A45DFA3 || be32(b.data()) == 0x1F43B675)) {
        return {}; // WebM: a header or a cluster
    }
    if ((b.size() >= 3 && std::memcmp(b.data(), "ID3", 3) == 0) ||
        (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)) {
        return {}; // packed audio
    }
    // Letters or digits where an ISO box type would sit mean a box header whose boxes did not add
    // up to the data.
    if (b.size() >= 8 && std::isalnum(b[4]) && std::isalnum(b[5])) {
        return "it was cut short";
    }
    return looksLikeMarkup(b) ? "the server sent a web page in its place"
                              : "it holds no video or audio";
}

// Whole seconds, negatives as 0, e.g. 75.9 gives "1:15" and 3725 gives "1:02:05".
std::string clockText(double seconds) {
    const long long whole = std::max(0LL, static_cast<long long>(std::floor(seconds)));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

struct StreamFetchGuard::Fetched {
    std::vector<std::uint8_t> bytes;
    int code = 0;         // < 0: the request failed
    std::string why;      // empty when the answer is whole
    std::string location; // where a redirect led; empty when nowhere else
};

namespace {

// An HLS playlist whose every address is absolute against base: the reader
// resolves them against the address it asked for, which a redirect left.
std::string absolutePlaylist(const std::string& text, const std::string& base) {
    // Every address line, and the first quoted URI="..." on a tag line, is resolved against the
    // redirect target. CR line ends are dropped and lines are rejoined with LF.
    std::istringstream lines(text);
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            line = resolveAddress(base, line);
        } else if (const std::size_t at = line.find("URI=\""); at != std::string::npos) {
            const std::size_t from = at + 5;
            const std::size_t end = line.find('"', from);
            if (end != std::string::npos) {
                line = line.substr(0, from) + resolveAddress(base, line.substr(from, end - from)) +
                       line.substr(end);
            }
        }
        out += line + "\n";
    }
    return out;
}

} // namespace

struct StreamFetchGuard::DashTemplate {
    // A regex for address paths made from a template's media attribute. byTime means the captured
    // number is $Time$ in timescale units; otherwise it is a $Number$ counted from startNumber,
    // segmentSec apart.
    std::regex pattern;
    bool byTime = false;
    std::int64_t startNumber = 1;
    double segmentSec = 0.0;
    double timescale = 1.0;
};

StreamFetchGuard::StreamFetchGuard(const std::atomic<bool>* stop, std::vector<int> retryPausesMs,
                                   bool dash, int partsAtOnce, std::int64_t heldBytesMax,
                                   std::string heldFilePath)
    : stop_(stop), retryPausesMs_(std::move(retryPausesMs)), dash_(dash),
      fetcher_(stop, partsAtOnce, heldBytesMax, std::move(heldFilePath)) {}

StreamFetchGuard::~StreamFetchGuard() {
    // attach makes firstIo_ the context's pb, so the guard must outlive the context's use of it.
    freeMemoryIo(firstIo_);
}

int StreamFetchGuard::attach(AVFormatContext* ctx, const std::string& address,
                             const std::string& fetched) {
    // A manifest the caller already fetched is cached under its address once, within the
    // per-manifest cap, so openManifest serves it without a request.
    if (!fetched.empty() && !manifests_.count(address)) {
        if (std::int64_t(fetched.size()) > kManifestBytesMax) {
            refusal_ = "The stream's playlist is too large.";
            return AVERROR(EFBIG);
        }
        manifests_[address] = fetched;
        manifestBytes_ += std::int64_t(fetched.size());
    }
    ctx->opaque = this;
    ctx->io_open = ioOpen;
    ctx->io_close2 = ioClose;
    // Clearing these makes each attach a fresh open: every manifest may be asked once again, and
    // no playlist counts as opened.
    openedThisTime_.clear();
    opened_ = false;
    first_ = address;
    // An earlier attach's input is freed here, so the context it went with must be done with it.
    freeMemoryIo(firstIo_);
    firstIo_ = nullptr;
    AVDictionary* none = nullptr;
    const int got = openManifest(address, &firstIo_, &none);
    av_dict_free(&none);
    if (got < 0) {
        return got;
    }
    // The context's own input: the caller frees it after closing the context.
    ctx->pb = firstIo_;
    return 0;
}

void StreamFetchGuard::reopenWithout(const std::set<std::string>& playlists) {
    // Excluded playlists stay out of every later open (openManifest and openSegment answer
    // ENOENT); the failure records start over for the next attempt.
    excluded_.insert(playlists.begin(), playlists.end());
    failures_.clear();
    failedPlaylists_.clear();
    gaps_.clear();
}

int StreamFetchGuard::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                             AVDictionary** options) {
    auto* self = static_cast<StreamFetchGuard*>(s->opaque);
    // Writing is refused. Each input made here goes into ours_, so ioClose frees it with
    // freeMemoryIo and leaves avio_close for the reader's own.
    if (!self || !url || (flags & AVIO_FLAG_WRITE)) {
        return AVERROR(EPERM);
    }
    const int opened = self->open(url, pb, options);
    if (opened >= 0 && *pb) {
        self->ours_.insert(*pb);
    }
    return opened;
}

int StreamFetchGuard::ioClose(AVFormatContext* s, AVIOContext* pb) {
    auto* self = static_cast<StreamFetchGuard*>(s->opaque);
    // erase gives 1 only for an input in ours_, so each is freed once.
    if (self && self->ours_.erase(pb)) {
        freeMemoryIo(pb);
        return 0;
    }
    // The DASH reader opens its segments itself and closes them here.
    return avio_close(pb);
}

double StreamFetchGuard::dashSegmentSec() const {
    // The longest segment length of any template, 0 when none is known.
    double longest = 0.0;
    for (const auto& t : dashTemplates_) {
        longest = std::max(longest, t->segmentSec);
    }
    return longest;
}

int StreamFetchGuard::open(const std::string& rawUrl, AVIOContext** pb, AVDictionary** options) {
    std::string url = rawUrl;
    bool crypto = false;
    // "crypto+" and "crypto:" are both 7 characters, leaving the http address; openSegment takes
    // the key and IV from options.
    if (startsWith(url, "crypto+") || startsWith(url, "crypto:")) {
        url = url.substr(7);
        crypto = true;
    }
    if (!startsWith(url, "http://") && !startsWith(url, "https://")) {
        return AVERROR(EPERM); // file:, data: and the like are never opened
    }
    // Known segment addresses, encrypted ones, and in DASH every address but the manifest itself
    // count as segments. Known key addresses come next, and anything else is read as a manifest.
    if (segments_.count(url) || crypto || (dash_ && url != first_)) {
        return openSegment(url, crypto, pb, options);
    }
    if (keys_.count(url)) {
        return openKey(url, pb, options);
    }
    return openManifest(url, pb, options);
}

// A sliding window: start times 2000 ms old or more drop off, and a request may start while fewer
// than 40 remain. Otherwise it sleeps 20 ms and looks again, checking the stop flag each time,
// e.g. 40 starts at time 0 hold the 41st until 2000 ms.
bool StreamFetchGuard::waitForTurn() {
    for (;;) {
        if (stopped()) {
            return false;
        }
        const std::int64_t now = nowMs();
        while (!recentMs_.empty() && now - recentMs_.front() >= kRequestWindowMs) {
            recentMs_.pop_front();
        }
        if (recentMs_.size() < kRequestBurst) {
            recentMs_.push_back(now);
            ++requests_;
            return true;
        }
        av_usleep(20 * 1000);
    }
}

// Sleeps in 20 ms steps, so a stop ends it within about one step; false when stopped.
bool StreamFetchGuard::pause(int ms) {
    const std::int64_t until = nowMs() + ms;
    while (nowMs() < until) {
        if (stopped()) {
            return false;
        }
        av_usleep(20 * 1000);
    }
    return !stopped();
}

// The interrupt callback the library polls during a blocking open or read; nonzero ends that call
// with AVERROR_EXIT.
int stopCheck(void* opaque) {
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    return stop && stop->load() ? 1 : 0;
}

// One direct request, after its turn in the rate window. The key and IV options are removed so the
// http layer never gets them, protocols are limited, and a 30 s read timeout is set.
StreamFetchGuard::Fetched StreamFetchGuard::fetchOnce(const std::string& url, AVDictionary* extra,
                                                      std::int64_t capBytes) {
    Fetched result;
    if (!waitForTurn()) {
        result.code = AVERROR_EXIT;
        result.why = "stopped";
        return result;
    }
    AVDictionary* options = nullptr;
    av_dict_copy(&options, extra, 0);
    av_dict_set(&options, "key", nullptr, 0);
    av_dict_set(&options, "iv", nullptr, 0);
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "rw_timeout", "30000000", 0); // a stalled server ends the read
    // An absent offset reads as 0.
    const std::int64_t offset = std::strtoll(dictValue(options, "offset").c_str(), nullptr, 10);
    const std::int64_t endOffset =
        std::strtoll(dictValue(options, "end_offset").c_str(), nullptr, 10);
    AVIOInterruptCB interrupt{stopCheck, const_cast<std::atomic<bool>*>(stop_)};
    AVIOContext* io = nullptr;
    const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (opened < 0) {
        result.code = opened;
        result.why = errorText(opened);
        return result;
    }
    const std::int64_t size = avio_size(io);
    std::int64_t expected = -1;
    // A byte range sets the expected size, e.g. offset 1000 and end_offset 5000 expect 4000 bytes.
    // Without one, the reported size minus offset is used; an unknown size (-1) expects nothing
    // and only the cap applies.
    if (endOffset > 0) {
        expected = endOffset - offset;
    } else if (size >= 0) {
        expected = size - offset;
    }
    if (expected > capBytes) {
        avio_closep(&io);
        result.code = AVERROR(EFBIG);
        result.why = "it is too large";
        return result;
    }
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const int got = avio_read(io, buffer, int(sizeof buffer));
        if (got <= 0) {
            break;
        }
        result.bytes.insert(result.bytes.end(), buffer, buffer + got);
        // Checked as bytes arrive, so an answer of unannounced size stops at most 64 KiB past
        // capBytes.
        if (std::int64_t(result.bytes.size()) > capBytes) {
            avio_closep(&io);
            result.code = AVERROR(EFBIG);
            result.why = "it is too large";
            return result;
        }
    }
    const int error = io->error;
    std::uint8_t* location = nullptr;
    // The http layer's location option, reached through the context's children, tells where a
    // redirect led. It is kept only when it differs from the asked address.
    if (av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location) >= 0 && location) {
        if (url != reinterpret_cast<const char*>(location)) {
            result.location = reinterpret_cast<const char*>(location);
        }
        av_free(location);
    }
    avio_closep(&io);
    // A stop outranks everything. A short answer is reported before a plain connection error, and
    // AVERROR_EOF alone counts as the normal end.
    if (stopped()) {
        result.code = AVERROR_EXIT;
        result.why = "stopped";
    } else if (expected >= 0 && std::int64_t(result.bytes.size()) != expected) {
        result.code = error < 0 ? error : AVERROR(EIO);
        result.why = "it was cut short (" + std::to_string(result.bytes.size()) + " of " +
                     std::to_string(expected) + " bytes)";
    } else if (error < 0 && error != AVERROR_EOF) {
        result.code = error;
        result.why = "the connection broke (" + errorText(error) + ")";
    }
    return result;
}

StreamFetchGuard::Fetched StreamFetchGuard::fetchSegment(const std::string& url,
                                                         const std::string& playlist, bool ahead,
                                                         AVDictionary* options) {
    // Byte ranges are never fetched ahead. Otherwise a segment the playlist holds ahead is taken,
    // and one not found is fetched alone, ahead of the prefetches.
    if (!dictValue(options, "offset").empty() || !dictValue(options, "end_offset").empty()) {
        return fetchOnce(url, options, kSegmentBytesMax); // a byte range: asked as it comes
    }
    bool found = false;
    HttpAnswer got;
    if (ahead) {
        got = fetcher_.take(playlist, url, found);
    }
    if (!found) {
        got = fetcher_.fetch(url, kSegmentBytesMax);
    }
    Fetched result;
    result.bytes = std::move(got.bytes);
    result.code = got.code;
    result.why = std::move(got.why);
    return result;
}

int StreamFetchGuard::openManifest(const std::string& url, AVIOContext** pb,
                                   AVDictionary** options) {
    if (excluded_.count(url)) {
        return AVERROR(ENOENT);
    }
    // The first open of a manifest in an attach may come from the cache. A second open is a
    // reload, allowed only for a live playlist once the stream is open, e.g. a finished playlist
    // asked twice while opening gives AVERROR_INVALIDDATA.
    const bool reload = openedThisTime_.count(url) > 0;
    if (reload && !(opened_ && live_.count(url))) {
        return AVERROR_INVALIDDATA; // listed again while the stream is being opened
    }
    openedThisTime_.insert(url);
    std::string text;
    const auto cached = manifests_.find(url);
    if (cached != manifests_.end() && !reload) {
        text = cached->second; // opened again without a failed variant
    } else {
        // A new manifest is refused once the total reaches 32 MiB; a reload of a cached one is
        // not, as it replaces its own bytes.
        if (cached == manifests_.end() && manifestBytes_ >= kManifestBytesTotalMax) {
            refusal_ = "The stream lists too many playlists.";
            return AVERROR_INVALIDDATA;
        }
        const Fetched got = fetchOnce(url, options ? *options : nullptr, kManifestBytesMax);
        if (got.code == AVERROR_EXIT) {
            return AVERROR_EXIT;
        }
        if (got.code == AVERROR(EFBIG)) {
            refusal_ = "The stream's playlist is too large.";
            return got.code;
        }
        if (!got.why.empty()) {
            // Only the first manifest's failure is kept as the reason the stream cannot be
            // reached.
            if (url == first_) {
                unreachable_ = got.why;
            }
            return got.code < 0 ? got.code : AVERROR(EIO);
        }
        text.assign(got.bytes.begin(), got.bytes.end());
        if (!dash_ && !got.location.empty()) {
            text = absolutePlaylist(text, got.location);
        } else if (dash_ && !got.location.empty() && text.find("<BaseURL") == std::string::npos) {
            // The reader resolves segments against the address it asked for:
            // a redirected manifest names where it went.
            const std::size_t tagEnd = text.find('>', text.find("<MPD"));
            // The BaseURL holding the redirect target's folder goes right after the MPD start tag,
            // and only into a manifest that has none.
            if (tagEnd != std::string::npos) {
                text.insert(tagEnd + 1, "<BaseURL>" +
                                            got.location.substr(0, got.location.rfind('/') + 1) +
                                            "</BaseURL>");
            }
        }
        if (cached != manifests_.end()) {
            // The total counts each cached manifest once: a reload takes off the old text before
            // adding the new.
            manifestBytes_ -= std::int64_t(cached->second.size());
        }
        manifestBytes_ += std::int64_t(text.size());
        manifests_[url] = text;
    }
    // When manifestIsProtected holds, drm_ is set and the open is refused with EACCES.
    if (manifestIsProtected(text)) {
        drm_ = true;
        return AVERROR(EACCES);
    }
    if (dash_) {
        takeMpd(text);
    } else {
        const bool master = text.find("#EXT-X-STREAM-INF") != std::string::npos;
        if (master && url != first_) {
            // A variant that is a master again: nesting stops at master -> variant.
            return AVERROR_INVALIDDATA;
        }
        // Counting newlines bounds the text before parsing: at most 200 000 lines, a tag and an
        // address for each of 100 000 entries.
        std::size_t entries = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            ++entries;
        }
        if (entries > 2 * kPlaylistEntriesMax) {
            refusal_ = "The stream's playlist is too large.";
            return AVERROR(EFBIG);
        }
        takeHlsPlaylist(url, text);
    }
    *pb = memoryIo(std::vector<std::uint8_t>(text.begin(), text.end()));
    return *pb ? 0 : AVERROR(ENOMEM);
}

// Rebuilds what the guard knows of one playlist from its text: segment addresses with start times,
// keys, init sections, byte-ranged and live playlists, and the variants of the first master.
void StreamFetchGuard::takeHlsPlaylist(const std::string& url, const std::string& text) {
    // A reload replaces the playlist's window: the old entries go.
    for (const std::string& old : playlistSegments_[url]) {
        segments_.erase(old);
    }
    std::vector<std::string>& mine = playlistSegments_[url];
    mine.clear();
    const bool master = text.find("#EXT-X-STREAM-INF") != std::string::npos;
    bool ended = false;
    bool variantNext = false;
    double startSec = 0.0;
    double durationSec = 0.0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Marks the next address line as a variant rather than a segment.
        if (startsWith(line, "#EXT-X-STREAM-INF:")) {
            variantNext = true;
        } else if (startsWith(line, "#EXT-X-MEDIA:")) {
            // A rendition's playlist: opened as a manifest, nothing to note.
        } else if (startsWith(line, "#EXT-X-KEY:")) {
            const std::string uri = attribute(line, "URI");
            if (!uri.empty()) {
                keys_.insert(resolveAddress(url, uri));
            }
        } else if (startsWith(line, "#EXT-X-MAP:")) {
            const std::string uri = attribute(line, "URI");
            // An init section is listed with the segments so openSegment finds its playlist, but
            // it is kept out of fetching ahead.
            if (!uri.empty() && mine.size() < kPlaylistEntriesMax) {
                const std::string at = resolveAddress(url, uri);
                segments_[at] = {url, startSec};
                mine.push_back(at);
                initSections_.insert(at);
            }
        } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
            // One byte range makes the whole playlist fetched only on demand.
            rangedPlaylists_.insert(url);
        } else if (startsWith(line, "#EXTINF:")) {
            // Each duration applies to the next address, so a segment's start is the sum of those
            // before it in this text, e.g. three 6 s segments start at 0, 6 and 12.
            durationSec = std::max(0.0, std::strtod(line.c_str() + 8, nullptr));
        } else if (startsWith(line, "#EXT-X-ENDLIST")) {
            ended = true;
        } else if (!line.empty() && line[0] != '#') {
            const std::string at = resolveAddress(url, line);
            if (variantNext) {
                // Variants are noted only from the first manifest.
                if (master && url == first_) {
                    variants_.push_back(at);
                }
                variantNext = false;
            } else if (!master && mine.size() < kPlaylistEntriesMax) {
                segments_[at] = {url, startSec};
                mine.push_back(at);
                startSec += durationSec;
                durationSec = 0.0;
            }
        }
    }
    // A media playlist without ENDLIST is live and may be reloaded.
    if (!master && !ended) {
        live_.insert(url);
    }
    if (fetcher_.planned(url)) {
        planAhead(url, {}); // a reload: what it added is fetched ahead too
    }
}

void StreamFetchGuard::planAhead(const std::string& playlist, const std::string& from) {
    // Init sections are not handed to the fetcher, since openSegment never takes them ahead.
    std::vector<std::string> urls;
    for (const std::string& at : playlistSegments_[playlist]) {
        if (!initSections_.count(at)) {
            urls.push_back(at);
        }
    }
    fetcher_.plan(playlist, urls, from, kSegmentBytesMax);
}

// Reads the announced duration and up to 64 SegmentTemplate tags. In each media attribute,
// $Number…$ and $Time…$ capture digits, $$ is a literal $, any other identifier matches one path
// piece, and the remaining characters are escaped. For example "seg-$Number%05d$.m4s" becomes
// (^|/)seg-(\d+)\.m4s([?#].*)?$.
void StreamFetchGuard::takeMpd(const std::string& text) {
    const std::regex mpdTag("<MPD\\b[^>]*>");
    std::smatch match;
    if (std::regex_search(text, match, mpdTag)) {
        const std::string duration = xmlAttribute(match[0].str(), "mediaPresentationDuration");
        dashDurationSec_ = duration.empty() ? 0.0 : isoDurationSec(duration);
    }
    dashTemplates_.clear();
    const std::regex templateTag("<SegmentTemplate\\b[^>]*>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), templateTag);
         it != std::sregex_iterator() && dashTemplates_.size() < 64; ++it) {
        const std::string tag = it->str();
        const std::string media = xmlAttribute(tag, "media");
        if (media.empty()) {
            continue;
        }
        auto t = std::make_shared<DashTemplate>();
        std::string pattern;
        bool numbered = false;
        for (std::size_t at = 0; at < media.size();) {
            if (media[at] == '$') {
                const std::size_t end = media.find('$', at + 1);
                if (end == std::string::npos) {
                    break;
                }
                const std::string name = media.substr(at + 1, end - at - 1);
                if (startsWith(name, "Number")) {
                    pattern += "(\\d+)";
                    numbered = true;
                } else if (startsWith(name, "Time")) {
                    pattern += "(\\d+)";
                    t->byTime = true;
                    numbered = true;
                } else if (name.empty()) {
                    pattern += "\\$";
                } else {
                    pattern += "[^/?]*";
                }
                at = end + 1;
                continue;
            }
            const char c = media[at++];
            if (std::strchr(".^$|()[]{}*+?\\", c)) {
                pattern += '\\';
            }
            pattern += c;
        }
        // A template with neither Number nor Time gives no position, so it is left out.
        if (!numbered) {
            continue;
        }
        try {
            t->pattern = std::regex("(^|/)" + pattern + "([?#].*)?$");
        } catch (const std::regex_error&) {
            continue;
        }
        const std::string start = xmlAttribute(tag, "startNumber");
        t->startNumber = start.empty() ? 1 : std::strtoll(start.c_str(), nullptr, 10);
        const std::string timescale = xmlAttribute(tag, "timescale");
        // The timescale is at least 1, so the division below never divides by zero.
        t->timescale =
            timescale.empty() ? 1.0 : std::max(1.0, std::strtod(timescale.c_str(), nullptr));
        // duration over timescale, e.g. 180000 at 90000 gives 2 s; a template without duration
        // gives 0.
        t->segmentSec = std::strtod(xmlAttribute(tag, "duration").c_str(), nullptr) / t->timescale;
        dashTemplates_.push_back(std::move(t));
    }
}

bool StreamFetchGuard::dashPastEnd(const std::string& url, double& startSec) const {
    // Cuts off the scheme and host so a template matches the path only.
    std::string path = url.substr(std::min(url.size(), url.find("://") + 3));
    path = path.substr(std::min(path.size(), path.find('/')));
    for (const auto& t : dashTemplates_) {
        std::smatch match;
        if (!std::regex_search(path, match, t->pattern)) {
            continue;
        }
        // Group 2, because group 1 is the (^|/) the pattern starts with.
        const double value = std::strtod(match[2].str().c_str(), nullptr);
        // e.g. number 31 with startNumber 1 and 2 s segments starts at 60 s, which a 60 s
        // presentation reports as past its end (within a millisecond counts).
        startSec =
            t->byTime ? value / t->timescale : (value - double(t->startNumber)) * t->segmentSec;
        return dashDurationSec_ > 0.0 && startSec >= dashDurationSec_ - 0.001;
    }
    return false;
}

int StreamFetchGuard::openKey(const std::string& url, AVIOContext** pb,
                              AVDictionary** /*options*/) {
    std::string why;
    for (std::size_t attempt = 0;; ++attempt) {
        // Keys go through the fetcher's direct request. Each pause in retryPausesMs_ allows one
        // more try, so n pauses give n+1 tries.
        HttpAnswer got = fetcher_.fetch(url, kKeyBytesMax);
        if (got.code == AVERROR_EXIT) {
            return AVERROR_EXIT;
        }
        // A whole answer that is not exactly 16 bytes is treated as a failure too.
        why = got.why.empty() && got.bytes.size() != 16 ? "it is not a key" : got.why;
        if (why.empty()) {
            *pb = memoryIo(got.bytes);
            return *pb ? 0 : AVERROR(ENOMEM);
        }
        if (attempt >= retryPausesMs_.size() || !pause(retryPausesMs_[attempt])) {
            break;
        }
    }
    if (stopped()) {
        return AVERROR_EXIT;
    }
    refusal_ = "The stream's key could not be fetched: " + why + ".";
    return AVERROR(EIO);
}

int StreamFetchGuard::openSegment(const std::string& url, bool crypto, AVIOContext** pb,
                                  AVDictionary** options) {
    SegmentRef ref;
    const auto known = segments_.find(url);
    // An address no playlist listed, which includes every DASH segment, is put under the first
    // manifest at the current recorded time.
    if (known != segments_.end()) {
        ref = known->second;
    } else {
        ref.playlist = first_;
        ref.startSec = recordedSec_.load();
    }
    if (excluded_.count(ref.playlist)) {
        return AVERROR(ENOENT);
    }
    if (!opened_ && failedPlaylists_.count(ref.playlist)) {
        return AVERROR(EIO); // its variant has already failed; the next one is tried
    }
    const std::string keyHex = options && crypto ? dictValue(*options, "key") : std::string();
    const std::string ivHex = options && crypto ? dictValue(*options, "iv") : std::string();
    // Once the streams to copy are chosen, a playlist's segments come from
    // those fetched ahead; the first one asked for plans the rest.
    const bool ahead = chosen_ && !dash_ && known != segments_.end() && !initSections_.count(url) &&
                       !rangedPlaylists_.count(ref.playlist);
    if (ahead && !fetcher_.planned(ref.playlist)) {
        planAhead(ref.playlist, url);
    }
    std::string why;
    for (std::size_t attempt = 0;; ++attempt) {
        // Only the first try takes from the prefetch; retries fetch the address directly.
        Fetched got =
            fetchSegment(url, ref.playlist, ahead && attempt == 0, options ? *options : nullptr);
        if (got.code == AVERROR_EXIT) {
            return AVERROR_EXIT;
        }
        double startSec = 0.0;
        if (dash_ && got.code == AVERROR_HTTP_NOT_FOUND && dashPastEnd(url, startSec)) {
            return AVERROR_EOF; // asked past the announced duration: the stream's end
        }
        why = got.why;
        // Decryption comes before the shape check, so an encrypted segment is judged by its plain
        // bytes.
        if (why.empty() && crypto && !decryptAes128(got.bytes, keyHex, ivHex)) {
            why = "it cannot be decrypted";
        }
        if (why.empty()) {
            why = segmentProblem(got.bytes);
        }
        if (why.empty()) {
            *pb = memoryIo(std::move(got.bytes));
            return *pb ? 0 : AVERROR(ENOMEM);
        }
        // Each failed try waits its pause before the next; a stop during the pause ends the loop.
        if (attempt >= retryPausesMs_.size() || !pause(retryPausesMs_[attempt])) {
            break;
        }
    }
    if (stopped()) {
        return AVERROR_EXIT;
    }
    // For a DASH address, its start comes from the first template that matches it.
    if (dash_ && known == segments_.end()) {
        double startSec = 0.0;
        dashPastEnd(url, startSec);
        if (startSec > 0.0 || !dashTemplates_.empty()) {
            ref.startSec = startSec;
        }
    }
    // Once open, a lost segment of a live playlist becomes a gap at the recorded time. Otherwise
    // the failure is kept with its playlist and start, and before opening that playlist serves no
    // further segments.
    if (opened_ && live_.count(ref.playlist)) {
        gaps_.push_back(recordedSec_.load());
    } else {
        failures_.push_back({ref.playlist, ref.startSec, why, opened_});
        failedPlaylists_.insert(ref.playlist);
    }
    return AVERROR(EIO);
}

} // namespace media::detail
