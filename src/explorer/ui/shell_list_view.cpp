#include "shell_list_view.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QStackedLayout>
#include <QTreeView>

namespace explorer {

namespace {

constexpr int kLargeIconPx = 32;
constexpr int kSmallIconPx = 16;

} // namespace

ShellListView::ShellListView(QWidget* parent) : QWidget(parent) {
    model_ = new QFileSystemModel(this);
    model_->setObjectName(QStringLiteral("ShellListModel"));
    // Files and folders, hidden ones left out, no "." or "..".
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);

    details_ = new QTreeView(this);
    details_->setObjectName(QStringLiteral("ShellListDetails"));
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);
    details_->setSortingEnabled(true);
    details_->sortByColumn(0, Qt::AscendingOrder);
    details_->header()->setSectionsMovable(true); // columns can be reordered by dragging
    details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    details_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    icons_ = new QListView(this);
    icons_->setObjectName(QStringLiteral("ShellListIcons"));
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    icons_->setResizeMode(QListView::Adjust); // arranged automatically
    icons_->setMovement(QListView::Static);
    icons_->setUniformItemSizes(true);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setAccessibleName(QStringLiteral("Files"));
        view->setAccessibleDescription(QStringLiteral("Files"));
    }

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(details_);
    stack_->addWidget(icons_);
    setViewStyle(ViewStyle::Report);
}

bool ShellListView::setPath(const QString& folder) {
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        return false;
    }
    if (!filled_) {
        // The views stay empty until a path is set for the first time.
        details_->setModel(model_);
        icons_->setModel(model_);
        icons_->setSelectionModel(details_->selectionModel());
        filled_ = true;
    }
    const QString shown = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    const QModelIndex root = model_->setRootPath(shown);
    details_->setRootIndex(root);
    icons_->setRootIndex(root);
    path_ = shown;
    return true;
}

void ShellListView::setViewStyle(ViewStyle style) {
    viewStyle_ = style;
    switch (style) {
    case ViewStyle::Report:
        stack_->setCurrentWidget(details_);
        return;
    case ViewStyle::LargeIcons:
        icons_->setViewMode(QListView::IconMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setIconSize(QSize(kLargeIconPx, kLargeIconPx));
        icons_->setGridSize(QSize(96, 72));
        icons_->setWordWrap(true);
        break;
    case ViewStyle::SmallIcons:
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setIconSize(QSize(kSmallIconPx, kSmallIconPx));
        icons_->setGridSize(QSize(160, 20));
        icons_->setWordWrap(false);
        break;
    case ViewStyle::List:
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setIconSize(QSize(kSmallIconPx, kSmallIconPx));
        icons_->setGridSize(QSize(200, 20));
        icons_->setWordWrap(false);
        break;
    }
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
    stack_->setCurrentWidget(icons_);
}

QAbstractItemView* ShellListView::currentView() const {
    return viewStyle_ == ViewStyle::Report ? static_cast<QAbstractItemView*>(details_)
                                           : static_cast<QAbstractItemView*>(icons_);
}

} // namespace explorer
