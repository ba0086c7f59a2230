/*
 * Builds the download panel: a table view over DownloadListModel with a context menu, an input row
 * of three line editors kept under their columns, and a strip with two buttons whose clicks go out
 * as signals. The constructor only lays out widgets. attachDownloadQueue stores the queue, gives
 * it to the model, registers the panel as the queue's view and only then connects the handlers,
 * most of which use queue_ without a null check. After that the queue drives the list through the
 * DownloadQueueView overrides, which bracket the model's row changes, while the handlers read the
 * selected row and call the queue.
 */
#include "download_panel.h"

#include "download_list_model.h"

#include "widgets/page_building.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace retrieval {

namespace {

// Tall enough for several rows at 1366x768; the splitter above makes it taller.
constexpr int kDownloadAreaHeightPx = 250;
constexpr int kDownloadAreaMinHeightPx = 120;
constexpr int kDownloadStripHeightPx = 24;
constexpr int kInputRowHeightPx = 21;
// Caps a typed size; the validator lets through up to ten digits, so "9999999999" becomes
// 5000000000.
constexpr qint64 kMaxSizeBytes = 5000000000;

using widgets::named;
using widgets::standardIcon;

} // namespace

// The toggle is only stored here; its click is connected in attachDownloadQueue.
DownloadPanel::DownloadPanel(QPushButton* toggle, QWidget* parent)
    : QWidget(parent), mxTPButton10(toggle) {
    setObjectName(QStringLiteral("mxContainer4"));
    setMinimumHeight(kDownloadAreaMinHeightPx);
    // Starts at the same height sizeHint reports, above the minimum set just before.
    resize(width(), kDownloadAreaHeightPx);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    NextGrid1 = named<QTableView>(this, "NextGrid1");
    // The model is a child of the view and goes with it; it has no queue until
    // attachDownloadQueue.
    downloadList = new DownloadListModel(NextGrid1);
    downloadList->setObjectName(QStringLiteral("NextGrid1Model"));
    NextGrid1->setModel(downloadList);
    NextGrid1->setItemDelegateForColumn(DownloadListModel::ProgressColumn,
                                        new ProgressColumnDelegate(NextGrid1));
    NextGrid1->horizontalHeader()->setSectionsClickable(true);
    NextGrid1->horizontalHeader()->setSortIndicatorShown(true);
    // Column -1 marks no column, matching sortedColumn_'s starting value, until a sortable header
    // is clicked.
    NextGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    NextGrid1->setShowGrid(true);
    NextGrid1->horizontalHeader()->setVisible(true);
    NextGrid1->horizontalHeader()->setHighlightSections(false);
    NextGrid1->verticalHeader()->setVisible(false); // the "No" column numbers the rows
    NextGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NextGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With single selection, selectedDownloadRow's first selected row is the only one.
    NextGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The "No" column is narrower than the style's default minimum.
    NextGrid1->horizontalHeader()->setMinimumSectionSize(16);
    for (int column = 0; column < DownloadListModel::ColumnCount; ++column) {
        NextGrid1->setColumnWidth(column, DownloadListModel::kColumnWidthsPx[std::size_t(column)]);
    }
    // "No" holds four digits in the font at hand; rows are one line high.
    const QFontMetrics metrics = NextGrid1->fontMetrics();
    // Keeps the table's 40 pixels unless four digits plus 12 pixels need more, so a large font
    // widens "No" but never narrows it.
    NextGrid1->setColumnWidth(
        DownloadListModel::NumberColumn,
        std::max(DownloadListModel::kColumnWidthsPx[DownloadListModel::NumberColumn],
                 metrics.horizontalAdvance(QStringLiteral("0000")) + 12));
    // One text line plus 6 pixels of padding per row.
    NextGrid1->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    // The user may widen any column; the last one takes the rest of the width.
    NextGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    NextGrid1->horizontalHeader()->setStretchLastSection(true);
    NextGrid1->setAccessibleName(QStringLiteral("FLV Downloads list"));
    NextGrid1->setAccessibleDescription(QStringLiteral("Download list"));

    PopupMenu2 = new QMenu(NextGrid1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // Each entry's object name lets it be found by name; the returned action is kept in its
    // member.
    const auto addItem = [this](const char* text, const char* name) {
        QAction* action = PopupMenu2->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    OpenFile1 = addItem("Open file", "OpenFile1");
    OpenFolder1 = addItem("Open folder", "OpenFolder1");
    CopyAddress1 = addItem("Copy address", "CopyAddress1");
    PopupMenu2->addSeparator();
    Retry1 = addItem("Retry", "Retry1");
    DownloadAgain1 = addItem("Download again", "DownloadAgain1");
    StopStart1 = addItem("Stop", "StopStart1");
    MoveUp1 = addItem("Move up", "MoveUp1");
    MoveUp1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    MoveDown1 = addItem("Move down", "MoveDown1");
    MoveDown1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    for (QAction* move : {MoveUp1, MoveDown1}) {
        // The keys work in the list, the menu closed.
        move->setShortcutContext(Qt::WidgetShortcut);
        // A widget-context shortcut only fires from a widget that holds the action, so each move
        // action is added to the list.
        NextGrid1->addAction(move);
    }
    // Ctrl+Up and Ctrl+Down key presses reaching the list are also handled in eventFilter.
    NextGrid1->installEventFilter(this);
    PopupMenu2->addSeparator();
    Delete1 = addItem("Delete", "Delete1");
    NextGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(NextGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The menu is about the row under the pointer.
        const QModelIndex under = NextGrid1->indexAt(pos);
        if (under.isValid()) {
            // Right-clicking a row selects it first so fitMenuToRow and the handlers act on that
            // row; a click on empty space keeps the earlier selection.
            NextGrid1->selectionModel()->select(under, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
            NextGrid1->setCurrentIndex(under);
        }
        fitMenuToRow();
        // The signal's position is in viewport coordinates, so it is mapped from the viewport, not
        // from the view.
        PopupMenu2->popup(NextGrid1->viewport()->mapToGlobal(pos));
    });
    // The entries are fitted again whenever the menu is about to show.
    connect(PopupMenu2, &QMenu::aboutToShow, this, &DownloadPanel::fitMenuToRow);
    // Stretch 1 gives the list all height the fixed-height input row and strip leave.
    layout->addWidget(NextGrid1, 1);

    NextGrid1InputRow = named<QWidget>(this, "NextGrid1InputRow");
    // The same height placeInputEditors gives each editor.
    NextGrid1InputRow->setFixedHeight(kInputRowHeightPx);
    TextualColumn1Input = named<QLineEdit>(NextGrid1InputRow, "TextualColumn1Input");
    TextualColumn1Input->setPlaceholderText(QStringLiteral("Click here to add new FLV url"));
    TextualColumn1Input->setAccessibleName(QStringLiteral("FLV url"));
    TextualColumn1Input->setToolTip(TextualColumn1Input->placeholderText());
    NumericColumn1Input = named<QLineEdit>(NextGrid1InputRow, "NumericColumn1Input");
    NumericColumn1Input->setPlaceholderText(QStringLiteral("Size"));
    NumericColumn1Input->setAccessibleName(QStringLiteral("Size"));
    // Only digits, at most ten; an empty field parses to 0, which the model shows as an unknown
    // size.
    NumericColumn1Input->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,10}")), NumericColumn1Input));
    NxTextColumn1Input = named<QLineEdit>(NextGrid1InputRow, "NxTextColumn1Input");
    NxTextColumn1Input->setPlaceholderText(QStringLiteral("File"));
    NxTextColumn1Input->setAccessibleName(QStringLiteral("File"));
    // The editors follow their columns on every column resize and horizontal scroll.
    connect(NextGrid1->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { placeInputEditors(); });
    connect(NextGrid1->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { placeInputEditors(); });
    // Places the editors once for the starting column widths.
    placeInputEditors();
    layout->addWidget(NextGrid1InputRow);

    mxContainer10 = named<QWidget>(this, "mxContainer10");
    mxContainer10->setFixedHeight(kDownloadStripHeightPx);
    auto* strip = new QHBoxLayout(mxContainer10);
    strip->setContentsMargins(2, 2, 2, 2);
    mxTPButton9brw = named<QPushButton>(mxContainer10, "mxTPButton9brw");
    mxTPButton9brw->setText(QStringLiteral("Browse files"));
    mxTPButton9brw->setFixedSize(93, 19);
    mxTPButton21vdir = named<QPushButton>(mxContainer10, "mxTPButton21vdir");
    mxTPButton21vdir->setText(QStringLiteral("Change dir"));
    mxTPButton21vdir->setFixedSize(93, 19);
    connect(mxTPButton9brw, &QPushButton::clicked, this, &DownloadPanel::browseFilesRequested);
    connect(mxTPButton21vdir, &QPushButton::clicked, this, &DownloadPanel::changeDirRequested);
    strip->addWidget(mxTPButton9brw);
    strip->addWidget(mxTPButton21vdir);
    strip->addStretch(1);
    layout->addWidget(mxContainer10);
}

// Each call adds another set of connections, so one call per panel.
void DownloadPanel::attachDownloadQueue(DownloadQueue& queue) {
    queue_ = &queue;
    downloadList->setQueue(&queue);
    // The cast picks the private DownloadQueueView base; the conversion is allowed here because it
    // is inside a member.
    queueView_.emplace(queue, static_cast<DownloadQueueView*>(this));
    connect(mxTPButton10, &QPushButton::clicked, this, &DownloadPanel::mxTPButton10Click);
    // Queued: a question Delete asks opens after the menu has closed.
    connect(Delete1, &QAction::triggered, this, &DownloadPanel::Delete1Click, Qt::QueuedConnection);
    connect(Retry1, &QAction::triggered, this, &DownloadPanel::Retry1Click);
    connect(DownloadAgain1, &QAction::triggered, this, &DownloadPanel::DownloadAgain1Click);
    connect(OpenFile1, &QAction::triggered, this, &DownloadPanel::OpenFile1Click);
    connect(OpenFolder1, &QAction::triggered, this, &DownloadPanel::OpenFolder1Click);
    connect(CopyAddress1, &QAction::triggered, this, &DownloadPanel::CopyAddress1Click);
    connect(StopStart1, &QAction::triggered, this, &DownloadPanel::StopStart1Click);
    connect(MoveUp1, &QAction::triggered, this, &DownloadPanel::MoveUp1Click);
    connect(MoveDown1, &QAction::triggered, this, &DownloadPanel::MoveDown1Click);
    connect(NextGrid1, &QTableView::doubleClicked, this, &DownloadPanel::NextGrid1DblClick);
    connect(NextGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &DownloadPanel::NextGrid1HeaderClick);
    for (QLineEdit* input : {TextualColumn1Input, NumericColumn1Input, NxTextColumn1Input}) {
        connect(input, &QLineEdit::returnPressed, this, &DownloadPanel::NextGrid1InputAccept);
    }
}

QSize DownloadPanel::sizeHint() const {
    return {QWidget::sizeHint().width(), kDownloadAreaHeightPx};
}

void DownloadPanel::mxTPButton10Click() {
    queue_->toggle();
}

// -1 when nothing is selected.
int DownloadPanel::selectedDownloadRow() const {
    const QModelIndexList rows = NextGrid1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Without a queue or a valid selected row, row stays null and every row entry hides; only "Open
// folder" stays, and it is then called with -1.
void DownloadPanel::fitMenuToRow() {
    const int index = selectedDownloadRow();
    const DownloadRow* row = queue_ && index >= 0 && index < queue_->rowCount()
                                 ? &queue_->rows()[std::size_t(index)]
                                 : nullptr;
    const DownloadState state = row ? row->state : DownloadState::Pending;
    OpenFile1->setVisible(row && state == DownloadState::Done);
    // A done row whose file is missing shows "Open file" greyed out instead of hiding it.
    OpenFile1->setEnabled(row && state == DownloadState::Done && !doneFileMissing(*row));
    OpenFolder1->setVisible(true);
    CopyAddress1->setVisible(row != nullptr);
    Retry1->setVisible(row && state == DownloadState::Failed);
    DownloadAgain1->setVisible(row && state == DownloadState::Done);
    StopStart1->setVisible(row && state == DownloadState::Pending);
    // The caption is set even while the entry is hidden; selectedRowStarts decides Start against
    // Stop.
    StopStart1->setText(selectedRowStarts() ? QStringLiteral("Start") : QStringLiteral("Stop"));
    // Moving changes a waiting row's turn.
    MoveUp1->setVisible(row && state == DownloadState::Pending);
    // Example with 3 rows: index 0 disables Move up; index 2 fails 2 + 1 < 3 and disables Move
    // down.
    MoveUp1->setEnabled(row && index > 0);
    MoveDown1->setVisible(row && state == DownloadState::Pending);
    // queue_ is only reached when row is non-null, which already required a queue.
    MoveDown1->setEnabled(row && index + 1 < queue_->rowCount());
    Delete1->setVisible(row != nullptr);
}

int DownloadPanel::askDelete(DownloadQueue::DeleteEffect effect, const QString& file) {
    using Effect = DownloadQueue::DeleteEffect;
    // A delete that takes no file returns 0 without a question.
    if (effect == Effect::RowOnly) {
        return 0;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete download"), QString(),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("deleteQuestion"));
    QPushButton* rowAndFile = nullptr;
    QPushButton* rowOnly = nullptr;
    // A done row's file offers two choices; otherwise the partial file always goes, so only Delete
    // and Cancel are offered.
    if (effect == Effect::DoneFile) {
        box.setText(QStringLiteral("Delete the file too?\n%1").arg(file));
        rowAndFile = box.addButton(QStringLiteral("Delete file and row"), QMessageBox::YesRole);
        rowOnly = box.addButton(QStringLiteral("Remove row only"), QMessageBox::NoRole);
    } else {
        box.setText(QStringLiteral("The partial file goes with the row:\n%1").arg(file));
        rowOnly = box.addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    }
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Return and Escape both press Cancel, which returns -1.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // Points at the stack box only while exec runs, and is cleared before the box is destroyed.
    deleteQuestion = &box;
    box.exec();
    deleteQuestion = nullptr;
    // In the partial-file case rowAndFile is null, and the second test keeps a null clicked button
    // from matching it and returning 1.
    if (box.clickedButton() == rowAndFile && rowAndFile) {
        return 1;
    }
    return box.clickedButton() == rowOnly ? 0 : -1;
}

void DownloadPanel::Delete1Click() {
    const int index = selectedDownloadRow();
    if (index < 0 || index >= queue_->rowCount()) {
        return;
    }
    // Followed by identity: the list may change while the question waits.
    const DownloadRow row = queue_->rows()[std::size_t(index)];
    // The effect is read before asking, so it decides which question and which path are shown.
    const DownloadQueue::DeleteEffect effect = queue_->deleteEffect(index);
    const int answer = askDelete(
        effect, effect == DownloadQueue::DeleteEffect::DoneFile ? row.filePath : row.partPath);
    if (answer >= 0) {
        // The index is looked up again after the modal question, which runs its own event loop
        // while the queue keeps working.
        queue_->deleteRow(queue_->indexOf(row.id), answer == 1);
    }
}

void DownloadPanel::OpenFile1Click() {
    // -1 is passed on when nothing is selected; the queue receives the index unchecked.
    queue_->openRow(selectedDownloadRow());
}

void DownloadPanel::OpenFolder1Click() {
    queue_->openFolder(selectedDownloadRow());
}

void DownloadPanel::CopyAddress1Click() {
    const int index = selectedDownloadRow();
    // Copies only for a row in range; with no selection the clipboard is left alone.
    if (index >= 0 && index < queue_->rowCount()) {
        QGuiApplication::clipboard()->setText(queue_->rows()[std::size_t(index)].url);
    }
}

bool DownloadPanel::selectedRowStarts() const {
    const int index = selectedDownloadRow();
    if (!queue_ || index < 0 || index >= queue_->rowCount()) {
        return false;
    }
    const DownloadRow& row = queue_->rows()[std::size_t(index)];
    // Start is offered when the row is not transferring and either the user held it or all
    // downloads are stopped; otherwise Stop.
    return !queue_->rowTransferring(row.id) && (row.heldByUser || queue_->downloadsStopped());
}

void DownloadPanel::StopStart1Click() {
    const int index = selectedDownloadRow();
    if (selectedRowStarts()) {
        // selectedRowStarts is read again here rather than taken from the menu's caption.
        queue_->startRow(index);
    } else {
        queue_->stopRow(index);
    }
}

void DownloadPanel::moveSelected(int delta) {
    const int index = selectedDownloadRow();
    // Example with 3 rows: index 0 with delta -1 gives -1 and nothing moves; index 1 with +1 gives
    // 2 and moves.
    if (!queue_ || index < 0 || index + delta < 0 || index + delta >= queue_->rowCount()) {
        return;
    }
    queue_->moveRow(index, delta);
    // The selection follows the row (the model keeps it across the move).
    NextGrid1->scrollTo(downloadList->index(index + delta, 0));
}

bool DownloadPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == NextGrid1 && event->type() == QEvent::KeyPress && queue_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Ctrl alone matches; Ctrl+Shift+Up passes through to the list.
        if (key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            moveSelected(key->key() == Qt::Key_Up ? -1 : +1);
            // Consuming the event keeps the view from also moving its current row.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadPanel::MoveUp1Click() {
    moveSelected(-1);
}

void DownloadPanel::MoveDown1Click() {
    moveSelected(+1);
}

void DownloadPanel::Retry1Click() {
    // Passes -1 on when nothing is selected.
    queue_->retryRow(selectedDownloadRow());
}

void DownloadPanel::DownloadAgain1Click() {
    queue_->downloadAgain(selectedDownloadRow());
}

// Acts on the selection, which the click has just set to the clicked row.
void DownloadPanel::NextGrid1DblClick() {
    queue_->openRow(selectedDownloadRow());
}

void DownloadPanel::NextGrid1InputAccept() {
    // Return in any of the three editors lands here.
    const QString url = TextualColumn1Input->text();
    if (url.isEmpty()) {
        return; // a row without an address could only fail
    }
    // An empty or non-numeric size reads as 0 (unknown); larger values are capped.
    const qint64 size = std::min(NumericColumn1Input->text().toLongLong(), kMaxSizeBytes);
    queue_->appendRow(url, size, NxTextColumn1Input->text());
    // The editors are cleared only after the row was appended.
    TextualColumn1Input->clear();
    NumericColumn1Input->clear();
    NxTextColumn1Input->clear();
}

void DownloadPanel::NextGrid1HeaderClick(int column) {
    static constexpr std::array<std::pair<int, DownloadColumn>, 4> kSortable{
        {{DownloadListModel::UrlColumn, DownloadColumn::Url},
         {DownloadListModel::SizeColumn, DownloadColumn::Size},
         {DownloadListModel::ProgressColumn, DownloadColumn::Progress},
         {DownloadListModel::FileColumn, DownloadColumn::File}}};
    QHeaderView* header = NextGrid1->horizontalHeader();
    const auto it = std::find_if(kSortable.begin(), kSortable.end(),
                                 [column](const auto& c) { return c.first == column; });
    // The header flips its mark on its own click, so a click on "No" sets it back.
    if (it == kSortable.end()) {
        // "No" numbers the rows and does not sort; the mark stays where it was.
        header->setSortIndicator(sortedColumn_, sortOrder_);
        return;
    }
    // Same column while ascending turns descending; anything else starts ascending. Example: Size
    // clicked three times gives ascending, descending, ascending.
    sortOrder_ = column == sortedColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder;
    sortedColumn_ = column;
    header->setSortIndicator(sortedColumn_, sortOrder_);
    // The queue reorders its rows; the model's reorder brackets keep the selection on the same
    // row.
    queue_->sortRows(it->second, sortOrder_ == Qt::AscendingOrder);
}

void DownloadPanel::showStatus(const QString& text) {
    emit statusRequested(text);
}

void DownloadPanel::showError(const QString& text) {
    emit errorRequested(text);
}

void DownloadPanel::showToggle(const QString& caption, int pictureNumber) {
    mxTPButton10->setText(caption);
    // 1 shows the Stop icon; any other number shows Play.
    mxTPButton10->setIcon(
        standardIcon(pictureNumber == 1 ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

void DownloadPanel::showBrowserPage() {
    emit browserPageRequested();
}

QString DownloadPanel::askPassword(const QString& address) {
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Password"));
    dialog.setLabelText(
        QStringLiteral("The download list does not keep passwords. Password for %1:").arg(address));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setAccessibleName(QStringLiteral("Password"));
    // Cancel returns an empty string, the same as an accepted empty entry.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

void DownloadPanel::rowsAboutToBeInserted(int first, int last) {
    // Holds the last row of the latest insert; a later insert before the scroll replaces it.
    insertedLast_ = last;
    downloadList->beginInsert(first, last);
}

void DownloadPanel::rowsInserted() {
    downloadList->endInsert();
    // A new row comes into view, once the list has laid its rows out; rows
    // inserted together scroll once.
    if (!scrollPending_) {
        scrollPending_ = true;
        // Queued so the scroll runs once the view has laid the new rows out; inserts of rows 5 and
        // then 6 before it runs give one scroll, to row 6.
        QMetaObject::invokeMethod(
            this,
            [this] {
                scrollPending_ = false;
                // Rows may have been removed between the insert and this call, so the index is
                // checked again.
                if (insertedLast_ >= 0 && insertedLast_ < downloadList->rowCount()) {
                    NextGrid1->scrollTo(downloadList->index(insertedLast_, 0));
                }
                insertedLast_ = -1;
            },
            Qt::QueuedConnection);
    }
}

void DownloadPanel::showRowFailure(int index, const QString&) {
    // The failed row says "Failed" and why; it comes into view.
    if (index >= 0) {
        // The text is unused here; the row's cells show the reason.
        NextGrid1->scrollTo(downloadList->index(index, 0));
    }
}

void DownloadPanel::rowsAboutToBeRemoved(int first, int last) {
    downloadList->beginRemove(first, last);
}

void DownloadPanel::rowsRemoved() {
    downloadList->endRemove();
}

void DownloadPanel::rowsChanged(int first, int last) {
    downloadList->changed(first, last);
}

void DownloadPanel::rowsAboutToBeReordered() {
    downloadList->beginReorder();
}

void DownloadPanel::rowsReordered() {
    downloadList->endReorder();
}

void DownloadPanel::placeInputEditors() {
    const QHeaderView* header = NextGrid1->horizontalHeader();
    // Editors are placed in the input row, whose left edge lines up with the view's frame, not its
    // viewport, so the frame width is added.
    const int left = NextGrid1->frameWidth();
    const std::array<std::pair<QLineEdit*, int>, 3> editors{
        {{TextualColumn1Input, DownloadListModel::UrlColumn},
         {NumericColumn1Input, DownloadListModel::SizeColumn},
         {NxTextColumn1Input, DownloadListModel::FileColumn}}};
    // Each editor sits under its column, but is wide enough for its whole
    // hint; an editor that would overlap the one before starts after it.
    int end = 0;
    for (const auto& [editor, column] : editors) {
        // The hint's width is the placeholder's advance plus two average characters plus 8 pixels
        // of padding.
        const int hintPx = editor->fontMetrics().horizontalAdvance(editor->placeholderText()) +
                           2 * editor->fontMetrics().averageCharWidth() + 8;
        // sectionViewportPosition already subtracts the horizontal scroll. Example: Url at 40 with
        // width 330 ends at left + 370; if its hint needed 400 it would end at left + 440, and
        // Size, whose column starts at 370, would start at 440 instead.
        const int x = std::max(left + header->sectionViewportPosition(column), end);
        const int width = std::max(header->sectionSize(column), hintPx);
        editor->setGeometry(x, 0, width, kInputRowHeightPx);
        // The next editor starts no earlier than here.
        end = x + width;
    }
}

} // namespace retrieval
