#include "shell/ui/task_pane_container.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

namespace {

constexpr int HeaderHeightPx = 16;
constexpr int HeaderIconPx = 12;

QToolButton* headerButton(QWidget* parent, const char* objectName, QStyle::StandardPixmap icon,
                          const QString& accessibleName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(HeaderIconPx, HeaderIconPx));
    button->setFixedSize(HeaderHeightPx, HeaderHeightPx);
    button->setAutoRaise(true);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    return button;
}

} // namespace

TaskPaneContainer::TaskPaneContainer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mxTaskPanePro1"));

    header = new QWidget(this);
    header->setObjectName(QStringLiteral("mxTaskPanePro1Header"));
    header->setFixedHeight(HeaderHeightPx);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Mid);

    captionLabel = new QLabel(header);
    captionLabel->setObjectName(QStringLiteral("mxTaskPanePro1Caption"));
    QFont bold = captionLabel->font();
    bold.setBold(true);
    captionLabel->setFont(bold);

    // No pages menu is attached, so the pages button stays disabled.
    pagesButton = headerButton(header, "mxTaskPanePro1Pages", QStyle::SP_FileDialogListView,
                               QStringLiteral("Pages"));
    pagesButton->setEnabled(false);
    backButton = headerButton(header, "mxTaskPanePro1Back", QStyle::SP_ArrowBack,
                              QStringLiteral("Previous page"));
    forwardButton = headerButton(header, "mxTaskPanePro1Forward", QStyle::SP_ArrowForward,
                                 QStringLiteral("Next page"));
    homeButton = headerButton(header, "mxTaskPanePro1Home", QStyle::SP_DirHomeIcon,
                              QStringLiteral("Home page"));
    closeButton = headerButton(header, "mxTaskPanePro1CloseButton", QStyle::SP_TitleBarCloseButton,
                               QStringLiteral("Close"));

    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 0, 0, 0);
    headerLayout->setSpacing(0);
    headerLayout->addWidget(captionLabel, 1);
    for (QToolButton* button : {pagesButton, backButton, forwardButton, homeButton, closeButton}) {
        headerLayout->addWidget(button);
    }

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("mxTaskPanePro1Stack"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(pages, 1);

    connect(backButton, &QToolButton::clicked, this, &TaskPaneContainer::goBack);
    connect(forwardButton, &QToolButton::clicked, this, &TaskPaneContainer::goForward);
    connect(homeButton, &QToolButton::clicked, this, &TaskPaneContainer::homeClicked);
    connect(closeButton, &QToolButton::clicked, this, &TaskPaneContainer::closeClicked);
    updateHeader();
}

void TaskPaneContainer::addPage(QWidget* page, const QString& caption) {
    pages->addWidget(page);
    captions_.append(caption);
    updateHeader();
}

void TaskPaneContainer::setActivePage(QWidget* page) {
    const int index = pages->indexOf(page);
    if (index < 0 || !navigator_.show(index)) {
        return;
    }
    showNavigatorPage();
}

QWidget* TaskPaneContainer::activePage() const {
    return pages->currentWidget();
}

QString TaskPaneContainer::activeCaption() const {
    return captions_.value(pages->currentIndex());
}

void TaskPaneContainer::goBack() {
    if (navigator_.back()) {
        showNavigatorPage();
    }
}

void TaskPaneContainer::goForward() {
    if (navigator_.forward()) {
        showNavigatorPage();
    }
}

void TaskPaneContainer::showNavigatorPage() {
    pages->setCurrentIndex(navigator_.activePage());
    QWidget* page = pages->currentWidget();
    // The keyboard focus goes to the page's first control that takes it.
    QWidget* target = page;
    for (QWidget* next = page->nextInFocusChain(); next != page; next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && next->isEnabled() && next->isVisibleTo(page) &&
            (next->focusPolicy() & Qt::TabFocus) != 0) {
            target = next;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
    updateHeader();
}

void TaskPaneContainer::updateHeader() {
    captionLabel->setText(activeCaption());
    backButton->setEnabled(navigator_.canGoBack());
    forwardButton->setEnabled(navigator_.canGoForward());
}

} // namespace shell
