#include "shell/ui/tform1.h"

#include "conversion/core/conversion_controller.h"
#include "conversion/ui/converter_page.h"
#include "explorer/ui/explorer_page.h"
#include "platform/message_sink.h"
#include "retrieval/core/browse_controller.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/download_panel.h"
#include "shell/ui/link_label.h"
#include "shell/ui/settings_dialog.h"
#include "shell/ui/task_pane_container.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <algorithm>

namespace shell {

namespace {

// Where the splitter between the browser and the download list is kept.
const QString kDownloadSplitterKey = QStringLiteral("DownloadListLayout");

} // namespace

namespace {

constexpr int TopStripHeightPx = 65;
constexpr int RightGroupWidthPx = 348;
// Room for a window manager's title bar and borders around the restored
// window, before the window manager has said what they are.
const QMargins kFrameAllowance(8, 40, 8, 8);

// A square picture of px pixels, drawn by paint on a transparent ground.
template <typename Paint> QIcon paintedIcon(int px, Paint paint) {
    QPixmap pixmap(px, px);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    painter.end();
    return QIcon(pixmap);
}

// A globe for the web buttons: the style has no large picture for them.
void paintGlobe(QPainter& painter, int px) {
    const qreal pen = qMax(1.0, px / 24.0);
    const QRectF ball = QRectF(0, 0, px, px).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), pen));
    painter.setBrush(QColor(0x8f, 0xc3, 0xf0));
    painter.drawEllipse(ball);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ball.adjusted(ball.width() * 0.3, 0, -ball.width() * 0.3, 0));
    painter.drawLine(QPointF(ball.center().x(), ball.top()),
                     QPointF(ball.center().x(), ball.bottom()));
    painter.drawLine(QPointF(ball.left(), ball.center().y()),
                     QPointF(ball.right(), ball.center().y()));
    const qreal band = ball.height() * 0.25;
    painter.drawLine(QPointF(ball.left() + band * 0.5, ball.top() + band),
                     QPointF(ball.right() - band * 0.5, ball.top() + band));
    painter.drawLine(QPointF(ball.left() + band * 0.5, ball.bottom() - band),
                     QPointF(ball.right() - band * 0.5, ball.bottom() - band));
}

QIcon globeIcon(int px) {
    return paintedIcon(px, [px](QPainter& painter) { paintGlobe(painter, px); });
}

// An envelope for the support mail.
void paintEnvelope(QPainter& painter, int px) {
    const qreal pen = qMax(1.0, px / 16.0);
    const QRectF body = QRectF(0, px * 0.2, px, px * 0.6).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(QColor(0x6b, 0x55, 0x20), pen));
    painter.setBrush(QColor(0xf6, 0xe7, 0xb8));
    painter.drawRect(body);
    painter.drawPolyline(QPolygonF(
        {body.topLeft(), QPointF(body.center().x(), body.center().y() + pen), body.topRight()}));
}

QIcon envelopeIcon(int px) {
    return paintedIcon(px, [px](QPainter& painter) { paintEnvelope(painter, px); });
}

QIcon programIcon() {
    QIcon icon;
    for (int px : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/clipharbor-%1.png").arg(px), QSize(px, px));
    }
    return icon;
}

QToolButton* stripButton(QWidget* parent, const char* objectName, const QString& caption,
                         const QIcon& icon, QSize sizePx, int iconPx) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(caption);
    button->setIcon(icon);
    button->setIconSize(QSize(iconPx, iconPx));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setMinimumSize(sizePx);
    button->setAccessibleName(caption);
    return button;
}

} // namespace

QRect fittedGeometry(const QRect& design, const QRect& available, const QMargins& frame,
                     const QSize& minimum) {
    const QRect room = available.marginsRemoved(frame);
    if (room.isEmpty()) {
        return design;
    }
    // Never below what the layout needs: on a screen smaller than that the
    // window starts at the screen's corner.
    QRect fitted(design.topLeft(), design.size().boundedTo(room.size()).expandedTo(minimum));
    // Moved in only as far as it must: a design that fits keeps its place.
    if (fitted.right() > room.right()) {
        fitted.moveRight(room.right());
    }
    if (fitted.bottom() > room.bottom()) {
        fitted.moveBottom(room.bottom());
    }
    fitted.moveLeft(std::max(fitted.left(), room.left()));
    fitted.moveTop(std::max(fitted.top(), room.top()));
    return fitted;
}

TForm1::TForm1(ShellController& controller, WindowParts parts, QWidget* parent)
    : QMainWindow(parent), controller_(controller), parts_(parts),
      messages_(controller.messages()) {
    setObjectName(QStringLiteral("Form1"));
    // The design bounds are the restored position. The window is shown
    // maximized by showMaximized() once it is built: a state set before the
    // web view's native window exists never reaches the window manager.
    const QRect design(239, 147, 1086, 769);
    setGeometry(design);
    setWindowIcon(programIcon());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    buildTopStrip();
    buildPages();
    layout->addWidget(mxContainer5);
    layout->addWidget(mxTaskPanePro1, 1);
    bindHandlers();
    // On a screen smaller than the design the restored window is made to fit
    // it, or its lower part (the list's buttons) lies off the screen.
    if (screen() != nullptr) {
        setGeometry(fittedGeometry(design, screen()->availableGeometry(), kFrameAllowance,
                                   minimumSizeHint()));
    }
    // Start-up (FormCreate) is the composer's call, once the dialogs have
    // their parent: a step's error box then opens over the window.
}

void TForm1::buildTopStrip() {
    mxContainer5 = new QFrame(centralWidget());
    mxContainer5->setObjectName(QStringLiteral("mxContainer5"));
    mxContainer5->setFixedHeight(TopStripHeightPx);
    mxContainer5->setFrameShape(QFrame::StyledPanel);

    QStyle* s = style();
    mxTPButton5 = stripButton(mxContainer5, "mxTPButton5", QStringLiteral("Browser"), globeIcon(48),
                              QSize(105, 49), 48);
    mxTPButton6 = stripButton(mxContainer5, "mxTPButton6", QStringLiteral("Converter"),
                              s->standardIcon(QStyle::SP_MediaPlay), QSize(105, 49), 48);
    mxTPButton7 = stripButton(mxContainer5, "mxTPButton7", QStringLiteral("Files"),
                              s->standardIcon(QStyle::SP_DirIcon), QSize(105, 49), 48);

    mxContainer12 = new QFrame(mxContainer5);
    mxContainer12->setObjectName(QStringLiteral("mxContainer12"));
    mxContainer12->setFixedWidth(RightGroupWidthPx);
    Label1 = new LinkLabel(QStringLiteral("Copyright \u00a9 Clipharbor. All rights reserved."),
                           mxContainer12);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->text());
    mxTPButton1 = stripButton(mxContainer12, "mxTPButton1", QStringLiteral("Help"),
                              s->standardIcon(QStyle::SP_DialogHelpButton), QSize(73, 25), 16);
    mxTPButton14 = stripButton(mxContainer12, "mxTPButton14", QStringLiteral("E-mail"),
                               envelopeIcon(16), QSize(73, 25), 16);
    mxTPButton15 = stripButton(mxContainer12, "mxTPButton15", QStringLiteral("Web Site"),
                               globeIcon(16), QSize(73, 25), 16);
    settingsButton =
        stripButton(mxContainer12, "settingsButton", QStringLiteral("Settings"),
                    s->standardIcon(QStyle::SP_FileDialogDetailedView), QSize(73, 25), 16);
    settingsButton->setToolTip(QStringLiteral("Settings (Ctrl+,)"));

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(4);
    linkRow->addWidget(mxTPButton1);
    linkRow->addWidget(mxTPButton14);
    linkRow->addWidget(mxTPButton15);
    linkRow->addWidget(settingsButton);
    linkRow->addStretch(1);
    auto* group = new QVBoxLayout(mxContainer12);
    group->setContentsMargins(4, 4, 4, 4);
    group->setSpacing(2);
    group->addWidget(Label1);
    group->addLayout(linkRow);

    auto* strip = new QHBoxLayout(mxContainer5);
    strip->setContentsMargins(4, 4, 0, 4);
    strip->setSpacing(4);
    strip->addWidget(mxTPButton5);
    strip->addWidget(mxTPButton6);
    strip->addWidget(mxTPButton7);
    strip->addStretch(1);
    strip->addWidget(mxContainer12);
}

void TForm1::buildPages() {
    mxTaskPanePro1 = new TaskPaneContainer(centralWidget());
    mxTaskPanePagebrowser = new retrieval::BrowserPage;
    mxTaskPanePageConverter = new conversion::ConverterPage(parts_.conversion);
    mxTaskPanePageExplorer = new explorer::ExplorerPage(parts_.explorer);
    mxTaskPanePro1->addPage(mxTaskPanePagebrowser, QStringLiteral("Browser"));
    mxTaskPanePro1->addPage(mxTaskPanePageConverter, QStringLiteral("Video Converter"));
    mxTaskPanePro1->addPage(mxTaskPanePageExplorer, QStringLiteral("Explorer"));
    // The list's height as the user left it.
    const QByteArray splitter =
        QByteArray::fromBase64(controller_.layoutValue(kDownloadSplitterKey).toLatin1());
    if (!splitter.isEmpty()) {
        mxTaskPanePagebrowser->downloadSplitter->restoreState(splitter);
    }
    mxTaskPanePagebrowser->attachBrowse(parts_.browse);
    mxTaskPanePagebrowser->attachDownloadQueue(parts_.downloads);
    mxTaskPanePagebrowser->attachResolver(parts_.resolver);
}

void TForm1::bindHandlers() {
    // The page buttons of the top strip, and the pages' own Back and Next.
    connect(mxTPButton5, &QToolButton::clicked, this, &TForm1::mxTPButton5Click);
    connect(mxTaskPanePageConverter, &conversion::ConverterPage::backRequested, this,
            &TForm1::mxTPButton5Click);
    connect(mxTPButton6, &QToolButton::clicked, this, &TForm1::mxTPButton6Click);
    connect(mxTaskPanePageExplorer, &explorer::ExplorerPage::backRequested, this,
            &TForm1::mxTPButton6Click);
    connect(mxTPButton7, &QToolButton::clicked, this, &TForm1::mxTPButton7Click);
    connect(mxTaskPanePageConverter, &conversion::ConverterPage::nextRequested, this,
            &TForm1::mxTPButton7Click);
    connect(Label1, &LinkLabel::clicked, this, &TForm1::Label1Click);
    connect(mxTaskPanePro1, &TaskPaneContainer::homeClicked, this, &TForm1::Label1Click);
    connect(mxTaskPanePro1, &TaskPaneContainer::closeClicked, this, &TForm1::mxTaskPanePro1Close);
    // Queued: the button returns at once even when the handler opens an error box.
    connect(mxTaskPanePagebrowser, &retrieval::BrowserPage::browseFilesRequested, this,
            &TForm1::mxTPButton9brwClick, Qt::QueuedConnection);
    connect(mxTaskPanePagebrowser, &retrieval::BrowserPage::changeDirRequested, this,
            &TForm1::mxTPButton21vdirClick, Qt::QueuedConnection);
    // The shell's start-up and its folder commands reach the pages they concern.
    connect(&controller_, &ShellController::formatPanelRequested, mxTaskPanePageConverter,
            &conversion::ConverterPage::ComboBox1Change);
    connect(&controller_, &ShellController::folderToShow, mxTaskPanePageExplorer,
            &explorer::ExplorerPage::setShellListPath);
    // A folder that vanished: the file view keeps what it showed and the error
    // box names the path.
    connect(mxTaskPanePageExplorer, &explorer::ExplorerPage::shellListPathNotFound, this,
            [this](const QString& folder) {
                messages_.showError(QStringLiteral("The system cannot find the path specified.\n") +
                                    folder);
            });
    // Handlers that open a dialog or a message box run from a queued call, so
    // that the click (or an assistive tool's press action) returns at once.
    connect(mxTPButton1, &QToolButton::clicked, this, &TForm1::mxTPButton1Click,
            Qt::QueuedConnection);
    connect(mxTPButton14, &QToolButton::clicked, this, &TForm1::mxTPButton14Click,
            Qt::QueuedConnection);
    connect(mxTPButton15, &QToolButton::clicked, this, &TForm1::mxTPButton15Click);
    connect(settingsButton, &QToolButton::clicked, this, &TForm1::settingsButtonClick,
            Qt::QueuedConnection);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this), &QShortcut::activated,
            this, &TForm1::settingsButtonClick, Qt::QueuedConnection);
    // A browser's keys, from anywhere in the window: the address box with its
    // text selected, and quitting through the window's own close. F5 is the
    // Browser page's own (the Files view has its F5 too).
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::Key_F6),
                                     QKeySequence(Qt::ALT | Qt::Key_D)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &TForm1::focusAddressBox);
    }
    // Queued: the key returns before the window goes.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &TForm1::close, Qt::QueuedConnection);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &TForm1::showContextHelp, Qt::QueuedConnection);
    // The page's error box (page fetch and downloads alike) opens after the
    // handler that raised it has returned.
    connect(
        mxTaskPanePagebrowser, &retrieval::BrowserPage::errorRequested, this,
        [this](const QString& text) { messages_.showError(text); }, Qt::QueuedConnection);
    // "No video" is the program's own message: activation follows its box.
    connect(
        mxTaskPanePagebrowser, &retrieval::BrowserPage::programMessageRequested, this,
        [this](const QString& text, const QString& detail) {
            if (detail.isEmpty()) {
                showProgramMessage(text);
            } else {
                messages_.showMessageWithDetail(text, detail);
                FormActivate();
            }
        },
        Qt::QueuedConnection);
    connect(mxTaskPanePagebrowser, &retrieval::BrowserPage::browserPageRequested, this,
            &TForm1::mxTPButton5Click);
    // Drops: the window's frame takes what its children leave; the address
    // box and the list take links instead of their own text drop.
    setAcceptDrops(true);
    for (QWidget* target : {static_cast<QWidget*>(mxTaskPanePagebrowser->URLs->lineEdit()),
                            mxTaskPanePagebrowser->mxContainer4->NextGrid1->viewport()}) {
        if (target != nullptr) {
            target->setAcceptDrops(true);
            target->installEventFilter(this);
        }
    }
}

namespace {

// A drop's items: its URLs (a local file as its path), else its text's lines.
QStringList droppedItems(const QMimeData& data) {
    QStringList items;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            items << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        }
    } else if (data.hasText()) {
        items = itemsOfText(data.text());
    }
    return items;
}

} // namespace

bool TForm1::takeDrop(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasUrls() || drag->mimeData()->hasText()) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList items = droppedItems(*drop->mimeData());
        if (items.isEmpty()) {
            return false;
        }
        drop->acceptProposedAction();
        // Queued: the drag ends before any error box opens.
        QMetaObject::invokeMethod(
            this, [this, items] { controller_.takeHandedItems(items); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (takeDrop(event)) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::takeSecondStart(const QStringList& items) {
    controller_.takeSecondStart(*this, items);
}

void TForm1::bringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TForm1::mxTPButton5Click() {
    mxTaskPanePro1->setActivePage(mxTaskPanePagebrowser);
}

void TForm1::focusAddressBox() {
    mxTPButton5Click();
    mxTaskPanePagebrowser->focusAddressBox();
}

void TForm1::mxTPButton6Click() {
    mxTaskPanePro1->setActivePage(mxTaskPanePageConverter);
}

void TForm1::mxTPButton7Click() {
    mxTaskPanePro1->setActivePage(mxTaskPanePageExplorer);
}

void TForm1::mxTaskPanePro1Close() {
    close();
}

void TForm1::Label1Click() {
    controller_.openWebSite();
}

void TForm1::mxTPButton1Click() {
    controller_.showHelpContents();
}

void TForm1::mxTPButton14Click() {
    controller_.sendSupportMail(*this, QCoreApplication::applicationFilePath());
}

void TForm1::mxTPButton15Click() {
    controller_.openWebSite();
}

void TForm1::settingsButtonClick() {
    if (settingsDialog != nullptr) {
        settingsDialog->raise();
        settingsDialog->activateWindow();
        return;
    }
    settingsDialog = new SettingsDialog(controller_, this);
    settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(settingsDialog, &QObject::destroyed, this, [this] { settingsDialog = nullptr; });
    settingsDialog->open();
}

void TForm1::showContextHelp() {
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (const int context = w->property("helpContext").toInt(); context > 0) {
            controller_.showHelpTopic(context);
            return;
        }
    }
    controller_.showHelpContents();
}

void TForm1::mxTPButton9brwClick() {
    controller_.browseFiles(*this);
}

void TForm1::mxTPButton21vdirClick() {
    controller_.changeVideoDir();
}

void TForm1::FormCreate() {
    controller_.startUp(*this);
}

void TForm1::FormActivate() {
    controller_.activate();
}

void TForm1::FormClose() {
    controller_.close();
}

void TForm1::showProgramMessage(const QString& text) {
    messages_.showMessage(text);
    FormActivate();
}

bool TForm1::event(QEvent* event) {
    if (takeDrop(event)) {
        return true;
    }
    // The platform activates the window again after other programs, dialogs
    // and pickers; the handler runs only for the first activation and after
    // the program's own messages (showProgramMessage).
    if (event->type() == QEvent::WindowActivate && !activatedOnce_) {
        activatedOnce_ = true;
        FormActivate();
    }
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!controller_.confirmClose(*this)) {
        event->ignore();
        return;
    }
    controller_.keepLayoutValue(
        kDownloadSplitterKey,
        QString::fromLatin1(mxTaskPanePagebrowser->downloadSplitter->saveState().toBase64()));
    FormClose();
    event->accept();
}

bool TForm1::askToQuit(const QString& text, bool& dontAskAgain) {
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QStringLiteral("quitQuestion"));
    box.setDefaultButton(QMessageBox::No);
    auto* dontAsk = new QCheckBox(QStringLiteral("Don't ask again"), &box);
    box.setCheckBox(dontAsk);
    quitQuestion = &box;
    const int answer = box.exec();
    quitQuestion = nullptr;
    dontAskAgain = dontAsk->isChecked();
    return answer == QMessageBox::Yes;
}

void TForm1::showBrowserPage() {
    mxTPButton5Click();
}

void TForm1::setCaption(const QString& caption) {
    setWindowTitle(caption);
}

void TForm1::showExplorerPage() {
    mxTPButton7Click();
}

} // namespace shell
