#pragma once

#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class QWebEngineView;

namespace retrieval {

class DownloadListModel;

// The "Browser" page: the address bar, the embedded web browser and the
// download list. Every control is a child with the control's name as
// objectName and a public member of the same name, so the window can bind its
// handlers.
class BrowserPage : public QWidget {
    Q_OBJECT
public:
    explicit BrowserPage(QWidget* parent = nullptr);

    // Address bar.
    QWidget* mxContainer43 = nullptr;
    QToolButton* mxImageButton1 = nullptr;
    QComboBox* URLs = nullptr;
    QToolButton* mxMSButton5 = nullptr;
    QToolButton* mxMSButton4 = nullptr;
    QPushButton* mxTPButton4 = nullptr;
    QPushButton* mxTPButton3 = nullptr;
    QLabel* status = nullptr;
    QPushButton* mxTPButton10 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QToolButton* mxImageButton4 = nullptr;

    // Browser area; the two buttons lie under the browser and are never shown.
    QWidget* mxContainer1 = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;
    QPushButton* mxTPButton2 = nullptr;
    QToolButton* mxMSButton1 = nullptr;

    // Download area.
    QWidget* mxContainer4 = nullptr;
    QTableView* NextGrid1 = nullptr;
    DownloadListModel* downloadList = nullptr;
    // The grid's input row: one editor under each column that takes input.
    QWidget* NextGrid1InputRow = nullptr;
    QLineEdit* TextualColumn1Input = nullptr;
    QLineEdit* NumericColumn1Input = nullptr;
    QLineEdit* NxTextColumn1Input = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* Delete1 = nullptr;
    QWidget* mxContainer10 = nullptr;
    QPushButton* mxTPButton9brw = nullptr;
    QPushButton* mxTPButton21vdir = nullptr;

private:
    void buildAddressBar();
    void buildBrowserArea();
    void buildDownloadArea();
    // Keeps each input editor under its column as columns resize or scroll.
    void placeInputEditors();
};

} // namespace retrieval
