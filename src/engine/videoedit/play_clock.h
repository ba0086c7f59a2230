#pragma once

// The preview's play position: the start until play begins, then either a
// steady clock or the sound handed to the device less what it still holds.
// Read on the session's thread and the owner's; written by whichever drives it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace videoedit {

inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class PlayClock {
public:
    explicit PlayClock(double startSec) : startSec_(startSec) {}

    void startSteady() { startSteadyAt(startSec_); }

    void useSound(int sampleRateHz, int64_t bufferFrames) {
        rateHz_ = sampleRateHz;
        bufferFrames_ = bufferFrames;
        soundFromSec_ = nowSec();
        soundOriginNs_ = nowNs();
        mode_ = kSound;
    }

    // The device took `frames` more sample frames (owner's thread).
    void soundHanded(int64_t frames) {
        handedAtNs_ = nowNs();
        handedFrames_ += frames;
    }

    // Leaves a stalled sound device for time, from where it stood.
    void fallBackToSteady() { startSteadyAt(nowSec()); }

    bool started() const { return mode_ != kIdle; }

    // Never goes back, and a sound device never moves it faster than time:
    // devices take sound in chunks of their own size (a sound server may take
    // seconds at once), so the estimate below can run ahead and fall back.
    double nowSec() const {
        double sec = startSec_;
        switch (mode_.load()) {
        case kSteady:
            sec = steadyFromSec_ + (nowNs() - originNs_.load()) / 1e9;
            break;
        case kSound: {
            const int64_t handed = handedFrames_;
            if (handed == 0) {
                break;
            }
            // The device plays on between hand-overs; what it holds is not yet heard.
            const double sinceSec = (nowNs() - handedAtNs_.load()) / 1e9;
            const double played = std::clamp(double(handed - bufferFrames_) + sinceSec * rateHz_,
                                             0.0, double(handed));
            const double timeSec = soundFromSec_ + (nowNs() - soundOriginNs_.load()) / 1e9;
            sec = std::min(startSec_ + played / rateHz_, timeSec);
            break;
        }
        default:
            break;
        }
        double last = lastSec_.load();
        while (sec > last && !lastSec_.compare_exchange_weak(last, sec)) {
        }
        return std::max(sec, last);
    }

private:
    enum Mode { kIdle, kSteady, kSound };

    void startSteadyAt(double fromSec) {
        steadyFromSec_ = fromSec;
        originNs_ = nowNs();
        mode_ = kSteady;
    }

    const double startSec_;
    std::atomic<int> mode_{kIdle};
    std::atomic<int64_t> originNs_{0};
    std::atomic<double> steadyFromSec_{0.0};
    int rateHz_ = 48000;
    int64_t bufferFrames_ = 0;
    std::atomic<int64_t> handedFrames_{0};
    std::atomic<int64_t> handedAtNs_{0};
    std::atomic<double> soundFromSec_{0.0};
    std::atomic<int64_t> soundOriginNs_{0};
    mutable std::atomic<double> lastSec_{-1e300};
};

} // namespace videoedit
