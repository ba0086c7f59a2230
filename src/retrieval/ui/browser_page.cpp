#include "browser_page.h"

#include "download_list_model.h"
#include "shell/widgets/accessible_label.h"
#include "web_browser_page.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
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

QStringList stringsOf(const QVariant& value) {
    QStringList out;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString) {
            out.append(item.toString());
        }
    }
    return out;
}

constexpr int kAddressBarHeightPx = 92;
constexpr int kGetVideoPanelWidthPx = 144;
constexpr int kDownloadAreaHeightPx = 158;
constexpr int kDownloadStripHeightPx = 24;
constexpr int kInputRowHeightPx = 21;
const char* const kOwnStartPage = "qrc:/retrieval/start_page.html";
constexpr qint64 kMaxSizeBytes = 5000000000;

template <typename T> T* named(QWidget* parent, const char* name) {
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which);
}

} // namespace

BrowserPage::BrowserPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mxTaskPanePagebrowser"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    buildAddressBar();
    buildBrowserArea();
    buildDownloadArea();
    page->addWidget(mxContainer43);
    page->addWidget(mxContainer1, 1);
    page->addWidget(mxContainer4);
}

void BrowserPage::buildAddressBar() {
    mxContainer43 = named<QWidget>(this, "mxContainer43");
    mxContainer43->setFixedHeight(kAddressBarHeightPx);
    auto* row = new QHBoxLayout(mxContainer43);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The left part keeps the design positions of the address bar.
    auto* bar = named<QWidget>(mxContainer43, "addressRow");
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
    // Room for the longest progress texts, up to the downloads button.
    status->setGeometry(304, 36, 440, 16);
    status->setAccessibleDescription(QStringLiteral("Download status"));
    shell::setAccessibleCaption(status, QStringLiteral("Status"));

    mxTPButton10 = named<QPushButton>(bar, "mxTPButton10");
    mxTPButton10->setText(QStringLiteral("Stop downloads"));
    mxTPButton10->setIcon(standardIcon(QStyle::SP_MediaStop));
    mxTPButton10->setGeometry(747, 32, 110, 23);

    ProgressBar1 = named<QProgressBar>(bar, "ProgressBar1");
    ProgressBar1->setGeometry(112, 56, 745, 11);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setAccessibleName(QStringLiteral("Page download progress"));
    ProgressBar1->hide();

    row->addWidget(bar);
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
    profile_ = new QWebEngineProfile(this);
    webPage_ = new WebBrowserPage(profile_, WebBrowser1);
    WebBrowser1->setPage(webPage_);
    layout->addWidget(WebBrowser1);
}

BrowserPage::~BrowserPage() {
    // The page goes before its profile.
    delete webPage_;
}

void BrowserPage::attachBrowse(BrowseController& browse) {
    browse_ = &browse;
    browseView_.emplace(browse, static_cast<BrowseView*>(this));

    connect(mxImageButton1, &QToolButton::clicked, this, &BrowserPage::SpeedButton2Click);
    connect(mxTPButton4, &QPushButton::clicked, this, &BrowserPage::mxMSButton9Click);
    connect(URLs, &QComboBox::activated, this, &BrowserPage::URLsClick);
    connect(mxMSButton5, &QToolButton::clicked, this, &BrowserPage::mxMSButton5Click);
    connect(mxMSButton4, &QToolButton::clicked, this, &BrowserPage::mxMSButton4Click);
    connect(mxTPButton3, &QPushButton::clicked, this, &BrowserPage::mxTPButton3Click);

    connect(webPage_, &WebBrowserPage::navigationRequested, this,
            [this](const QUrl& url, bool) { WebBrowser1BeforeNavigate2(url); });
    // A script's history.pushState changes the address without a navigation;
    // on sites that open videos that way it is the only notice of a watch page.
    connect(webPage_, &QWebEnginePage::urlChanged, this, &BrowserPage::WebBrowser1BeforeNavigate2);
    connect(webPage_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                    info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    WebBrowser1DocumentComplete(
                        info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                }
            });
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
    connect(mxImageButton4, &QToolButton::clicked, this, &BrowserPage::Button1Click,
            Qt::QueuedConnection);
    offerView_.emplace(resolver.offers(), static_cast<DownloadOfferView*>(this));
    connect(this, &BrowserPage::downloadOffered, this,
            [this](const QString& address, qint64 sizeBytes) {
                resolver_->offers().offer(address, sizeBytes);
            });
    // Another page loaded: its own downloads may be offered again. A download
    // never loads a page, so a page cannot reset this by asking.
    connect(
        webPage_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            const QUrl page = info.url().adjusted(QUrl::RemoveFragment);
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && page != visitUrl_) {
                visitUrl_ = page;
                resolver_->offers().newVisit();
            }
        });
}

void BrowserPage::Button1Click() {
    resolver_->resolve();
}

void BrowserPage::SpeedButton2Click() {
    browse_->home();
}

void BrowserPage::mxMSButton9Click() {
    browse_->navigateToAddress();
}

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

void BrowserPage::WebBrowser1BeforeNavigate2(const QUrl& url) {
    browse_->beforeNavigate(url.toString(QUrl::FullyEncoded));
}

void BrowserPage::WebBrowser1DocumentComplete(const QUrl& url, bool ok) {
    browse_->documentComplete(url.toString(QUrl::FullyEncoded), ok);
}

void BrowserPage::WebBrowser1ProgressChange(int percent) {
    loadProgressText_ = QStringLiteral("Opening page: %1%").arg(percent);
    status->setText(loadProgressText_);
}

bool BrowserPage::eventFilter(QObject* watched, QEvent* event) {
    if (browse_ && (watched == URLs || watched == URLs->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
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
    const QSignalBlocker quiet(URLs);
    const QString text = URLs->currentText();
    URLs->clear();
    URLs->addItems(entries);
    URLs->setCurrentIndex(-1);
    URLs->setEditText(text);
}

void BrowserPage::setPageProgress(qint64 positionBytes, qint64 maximumBytes) {
    const auto clamp = [](qint64 v) { return int(std::clamp<qint64>(v, 0, INT_MAX)); };
    ProgressBar1->setRange(0, clamp(maximumBytes));
    ProgressBar1->setValue(clamp(positionBytes));
}

void BrowserPage::showProgramMessage(const QString& text) {
    emit programMessageRequested(text);
}

bool BrowserPage::askLivePage(const QString& pageAddress, LiveMediaReply reply) {
    const auto same = QUrl::RemoveFragment | QUrl::StripTrailingSlash;
    const QUrl shown = WebBrowser1->url().adjusted(same);
    if (shown.isEmpty() || shown != QUrl::fromUserInput(pageAddress).adjusted(same)) {
        return false;
    }
    WebBrowser1->page()->runJavaScript(
        QString::fromLatin1(kLiveMediaScript), QWebEngineScript::ApplicationWorld,
        [reply = std::move(reply)](const QVariant& result) {
            const QVariantList lists = result.toList();
            reply(lists.size() > 0 ? stringsOf(lists[0]) : QStringList(),
                  lists.size() > 1 ? stringsOf(lists[1]) : QStringList());
        });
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

void BrowserPage::stopLoading() {
    WebBrowser1->stop();
}

void BrowserPage::showOwnStartPage() {
    WebBrowser1->load(QUrl(QString::fromLatin1(kOwnStartPage)));
}

void BrowserPage::buildDownloadArea() {
    mxContainer4 = named<QWidget>(this, "mxContainer4");
    mxContainer4->setFixedHeight(kDownloadAreaHeightPx);
    auto* layout = new QVBoxLayout(mxContainer4);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    NextGrid1 = named<QTableView>(mxContainer4, "NextGrid1");
    downloadList = new DownloadListModel(NextGrid1);
    downloadList->setObjectName(QStringLiteral("NextGrid1Model"));
    NextGrid1->setModel(downloadList);
    NextGrid1->setItemDelegateForColumn(DownloadListModel::ProgressColumn,
                                        new ProgressColumnDelegate(NextGrid1));
    NextGrid1->horizontalHeader()->setSectionsClickable(true);
    NextGrid1->horizontalHeader()->setSortIndicatorShown(true);
    NextGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    NextGrid1->setShowGrid(true);
    NextGrid1->horizontalHeader()->setVisible(true);
    NextGrid1->horizontalHeader()->setHighlightSections(false);
    NextGrid1->verticalHeader()->setVisible(false); // the "No" column numbers the rows
    NextGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NextGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    NextGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The "No" column is narrower than the style's default minimum.
    NextGrid1->horizontalHeader()->setMinimumSectionSize(16);
    for (int column = 0; column < DownloadListModel::ColumnCount; ++column) {
        NextGrid1->setColumnWidth(column, DownloadListModel::kColumnWidthsPx[std::size_t(column)]);
    }
    // The user may widen any column; the last one takes the rest of the width.
    NextGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    NextGrid1->horizontalHeader()->setStretchLastSection(true);
    NextGrid1->setAccessibleName(QStringLiteral("FLV Downloads list"));
    NextGrid1->setAccessibleDescription(QStringLiteral("Download list"));

    PopupMenu2 = new QMenu(NextGrid1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    Delete1 = PopupMenu2->addAction(QStringLiteral("Delete"));
    Delete1->setObjectName(QStringLiteral("Delete1"));
    Retry1 = PopupMenu2->addAction(QStringLiteral("Retry"));
    Retry1->setObjectName(QStringLiteral("Retry1"));
    DownloadAgain1 = PopupMenu2->addAction(QStringLiteral("Download again"));
    DownloadAgain1->setObjectName(QStringLiteral("DownloadAgain1"));
    NextGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(NextGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu2->popup(NextGrid1->viewport()->mapToGlobal(pos));
    });
    layout->addWidget(NextGrid1, 1);

    NextGrid1InputRow = named<QWidget>(mxContainer4, "NextGrid1InputRow");
    NextGrid1InputRow->setFixedHeight(kInputRowHeightPx);
    TextualColumn1Input = named<QLineEdit>(NextGrid1InputRow, "TextualColumn1Input");
    TextualColumn1Input->setPlaceholderText(QStringLiteral("Click here to add new FLV url"));
    TextualColumn1Input->setAccessibleName(QStringLiteral("FLV url"));
    TextualColumn1Input->setToolTip(TextualColumn1Input->placeholderText());
    NumericColumn1Input = named<QLineEdit>(NextGrid1InputRow, "NumericColumn1Input");
    NumericColumn1Input->setPlaceholderText(QStringLiteral("Size"));
    NumericColumn1Input->setAccessibleName(QStringLiteral("Size"));
    NumericColumn1Input->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,10}")), NumericColumn1Input));
    NxTextColumn1Input = named<QLineEdit>(NextGrid1InputRow, "NxTextColumn1Input");
    NxTextColumn1Input->setPlaceholderText(QStringLiteral("File"));
    NxTextColumn1Input->setAccessibleName(QStringLiteral("File"));
    connect(NextGrid1->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { placeInputEditors(); });
    connect(NextGrid1->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { placeInputEditors(); });
    placeInputEditors();
    layout->addWidget(NextGrid1InputRow);

    mxContainer10 = named<QWidget>(mxContainer4, "mxContainer10");
    mxContainer10->setFixedHeight(kDownloadStripHeightPx);
    auto* strip = new QHBoxLayout(mxContainer10);
    strip->setContentsMargins(2, 2, 2, 2);
    mxTPButton9brw = named<QPushButton>(mxContainer10, "mxTPButton9brw");
    mxTPButton9brw->setText(QStringLiteral("Browse files"));
    mxTPButton9brw->setFixedSize(93, 19);
    mxTPButton21vdir = named<QPushButton>(mxContainer10, "mxTPButton21vdir");
    mxTPButton21vdir->setText(QStringLiteral("Change dir"));
    mxTPButton21vdir->setFixedSize(93, 19);
    connect(mxTPButton9brw, &QPushButton::clicked, this, &BrowserPage::browseFilesRequested);
    connect(mxTPButton21vdir, &QPushButton::clicked, this, &BrowserPage::changeDirRequested);
    strip->addWidget(mxTPButton9brw);
    strip->addWidget(mxTPButton21vdir);
    strip->addStretch(1);
    layout->addWidget(mxContainer10);
}

void BrowserPage::attachDownloadQueue(DownloadQueue& queue) {
    queue_ = &queue;
    downloadList->setQueue(&queue);
    queueView_.emplace(queue, static_cast<DownloadQueueView*>(this));
    connect(mxTPButton10, &QPushButton::clicked, this, &BrowserPage::mxTPButton10Click);
    connect(Delete1, &QAction::triggered, this, &BrowserPage::Delete1Click);
    connect(Retry1, &QAction::triggered, this, &BrowserPage::Retry1Click);
    connect(DownloadAgain1, &QAction::triggered, this, &BrowserPage::DownloadAgain1Click);
    connect(NextGrid1, &QTableView::doubleClicked, this, &BrowserPage::NextGrid1DblClick);
    connect(NextGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &BrowserPage::NextGrid1HeaderClick);
    for (QLineEdit* input : {TextualColumn1Input, NumericColumn1Input, NxTextColumn1Input}) {
        connect(input, &QLineEdit::returnPressed, this, &BrowserPage::NextGrid1InputAccept);
    }
}

void BrowserPage::mxTPButton10Click() {
    queue_->toggle();
}

int BrowserPage::selectedDownloadRow() const {
    const QModelIndexList rows = NextGrid1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void BrowserPage::Delete1Click() {
    queue_->deleteRow(selectedDownloadRow());
}

void BrowserPage::Retry1Click() {
    queue_->retryRow(selectedDownloadRow());
}

void BrowserPage::DownloadAgain1Click() {
    queue_->downloadAgain(selectedDownloadRow());
}

void BrowserPage::NextGrid1DblClick() {
    queue_->openRow(selectedDownloadRow());
}

void BrowserPage::NextGrid1InputAccept() {
    const QString url = TextualColumn1Input->text();
    if (url.isEmpty()) {
        return; // a row without an address could only fail
    }
    const qint64 size = std::min(NumericColumn1Input->text().toLongLong(), kMaxSizeBytes);
    queue_->appendRow(url, size, NxTextColumn1Input->text());
    TextualColumn1Input->clear();
    NumericColumn1Input->clear();
    NxTextColumn1Input->clear();
}

void BrowserPage::NextGrid1HeaderClick(int column) {
    static constexpr std::array<std::pair<int, DownloadColumn>, 4> kSortable{
        {{DownloadListModel::UrlColumn, DownloadColumn::Url},
         {DownloadListModel::SizeColumn, DownloadColumn::Size},
         {DownloadListModel::ProgressColumn, DownloadColumn::Progress},
         {DownloadListModel::FileColumn, DownloadColumn::File}}};
    QHeaderView* header = NextGrid1->horizontalHeader();
    const auto it = std::find_if(kSortable.begin(), kSortable.end(),
                                 [column](const auto& c) { return c.first == column; });
    if (it == kSortable.end()) {
        // "No" numbers the rows and does not sort; the mark stays where it was.
        header->setSortIndicator(sortedColumn_, sortOrder_);
        return;
    }
    sortOrder_ = column == sortedColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder;
    sortedColumn_ = column;
    header->setSortIndicator(sortedColumn_, sortOrder_);
    queue_->sortRows(it->second, sortOrder_ == Qt::AscendingOrder);
}

void BrowserPage::showStatus(const QString& text) {
    status->setText(text);
    // A page still loading gives this text back when it ends, not an older one.
    statusBeforeLoad_ = text;
}

void BrowserPage::showToggle(const QString& caption, int pictureNumber) {
    mxTPButton10->setText(caption);
    mxTPButton10->setIcon(
        standardIcon(pictureNumber == 1 ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

void BrowserPage::showBrowserPage() {
    emit browserPageRequested();
}

void BrowserPage::rowsAboutToBeInserted(int first, int last) {
    downloadList->beginInsert(first, last);
}

void BrowserPage::rowsInserted() {
    downloadList->endInsert();
}

void BrowserPage::rowsAboutToBeRemoved(int first, int last) {
    downloadList->beginRemove(first, last);
}

void BrowserPage::rowsRemoved() {
    downloadList->endRemove();
}

void BrowserPage::rowsChanged(int first, int last) {
    downloadList->changed(first, last);
}

void BrowserPage::rowsAboutToBeReordered() {
    downloadList->beginReorder();
}

void BrowserPage::rowsReordered() {
    downloadList->endReorder();
}

void BrowserPage::placeInputEditors() {
    const QHeaderView* header = NextGrid1->horizontalHeader();
    const int left = NextGrid1->frameWidth();
    const std::array<std::pair<QLineEdit*, int>, 3> editors{
        {{TextualColumn1Input, DownloadListModel::UrlColumn},
         {NumericColumn1Input, DownloadListModel::SizeColumn},
         {NxTextColumn1Input, DownloadListModel::FileColumn}}};
    // Each editor sits under its column, but is wide enough for its whole
    // hint; an editor that would overlap the one before starts after it.
    int end = 0;
    for (const auto& [editor, column] : editors) {
        const int hintPx = editor->fontMetrics().horizontalAdvance(editor->placeholderText()) +
                           2 * editor->fontMetrics().averageCharWidth() + 8;
        const int x = std::max(left + header->sectionViewportPosition(column), end);
        const int width = std::max(header->sectionSize(column), hintPx);
        editor->setGeometry(x, 0, width, kInputRowHeightPx);
        end = x + width;
    }
}

void BrowserPage::showDownloadOffers(const std::vector<DownloadOffer>& offers) {
    if (!downloadOfferPrompt) {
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
        downloadOfferList->addItem(
            offer.sizeBytes >= 0 ? QStringLiteral("%1 (%2)").arg(
                                       offer.address, DownloadListModel::sizeText(offer.sizeBytes))
                                 : offer.address);
    }
    if (!downloadOfferPrompt->isVisible()) {
        downloadOfferPrompt->open(); // window-modal, returns at once
    }
}

} // namespace retrieval
