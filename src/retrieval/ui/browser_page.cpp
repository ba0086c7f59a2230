/*
 * Builds the browser page: an address bar with navigation buttons, a status label and a Get video
 * button, then a web engine view above the download panel in a vertical splitter. The page decides
 * little itself. attachBrowse and attachResolver wire its buttons, keys and web page signals to a
 * BrowseController and a WatchPageResolver. Those call back through the view methods here: address
 * text and list, back and forward state, status, progress, live-page questions and choice dialogs.
 * The buttons act only after the attach calls. Choice and offer dialogs are made on first use,
 * kept, and reopened with fresh entries.
 */
#include "browser_page.h"

#include "choice_dialog.h"
#include "download_list_model.h"
#include "download_panel.h"
#include "web_browser_page.h"
#include "widgets/accessible_label.h"
#include "widgets/page_building.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <climits>

namespace retrieval {

namespace {

// Asked of a live page in a world of its own (the page's scripts cannot
// change what it sees): the current sources of its players and the media or
// manifest addresses it loaded, each list and address bounded.
const char kLiveMediaScript[] = R"js((function () {
  var max = 200, longest = 8192, sources = [], resources = [];
  var media = /\.(mp4|m4v|webm|mkv|mov|flv|avi|mp3|m4a|ogg|ogv|m3u8|mpd)$/i;
  var players = document.querySelectorAll('video, audio');
  for (var i = 0; i < players.length && sources.length < max; ++i) {
    var s = players[i].currentSrc || players[i].src;
    if (s && s.length <= longest) sources.push(s);
  }
  var entries = performance.getEntriesByType('resource');
  for (var j = 0; j < entries.length && resources.length < max; ++j) {
    var n = entries[j].name;
    try {
      if (n.length <= longest && media.test(new URL(n).pathname)) resources.push(n);
    } catch (e) {}
  }
  return [sources, resources];
})())js";

// Only the string items of a script's result list are kept; items of any other type are skipped.
QStringList stringsOf(const QVariant& value) {
    QStringList out;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString) {
            out.append(item.toString());
        }
    }
    return out;
}

// The address bar's height, shared by its container and by its left part's minimum size.
constexpr int kAddressBarHeightPx = 92;
// The width reserved at the bar's right for the Get video button.
constexpr int kGetVideoPanelWidthPx = 144;
const char* const kOwnStartPage = "qrc:/retrieval/start_page.html";

using widgets::named;
using widgets::standardIcon;

} // namespace

BrowserPage::BrowserPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mxTaskPanePagebrowser"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The address bar is built first because the DownloadPanel below is handed mxTPButton10, which
    // is created there.
    buildAddressBar();
    buildBrowserArea();
    // The download panel drives the Start/Stop toggle, which sits in the
    // address bar; its notices go out as the page's.
    mxContainer4 = new DownloadPanel(mxTPButton10, this);
    // Status text goes through showStatus, so it is also kept as the text to restore after a page
    // load.
    connect(mxContainer4, &DownloadPanel::statusRequested, this,
            [this](const QString& text) { showStatus(text); });
    connect(mxContainer4, &DownloadPanel::errorRequested, this, &BrowserPage::errorRequested);
    connect(mxContainer4, &DownloadPanel::browserPageRequested, this,
            &BrowserPage::browserPageRequested);
    connect(mxContainer4, &DownloadPanel::browseFilesRequested, this,
            &BrowserPage::browseFilesRequested);
    connect(mxContainer4, &DownloadPanel::changeDirRequested, this,
            &BrowserPage::changeDirRequested);
    // The address bar keeps its fixed height above the splitter, and the splitter takes all the
    // extra height.
    page->addWidget(mxContainer43);
    downloadSplitter = named<QSplitter>(this, "downloadSplitter");
    downloadSplitter->setOrientation(Qt::Vertical);
    // Neither pane can be dragged down to nothing.
    downloadSplitter->setChildrenCollapsible(false);
    downloadSplitter->addWidget(mxContainer1);
    downloadSplitter->addWidget(mxContainer4);
    downloadSplitter->setStretchFactor(0, 1); // the browser takes what the window gains
    downloadSplitter->setStretchFactor(1, 0);
    // Handle 1 lies between the two panes; a QSplitter never shows handle 0.
    downloadSplitter->handle(1)->setAccessibleName(QStringLiteral("Download list height"));
    page->addWidget(downloadSplitter, 1);
}

void BrowserPage::buildAddressBar() {
    mxContainer43 = named<QWidget>(this, "mxContainer43");
    mxContainer43->setFixedHeight(kAddressBarHeightPx);
    auto* row = new QHBoxLayout(mxContainer43);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The left part keeps the design positions of the address bar.
    auto* bar = named<QWidget>(mxContainer43, "addressRow");
    // The bar's children are placed with absolute geometry, so the bar needs at least this size to
    // show them all.
    bar->setMinimumSize(870, kAddressBarHeightPx);

    mxImageButton1 = named<QToolButton>(bar, "mxImageButton1");
    mxImageButton1->setGeometry(16, 24, 81, 33);
    mxImageButton1->setIcon(standardIcon(QStyle::SP_DirHomeIcon));
    mxImageButton1->setIconSize(QSize(24, 24));
    mxImageButton1->setAccessibleName(QStringLiteral("Home"));
    mxImageButton1->setToolTip(mxImageButton1->accessibleName());

    URLs = named<QComboBox>(bar, "URLs");
    URLs->setEditable(true);
    URLs->setInsertPolicy(QComboBox::NoInsert); // the list is kept by the browse logic
    URLs->setGeometry(112, 10, 745, 21);
    URLs->setAccessibleName(QStringLiteral("URL"));
    // The box's text is opened and resolved exactly as it stands.
    URLs->setCompleter(nullptr);
    // Leaving the box must open nothing: the combo box would otherwise pick a
    // list entry matching the text when editing finishes.
    disconnect(URLs->lineEdit(), &QLineEdit::editingFinished, URLs, nullptr);
    // Keys from the keyboard arrive at the combo box, which hands them to its
    // line edit past the line edit's filters; keys sent to the line edit
    // itself (assistive tools) arrive there.
    URLs->installEventFilter(this);
    URLs->lineEdit()->installEventFilter(this);

    mxMSButton5 = named<QToolButton>(bar, "mxMSButton5");
    mxMSButton5->setArrowType(Qt::LeftArrow);
    mxMSButton5->setGeometry(112, 32, 20, 20);
    // Back and Forward start disabled; setBackEnabled and setForwardEnabled turn them on as the
    // history allows.
    mxMSButton5->setEnabled(false);
    mxMSButton5->setAccessibleName(QStringLiteral("Back"));
    mxMSButton5->setToolTip(mxMSButton5->accessibleName());

    mxMSButton4 = named<QToolButton>(bar, "mxMSButton4");
    mxMSButton4->setArrowType(Qt::RightArrow);
    mxMSButton4->setGeometry(136, 32, 20, 20);
    mxMSButton4->setEnabled(false);
    mxMSButton4->setAccessibleName(QStringLiteral("Forward"));
    mxMSButton4->setToolTip(mxMSButton4->accessibleName());

    mxTPButton4 = named<QPushButton>(bar, "mxTPButton4");
    mxTPButton4->setText(QStringLiteral("Browse"));
    mxTPButton4->setGeometry(156, 32, 61, 23);

    mxTPButton3 = named<QPushButton>(bar, "mxTPButton3");
    mxTPButton3->setText(QStringLiteral("Stop"));
    mxTPButton3->setGeometry(220, 32, 45, 23);

    status = named<QLabel>(bar, "status");
    status->setText(QStringLiteral("-"));
    // A line of its own under the buttons, the address box's width and two
    // lines high, so a long text (a failure's reason with its path) is not
    // cut off by the downloads button.
    status->setGeometry(112, 57, 745, 32);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setAccessibleDescription(QStringLiteral("Download status"));
    widgets::setAccessibleCaption(status, QStringLiteral("Status"));

    mxTPButton10 = named<QPushButton>(bar, "mxTPButton10");
    mxTPButton10->setText(QStringLiteral("Stop downloads"));
    mxTPButton10->setIcon(standardIcon(QStyle::SP_MediaStop));
    mxTPButton10->setGeometry(747, 32, 110, 23);

    // A range of 0 to 0 makes the bar a busy indicator until setPageProgress gives it a real
    // range; it starts hidden.
    ProgressBar1 = named<QProgressBar>(bar, "ProgressBar1");
    ProgressBar1->setGeometry(112, 56, 745, 11);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setAccessibleName(QStringLiteral("Page download progress"));
    ProgressBar1->hide();

    row->addWidget(bar);
    // The stretch keeps the Get video panel at the right edge as the window widens.
    row->addStretch(1);

    auto* getVideoPanel = named<QWidget>(mxContainer43, "getVideoPanel");
    getVideoPanel->setFixedWidth(kGetVideoPanelWidthPx);
    auto* panelLayout = new QHBoxLayout(getVideoPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    mxImageButton4 = named<QToolButton>(getVideoPanel, "mxImageButton4");
    mxImageButton4->setFixedSize(137, 73);
    mxImageButton4->setIcon(standardIcon(QStyle::SP_ArrowDown));
    mxImageButton4->setIconSize(QSize(48, 48));
    mxImageButton4->setAccessibleName(QStringLiteral("Get video"));
    mxImageButton4->setToolTip(mxImageButton4->accessibleName());
    // Its menu, beside it, gets the video in a format the user picks.
    auto* getVideoMenu = new QMenu(mxImageButton4);
    getVideoMenu->setObjectName(QStringLiteral("getVideoMenu"));
    chooseFormatAction = getVideoMenu->addAction(QStringLiteral("Get video in a chosen format..."));
    chooseFormatAction->setObjectName(QStringLiteral("chooseFormatAction"));
    mxImageButton4->setMenu(getVideoMenu);
    // MenuButtonPopup splits the button: pressing its face emits clicked, and its arrow opens the
    // menu.
    mxImageButton4->setPopupMode(QToolButton::MenuButtonPopup);
    mxImageButton4->setAccessibleDescription(
        QStringLiteral("With Shift held, or from its menu: choose the format"));
    panelLayout->addWidget(mxImageButton4, 0, Qt::AlignCenter);
    row->addWidget(getVideoPanel);
}

void BrowserPage::buildBrowserArea() {
    mxContainer1 = named<QWidget>(this, "mxContainer1");
    auto* layout = new QVBoxLayout(mxContainer1);
    layout->setContentsMargins(0, 0, 0, 0);

    // Two buttons without a handler, covered by the browser: never shown.
    mxTPButton2 = named<QPushButton>(mxContainer1, "mxTPButton2");
    mxTPButton2->setText(QStringLiteral("Download"));
    mxTPButton2->setAccessibleDescription(QStringLiteral("Download video"));
    mxTPButton2->hide();
    mxMSButton1 = named<QToolButton>(mxContainer1, "mxMSButton1");
    mxMSButton1->setAccessibleName(QStringLiteral("Browse"));
    mxMSButton1->hide();

    WebBrowser1 = named<QWebEngineView>(mxContainer1, "WebBrowser1");
    WebBrowser1->setAccessibleName(QStringLiteral("Web page"));
    // A profile made without a storage name lives in memory only.
    profile_ = new QWebEngineProfile(this);
    // The page uses profile_, so the downloads it requests arrive through profile_'s
    // downloadRequested below.
    webPage_ = new WebBrowserPage(profile_, WebBrowser1);
    WebBrowser1->setPage(webPage_);
    layout->addWidget(WebBrowser1);
}

QString BrowserPage::engineUserAgent() {
    // Made like the view's own profile (in memory), so it names the same browser.
    const QWebEngineProfile profile;
    return profile.httpUserAgent();
}

BrowserPage::~BrowserPage() {
    // The page goes before its profile.
    delete webPage_;
}

void BrowserPage::attachBrowse(BrowseController& browse) {
    browse_ = &browse;
    // browseView_ wraps this page as the controller's BrowseView; emplace replaces any earlier
    // wrapper.
    browseView_.emplace(browse, static_cast<BrowseView*>(this));

    connect(mxImageButton1, &QToolButton::clicked, this, &BrowserPage::SpeedButton2Click);
    connect(mxTPButton4, &QPushButton::clicked, this, &BrowserPage::mxMSButton9Click);
    connect(URLs, &QComboBox::activated, this, &BrowserPage::URLsClick);
    connect(mxMSButton5, &QToolButton::clicked, this, &BrowserPage::mxMSButton5Click);
    connect(mxMSButton4, &QToolButton::clicked, this, &BrowserPage::mxMSButton4Click);
    connect(mxTPButton3, &QPushButton::clicked, this, &BrowserPage::mxTPButton3Click);
    // A browser's keys for its history and reload, wherever the focus is in
    // the page (the web view included).
    const auto pageKey = [this](const QKeySequence& keys, void (BrowserPage::*handler)()) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, handler);
    };
    pageKey(QKeySequence(Qt::ALT | Qt::Key_Left), &BrowserPage::mxMSButton5Click);
    pageKey(QKeySequence(Qt::ALT | Qt::Key_Right), &BrowserPage::mxMSButton4Click);
    pageKey(QKeySequence(Qt::Key_F5), &BrowserPage::reloadPage);

    // Links, scripts' history changes and the page's own Back alike.
    connect(webPage_, &WebBrowserPage::pageShown, this, &BrowserPage::WebBrowser1PageShown);
    // Only loads that end, whether they succeed or fail, reach documentComplete; the other loading
    // states are ignored.
    connect(webPage_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                    info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    WebBrowser1DocumentComplete(
                        info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                }
            });
    // The label's text is saved as a load starts, so loadFinished can put it back.
    connect(webPage_, &QWebEnginePage::loadStarted, this, [this] {
        statusBeforeLoad_ = status->text();
        loadProgressText_.clear();
    });
    connect(webPage_, &QWebEnginePage::loadProgress, this, &BrowserPage::WebBrowser1ProgressChange);
    connect(webPage_, &QWebEnginePage::loadFinished, this, [this] {
        // Give the label back, unless a fetch or a download wrote to it meanwhile.
        if (!loadProgressText_.isEmpty() && status->text() == loadProgressText_) {
            status->setText(statusBeforeLoad_);
        }
        loadProgressText_.clear();
    });
    // A link that asks for a new window opens in this view.
    connect(
        webPage_, &QWebEnginePage::newWindowRequested, this,
        [this](QWebEngineNewWindowRequest& request) { webPage_->load(request.requestedUrl()); });
    // The engine does not save files itself: what the page wants to download
    // is offered to the download list.
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) {
                // Cancelling first keeps the engine from writing the file; the address and size
                // are still read afterwards. A negative size means unknown, and the offer prompt
                // then shows the address alone.
                download->cancel();
                emit downloadOffered(download->url().toString(QUrl::FullyEncoded),
                                     download->totalBytes());
            });
}

void BrowserPage::attachResolver(WatchPageResolver& resolver) {
    resolver_ = &resolver;
    resolveView_.emplace(resolver, static_cast<ResolveView*>(this));
    // Queued: a press (also one through the accessibility interface) returns
    // at once, whatever message box the resolution opens later.
    // Shift is read as the click arrives; the resolution starts queued.
    connect(mxImageButton4, &QToolButton::clicked, this, [this] {
        const bool choose = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
        QMetaObject::invokeMethod(
            this, [this, choose] { choose ? getVideoChoosingFormat() : Button1Click(); },
            Qt::QueuedConnection);
    });
    // Queued like the button press, so the action returns at once.
    connect(chooseFormatAction, &QAction::triggered, this, &BrowserPage::getVideoChoosingFormat,
            Qt::QueuedConnection);
    offerView_.emplace(resolver.offers(), static_cast<DownloadOfferView*>(this));
    // downloadOffered, emitted by the profile handler, feeds the resolver's offer list; this link
    // exists only after attachResolver.
    connect(this, &BrowserPage::downloadOffered, this,
            [this](const QString& address, qint64 sizeBytes) {
                resolver_->offers().offer(address, sizeBytes);
            });
    // Another page loaded: its own downloads may be offered again. A download
    // never loads a page, so a page cannot reset this by asking.
    connect(
        webPage_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            // Fragments are removed, so a jump within a page is no new visit: page#a followed by
            // page#b leaves visitUrl_ unchanged. Failed loads never count as visits.
            const QUrl page = info.url().adjusted(QUrl::RemoveFragment);
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && page != visitUrl_) {
                visitUrl_ = page;
                resolver_->offers().newVisit();
            }
        });
}

void BrowserPage::Button1Click() {
    // The address is recorded only when no resolution is under way, so a press during one leaves
    // the recorded address alone; resolve() is called either way.
    if (browse_ != nullptr && !resolver_->busy()) {
        browse_->addressResolved(URLs->currentText());
    }
    resolver_->resolve();
}

void BrowserPage::getVideoChoosingFormat() {
    if (browse_ != nullptr && !resolver_->busy()) {
        browse_->addressResolved(URLs->currentText());
    }
    resolver_->resolveChoosingFormat();
}

void BrowserPage::SpeedButton2Click() {
    browse_->home();
}

void BrowserPage::mxMSButton9Click() {
    browse_->navigateToAddress();
}

// Only Return and Enter are taken; any other key returns false and goes on to the box.
bool BrowserPage::URLsKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return false;
    }
    browse_->navigateToAddress();
    return true;
}

void BrowserPage::URLsClick(int index) {
    browse_->chooseListEntry(index);
}

void BrowserPage::mxMSButton5Click() {
    browse_->back();
}

void BrowserPage::mxMSButton4Click() {
    browse_->forward();
}

void BrowserPage::mxTPButton3Click() {
    browse_->stop();
}

void BrowserPage::WebBrowser1PageShown(const QUrl& url, bool canGoBack, bool canGoForward) {
    // The controller gets the address percent-encoded, as the engine holds it.
    browse_->pageShown(url.toString(QUrl::FullyEncoded), canGoBack, canGoForward);
}

void BrowserPage::focusAddressBox() {
    // With the whole text selected, typing replaces the address.
    URLs->setFocus(Qt::ShortcutFocusReason);
    URLs->lineEdit()->selectAll();
}

// F5 goes through the controller rather than straight to the engine.
void BrowserPage::reloadPage() {
    browse_->reload();
}

void BrowserPage::WebBrowser1DocumentComplete(const QUrl& url, bool ok) {
    browse_->documentComplete(url.toString(QUrl::FullyEncoded), ok);
}

void BrowserPage::WebBrowser1ProgressChange(int percent) {
    // The exact text is remembered, so loadFinished can tell whether anything else has written to
    // the label since.
    loadProgressText_ = QStringLiteral("Opening page: %1%").arg(percent);
    status->setText(loadProgressText_);
}

bool BrowserPage::eventFilter(QObject* watched, QEvent* event) {
    // Both the combo box and its line edit are watched; a key press counts only once browse_ is
    // attached.
    if (browse_ && (watched == URLs || watched == URLs->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        // A handled Enter is eaten, so the combo box does not act on it as well.
        if (URLsKeyDown(static_cast<QKeyEvent*>(event)->key())) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString BrowserPage::addressText() const {
    return URLs->currentText();
}

void BrowserPage::setAddressText(const QString& text) {
    URLs->setEditText(text);
}

void BrowserPage::setAddressList(const QStringList& entries) {
    // Signals are blocked, so rebuilding the list emits no activated or index change. The typed
    // text is put back after clear() wipes it, and index -1 leaves no entry selected.
    const QSignalBlocker quiet(URLs);
    const QString text = URLs->currentText();
    URLs->clear();
    URLs->addItems(entries);
    URLs->setCurrentIndex(-1);
    URLs->setEditText(text);
}

void BrowserPage::setPageProgress(qint64 positionBytes, qint64 maximumBytes) {
    // QProgressBar takes int, so byte counts are clamped to 0..INT_MAX; a maximum of 0 turns the
    // bar back into a busy indicator.
    const auto clamp = [](qint64 v) { return int(std::clamp<qint64>(v, 0, INT_MAX)); };
    ProgressBar1->setRange(0, clamp(maximumBytes));
    ProgressBar1->setValue(clamp(positionBytes));
}

void BrowserPage::showProgramMessage(const QString& text) {
    emit programMessageRequested(text);
}

void BrowserPage::showNoVideo(const QString& pageAddress, const QStringList& notes) {
    // Notes come first, followed by a blank line; without notes, %2 is empty and the message goes
    // straight to the list of what was looked for.
    const QString why = notes.isEmpty() ? QString() : notes.join(QLatin1Char('\n')) + "\n\n";
    emit programMessageRequested(
        QStringLiteral("No video"),
        QStringLiteral("Nothing to download was found in the page at\n%1\n\n%2"
                       "Looked for: video players and their sources, video and audio files, "
                       "HLS and DASH streams, and links to any of them.\n\n"
                       "Try this: open the video's own page (not a list of videos), start "
                       "playing it, then press \"Get video\" again.")
            .arg(pageAddress, why));
}

bool BrowserPage::askLivePage(const QString& pageAddress, LiveMediaReply reply) {
    const auto same = QUrl::RemoveFragment | QUrl::StripTrailingSlash;
    const QUrl shown = WebBrowser1->url().adjusted(same);
    // The question is put only to the page now shown. For any other address, or an empty view,
    // false tells the caller that no answer will come.
    if (shown.isEmpty() || shown != QUrl::fromUserInput(pageAddress).adjusted(same)) {
        return false;
    }
    // The reply runs later, once the script has answered. A missing or malformed result gives
    // empty lists instead of failing.
    WebBrowser1->page()->runJavaScript(
        QString::fromLatin1(kLiveMediaScript), QWebEngineScript::ApplicationWorld,
        [reply = std::move(reply)](const QVariant& result) {
            const QVariantList lists = result.toList();
            reply(lists.size() > 0 ? stringsOf(lists[0]) : QStringList(),
                  lists.size() > 1 ? stringsOf(lists[1]) : QStringList());
        });
    return true;
}

bool BrowserPage::chooseMedia(const std::vector<MediaCandidate>& media) {
    // The dialog and its chosen and cancelled connections are made once; later calls only replace
    // its entries.
    if (!mediaChoice) {
        mediaChoice = new ChoiceDialog(QStringLiteral("Videos on this page"),
                                       QStringLiteral("This page has several videos. Tick the ones "
                                                      "to add to the download list:"),
                                       this);
        connect(mediaChoice, &ChoiceDialog::chosen, this,
                [this](const std::vector<int>& rows) { resolver_->addChosen(rows); });
        connect(mediaChoice, &ChoiceDialog::cancelled, this, [this] { resolver_->dropChoice(); });
    }
    std::vector<ChoiceEntry> entries;
    for (const MediaCandidate& candidate : media) {
        const QUrl address(candidate.address);
        // The file name says most; an address without one shows its path.
        QString title = address.fileName(QUrl::FullyDecoded);
        if (title.isEmpty()) {
            title = address.host() + address.path(QUrl::FullyDecoded);
        }
        // Only the first row starts ticked, so the order of the candidates decides the default.
        entries.push_back(
            {title, mediaKindText(candidate.kind) + QStringLiteral(" \u2013 ") + address.host(),
             entries.empty()}); // the best comes first
    }
    mediaChoice->setEntries(entries);
    if (!mediaChoice->isVisible()) {
        mediaChoice->open(); // window-modal, returns at once
    }
    return true;
}

bool BrowserPage::chooseEntries(const std::vector<YtDlpEntry>& entries) {
    if (!entryChoice) {
        entryChoice = new ChoiceDialog(QStringLiteral("Videos of this list"),
                                       QStringLiteral("This page lists several videos. Tick the "
                                                      "ones to add to the download list:"),
                                       this);
        entryChoice->setObjectName(QStringLiteral("EntryChoice"));
        connect(entryChoice, &ChoiceDialog::chosen, this,
                [this](const std::vector<int>& rows) { resolver_->addChosenEntries(rows); });
        connect(entryChoice, &ChoiceDialog::cancelled, this, [this] { resolver_->dropChoice(); });
    }
    std::vector<ChoiceEntry> rows;
    for (const YtDlpEntry& entry : entries) {
        // The duration is rounded to whole seconds and shown as minutes:seconds: for 125400 ms,
        // (125400 + 500) / 1000 gives 125 s, shown as 2:05. A zero or negative duration shows
        // "length unknown", and every row starts ticked.
        const qint64 seconds = (entry.durationMs + 500) / 1000;
        rows.push_back({entry.title.isEmpty() ? entry.url : entry.title,
                        entry.durationMs > 0 ? QStringLiteral("%1:%2")
                                                   .arg(seconds / 60)
                                                   .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                             : QStringLiteral("length unknown"),
                        true});
    }
    entryChoice->setEntries(rows);
    if (!entryChoice->isVisible()) {
        entryChoice->open(); // window-modal, returns at once
    }
    return true;
}

bool BrowserPage::chooseFormat(const std::vector<FormatOption>& options) {
    if (!formatChoice) {
        formatChoice = new ChoiceDialog(QStringLiteral("Formats of this video"),
                                        QStringLiteral("Tick the format to download:"), this);
        formatChoice->setObjectName(QStringLiteral("FormatChoice"));
        // A single choice: the first chosen row is the format passed on.
        formatChoice->setSingleChoice(true);
        connect(formatChoice, &ChoiceDialog::chosen, this,
                [this](const std::vector<int>& rows) { resolver_->addChosenFormat(rows.front()); });
        connect(formatChoice, &ChoiceDialog::cancelled, this, [this] { resolver_->dropChoice(); });
    }
    std::vector<ChoiceEntry> rows;
    for (const FormatOption& option : options) {
        // The row marked isDefault starts ticked.
        rows.push_back({option.label, option.detail, option.isDefault});
    }
    formatChoice->setEntries(rows);
    if (!formatChoice->isVisible()) {
        formatChoice->open();
    }
    return true;
}

void BrowserPage::showError(const QString& text) {
    emit errorRequested(text);
}

void BrowserPage::setBackEnabled(bool enabled) {
    mxMSButton5->setEnabled(enabled);
}

void BrowserPage::setForwardEnabled(bool enabled) {
    mxMSButton4->setEnabled(enabled);
}

void BrowserPage::navigate(const QString& address) {
    // Like a desktop browser's address bar: "example.com" means http://example.com.
    WebBrowser1->load(QUrl::fromUserInput(address));
}

void BrowserPage::goBack() {
    webPage_->triggerAction(QWebEnginePage::Back);
}

void BrowserPage::goForward() {
    webPage_->triggerAction(QWebEnginePage::Forward);
}

void BrowserPage::reload() {
    webPage_->triggerAction(QWebEnginePage::Reload);
}

void BrowserPage::stopLoading() {
    WebBrowser1->stop();
}

void BrowserPage::showOwnStartPage() {
    // The start page comes from the program's own resources, not from the network.
    WebBrowser1->load(QUrl(QString::fromLatin1(kOwnStartPage)));
}

void BrowserPage::showStatus(const QString& text) {
    status->setText(text);
    status->setToolTip(text); // the whole text, also where a path does not wrap
    // A page still loading gives this text back when it ends, not an older one.
    statusBeforeLoad_ = text;
}

void BrowserPage::showDownloadOffers(const std::vector<DownloadOffer>& offers) {
    if (!downloadOfferPrompt) {
        // The prompt is made once, so its finished connection exists once; later calls only refill
        // the list.
        downloadOfferPrompt = new QDialog(this);
        downloadOfferPrompt->setObjectName(QStringLiteral("DownloadOfferPrompt"));
        downloadOfferPrompt->setWindowTitle(QStringLiteral("Downloads of this page"));
        auto* layout = new QVBoxLayout(downloadOfferPrompt);
        auto* text = new QLabel(QStringLiteral("This page wants to download these files:"),
                                downloadOfferPrompt);
        text->setAccessibleName(text->text());
        layout->addWidget(text);
        downloadOfferList = new QListWidget(downloadOfferPrompt);
        downloadOfferList->setObjectName(QStringLiteral("DownloadOfferList"));
        downloadOfferList->setAccessibleName(QStringLiteral("Offered files"));
        layout->addWidget(downloadOfferList);
        auto* buttons = new QDialogButtonBox(downloadOfferPrompt);
        QPushButton* add =
            buttons->addButton(QStringLiteral("Add to list"), QDialogButtonBox::AcceptRole);
        add->setObjectName(QStringLiteral("DownloadOfferAdd"));
        QPushButton* ignore =
            buttons->addButton(QStringLiteral("Ignore"), QDialogButtonBox::RejectRole);
        ignore->setObjectName(QStringLiteral("DownloadOfferIgnore"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, downloadOfferPrompt, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, downloadOfferPrompt, &QDialog::reject);
        // Closing the prompt any other way ignores the files too.
        connect(downloadOfferPrompt, &QDialog::finished, this, [this](int result) {
            // Accepting adds every listed file; any other ending ignores them all.
            if (result == QDialog::Accepted) {
                resolver_->offers().addToList();
            } else {
                resolver_->offers().ignore();
            }
        });
        downloadOfferPrompt->resize(560, 300);
    }
    downloadOfferList->clear();
    for (const DownloadOffer& offer : offers) {
        // A negative size means unknown, and only the address is shown.
        downloadOfferList->addItem(
            offer.sizeBytes >= 0 ? QStringLiteral("%1 (%2)").arg(
                                       offer.address, DownloadListModel::sizeText(offer.sizeBytes))
                                 : offer.address);
    }
    // If the prompt is already open, only its list is refilled, so offers that arrive while it
    // shows join it.
    if (!downloadOfferPrompt->isVisible()) {
        downloadOfferPrompt->open(); // window-modal, returns at once
    }
}

} // namespace retrieval
