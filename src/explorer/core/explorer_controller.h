#pragma once

// The Explorer page's logic: opening items, the file operations with their
// questions and errors, the properties of an item, and the thumbnails. File
// work runs beside the user-interface thread, one operation after another, and
// reports back on the controller's thread; the page implements ExplorerView.

#include "explorer/core/file_operations.h"
#include "explorer/core/thumbnail_maker.h"
#include "platform/beside.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>

class QMimeData;

namespace platform {
class ShellOpener;
}

namespace explorer {

enum class ReplaceAnswer { Replace, ReplaceAll, Skip, Cancel };

struct FileProperties {
    QString name;
    QString path;
    QString type; // the file type's description, "Folder" for folders
    bool isFolder = false;
    qint64 sizeBytes = 0;
    QDateTime created;
    QDateTime modified;
    // Measured by the media engine; zero for anything it cannot read.
    bool isMedia = false;
    qint64 durationMs = 0;
    int widthPx = 0;
    int heightPx = 0;
};

class ExplorerView {
public:
    virtual ~ExplorerView() = default;
    // Shows the folder inside the list.
    virtual void showFolder(const QString& folder) = 0;
    // Whether the existing entry at targetPath may be replaced; returns when
    // the user has answered.
    virtual ReplaceAnswer askReplace(const QString& targetPath) = 0;
    // The failures of one operation, one text a file.
    virtual void showOperationErrors(const QStringList& errors) = 0;
    virtual void showProperties(const FileProperties& properties) = 0;
};

class ExplorerController : public QObject {
    Q_OBJECT
public:
    explicit ExplorerController(platform::ShellOpener& opener, QObject* parent = nullptr);
    ~ExplorerController() override;

    // The controller outlives its page: the page attaches itself and detaches
    // when it goes; results that arrive later find no view and are dropped.
    void setView(ExplorerView* view) { view_ = view; }
    ThumbnailMaker& thumbnails() { return thumbnails_; }

    // The list shows another folder: thumbnails not yet started are dropped.
    void folderChanged();

    // Opens the items: the first folder among them inside the list, files
    // with the desktop's default program.
    void open(const QStringList& paths);

    // Moves the items to the desktop's trash.
    void trash(const QStringList& paths);

    // Renames at once (a rename is one quick step); a refusal or failure goes
    // to the view. Returns whether the entry has the new name.
    bool rename(const QString& path, const QString& newName);

    // Copies or moves the entries into destFolder. An existing name is asked
    // about first (replace, replace all, skip, or cancel the whole operation);
    // a copy into the folder it comes from gets a "(copy)" name.
    void transfer(const QStringList& sources, const QString& destFolder, TransferMode mode);

    // Pastes files from the clipboard's data into destFolder: a cut moves,
    // anything else copies. Returns whether the data was a cut (a cut is
    // pasted once, so the caller then empties the clipboard).
    bool paste(const QMimeData* data, const QString& destFolder);

    // Gathers the item's properties, measuring media files with the engine,
    // and shows them through the view.
    void requestProperties(const QString& path);

    // Blocking: the properties of one entry, as requestProperties gathers them.
    static FileProperties gatherProperties(const QString& path);

    // A file operation is queued or running.
    bool busy() const { return operations_.pending() > 0; }

signals:
    // A trash, copy or move finished; its errors have been shown.
    void operationFinished();
    // An entry was renamed (oldPath now lies at newPath): whoever keeps its
    // path follows it.
    void renamed(const QString& oldPath, const QString& newPath);

private:
    void runOperation(std::function<QStringList()> work);

    platform::ShellOpener& opener_;
    ExplorerView* view_ = nullptr;
    ThumbnailMaker thumbnails_;
    std::atomic_bool stopping_{false};
    // One operation after another, in the order the user asked for them.
    platform::Beside operations_{*this, 1};
    platform::Beside measuring_{*this, 1};
};

} // namespace explorer
