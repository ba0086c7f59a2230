/*
 * Turns the user's OutputSettings, the source's aspect and the source's sample rate into an
 * EncodingPlan: a muxer with its options, plus video and audio encoder settings. planEncoding
 * dispatches on the output kind to a planner, which fills in fixed disc values, values from the
 * user's picture, or preset values. fitVideo and fitAudio then look up the named FFmpeg encoders
 * and pull the size, frame rate, pixel format, sample rate, channels and bit rates into what each
 * encoder accepts. A planner or fitter that fails writes plan.error, and the later stages do not
 * run once it is set. av1Encoder, nearestMpegFrameRate, nearestH263Size, fitPicture and
 * takesUserPicture sit outside the anonymous namespace for other callers.
 */
#include "encoding_plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace media {

namespace {

constexpr Fraction kNtscRate{30000, 1001};
constexpr Fraction kPalRate{25, 1};

// 4:3 and 16:9 frames; a picture at least this wide goes into the wide one.
constexpr double kWideAspectThreshold = (4.0 / 3.0 + 16.0 / 9.0) / 2.0;

// These are the bounds the fitters and planners clamp user values to. The video bit rate bounds
// apply only to positive rates in fitVideo, and are also used directly by the MPEG and
// current-format planners.
constexpr double kMinFrameRate = 1.0;
constexpr double kMaxFrameRate = 120.0;
constexpr int64_t kMinVideoBitrate = 32000;
constexpr int64_t kMaxVideoBitrate = 60000000;
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
constexpr int kMaxChannels = 8;

// Reduces num/den to lowest terms with av_reduce, capping both parts at INT_MAX. For example,
// 4·480 / (3·720) = 1920/2160 reduces to 8/9.
Fraction reduce(int64_t num, int64_t den) {
    AVRational r{0, 1};
    av_reduce(&r.num, &r.den, num, den, std::numeric_limits<int>::max());
    return {r.num, r.den};
}

// A rate the user typed, as an exact fraction: the NTSC family stays exact.
Fraction toFrameRate(double fps) {
    // A NaN or infinite rate falls back to 25 before the value is clamped to 1..120.
    if (!std::isfinite(fps)) {
        fps = 25.0;
    }
    fps = std::clamp(fps, kMinFrameRate, kMaxFrameRate);
    // A rate within 0.005 of one of the 1001-denominator rates snaps to it. For example, 29.97 is
    // about 0.00003 from 30000/1001, so it returns that exact fraction.
    for (Fraction f : {Fraction{24000, 1001}, Fraction{30000, 1001}, Fraction{60000, 1001}}) {
        if (std::abs(fps - f.value()) < 0.005) {
            return f;
        }
    }
    // Any other rate becomes the closest fraction with numerator and denominator at most 100000.
    // For example, 12.5 gives 25/2.
    const AVRational r = av_d2q(fps, 100000);
    return {r.num, r.den};
}

// Returns the allowed value nearest to want. On a tie the earlier value wins, because only a
// strictly smaller distance replaces best. For example, 33000 against {11025, 22050, 44100} is
// 10950 from 22050 and 11100 from 44100, so the result is 22050. The list must not be empty.
template <typename T> T nearestOf(T want, std::initializer_list<T> allowed) {
    T best = *allowed.begin();
    for (T v : allowed) {
        if (std::llabs(int64_t(v) - int64_t(want)) < std::llabs(int64_t(best) - int64_t(want))) {
            best = v;
        }
    }
    return best;
}

// Runs the same search over a terminator-ended array, such as FFmpeg's zero-terminated
// supported_samplerates. If the first entry is the terminator, the terminator itself is returned.
template <typename T> T nearestOfList(T want, const T* list, T terminator) {
    T best = list[0];
    for (const T* p = list; *p != terminator; ++p) {
        if (std::llabs(int64_t(*p) - int64_t(want)) < std::llabs(int64_t(best) - int64_t(want))) {
            best = *p;
        }
    }
    return best;
}

// The nearest multiple of `step` within [lo, hi] (both multiples of step).
int roundToMultiple(int value, int step, int lo, int hi) {
    // Clamps first, then compares the multiples below and above the value. A tie goes up, and an
    // up that would pass hi falls back to down. For example, 250 with step 16 gives down 240 and
    // up 256, and 256 is nearer (6 against 10).
    value = std::clamp(value, lo, hi);
    const int down = value / step * step;
    const int up = down + step;
    const int result = (value - down < up - value || up > hi) ? down : up;
    return std::clamp(result, lo, hi);
}

// The pixel aspect equals the display aspect × height / width. For example, 16:9 at 720×576 gives
// 9216/6480, which reduces to 64/45.
Fraction pixelAspectFor(Fraction displayAspect, int widthPx, int heightPx) {
    return reduce(int64_t(displayAspect.num) * heightPx, int64_t(displayAspect.den) * widthPx);
}

bool isWide(double sourceAspect) {
    return sourceAspect >= kWideAspectThreshold;
}

// --- Video --------------------------------------------------------------------

bool startsWith(const std::string& s, const char* prefix) {
    // rfind starting at position 0 can only match at the very start, so this is a prefix test.
    return s.rfind(prefix, 0) == 0;
}

// These are the encoders for which planAvi sets fixedQuality to 3.
bool usesQuantiser(const std::string& encoder) {
    for (const char* name : {"mjpeg", "mpeg4", "msmpeg4", "msmpeg4v2", "wmv1", "wmv2", "h263p",
                             "h263", "flv", "mpeg1video", "mpeg2video", "libxvid"}) {
        if (encoder == name) {
            return true;
        }
    }
    return false;
}

void fitVideoSize(VideoPlan& v) {
    const std::string& e = v.encoder;
    int step = 2;
    int maxW = 4096;
    int maxH = 4096;
    // H.263 takes only the five sizes in nearestH263Size, so the picture snaps to the nearest of
    // them and skips the step rounding below.
    if (e == "h263") {
        const auto [w, h] = nearestH263Size(v.widthPx, v.heightPx);
        v.widthPx = w;
        v.heightPx = h;
        return;
    }
    int minPx = 16;
    if (e == "libsvtav1") {
        minPx = 64; // SVT-AV1 codes no smaller picture
    }
    if (e == "rv10") {
        step = 16;
    } else if (e == "rv20" || e == "h263p" || e == "cinepak" || e == "msvideo1") {
        step = 4;
    }
    if (e == "mpeg1video" || e == "mpeg2video") {
        maxW = maxH = 4094; // both must stay below 4096
    } else if (e == "h263p") {
        maxW = 2048;
        maxH = 1152;
    }
    // The upper bound is the maximum rounded down to a step multiple, as roundToMultiple requires.
    // For example, with h263p's step of 4, 2048 and 1152 stay as they are.
    v.widthPx = roundToMultiple(v.widthPx, step, minPx, maxW / step * step);
    v.heightPx = roundToMultiple(v.heightPx, step, minPx, maxH / step * step);
    if (e == "rv10") {
        // rv10 codes at most 4096 macroblocks: shrink, keeping the shape.
        while ((v.widthPx / 16) * (v.heightPx / 16) > 4096) {
            // Each pass scales both sides by the square root of 4096 over the block count, then
            // floors each side to a multiple of 16. Flooring can leave the count still over the
            // limit, hence the loop. For example, 4096×4096 has 65536 blocks, so the scale is
            // 0.25, giving 1024×1024 with exactly 4096 blocks, which ends the loop.
            const double scale = std::sqrt(4096.0 / ((v.widthPx / 16) * (v.heightPx / 16)));
            v.widthPx = std::max(16, int(v.widthPx * scale) / 16 * 16);
            v.heightPx = std::max(16, int(v.heightPx * scale) / 16 * 16);
        }
    }
}

// A format that is already set is returned unchanged. Otherwise FFmpeg picks its best match to
// yuv420p from the encoder's list, falling back to the list's first entry. If the encoder lists no
// formats, yuv420p is used.
std::string choosePixelFormat(const AVCodec* codec, const std::string& wanted) {
    if (!wanted.empty()) {
        return wanted;
    }
    if (!codec->pix_fmts) {
        return "yuv420p";
    }
    const AVPixelFormat best =
        avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_YUV420P, 0, nullptr);
    return av_get_pix_fmt_name(best == AV_PIX_FMT_NONE ? codec->pix_fmts[0] : best);
}

void fitVideo(EncodingPlan& plan) {
    VideoPlan& v = plan.video;
    const AVCodec* codec = avcodec_find_encoder_by_name(v.encoder.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        plan.error = "The " + v.encoder + " video encoder is not available";
        return;
    }
    // The size is fitted first. The MPEG rate snap, pixel format and rates then follow, each
    // depending only on the encoder name.
    fitVideoSize(v);
    if (v.encoder == "mpeg1video" || v.encoder == "mpeg2video") {
        v.frameRate = nearestMpegFrameRate(v.frameRate.value());
    }
    if (v.encoder == "mjpeg") {
        v.pixelFormat = "yuvj420p"; // full-range: the form every JPEG reader expects
    } else if (v.encoder == "rawvideo" && v.pixelFormat.empty()) {
        v.pixelFormat = "bgr24";
    }
    // Because mjpeg's and rawvideo's formats were set above, choosePixelFormat returns those
    // unchanged.
    v.pixelFormat = choosePixelFormat(codec, v.pixelFormat);
    // Zero or a negative value means no rate was asked for, and it is left as is. maxRate is then
    // raised to at least bitRate, so the ceiling never sits below the target.
    if (v.bitRate > 0) {
        v.bitRate = std::clamp(v.bitRate, kMinVideoBitrate, kMaxVideoBitrate);
    }
    if (v.maxRate > 0) {
        v.maxRate = std::max(v.maxRate, v.bitRate);
    }
}

// --- Audio --------------------------------------------------------------------

int64_t nearestKbps(int64_t bitRate, std::initializer_list<int> tableKbps) {
    // Converts to whole kbps clamped to 0..100000, picks the nearest table entry and multiplies
    // back. For example, 150000 for mp2 at 44100 Hz lies 22 above 128 and 10 below 160, so the
    // result is 160000. A rate of 0 becomes the table's smallest entry.
    return int64_t(nearestOf<int>(int(std::clamp<int64_t>(bitRate / 1000, 0, 100000)), tableKbps)) *
           1000;
}

// Relies on sample rate already being fitted, since the MP2 and MP3 tables depend on it. Encoders
// not named here keep their rate, except that a negative rate becomes 0.
void fitAudioBitrate(AudioPlan& a) {
    const std::string& e = a.encoder;
    const int rate = a.sampleRateHz;
    if (e == "mp2") {
        a.bitRate = rate < 32000 ? nearestKbps(a.bitRate, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96,
                                                           112, 128, 144, 160})
                                 : nearestKbps(a.bitRate, {32, 48, 56, 64, 80, 96, 112, 128, 160,
                                                           192, 224, 256, 320, 384});
    } else if (e == "libmp3lame") {
        if (rate >= 32000) {
            a.bitRate = nearestKbps(
                a.bitRate, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320});
        } else if (rate >= 16000) {
            a.bitRate =
                nearestKbps(a.bitRate, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160});
        } else {
            a.bitRate = nearestKbps(a.bitRate, {8, 16, 24, 32, 40, 48, 56, 64});
        }
    } else if (e == "ac3") {
        a.bitRate = nearestKbps(a.bitRate, {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224,
                                            256, 320, 384, 448, 512, 576, 640});
    } else if (e == "wmav1" || e == "wmav2") {
        a.bitRate = std::clamp<int64_t>(a.bitRate, 24000, 320000);
    } else if (e == "libopencore_amrnb") {
        a.bitRate =
            nearestOf<int64_t>(a.bitRate, {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200});
    } else if (e == "aac") {
        a.bitRate = std::clamp<int64_t>(a.bitRate, 8000, 512000);
    } else if (e == "libopus") {
        a.bitRate = std::clamp<int64_t>(a.bitRate, 6000, 510000);
    } else if (a.bitRate < 0) {
        a.bitRate = 0;
    }
}

void fitAudio(EncodingPlan& plan) {
    AudioPlan& a = plan.audio;
    const AVCodec* codec = avcodec_find_encoder_by_name(a.encoder.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) {
        plan.error = "The " + a.encoder + " audio encoder is not available";
        return;
    }
    // The rate is clamped to 8000..192000 first, then pulled to the nearest rate the encoder
    // lists, if it lists any.
    a.sampleRateHz = std::clamp(a.sampleRateHz, kMinSampleRate, kMaxSampleRate);
    if (a.encoder == "wmav1" || a.encoder == "wmav2") {
        a.sampleRateHz = std::min(a.sampleRateHz, 48000);
    }
    if (codec->supported_samplerates) {
        a.sampleRateHz = nearestOfList(a.sampleRateHz, codec->supported_samplerates, 0);
    }

    a.channels = std::clamp(a.channels, 1, kMaxChannels);
    if (a.encoder == "wmav1" || a.encoder == "wmav2" || a.encoder == "mp2" ||
        a.encoder == "libmp3lame") {
        a.channels = std::min(a.channels, 2);
    }
    // Runs the same nearest search over the layout list, which ends at a zero-channel entry. For
    // example, 6 channels against layouts of 1 and 2 gives 2.
    if (codec->ch_layouts) {
        int best = codec->ch_layouts[0].nb_channels;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
            if (std::abs(l->nb_channels - a.channels) < std::abs(best - a.channels)) {
                best = l->nb_channels;
            }
        }
        a.channels = best;
    }

    // Runs after the rate and channels are fixed, because the bit rate tables depend on the final
    // sample rate.
    fitAudioBitrate(a);

    if (a.sampleFormat.empty()) {
        // An empty format takes the encoder's first listed format, with planar float chosen
        // instead whenever it is listed. S16 is used when the encoder lists none.
        AVSampleFormat format = AV_SAMPLE_FMT_S16;
        if (codec->sample_fmts) {
            format = codec->sample_fmts[0];
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
                if (*f == AV_SAMPLE_FMT_FLTP) {
                    format = *f; // what most decoders give: no conversion
                }
            }
        }
        a.sampleFormat = av_get_sample_fmt_name(format);
    }
}

// --- Formats ------------------------------------------------------------------

void planDisc(EncodingPlan& p, OutputKind kind, double sourceAspect) {
    // NTSC kinds get 30000/1001 fps with a GOP of 18, and PAL kinds get 25 fps with a GOP of 15.
    // All disc kinds start with a 4:3 display and 2 channels.
    const bool ntsc =
        kind == OutputKind::VcdNtsc || kind == OutputKind::SvcdNtsc || kind == OutputKind::DvdNtsc;
    VideoPlan& v = p.video;
    AudioPlan& a = p.audio;
    v.frameRate = ntsc ? kNtscRate : kPalRate;
    v.gopSize = ntsc ? 18 : 15;
    v.pixelFormat = "yuv420p";
    Fraction display{4, 3};
    a.channels = 2;

    if (kind == OutputKind::VcdNtsc || kind == OutputKind::VcdPal) {
        p.muxer = "vcd";
        v.encoder = "mpeg1video";
        v.widthPx = 352;
        v.heightPx = ntsc ? 240 : 288;
        // bitRate, maxRate and minRate are all equal, which gives the constant video rate.
        v.bitRate = v.maxRate = v.minRate = 1150000;
        v.bufferSizeBits = 327680;
        a.encoder = "mp2";
        a.sampleRateHz = 44100;
        a.bitRate = 224000;
        // 2352-byte sectors at 75 a second; the stream starts after the padding packs.
        p.muxerOptions = {{"packetsize", "2324"}, {"muxrate", "1411200"}, {"preload", "440000"}};
    } else if (kind == OutputKind::SvcdNtsc || kind == OutputKind::SvcdPal) {
        p.muxer = "svcd";
        v.encoder = "mpeg2video";
        v.widthPx = 480;
        v.heightPx = ntsc ? 480 : 576;
        v.bitRate = 2040000;
        v.maxRate = 2516000;
        v.bufferSizeBits = 1835008;
        v.encoderOptions = {{"scan_offset", "1"}};
        a.encoder = "mp2";
        a.sampleRateHz = 44100;
        a.bitRate = 224000;
        p.muxerOptions = {{"packetsize", "2324"}};
    } else {
        p.muxer = "dvd";
        v.encoder = "mpeg2video";
        v.widthPx = 720;
        v.heightPx = ntsc ? 480 : 576;
        v.bitRate = 6000000;
        v.maxRate = 9000000;
        v.bufferSizeBits = 1835008;
        // Only DVD switches to a 16:9 display for a wide source. VCD and SVCD always stay 4:3.
        if (isWide(sourceAspect)) {
            display = {16, 9};
        }
        a.encoder = "ac3";
        a.sampleRateHz = 48000;
        a.bitRate = 448000;
        p.muxerOptions = {{"packetsize", "2048"}, {"muxrate", "10080000"}};
    }
    // Derived from the final frame size. For example, PAL VCD at 4:3 and 352×288 gives 1152/1056,
    // which reduces to 12/11.
    v.pixelAspect = pixelAspectFor(display, v.widthPx, v.heightPx);
}

// Only for the kinds takesUserPicture() names.
void takeUserPicture(VideoPlan& v, const OutputSettings& s) {
    // Copies the size unchecked; fitVideo later rounds it to what the encoder accepts.
    v.widthPx = s.widthPx;
    v.heightPx = s.heightPx;
    v.frameRate = toFrameRate(s.frameRate);
}

void planMpeg(EncodingPlan& p, const OutputSettings& s) {
    const bool mpeg2 = s.kind == OutputKind::Mpeg2;
    p.muxer = mpeg2 ? "vob" : "mpeg";
    VideoPlan& v = p.video;
    v.encoder = mpeg2 ? "mpeg2video" : "mpeg1video";
    takeUserPicture(v, s);
    // Replaces the rate takeUserPicture set with the nearest MPEG rate, before bufferLimit uses
    // it.
    v.frameRate = nearestMpegFrameRate(s.frameRate);
    v.pixelFormat = "yuv420p";
    v.bufferSizeBits = 1835008;
    // With a buffer size the encoders need a positive rate whose one picture fits
    // the buffer; the rate is also the ceiling.
    const auto bufferLimit = int64_t(v.bufferSizeBits * v.frameRate.value());
    v.bitRate = std::clamp<int64_t>(s.mpegVideoBitrate, kMinVideoBitrate,
                                    std::min(kMaxVideoBitrate, bufferLimit));
    v.maxRate = v.bitRate;
    v.gopSize = 15;
    AudioPlan& a = p.audio;
    a.encoder = "mp2";
    a.sampleRateHz = s.mpegAudioSampleRateHz;
    a.channels = s.mpegAudioChannels;
    a.bitRate = s.mpegAudioBitrate;
}

void planAvi(EncodingPlan& p, const OutputSettings& s) {
    p.muxer = "avi";
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    VideoPlan& v = p.video;
    // An empty choice means uncompressed rawvideo.
    v.encoder = s.aviVideoEncoder.empty() ? "rawvideo" : s.aviVideoEncoder;
    if (s.aviVideoEncoder.empty()) {
        v.pixelFormat = "bgr24"; // uncompressed 24-bit RGB
    }
    const AVCodec* video = avcodec_find_encoder_by_name(v.encoder.c_str());
    if (!video || video->type != AVMEDIA_TYPE_VIDEO) {
        p.error = "Unknown video compressor: " + v.encoder;
        return;
    }
    // An encoder without an AVI tag would be written without complaint and read back as garbage.
    if (!avi || avformat_query_codec(avi, video->id, FF_COMPLIANCE_NORMAL) != 1) {
        p.error = "The video compressor " + v.encoder + " cannot be stored in an AVI file";
        return;
    }
    // The picture values are taken only after the video encoder passes both checks; on an error
    // they stay unset.
    takeUserPicture(v, s);
    if (usesQuantiser(v.encoder)) {
        v.fixedQuality = 3;
    }

    AudioPlan& a = p.audio;
    a.encoder = s.aviAudioEncoder.empty() ? "pcm_s16le" : s.aviAudioEncoder;
    const AVCodec* audio = avcodec_find_encoder_by_name(a.encoder.c_str());
    if (!audio || audio->type != AVMEDIA_TYPE_AUDIO) {
        p.error = "Unknown audio compressor: " + a.encoder;
        return;
    }
    if (avformat_query_codec(avi, audio->id, FF_COMPLIANCE_NORMAL) != 1) {
        p.error = "The audio compressor " + a.encoder + " cannot be stored in an AVI file";
        return;
    }
    a.sampleRateHz = 44100;
    a.channels = 2;
    // PCM and ADPCM get a bit rate of 0, and the other encoders get 128000 for fitAudioBitrate to
    // adjust.
    const bool pcmLike = startsWith(a.encoder, "pcm_") || startsWith(a.encoder, "adpcm_");
    a.bitRate = pcmLike ? 0 : 128000;
}

// Copies the profile's values unchecked. fitVideo and fitAudio then adjust them; for example,
// wmav2 ends up at 24000..320000 b/s, at most 48000 Hz and at most 2 channels.
void planWmv(EncodingPlan& p, const WmvProfile& profile) {
    p.muxer = "asf";
    VideoPlan& v = p.video;
    v.encoder = "wmv2";
    v.widthPx = profile.widthPx;
    v.heightPx = profile.heightPx;
    v.frameRate = toFrameRate(profile.frameRate);
    v.bitRate = profile.videoBitrate;
    AudioPlan& a = p.audio;
    a.encoder = "wmav2";
    a.sampleRateHz = profile.audioSampleRateHz;
    a.channels = profile.audioChannels;
    a.bitRate = profile.audioBitrate;
}

void planAac(AudioPlan& a, int rateHz, int64_t bitRate) {
    a.encoder = "aac";
    a.sampleRateHz = rateHz;
    a.channels = 2;
    a.bitRate = bitRate;
}

// Appends to encoderOptions rather than replacing it, and adds a level only when one is given.
void planX264(VideoPlan& v, const char* profile, const char* level, int64_t bitRate) {
    v.encoder = "libx264";
    v.pixelFormat = "yuv420p";
    v.bitRate = bitRate;
    v.encoderOptions.push_back({"profile", profile});
    if (level) {
        v.encoderOptions.push_back({"level", level});
    }
}

// --- Today's outputs ----------------------------------------------------------

// The constant-quality value of each quality choice, per encoder: what a
// viewer would call near the source, good, and small.
struct QualityScale {
    const char* encoder;
    int high, medium, small;
};
constexpr QualityScale kQualityScales[] = {
    {"libx264", 18, 23, 28},   {"libx265", 20, 26, 31},    {"libvpx-vp9", 24, 33, 42},
    {"libsvtav1", 26, 35, 45}, {"libaom-av1", 24, 33, 42},
};

// Returns 0 for an encoder without a scale. Any quality other than High or Small gets the medium
// value.
int constantQualityOf(const std::string& encoder, VideoQuality quality) {
    for (const QualityScale& q : kQualityScales) {
        if (encoder == q.encoder) {
            return quality == VideoQuality::High    ? q.high
                   : quality == VideoQuality::Small ? q.small
                                                    : q.medium;
        }
    }
    return 0;
}

// The source's rate where the codec takes it, else 48000 Hz.
int keptSampleRate(int sourceSampleRateHz, int maxHz) {
    // For example, with a maximum of 96000, a source at 44100 is kept, while a source at 192000 or
    // at 0 becomes 48000.
    return sourceSampleRateHz >= kMinSampleRate && sourceSampleRateHz <= maxHz ? sourceSampleRateHz
                                                                               : 48000;
}

void planTodaysVideo(EncodingPlan& p, const OutputSettings& s, int sourceSampleRateHz) {
    VideoPlan& v = p.video;
    const OutputKind kind = s.kind;
    const bool webm = kind == OutputKind::WebmVp9 || kind == OutputKind::Av1Webm;
    p.muxer = webm ? "webm" : "mp4";
    if (!webm) {
        p.muxerOptions = {{"movflags", "+faststart"}}; // playable while it downloads
    }
    takeUserPicture(v, s);
    v.pixelFormat = "yuv420p";
    // default covers Av1Mp4 and Av1Webm, the only other kinds planEncoding sends here.
    switch (kind) {
    case OutputKind::Mp4H264:
        v.encoder = "libx264";
        v.encoderOptions = {{"profile", "high"}};
        break;
    case OutputKind::Mp4H265:
        v.encoder = "libx265";
        v.codecTag = "hvc1"; // the tag the players of phones and Macs require
        v.encoderOptions = {{"x265-params", "log-level=error"}};
        break;
    case OutputKind::WebmVp9:
        v.encoder = "libvpx-vp9";
        v.encoderOptions = {{"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"}};
        break;
    default: // AV1
        // Uses libsvtav1 when present, otherwise libaom-av1. An empty result ends the plan with an
        // error before any audio is set.
        v.encoder = av1Encoder();
        if (v.encoder.empty()) {
            p.error = "No AV1 encoder is available";
            return;
        }
        if (v.encoder == "libsvtav1") {
            v.encoderOptions = {{"preset", "8"}};
        } else {
            v.encoderOptions = {{"cpu-used", "6"}, {"row-mt", "1"}};
        }
        break;
    }
    // The Bitrate choice clamps kbps × 1000 to the video limits. The quality choices set no
    // bitRate here and append a crf option from kQualityScales instead.
    if (s.videoQuality == VideoQuality::Bitrate) {
        v.bitRate = std::clamp<int64_t>(int64_t(s.videoBitrateKbps) * 1000, kMinVideoBitrate,
                                        kMaxVideoBitrate);
    } else {
        v.encoderOptions.push_back(
            {"crf", std::to_string(constantQualityOf(v.encoder, s.videoQuality))});
    }
    AudioPlan& a = p.audio;
    a.channels = 2;
    a.bitRate = int64_t(s.audioBitrateKbps) * 1000;
    if (kind == OutputKind::Mp4H264 || kind == OutputKind::Mp4H265) {
        a.encoder = "aac";
        // AAC keeps the source rate when it is between 8000 and 96000 Hz.
        a.sampleRateHz = keptSampleRate(sourceSampleRateHz, 96000);
    } else {
        a.encoder = "libopus";
        a.sampleRateHz = 48000; // Opus codes 48000 Hz whatever it is given
    }
}

void planSoundOnly(EncodingPlan& p, const OutputSettings& s, int sourceSampleRateHz) {
    AudioPlan& a = p.audio;
    a.channels = 2;
    switch (s.kind) {
    case OutputKind::M4a:
        p.muxer = "ipod"; // MP4 with the M4A brand
        p.muxerOptions = {{"movflags", "+faststart"}};
        p.copiedSoundCodec = "aac";
        a.encoder = "aac";
        a.sampleRateHz = keptSampleRate(sourceSampleRateHz, 96000);
        a.bitRate = int64_t(s.audioBitrateKbps) * 1000;
        break;
    case OutputKind::Opus:
        p.muxer = "opus";
        a.encoder = "libopus";
        a.sampleRateHz = 48000;
        a.bitRate = int64_t(s.audioBitrateKbps) * 1000;
        break;
    default: // FLAC: lossless, at the source's rate
        p.muxer = "flac";
        a.encoder = "flac";
        // FLAC keeps the source rate up to 192000 Hz, and no bit rate is set.
        a.sampleRateHz = keptSampleRate(sourceSampleRateHz, kMaxSampleRate);
        break;
    }
}

} // namespace

// Prefers libsvtav1 to libaom-av1 and returns an empty string when neither encoder is found.
std::string av1Encoder() {
    for (const char* name : {"libsvtav1", "libaom-av1"}) {
        if (avcodec_find_encoder_by_name(name)) {
            return name;
        }
    }
    return {};
}

// Returns the nearest of the table's eight rates, with the earlier rate winning ties. For example,
// 29.5 is 0.47 from 30000/1001 and 0.5 from 30, so it gives 30000/1001. A NaN or infinite rate
// gives 25.
Fraction nearestMpegFrameRate(double fps) {
    static constexpr Fraction kRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                          {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    if (!std::isfinite(fps)) {
        return kPalRate;
    }
    Fraction best = kRates[0];
    for (Fraction f : kRates) {
        if (std::abs(f.value() - fps) < std::abs(best.value() - fps)) {
            best = f;
        }
    }
    return best;
}

// Distance is the summed absolute width and height difference. For example, 320×240 is 240 from
// 176×144 and 80 from 352×288, so it gives 352×288.
std::pair<int, int> nearestH263Size(int widthPx, int heightPx) {
    static constexpr std::pair<int, int> kSizes[] = {
        {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    auto distance = [&](const std::pair<int, int>& s) {
        return std::abs(s.first - widthPx) + std::abs(s.second - heightPx);
    };
    std::pair<int, int> best = kSizes[0];
    for (const auto& s : kSizes) {
        if (distance(s) < distance(best)) {
            best = s;
        }
    }
    return best;
}

// Finds the largest even-sized rectangle of the source's display shape that fits in the
// destination, centred in it. If any size is zero or negative, it returns the whole destination at
// offset 0. A pixel aspect with a part of zero or less counts as square.
PictureFit fitPicture(int srcWidthPx, int srcHeightPx, Fraction srcPixelAspect, int dstWidthPx,
                      int dstHeightPx, Fraction dstPixelAspect) {
    PictureFit fit{dstWidthPx, dstHeightPx, 0, 0};
    if (srcWidthPx <= 0 || srcHeightPx <= 0 || dstWidthPx <= 0 || dstHeightPx <= 0) {
        return fit;
    }
    const double srcPar =
        srcPixelAspect.num > 0 && srcPixelAspect.den > 0 ? srcPixelAspect.value() : 1.0;
    const double dstPar =
        dstPixelAspect.num > 0 && dstPixelAspect.den > 0 ? dstPixelAspect.value() : 1.0;
    // Both shapes are display aspect ratios: width × pixel aspect / height.
    const double srcShape = srcWidthPx * srcPar / srcHeightPx;
    const double dstShape = dstWidthPx * dstPar / dstHeightPx;
    auto even = [](double v, int limit) {
        return std::clamp(int(std::lround(v / 2.0)) * 2, 2, limit);
    };
    // For example, a square-pixel 1920×1080 source (1.778) into 720×576 at 16/15 (1.333) is wider,
    // so the height becomes 768/1.778 = 432 at the full width.
    if (srcShape >= dstShape) {
        fit.heightPx = even(dstWidthPx * dstPar / srcShape, dstHeightPx); // bars above and below
    } else {
        fit.widthPx = even(dstHeightPx * srcShape / dstPar, dstWidthPx); // bars left and right
    }
    // Half the spare space, rounded down to an even number. For example, 144 spare rows give y =
    // 72.
    fit.xPx = (dstWidthPx - fit.widthPx) / 4 * 2;
    fit.yPx = (dstHeightPx - fit.heightPx) / 4 * 2;
    return fit;
}

// These are the kinds whose width, height and frame rate come from the user's settings; the other
// kinds use fixed or preset pictures.
bool takesUserPicture(OutputKind kind) {
    switch (kind) {
    case OutputKind::Mpeg1:
    case OutputKind::Mpeg2:
    case OutputKind::Avi:
    case OutputKind::QuickTime:
    case OutputKind::RealMedia:
    case OutputKind::Flv:
    case OutputKind::ThreeGp:
    case OutputKind::Mp4H264:
    case OutputKind::Mp4H265:
    case OutputKind::WebmVp9:
    case OutputKind::Av1Mp4:
    case OutputKind::Av1Webm:
        return true;
    default:
        return false;
    }
}

// A planner fills the plan, then the fitters adjust the streams it named. The sourceAspect is used
// only by DVD and PSP, and sourceSampleRateHz only by the current video formats and the sound-only
// kinds.
EncodingPlan planEncoding(const OutputSettings& s, double sourceAspect, int sourceSampleRateHz) {
    EncodingPlan p;
    switch (s.kind) {
    case OutputKind::VcdNtsc:
    case OutputKind::VcdPal:
    case OutputKind::SvcdNtsc:
    case OutputKind::SvcdPal:
    case OutputKind::DvdNtsc:
    case OutputKind::DvdPal:
        planDisc(p, s.kind, sourceAspect);
        break;
    case OutputKind::Mpeg1:
    case OutputKind::Mpeg2:
        planMpeg(p, s);
        break;
    case OutputKind::Avi:
        planAvi(p, s);
        break;
    case OutputKind::Wmv:
        planWmv(p, s.wmvProfile);
        break;
    case OutputKind::QuickTime:
        p.muxer = "mov";
        takeUserPicture(p.video, s);
        planX264(p.video, "main", nullptr, 1000000);
        planAac(p.audio, 44100, 128000);
        p.muxerOptions = {{"movflags", "+faststart"}};
        break;
    case OutputKind::RealMedia:
        p.muxer = "rm";
        p.video.encoder = "rv10";
        takeUserPicture(p.video, s);
        p.video.bitRate = 1000000;
        // The RM muxer refuses packets over 64 kB: a decoder buffer below that keeps
        // every picture, a detailed key frame at a large size included, under it.
        p.video.maxRate = p.video.bitRate;
        // Paired with maxRate equal to bitRate above.
        p.video.bufferSizeBits = 60000 * 8;
        p.audio.encoder = "ac3"; // the RM muxer refuses MP3, PCM and WMA
        p.audio.sampleRateHz = 44100;
        p.audio.channels = 2;
        p.audio.bitRate = 128000;
        break;
    case OutputKind::IPod:
        p.muxer = "ipod";
        p.video.widthPx = 320;
        p.video.heightPx = 240;
        p.video.frameRate = kNtscRate;
        planX264(p.video, "baseline", "3.0", 768000);
        planAac(p.audio, 44100, 128000);
        p.muxerOptions = {{"movflags", "+faststart"}};
        break;
    case OutputKind::Psp:
        p.muxer = "psp";
        p.video.widthPx = isWide(sourceAspect) ? 480 : 320;
        p.video.heightPx = isWide(sourceAspect) ? 272 : 240;
        p.video.frameRate = kNtscRate;
        planX264(p.video, "main", "2.1", 768000);
        p.video.refs = 2;
        p.video.maxBFrames = 1;
        planAac(p.audio, 48000, 128000);
        p.muxerOptions = {{"movflags", "+faststart"}};
        break;
    case OutputKind::Flv:
        p.muxer = "flv";
        p.video.encoder = "flv";
        takeUserPicture(p.video, s);
        p.video.bitRate = s.flvVideoBitrate;
        p.audio.encoder = "libmp3lame";
        // MP3 inside FLV can only say these three rates.
        p.audio.sampleRateHz = nearestOf(s.flvAudioSampleRateHz, {11025, 22050, 44100});
        p.audio.channels = std::clamp(s.flvAudioChannels, 1, 2);
        p.audio.bitRate = s.flvAudioBitrate;
        break;
    case OutputKind::ThreeGp:
        p.muxer = "3gp";
        // Codec code 1 selects h263, whose size fitVideoSize snaps to a standard size; any other
        // code selects mpeg4.
        p.video.encoder = s.threeGpVideoCodec == 1 ? "h263" : "mpeg4";
        takeUserPicture(p.video, s);
        p.video.bitRate = s.threeGpVideoBitrate;
        if (s.threeGpAudioCodec == 1) {
            p.audio.encoder = "libopencore_amrnb"; // narrow band: 8000 Hz mono only
            p.audio.sampleRateHz = 8000;
            p.audio.channels = 1;
            p.audio.bitRate = 12200;
        } else {
            planAac(p.audio, s.threeGpAudioSampleRateHz, 96000);
        }
        break;
    case OutputKind::Wav:
        p.muxer = "wav";
        p.bitexact = true; // no LIST chunk with the writer's name
        // A size code of 0 or 1, or lower, gives 8-bit unsigned PCM, and any other code gives
        // 16-bit.
        p.audio.encoder = s.wavSampleSizeCode <= 1 ? "pcm_u8" : "pcm_s16le";
        p.audio.sampleRateHz = s.wavSampleRateHz;
        p.audio.channels = s.wavChannels;
        break;
    case OutputKind::Mp3:
        p.muxer = "mp3";
        p.audio.encoder = "libmp3lame";
        p.audio.sampleRateHz = s.mp3SampleRateHz;
        p.audio.channels = std::clamp(s.mp3Channels, 1, 2);
        p.audio.bitRate = int64_t(s.mp3BitrateKbps) * 1000;
        break;
    case OutputKind::Mp4H264:
    case OutputKind::Mp4H265:
    case OutputKind::WebmVp9:
    case OutputKind::Av1Mp4:
    case OutputKind::Av1Webm:
        planTodaysVideo(p, s, sourceSampleRateHz);
        break;
    case OutputKind::KeepMkv:
    case OutputKind::KeepMp4:
        p.muxer = s.kind == OutputKind::KeepMkv ? "matroska" : "mp4";
        p.copyStreams = true;
        if (s.kind == OutputKind::KeepMp4) {
            p.muxerOptions = {{"movflags", "+faststart"}};
        }
        // Streams are copied, so this returns before fitting, with no encoder named.
        return p;
    case OutputKind::M4a:
    case OutputKind::Opus:
    case OutputKind::Flac:
        planSoundOnly(p, s, sourceSampleRateHz);
        break;
    default:
        // Returns at once with the kind's number in the message, so neither fitter runs.
        p.error = "Unknown output type " + std::to_string(int(s.kind));
        return p;
    }
    // Each fitter runs only if the plan has no error and names an encoder for that stream.
    // Sound-only plans therefore skip fitVideo, and an error from fitVideo stops fitAudio.
    if (p.error.empty() && !p.video.encoder.empty()) {
        fitVideo(p);
    }
    if (p.error.empty() && !p.audio.encoder.empty()) {
        fitAudio(p);
    }
    return p;
}

} // namespace media
