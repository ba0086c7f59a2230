#include "shell/ui/help_window.h"

#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpLink>
#include <QMenuBar>
#include <QSplitter>

namespace shell {

namespace {

constexpr int ContentsWidthPx = 240;

} // namespace

HelpPage::HelpPage(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("HelpPage"));
    setAccessibleName(QStringLiteral("Help topic"));
    // Links between topics stay in the window; nothing goes out to a browser.
    setOpenExternalLinks(false);
}

QVariant HelpPage::loadResource(int type, const QUrl& name) {
    if (engine_ != nullptr && name.scheme() == QLatin1String("qthelp")) {
        const QByteArray data = engine_->fileData(name);
        if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
            return QString::fromUtf8(data);
        }
        return data;
    }
    return QTextBrowser::loadResource(type, name);
}

HelpWindow::HelpWindow(QWidget* parent) : QMainWindow(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Clipharbor Help"));
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(860, 600);

    page = new HelpPage;
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("HelpSplitter"));
    splitter->addWidget(page);
    setCentralWidget(splitter);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    aboutAction =
        help->addAction(QStringLiteral("&About Clipharbor"), this, &HelpWindow::showAbout);
    aboutAction->setObjectName(QStringLiteral("HelpAbout"));
}

void HelpWindow::showAbout() {
    QString html = QStringLiteral("<h1>About Clipharbor</h1>");
    for (const QString& line : aboutLines_ ? aboutLines_() : QStringList()) {
        html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
    }
    page->setSource(QUrl());
    page->setHtml(html);
    if (contents != nullptr) {
        contents->clearSelection();
    }
}

HelpWindow::~HelpWindow() {
    // The contents view shows the engine's model: it goes before the engine.
    delete contents;
    engine_.reset();
}

bool HelpWindow::open(const QString& helpFile) {
    if (engine_ && helpFile == helpFile_) {
        return true;
    }
    if (!collectionDir_.isValid()) {
        return false;
    }
    const QString name = QHelpEngineCore::namespaceName(helpFile);
    if (name.isEmpty()) {
        return false;
    }
    delete contents;
    contents = nullptr;
    page->setEngine(nullptr);
    helpFile_.clear();
    engine_ = std::make_unique<QHelpEngine>(collectionDir_.filePath(QStringLiteral("help.qhc")));
    engine_->setReadOnly(false);
    if (!engine_->setupData()) {
        engine_.reset();
        return false;
    }
    // Only this file's topics answer: an earlier file leaves the collection.
    for (const QString& registered : engine_->registeredDocumentations()) {
        engine_->unregisterDocumentation(registered);
    }
    if (!engine_->registerDocumentation(helpFile)) {
        engine_.reset();
        return false;
    }
    helpFile_ = helpFile;
    namespace_ = name;
    page->setEngine(engine_.get());

    contents = engine_->contentWidget();
    contents->setObjectName(QStringLiteral("HelpContents"));
    contents->setAccessibleName(QStringLiteral("Contents"));
    contents->setHeaderHidden(true);
    auto* splitter = findChild<QSplitter*>(QStringLiteral("HelpSplitter"));
    splitter->insertWidget(0, contents);
    splitter->setSizes({ContentsWidthPx, width() - ContentsWidthPx});
    connect(contents, &QHelpContentWidget::linkActivated, this, &HelpWindow::showPage);
    connect(engine_->contentModel(), &QHelpContentModel::contentsCreated, this, [this] {
        contents->expandAll();
        markInContents();
    });
    engine_->contentModel()->createContents(QString());
    return true;
}

void HelpWindow::showContents() {
    const QList<QUrl> files =
        engine_ ? engine_->files(namespace_, QString(), QStringLiteral("html")) : QList<QUrl>();
    QUrl first;
    for (const QUrl& url : files) {
        if (url.path().endsWith(QLatin1String("/index.html"))) {
            first = url;
        }
    }
    if (first.isEmpty() && !files.isEmpty()) {
        first = files.first();
    }
    if (contents != nullptr) {
        contents->show();
    }
    showPage(first);
}

void HelpWindow::showTopic(const QString& identifier) {
    const QList<QHelpLink> links =
        engine_ ? engine_->documentsForIdentifier(identifier) : QList<QHelpLink>();
    if (links.isEmpty()) {
        page->setSource(QUrl());
        page->setPlainText(
            QStringLiteral("This help file has no topic for context %1.").arg(identifier));
        return;
    }
    showPage(links.first().url);
}

void HelpWindow::showPage(const QUrl& url) {
    if (!url.isEmpty()) {
        page->setSource(url);
    }
    markInContents();
}

void HelpWindow::markInContents() {
    if (contents == nullptr || page->source().isEmpty()) {
        return;
    }
    const QModelIndex index = contents->indexOf(page->source());
    if (index.isValid()) {
        contents->setCurrentIndex(index);
    }
}

HelpWindowHost::~HelpWindowHost() {
    // A window without a parent is this host's own.
    if (window_ && window_->parent() == nullptr) {
        delete window_.data();
    }
}

HelpWindow* HelpWindowHost::windowFor(const QString& helpFile) {
    if (!window_) {
        window_ = new HelpWindow(parent_);
        window_->setAboutLines(aboutLines_);
    }
    if (!window_->open(helpFile)) {
        return nullptr;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void HelpWindowHost::showContents(const QString& helpFile) {
    if (HelpWindow* window = windowFor(helpFile)) {
        window->showContents();
    }
}

void HelpWindowHost::showTopic(const QString& helpFile, const QString& identifier) {
    if (HelpWindow* window = windowFor(helpFile)) {
        window->showTopic(identifier);
    }
}

void HelpWindowHost::closeAll() {
    if (window_) {
        window_->close();
    }
}

} // namespace shell
