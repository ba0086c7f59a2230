/*
 * Runs the ffmpeg and ffprobe command-line programs through QProcess to make test clips and to
 * read back their properties. Every helper goes through run, which waits up to two minutes and
 * counts a timeout, a crash or a non-zero exit as failure. The probe helpers turn ffprobe's text
 * output into a string, a map or a number, giving an empty value or -1 when the run fails.
 */
#include "media_fixtures.h"

#include <QProcess>

namespace chtest {

namespace {

// When out is null the program's standard output is discarded.
bool run(const QString& program, const QStringList& args, QByteArray* out) {
    QProcess process;
    process.start(program, args);
    // On timeout the process is killed and then waited for, so that the QProcess is not destroyed
    // while its program is still running.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out != nullptr) {
        *out = process.readAllStandardOutput();
    }
    // A crash reports CrashExit, and its exit code is not meaningful, so both conditions are
    // needed.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool runFfmpeg(const QStringList& args) {
    // -nostdin stops ffmpeg reading the terminal and -y overwrites an existing output file; the
    // caller's arguments follow these.
    return run("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args, nullptr);
}

bool makeClip(const QString& path, double seconds, int widthPx, int heightPx, int fps,
              bool withAudio) {
    // QString::number gives the shortest form, for example 0.4 becomes "0.4" in d=0.4.
    QString d = QString::number(seconds);
    QStringList args{
        "-f", "lavfi", "-i",
        QString("testsrc=d=%1:s=%2x%3:r=%4").arg(d).arg(widthPx).arg(heightPx).arg(fps)};
    // When sound is wanted, the sine tone is added as a second lavfi input of the same length.
    if (withAudio) {
        args << "-f"
             << "lavfi"
             << "-i" << QString("sine=f=440:d=%1:r=44100").arg(d);
    }
    args << "-c:v"
         << "mpeg4"
         << "-q:v"
         << "5"
         << "-g"
         << "10";
    if (withAudio) {
        args << "-c:a"
             << "pcm_s16le";
    }
    args << path;
    return runFfmpeg(args);
}

QString probeStream(const QString& path, const QString& streamType, const QString& field) {
    QByteArray out;
    // "v:0" or "a:0" selects the first stream of that type. nw=1:nk=1 prints only the bare value
    // with no section wrappers or keys, and trimmed() removes the trailing newline.
    if (!run("ffprobe",
             {"-v", "error", "-select_streams", streamType + ":0", "-show_entries",
              "stream=" + field, "-of", "default=nw=1:nk=1", path},
             &out)) {
        return {};
    }
    return QString::fromUtf8(out).trimmed();
}

QMap<QString, QString> probeStreamInfo(const QString& path, const QString& streamType) {
    QByteArray out;
    QMap<QString, QString> info;
    if (run("ffprobe",
            {"-v", "error", "-select_streams", streamType + ":0", "-show_streams", "-of",
             "default=nw=1", path},
            &out)) {
        // Each line is split at its first '=', so a value may itself contain '='. Lines with no
        // '=' or an empty key are skipped, and a repeated key keeps its last value.
        for (const QByteArray& line : out.split('\n')) {
            int eq = line.indexOf('=');
            if (eq > 0) {
                info.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
            }
        }
    }
    return info;
}

double probeDurationSec(const QString& path) {
    QByteArray out;
    if (!run("ffprobe",
             {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path},
             &out)) {
        return -1;
    }
    bool ok = false;
    double d = QString::fromUtf8(out).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

QString probeFormatName(const QString& path) {
    QByteArray out;
    if (!run("ffprobe",
             {"-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1",
              path},
             &out)) {
        return {};
    }
    return QString::fromUtf8(out).trimmed();
}

} // namespace chtest
