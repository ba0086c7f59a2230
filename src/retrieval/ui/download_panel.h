#pragma once

#include "platform/view_attachment.h"
#include "retrieval/core/download_queue.h"

#include <QWidget>
#include <optional>

class QAction;
class QMessageBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace retrieval {

class DownloadListModel;

// The Browser page's download panel (mxContainer4): the download list with its
// input row and menu, and the strip with "Browse files" and "Change dir". It
// is the queue's view. The Start/Stop toggle it drives sits in the page's
// address bar; the status text, the error box, the Browser page and the two
// folder commands go out as signals for the page.
class DownloadPanel : public QWidget, private DownloadQueueView {
    Q_OBJECT
public:
    // toggle: the address bar's Start/Stop button.
    explicit DownloadPanel(QPushButton* toggle, QWidget* parent = nullptr);

    // Shows the queue's rows in the list and binds the list's handlers and
    // the Start/Stop toggle to it, for the panel's life.
    void attachDownloadQueue(DownloadQueue& queue);

    // Download list handlers: they read the controls and call the queue.
    void mxTPButton10Click(); // Start/Stop toggle
    // Delete asks first when a file goes with the row, or may (a done row's).
    void Delete1Click();
    void Retry1Click();
    void DownloadAgain1Click();
    void OpenFile1Click();
    void OpenFolder1Click();
    void CopyAddress1Click();
    // Stop or Start of the selected row alone (see DownloadQueue::stopRow,
    // startRow).
    void StopStart1Click();
    // Moves the selected row one place up or down (also Ctrl+Up, Ctrl+Down);
    // it stays selected.
    void MoveUp1Click();
    void MoveDown1Click();
    void NextGrid1DblClick();
    // The input line: Return appends a row with the typed cells.
    void NextGrid1InputAccept();
    void NextGrid1HeaderClick(int column);

    // The height the panel starts with below the browser.
    QSize sizeHint() const override;

    QPushButton* mxTPButton10 = nullptr; // in the address bar
    QTableView* NextGrid1 = nullptr;
    DownloadListModel* downloadList = nullptr;
    // The grid's input row: one editor under each column that takes input.
    QWidget* NextGrid1InputRow = nullptr;
    QLineEdit* TextualColumn1Input = nullptr;
    QLineEdit* NumericColumn1Input = nullptr;
    QLineEdit* NxTextColumn1Input = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* OpenFile1 = nullptr;
    QAction* OpenFolder1 = nullptr;
    QAction* CopyAddress1 = nullptr;
    QAction* Retry1 = nullptr;
    QAction* DownloadAgain1 = nullptr;
    QAction* StopStart1 = nullptr;
    QAction* MoveUp1 = nullptr;
    QAction* MoveDown1 = nullptr;
    QAction* Delete1 = nullptr;
    // The questions before a Delete (made when asked, open while they wait).
    QMessageBox* deleteQuestion = nullptr;
    QWidget* mxContainer10 = nullptr;
    QPushButton* mxTPButton9brw = nullptr;
    QPushButton* mxTPButton21vdir = nullptr;

signals:
    void statusRequested(const QString& text);
    // The standard error box.
    void errorRequested(const QString& text);
    // A double-click on a row without its file.
    void browserPageRequested();
    void browseFilesRequested();
    void changeDirRequested();

private:
    // Ctrl+Up and Ctrl+Down in the list, where the window's shortcuts do not
    // reach (the list has the keys before its own cursor moves).
    bool eventFilter(QObject* watched, QEvent* event) override;

    // DownloadQueueView
    void showStatus(const QString& text) override;
    void showToggle(const QString& caption, int pictureNumber) override;
    void showError(const QString& text) override;
    void showBrowserPage() override;
    void rowsAboutToBeInserted(int first, int last) override;
    void rowsInserted() override;
    void rowsAboutToBeRemoved(int first, int last) override;
    void rowsRemoved() override;
    void rowsChanged(int first, int last) override;
    void rowsAboutToBeReordered() override;
    void rowsReordered() override;
    QString askPassword(const QString& address) override;

    void showRowFailure(int index, const QString& text) override;

    int selectedDownloadRow() const;
    // The selected row's Stop/Start entry says Start.
    bool selectedRowStarts() const;
    void moveSelected(int delta);
    // Shows the menu's entries that apply to the selected row's state.
    void fitMenuToRow();
    // Asks before a Delete that takes a file with it; -1: cancelled, 0: the
    // row only, 1: the row and its file.
    int askDelete(DownloadQueue::DeleteEffect effect, const QString& file);
    // Keeps each input editor under its column as columns resize or scroll.
    void placeInputEditors();

    DownloadQueue* queue_ = nullptr;
    int insertedLast_ = -1; // the last row inserted since the list last scrolled
    bool scrollPending_ = false;
    int sortedColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    // Off the queue, which outlives the panel, as the panel goes.
    std::optional<platform::ViewAttachment<DownloadQueue, DownloadQueueView>> queueView_;
};

} // namespace retrieval
