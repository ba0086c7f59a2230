#pragma once

// The main window Form1: the top strip with the page buttons and the help and
// web links, and the page container with the Browser, Video Converter and
// Explorer pages. Its handlers read the controls and call the shell's logic;
// the pages bring their own controls.

#include "shell/core/shell_controller.h"

#include <QMainWindow>

class QFrame;
class QMessageBox;
class QLabel;
class QToolButton;

namespace retrieval {
class BrowseController;
class BrowserPage;
class DownloadQueue;
class WatchPageResolver;
} // namespace retrieval
namespace conversion {
class ConversionController;
class ConverterPage;
} // namespace conversion
namespace explorer {
class ExplorerController;
class ExplorerPage;
} // namespace explorer

namespace shell {

class LinkLabel;
class SettingsDialog;
class TaskPaneContainer;

// The subsystems' logic that main() builds and the window's pages work with.
struct WindowParts {
    retrieval::BrowseController& browse;
    retrieval::DownloadQueue& downloads;
    retrieval::WatchPageResolver& resolver;
    conversion::ConversionController& conversion;
    explorer::ExplorerController& explorer;
};

// The design's restored bounds moved and shrunk so that, with the window
// frame around them, they lie inside the screen's available area; never
// smaller than minimum.
QRect fittedGeometry(const QRect& design, const QRect& available, const QMargins& frame,
                     const QSize& minimum = QSize());

class TForm1 : public QMainWindow, private ShellView {
    Q_OBJECT
public:
    // Builds the window from its design values and runs the start-up routine.
    // The controller outlives the window; main() has linked it to the other
    // subsystems (linkSubsystems).
    TForm1(ShellController& controller, WindowParts parts, QWidget* parent = nullptr);

    // Page switching, each shared by a top-strip button and a page button.
    void mxTPButton5Click(); // Browser
    void mxTPButton6Click(); // Video Converter
    void mxTPButton7Click(); // Explorer
    void mxTaskPanePro1Close();
    void Label1Click();
    void mxTPButton1Click();  // Help
    void mxTPButton14Click(); // E-mail
    void mxTPButton15Click(); // Web Site
    // Settings (and Ctrl+,): the settings dialog, window-modal; returns at once.
    void settingsButtonClick();
    void mxTPButton9brwClick();
    void mxTPButton21vdirClick();

    // Ctrl+L, F6, Alt+D: the Browser page, its address box focused and selected.
    void focusAddressBox();

    void FormCreate();
    void FormActivate();
    void FormClose();

    // The program's own message box. Closing it makes the window active again,
    // so the activation handler runs after it.
    void showProgramMessage(const QString& text) override;

    // F1: the help topic of the focused control or of the nearest parent that
    // has one (its "helpContext" property), else the table of contents.
    void showContextHelp();

    ShellController& controller() { return controller_; }

    // A second start handed these over: the window comes to the front and
    // takes them as if typed.
    void takeSecondStart(const QStringList& items);

    // Top strip.
    QFrame* mxContainer5 = nullptr;
    QToolButton* mxTPButton5 = nullptr;
    QToolButton* mxTPButton6 = nullptr;
    QToolButton* mxTPButton7 = nullptr;
    QFrame* mxContainer12 = nullptr;
    LinkLabel* Label1 = nullptr;
    QToolButton* mxTPButton1 = nullptr;
    QToolButton* mxTPButton14 = nullptr;
    QToolButton* mxTPButton15 = nullptr;
    QToolButton* settingsButton = nullptr;
    // Open while it is shown.
    SettingsDialog* settingsDialog = nullptr;

    // The question before quitting while downloads run (open while it waits).
    QMessageBox* quitQuestion = nullptr;

    // Page container and its pages.
    TaskPaneContainer* mxTaskPanePro1 = nullptr;
    retrieval::BrowserPage* mxTaskPanePagebrowser = nullptr;
    conversion::ConverterPage* mxTaskPanePageConverter = nullptr;
    explorer::ExplorerPage* mxTaskPanePageExplorer = nullptr;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Links and files dropped onto the window's frame, the address box and
    // the download list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopStrip();
    void buildPages();
    void bindHandlers();

    // ShellView
    void showBrowserPage() override;
    void showExplorerPage() override;
    void setCaption(const QString& caption) override;
    bool askToQuit(const QString& text, bool& dontAskAgain) override;
    void bringToFront() override;

    // A drag or drop event on one of the drop targets; true when it was taken.
    bool takeDrop(QEvent* event);

    ShellController& controller_;
    WindowParts parts_;
    platform::MessageSink& messages_;
    bool activatedOnce_ = false;
};

} // namespace shell
