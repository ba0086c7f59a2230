#pragma once

#include <QWidget>

class QAbstractItemView;
class QAction;
class QFileSystemModel;
class QListView;
class QMenu;
class QStackedLayout;
class QTreeView;

namespace explorer {

class ExplorerController;
class ShellListModel;

// A file view of one folder as a desktop file manager shows it: files and
// subfolders, hidden entries left out, no parent entry, following changes of
// the folder by itself. The details view is a tree view with the file model's
// columns (headers can be dragged); the icon, list and thumbnail views share
// the same model and selection. The keys, the context menu and drag and drop
// call the controller; nothing here touches files itself.
class ShellListView : public QWidget {
    Q_OBJECT
public:
    enum class ViewStyle { LargeIcons, SmallIcons, List, Report };

    explicit ShellListView(ExplorerController& controller, QWidget* parent = nullptr);

    // Shows the folder; an empty path shows the file system's roots. A folder
    // that does not exist leaves the view as it was and returns false.
    bool setPath(const QString& folder);
    // The folder shown; empty for the roots or before any path was set.
    QString path() const { return path_; }

    // Sets the view style; thumbnails go off.
    void setViewStyle(ViewStyle style);
    ViewStyle viewStyle() const { return viewStyle_; }
    // Large icons with a 100 x 100 picture of each item. Nothing changes when
    // thumbnails are on already.
    void showThumbnails();
    bool thumbnails() const { return thumbnails_; }
    // The item shows its finished thumbnail (tests and the benchmark ask).
    bool hasThumbnail(const QModelIndex& index) const;

    QFileSystemModel* model() const;
    QTreeView* detailsView() const { return details_; }
    QListView* iconView() const { return icons_; }
    QAbstractItemView* currentView() const;

    // The selected entries of the current view, as paths.
    QStringList selectedPaths() const;

    // What the keys and the context menu do.
    void openSelected();
    void goUp();
    void trashSelected();
    void copySelected(bool cut);
    void paste();
    void renameCurrent();
    void reload();
    void showPropertiesOfSelection();
    // The context menu of the selection at pos (view coordinates); returns
    // the menu, already shown.
    QMenu* popUpMenu(const QPoint& globalPos);

    QAction* openAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* renameAction = nullptr;
    QAction* trashAction = nullptr;
    QAction* reloadAction = nullptr;
    QAction* propertiesAction = nullptr;

signals:
    // Another folder is shown (set, opened, or gone up to); empty for the roots.
    void pathChanged(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A file model that ends the busy cursor when the shown folder is read.
    ShellListModel* newModel();
    void attachModel();
    void applyIconViewStyle();
    void setBusy(bool busy);
    // The Name column as wide as the longest name shown (up to most of the view).
    void fitNameColumn();

    ExplorerController& controller_;
    ShellListModel* model_ = nullptr;
    QTreeView* details_ = nullptr;
    QListView* icons_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QMenu* menu_ = nullptr;
    QString path_;
    ViewStyle viewStyle_ = ViewStyle::Report;
    bool thumbnails_ = false;
    bool filled_ = false;
};

} // namespace explorer
