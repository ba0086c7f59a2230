#pragma once

// Plays a timeline for preview: pictures to a QVideoSink, sound to a QAudioSink,
// in step by the sound's clock (or, with no sound device, by a steady clock).
//
// Every public call and signal belongs to the owner's thread and returns at
// once. Decoding and pacing run on a session thread per play (or per still
// picture); pictures are made into QVideoFrames there and handed to the owner's
// thread through one queued call, which puts them on the sink. A picture whose
// time has already passed when it is ready is dropped only if the next one is
// due too, so a machine that keeps up shows every frame. Ending a session never
// waits for its thread: finished sessions are joined later, and all of them
// when the player goes.

#include "media/preview_stream.h"
#include "media/timeline.h"
#include "platform/beside.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QAudioSink;
QT_END_NAMESPACE

namespace videoedit {

// What the last Play did (seeks during it included).
struct PreviewStats {
    int framesShown = 0;    // pictures put on the sink while playing
    int framesDropped = 0;  // pictures skipped because their time had passed
    double maxSkewMs = 0.0; // largest |picture time - clock| when a picture reached the sink
    bool withSound = false; // the last play was clocked by a sound device
};

class PreviewPlayer : public QObject {
    Q_OBJECT

public:
    explicit PreviewPlayer(QObject* parent = nullptr);
    ~PreviewPlayer() override; // stops and waits for every session thread

    // Takes a copy of the timeline, stops, goes to its start and shows its first
    // picture. False when the timeline has nothing to play; the picture shown
    // is then taken away.
    bool load(const media::Timeline& timeline);
    // Plays from the current position; at the end, from the start again.
    void play();
    // Stops and keeps the position.
    void stop();
    // Moves the position (clamped to the timeline); shows that picture when
    // stopped, plays on from it when playing. While playing, a seek within half
    // a second of the position changes nothing (a slider of whole seconds that
    // follows play asks for the second it shows).
    void seek(double seconds);

    bool isPlaying() const { return playing_; }
    double positionSec() const;
    double durationSec() const { return durationSec_; }

    void setVideoSink(QVideoSink* sink) { sink_ = sink; }
    // Off: always silent, clocked by time, even where a sound device exists.
    void setSoundEnabled(bool enabled) { soundEnabled_ = enabled; }
    // Whether play would be heard: sound is on and a sound device exists.
    bool soundAvailable() const;
    PreviewStats stats() const;

signals:
    // While playing, several times a second; once more with the length at the end.
    void playing(double positionSec);

private:
    class Session;
    class SoundFeed;

    void startSession(double fromSec, bool play);
    void endSession();
    void reapSessions(bool wait);
    void present(quint64 generation, const QVideoFrame& frame, double timeSec);
    void soundReady(quint64 generation);
    void startSound();
    void sessionEnded(quint64 generation);
    void report();
    void resetStats();

    media::Timeline timeline_;
    double durationSec_ = 0.0;
    std::shared_ptr<struct PreviewFormatSlot> format_;
    QPointer<QVideoSink> sink_;
    bool soundEnabled_ = true;
    bool soundLookedUp_ = false;

    bool playing_ = false;
    double positionSec_ = 0.0;        // while stopped
    platform::Generation generation_; // answers of ended sessions are stale
    std::shared_ptr<Session> session_;
    std::vector<std::shared_ptr<Session>> retired_;
    std::unique_ptr<QAudioSink> audio_;
    bool soundDecoded_ = false; // the playing session has sound for the device
    bool pictureShown_ = false; // and its first picture is on the sink
    QTimer reportTimer_;

    PreviewStats stats_;
    std::shared_ptr<std::atomic<int>> dropped_;
};

} // namespace videoedit
