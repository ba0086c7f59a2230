/*
 * Provides the Explorer list's file model and the icon provider it uses for type names.
 * ShellIconProvider keeps one type name per lower-case suffix under a mutex, because the model's
 * reader thread asks for types as well. While thumbnails are on, ShellListModel replaces a file's
 * picture with its thumbnail and caches the pixmaps by item. When the controller's ThumbnailMaker
 * signals that a thumbnail is ready, the model marks that item's picture as changed. Renames and
 * drops go to the controller, and a drop is queued so that the transfer starts only after the drag
 * has ended.
 */
#include "shell_list_model.h"

#include "explorer/core/clipboard_files.h"
#include "explorer/core/explorer_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMutexLocker>

namespace explorer {

// Folders get a fixed name with no lookup. Files are named by suffix alone, so "a.MP4" and "b.mp4"
// share one cache entry.
QString ShellIconProvider::type(const QFileInfo& info) const {
    if (info.isDir()) {
        return QStringLiteral("Folder");
    }
    const QString suffix = info.suffix().toLower();
    // The lookup and the insert happen under one lock, so the window's thread and the reader
    // thread see a single step.
    const QMutexLocker lock(&mutex_);
    auto found = types_.constFind(suffix);
    if (found == types_.cend()) {
        const QMimeDatabase mimeTypes;
        // MatchExtension judges by the file name only. A suffix with no known type still gets an
        // entry, so it is looked up just once.
        found = types_.insert(
            suffix,
            mimeTypes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment());
    }
    return *found;
}

ShellListModel::ShellListModel(ExplorerController& controller, QObject* parent)
    : QFileSystemModel(parent), controller_(controller) {
    setIconProvider(&icons);
    setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    // This makes items editable and drop targets. The rename itself goes through setData below.
    setReadOnly(false);
    connect(&controller_.thumbnails(), &ThumbnailMaker::thumbnailReady, this,
            [this](const QString& path) {
                // While thumbnails are off, the picture comes from the icon provider, so a ready
                // thumbnail needs no redraw.
                if (!thumbnails_) {
                    return;
                }
                const QModelIndex item = index(path);
                if (item.isValid()) {
                    // Only the Decoration role is reported, so views redraw the picture without
                    // reading names or sizes again.
                    emit dataChanged(item, item, {Qt::DecorationRole});
                }
            });
}

void ShellListModel::setThumbnails(bool on) {
    thumbnails_ = on;
    // setPath calls this on every folder change, which keeps pictures_ to the folder shown and
    // drops pixmaps made under the other setting.
    pictures_.clear();
}

QVariant ShellListModel::data(const QModelIndex& item, int role) const {
    // Only the name column of a file is replaced. Folders and the other columns keep the
    // provider's icons.
    if (thumbnails_ && role == Qt::DecorationRole && item.column() == 0 && !isDir(item)) {
        // If there is no thumbnail yet, or the image is empty, the usual icon is shown. The
        // thumbnailReady connection asks for a redraw later.
        if (const std::optional<QImage> image = thumbnailOf(item);
            image.has_value() && !image->isNull()) {
            auto found = pictures_.find(item.internalId());
            // The QImage cacheKey changes when the maker hands out a different image, so a stale
            // pixmap is rebuilt instead of shown.
            if (found == pictures_.end() || found->cacheKey != image->cacheKey()) {
                found = pictures_.insert(item.internalId(),
                                         {image->cacheKey(), QPixmap::fromImage(*image)});
            }
            return found->pixmap;
        }
    }
    return QFileSystemModel::data(item, role);
}

bool ShellListModel::setData(const QModelIndex& item, const QVariant& value, int role) {
    if (role != Qt::EditRole || item.column() != 0) {
        return false;
    }
    // The controller decides, and its result tells the view whether the edit took.
    return controller_.rename(filePath(item), value.toString());
}

Qt::DropActions ShellListModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

bool ShellListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex& parent) const {
    // The drop action is ignored here, because both copy and move become a transfer.
    return data != nullptr && data->hasUrls() && !dropFolder(parent).isEmpty();
}

bool ShellListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                  const QModelIndex& parent) {
    // In the roots view there is no folder, so the drop is refused.
    const QString folder = dropFolder(parent);
    const QStringList paths = filesFromMimeData(data).paths;
    if (folder.isEmpty() || paths.isEmpty()) {
        return false;
    }
    // Any action other than Move, Link included, becomes a copy.
    const TransferMode mode = action == Qt::MoveAction ? TransferMode::Move : TransferMode::Copy;
    // After the drag has ended: a question about a name must not run inside
    // the drag's own loop.
    QMetaObject::invokeMethod(
        &controller_,
        [&controller = controller_, paths, folder, mode] {
            // The controller may outlive the list that took the drop.
            controller.transfer(paths, folder, mode);
        },
        Qt::QueuedConnection);
    // This returns before the transfer has run, so its outcome reaches the user through the
    // controller's view and not through this result.
    return true;
}

std::optional<QImage> ShellListModel::thumbnailOf(const QModelIndex& item) const {
    // Every column of the row asks about the same file: path, size and time are read from the name
    // column's item.
    const QModelIndex name = item.sibling(item.row(), 0);
    return controller_.thumbnails().thumbnail(
        {filePath(name), size(name), lastModified(name).toMSecsSinceEpoch()});
}

QString ShellListModel::dropFolder(const QModelIndex& parent) const {
    // A drop on a folder item goes into that folder. A drop on a file or on empty space goes into
    // the shown folder.
    if (parent.isValid() && isDir(parent)) {
        return filePath(parent);
    }
    // The model reports "." when no root folder is set, that is, in the drives view or before any
    // path. Drops there are refused.
    return rootPath() == QLatin1String(".") ? QString() : rootPath();
}

} // namespace explorer
