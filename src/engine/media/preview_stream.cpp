#include "preview_stream.h"

#include "ffmpeg_util.h"
#include "track_producers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace media {

namespace {

using namespace detail;

constexpr std::size_t kPictureQueue = 6;
constexpr std::size_t kSoundQueue = 48;
constexpr int kDecodeThreads = 2;
constexpr double kMaxPreviewRate = 60.0;

AVSampleFormat toAv(SampleType type) {
    switch (type) {
    case SampleType::UInt8:
        return AV_SAMPLE_FMT_U8;
    case SampleType::Int32:
        return AV_SAMPLE_FMT_S32;
    case SampleType::Float32:
        return AV_SAMPLE_FMT_FLT;
    case SampleType::Int16:
        break;
    }
    return AV_SAMPLE_FMT_S16;
}

int even(double value) {
    return std::max(2, int(std::lround(value / 2.0)) * 2);
}

} // namespace

int PreviewFormat::bytesPerSampleFrame() const {
    return av_get_bytes_per_sample(toAv(sampleType)) * channels;
}

PreviewFormat previewFormatFor(const Timeline& timeline, int maxWidthPx, int maxHeightPx) {
    PreviewFormat format;
    if (timeline.videoClips().empty()) {
        return format;
    }
    InterruptState interrupt;
    interrupt.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string error;
    InputPtr input = openInputFile(timeline.videoClips().front().path, &interrupt, error);
    const int index = input ? findVideoStream(input.get()) : -1;
    if (index < 0) {
        return format;
    }
    const AVStream* stream = input->streams[index];
    const ShownSize shown = shownSizeOf(input.get(), index);
    const double scale = std::min({1.0, maxWidthPx / shown.widthPx, maxHeightPx / shown.heightPx});
    format.widthPx = even(shown.widthPx * scale);
    format.heightPx = even(shown.heightPx * scale);
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream->r_frame_rate;
    }
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1.0) {
        if (av_q2d(rate) > kMaxPreviewRate) {
            rate = AVRational{int(kMaxPreviewRate), 1};
        }
        format.frameRateNum = rate.num;
        format.frameRateDen = rate.den;
    }
    return format;
}

std::vector<Clip> clipsFrom(const std::vector<Clip>& clips, double fromSec) {
    std::vector<Clip> rest;
    double clipStartSec = 0.0;
    for (const Clip& clip : clips) {
        const double lengthSec = clip.endSec - clip.startSec;
        const double clipEndSec = clipStartSec + lengthSec;
        if (clipEndSec > fromSec) {
            Clip cut = clip;
            cut.startSec += std::max(0.0, fromSec - clipStartSec);
            rest.push_back(cut);
        }
        clipStartSec = clipEndSec;
    }
    return rest;
}

struct PreviewStream::Impl {
    RenderShared shared;
    BoundedQueue<FramePtr> pictures{kPictureQueue};
    BoundedQueue<FramePtr> sound{kSoundQueue};
    AudioTarget audioTarget;
    std::unique_ptr<VideoTrackProducer> videoProducer;
    std::unique_ptr<AudioTrackProducer> audioProducer;
    std::thread videoThread;
    std::thread audioThread;
    FramePtr current;

    std::mutex soundMutex;
    FramePtr soundFrame;
    int soundOffset = 0;
    std::atomic<bool> soundDone{false};

    void stop() {
        shared.abort = true;
        pictures.abort();
        sound.abort();
    }

    ~Impl() {
        stop();
        if (videoThread.joinable()) {
            videoThread.join();
        }
        if (audioThread.joinable()) {
            audioThread.join();
        }
        av_channel_layout_uninit(&audioTarget.layout);
    }
};

PreviewStream::PreviewStream(const Timeline& timeline, const PreviewFormat& format, double startSec,
                             bool withSound, std::function<void()> onThreadStart)
    : impl_(std::make_unique<Impl>()), format_(format) {
    const double fps = double(format.frameRateNum) / format.frameRateDen;
    endSec_ = timeline.durationSec();
    startSec_ = std::clamp(startSec, 0.0, std::max(0.0, endSec_ - 1.0 / fps));
    const double lengthSec = endSec_ - startSec_;

    VideoTarget video;
    video.widthPx = format.widthPx;
    video.heightPx = format.heightPx;
    video.pixelFormat = AV_PIX_FMT_YUV420P;
    video.frameRate = AVRational{format.frameRateNum, format.frameRateDen};
    video.threads = kDecodeThreads;
    const int64_t frames = std::max<int64_t>(1, std::llround(lengthSec * fps));
    impl_->videoProducer = std::make_unique<VideoTrackProducer>(
        clipsFrom(timeline.videoClips(), startSec_), video, frames, impl_->shared, impl_->pictures);

    Impl& impl = *impl_;
    if (withSound) {
        impl.audioTarget.sampleRateHz = format.sampleRateHz;
        impl.audioTarget.sampleFormat = toAv(format.sampleType);
        av_channel_layout_default(&impl.audioTarget.layout, format.channels);
        impl.audioTarget.threads = 1;
        impl.audioProducer = std::make_unique<AudioTrackProducer>(
            clipsFrom(timeline.audioClips(), startSec_), impl.audioTarget,
            std::llround(lengthSec * format.sampleRateHz), impl.shared,
            [&impl](FramePtr frame) { return impl.sound.push(std::move(frame)); });
    } else {
        impl.soundDone = true;
    }
    try {
        impl.videoThread = std::thread([&impl, onThreadStart] {
            if (onThreadStart) {
                onThreadStart();
            }
            impl.videoProducer->run();
        });
        if (impl.audioProducer) {
            impl.audioThread = std::thread([&impl, onThreadStart] {
                if (onThreadStart) {
                    onThreadStart();
                }
                impl.audioProducer->run();
                impl.sound.close();
            });
        }
    } catch (const std::system_error&) {
        // The system has no thread to spare: the stream ends at once, with a reason.
        impl.shared.fail("Cannot start the preview: the system refused a thread");
        impl.stop();
    }
}

PreviewStream::~PreviewStream() = default;

PreviewStream::Next PreviewStream::nextPicture(std::chrono::milliseconds wait) {
    FramePtr frame;
    switch (impl_->pictures.pop(frame, wait)) {
    case BoundedQueue<FramePtr>::Pop::Timeout:
        return Next::NotYet;
    case BoundedQueue<FramePtr>::Pop::Closed:
        return Next::End;
    case BoundedQueue<FramePtr>::Pop::Item:
        break;
    }
    impl_->current = std::move(frame);
    const AVFrame* f = impl_->current.get();
    view_.timeSec = startSec_ + double(f->pts) * format_.frameSec();
    view_.widthPx = f->width;
    view_.heightPx = f->height;
    for (int i = 0; i < 3; ++i) {
        view_.planes[i] = f->data[i];
        view_.strides[i] = f->linesize[i];
    }
    return Next::Picture;
}

std::size_t PreviewStream::readSound(std::uint8_t* out, std::size_t frames) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.soundMutex);
    const int frameBytes = format_.bytesPerSampleFrame();
    std::size_t copied = 0;
    while (copied < frames) {
        if (!impl.soundFrame) {
            const auto popped = impl.sound.pop(impl.soundFrame, std::chrono::milliseconds(0));
            if (popped == BoundedQueue<FramePtr>::Pop::Closed) {
                impl.soundDone = true;
            }
            if (popped != BoundedQueue<FramePtr>::Pop::Item) {
                break;
            }
            impl.soundOffset = 0;
        }
        const AVFrame* f = impl.soundFrame.get();
        const std::size_t take =
            std::min<std::size_t>(frames - copied, std::size_t(f->nb_samples - impl.soundOffset));
        std::memcpy(out + copied * frameBytes,
                    f->data[0] + std::size_t(impl.soundOffset) * frameBytes, take * frameBytes);
        copied += take;
        impl.soundOffset += int(take);
        if (impl.soundOffset >= f->nb_samples) {
            impl.soundFrame.reset();
        }
    }
    return copied;
}

bool PreviewStream::soundEnded() const {
    return impl_->soundDone;
}

void PreviewStream::stop() {
    impl_->stop();
}

std::string PreviewStream::error() const {
    return impl_->shared.firstError();
}

} // namespace media
