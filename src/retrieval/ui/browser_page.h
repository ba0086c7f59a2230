#pragma once

#include "retrieval/core/browse_controller.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/ui/download_panel.h"

#include "platform/view_attachment.h"

#include <QUrl>
#include <QWidget>
#include <optional>

class QAction;
class QDialog;
class QListWidget;
class QComboBox;
class QLabel;
class QProgressBar;
class QSplitter;
class QPushButton;
class QToolButton;
class QWebEngineProfile;
class QWebEngineView;

namespace retrieval {

class ChoiceDialog;
class WebBrowserPage;

// The "Browser" page: the address bar, the embedded web browser and the
// download panel. Every control is a child with the control's name as
// objectName and a public member of the same name; what the window does for
// the page it hears through the page's signals. The address bar's handlers and the web view's
// notices go to the browse logic (BrowseController), which drives the page through BrowseView.
class BrowserPage : public QWidget,
                    private BrowseView,
                    private ResolveView,
                    private DownloadOfferView {
    Q_OBJECT
public:
    explicit BrowserPage(QWidget* parent = nullptr);
    ~BrowserPage() override;

    // The User-Agent the web engine sends, read from a fresh profile: the
    // page fetch and the downloads name themselves with it.
    static QString engineUserAgent();

    // Binds the address bar and the web view to the browse logic for the
    // page's life.
    void attachBrowse(BrowseController& browse);
    // Binds the get-video button, and downloads the web page starts, to the
    // watch-page resolution.
    void attachResolver(WatchPageResolver& resolver);

    // Address bar commands.
    void SpeedButton2Click();  // home
    void mxMSButton9Click();   // Browse
    bool URLsKeyDown(int key); // Enter opens the box's text; true when handled
    void URLsClick(int index); // an entry chosen in the drop-down list
    void mxMSButton5Click();   // Back
    void mxMSButton4Click();   // Forward
    void mxTPButton3Click();   // Stop
    void Button1Click();       // the watch page in the box to the download list
    // The same with Shift held, or from the button's menu: a video yt-dlp
    // reads is offered in each of its formats first.
    void getVideoChoosingFormat();

    // The address box takes the focus with its text selected (Ctrl+L, F6, Alt+D).
    void focusAddressBox();
    // F5: the page shown loads again.
    void reloadPage();

    // The web view's notices.
    void WebBrowser1PageShown(const QUrl& url, bool canGoBack, bool canGoForward);
    void WebBrowser1DocumentComplete(const QUrl& url, bool ok);
    void WebBrowser1ProgressChange(int percent);

    // Shows the queue's rows in the download panel and binds the panel's
    // handlers and the Start/Stop toggle to it.
    void attachDownloadQueue(DownloadQueue& queue) { mxContainer4->attachDownloadQueue(queue); }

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

    // Download area: the list, its input row and menu, Browse files and
    // Change dir.
    DownloadPanel* mxContainer4 = nullptr;
    // Between the browser and the download panel: the user makes the list
    // taller; the window keeps its place across runs (saveState/restoreState).
    QSplitter* downloadSplitter = nullptr;
    // The prompt for the downloads a web page asks for; made when first needed.
    QDialog* downloadOfferPrompt = nullptr;
    QListWidget* downloadOfferList = nullptr;
    // The choice among a page's several videos; made when first needed.
    ChoiceDialog* mediaChoice = nullptr;
    // The entries of a playlist or channel, and the formats of one video;
    // made when first needed.
    ChoiceDialog* entryChoice = nullptr;
    ChoiceDialog* formatChoice = nullptr;
    // The get-video button's menu entry beside it: choose the format.
    QAction* chooseFormatAction = nullptr;

signals:
    // The web page started a download (a link to a media file): it is offered
    // to the user for the download list. sizeBytes is -1 when unknown.
    void downloadOffered(const QString& address, qint64 sizeBytes);
    // The program's own message box (with a detail below the text, when not
    // empty), and the standard error box.
    void programMessageRequested(const QString& text, const QString& detail = QString());
    void errorRequested(const QString& text);
    // A double-click on a row without its file.
    void browserPageRequested();
    // "Browse files" and "Change dir": the window's folder commands.
    void browseFilesRequested();
    void changeDirRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // BrowseView
    QString addressText() const override;
    void setAddressText(const QString& text) override;
    void setAddressList(const QStringList& entries) override;
    void setBackEnabled(bool enabled) override;
    void setForwardEnabled(bool enabled) override;
    void navigate(const QString& address) override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stopLoading() override;
    void showOwnStartPage() override;
    // ResolveView
    void setPageProgress(qint64 positionBytes, qint64 maximumBytes) override;
    void showProgramMessage(const QString& text) override;
    void showNoVideo(const QString& pageAddress, const QStringList& notes) override;
    bool askLivePage(const QString& pageAddress, LiveMediaReply reply) override;
    bool chooseMedia(const std::vector<MediaCandidate>& media) override;
    bool chooseEntries(const std::vector<YtDlpEntry>& entries) override;
    bool chooseFormat(const std::vector<FormatOption>& options) override;
    // The standard error box, for the resolution and the queue alike.
    void showError(const QString& text) override;
    // The status label, for the resolution and the queue alike.
    void showStatus(const QString& text) override;
    // DownloadOfferView
    void showDownloadOffers(const std::vector<DownloadOffer>& offers) override;

    void buildAddressBar();
    void buildBrowserArea();

    BrowseController* browse_ = nullptr;
    WatchPageResolver* resolver_ = nullptr;
    // The controllers outlive the page: these take it off each one as it goes.
    std::optional<platform::ViewAttachment<BrowseController, BrowseView>> browseView_;
    std::optional<platform::ViewAttachment<WatchPageResolver, ResolveView>> resolveView_;
    std::optional<platform::ViewAttachment<DownloadOffers, DownloadOfferView>> offerView_;
    // The view's own profile keeps cookies and cache in memory: nothing of a
    // browsing session is stored.
    QWebEngineProfile* profile_ = nullptr;
    WebBrowserPage* webPage_ = nullptr;
    // The status text the page's loading progress stands in for, and the
    // progress text last shown.
    QString statusBeforeLoad_;
    QString loadProgressText_;
    // The page whose downloads the offers belong to.
    QUrl visitUrl_;
};

} // namespace retrieval
