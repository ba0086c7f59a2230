/*
 * Runs one child program at a time and turns what it prints into a single YtDlpRunResult, handed
 * out through `finished`. start() makes the QProcess and wires its signals. readOutput and
 * readErrors collect standard output and error as they arrive, either whole into output_ or split
 * into lines. end() records why a run is cut short and kills the child; the finished or
 * errorOccurred handler then builds the result, and that recorded reason wins over the exit
 * status. A non-null process_ marks a run under way, and it is released before `finished` is
 * emitted, so a slot may start the next run at once.
 */
#include "retrieval/core/ytdlp_process.h"

#include "retrieval/core/ytdlp_output.h"

namespace retrieval {

namespace {

// Splits off the complete lines of `pending`, keeping an unfinished one.
QStringList takeLines(QByteArray& pending) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (pending[i] == '\n' || pending[i] == '\r') {
            // Empty segments, such as the one between the \r and \n of a CRLF, are dropped: for
            // "ab\r\ncd" the result is ["ab"], and "cd" stays in pending.
            if (i > start) {
                lines.append(QString::fromUtf8(pending.constData() + start, i - start));
            }
            start = i + 1;
        }
    }
    // start is one past the last separator, so only the unfinished tail remains; with no separator
    // it is 0 and nothing is removed.
    pending.remove(0, start);
    return lines;
}

// Longest line kept from a child that never ends one.
constexpr qsizetype kLineBytesMax = 64 * 1024;

} // namespace

YtDlpProcess::YtDlpProcess(QObject* parent) : QObject(parent) {
    // One timeout per run; start() arms it again for each run.
    limit_.setSingleShot(true);
    // The timeout goes through end(), so TimedOut wins over whatever exit status the killed child
    // reports.
    connect(&limit_, &QTimer::timeout, this, [this] { end(YtDlpRunResult::Outcome::TimedOut); });
}

YtDlpProcess::~YtDlpProcess() {
    if (process_) {
        // Disconnecting first keeps the finished and errorOccurred handlers from running while
        // this object is being destroyed.
        process_->disconnect(this);
        process_->kill();
        // Waits at most 5000 ms for the killed child to end.
        process_->waitForFinished(5000);
    }
}

bool YtDlpProcess::start(const QString& program, const QStringList& arguments) {
    // A second run is refused; the child under way is not replaced.
    if (process_) {
        return false;
    }
    // Every per-run field is reset here, since one object serves run after run.
    output_.clear();
    partialOut_.clear();
    partialErr_.clear();
    lastLines_.clear();
    ending_ = false;
    endAs_ = YtDlpRunResult::Outcome::Finished;
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program);
    // The flag goes ahead of the caller's arguments.
    process_->setArguments(QStringList{QStringLiteral("--ignore-config")} + arguments);
    // A child that reads standard input sees end of file at once instead of waiting.
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &YtDlpProcess::readOutput);
    connect(process_.get(), &QProcess::readyReadStandardError, this, &YtDlpProcess::readErrors);
    connect(process_.get(), &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) {
                readOutput();
                readErrors();
                // Appending a newline forces out any unterminated last line, which takeLines would
                // otherwise keep back. Outside line mode partialOut_ is never filled, so only
                // standard error gives lines here then.
                for (QByteArray* rest : {&partialOut_, &partialErr_}) {
                    rest->append('\n');
                    for (const QString& text : takeLines(*rest)) {
                        if (lineMode_) {
                            emit line(text);
                        }
                        keepLine(text);
                    }
                }
                limit_.stop();
                YtDlpRunResult result;
                result.exitCode = exitCode;
                // A killed child ends with a crash status, so ending_ is checked first. Otherwise
                // only a normal exit with code 0 is Finished; exit code 1 or a crash gives Failed.
                result.outcome = ending_ ? endAs_
                                 : (status == QProcess::NormalExit && exitCode == 0)
                                     ? YtDlpRunResult::Outcome::Finished
                                     : YtDlpRunResult::Outcome::Failed;
                result.output = std::move(output_);
                result.lastLines = lastLines_;
                // release() clears process_ before the signal, so busy() is already false in
                // slots; deleteLater avoids deleting the QProcess inside its own signal.
                process_.release()->deleteLater();
                emit finished(result);
            });
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here; other errors are left to the finished handler. The
        // process_ check skips a run already ended.
        if (error != QProcess::FailedToStart || !process_) {
            return;
        }
        limit_.stop();
        YtDlpRunResult result;
        result.outcome = YtDlpRunResult::Outcome::Missing;
        // The child never ran, so the engine's reason is the only message.
        result.lastLines = QStringList{process_->errorString()};
        process_.release()->deleteLater();
        emit finished(result);
    });
    // A limit of 0 or less leaves the run unbounded in time.
    if (timeLimitMs_ > 0) {
        limit_.start(timeLimitMs_);
    }
    // Starting is asynchronous: a program that cannot be run shows up later as errorOccurred, so
    // start() still returns true.
    process_->start();
    return true;
}

void YtDlpProcess::stop() {
    end(YtDlpRunResult::Outcome::Stopped);
}

void YtDlpProcess::end(YtDlpRunResult::Outcome outcome) {
    // Only the first reason counts. A timeout, stop or overflow that arrives while the kill is
    // pending is ignored.
    if (!process_ || ending_) {
        return;
    }
    ending_ = true;
    endAs_ = outcome;
    limit_.stop();
    if (process_->state() == QProcess::NotRunning) {
        return; // not started yet: errorOccurred or finished follows
    }
    // kill() does not wait; finished arrives later through the event loop.
    process_->kill();
}

void YtDlpProcess::readOutput() {
    if (!process_) {
        return;
    }
    // The pipe is drained even while ending, and the data is then dropped.
    const QByteArray data = process_->readAllStandardOutput();
    if (ending_) {
        return;
    }
    if (!lineMode_) {
        // The check comes before appending, so output_ never exceeds the limit. With 60 MiB kept
        // and 8 MiB arriving against the default 64 MiB, the run ends TooLarge and the 8 MiB are
        // discarded.
        if (output_.size() + data.size() > outputLimitBytes_) {
            end(YtDlpRunResult::Outcome::TooLarge);
            return;
        }
        output_.append(data);
        return;
    }
    partialOut_.append(data);
    for (const QString& text : takeLines(partialOut_)) {
        emit line(text);
        keepLine(text);
    }
    // An unterminated line over 64 KiB is thrown away instead of growing without bound; its rest
    // is later read as a fresh line.
    if (partialOut_.size() > kLineBytesMax) {
        partialOut_.clear();
    }
}

void YtDlpProcess::readErrors() {
    if (!process_) {
        return;
    }
    // Unlike standard output, errors are split into lines in both modes, because lastLines_ is
    // built from them; only line mode emits them.
    partialErr_.append(process_->readAllStandardError());
    for (const QString& text : takeLines(partialErr_)) {
        if (lineMode_) {
            emit line(text);
        }
        keepLine(text);
    }
    if (partialErr_.size() > kLineBytesMax) {
        partialErr_.clear();
    }
}

void YtDlpProcess::keepLine(const QString& text) {
    // Blank lines and progress lines are skipped, so the kept window holds messages.
    if (text.trimmed().isEmpty() || text.startsWith(QLatin1String(kYtDlpProgressMark))) {
        return;
    }
    // Each kept line is cut to 1000 characters, and the list slides over the last kLastLines (12)
    // lines, dropping the oldest first.
    lastLines_.append(text.left(1000));
    if (lastLines_.size() > kLastLines) {
        lastLines_.removeFirst();
    }
}

} // namespace retrieval
