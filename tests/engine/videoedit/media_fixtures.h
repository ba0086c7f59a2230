#pragma once

// Tiny media files made by the ffmpeg command for the engine's tests, and
// read-backs through ffprobe, so checks do not trust the code under test.

#include <QMap>
#include <QString>
#include <QStringList>

namespace chtest {

// Runs `ffmpeg -v error -y <args>`; true when it exits with 0.
bool runFfmpeg(const QStringList& args);

// A testsrc picture (and a sine tone when withAudio) of the given length.
bool makeClip(const QString& path, double seconds, int widthPx = 160, int heightPx = 120,
              int fps = 25, bool withAudio = true);

// One value of the first stream of that type ("v" or "a"), e.g.
// probeStream(path, "v", "codec_name"); empty when the file has no such stream.
QString probeStream(const QString& path, const QString& streamType, const QString& field);

// Every field ffprobe reports for the first stream of that type, in one call.
QMap<QString, QString> probeStreamInfo(const QString& path, const QString& streamType);

// The container's duration in seconds, or -1.
double probeDurationSec(const QString& path);

// The container as ffprobe names it ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2"); empty
// when it cannot read the file.
QString probeFormatName(const QString& path);

} // namespace chtest
