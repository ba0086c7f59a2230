#include "explorer/core/explorer_controller.h"

#include "explorer/core/clipboard_files.h"
#include "media/probe.h"
#include "platform/shell_opener.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>

namespace explorer {

namespace {

int thumbnailJobs() {
    // Leave a core to the window on small machines.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

} // namespace

ExplorerController::ExplorerController(platform::ShellOpener& opener, QObject* parent)
    : QObject(parent), opener_(opener), thumbnails_(thumbnailJobs()) {}

ExplorerController::~ExplorerController() {
    stopping_ = true;
    measuring_.waitForWork();
    // Operations handed in still run: a copy under way stops at its next file.
    operations_.finishWork();
}

void ExplorerController::folderChanged() {
    thumbnails_.cancelPending();
}

void ExplorerController::open(const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            if (view_ != nullptr) {
                view_->showFolder(path);
            }
            return;
        }
    }
    for (const QString& path : paths) {
        opener_.open(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
}

void ExplorerController::trash(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    runOperation([paths] {
        QStringList errors;
        for (const QString& path : paths) {
            if (QString error = moveToTrash(path); !error.isEmpty()) {
                errors << error;
            }
        }
        return errors;
    });
}

bool ExplorerController::rename(const QString& path, const QString& newName) {
    const QString error = renameEntry(path, newName);
    if (!error.isEmpty()) {
        if (view_ != nullptr) {
            view_->showOperationErrors({error});
        }
        return false;
    }
    emit renamed(QDir::cleanPath(path),
                 QFileInfo(path).absolutePath() + QLatin1Char('/') + newName);
    return true;
}

void ExplorerController::transfer(const QStringList& sources, const QString& destFolder,
                                  TransferMode mode) {
    const QString folder = QDir::cleanPath(destFolder);
    QList<TransferItem> items;
    bool replaceAll = false;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        const bool sameFolder = QDir::cleanPath(info.absolutePath()) == folder;
        if (sameFolder && mode == TransferMode::Move) {
            continue; // already there
        }
        TransferItem item{source, folder + QLatin1Char('/') + info.fileName()};
        if (sameFolder) {
            item.target = folder + QLatin1Char('/') + copyNameIn(folder, info.fileName());
        } else if (QFileInfo::exists(item.target) || QFileInfo(item.target).isSymLink()) {
            // Nobody to ask: nothing is replaced.
            const ReplaceAnswer answer = replaceAll         ? ReplaceAnswer::Replace
                                         : view_ == nullptr ? ReplaceAnswer::Skip
                                                            : view_->askReplace(item.target);
            if (answer == ReplaceAnswer::Cancel) {
                return;
            }
            if (answer == ReplaceAnswer::Skip) {
                continue;
            }
            replaceAll = replaceAll || answer == ReplaceAnswer::ReplaceAll;
            item.replace = true;
        }
        items << item;
    }
    if (items.isEmpty()) {
        return;
    }
    runOperation([items, mode, stopping = &stopping_] {
        QStringList errors;
        for (const TransferItem& item : items) {
            if (QString error = transferEntry(item, mode, stopping); !error.isEmpty()) {
                errors << error;
            }
        }
        return errors;
    });
}

bool ExplorerController::paste(const QMimeData* data, const QString& destFolder) {
    const ClipboardFiles files = filesFromMimeData(data);
    if (files.paths.isEmpty()) {
        return false;
    }
    transfer(files.paths, destFolder, files.cut ? TransferMode::Move : TransferMode::Copy);
    return files.cut;
}

void ExplorerController::runOperation(std::function<QStringList()> work) {
    operations_.run(std::move(work), [this](const QStringList& errors) {
        if (!errors.isEmpty() && view_ != nullptr) {
            view_->showOperationErrors(errors);
        }
        emit operationFinished();
    });
}

void ExplorerController::requestProperties(const QString& path) {
    measuring_.run([path] { return gatherProperties(path); },
                   [this](const FileProperties& properties) {
                       if (view_ != nullptr) {
                           view_->showProperties(properties);
                       }
                   });
}

FileProperties ExplorerController::gatherProperties(const QString& path) {
    const QFileInfo info(path);
    FileProperties properties;
    properties.name = info.fileName().isEmpty() ? path : info.fileName();
    properties.path = QDir::toNativeSeparators(info.absoluteFilePath());
    properties.isFolder = info.isDir();
    properties.sizeBytes = info.isFile() ? info.size() : 0;
    properties.created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    properties.modified = info.lastModified();
    const QMimeDatabase mimeTypes;
    const QMimeType type = mimeTypes.mimeTypeForFile(info);
    properties.type = properties.isFolder ? QStringLiteral("Folder") : type.comment();
    const QString name = type.name();
    if (info.isFile() &&
        (name.startsWith(QLatin1String("video/")) || name.startsWith(QLatin1String("audio/")) ||
         name.startsWith(QLatin1String("image/")) ||
         name == QLatin1String("application/vnd.rn-realmedia"))) {
        const media::MediaInfo measured = media::probeFile(QFile::encodeName(path).toStdString());
        properties.isMedia = measured.readable;
        properties.durationMs = static_cast<qint64>(measured.durationSec * 1000.0 + 0.5);
        properties.widthPx = measured.widthPx;
        properties.heightPx = measured.heightPx;
    }
    return properties;
}

} // namespace explorer
