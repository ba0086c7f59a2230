/*
 * Collects the ends of downloads and conversion runs into batched desktop notices. Both entry
 * points feed ended, which drops an end while the option is off or the window is active, and
 * otherwise queues it. When the batch timer fires, flush sends one notice for the whole queue,
 * built by noticeFor, if the window is still inactive and the option still on.
 */
#include "shell/core/done_notices.h"

#include <QFileInfo>
#include <QUrl>

namespace shell {

namespace {

// The most names a notice lists; the rest are counted.
constexpr int kNamesShown = 5;

// A failed download's name is an address, so the last segment of its URL is shown, or the whole
// address when that is empty (a bare host); any other name is a path cut down to its file name.
QString shownName(const DoneNotices::End& end) {
    if (!end.ok && end.download) {
        const QString file = QUrl(end.name).fileName();
        return file.isEmpty() ? end.name : file;
    }
    return QFileInfo(end.name).fileName();
}

// "Download finished" alone; "1 download finished" beside others.
QString counted(int n, bool alone, const char* thing, const char* what) {
    if (alone) {
        QString text =
            QStringLiteral("%1 %2").arg(QString::fromLatin1(thing), QString::fromLatin1(what));
        text[0] = text[0].toUpper();
        return text;
    }
    // The count leads, and an "s" follows for any count but 1: counted(3, false, "conversion",
    // "failed") gives "3 conversions failed".
    return QStringLiteral("%1 %2%3 %4")
        .arg(n)
        .arg(QString::fromLatin1(thing), n == 1 ? QString() : QStringLiteral("s"),
             QString::fromLatin1(what));
}

} // namespace

DoneNotices::DoneNotices(platform::NoticeSender& sender, std::function<bool()> windowActive,
                         std::function<bool()> enabled, QObject* parent)
    : QObject(parent), sender_(sender), windowActive_(std::move(windowActive)),
      enabled_(std::move(enabled)) {
    batch_.setSingleShot(true);
    batch_.setInterval(kBatchMs);
    connect(&batch_, &QTimer::timeout, this, &DoneNotices::flush);
}

void DoneNotices::downloadEnded(const QString& fileOrAddress, bool ok) {
    ended(End{true, ok, fileOrAddress});
}

void DoneNotices::conversionEnded(const QString& file, bool ok) {
    ended(End{false, ok, file});
}

void DoneNotices::ended(End end) {
    if (!enabled_() || windowActive_()) {
        return;
    }
    pending_.push_back(std::move(end));
    // The timer is single-shot and started only when idle, so the notice goes out kBatchMs after
    // the first end and later ends never push it back.
    if (!batch_.isActive()) {
        batch_.start();
    }
}

void DoneNotices::flush() {
    std::vector<End> ends;
    ends.swap(pending_);
    // The user came back meanwhile: they see it in the window.
    if (ends.empty() || windowActive_() || !enabled_()) {
        return;
    }
    sender_.send(noticeFor(ends));
}

platform::Notice DoneNotices::noticeFor(const std::vector<End>& ends) {
    int downloadsDone = 0, downloadsFailed = 0, conversionsDone = 0, conversionsFailed = 0;
    QStringList names;
    QString lastDone;
    int doneFiles = 0;
    // Each end raises exactly one of the four counters, and names stop at kNamesShown: with 7 ends
    // the body lists 5 names, then "and 2 more".
    for (const End& end : ends) {
        (end.download ? (end.ok ? downloadsDone : downloadsFailed)
                      : (end.ok ? conversionsDone : conversionsFailed))++;
        if (end.ok) {
            lastDone = end.name;
            ++doneFiles;
        }
        if (names.size() < kNamesShown) {
            names << (end.ok ? shownName(end) : shownName(end) + QStringLiteral(" (failed)"));
        }
    }
    if (int(ends.size()) > kNamesShown) {
        names << QStringLiteral("and %1 more").arg(int(ends.size()) - kNamesShown);
    }
    const bool alone = ends.size() == 1;
    QStringList parts;
    if (downloadsDone > 0) {
        parts << counted(downloadsDone, alone, "download", "finished");
    }
    if (downloadsFailed > 0) {
        parts << counted(downloadsFailed, alone, "download", "failed");
    }
    if (conversionsDone > 0) {
        parts << counted(conversionsDone, alone, "conversion", "finished");
    }
    if (conversionsFailed > 0) {
        parts << counted(conversionsFailed, alone, "conversion", "failed");
    }
    platform::Notice notice;
    notice.summary = parts.join(QStringLiteral(", "));
    notice.body = names.join(QLatin1Char('\n'));
    // Only successful ends set lastDone, so the folder is the last success's folder; a file to
    // play is offered only when exactly one end succeeded.
    if (!lastDone.isEmpty()) {
        notice.folder = QFileInfo(lastDone).absolutePath();
    }
    if (doneFiles == 1) {
        notice.playFile = lastDone;
    }
    return notice;
}

} // namespace shell
