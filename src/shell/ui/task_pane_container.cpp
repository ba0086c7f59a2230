#include "shell/ui/task_pane_container.h"

#include "widgets/accessible_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

namespace {

constexpr int HeaderHeightPx = 16;
constexpr int HeaderIconPx = 12;
constexpr int GlyphPx = 24; // drawn large, shown at HeaderIconPx

enum class Glyph { Pages, Back, Forward, Home, Close };

// The header's pictures say what the buttons do: a list for the pages menu,
// arrows, a house for the web site's home page, a cross for closing. Each is
// drawn dark when usable and light grey when not, so the state shows at a
// glance on the header's grey.
QPixmap drawGlyph(Glyph glyph, const QColor& colour) {
    QPixmap pixmap(GlyphPx, GlyphPx);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Pages:
        for (int row = 0; row < 3; ++row) {
            const qreal y = 6 + row * 6;
            p.drawPoint(QPointF(4, y));
            p.drawLine(QPointF(9, y), QPointF(20, y));
        }
        break;
    case Glyph::Back:
    case Glyph::Forward: {
        const qreal dir = glyph == Glyph::Back ? 1 : -1;
        const qreal tip = glyph == Glyph::Back ? 4 : 20;
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawLine(QPointF(tip, 12), QPointF(tip + dir * 7, 5));
        p.drawLine(QPointF(tip, 12), QPointF(tip + dir * 7, 19));
        break;
    }
    case Glyph::Home: {
        p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath roof;
        roof.moveTo(3, 12);
        roof.lineTo(12, 3);
        roof.lineTo(21, 12);
        p.drawPath(roof);
        p.drawPolyline(
            QPolygonF({QPointF(6, 10), QPointF(6, 21), QPointF(18, 21), QPointF(18, 10)}));
        p.setBrush(colour);
        p.drawRect(QRectF(10.5, 15, 3, 6));
        break;
    }
    case Glyph::Close:
        p.setPen(QPen(colour, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(19, 19));
        p.drawLine(QPointF(19, 5), QPointF(5, 19));
        break;
    }
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QPalette& palette) {
    QIcon icon;
    const QColor usable =
        glyph == Glyph::Close ? QColor(0xa0, 0x10, 0x10) : QColor(0x20, 0x20, 0x20);
    const QPixmap usablePixmap = drawGlyph(glyph, usable);
    icon.addPixmap(usablePixmap, QIcon::Normal);
    icon.addPixmap(usablePixmap, QIcon::Active);
    icon.addPixmap(
        drawGlyph(glyph, palette.color(QPalette::Disabled, QPalette::WindowText).lighter(130)),
        QIcon::Disabled);
    return icon;
}

QToolButton* headerButton(QWidget* parent, const char* objectName, Glyph glyph,
                          const QString& accessibleName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(glyphIcon(glyph, parent->palette()));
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
    widgets::setAccessibleCaption(captionLabel, QStringLiteral("Page"));

    // No pages menu is attached, so the pages button stays disabled.
    pagesButton =
        headerButton(header, "mxTaskPanePro1Pages", Glyph::Pages, QStringLiteral("Pages"));
    pagesButton->setEnabled(false);
    backButton =
        headerButton(header, "mxTaskPanePro1Back", Glyph::Back, QStringLiteral("Previous page"));
    forwardButton =
        headerButton(header, "mxTaskPanePro1Forward", Glyph::Forward, QStringLiteral("Next page"));
    homeButton =
        headerButton(header, "mxTaskPanePro1Home", Glyph::Home, QStringLiteral("Home page"));
    closeButton =
        headerButton(header, "mxTaskPanePro1CloseButton", Glyph::Close, QStringLiteral("Close"));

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
