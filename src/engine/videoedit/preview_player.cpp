#include "preview_player.h"

#include "play_clock.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#define NOMINMAX // std::min and std::max stay usable
#include <windows.h>
#endif

namespace videoedit {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The largest picture the preview decodes; larger clips are scaled down to it.
constexpr int kPreviewMaxWidthPx = 1280;
constexpr int kPreviewMaxHeightPx = 720;
constexpr int kReportIntervalMs = 100;
constexpr auto kPictureWait = std::chrono::milliseconds(20);
constexpr auto kLongestSleep = std::chrono::milliseconds(5);
// A sound device whose clock stands still this long is given up on for time.
constexpr double kSoundStallSec = 1.0;
constexpr int kSoundBufferMs = 200;
// While playing, a seek this close to the position does not interrupt play.
constexpr double kSeekSlackSec = 0.5;

// Decoding for the preview yields to the user-interface thread and to the
// pacing when the machine is busy. Threads started from a thread (the
// decoders' own) take its priority.
void lowerThisThreadsPriority() {
#if defined(Q_OS_LINUX)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

QVideoFrame toVideoFrame(const media::PictureView& picture) {
    QVideoFrameFormat format(QSize(picture.widthPx, picture.heightPx),
                             QVideoFrameFormat::Format_YUV420P);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    format.setColorSpace(picture.heightPx > 576 ? QVideoFrameFormat::ColorSpace_BT709
                                                : QVideoFrameFormat::ColorSpace_BT601);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? picture.heightPx : (picture.heightPx + 1) / 2;
        const int rowBytes = plane == 0 ? picture.widthPx : (picture.widthPx + 1) / 2;
        uchar* dst = frame.bits(plane);
        const int dstStride = frame.bytesPerLine(plane);
        const std::uint8_t* src = picture.planes[plane];
        for (int row = 0; row < rows; ++row) {
            std::memcpy(dst + std::ptrdiff_t(row) * dstStride,
                        src + std::ptrdiff_t(row) * picture.strides[plane], rowBytes);
        }
    }
    frame.unmap();
    frame.setStartTime(qint64(picture.timeSec * 1e6));
    return frame;
}

// The sound device and format to play on; none when there is no device.
struct SoundOutput {
    QAudioDevice device;
    QAudioFormat format;
    media::SampleType sampleType = media::SampleType::Int16;
};

std::optional<SoundOutput> findSoundOutput() {
    SoundOutput out;
    out.device = QMediaDevices::defaultAudioOutput();
    if (out.device.isNull()) {
        return std::nullopt;
    }
    out.format.setSampleRate(48000);
    out.format.setChannelCount(2);
    out.format.setSampleFormat(QAudioFormat::Int16);
    if (!out.device.isFormatSupported(out.format)) {
        out.format = out.device.preferredFormat();
    }
    switch (out.format.sampleFormat()) {
    case QAudioFormat::UInt8:
        out.sampleType = media::SampleType::UInt8;
        break;
    case QAudioFormat::Int16:
        out.sampleType = media::SampleType::Int16;
        break;
    case QAudioFormat::Int32:
        out.sampleType = media::SampleType::Int32;
        break;
    case QAudioFormat::Float:
        out.sampleType = media::SampleType::Float32;
        break;
    default:
        return std::nullopt;
    }
    if (out.format.sampleRate() <= 0 || out.format.channelCount() <= 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace

// The picture shape of one loaded timeline, found once beside the owner's thread
// by the first session that needs it.
struct PreviewFormatSlot {
    std::once_flag once;
    media::PreviewFormat format;
};

class PreviewPlayer::Session {
public:
    Session(quint64 generation, double startSec) : generation(generation), clock(startSec) {}

    const quint64 generation;
    PlayClock clock;
    std::atomic<bool> finished{false};
    std::thread thread;

    void requestStop() {
        stopRequested_ = true;
        std::lock_guard lock(mutex_);
        if (stream_) {
            stream_->stop();
        }
    }
    bool stopRequested() const { return stopRequested_; }

    // Sleeps until the play clock reaches targetSec; false when stopped first.
    // A clock that stands still too long (a sound device that stopped taking
    // sound, or never began) gives way to time from where it stood.
    bool waitFor(double targetSec) {
        double lastSec = -1.0;
        auto lastMove = SteadyClock::now();
        while (!stopRequested()) {
            const double nowSec = clock.nowSec();
            if (nowSec >= targetSec) {
                return true;
            }
            if (nowSec != lastSec) {
                lastSec = nowSec;
                lastMove = SteadyClock::now();
            } else if (SteadyClock::now() - lastMove >
                       std::chrono::duration<double>(kSoundStallSec)) {
                clock.fallBackToSteady();
            }
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(targetSec - nowSec));
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, kLongestSleep));
        }
        return false;
    }

    void setStream(std::shared_ptr<media::PreviewStream> stream) {
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
        if (stopRequested_) {
            stream_->stop();
        }
    }
    void releaseStream() {
        std::shared_ptr<media::PreviewStream> last;
        std::lock_guard lock(mutex_);
        last.swap(stream_); // freed after the lock, by whoever holds it last
    }
    std::shared_ptr<media::PreviewStream> stream() const {
        std::lock_guard lock(mutex_);
        return stream_;
    }

private:
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<media::PreviewStream> stream_;
};

// What the sound device pulls: the session's decoded sound, silence where
// decoding is behind or over (the clock counts both, so the picture follows
// what is heard).
class PreviewPlayer::SoundFeed : public QIODevice {
public:
    // Unsigned 8-bit sound is silent at its middle value, every other type at 0.
    SoundFeed(std::shared_ptr<Session> session, int frameBytes, bool unsignedBytes, QObject* parent)
        : QIODevice(parent), session_(std::move(session)), frameBytes_(frameBytes),
          silence_(unsignedBytes ? 0x80 : 0) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 frames = maxSize / frameBytes_;
        std::size_t got = 0;
        if (auto stream = session_->stream()) {
            got = stream->readSound(reinterpret_cast<std::uint8_t*>(data), std::size_t(frames));
        }
        std::memset(data + got * frameBytes_, silence_,
                    std::size_t(frames - qint64(got)) * frameBytes_);
        session_->clock.soundHanded(frames);
        return frames * frameBytes_;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    std::shared_ptr<Session> session_;
    const int frameBytes_;
    const int silence_;
};

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent), dropped_(std::make_shared<std::atomic<int>>(0)) {
    reportTimer_.setInterval(kReportIntervalMs);
    connect(&reportTimer_, &QTimer::timeout, this, &PreviewPlayer::report);
}

PreviewPlayer::~PreviewPlayer() {
    endSession();
    reapSessions(true);
}

bool PreviewPlayer::load(const media::Timeline& timeline) {
    endSession(); // a picture of the old timeline still on its way is dropped too
    timeline_ = timeline;
    durationSec_ = timeline_.durationSec();
    format_ = std::make_shared<PreviewFormatSlot>();
    positionSec_ = 0.0;
    if (timeline_.empty() || durationSec_ <= 0.0) {
        // Nothing to show: the old timeline's picture leaves the screen too.
        if (sink_) {
            sink_->setVideoFrame(QVideoFrame());
        }
        return false;
    }
    if (soundEnabled_ && !soundLookedUp_) {
        // The first look for a sound device connects to the sound server (some
        // milliseconds); done here, not when the user presses Play.
        findSoundOutput();
        soundLookedUp_ = true;
    }
    startSession(0.0, false);
    return true;
}

void PreviewPlayer::play() {
    if (playing_ || durationSec_ <= 0.0) {
        return;
    }
    if (positionSec_ >= durationSec_) {
        positionSec_ = 0.0;
    }
    resetStats();
    startSession(positionSec_, true);
}

void PreviewPlayer::stop() {
    if (!playing_) {
        return;
    }
    positionSec_ = positionSec();
    endSession();
}

void PreviewPlayer::seek(double seconds) {
    if (durationSec_ <= 0.0 || std::isnan(seconds)) {
        return;
    }
    const double targetSec = std::clamp(seconds, 0.0, durationSec_);
    if (playing_ && std::abs(targetSec - positionSec()) <= kSeekSlackSec) {
        // Already there: the page's slider follows play in whole seconds and
        // seeks to each one it shows; play goes on without a break.
        return;
    }
    positionSec_ = targetSec;
    startSession(positionSec_, playing_);
}

double PreviewPlayer::positionSec() const {
    if (playing_ && session_) {
        return std::clamp(session_->clock.nowSec(), 0.0, durationSec_);
    }
    return positionSec_;
}

bool PreviewPlayer::soundAvailable() const {
    return soundEnabled_ && findSoundOutput().has_value();
}

PreviewStats PreviewPlayer::stats() const {
    PreviewStats stats = stats_;
    stats.framesDropped = dropped_->load();
    return stats;
}

void PreviewPlayer::resetStats() {
    stats_ = PreviewStats{};
    *dropped_ = 0;
}

void PreviewPlayer::startSession(double fromSec, bool play) {
    endSession();
    reapSessions(false);

    std::optional<SoundOutput> sound;
    if (play && soundEnabled_) {
        sound = findSoundOutput();
    }
    auto session = std::make_shared<Session>(generation_.renew(), fromSec);
    session_ = session;
    playing_ = play;
    soundDecoded_ = false;
    pictureShown_ = false;
    if (play) {
        stats_.withSound = sound.has_value();
        reportTimer_.start();
    }

    media::PreviewFormat soundFormat;
    if (sound) {
        soundFormat.sampleRateHz = sound->format.sampleRate();
        soundFormat.channels = sound->format.channelCount();
        soundFormat.sampleType = sound->sampleType;
    }
    // The session's thread reaches this player only through queued calls, which
    // are dropped if the player is gone; the player waits for it before it goes.
    auto run = [this, session, timeline = timeline_, slot = format_, fromSec, play,
                withSound = sound.has_value(), soundFormat, dropped = dropped_]() {
        std::call_once(slot->once, [&] {
            slot->format =
                media::previewFormatFor(timeline, kPreviewMaxWidthPx, kPreviewMaxHeightPx);
        });
        media::PreviewFormat format = slot->format;
        format.sampleRateHz = soundFormat.sampleRateHz;
        format.channels = soundFormat.channels;
        format.sampleType = soundFormat.sampleType;
        auto stream = std::make_shared<media::PreviewStream>(timeline, format, fromSec, withSound,
                                                             lowerThisThreadsPriority);
        session->setStream(stream);
        const quint64 generation = session->generation;
        if (withSound) {
            platform::answerOn(*this, [this, generation] { soundReady(generation); });
        }
        const double frameSec = format.frameSec();
        bool first = true;
        while (!session->stopRequested()) {
            const auto next = stream->nextPicture(kPictureWait);
            if (next == media::PreviewStream::Next::NotYet) {
                continue;
            }
            if (next == media::PreviewStream::Next::End) {
                break;
            }
            const media::PictureView& picture = stream->picture();
            if (play && first && !withSound) {
                session->clock.startSteady();
            }
            if (play && !session->waitFor(picture.timeSec)) {
                break;
            }
            // Behind: this picture's turn is over, the next one is due already.
            if (play && !first && session->clock.nowSec() >= picture.timeSec + frameSec) {
                ++*dropped;
                continue;
            }
            first = false;
            QVideoFrame frame = toVideoFrame(picture);
            const double timeSec = picture.timeSec;
            platform::answerOn(
                *this, [this, generation, frame, timeSec] { present(generation, frame, timeSec); });
            if (!play) {
                break; // a still picture
            }
        }
        if (play && !session->stopRequested()) {
            // The last picture stays up until the timeline's end is heard.
            if (!session->clock.started()) {
                session->clock.startSteady();
            }
            if (session->waitFor(stream->endSec() - 1e-6)) {
                platform::answerOn(*this, [this, generation] { sessionEnded(generation); });
            }
        }
        // The decoders end here, on this thread, not where the session is let go.
        stream->stop();
        session->releaseStream();
        stream.reset();
        session->finished = true;
    };
    try {
        session->thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
        // No thread to be had: nothing plays, and the player says so by stopping.
        session_.reset();
        playing_ = false;
        reportTimer_.stop();
    }
}

void PreviewPlayer::endSession() {
    reportTimer_.stop();
    playing_ = false;
    generation_.renew(); // what the ended session has still on its way is dropped
    if (audio_) {
        audio_->stop();
        audio_.reset(); // its feed goes with it, so the session's sound is let go here
    }
    if (session_) {
        session_->requestStop();
        retired_.push_back(std::move(session_));
    }
}

void PreviewPlayer::reapSessions(bool wait) {
    std::erase_if(retired_, [wait](const std::shared_ptr<Session>& session) {
        if (!wait && !session->finished) {
            return false;
        }
        if (session->thread.joinable()) {
            session->thread.join();
        }
        return true;
    });
}

void PreviewPlayer::present(quint64 generation, const QVideoFrame& frame, double timeSec) {
    if (!generation_.isCurrent(generation) || !frame.isValid()) {
        return;
    }
    if (playing_ && session_) {
        ++stats_.framesShown;
        const double skewMs = std::abs(session_->clock.nowSec() - timeSec) * 1000.0;
        stats_.maxSkewMs = std::max(stats_.maxSkewMs, skewMs);
    }
    if (sink_) {
        sink_->setVideoFrame(frame);
    }
    if (playing_ && !pictureShown_) {
        pictureShown_ = true;
        startSound();
    }
}

void PreviewPlayer::soundReady(quint64 generation) {
    if (!generation_.isCurrent(generation) || !playing_ || !session_) {
        return;
    }
    soundDecoded_ = true;
    startSound();
}

// Sound starts once it is decoded and the first picture is up, so the two
// begin together.
void PreviewPlayer::startSound() {
    if (!soundDecoded_ || !pictureShown_ || audio_ || !playing_ || !session_) {
        return;
    }
    std::optional<SoundOutput> sound = findSoundOutput();
    if (!sound) {
        session_->clock.startSteady();
        return;
    }
    auto sink = std::make_unique<QAudioSink>(sound->device, sound->format);
    sink->setBufferSize(sound->format.bytesForDuration(kSoundBufferMs * 1000));
    auto* feed = new SoundFeed(session_, sound->format.bytesPerFrame(),
                               sound->sampleType == media::SampleType::UInt8, sink.get());
    feed->open(QIODevice::ReadOnly);
    session_->clock.useSound(sound->format.sampleRate(),
                             sound->format.framesForBytes(sink->bufferSize()));
    sink->start(feed);
    if (sink->error() != QAudio::NoError) {
        session_->clock.startSteady();
        stats_.withSound = false;
        return;
    }
    audio_ = std::move(sink);
}

void PreviewPlayer::sessionEnded(quint64 generation) {
    if (!generation_.isCurrent(generation) || !playing_) {
        return;
    }
    positionSec_ = durationSec_;
    endSession();
    emit playing(durationSec_);
}

void PreviewPlayer::report() {
    reapSessions(false);
    if (playing_) {
        emit playing(positionSec());
    }
}

} // namespace videoedit
