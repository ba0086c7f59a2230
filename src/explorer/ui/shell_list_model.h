#pragma once

#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <optional>

namespace explorer {

class ExplorerController;

// The items' icons, and their type names by name alone: the file model asks
// for the type of every new entry on the window's thread, and looking into
// each file's content there would stall a large folder.
class ShellIconProvider final : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override;

private:
    mutable QMutex mutex_; // the model's reader thread asks too
    mutable QHash<QString, QString> types_;
};

// Outlives the file model's reader thread, which asks it for icons: a base
// class is destroyed after the model.
struct IconProviderHolder {
    ShellIconProvider icons;
};

// The Explorer list's file model: files and folders of the shown folder,
// hidden ones left out, no "." or "..", with the thumbnails as the items'
// pictures while they are on; renames and drops go through the controller.
// The views only show it.
class ShellListModel final : private IconProviderHolder, public QFileSystemModel {
public:
    ShellListModel(ExplorerController& controller, QObject* parent);

    // Thumbnails as the files' pictures, or the usual icons.
    void setThumbnails(bool on);
    // The item's finished thumbnail is there to show.
    bool hasThumbnail(const QModelIndex& item) const { return thumbnailOf(item).has_value(); }

    QVariant data(const QModelIndex& item, int role) const override;
    bool setData(const QModelIndex& item, const QVariant& value, int role) override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    std::optional<QImage> thumbnailOf(const QModelIndex& item) const;
    QString dropFolder(const QModelIndex& parent) const;

    struct Picture {
        qint64 cacheKey = 0;
        QPixmap pixmap;
    };

    ExplorerController& controller_;
    bool thumbnails_ = false;
    // Pixmaps made from the thumbnails, by item, for the folder shown.
    mutable QHash<quintptr, Picture> pictures_;
};

} // namespace explorer
