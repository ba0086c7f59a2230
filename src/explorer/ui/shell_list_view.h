#pragma once

#include <QWidget>

class QAbstractItemView;
class QFileSystemModel;
class QListView;
class QStackedLayout;
class QTreeView;

namespace explorer {

// A file view of one folder: files and subfolders, hidden entries left out, no
// parent entry, following changes of the folder by itself. The details view is
// a tree view with the file model's columns; the icon and list views share the
// same model and selection.
class ShellListView : public QWidget {
    Q_OBJECT
public:
    enum class ViewStyle { LargeIcons, SmallIcons, List, Report };

    explicit ShellListView(QWidget* parent = nullptr);

    // Shows the folder; an empty path shows the computer's drives. A folder
    // that does not exist leaves the view as it was and returns false.
    bool setPath(const QString& folder);
    // The folder shown; empty for the drives or before any path was set.
    QString path() const { return path_; }

    void setViewStyle(ViewStyle style);
    ViewStyle viewStyle() const { return viewStyle_; }

    QFileSystemModel* model() const { return model_; }
    QTreeView* detailsView() const { return details_; }
    QListView* iconView() const { return icons_; }
    QAbstractItemView* currentView() const;

private:
    QFileSystemModel* model_ = nullptr;
    QTreeView* details_ = nullptr;
    QListView* icons_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QString path_;
    ViewStyle viewStyle_ = ViewStyle::Report;
    bool filled_ = false;
};

} // namespace explorer
