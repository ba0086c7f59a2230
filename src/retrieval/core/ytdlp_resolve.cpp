/*
 * Puts one page address to yt-dlp through a YtDlpProcess and turns the run's result into a
 * SiteAnswer, emitted by `answered`. start() builds the argument list and launches the child. The
 * process's `finished` comes back into finished(), which maps each run outcome to an answer kind.
 * On success it parses the printed information and picks a format. Only one question runs at a
 * time, because the shared process refuses a second start.
 */
#include "retrieval/core/ytdlp_resolve.h"

namespace retrieval {

YtDlpResolve::YtDlpResolve(YtDlpLocator& locator, std::function<FormatPreference()> preference,
                           QObject* parent)
    : QObject(parent), locator_(locator), preference_(std::move(preference)) {
    // The class constants bound every run; setTimeLimitMs can change the time limit later.
    process_.setTimeLimitMs(kTimeLimitMs);
    process_.setOutputLimitBytes(kOutputLimitBytes);
    // The target is the private member function finished(), not a signal.
    connect(&process_, &YtDlpProcess::finished, this, &YtDlpResolve::finished);
}

bool YtDlpResolve::start(const QString& pageAddress) {
    const QString program = locator_.findProgram();
    // An empty program means no yt-dlp was located; in either case nothing is started.
    if (program.isEmpty() || process_.busy()) {
        return false;
    }
    QStringList args{QStringLiteral("-J"), QStringLiteral("--no-playlist"),
                     QStringLiteral("--flat-playlist"), QStringLiteral("--no-warnings")};
    if (extra_) {
        // The extra arguments are fetched anew for each question, so a changed setting applies to
        // the next run.
        args += extra_();
    }
    // "--" ends option parsing, so an address that begins with "-" is still read as the address.
    args << QStringLiteral("--") << pageAddress;
    return process_.start(program, args);
}

void YtDlpResolve::finished(const YtDlpRunResult& result) {
    using Outcome = YtDlpRunResult::Outcome;
    SiteAnswer answer;
    answer.lastLines = result.lastLines;
    switch (result.outcome) {
    case Outcome::Stopped:
        answer.kind = SiteAnswer::Kind::Stopped;
        emit answered(answer);
        return;
    case Outcome::Missing:
        answer.kind = SiteAnswer::Kind::Missing;
        emit answered(answer);
        return;
    case Outcome::TimedOut:
        answer.kind = SiteAnswer::Kind::Failed;
        // The limit is rounded up to whole seconds: 30000 ms gives 30, and 1500 ms gives 2.
        answer.error = QStringLiteral("yt-dlp did not answer within %1 seconds.")
                           .arg((timeLimitMs_ + 999) / 1000);
        emit answered(answer);
        return;
    case Outcome::TooLarge:
        answer.kind = SiteAnswer::Kind::Failed;
        // 32 MiB divided by 1 MiB gives 32.
        answer.error = QStringLiteral("yt-dlp's answer is larger than %1 MB; it is not read.")
                           .arg(kOutputLimitBytes / (1024 * 1024));
        emit answered(answer);
        return;
    case Outcome::Failed: {
        // The kept lines are joined so the marker is found whichever line holds it.
        const QString said = result.lastLines.join(QLatin1Char('\n'));
        // A page that no extractor knows is no failure: the program's own
        // scanners may still read it.
        if (said.contains(QLatin1String("Unsupported URL"))) {
            answer.kind = SiteAnswer::Kind::Nothing;
        } else {
            answer.kind = SiteAnswer::Kind::Failed;
            // Any other failure is reported from the last lines yt-dlp printed.
            answer.error = ytDlpErrorSentence(result.lastLines);
        }
        emit answered(answer);
        return;
    }
    case Outcome::Finished:
        break;
    }
    QString error;
    // Output that cannot be parsed is reported as Nothing with the parser's reason, not as Failed.
    std::optional<YtDlpInfo> info = parseYtDlpInfo(result.output, &error);
    if (!info) {
        answer.kind = SiteAnswer::Kind::Nothing;
        answer.error = error;
        emit answered(answer);
        return;
    }
    answer.info = std::move(*info);
    // A playlist without entries counts as Nothing. Formats are chosen only for single videos.
    if (answer.info.playlist) {
        answer.kind =
            answer.info.entries.empty() ? SiteAnswer::Kind::Nothing : SiteAnswer::Kind::Playlist;
    } else {
        answer.kind =
            answer.info.fromSiteExtractor() ? SiteAnswer::Kind::Site : SiteAnswer::Kind::Generic;
        // Without a preference function, Best is used.
        answer.format =
            chooseFormat(answer.info.formats, preference_ ? preference_() : FormatPreference::Best);
    }
    emit answered(answer);
}

} // namespace retrieval
