#pragma once

// Small real files for the explorer's tests: a plain colour picture, a one
// second colour clip made by the ffmpeg command, and a file that only claims
// to be a video.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>

namespace chtest {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool makePicture(const QString& path, QSize sizePx, QColor color) {
    QImage image(sizePx, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path);
}

// A one-second clip of one colour ("blue", "red", ...), with no sound.
inline bool makeColourClip(const QString& path, const QString& colour, QSize sizePx) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("color=c=%1:s=%2x%3:r=25:d=1")
                                .arg(colour)
                                .arg(sizePx.width())
                                .arg(sizePx.height()),
                            "-c:v", "mpeg4", "-q:v", "2", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// The head of a real clip followed by noise: it names itself a video and
// breaks off.
inline bool makeDamagedClip(const QString& path, const QString& goodClip) {
    QByteArray bytes = readFile(goodClip).left(200);
    for (int i = 0; i < 4000; ++i) {
        bytes.append(char((i * 131 + 7) % 251));
    }
    return !bytes.isEmpty() && writeFile(path, bytes);
}

// How close two colours are, per channel.
inline bool near(QColor a, QColor b, int tolerance = 40) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace chtest
