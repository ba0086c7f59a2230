#include "render.h"

#include "audio_encoder_stage.h"
#include "encoding_plan.h"
#include "ffmpeg_util.h"
#include "staged_files.h"
#include "stream_copy.h"
#include "track_producers.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace media {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr std::size_t kVideoQueueFrames = 8;
constexpr std::size_t kAudioQueuePackets = 256;
constexpr std::size_t kAudioQueueFrames = 64;

struct OutputDeleter {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->pb) {
            avio_closep(&ctx->pb);
        }
        avformat_free_context(ctx);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// The display shape of a file's picture, 0 when it has none.
double displayAspectOf(const std::string& path) {
    InterruptState interrupt;
    interrupt.deadline = Clock::now() + std::chrono::seconds(15);
    std::string error;
    InputPtr input = openInputFile(path, &interrupt, error);
    if (!input) {
        return 0.0;
    }
    const int index = findVideoStream(input.get());
    if (index < 0) {
        return 0.0;
    }
    const ShownSize shown = shownSizeOf(input.get(), index);
    return shown.widthPx / shown.heightPx;
}

// The sample rate of a file's sound, 0 when it has none.
int sampleRateOf(const std::string& path) {
    InterruptState interrupt;
    interrupt.deadline = Clock::now() + std::chrono::seconds(15);
    std::string error;
    InputPtr input = openInputFile(path, &interrupt, error);
    const int index = input ? findAudioStream(input.get()) : -1;
    return index < 0 ? 0 : input->streams[index]->codecpar->sample_rate;
}

// Today's outputs (codes from 200 on) keep the source's sample rate where
// they encode sound; the kept streams encode nothing.
bool keepsSourceRate(OutputKind kind) {
    return int(kind) >= int(OutputKind::Mp4H264) && kind != OutputKind::KeepMkv &&
           kind != OutputKind::KeepMp4;
}

std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

AVDictionary* toDictionary(const OptionList& options) {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options) {
        av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    }
    return dict;
}

void copyCodedSideData(const AVCodecContext* encoder, AVStream* stream) {
    // The MPEG muxers size their buffers from the encoder's buffer properties.
    for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = encoder->coded_side_data[i];
        uint8_t* dst = av_stream_new_side_data(stream, sd.type, sd.size);
        if (dst) {
            std::memcpy(dst, sd.data, sd.size);
        }
    }
}

// A pass of an encoding to a size: the analysis pass (its file is thrown
// away) or a final one, at a video bit rate of its own.
struct PassSetup {
    int pass = 0;                    // 0: a single pass; 1: analysis; 2: final
    int64_t videoBitRate = 0;        // replaces the plan's quality; 0: the plan's
    std::string logPath;             // where x264 and x265 keep their analysis
    std::string statsIn;             // libvpx's analysis, for the final pass
    std::string* statsOut = nullptr; // receives libvpx's analysis
};

class Render {
public:
    Render(const Timeline& timeline, const OutputSettings& settings, std::string outputPath,
           const RenderObserver& observer, const std::atomic<bool>* cancel)
        : timeline_(timeline), settings_(settings), outputPath_(std::move(outputPath)),
          observer_(observer), cancel_(cancel) {}

    ~Render() {
        stopProducers();
        output_.reset(); // closes the file before it is removed
        if (!tempPath_.empty() && !staged_) {
            std::error_code ec;
            std::filesystem::remove(tempPath_, ec);
        }
    }

    // Leaves the finished file staged rather than renaming it into place.
    void keepStaged() { keepStaged_ = true; }
    void setPass(PassSetup pass) { pass_ = std::move(pass); }

    RenderResult run() {
        RenderResult result;
        if (timeline_.empty() || timeline_.durationSec() <= 0.0) {
            result.error = "Timeline is empty";
            return result;
        }
        totalSec_ = timeline_.durationSec();
        double aspect = 0.0;
        const OutputKind kind = settings_.kind;
        const bool shapeMatters =
            kind == OutputKind::DvdNtsc || kind == OutputKind::DvdPal || kind == OutputKind::Psp;
        if (shapeMatters && !timeline_.videoClips().empty()) {
            aspect = displayAspectOf(timeline_.videoClips().front().path);
        }
        int sourceRateHz = 0;
        if (keepsSourceRate(kind) && !timeline_.audioClips().empty()) {
            sourceRateHz = sampleRateOf(timeline_.audioClips().front().path);
        }
        plan_ = planEncoding(settings_, aspect, sourceRateHz);
        if (!plan_.error.empty()) {
            result.error = plan_.error;
            return result;
        }
        if (pass_.videoBitRate > 0) {
            VideoPlan& v = plan_.video;
            v.bitRate = pass_.videoBitRate;
            std::erase_if(v.encoderOptions, [](const auto& o) { return o.first == "crf"; });
        }
        if (pass_.pass == 1) {
            plan_.audio.encoder.clear(); // the analysis looks at the picture only
        }
        const bool copySound =
            !plan_.copiedSoundCodec.empty() && soundIsAlready(timeline_, plan_.copiedSoundCodec);
        std::unique_ptr<StreamCopy> copy;
        if (plan_.copyStreams || copySound) {
            copy = std::make_unique<StreamCopy>(
                timeline_, CopiedTracks{.video = plan_.copyStreams, .audio = true}, outputPath_,
                shared_);
            if (!openOutput(result.error) || !copy->addStreams(output_.get(), result.error) ||
                !writeHeader(result.error)) {
                return result;
            }
        } else if (!openOutput(result.error) || !openVideoEncoder(result.error) ||
                   !openAudioEncoder(result.error) || !writeHeader(result.error)) {
            return result;
        }
        try {
            if (copy) {
                copy->copy(
                    output_.get(),
                    [this](double positionSec) {
                        if (Clock::now() - lastReport_ >= kProgressInterval) {
                            report(positionSec);
                        }
                    },
                    [this] { return cancelRequested(); });
            } else if (videoEncoder_) {
                startProducers();
                mainLoop();
            } else {
                soundOnlyLoop();
            }
        } catch (const std::system_error&) {
            // No thread to be had: the threads already started are stopped below.
            shared_.fail("Cannot save: the system could not start a thread");
        }
        stopProducers();
        if (pass_.pass == 1 && pass_.statsOut && videoEncoder_ && videoEncoder_->stats_out) {
            *pass_.statsOut = videoEncoder_->stats_out;
        }
        if (cancelled_) {
            result.cancelled = true;
            result.error = "Cancelled";
            return result;
        }
        if (const std::string error = shared_.firstError(); !error.empty()) {
            result.error = error;
            return result;
        }
        if (!finish(result.error)) {
            return result;
        }
        if (keepStaged_) {
            staged_ = true;
            result.stagedPath = utf8(tempPath_);
        } else if (cancelRequested()) {
            // Cancelled while the file was being closed: it is not put in place.
            result.cancelled = true;
            result.error = "Cancelled";
            return result;
        } else if (!commitStaged(utf8(tempPath_), outputPath_, result.error)) {
            return result;
        } else {
            staged_ = true; // renamed: nothing left to remove
        }
        report(totalSec_);
        result.ok = true;
        result.damagedFiles = shared_.damagedFiles();
        return result;
    }

private:
    bool openOutput(std::string& error) {
        const auto target = toFsPath(outputPath_);
        auto folder = target.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        if (target.filename().empty()) {
            error = "Cannot write " + outputPath_ + ": no file name";
            return false;
        }
        tempPath_ = folder / toFsPath(stagedNameFor(target));
        const std::string url = "file:" + utf8(tempPath_);
        AVFormatContext* ctx = nullptr;
        int ret = avformat_alloc_output_context2(&ctx, nullptr, plan_.muxer.c_str(), url.c_str());
        if (ret < 0 || !ctx) {
            error = "Cannot write " + plan_.muxer + " files: " + errorText(ret);
            tempPath_.clear();
            return false;
        }
        output_.reset(ctx);
        interrupt_.abort = &shared_.abort;
        ctx->interrupt_callback = {interruptCallback, &interrupt_};
        if (plan_.bitexact) {
            ctx->flags |= AVFMT_FLAG_BITEXACT;
        }
        ret = avio_open2(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
        if (ret < 0) {
            error = "Cannot write to folder " + utf8(folder) + ": " + errorText(ret);
            tempPath_.clear(); // nothing was created
            return false;
        }
        hold_ = std::make_unique<StagedFileHold>(tempPath_);
        return true;
    }

    static int interruptCallback(void* opaque) {
        return static_cast<InterruptState*>(opaque)->abort->load() ? 1 : 0;
    }

    bool openVideoEncoder(std::string& error) {
        const VideoPlan& v = plan_.video;
        if (v.encoder.empty()) {
            return true;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name(v.encoder.c_str());
        videoEncoder_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* enc = videoEncoder_.get();
        enc->width = v.widthPx;
        enc->height = v.heightPx;
        enc->pix_fmt = av_get_pix_fmt(v.pixelFormat.c_str());
        enc->framerate = AVRational{v.frameRate.num, v.frameRate.den};
        enc->time_base = av_inv_q(enc->framerate);
        enc->sample_aspect_ratio = AVRational{v.pixelAspect.num, v.pixelAspect.den};
        if (enc->pix_fmt == AV_PIX_FMT_YUVJ420P || enc->pix_fmt == AV_PIX_FMT_YUVJ422P ||
            enc->pix_fmt == AV_PIX_FMT_YUVJ444P) {
            enc->color_range = AVCOL_RANGE_JPEG;
        }
        if (v.bitRate > 0) {
            enc->bit_rate = v.bitRate;
        }
        enc->rc_max_rate = v.maxRate;
        enc->rc_min_rate = v.minRate;
        enc->rc_buffer_size = v.bufferSizeBits;
        if (v.gopSize > 0) {
            enc->gop_size = v.gopSize;
        }
        if (v.maxBFrames >= 0) {
            enc->max_b_frames = v.maxBFrames;
        }
        if (v.refs > 0) {
            enc->refs = v.refs;
        }
        if (v.fixedQuality > 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = FF_QP2LAMBDA * v.fixedQuality;
        }
        enc->thread_count = settings_.threads;
        enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) {
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (v.codecTag.size() == 4) {
            enc->codec_tag = MKTAG(v.codecTag[0], v.codecTag[1], v.codecTag[2], v.codecTag[3]);
        }
        OptionList encoderOptions = v.encoderOptions;
        if (pass_.pass > 0) {
            enc->flags |= pass_.pass == 1 ? AV_CODEC_FLAG_PASS1 : AV_CODEC_FLAG_PASS2;
            if (v.encoder == "libx264") {
                encoderOptions.push_back({"stats", pass_.logPath});
            } else if (v.encoder == "libx265") {
                for (auto& [key, value] : encoderOptions) {
                    if (key == "x265-params") {
                        value += ":pass=" + std::to_string(pass_.pass) + ":stats=" + pass_.logPath;
                    }
                }
            } else if (pass_.pass == 2 && !pass_.statsIn.empty()) {
                enc->stats_in = av_strdup(pass_.statsIn.c_str());
            }
        }
        AVDictionary* options = toDictionary(encoderOptions);
        const int ret = avcodec_open2(enc, codec, &options);
        av_dict_free(&options);
        if (ret < 0) {
            error = "Cannot start the " + v.encoder + " video encoder: " + errorText(ret);
            return false;
        }
        videoStream_ = avformat_new_stream(output_.get(), nullptr);
        if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, enc) < 0) {
            error = "Out of memory";
            return false;
        }
        videoStream_->time_base = enc->time_base;
        videoStream_->avg_frame_rate = enc->framerate;
        videoStream_->r_frame_rate = enc->framerate;
        videoStream_->sample_aspect_ratio = enc->sample_aspect_ratio;
        copyCodedSideData(enc, videoStream_);
        return true;
    }

    bool openAudioEncoder(std::string& error) {
        const AudioPlan& a = plan_.audio;
        if (a.encoder.empty()) {
            return true;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name(a.encoder.c_str());
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* enc = audioEncoder_.get();
        enc->sample_rate = a.sampleRateHz;
        av_channel_layout_default(&enc->ch_layout, a.channels);
        enc->sample_fmt = av_get_sample_fmt(a.sampleFormat.c_str());
        enc->time_base = AVRational{1, a.sampleRateHz};
        if (a.bitRate > 0) {
            enc->bit_rate = a.bitRate;
        }
        enc->thread_count = settings_.threads;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) {
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = toDictionary(a.encoderOptions);
        const int ret = avcodec_open2(enc, codec, &options);
        av_dict_free(&options);
        if (ret < 0) {
            error = "Cannot start the " + a.encoder + " audio encoder: " + errorText(ret);
            return false;
        }
        audioStream_ = avformat_new_stream(output_.get(), nullptr);
        if (!audioStream_ || avcodec_parameters_from_context(audioStream_->codecpar, enc) < 0) {
            error = "Out of memory";
            return false;
        }
        audioStream_->time_base = enc->time_base;
        copyCodedSideData(enc, audioStream_);
        return true;
    }

    bool writeHeader(std::string& error) {
        AVDictionary* options = toDictionary(plan_.muxerOptions);
        const int ret = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (ret < 0) {
            error = "Cannot write " + outputPath_ + ": " + errorText(ret);
            return false;
        }
        return true;
    }

    void startProducers() {
        if (videoEncoder_) {
            const AVCodecContext* enc = videoEncoder_.get();
            VideoTarget target;
            target.widthPx = enc->width;
            target.heightPx = enc->height;
            target.pixelFormat = enc->pix_fmt;
            target.frameRate = enc->framerate;
            target.pixelAspect = enc->sample_aspect_ratio;
            target.threads = settings_.threads;
            totalFrames_ = std::max<int64_t>(1, std::llround(totalSec_ * av_q2d(enc->framerate)));
            videoProducer_ = std::make_unique<VideoTrackProducer>(
                timeline_.videoClips(), target, totalFrames_, shared_, videoQueue_);
            videoThread_ = std::thread([this] { videoProducer_->run(); });
        }
        if (audioEncoder_) {
            audioThread_ = std::thread([this] {
                AudioEncoderStage stage(audioEncoder_.get(), shared_, [this](PacketPtr packet) {
                    return audioQueue_.push(std::move(packet));
                });
                AudioTrackProducer producer(
                    timeline_.audioClips(), audioTarget(), totalSamples(), shared_,
                    [&](FramePtr frame) { return stage.write(frame.get()); });
                producer.run();
                if (!shared_.abort) {
                    stage.finish();
                }
                audioQueue_.close();
            });
        }
    }

    const AudioTarget& audioTarget() {
        audioTarget_.sampleRateHz = audioEncoder_->sample_rate;
        audioTarget_.sampleFormat = audioEncoder_->sample_fmt;
        av_channel_layout_default(&audioTarget_.layout, audioEncoder_->ch_layout.nb_channels);
        audioTarget_.threads = settings_.threads;
        return audioTarget_;
    }

    int64_t totalSamples() const { return std::llround(totalSec_ * audioEncoder_->sample_rate); }

    // Sound only: decoding on a worker, encoding and writing here.
    void soundOnlyLoop() {
        const double tickSec = av_q2d(audioEncoder_->time_base);
        AudioEncoderStage stage(audioEncoder_.get(), shared_, [&](PacketPtr packet) {
            audioWrittenSec_ = (packet->pts + packet->duration) * tickSec;
            return writePacket(std::move(packet), audioEncoder_.get(), audioStream_);
        });
        audioThread_ = std::thread([this] {
            AudioTrackProducer producer(
                timeline_.audioClips(), audioTarget(), totalSamples(), shared_,
                [this](FramePtr frame) { return audioFrames_.push(std::move(frame)); });
            producer.run();
            audioFrames_.close();
        });
        while (!cancelRequested()) {
            FramePtr frame;
            const auto popped = audioFrames_.pop(frame, kWaitSlice);
            if (popped == BoundedQueue<FramePtr>::Pop::Closed) {
                if (!shared_.abort) {
                    stage.finish();
                }
                break;
            }
            if (popped == BoundedQueue<FramePtr>::Pop::Item && !stage.write(frame.get())) {
                break;
            }
            maybeReport(true, false);
        }
        stopProducers();
    }

    void stopProducers() {
        if (videoThread_.joinable() || audioThread_.joinable()) {
            if (shared_.abort) {
                videoQueue_.abort();
                audioQueue_.abort();
                audioFrames_.abort();
            }
        }
        if (videoThread_.joinable()) {
            videoThread_.join();
        }
        if (audioThread_.joinable()) {
            audioThread_.join();
        }
    }

    bool cancelRequested() {
        if (cancel_ && cancel_->load()) {
            cancelled_ = true;
            shared_.abort = true;
        }
        return shared_.abort;
    }

    // Encodes the picture and writes both tracks in time order, each packet as soon
    // as the other track has caught up with it.
    void mainLoop() {
        bool videoDone = !videoEncoder_;
        bool audioDone = !audioEncoder_;
        PacketPtr audioPacket;
        const double videoFrameSec = videoEncoder_ ? av_q2d(videoEncoder_->time_base) : 0.0;
        const double audioTickSec = audioEncoder_ ? av_q2d(audioEncoder_->time_base) : 0.0;
        while (!videoDone || !audioDone || audioPacket) {
            if (cancelRequested()) {
                break;
            }
            if (!audioDone && !audioPacket) {
                const auto popped = audioQueue_.pop(audioPacket, kWaitSlice);
                if (popped == BoundedQueue<PacketPtr>::Pop::Timeout) {
                    continue;
                }
                if (popped == BoundedQueue<PacketPtr>::Pop::Closed) {
                    audioDone = true;
                    continue;
                }
            }
            const double audioSec =
                audioPacket ? audioPacket->pts * audioTickSec : std::numeric_limits<double>::max();
            const double videoSec = videoFramesSent_ * videoFrameSec;
            if (!videoDone && videoSec <= audioSec) {
                FramePtr frame;
                const auto popped = videoQueue_.pop(frame, kWaitSlice);
                if (popped == BoundedQueue<FramePtr>::Pop::Timeout) {
                    continue;
                }
                if (popped == BoundedQueue<FramePtr>::Pop::Closed) {
                    videoDone = true;
                    if (!shared_.abort) {
                        encodeVideo(nullptr);
                    }
                    continue;
                }
                ++videoFramesSent_;
                if (!encodeVideo(frame.get())) {
                    break;
                }
                videoWrittenSec_ = videoFramesSent_ * videoFrameSec;
            } else if (audioPacket) {
                audioWrittenSec_ = (audioPacket->pts + audioPacket->duration) * audioTickSec;
                if (!writePacket(std::move(audioPacket), audioEncoder_.get(), audioStream_)) {
                    break;
                }
            }
            maybeReport(videoDone, audioDone);
        }
    }

    bool encodeVideo(const AVFrame* frame) {
        AVCodecContext* enc = videoEncoder_.get();
        int ret = avcodec_send_frame(enc, frame);
        while (ret >= 0) {
            PacketPtr packet = makePacket();
            ret = avcodec_receive_packet(enc, packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
                return true;
            }
            if (ret >= 0 && !writePacket(std::move(packet), enc, videoStream_)) {
                return false;
            }
        }
        shared_.fail("The " + plan_.video.encoder + " video encoder failed: " + errorText(ret));
        return false;
    }

    bool writePacket(PacketPtr packet, const AVCodecContext* enc, AVStream* stream) {
        av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int ret = av_interleaved_write_frame(output_.get(), packet.get());
        if (ret < 0) {
            if (!cancelRequested()) {
                shared_.fail("Cannot write " + outputPath_ + ": " + errorText(ret));
            }
            return false;
        }
        return true;
    }

    void maybeReport(bool videoDone, bool audioDone) {
        const auto now = Clock::now();
        if (now - lastReport_ < kProgressInterval) {
            return;
        }
        double position = totalSec_;
        if (!videoDone) {
            position = std::min(position, videoWrittenSec_);
        }
        if (!audioDone) {
            position = std::min(position, audioWrittenSec_);
        }
        report(std::clamp(position, 0.0, totalSec_));
    }

    void report(double positionSec) {
        lastReport_ = Clock::now();
        if (observer_.progress) {
            observer_.progress(positionSec, totalSec_);
        }
    }

    bool finish(std::string& error) {
        int ret = av_write_trailer(output_.get());
        if (ret >= 0) {
            ret = avio_closep(&output_->pb);
        }
        if (ret < 0) {
            error = "Cannot write " + outputPath_ + ": " + errorText(ret);
            return false;
        }
        output_.reset();
        return true;
    }

    const Timeline& timeline_;
    const OutputSettings& settings_;
    const std::string outputPath_;
    const RenderObserver& observer_;
    const std::atomic<bool>* cancel_;

    EncodingPlan plan_;
    PassSetup pass_;
    double totalSec_ = 0.0;
    std::filesystem::path tempPath_;
    std::unique_ptr<StagedFileHold> hold_; // a sweep at another start leaves it alone
    bool keepStaged_ = false;
    bool staged_ = false; // the file left the render's hands (kept staged or renamed)
    bool cancelled_ = false;

    RenderShared shared_;
    InterruptState interrupt_;
    OutputPtr output_;
    CodecPtr videoEncoder_;
    CodecPtr audioEncoder_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;

    BoundedQueue<FramePtr> videoQueue_{kVideoQueueFrames};
    BoundedQueue<PacketPtr> audioQueue_{kAudioQueuePackets};
    BoundedQueue<FramePtr> audioFrames_{kAudioQueueFrames};
    AudioTarget audioTarget_;
    std::unique_ptr<VideoTrackProducer> videoProducer_;
    std::thread videoThread_;
    std::thread audioThread_;

    int64_t totalFrames_ = 0;
    int64_t videoFramesSent_ = 0;
    double videoWrittenSec_ = 0.0;
    double audioWrittenSec_ = 0.0;
    Clock::time_point lastReport_{};
};

// "Fit in": what the container adds to the streams, by the output's length.
constexpr double kFitOverheadBytes = 16384;
constexpr double kFitOverheadBytesPerSec = 1500;
// The bit rate aimed at leaves this share of the target free; a file over
// the target, or more than kFitUnder under it, is made again at a corrected rate.
constexpr double kFitAim = 0.985;
constexpr double kFitUnder = 0.03;
constexpr int kFitFinalPasses = 4;
// Below this the picture is no picture any more.
constexpr int64_t kFitMinVideoBitRate = 32000;

bool fitsToSize(const OutputSettings& settings) {
    return settings.fitSizeMB > 0 && takesUserPicture(settings.kind) &&
           int(settings.kind) >= int(OutputKind::Mp4H264);
}

// Megabytes as the user types them (up to two decimals), or rounded up.
std::string megabytes(double bytes, bool up = false) {
    const double mb = up ? std::ceil(bytes / 1e4 - 1e-9) / 100.0 : bytes / 1e6;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mb);
    std::string shown = text;
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

// Encodes the timeline at the video bit rate that makes the file as large as
// the target: an analysis pass where the encoder has one, then final passes
// until the file is at most the target and within kFitUnder of it (the
// largest file under the target when no pass lands in that window).
RenderResult renderFitted(const Timeline& timeline, const OutputSettings& settings,
                          const std::string& outputPath, const RenderObserver& observer,
                          const std::atomic<bool>* cancel, bool keepStaged) {
    RenderResult result;
    const double durationSec = timeline.durationSec();
    const EncodingPlan plan = planEncoding(settings);
    if (!plan.error.empty() || durationSec <= 0.0) {
        result.error = !plan.error.empty() ? plan.error : "Timeline is empty";
        return result;
    }
    const double targetBytes = settings.fitSizeMB * 1e6;
    const double soundBitsPerSec = timeline.audioClips().empty() ? 0.0 : double(plan.audio.bitRate);
    const double otherBytes =
        kFitOverheadBytes + durationSec * (kFitOverheadBytesPerSec + soundBitsPerSec / 8.0);
    double videoBitRate = (targetBytes * kFitAim - otherBytes) * 8.0 / durationSec;
    if (videoBitRate < double(kFitMinVideoBitRate)) {
        const double smallest = (otherBytes + durationSec * kFitMinVideoBitRate / 8.0) / kFitAim;
        result.error = "The file cannot fit in " + megabytes(targetBytes) +
                       " MB: " + "the smallest size that works for this length is " +
                       megabytes(smallest, true) + " MB";
        return result;
    }
    const std::string& encoder = plan.video.encoder;
    const bool analysed = encoder == "libx264" || encoder == "libx265" || encoder == "libvpx-vp9";
    const int passes = (analysed ? 1 : 0) + 1;
    std::error_code ec;
    const std::filesystem::path logPath =
        std::filesystem::temp_directory_path(ec) /
        ("clipharbor-fit-" + std::to_string(std::hash<std::string>{}(outputPath)) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
    auto removeLogs = [&] {
        for (const char* suffix : {"", ".mbtree", ".cutree", ".temp", ".mbtree.temp"}) {
            std::filesystem::remove(utf8(logPath) + suffix, ec);
        }
    };
    // One bar over the passes.
    auto observerFor = [&](int pass) {
        RenderObserver scaled;
        scaled.progress = [&observer, pass, passes](double positionSec, double totalSec) {
            if (observer.progress) {
                const int step = std::min(pass, passes) - 1;
                observer.progress((step * totalSec + positionSec) / passes, totalSec);
            }
        };
        return scaled;
    };
    std::string stats;
    if (analysed) {
        const RenderObserver passObserver = observerFor(1);
        Render job(timeline, settings, outputPath, passObserver, cancel);
        job.keepStaged();
        job.setPass({.pass = 1,
                     .videoBitRate = int64_t(videoBitRate),
                     .logPath = utf8(logPath),
                     .statsOut = &stats});
        RenderResult first = job.run();
        if (!first.stagedPath.empty()) {
            std::filesystem::remove(toFsPath(first.stagedPath), ec);
        }
        if (!first.ok) {
            removeLogs();
            return first;
        }
    }
    RenderResult best;
    double bestBytes = 0;
    for (int attempt = 0; attempt < kFitFinalPasses; ++attempt) {
        const RenderObserver passObserver = observerFor(passes);
        Render job(timeline, settings, outputPath, passObserver, cancel);
        job.keepStaged();
        job.setPass({.pass = analysed ? 2 : 0,
                     .videoBitRate = int64_t(videoBitRate),
                     .logPath = utf8(logPath),
                     .statsIn = stats});
        RenderResult made = job.run();
        if (!made.ok) {
            if (!best.stagedPath.empty()) {
                std::filesystem::remove(toFsPath(best.stagedPath), ec);
            }
            removeLogs();
            return made;
        }
        const double bytes = double(std::filesystem::file_size(toFsPath(made.stagedPath), ec));
        if (bytes <= targetBytes && bytes > bestBytes) {
            if (!best.stagedPath.empty()) {
                std::filesystem::remove(toFsPath(best.stagedPath), ec);
            }
            best = std::move(made);
            bestBytes = bytes;
        } else {
            std::filesystem::remove(toFsPath(made.stagedPath), ec);
        }
        if (bestBytes >= targetBytes * (1.0 - kFitUnder)) {
            break;
        }
        // The picture's share scaled by how far off the whole file was.
        const double pictureBytes = std::max(1.0, bytes - otherBytes);
        videoBitRate *= std::max(0.05, (targetBytes * kFitAim - otherBytes) / pictureBytes);
        videoBitRate = std::max(videoBitRate, double(kFitMinVideoBitRate));
    }
    removeLogs();
    if (best.stagedPath.empty()) {
        result.error = "The file could not be made to fit in " + megabytes(targetBytes) + " MB";
        return result;
    }
    if (keepStaged) {
        return best;
    }
    if (cancel && cancel->load()) {
        std::filesystem::remove(toFsPath(best.stagedPath), ec);
        result.cancelled = true;
        result.error = "Cancelled";
        return result;
    }
    if (!commitStaged(best.stagedPath, outputPath, result.error)) {
        std::filesystem::remove(toFsPath(best.stagedPath), ec);
        return result;
    }
    best.stagedPath.clear();
    return best;
}

} // namespace

RenderResult render(const Timeline& timeline, const OutputSettings& settings,
                    const std::string& outputPath, const RenderObserver& observer,
                    const std::atomic<bool>* cancel) {
    if (fitsToSize(settings)) {
        return renderFitted(timeline, settings, outputPath, observer, cancel, false);
    }
    Render job(timeline, settings, outputPath, observer, cancel);
    return job.run();
}

RenderResult renderStaged(const Timeline& timeline, const OutputSettings& settings,
                          const std::string& outputPath, const RenderObserver& observer,
                          const std::atomic<bool>* cancel) {
    if (fitsToSize(settings)) {
        return renderFitted(timeline, settings, outputPath, observer, cancel, true);
    }
    Render job(timeline, settings, outputPath, observer, cancel);
    job.keepStaged();
    return job.run();
}

} // namespace media
