#pragma once

// One run of yt-dlp as a child process: the program and an argument list
// (never a shell), "--ignore-config" first so the user's own yt-dlp settings
// cannot change what the program asked. start() returns at once; the child
// runs beside the UI thread, and its lines and end come back through the
// event loop.
//
// Contract
// - Bounded in time: past timeLimitMs (0: none) the child is killed and the
//   run ends TimedOut. Bounded in output: standard output is kept up to
//   outputLimitBytes (past it the child is killed, TooLarge); in line mode it
//   is handed out line by line instead and only the last lines are kept.
// - stop() kills the child at once; `finished` (Stopped) follows from the
//   event loop. Destroying the object kills a child under way and waits for it.
// - A program that cannot be started ends the run Missing.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace retrieval {

struct YtDlpRunResult {
    enum class Outcome { Finished, Failed, TimedOut, Stopped, TooLarge, Missing };
    Outcome outcome = Outcome::Failed;
    int exitCode = -1;
    QByteArray output;     // standard output (not in line mode)
    QStringList lastLines; // the last lines of its messages, oldest first
};

class YtDlpProcess : public QObject {
    Q_OBJECT
public:
    static constexpr int kLastLines = 12;

    explicit YtDlpProcess(QObject* parent = nullptr);
    ~YtDlpProcess() override;

    void setTimeLimitMs(int limitMs) { timeLimitMs_ = limitMs; }
    void setOutputLimitBytes(qint64 limitBytes) { outputLimitBytes_ = limitBytes; }
    // Standard output and errors as lines through `line`, not kept whole.
    void setLineMode(bool lines) { lineMode_ = lines; }

    // False while a run is under way.
    bool start(const QString& program, const QStringList& arguments);
    void stop();
    bool busy() const { return process_ != nullptr; }

signals:
    void line(const QString& text);
    void finished(const retrieval::YtDlpRunResult& result);

private:
    void readOutput();
    void readErrors();
    void keepLine(const QString& text);
    void end(YtDlpRunResult::Outcome outcome);

    std::unique_ptr<QProcess> process_;
    QTimer limit_;
    int timeLimitMs_ = 0;
    qint64 outputLimitBytes_ = 64 * 1024 * 1024;
    bool lineMode_ = false;
    QByteArray output_;
    QByteArray partialOut_;
    QByteArray partialErr_;
    QStringList lastLines_;
    bool ending_ = false;
    YtDlpRunResult::Outcome endAs_ = YtDlpRunResult::Outcome::Finished;
};

} // namespace retrieval
