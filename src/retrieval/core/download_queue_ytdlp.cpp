// A row yt-dlp downloads: its child process with the row's page and format,
// its progress lines, and its end, which finishes, stops or fails the row
// like a transfer's.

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

QString stemOf(const QString& sitePart) {
    return sitePart.chopped(int(std::char_traits<char>::length(kSitePartSuffix)));
}

// The entries of the stem's folder named "<stem>.<anything>".
QStringList stemEntries(const QString& stem) {
    const QFileInfo info(stem);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QStringList out;
    const QDir dir(info.absolutePath());
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(prefix)) {
            out.append(dir.filePath(name));
        }
    }
    return out;
}

bool insideFolder(const QString& path, const QString& folder) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString dir = QFileInfo(folder).canonicalFilePath();
    return !file.isEmpty() && !dir.isEmpty() && QFileInfo(file).isFile() &&
           QFileInfo(file).absolutePath() == dir;
}

QString bytesText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// yt-dlp's -o for the row's parts: its stem taken literally (a title may hold
// a '%'), then the real container's extension.
QString outputTemplate(const QString& sitePart) {
    return QFileInfo(stemOf(sitePart)).fileName().replace(QLatin1Char('%'), QStringLiteral("%%")) +
           QLatin1String(kSitePartSuffix);
}

} // namespace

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

bool DownloadQueue::siteStemHeld(const QString& stem) const {
    const QString part = stem + QLatin1String(kSitePartSuffix);
    return std::any_of(rows_.begin(), rows_.end(), [&part](const DownloadRow& r) {
        return !r.format.isEmpty() && r.partPath == part;
    });
}

void DownloadQueue::startSiteDownload(DownloadRow& row) {
    if (flvDir_.isEmpty()) {
        failRow(row, QStringLiteral("There is no download folder."));
        nextRow();
        return;
    }
    std::error_code madeError;
    std::filesystem::create_directories(std::filesystem::path(flvDir_.toStdWString()), madeError);
    if (madeError || !QFileInfo(flvDir_).isDir()) {
        failRow(row, QStringLiteral("Cannot make the video folder %1").arg(flvDir_));
        nextRow();
        return;
    }
    const QString program = ytDlpProgram_ ? ytDlpProgram_() : QString();
    if (program.isEmpty()) {
        failRow(row, QStringLiteral("yt-dlp is not installed: install it to download the videos "
                                    "of this site."));
        nextRow();
        return;
    }
    // The stem it had keeps its parts; a new one is the video's title (numbered
    // on a clash), else the first free number.
    const bool resuming =
        row.partPath.endsWith(QLatin1String(kSitePartSuffix)) &&
        QFileInfo(row.partPath).absolutePath() == QFileInfo(flvDir_).absolutePath();
    if (!resuming) {
        const auto free = [this](const QString& stem) {
            return !siteStemHeld(stem) && stemEntries(stem).isEmpty() &&
                   std::none_of(rows_.begin(), rows_.end(), [&stem](const DownloadRow& r) {
                       return (!r.filePath.isEmpty() && (downloadStemOf(r.filePath) == stem ||
                                                         r.filePath.startsWith(stem + '.'))) ||
                              (!r.partPath.isEmpty() && downloadStemOf(r.partPath) == stem);
                   });
        };
        QString stem;
        for (int n = 0; !row.title.isEmpty() && stem.isEmpty(); ++n) {
            const QString candidate = flvDir_ + numberedName(row.title, n);
            if (free(candidate)) {
                stem = candidate;
            }
        }
        // The pass goes on from the number it reached.
        for (; stem.isEmpty(); ++fileNumber_) {
            const QString candidate = downloadStem(flvDir_, fileNumber_);
            if (!downloadNumberInUse(flvDir_, fileNumber_) && free(candidate)) {
                stem = candidate;
                break;
            }
        }
        row.partPath = stem + QLatin1String(kSitePartSuffix);
    }
    row.resumeAttempts = 0;
    persist(row.id); // before the child starts, so a restart finds the parts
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
    siteParts_.clear();
    siteFile_.clear();
    transferId_ = row.id;
    transferPart_ = row.partPath;
    transferFinal_.clear();
    ytDlp_.start(program, args + (ytDlpExtra_ ? ytDlpExtra_() : QStringList()) +
                              QStringList{QStringLiteral("--"), row.url});
    if (view_) {
        view_->showStatus(resuming ? QStringLiteral("Resuming with yt-dlp")
                                   : QStringLiteral("Downloading with yt-dlp"));
    }
}

void DownloadQueue::siteLine(const QString& text) {
    const QString file = parseYtDlpFileLine(text);
    if (!file.isEmpty()) {
        siteFile_ = file;
        return;
    }
    const std::optional<YtDlpProgress> progress = parseYtDlpProgressLine(text);
    DownloadRow* row = rowById(transferId_);
    if (!progress || !row) {
        return;
    }
    siteParts_[progress->formatId] = {progress->bytes, std::max<qint64>(progress->totalBytes, 0)};
    qint64 bytes = 0;
    qint64 total = 0;
    for (const auto& [id, part] : siteParts_) {
        bytes += part.first;
        total += part.second;
    }
    const qint64 percentBefore = row->progressPercent;
    row->sizeBytes = total;
    // Video and sound come one after the other: the total grows when the
    // sound starts, and the row's progress does not step back for it.
    row->progressPercent =
        std::max(percentBefore, std::min<qint64>(progressPercent(bytes, total), 99));
    notifyChanged(row->id);
    if (row->progressPercent != percentBefore) {
        persist(row->id);
    }
    if (view_) {
        QStringList parts{total > 0
                              ? QStringLiteral("%1 of %2").arg(bytesText(bytes), bytesText(total))
                              : bytesText(bytes)};
        if (progress->speedBytesPerSecond >= 0) {
            parts.append(bytesText(progress->speedBytesPerSecond) + QStringLiteral("/s"));
        }
        if (progress->etaSeconds >= 0) {
            parts.append(QStringLiteral("%1 s left").arg(progress->etaSeconds));
        }
        view_->showStatus(QStringLiteral("yt-dlp: ") + parts.join(QStringLiteral(", ")));
    }
}

void DownloadQueue::siteFinished(const YtDlpRunResult& result) {
    const auto [id, part, final] = takeTransfer();
    DownloadRow* row = rowById(id);
    if (!row) {
        removeSiteParts(part, {}); // the row was deleted: its parts go
        nextRow();
        return;
    }
    using Outcome = YtDlpRunResult::Outcome;
    if (result.outcome == Outcome::Finished && insideFolder(siteFile_, flvDir_)) {
        row->filePath = QFileInfo(siteFile_).absoluteFilePath();
        row->sizeBytes = QFileInfo(siteFile_).size();
        row->progressPercent = 100;
        row->partPath.clear();
        row->hint.clear();
        row->state = DownloadState::Done;
        removeSiteParts(part, row->filePath); // what a merge may leave behind
        notifyChanged(row->id);
        persist(row->id);
        if (view_) {
            view_->showStatus(QStringLiteral("Done"));
        }
        emit fileFinished(row->filePath);
    } else if (result.outcome == Outcome::Finished) {
        failRow(*row, siteFile_.isEmpty()
                          ? QStringLiteral("yt-dlp ended without naming its file.")
                          : QStringLiteral("yt-dlp's file %1 is not in the video folder.")
                                .arg(QDir::toNativeSeparators(siteFile_)));
    } else if (result.outcome == Outcome::Stopped || downloadsStopped_) {
        // Pending with its parts, which its next turn continues.
        if (view_) {
            view_->showStatus(QStringLiteral("Stopped; yt-dlp continues from its parts next time"));
        }
    } else {
        const QString sentence =
            result.outcome == Outcome::Missing
                ? QStringLiteral("yt-dlp cannot be started: %1").arg(result.lastLines.join(' '))
                : ytDlpErrorSentence(result.lastLines);
        if (stemEntries(stemOf(part)).isEmpty()) {
            row->partPath.clear(); // nothing to continue: the number is free again
        }
        failRow(*row, sentence);
        // The sentence first, then what yt-dlp said last, for the curious.
        row->hint = (QStringList{sentence} + result.lastLines).join(QLatin1Char('\n'));
        persist(row->id);
    }
    persist(id);
    nextRow();
}

} // namespace retrieval
