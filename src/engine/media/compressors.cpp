/*
 * Builds the AVI video and audio compressor lists. It filters two fixed candidate tables through
 * aviCanCarry, which asks FFmpeg whether an encoder of that name exists and whether the AVI muxer
 * accepts its codec id. Each list is built once, on its first call, in a function-local static.
 * Later calls therefore return the same vector, and its indexes do not shift. firstPreferred picks
 * a starting index by encoder name, and the two default functions apply it to those lists with one
 * preferred encoder each.
 */
#include "compressors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {

namespace {

// Candidates in the order the lists show them.
const Compressor kVideoCandidates[] = {
    {"MJPEG Compressor", "mjpeg"},
    {"Microsoft MPEG-4 Video Codec V3", "msmpeg4"},
    {"Microsoft MPEG-4 Video Codec V2", "msmpeg4v2"},
    {"MPEG-4 Video", "mpeg4"},
    {"Xvid MPEG-4 Codec", "libxvid"},
    {"H.264 Video (x264)", "libx264"},
    {"Windows Media Video 7", "wmv1"},
    {"Windows Media Video 8", "wmv2"},
    {"H.263+ Video", "h263p"},
    {"Sorenson Spark (FLV1)", "flv"},
    {"MPEG-1 Video", "mpeg1video"},
    {"MPEG-2 Video", "mpeg2video"},
    {"Huffyuv Lossless Codec", "huffyuv"},
    {"Huffyuv FFmpeg Variant", "ffvhuff"},
    {"FFV1 Lossless Codec", "ffv1"},
    {"Ut Video Codec", "utvideo"},
    {"MagicYUV Lossless Codec", "magicyuv"},
    {"Cinepak Codec", "cinepak"},
    {"Microsoft Video 1", "msvideo1"},
    {"Zip Motion Blocks Video", "zmbv"},
};

const Compressor kAudioCandidates[] = {
    {"PCM", "pcm_s16le"},           {"PCM 8-bit", "pcm_u8"},
    {"PCM 24-bit", "pcm_s24le"},    {"Microsoft ADPCM", "adpcm_ms"},
    {"IMA ADPCM", "adpcm_ima_wav"}, {"CCITT A-Law", "pcm_alaw"},
    {"CCITT u-Law", "pcm_mulaw"},   {"MPEG Layer-2", "mp2"},
    {"MPEG Layer-3", "libmp3lame"}, {"AC-3", "ac3"},
};

// Keeps the candidates in table order and drops those aviCanCarry rejects. The result is empty if
// no candidate passes.
template <size_t N> std::vector<Compressor> available(const Compressor (&candidates)[N]) {
    std::vector<Compressor> out;
    for (const Compressor& c : candidates) {
        if (aviCanCarry(c.encoderName)) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

bool aviCanCarry(const std::string& encoderName) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    if (codec == nullptr || avi == nullptr) {
        return false;
    }
    // avformat_query_codec answers 1 only when the muxer can store the codec. A 0 or a negative
    // "unknown" answer both count as no here.
    return avformat_query_codec(avi, codec->id, FF_COMPLIANCE_NORMAL) == 1;
}

int firstPreferred(const std::vector<Compressor>& list, const std::vector<std::string>& preferred) {
    for (const std::string& encoder : preferred) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].encoderName == encoder) {
                return int(i);
            }
        }
    }
    // Also returns 0 when the list is empty or holds none of the preferred encoders, so a caller
    // must check the list's size before indexing with it.
    return 0;
}

int defaultAviVideoCompressor() {
    return firstPreferred(aviVideoCompressors(), {"mjpeg"});
}

int defaultAviAudioCompressor() {
    return firstPreferred(aviAudioCompressors(), {"pcm_s16le"});
}

const std::vector<Compressor>& aviVideoCompressors() {
    // The static is initialised only on the first call, so the FFmpeg queries run once per list.
    static const std::vector<Compressor> list = available(kVideoCandidates);
    return list;
}

const std::vector<Compressor>& aviAudioCompressors() {
    static const std::vector<Compressor> list = available(kAudioCandidates);
    return list;
}

} // namespace media
