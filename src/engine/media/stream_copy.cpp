/*
 * Writes a timeline's clips into one output without decoding them. addStreams opens the first
 * clip, checks that the container accepts its picture and sound codecs, and makes one output
 * stream for each. It also keeps that clip's codec parameters as the reference every later clip
 * must match. copy then walks the clips in order: copyClip checks each later clip against those
 * references, seeks to the key picture at or before the clip's start, and moves packet times so
 * each clip follows the one before. offsetSec_ carries the output position from clip to clip, and
 * lastVideoDts_/lastAudioDts_ keep decode times rising across the joins. addStreams must run
 * before copy, with the output header written between them.
 */
#include "stream_copy.h"

#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace media::detail {

namespace {

// Only the last part of the path is used, for messages.
std::string fileNameOf(const std::string& path) {
    return toFsPath(path).filename().string();
}

// The container's name as the format list shows it.
std::string containerName(const AVOutputFormat* format) {
    // Only these three muxers are renamed; any other keeps the muxer's own short name.
    const std::string name = format->name;
    if (name == "matroska") {
        return "MKV";
    }
    if (name == "mp4") {
        return "MP4";
    }
    if (name == "ipod") {
        return "M4A";
    }
    return name;
}

// avformat_query_codec gives 1 only when the muxer is known to take the codec; 0 and negative
// answers count as no, and an unknown muxer name gives false.
bool containerTakes(const char* muxer, AVCodecID codec) {
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    return format && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// For messages, e.g. "h264 1920x1080" for pictures, and rate plus channel count for anything else.
std::string describe(const AVCodecParameters* par) {
    std::string text = avcodec_get_name(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        text += " " + std::to_string(par->width) + "x" + std::to_string(par->height);
    } else {
        text += " " + std::to_string(par->sample_rate) + " Hz " +
                std::to_string(par->ch_layout.nb_channels) + " ch";
    }
    return text;
}

// Packets of two streams can follow each other in one output stream only when
// a decoder set up for the first reads the second as well.
bool alike(const AVCodecParameters* a, const AVCodecParameters* b) {
    // Codec and extradata must match byte for byte. After that, pictures compare size and pixel
    // format, and anything else compares sample rate and channel count.
    if (a->codec_id != b->codec_id || a->extradata_size != b->extradata_size ||
        (a->extradata_size > 0 &&
         std::memcmp(a->extradata, b->extradata, a->extradata_size) != 0)) {
        return false;
    }
    if (a->codec_type == AVMEDIA_TYPE_VIDEO) {
        return a->width == b->width && a->height == b->height && a->format == b->format;
    }
    return a->sample_rate == b->sample_rate && a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// Packets cannot be cut between key pictures: a copy from `startSec` begins at
// the key picture at or before it. Seeks `input` there and returns that
// picture's time in the file (startSec itself without a picture stream).
double seekToCopyStart(AVFormatContext* input, int videoIndex, double startSec) {
    // A start at or before zero copies from the file's beginning, with no seek at all.
    if (startSec <= 0.0) {
        return 0.0;
    }
    // The target is in AV_TIME_BASE units from the file's own start time, e.g. start_time 1.4 s
    // and startSec 10 give 11 400 000.
    const int64_t startUs = (input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time) +
                            std::llround(startSec * AV_TIME_BASE);
    // Stream -1 with AVSEEK_FLAG_BACKWARD lands at a seek point at or before the target. It is
    // done twice because reading the first picture below moves the input past it.
    auto seek = [&] { av_seek_frame(input, -1, startUs, AVSEEK_FLAG_BACKWARD); };
    seek();
    // Without a picture stream, copyClip trims the sound by time, so the asked start stands.
    if (videoIndex < 0) {
        return startSec;
    }
    // The first picture the seek lands on says where; then back there for the copy.
    double fromSec = startSec;
    PacketPtr packet = makePacket();
    while (av_read_frame(input, packet.get()) >= 0) {
        const bool picture = packet->stream_index == videoIndex;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (picture && ts != AV_NOPTS_VALUE) {
            const AVStream* stream = input->streams[videoIndex];
            // The picture's time from its stream's start, kept no later than startSec and no
            // earlier than 0, e.g. a key picture at 8.0 s for a start of 10 s gives 8.0.
            fromSec =
                std::min(startSec, (ts - startOffsetIn(input, stream)) * av_q2d(stream->time_base));
            fromSec = std::max(0.0, fromSec);
            av_packet_unref(packet.get());
            break;
        }
        av_packet_unref(packet.get());
    }
    // Back to the same point, so the copy reads the picture just looked at.
    seek();
    return fromSec;
}

} // namespace

// Opens each clip's file in turn. The first sound stream's parameters are copied into first, and
// every later stream must have the codec named codec and be alike to first. A file that cannot be
// opened, has no sound or differs ends the loop with false.
bool soundIsAlready(const Timeline& timeline, const std::string& codec) {
    if (timeline.audioClips().empty()) {
        return false;
    }
    InterruptState interrupt;
    // One interrupt state with one deadline, 30 s from now, serves every file opened below.
    interrupt.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    AVCodecParameters* first = avcodec_parameters_alloc();
    // A failed allocation leaves ok false, so the first clip opens nothing, finds no stream and
    // breaks.
    bool ok = first != nullptr;
    bool haveFirst = false;
    for (const Clip& clip : timeline.audioClips()) {
        std::string error;
        InputPtr input = ok ? openInputFile(clip.path, &interrupt, error) : InputPtr();
        const int index = input ? findAudioStream(input.get()) : -1;
        if (index < 0) {
            ok = false;
            break;
        }
        const AVCodecParameters* par = input->streams[index]->codecpar;
        if (avcodec_get_name(par->codec_id) != codec || (haveFirst && !alike(first, par))) {
            ok = false;
            break;
        }
        if (!haveFirst) {
            // A failed copy sets ok false, so the next clip opens nothing and the loop ends with
            // false.
            haveFirst = avcodec_parameters_copy(first, par) >= 0;
            ok = haveFirst;
        }
    }
    avcodec_parameters_free(&first);
    return ok;
}

StreamCopy::StreamCopy(const Timeline& timeline, CopiedTracks tracks, std::string outputPath,
                       RenderShared& shared)
    : timeline_(timeline), tracks_(tracks), outputPath_(std::move(outputPath)), shared_(shared) {
    // interrupt_ carries a pointer to the shared abort flag and is handed to every openInputFile
    // call this object makes.
    interrupt_.abort = &shared_.abort;
}

StreamCopy::~StreamCopy() {
    // avcodec_parameters_free takes a null pointer, so this holds even when addStreams never ran
    // or stopped midway.
    avcodec_parameters_free(&videoFirst_);
    avcodec_parameters_free(&audioFirst_);
}

const std::vector<Clip>& StreamCopy::clips() const {
    // A copy with pictures follows the video track's clips, and its sound comes from those same
    // files. A sound-only copy follows the audio track's clips.
    return tracks_.video ? timeline_.videoClips() : timeline_.audioClips();
}

// Only the first clip decides which output streams exist; copyClip checks each later clip against
// it.
bool StreamCopy::addStreams(AVFormatContext* output, std::string& error) {
    if (clips().empty()) {
        error = "Timeline is empty";
        return false;
    }
    const Clip& firstClip = clips().front();
    InputPtr input = openInputFile(firstClip.path, &interrupt_, error);
    if (!input) {
        return false;
    }
    const int videoIndex = tracks_.video ? findVideoStream(input.get()) : -1;
    const int audioIndex = tracks_.audio ? findAudioStream(input.get()) : -1;
    // A track asked for but absent from the first clip is left out without an error, unless
    // neither track is found.
    if (videoIndex < 0 && audioIndex < 0) {
        error = fileNameOf(firstClip.path) + " has no picture or sound to keep";
        return false;
    }
    const std::string here = containerName(output->oformat);
    for (const int index : {videoIndex, audioIndex}) {
        if (index < 0) {
            continue;
        }
        const AVStream* in = input->streams[index];
        const AVCodecParameters* par = in->codecpar;
        // When the container refuses the codec, the message suggests the other keep-streams
        // container if that one takes the codec, else a converting format. MP4 outputs point at
        // MKV, and every other output points at MP4.
        if (avformat_query_codec(output->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
            const char* other = here == "MP4" ? "matroska" : "mp4";
            const std::string otherName = here == "MP4" ? "MKV" : "MP4";
            error = std::string("The ") + (video ? "video" : "sound") + " stream of " +
                    fileNameOf(firstClip.path) + " (" + avcodec_get_name(par->codec_id) +
                    ") cannot go into " + here + " without re-encoding; ";
            error += containerTakes(other, par->codec_id)
                         ? "choose \"Keep the original streams (" + otherName + ")\" instead"
                         : std::string("choose a format that converts it, such as \"MP4 (H.264)\"");
            return false;
        }
        AVStream* out = avformat_new_stream(output, nullptr);
        // first refers to videoFirst_ or audioFirst_, so the allocation lands in the member the
        // destructor frees.
        AVCodecParameters*& first = index == videoIndex ? videoFirst_ : audioFirst_;
        first = avcodec_parameters_alloc();
        if (!out || !first || avcodec_parameters_copy(out->codecpar, par) < 0 ||
            avcodec_parameters_copy(first, par) < 0) {
            error = "Out of memory";
            return false;
        }
        out->codecpar->codec_tag = 0; // the source container's tag means nothing here
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        // Only the default flag of the source's disposition is carried over.
        out->disposition = in->disposition & AV_DISPOSITION_DEFAULT;
        for (int i = 0; i < in->nb_side_data; ++i) {
            const AVPacketSideData& sd = in->side_data[i]; // the turn of a phone's picture
            // An item whose allocation fails is skipped, not treated as an error.
            if (uint8_t* dst = av_stream_new_side_data(out, sd.type, sd.size)) {
                std::memcpy(dst, sd.data, sd.size);
            }
        }
        (index == videoIndex ? videoOut_ : audioOut_) = out;
    }
    // Kept open so copyClip reuses it for the first clip.
    firstInput_ = std::move(input);
    return true;
}

bool StreamCopy::copy(AVFormatContext* output, const std::function<void(double)>& progress,
                      const std::function<bool()>& cancelled) {
    // Clips are copied strictly in order, and the first failure or cancel stops the rest;
    // offsetSec_ moves on inside copyClip.
    bool first = true;
    for (const Clip& clip : clips()) {
        if (!copyClip(output, clip, first, progress, cancelled)) {
            return false;
        }
        first = false;
    }
    return true;
}

bool StreamCopy::copyClip(AVFormatContext* output, const Clip& clip, bool first,
                          const std::function<void(double)>& progress,
                          const std::function<bool()>& cancelled) {
    std::string error;
    // The first clip is still open from addStreams: opening a file again costs
    // as much as copying a short one.
    InputPtr input = first && firstInput_ ? std::move(firstInput_)
                                          : openInputFile(clip.path, &interrupt_, error);
    if (!input) {
        shared_.fail(error);
        return false;
    }
    // Streams are looked up again in every file, because their indexes may differ between clips.
    const int videoIndex = videoOut_ ? findVideoStream(input.get()) : -1;
    const int audioIndex = audioOut_ ? findAudioStream(input.get()) : -1;
    if (!first) {
        // One output stream is set up once: every clip must fit the first one's setup.
        const std::string name = fileNameOf(clip.path);
        const char* ending =
            "; the streams can be kept only when every clip's are alike: choose a format that "
            "converts them";
        if (videoOut_ && videoIndex < 0) {
            shared_.fail(name + " has no picture, unlike the first clip" + ending);
            return false;
        }
        if (audioOut_ && audioIndex < 0) {
            shared_.fail(name + " has no sound, unlike the first clip" + ending);
            return false;
        }
        // Each pair is a stream index with its reference parameters; a stream not copied has index
        // -1 and is skipped.
        for (const auto& [index, reference] :
             {std::pair{videoIndex, videoFirst_}, std::pair{audioIndex, audioFirst_}}) {
            if (index >= 0 && !alike(reference, input->streams[index]->codecpar)) {
                const AVCodecParameters* par = input->streams[index]->codecpar;
                shared_.fail(name + "'s " +
                             (par->codec_type == AVMEDIA_TYPE_VIDEO ? "picture" : "sound") + " (" +
                             describe(par) + ") differs from the first clip's (" +
                             describe(reference) + ")" + ending);
                return false;
            }
        }
    }
    // The copy of a cut clip begins at the key picture at or before its start,
    // which lands where the clip begins in the output: no picture is lost to a
    // decoder waiting for its key, and the sound before it is left out.
    const double fromSec = seekToCopyStart(input.get(), videoIndex, clip.startSec);
    // The length is counted from the key picture, not the asked start, e.g. a clip cut from 10 to
    // 20 s whose key picture is at 8 s copies 12 s.
    const double lengthSec = clip.endSec - fromSec;
    bool videoDone = videoIndex < 0;
    bool audioDone = audioIndex < 0;
    // endSec starts where the clip should end; packets reaching further push it later below.
    double endSec = offsetSec_ + lengthSec;
    PacketPtr packet = makePacket();
    // The loop ends when each copied stream has shown a packet at or past lengthSec, at end of
    // file, or on a read error.
    while (!videoDone || !audioDone) {
        if (cancelled()) {
            return false;
        }
        const int ret = av_read_frame(input.get(), packet.get());
        if (ret == AVERROR_EOF) {
            break;
        }
        if (ret < 0) {
            // A read error while the shared abort flag is set means stopped. Otherwise the clip is
            // noted as damaged and what was copied so far stands.
            if (shared_.abort) {
                return false;
            }
            shared_.noteDamaged(clip.path); // the rest of a cut-off file is not there
            break;
        }
        const bool isVideo = packet->stream_index == videoIndex && videoIndex >= 0;
        const bool isAudio = packet->stream_index == audioIndex && audioIndex >= 0;
        int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // Packets of streams not copied, and packets with neither pts nor dts, are dropped.
        if ((!isVideo && !isAudio) || ts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream* in = input->streams[packet->stream_index];
        AVStream* out = isVideo ? videoOut_ : audioOut_;
        // A packet marked corrupt is still written; only the clip is noted.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            shared_.noteDamaged(clip.path);
        }
        const int64_t startTs = startOffsetIn(input.get(), in);
        // atSec is the packet's place in this clip's copy, e.g. a packet 9.0 s into its stream
        // with fromSec 8.0 gives 1.0.
        const double atSec = (ts - startTs) * av_q2d(in->time_base) - fromSec;
        // In a cut clip, sound that ends at or before the key picture is dropped; a packet
        // straddling it is kept.
        if (isAudio && clip.startSec > 0.0 &&
            atSec + std::max<int64_t>(packet->duration, 0) * av_q2d(in->time_base) <= 0.0) {
            av_packet_unref(packet.get()); // sound wholly before the copy's start
            continue;
        }
        // A packet at or past the end marks its stream done; reading goes on until the other
        // copied stream is done too.
        if (atSec >= lengthSec) {
            (isVideo ? videoDone : audioDone) = true;
            av_packet_unref(packet.get());
            continue;
        }
        // shift moves fromSec to offsetSec_ and takes away the stream's start offset, e.g.
        // offsetSec_ 30, fromSec 8, time base 1/90000 and startTs 0 give 1 980 000 ticks.
        const int64_t shift = av_rescale_q(std::llround((offsetSec_ - fromSec) * AV_TIME_BASE),
                                           AVRational{1, AV_TIME_BASE}, in->time_base) -
                              startTs;
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts += shift;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts += shift;
        }
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        // A clip's first packets may reach back over the last one's end.
        int64_t& lastDts = isVideo ? lastVideoDts_ : lastAudioDts_;
        if (packet->dts != AV_NOPTS_VALUE) {
            // A dts at or before the last one written becomes last+1 in the output time base, and
            // a pts behind it is raised to match, so decode times keep rising as the muxer needs.
            if (lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts) {
                packet->dts = lastDts + 1;
                if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) {
                    packet->pts = packet->dts;
                }
            }
            lastDts = packet->dts;
        }
        const int64_t outTs = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const double outSec =
            (outTs + std::max<int64_t>(packet->duration, 0)) * av_q2d(out->time_base);
        // endSec takes the furthest packet end of either stream, so the next clip starts after
        // both.
        endSec = std::max(endSec, outSec);
        packet->stream_index = out->index;
        // The input's byte position means nothing in the output.
        packet->pos = -1;
        const int written = av_interleaved_write_frame(output, packet.get());
        if (written < 0) {
            // A write that failed because of a cancel is not reported as an error.
            if (!cancelled()) {
                shared_.fail("Cannot write " + outputPath_ + ": " + errorText(written));
            }
            return false;
        }
        // Progress is the output position, clamped to the timeline's length.
        progress(std::clamp(offsetSec_ + atSec, 0.0, timeline_.durationSec()));
    }
    // The next clip starts where this one's furthest packet ended, which can be past offsetSec_
    // plus lengthSec.
    offsetSec_ = endSec;
    return true;
}

} // namespace media::detail

namespace media {

// Where a copy of path from startSec would really begin. A file that cannot be opened within 15 s
// gives startSec back unchanged, and a start at or before 0 gives 0 without opening anything.
double copyStartSec(const std::string& path, double startSec) {
    if (startSec <= 0.0) {
        return 0.0;
    }
    detail::InterruptState interrupt;
    interrupt.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string error;
    detail::InputPtr input = detail::openInputFile(path, &interrupt, error);
    if (!input) {
        return startSec;
    }
    return detail::seekToCopyStart(input.get(), detail::findVideoStream(input.get()), startSec);
}

} // namespace media
