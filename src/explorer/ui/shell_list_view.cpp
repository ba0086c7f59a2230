/*
 * Lays out two views over one ShellListModel: a QTreeView for the Report style and a QListView for
 * the icon and list styles. They are stacked so that only one shows, and both use the tree view's
 * selection model. setPath attaches the model on first use, moves both views' root and tells the
 * controller the folder changed. It also shows a busy cursor until the model reports the folder
 * loaded or a time limit passes. An event filter on both views catches the keys, and the keys and
 * the context menu's actions call the same methods, which hand every file operation to the
 * controller. reload swaps in a new model, because the old one keeps what it read.
 */
#include "shell_list_view.h"

#include "shell_list_model.h"

#include "explorer/core/clipboard_files.h"
#include "explorer/core/explorer_controller.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QStackedLayout>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <functional>

namespace explorer {

namespace {

// Icon sides in pixels: 32 for large icons and 16 for small icons and the list, when thumbnails
// are off.
constexpr int kLargeIconPx = 32;
constexpr int kSmallIconPx = 16;
// The busy cursor never outlives a folder that reports nothing.
constexpr int kBusyCursorLimitMs = 3000;

} // namespace

ShellListView::ShellListView(ExplorerController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    // The model exists from the start, but the views get it only on the first setPath (filled_).
    model_ = newModel();

    details_ = new QTreeView(this);
    details_->setObjectName(QStringLiteral("ShellListDetails"));
    // No expand arrows and no expanding, so the tree view acts as a flat table of the one folder.
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    // All rows take one measured height, which keeps a large folder cheap to lay out.
    details_->setUniformRowHeights(true);
    details_->setSortingEnabled(true);
    details_->sortByColumn(0, Qt::AscendingOrder);
    details_->header()->setSectionsMovable(true); // columns can be reordered by dragging
    details_->header()->setFirstSectionMovable(true);

    icons_ = new QListView(this);
    icons_->setObjectName(QStringLiteral("ShellListIcons"));
    // Every item takes the same size, so a large folder is laid out without measuring each name.
    icons_->setUniformItemSizes(true);

    // Both views get the same behaviour, so a change of style changes only the look.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setAccessibleName(QStringLiteral("Files"));
        view->setAccessibleDescription(QStringLiteral("Files"));
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Editing starts with the edit key or a click on an item already selected. A double click
        // opens instead.
        view->setEditTriggers(QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        view->setDropIndicatorShown(true);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        // A plain drag copies. The model's supportedDropActions also allows a move.
        view->setDefaultDropAction(Qt::CopyAction);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // Keys reach eventFilter before the view acts on them, so the shortcuts work in whichever
        // view is shown.
        view->installEventFilter(this);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& item) { controller_.open({model_->filePath(item)}); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { popUpMenu(view->viewport()->mapToGlobal(at)); });
    }

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("ShellListMenu"));
    // The keys are handled by the views (eventFilter); the menu only names them.
    auto addAction = [this](const QString& text, const QString& keys,
                            const std::function<void()>& run) {
        // QMenu shows the text after the tab as the shortcut. No QKeySequence is set, though, so
        // the action reacts to no key itself.
        QAction* action = menu_->addAction(text + QLatin1Char('\t') + keys);
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    openAction =
        addAction(QStringLiteral("Open"), QStringLiteral("Enter"), [this] { openSelected(); });
    menu_->addSeparator();
    cutAction =
        addAction(QStringLiteral("Cut"), QStringLiteral("Ctrl+X"), [this] { copySelected(true); });
    copyAction = addAction(QStringLiteral("Copy"), QStringLiteral("Ctrl+C"),
                           [this] { copySelected(false); });
    pasteAction = addAction(QStringLiteral("Paste"), QStringLiteral("Ctrl+V"), [this] { paste(); });
    menu_->addSeparator();
    renameAction =
        addAction(QStringLiteral("Rename"), QStringLiteral("F2"), [this] { renameCurrent(); });
    trashAction = addAction(QStringLiteral("Move to Trash"), QStringLiteral("Delete"),
                            [this] { trashSelected(); });
    menu_->addSeparator();
    reloadAction = addAction(QStringLiteral("Refresh"), QStringLiteral("F5"), [this] { reload(); });
    propertiesAction = addAction(QStringLiteral("Properties"), QStringLiteral("Alt+Enter"),
                                 [this] { showPropertiesOfSelection(); });

    // Index 0 is the details view and 1 is the icon view. setViewStyle switches between them.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(details_);
    stack_->addWidget(icons_);
    setViewStyle(ViewStyle::Report);
}

ShellListModel* ShellListView::newModel() {
    auto* fresh = new ShellListModel(controller_, this);
    fresh->setObjectName(QStringLiteral("ShellListModel"));
    connect(fresh, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        // Cleaning makes the model's path comparable with path_, which setPath cleaned. Loads of
        // other folders leave the cursor alone.
        if (QDir::cleanPath(loaded) == path_) {
            setBusy(false);
            fitNameColumn();
        }
    });
    // A file that arrives later (a finished download) may have the longest name.
    connect(fresh, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // Only rows added to the shown folder can change the Name column.
        if (parent == details_->rootIndex()) {
            fitNameColumn();
        }
    });
    return fresh;
}

QFileSystemModel* ShellListView::model() const {
    return model_;
}

void ShellListView::attachModel() {
    details_->setModel(model_);
    icons_->setModel(model_);
    // Sharing the details view's selection keeps a selection across a style switch, and lets
    // selectedPaths read from the details view alone.
    icons_->setSelectionModel(details_->selectionModel());
    // filled_ keeps selectedPaths and reload from working on views that have no model.
    filled_ = true;
}

bool ShellListView::setPath(const QString& folder) {
    // An empty folder is allowed and means the roots. A path that is not a directory is refused
    // before anything changes.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        return false;
    }
    if (!filled_) {
        // The views stay empty until a path is set for the first time.
        attachModel();
    }
    // The controller hears of every setPath, even when the same folder is set again.
    controller_.folderChanged();
    // This clears the model's pixmap cache for the new folder and keeps the thumbnail setting.
    model_->setThumbnails(thumbnails_);
    const QString shown = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    // setRootPath starts the model's reading and returns the folder's index at once. Both views
    // then show its children.
    const QModelIndex root = model_->setRootPath(shown);
    details_->setRootIndex(root);
    icons_->setRootIndex(root);
    // pathChanged fires only for a different folder. Setting the same path again, as reload does,
    // stays silent.
    const bool moved = path_ != shown;
    path_ = shown;
    if (moved) {
        emit pathChanged(path_);
    }
    // Reading happens beside the window; the cursor says so until it is done.
    // (A folder read before shows its entries at once and is only watched.)
    setBusy(!shown.isEmpty() && model_->rowCount(root) == 0);
    return true;
}

void ShellListView::fitNameColumn() {
    // Names only: the other columns keep what the user made of them.
    const int before = details_->header()->sectionSize(0);
    details_->resizeColumnToContents(0);
    // The width is capped at three fifths of the viewport, but never below the header's default
    // section size. For example, an 800 px viewport caps it at 480, so a 600 px name gets 480.
    const int most =
        std::max(details_->header()->defaultSectionSize(), details_->viewport()->width() * 3 / 5);
    // The column never shrinks, so a width the user dragged wider is kept. For example, before
    // 300, content 200 and cap 480 give 300.
    details_->header()->resizeSection(
        0, std::max(before, std::min(details_->header()->sectionSize(0), most)));
}

void ShellListView::setBusy(bool busy) {
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
        if (busy) {
            view->viewport()->setCursor(Qt::BusyCursor);
        } else {
            view->viewport()->unsetCursor();
        }
    }
    if (busy) {
        // The timer clears the cursor even if directoryLoaded never comes. Its context is this
        // widget, so it does not fire after the view is gone.
        QTimer::singleShot(kBusyCursorLimitMs, this, [this] { setBusy(false); });
    }
}

void ShellListView::setViewStyle(ViewStyle style) {
    viewStyle_ = style;
    // Leaving thumbnails drops the model's pictures. reset() makes the icon view forget the item
    // sizes it laid out for the larger pictures.
    if (thumbnails_) {
        // Back to the items' own icons, read again.
        thumbnails_ = false;
        model_->setThumbnails(false);
        controller_.folderChanged();
        // reset() also clears the view's root, so the root is set again from the details view.
        icons_->reset();
        icons_->setRootIndex(details_->rootIndex());
        // The details view sized its rows by the pictures if it laid out the
        // folder meanwhile (an item came or went): its rows fit the icons again.
        details_->doItemsLayout();
    }
    // Report needs no icon settings. The icon view keeps its last style until it is shown again.
    if (style == ViewStyle::Report) {
        stack_->setCurrentWidget(details_);
        return;
    }
    applyIconViewStyle();
    stack_->setCurrentWidget(icons_);
}

void ShellListView::applyIconViewStyle() {
    switch (viewStyle_) {
    // setViewStyle never gets here with Report. The early return leaves the list view as it is.
    case ViewStyle::Report:
        return;
    case ViewStyle::LargeIcons:
        icons_->setViewMode(QListView::IconMode);
        icons_->setFlow(QListView::LeftToRight);
        // Thumbnail cells are wider and taller than the picture. The 40 extra pixels of height
        // give the wrapped name room below it.
        if (thumbnails_) {
            icons_->setIconSize(QSize(ThumbnailMaker::kSidePx, ThumbnailMaker::kSidePx));
            icons_->setGridSize(QSize(ThumbnailMaker::kSidePx + 24, ThumbnailMaker::kSidePx + 40));
        } else {
            icons_->setIconSize(QSize(kLargeIconPx, kLargeIconPx));
            icons_->setGridSize(QSize(96, 72));
        }
        icons_->setWordWrap(true);
        break;
    case ViewStyle::SmallIcons:
        // Small icons fill rows from left to right. List below fills columns from top to bottom
        // instead.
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
    // Both flows need wrapping. Without it, list mode would put every item on one line.
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust); // arranged automatically
    icons_->setMovement(QListView::Static);
    // Static movement switches dragging off; the items still go to other
    // programs and folders.
    icons_->setDragEnabled(true);
}

void ShellListView::showThumbnails() {
    if (thumbnails_) {
        return;
    }
    thumbnails_ = true;
    // Thumbnails always show as large icons, and viewStyle() reports LargeIcons while they are on.
    viewStyle_ = ViewStyle::LargeIcons;
    model_->setThumbnails(true);
    controller_.folderChanged();
    applyIconViewStyle();
    stack_->setCurrentWidget(icons_);
    // The redraw makes the items ask data() again, so pictures that are already made show at once.
    icons_->viewport()->update();
}

bool ShellListView::hasThumbnail(const QModelIndex& index) const {
    // This is false whenever thumbnails are off, even if the maker already has one for the item.
    return thumbnails_ && model_->hasThumbnail(index);
}

QAbstractItemView* ShellListView::currentView() const {
    // This follows viewStyle_, which setViewStyle and showThumbnails keep in step with the stack's
    // current widget.
    return viewStyle_ == ViewStyle::Report ? static_cast<QAbstractItemView*>(details_)
                                           : static_cast<QAbstractItemView*>(icons_);
}

QStringList ShellListView::selectedPaths() const {
    QStringList paths;
    // Before the first setPath the views have no model, so nothing counts as selected.
    if (!filled_) {
        return paths;
    }
    // The views share one selection: the details view selects whole rows, the
    // icon views only the name column, so a row counts by its name.
    for (const QModelIndex& selected : details_->selectionModel()->selectedIndexes()) {
        if (selected.column() == 0) {
            paths << model_->filePath(selected);
        }
    }
    return paths;
}

void ShellListView::openSelected() {
    // The controller gets the whole selection, which may be empty.
    controller_.open(selectedPaths());
}

void ShellListView::goUp() {
    if (path_.isEmpty()) {
        return;
    }
    QDir up(path_);
    // cdUp fails at a file system root, and then the view stays where it is instead of moving to
    // the roots view.
    if (up.cdUp()) {
        setPath(up.absolutePath());
    }
}

void ShellListView::trashSelected() {
    controller_.trash(selectedPaths());
}

void ShellListView::copySelected(bool cut) {
    const QStringList paths = selectedPaths();
    // With nothing selected, the clipboard keeps what it had.
    if (!paths.isEmpty()) {
        QGuiApplication::clipboard()->setMimeData(filesMimeData(paths, cut));
    }
}

void ShellListView::paste() {
    // The roots view is no folder to paste into.
    if (path_.isEmpty()) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (controller_.paste(clipboard->mimeData(), path_)) {
        // A cut is pasted once.
        clipboard->clear();
    }
}

void ShellListView::renameCurrent() {
    QAbstractItemView* view = currentView();
    const QModelIndex current = view->currentIndex();
    if (current.isValid()) {
        // This edits the name column of the current row, whatever column has focus. The new name
        // then goes through the model's setData.
        view->edit(current.sibling(current.row(), 0));
    }
}

void ShellListView::reload() {
    // The file model keeps what it read; a fresh one reads the folder anew.
    ShellListModel* fresh = newModel();
    fresh->setThumbnails(thumbnails_);
    ShellListModel* old = model_;
    // The current selection model belongs to the old model. It is taken before attachModel gives
    // the views a new one.
    QItemSelectionModel* oldSelection = details_->selectionModel();
    model_ = fresh;
    const QString shown = path_;
    const bool wasFilled = filled_;
    // Before the first setPath there is nothing to attach, and the new model waits for setPath
    // like the first one did.
    if (wasFilled) {
        attachModel();
        // The path is the same, so pathChanged stays quiet. The busy cursor and the controller's
        // folderChanged still run.
        setPath(shown);
    }
    if (oldSelection != nullptr) {
        oldSelection->deleteLater();
    }
    // Deletion is deferred until control returns to the event loop, because reload can run from
    // inside eventFilter while the views still hold these objects.
    old->deleteLater();
}

void ShellListView::showPropertiesOfSelection() {
    const QStringList paths = selectedPaths();
    // With nothing selected, the properties are those of the shown folder. In the roots view there
    // is none, so nothing is asked. With several items selected, only the first one's properties
    // are asked for.
    const QString path = paths.isEmpty() ? path_ : paths.first();
    if (!path.isEmpty()) {
        controller_.requestProperties(path);
    }
}

QMenu* ShellListView::popUpMenu(const QPoint& globalPos) {
    // The item actions need a selection, and Paste needs a shown folder and files on the
    // clipboard. Refresh and Properties are always enabled.
    const bool selected = !selectedPaths().isEmpty();
    openAction->setEnabled(selected);
    cutAction->setEnabled(selected);
    copyAction->setEnabled(selected);
    trashAction->setEnabled(selected);
    renameAction->setEnabled(selected);
    pasteAction->setEnabled(
        !path_.isEmpty() &&
        !filesFromMimeData(QGuiApplication::clipboard()->mimeData()).paths.isEmpty());
    // popup returns at once and leaves the menu open.
    menu_->popup(globalPos);
    return menu_;
}

bool ShellListView::eventFilter(QObject* watched, QEvent* event) {
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    // Only key presses on the two views are handled here. Everything else goes on as usual.
    if (view == nullptr || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    // Keys that an item's name editor did not take stay with the editor.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus != view &&
                                                      view->isAncestorOf(focus) &&
                                                      focus != view->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is ignored, so the keypad's Enter and Delete act like the main keys.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Each case checks the modifiers exactly, so Shift+Delete or Ctrl+F5, for example, fall
    // through to the view.
    if (enter && mods == Qt::AltModifier) {
        showPropertiesOfSelection();
    } else if (enter && mods == Qt::NoModifier) {
        openSelected();
    } else if (key->key() == Qt::Key_Backspace && mods == Qt::NoModifier) {
        goUp();
    } else if (key->key() == Qt::Key_Delete && mods == Qt::NoModifier) {
        trashSelected();
    } else if (key->key() == Qt::Key_F2 && mods == Qt::NoModifier) {
        renameCurrent();
    } else if (key->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        reload();
    } else if ((key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) ||
               (key->key() == Qt::Key_Menu && mods == Qt::NoModifier)) {
        const QModelIndex current = view->currentIndex();
        // From the keyboard, the menu opens at the centre of the current item, or at the
        // viewport's corner when there is no current item.
        const QPoint at = current.isValid() ? view->visualRect(current).center() : QPoint(0, 0);
        popUpMenu(view->viewport()->mapToGlobal(at));
    } else if (key->matches(QKeySequence::SelectAll)) {
        view->selectAll();
    } else if (key->matches(QKeySequence::Copy)) {
        copySelected(false);
    } else if (key->matches(QKeySequence::Cut)) {
        copySelected(true);
    } else if (key->matches(QKeySequence::Paste)) {
        paste();
    } else {
        // Unhandled keys, such as arrows and typing, go on to the view.
        return QWidget::eventFilter(watched, event);
    }
    // Returning true stops the event, so the view does not also react to a key handled here.
    return true;
}

} // namespace explorer
