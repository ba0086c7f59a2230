// chbench-preview CLIP SECONDS: plays the clip through the preview as the
// converter page does (pictures to a video sink on this thread) and prints
// what bench/preview.sh reports: pictures shown and dropped, the largest gap
// between a picture's time and the play clock when it reached the sink, and
// the longest stall of this (the user-interface) thread during play, and the
// same stall over as long a time with nothing playing (the machine's own share).
#include "clip_timeline.h"
#include "media/probe.h"
#include "videoedit/videoedit.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QVideoSink>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: chbench-preview CLIP SECONDS\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    QGuiApplication app(argc, argv);
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const double seconds = std::atof(argv[2]);

    videoedit::VideoEdit edit;
    QVideoSink sink;
    int framesOnSink = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&] { ++framesOnSink; });
    edit.setPreviewVideoSink(&sink);
    if (!chtest::setClips(edit, {{clip, 0, seconds}}) || !edit.PreparePreview()) {
        std::fprintf(stderr, "chbench-preview: cannot load %s\n", argv[1]);
        return 1;
    }
    edit.Stop();
    // Let the first picture arrive before play starts, as a user would.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    // The user-interface thread's stalls: gaps between the ticks of a 1 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    int gapsOver16Ms = 0;
    QElapsedTimer playTime;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gapMs = sinceTick.restart();
        if (gapMs > 16) {
            ++gapsOver16Ms;
            if (std::getenv("CHBENCH_VERBOSE")) {
                std::fprintf(stderr, "gap %lld ms at %.3f s\n", static_cast<long long>(gapMs),
                             playTime.elapsed() / 1000.0);
            }
        }
        longestGapMs = std::max(longestGapMs, gapMs);
    });

    QEventLoop play;
    QObject::connect(&edit, &videoedit::VideoEdit::OnPlaying, [&] {
        if (!edit.isPlaying()) {
            play.quit();
        }
    });
    QTimer guard; // never longer than twice the clip
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &play, &QEventLoop::quit);
    guard.start(int(seconds * 2000) + 5000);

    // The reference: the same timer on the same thread with nothing playing, for
    // as long as play will take, so the machine's own load can be told apart.
    {
        QEventLoop idle;
        QTimer::singleShot(int(seconds * 1000), &idle, &QEventLoop::quit);
        sinceTick.start();
        playTime.start();
        tick.start();
        idle.exec();
        tick.stop();
    }
    const qint64 idleLongestGapMs = longestGapMs;
    const int idleGapsOver16Ms = gapsOver16Ms;
    longestGapMs = 0;
    gapsOver16Ms = 0;

    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    playTime.start();
    tick.start();
    edit.Play();
    play.exec();
    tick.stop();
    const double wallSec = wall.elapsed() / 1000.0;

    const videoedit::PreviewStats stats = edit.previewStats();
    const double fps = media::probeFile(clip.toStdString()).frameRate;
    const long due = std::lround(seconds * fps);
    std::printf(
        "due=%ld shown=%d dropped=%d on_sink=%d skew_ms=%.1f clock=%s stall_ms=%lld "
        "stalls_over_16ms=%d idle_stall_ms=%lld idle_stalls_over_16ms=%d wall_s=%.2f ended=%d\n",
        due, stats.framesShown, stats.framesDropped, framesOnSink, stats.maxSkewMs,
        stats.withSound ? "sound" : "steady", static_cast<long long>(longestGapMs), gapsOver16Ms,
        static_cast<long long>(idleLongestGapMs), idleGapsOver16Ms, wallSec,
        edit.isPlaying() ? 0 : 1);
    return 0;
}
