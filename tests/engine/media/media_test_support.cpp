/*
 * Builds the shared fixture clips by running the ffmpeg command once per build tree, and reads
 * files back with libavformat so tests can check what an engine output really holds. Most readers
 * follow the same path: openFile opens and probes into an Input, bestStream picks a stream, and
 * decodeAll feeds every decoded frame to a callback that counts frames, sums luma or squares
 * samples. packetChecksums and soundTrackSec read packets without decoding, and
 * programStreamVersion reads raw bytes. Each reader returns empty or zero values when the file
 * cannot be opened. Shell commands go through runCommand, with paths wrapped by quoted.
 */
#include "media_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace mediatest {

namespace {

// Two draws from the random device, joined as decimal text, so parallel processes get distinct
// folder names.
std::string randomSuffix() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

// The command's messages go to name.log beside the clip, so a failed ffmpeg run leaves its reason
// behind. Only the output path is quoted here; the callers' arguments carry their own double
// quotes around filter strings.
void make(const fs::path& dir, const std::string& name, const std::string& ffmpegArgs) {
    const std::string out = (dir / name).string();
    const std::string cmd = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " " + quoted(out);
    if (runCommand(cmd, (dir / (name + ".log")).string()) != 0) {
        throw std::runtime_error("cannot make fixture " + name + " with: " + cmd);
    }
}

// Makes every clip in a private sibling folder, writes the ready marker last, then renames the
// folder into place. A folder holding ready is therefore complete, and a crash midway leaves only
// a stray tmp folder. When processes race, a later rename onto the placed folder fails and that
// copy is dropped.
fs::path makeFixtures() {
    const fs::path dir = MEDIA_FIXTURE_DIR;
    if (fs::exists(dir / "ready")) {
        return dir;
    }
    // The random suffix keeps racing processes out of each other's tmp folders, and remove_all
    // clears any leftover with the same name.
    const fs::path tmp = dir.string() + ".tmp-" + randomSuffix();
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    make(tmp, "a.mp4",
         "-f lavfi -i testsrc=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    make(tmp, "b.avi",
         "-f lavfi -i testsrc=s=176x144:r=30:d=2 -f lavfi -i sine=f=660:r=22050:d=2 -ac 2 "
         "-c:v mpeg4 -c:a pcm_s16le");
    make(tmp, "wide.mp4",
         "-f lavfi -i testsrc2=s=320x180:r=24:d=2 -an -c:v libx264 -preset ultrafast "
         "-pix_fmt yuv420p");
    make(tmp, "tone.wav", "-f lavfi -i sine=f=880:r=48000:d=2 -c:a pcm_s16le");
    make(tmp, "marked.mp4",
         "-f lavfi -i \"color=c=black:s=160x120:r=25:d=4,format=yuv420p,"
         "geq=lum='if(between(T,1,3),235,16)':cb=128:cr=128\" "
         "-f lavfi -i \"aevalsrc='if(between(t,1,3),0.5*sin(2*PI*440*t),0)':s=32000:d=4\" "
         "-c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p -c:a aac");
    // As marked.mp4, but a downloaded-style FLV whose sound stream starts about 0.45 s
    // after its picture; the tone still plays from 1 s to 3 s by its timestamps.
    make(tmp, "late-sound.flv",
         "-f lavfi -i \"color=c=black:s=160x120:r=25:d=4,format=yuv420p,"
         "geq=lum='if(between(T,1,3),235,16)':cb=128:cr=128\" -itsoffset 0.5 "
         "-f lavfi -i \"aevalsrc='if(between(t,0.5,2.5),0.5*sin(2*PI*440*t),0)':s=22050:d=3.5\" "
         "-c:v flv -q:v 3 -c:a libmp3lame");
    // Picture n has luma 16 + 3n, so a picture tells its own place in the file.
    make(tmp, "ramp.mp4",
         "-f lavfi -i \"color=c=black:s=160x120:r=25:d=3,format=yuv420p,"
         "geq=lum='16+3*N':cb=128:cr=128\" -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 "
         "-c:v libx264 -preset veryfast -g 10 -keyint_min 10 -sc_threshold 0 -bf 2 "
         "-pix_fmt yuv420p -c:a aac");
    make(
        tmp, "detail.mp4",
        "-f lavfi -i \"mandelbrot=s=1280x720:r=25,trim=duration=1\" -c:v libx264 -preset ultrafast "
        "-crf 18 -pix_fmt yuv420p");
    // Opening and closing an ofstream leaves a zero-byte file.
    std::ofstream(tmp / "empty.avi", std::ios::binary);
    std::ofstream(tmp / "text.avi") << "This is not a video.\nJust two lines of text.\n";
    {
        std::ifstream in(tmp / "a.mp4", std::ios::binary);
        // Reads at most 3000 bytes. gcount gives how many arrived, so a shorter a.mp4 would be
        // copied whole rather than padded with zeros.
        std::string head(3000, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream(tmp / "truncated.mp4", std::ios::binary).write(head.data(), in.gcount());
    }
    std::ofstream(tmp / "ready") << "1\n";
    std::error_code ec;
    fs::rename(tmp, dir, ec);
    if (ec) {
        fs::remove_all(tmp, ec); // another test process got there first
    }
    // Checked again after the rename. Whether this process or another placed the folder, only a
    // folder with its marker is usable, and any other rename failure ends here.
    if (!fs::exists(dir / "ready")) {
        throw std::runtime_error("cannot set up fixture folder " + dir.string());
    }
    return dir;
}

// Owns an opened input and closes it when the reader returns, including on early returns.
struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input() { avformat_close_input(&ctx); }
};

// Frees the decoder context when the enclosing decodeAll returns.
struct Decoder {
    AVCodecContext* ctx = nullptr;
    ~Decoder() { avcodec_free_context(&ctx); }
};

// Sets up a decoder from the stream's stored parameters, and pkt_timebase tells the decoder which
// time base the packet timestamps use. Returns false when no decoder exists for the codec or
// opening fails; any context already allocated is still freed by the Decoder.
bool openDecoder(AVFormatContext* ctx, int index, Decoder& dec) {
    const AVStream* st = ctx->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        return false;
    }
    dec.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec.ctx, st->codecpar);
    dec.ctx->pkt_timebase = st->time_base;
    return avcodec_open2(dec.ctx, codec, nullptr) >= 0;
}

// Decodes every frame of the chosen streams and hands each to `onFrame`.
void decodeAll(AVFormatContext* ctx, int videoIndex, int audioIndex,
               const std::function<void(int, const AVFrame*)>& onFrame) {
    // A stream whose index is -1, or whose decoder will not open, is skipped, so its packets are
    // read and dropped.
    Decoder video, audio;
    const bool hasVideo = videoIndex >= 0 && openDecoder(ctx, videoIndex, video);
    const bool hasAudio = audioIndex >= 0 && openDecoder(ctx, audioIndex, audio);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pulls frames until the decoder returns a negative code, asking for more input or reporting
    // the end. The frame is unreferenced after each callback, so onFrame must copy anything it
    // keeps.
    auto drain = [&](Decoder& d, int index) {
        while (avcodec_receive_frame(d.ctx, frame) >= 0) {
            onFrame(index, frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
        if (hasVideo && pkt->stream_index == videoIndex) {
            avcodec_send_packet(video.ctx, pkt);
            drain(video, videoIndex);
        } else if (hasAudio && pkt->stream_index == audioIndex) {
            avcodec_send_packet(audio.ctx, pkt);
            drain(audio, audioIndex);
        }
        av_packet_unref(pkt);
    }
    // Sending nullptr starts draining, so pictures held back for B-frame reordering and the last
    // sound frames still reach onFrame. Without it, counts would fall short at the end.
    if (hasVideo) {
        avcodec_send_packet(video.ctx, nullptr);
        drain(video, videoIndex);
    }
    if (hasAudio) {
        avcodec_send_packet(audio.ctx, nullptr);
        drain(audio, audioIndex);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

bool openFile(const std::string& path, Input& in) {
    return avformat_open_input(&in.ctx, path.c_str(), nullptr, nullptr) >= 0 &&
           avformat_find_stream_info(in.ctx, nullptr) >= 0;
}

// Turns every error code from av_find_best_stream into -1, the value decodeAll takes as no stream.
int bestStream(AVFormatContext* ctx, AVMediaType type) {
    const int index = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
    return index >= 0 ? index : -1;
}

// Reads sample i of a channel as a value near -1..1 whatever the stored format. Planar formats
// keep one buffer per channel, while packed ones interleave channels, so sample i of channel c
// sits at i * channels + c. Example: for stereo packed S16, i 3 and channel 1 read element 7,
// which is divided by 32768. Unlisted formats give 0.
double sampleAt(const AVFrame* f, int channel, int i) {
    const auto fmt = AVSampleFormat(f->format);
    const int channels = f->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
    const int at = planar ? i : i * channels + channel;
    // Planar formats map to their packed counterpart here, so one case serves both layouts.
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(base)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL:
        return reinterpret_cast<const double*>(base)[at];
    default:
        return 0.0;
    }
}

} // namespace

// Keeps the encoders' chatter out of the test output.
const bool kQuietLibraries = [] {
    // Runs once before main, as the initializer of a namespace-scope constant, before any test
    // reads a clip.
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();

// The function-local static runs makeFixtures once per process; across processes, the ready marker
// does the same job.
const fs::path& fixtures() {
    static const fs::path dir = makeFixtures();
    return dir;
}

std::string fixture(const char* name) {
    return (fixtures() / name).string();
}

// Each object gets its own randomly named folder under the system temp folder.
TempDir::TempDir() {
    path_ = fs::temp_directory_path() / ("ch-media-test-" + randomSuffix());
    fs::create_directories(path_);
}

// The error_code form keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Lists only the folder's direct entries, by file name, in whatever order the directory iterator
// gives.
std::vector<std::string> TempDir::names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(path_)) {
        result.push_back(entry.path().filename().string());
    }
    return result;
}

// Fills FileFacts from the container's headers, then decodes both chosen streams to count what
// really plays. An unreadable file returns all defaults, with readable false.
FileFacts inspect(const std::string& path) {
    FileFacts facts;
    Input in;
    if (!openFile(path, in)) {
        return facts;
    }
    facts.readable = true;
    facts.demuxer = in.ctx->iformat->name;
    if (const AVDictionaryEntry* e = av_dict_get(in.ctx->metadata, "major_brand", nullptr, 0)) {
        facts.majorBrand = e->value;
    }
    const int v = bestStream(in.ctx, AVMEDIA_TYPE_VIDEO);
    const int a = bestStream(in.ctx, AVMEDIA_TYPE_AUDIO);
    if (v >= 0) {
        AVStream* st = in.ctx->streams[v];
        StreamFacts& s = facts.video;
        s.present = true;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.widthPx = st->codecpar->width;
        s.heightPx = st->codecpar->height;
        // Prefers the average frame rate and falls back to the base rate when the average is
        // unknown; a zero numerator or denominator gives 0.
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        s.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        // Pixel aspect comes from the sample aspect ratio and is square when unknown. Example:
        // wide.mp4 with square pixels gives 320 x 1 / 180 = 1.78.
        const AVRational sar = av_guess_sample_aspect_ratio(in.ctx, st, nullptr);
        const double par = sar.num > 0 ? av_q2d(sar) : 1.0;
        s.displayAspect = s.heightPx > 0 ? s.widthPx * par / s.heightPx : 0.0;
        s.profile = st->codecpar->profile;
        s.level = st->codecpar->level;
    }
    if (a >= 0) {
        AVStream* st = in.ctx->streams[a];
        StreamFacts& s = facts.audio;
        s.present = true;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.sampleRateHz = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
    }
    // The callback sorts frames by stream index. Any frame not from v is counted as sound, which
    // holds because only v and a are decoded. nb_samples counts per channel.
    decodeAll(in.ctx, v, a, [&](int index, const AVFrame* f) {
        if (index == v) {
            ++facts.video.frames;
        } else {
            facts.audio.samples += f->nb_samples;
        }
    });
    // Lengths come from decoded counts, not headers: 50 pictures at 25 fps is 2.0 s, and 88200
    // samples at 44100 Hz is 2.0 s.
    if (facts.video.frameRate > 0) {
        facts.video.durationSec = facts.video.frames / facts.video.frameRate;
    }
    if (facts.audio.sampleRateHz > 0) {
        facts.audio.durationSec = double(facts.audio.samples) / facts.audio.sampleRateHz;
    }
    return facts;
}

// One value per decoded picture, in shown order: the mean of the first plane's bytes over width x
// height, with linesize stepping past row padding. For ramp.mp4, picture 10 should read near 16 +
// 30 = 46.
std::vector<double> pictureLuma(const std::string& path) {
    std::vector<double> result;
    Input in;
    if (!openFile(path, in)) {
        return result;
    }
    decodeAll(in.ctx, bestStream(in.ctx, AVMEDIA_TYPE_VIDEO), -1, [&](int, const AVFrame* f) {
        double sum = 0.0;
        for (int y = 0; y < f->height; ++y) {
            for (int x = 0; x < f->width; ++x) {
                sum += f->data[0][y * f->linesize[0] + x];
            }
        }
        result.push_back(sum / (double(f->width) * f->height));
    });
    return result;
}

// The sum of squares and the sample count carry across decoded frames, so a window can span
// several frames. Each full window pushes the RMS over all its samples and channels, and samples
// short of a full window at the end give no value. Example: windowSec 0.5 at 32000 Hz makes
// windows of 16000 samples.
std::vector<double> soundLevelPer(const std::string& path, double windowSec) {
    std::vector<double> result;
    Input in;
    if (!openFile(path, in)) {
        return result;
    }
    double sum = 0.0;
    long long count = 0;
    decodeAll(in.ctx, -1, bestStream(in.ctx, AVMEDIA_TYPE_AUDIO), [&](int, const AVFrame* f) {
        // The window length is recomputed from each frame's rate and rounded to whole samples.
        const long long window = std::llround(f->sample_rate * windowSec);
        for (int i = 0; i < f->nb_samples; ++i) {
            for (int c = 0; c < f->ch_layout.nb_channels; ++c) {
                const double s = sampleAt(f, c, i);
                sum += s * s;
            }
            if (++count == window) {
                result.push_back(std::sqrt(sum / (double(window) * f->ch_layout.nb_channels)));
                sum = 0.0;
                count = 0;
            }
        }
    });
    return result;
}

std::vector<double> soundLevelPerSecond(const std::string& path) {
    return soundLevelPer(path, 1.0);
}

// The caller must give x0 < x1 and y0 < y1 inside the picture; rows sit widthPx bytes apart in
// luma.
double Picture::meanLuma(int x0, int y0, int x1, int y1) const {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            sum += luma[std::size_t(y) * widthPx + x];
        }
    }
    return sum / (double(x1 - x0) * (y1 - y0));
}

// Keeps only the first decoded picture's luma rows, copied without padding. Later frames are still
// decoded but ignored.
Picture firstPicture(const std::string& path) {
    Picture picture;
    Input in;
    if (!openFile(path, in)) {
        return picture;
    }
    decodeAll(in.ctx, bestStream(in.ctx, AVMEDIA_TYPE_VIDEO), -1, [&](int, const AVFrame* f) {
        if (!picture.luma.empty()) {
            return;
        }
        picture.widthPx = f->width;
        picture.heightPx = f->height;
        for (int y = 0; y < f->height; ++y) {
            const uint8_t* row = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
            picture.luma.insert(picture.luma.end(), row, row + f->width);
        }
    });
    return picture;
}

// Each row is taken as a one-pixel-tall rectangle, so values run from top to bottom.
std::vector<double> firstPictureRowLuma(const std::string& path) {
    const Picture picture = firstPicture(path);
    std::vector<double> rows;
    for (int y = 0; y < picture.heightPx; ++y) {
        rows.push_back(picture.meanLuma(0, y, picture.widthPx, y + 1));
    }
    return rows;
}

// A program stream begins with the pack start code 00 00 01 BA, and the next byte marks the
// version. Its top two bits are 01 in an MPEG-2 pack header, and its top four bits are 0010 in an
// MPEG-1 one. Anything else, or a file under five bytes, gives 0.
int programStreamVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[5] = {0};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) {
        return 0;
    }
    if ((head[4] & 0xC0) == 0x40) {
        return 2;
    }
    return (head[4] & 0xF0) == 0x20 ? 1 : 0;
}

// Any kind other than "video" selects the sound stream. Packets are hashed raw, before decoding,
// so equal lists mean equal bytes in equal order.
std::vector<unsigned long long> packetChecksums(const std::string& path, const char* kind) {
    std::vector<unsigned long long> sums;
    Input in;
    if (!openFile(path, in)) {
        return sums;
    }
    const int index =
        bestStream(in.ctx, std::string(kind) == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    AVPacket* pkt = av_packet_alloc();
    while (index >= 0 && av_read_frame(in.ctx, pkt) >= 0) {
        if (pkt->stream_index == index) {
            // Each byte is xored in and then multiplied, so both byte order and any changed bit
            // alter the hash.
            unsigned long long hash = 1469598103934665603ULL; // FNV-1a
            for (int i = 0; i < pkt->size; ++i) {
                hash = (hash ^ pkt->data[i]) * 1099511628211ULL;
            }
            sums.push_back(hash);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return sums;
}

// The header length comes first: the stream duration in time base units, times the time base.
double soundTrackSec(const std::string& path) {
    Input in;
    if (!openFile(path, in)) {
        return 0.0;
    }
    const int index = bestStream(in.ctx, AVMEDIA_TYPE_AUDIO);
    if (index < 0) {
        return 0.0;
    }
    const AVStream* st = in.ctx->streams[index];
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
        return st->duration * av_q2d(st->time_base);
    }
    // No length in the header: the packets' span, less the samples they say to drop.
    int64_t first = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
    double droppedSec = 0.0;
    // The sample rate converts skip counts into seconds; a rate of 0 leaves that part out.
    const int rate = st->codecpar->sample_rate;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in.ctx, pkt) >= 0) {
        if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE) {
                first = pkt->pts;
            }
            end = std::max(end, pkt->pts + pkt->duration);
            size_t size = 0;
            // Skip side data holds two little-endian 32-bit counts: samples to drop from the
            // start, then from the end. Example: 1024 priming samples at 44100 Hz subtract 0.023
            // s.
            if (const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                skip && size >= 8 && rate > 0) {
                droppedSec += double(AV_RL32(skip) + AV_RL32(skip + 4)) / rate;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (first == AV_NOPTS_VALUE) {
        return 0.0;
    }
    // Example: packets spanning 0 to 88200 in time base 1/44100 make 2.0 s, less any dropped
    // seconds.
    return (end - first) * av_q2d(st->time_base) - droppedSec;
}

// Runs the command in a subshell so the redirection covers all of it, sending both output and
// errors to the log or /dev/null. Returns -1 when the shell cannot be started, else the exit code.
int runCommand(const std::string& command, const std::string& log) {
    const std::string full =
        "(" + command + ") > " + quoted(log.empty() ? "/dev/null" : log) + " 2>&1";
    const int status = std::system(full.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

// Wraps s in single quotes for the shell, and each embedded quote becomes '\'' (close, escaped
// quote, reopen). Example: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace mediatest
