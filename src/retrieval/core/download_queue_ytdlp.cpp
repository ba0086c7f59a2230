// A row yt-dlp downloads (SiteRowTransfer): its child process with the row's
// page and format, its progress lines, and its end, which finishes, stops or
// fails the row like a transfer's.

#include "retrieval/core/download_queue.h"

#include "retrieval/core/download_naming.h"
#include "retrieval/core/part_file.h"
#include "retrieval/core/ytdlp_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace retrieval {

namespace {

// Drops as many trailing characters as kSitePartSuffix has; it does not check that the name really
// ends with the suffix.
QString stemOf(const QString& sitePart) {
    return sitePart.chopped(int(std::char_traits<char>::length(kSitePartSuffix)));
}

// The entries of the stem's folder named "<stem>.<anything>".
QStringList stemEntries(const QString& stem) {
    const QFileInfo info(stem);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QStringList out;
    const QDir dir(info.absolutePath());
    // Hidden and system files are listed too, so every file left under the stem is found; folders
    // are not listed.
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // The prefix is the file name plus a dot, so stem "a" matches "a.mp4" and "a.x.y" but not
        // "ab.mp4".
        if (name.startsWith(prefix)) {
            out.append(dir.filePath(name));
        }
    }
    return out;
}

// Both sides are canonical, so links and ".." resolve before the compare. A path that does not
// exist gives an empty canonical path and so false. Only a regular file directly in the folder
// counts, not one in a subfolder.
bool insideFolder(const QString& path, const QString& folder) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString dir = QFileInfo(folder).canonicalFilePath();
    return !file.isEmpty() && !dir.isEmpty() && QFileInfo(file).isFile() &&
           QFileInfo(file).absolutePath() == dir;
}

// C locale with one decimal and traditional 1024-based units: 1536 gives "1.5 KB".
QString bytesText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// yt-dlp's -o for the row's parts: its stem taken literally (a title may hold
// a '%'), then the real container's extension.
QString outputTemplate(const QString& sitePart) {
    // Only the file name goes in, because the folder reaches yt-dlp through -P. A title "50% off"
    // becomes "50%% off" followed by the suffix.
    return QFileInfo(stemOf(sitePart)).fileName().replace(QLatin1Char('%'), QStringLiteral("%%")) +
           QLatin1String(kSitePartSuffix);
}

} // namespace

// A name without the suffix is left alone, so an ordinary row's part never sweeps its stem. Every
// other "<stem>.<anything>" file goes except keep, which is compared as the text stemEntries
// builds (folder path plus name).
void removeSiteParts(const QString& sitePart, const QString& keep) {
    if (!sitePart.endsWith(QLatin1String(kSitePartSuffix))) {
        return;
    }
    for (const QString& entry : stemEntries(stemOf(sitePart))) {
        if (entry != keep) {
            QFile::remove(entry);
        }
    }
}

// The title passes through safeFileStem before it names any file. While loading_ is set, the row
// waits in waiting_ instead of being inserted.
void DownloadQueue::appendSiteVideo(const SiteVideo& video) {
    DownloadRow row;
    row.url = video.pageAddress;
    row.format = video.format;
    row.title = safeFileStem(video.title);
    row.addedMs = QDateTime::currentMSecsSinceEpoch();
    if (loading_) {
        waiting_.push_back(std::move(row));
        return;
    }
    insertRow(std::move(row));
}

// Only rows with a format (yt-dlp rows) count, matched on the exact text of the stem plus the
// suffix.
bool DownloadQueue::siteStemHeld(const QString& stem) const {
    const QString part = stem + QLatin1String(kSitePartSuffix);
    return std::any_of(rows_.begin(), rows_.end(), [&part](const DownloadRow& r) {
        return !r.format.isEmpty() && r.partPath == part;
    });
}

// Each check before the child starts fails the row with a sentence and starts nothing.
void DownloadQueue::startSiteDownload(DownloadRow& row) {
    if (flvDir_.isEmpty()) {
        failRow(row, QStringLiteral("There is no download folder."));
        return;
    }
    std::error_code madeError;
    // Errors come back through madeError instead of an exception; the isDir check also catches a
    // path that exists but is not a folder.
    std::filesystem::create_directories(std::filesystem::path(flvDir_.toStdWString()), madeError);
    if (madeError || !QFileInfo(flvDir_).isDir()) {
        failRow(row, QStringLiteral("Cannot make the video folder %1").arg(flvDir_));
        return;
    }
    // An unset ytDlpProgram_ and an empty answer from it both count as not installed.
    const QString program = ytDlpProgram_ ? ytDlpProgram_() : QString();
    if (program.isEmpty()) {
        failRow(row, QStringLiteral("yt-dlp is not installed: install it to download the videos "
                                    "of this site."));
        return;
    }
    // The stem it had keeps its parts; a new one is the video's title (numbered
    // on a clash), else the first free number.
    const bool resuming =
        row.partPath.endsWith(QLatin1String(kSitePartSuffix)) &&
        QFileInfo(row.partPath).absolutePath() == QFileInfo(flvDir_).absolutePath();
    // Resuming means the part ends in the site suffix and lies in the same folder as flvDir_. A
    // part from another folder is not kept, and the row gets a new stem.
    if (!resuming) {
        // A stem is free when no yt-dlp row holds its part and no file on disk is named
        // "<stem>.<anything>". No row's finished file or part may have that stem, and no finished
        // file may start with "<stem>.".
        const auto free = [this](const QString& stem) {
            return !siteStemHeld(stem) && stemEntries(stem).isEmpty() &&
                   std::none_of(rows_.begin(), rows_.end(), [&stem](const DownloadRow& r) {
                       return (!r.filePath.isEmpty() && (downloadStemOf(r.filePath) == stem ||
                                                         r.filePath.startsWith(stem + '.'))) ||
                              (!r.partPath.isEmpty() && downloadStemOf(r.partPath) == stem);
                   });
        };
        QString stem;
        // Titled names come first: n counts up through numberedName until a free one is found. An
        // empty title skips this loop.
        for (int n = 0; !row.title.isEmpty() && stem.isEmpty(); ++n) {
            const QString candidate = flvDir_ + numberedName(row.title, n);
            if (free(candidate)) {
                stem = candidate;
            }
        }
        // The pass goes on from the number it reached.
        for (; stem.isEmpty(); ++fileNumber_) {
            const QString candidate = downloadStem(flvDir_, fileNumber_);
            // A number is skipped when downloadNumberInUse says so or its stem is taken. Because
            // break leaves before ++, fileNumber_ stays on the chosen number, and this row holds
            // it from then on.
            if (!downloadNumberInUse(flvDir_, fileNumber_) && free(candidate)) {
                stem = candidate;
                break;
            }
        }
        row.partPath = stem + QLatin1String(kSitePartSuffix);
    }
    // Each fresh start of the child resets the row's count of resume attempts.
    row.resumeAttempts = 0;
    persist(row.id); // before the child starts, so a restart finds the parts
    // --print with the file template makes yt-dlp name its file on a line that onLine keeps.
    // --continue picks up existing parts, -P sets the folder, and -o sets only the name within it.
    const QStringList args{
        QStringLiteral("--newline"),
        QStringLiteral("--progress"),
        QStringLiteral("--progress-template"),
        ytDlpProgressTemplate(),
        QStringLiteral("--print"),
        ytDlpFilePrintTemplate(),
        QStringLiteral("--continue"),
        QStringLiteral("--no-playlist"),
        QStringLiteral("--no-mtime"),
        QStringLiteral("-P"),
        QDir::toNativeSeparators(QFileInfo(flvDir_).absoluteFilePath()),
        QStringLiteral("-o"),
        outputTemplate(row.partPath),
        QStringLiteral("-f"),
        row.format,
    };
    auto transfer = std::make_unique<SiteRowTransfer>(host(), row.id, row.partPath, flvDir_);
    // The extra arguments go before "--" and the page address after it, so an address that starts
    // with '-' is not read as an option; start puts the rate limit in front of that "--".
    transfer->start(program,
                    args + (ytDlpExtra_ ? ytDlpExtra_() : QStringList()) +
                        QStringList{QStringLiteral("--"), row.url},
                    siteRateShare());
    addTransfer(std::move(transfer));
    if (view_) {
        view_->showStatus(resuming ? QStringLiteral("Resuming with yt-dlp")
                                   : QStringLiteral("Downloading with yt-dlp"));
    }
}

// file is the one yt-dlp named. Its absolute path is also what removeSiteParts spares, so the
// finished file stays and every other "<stem>.<anything>" is removed.
void DownloadQueue::finishSiteRow(DownloadRow& row, const QString& sitePart, const QString& file) {
    row.filePath = QFileInfo(file).absoluteFilePath();
    row.sizeBytes = QFileInfo(file).size();
    row.progressPercent = 100;
    // Cleared here, which is why the part's name comes in separately as sitePart.
    row.partPath.clear();
    row.hint.clear();
    row.state = DownloadState::Done;
    removeSiteParts(sitePart, row.filePath); // what a merge may leave behind
    notifyChanged(row.id);
    persist(row.id);
    if (view_) {
        view_->showStatus(QStringLiteral("Done"));
    }
    // Emitted after persist, so the stored row already reads Done when listeners react.
    emit fileFinished(row.filePath);
}

// --- SiteRowTransfer ----------------------------------------------------------

SiteRowTransfer::SiteRowTransfer(TransferHost& host, quint64 rowId, QString sitePart,
                                 QString flvDir)
    : Transfer(host, rowId, std::move(sitePart), {}), flvDir_(std::move(flvDir)) {
    process_.setLineMode(true);
    connect(&process_, &YtDlpProcess::line, this, &SiteRowTransfer::onLine);
    connect(&process_, &YtDlpProcess::finished, this, &SiteRowTransfer::onFinished);
}

void SiteRowTransfer::start(const QString& program, const QStringList& arguments,
                            qint64 rateBytesPerSecond) {
    // Kept for rateBytesPerSecond(); the limit stays fixed for the whole run.
    rate_ = rateBytesPerSecond;
    QStringList args = arguments;
    if (rate_ > 0) {
        // yt-dlp's own limit, for its whole run; before the address's "--".
        const qsizetype end = args.indexOf(QStringLiteral("--"));
        const qsizetype at = end < 0 ? args.size() : end;
        args.insert(at, QString::number(rate_));
        args.insert(at, QStringLiteral("--limit-rate"));
    }
    process_.start(program, args);
}

void SiteRowTransfer::stop() {
    // Set before the process stops, so onFinished reports Stopped even when the run's outcome says
    // something else.
    stopping_ = true;
    process_.stop(); // its parts stay for the next turn
}

void SiteRowTransfer::onLine(const QString& text) {
    // A line naming the file is kept and never read as progress.
    const QString file = parseYtDlpFileLine(text);
    if (!file.isEmpty()) {
        file_ = file;
        return;
    }
    const std::optional<YtDlpProgress> progress = parseYtDlpProgressLine(text);
    // The row may have been deleted while the child runs; its progress is then dropped.
    DownloadRow* row = host_.transferRow(rowId_);
    if (!progress || !row) {
        return;
    }
    // Each format id keeps its latest bytes and total, and an unknown (negative) total counts as
    // 0. With video at 50 of 100 and sound at 2 of 10, the sums are 52 of 110.
    parts_[progress->formatId] = {progress->bytes, std::max<qint64>(progress->totalBytes, 0)};
    qint64 bytes = 0;
    qint64 total = 0;
    for (const auto& [id, part] : parts_) {
        bytes += part.first;
        total += part.second;
    }
    bytesSoFar_ = bytes;
    totalBytes_ = total;
    const qint64 percentBefore = row->progressPercent;
    row->sizeBytes = total;
    // Video and sound come one after the other: the total grows when the
    // sound starts, and the row's progress does not step back for it.
    row->progressPercent =
        std::max(percentBefore, std::min<qint64>(progressPercent(bytes, total), 99));
    // The store is written only when the percent moved, not on every byte update.
    host_.transferRowChanged(rowId_, row->progressPercent != percentBefore);
    // For example "1.5 MB of 10.0 MB, 512.0 KB/s, 17 s left"; a negative speed or time left is
    // left out.
    QStringList said{total > 0 ? QStringLiteral("%1 of %2").arg(bytesText(bytes), bytesText(total))
                               : bytesText(bytes)};
    if (progress->speedBytesPerSecond >= 0) {
        said.append(bytesText(progress->speedBytesPerSecond) + QStringLiteral("/s"));
    }
    if (progress->etaSeconds >= 0) {
        said.append(QStringLiteral("%1 s left").arg(progress->etaSeconds));
    }
    host_.transferStatus(QStringLiteral("yt-dlp: ") + said.join(QStringLiteral(", ")));
}

void SiteRowTransfer::onFinished(const YtDlpRunResult& result) {
    using Outcome = YtDlpRunResult::Outcome;
    using Kind = TransferOutcome::Kind;
    TransferOutcome outcome;
    // Complete needs a finished run and a named file that is a regular file directly in the video
    // folder.
    if (result.outcome == Outcome::Finished && insideFolder(file_, flvDir_)) {
        outcome.kind = Kind::Complete;
        outcome.filePath = file_;
    } else if (result.outcome == Outcome::Finished) {
        outcome.kind = Kind::Failed;
        outcome.error = file_.isEmpty() ? QStringLiteral("yt-dlp ended without naming its file.")
                                        : QStringLiteral("yt-dlp's file %1 is not in the video "
                                                         "folder.")
                                              .arg(QDir::toNativeSeparators(file_));
    } else if (result.outcome == Outcome::Stopped || stopping_) {
        // Pending with its parts, which its next turn continues.
        outcome.kind = Kind::Stopped;
        outcome.said = QStringLiteral("Stopped; yt-dlp continues from its parts next time");
    } else {
        outcome.kind = Kind::Failed;
        outcome.error =
            result.outcome == Outcome::Missing
                ? QStringLiteral("yt-dlp cannot be started: %1").arg(result.lastLines.join(' '))
                : ytDlpErrorSentence(result.lastLines);
        // Nothing to continue: the number is free again.
        outcome.discardPart = stemEntries(stemOf(part_)).isEmpty();
        // The sentence first, then what yt-dlp said last, for the curious.
        outcome.hint = (QStringList{outcome.error} + result.lastLines).join(QLatin1Char('\n'));
    }
    // Emitted once, from the process's finished signal.
    emit ended(outcome);
}

} // namespace retrieval
