#include "explorer_page.h"

#include "shell_list_view.h"
#include "widgets/accessible_label.h"
#include "widgets/path_label.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <functional>

namespace explorer {

namespace {

constexpr int kStripHeightPx = 52;
constexpr int kViewButtonTopPx = 3;
const QSize kViewButtonSize(25, 24);
const QSize kPageButtonSize(89, 33);

// Small pictures for the view buttons, drawn so no image files are needed.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(40, 60, 110), 1));
    painter.setBrush(QColor(120, 160, 220));
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

QIcon largeIconsIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawRect(1, 1, 5, 5);
        p.drawRect(9, 1, 5, 5);
        p.drawRect(1, 9, 5, 5);
        p.drawRect(9, 9, 5, 5);
    });
}

QIcon smallIconsIcon() {
    return drawnIcon([](QPainter& p) {
        for (int y : {1, 6, 11}) {
            for (int x : {1, 6, 11}) {
                p.drawRect(x, y, 3, 3);
            }
        }
    });
}

QIcon listIcon() {
    return drawnIcon([](QPainter& p) {
        for (int y : {2, 7, 12}) {
            p.drawRect(1, y, 2, 2);
            p.drawLine(5, y + 1, 14, y + 1);
        }
    });
}

QIcon detailsIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawLine(1, 2, 14, 2);
        for (int y : {6, 9, 12}) {
            p.drawLine(1, y, 7, y);
            p.drawLine(10, y, 14, y);
        }
    });
}

QIcon thumbnailsIcon() {
    return drawnIcon([](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.drawRect(1, 2, 13, 11);
        p.setBrush(QColor(120, 160, 220));
        p.drawPolygon(
            QPolygon({QPoint(2, 12), QPoint(6, 7), QPoint(9, 10), QPoint(11, 8), QPoint(13, 12)}));
    });
}

} // namespace

ExplorerPage::ExplorerPage(ExplorerController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("mxTaskPanePageExplorer"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Which folder the list shows, its own name kept in view when the path is long.
    FolderPath = new widgets::PathLabel(this);
    FolderPath->setObjectName(QStringLiteral("FolderPath"));
    FolderPath->setContentsMargins(6, 4, 6, 4);
    widgets::setAccessibleCaption(FolderPath, QStringLiteral("Folder"));
    page->addWidget(FolderPath);

    ShellList = new ShellListView(controller_, this);
    ShellList->setObjectName(QStringLiteral("ShellList"));
    ShellList->setAccessibleName(QStringLiteral("Files"));
    ShellList->setAccessibleDescription(QStringLiteral("Files"));
    page->addWidget(ShellList, 1);
    connect(ShellList, &ShellListView::pathChanged, this, [this](const QString& folder) {
        FolderPath->setText(QDir::toNativeSeparators(folder));
        FolderPath->setToolTip(FolderPath->text());
    });

    mxContainer34 = new QWidget(this);
    mxContainer34->setObjectName(QStringLiteral("mxContainer34"));
    mxContainer34->setFixedHeight(kStripHeightPx);
    page->addWidget(mxContainer34);

    // The view buttons keep their design positions at the strip's left.
    struct ViewButton {
        QToolButton** member;
        const char* name;
        int leftPx;
        const char* hint;
        QIcon icon;
        void (ExplorerPage::*click)();
    };
    const std::array<ViewButton, 5> buttons{{
        {&LargeIconsButton, "LargeIconsButton", 2, "Show Large Icons", largeIconsIcon(),
         &ExplorerPage::LargeIconsButtonClick},
        {&SmallIconsButton, "SmallIconsButton", 27, "Show Small Icons", smallIconsIcon(),
         &ExplorerPage::SmallIconsButtonClick},
        {&IconListButton, "IconListButton", 52, "Show List", listIcon(),
         &ExplorerPage::IconListButtonClick},
        {&DetailsButton, "DetailsButton", 77, "Show Details", detailsIcon(),
         &ExplorerPage::DetailsButtonClick},
        {&TumbnailsButton, "TumbnailsButton", 102, "Show Thumbnails", thumbnailsIcon(),
         &ExplorerPage::TumbnailsButtonClick},
    }};
    // One group in which at most one button is down, and pressing the button
    // that is down raises it, so all may be up.
    viewButtons_ = new QButtonGroup(this);
    viewButtons_->setExclusive(false);
    for (const ViewButton& b : buttons) {
        auto* button = new QToolButton(mxContainer34);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(b.icon);
        button->setGeometry(QRect(QPoint(b.leftPx, kViewButtonTopPx), kViewButtonSize));
        button->setAccessibleName(QString::fromLatin1(b.hint));
        viewButtons_->addButton(button);
        connect(button, &QToolButton::clicked, this, b.click);
        *b.member = button;
    }
    connect(viewButtons_, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton* toggled, bool down) {
                if (!down) {
                    return;
                }
                for (QAbstractButton* other : viewButtons_->buttons()) {
                    if (other != toggled) {
                        other->setChecked(false);
                    }
                }
            });
    DetailsButton->setChecked(true);

    mxTPButton8 = new QPushButton(QStringLiteral("<- Back"), mxContainer34);
    mxTPButton8->setObjectName(QStringLiteral("mxTPButton8"));
    mxTPButton8->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
    mxTPButton8->setFixedSize(kPageButtonSize);
    auto* strip = new QHBoxLayout(mxContainer34);
    strip->setContentsMargins(0, 0, 8, 0);
    strip->addStretch(1);
    strip->addWidget(mxTPButton8, 0, Qt::AlignVCenter);
    connect(mxTPButton8, &QPushButton::clicked, this, &ExplorerPage::backRequested);
}

ExplorerPage::~ExplorerPage() {
    // The list answers the controller's thumbnails: it goes first.
    delete ShellList;
    ShellList = nullptr;
}

void ExplorerPage::setShellListPath(const QString& folder) {
    if (!ShellList->setPath(folder)) {
        emit shellListPathNotFound(folder);
    }
}

void ExplorerPage::LargeIconsButtonClick() {
    ShellList->setViewStyle(ShellListView::ViewStyle::LargeIcons);
}

void ExplorerPage::SmallIconsButtonClick() {
    ShellList->setViewStyle(ShellListView::ViewStyle::SmallIcons);
}

void ExplorerPage::IconListButtonClick() {
    ShellList->setViewStyle(ShellListView::ViewStyle::List);
}

void ExplorerPage::DetailsButtonClick() {
    ShellList->setViewStyle(ShellListView::ViewStyle::Report);
}

void ExplorerPage::TumbnailsButtonClick() {
    ShellList->showThumbnails();
}

void ExplorerPage::showFolder(const QString& folder) {
    setShellListPath(folder);
}

ReplaceAnswer ExplorerPage::askReplace(const QString& targetPath) {
    const QFileInfo target(targetPath);
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Replace"),
        QStringLiteral("\"%1\" already exists in \"%2\".\nReplace it?")
            .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath())),
        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("ReplaceQuestion"));
    box.setWindowModality(Qt::WindowModal);
    box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return ReplaceAnswer::Replace;
    case QMessageBox::YesToAll:
        return ReplaceAnswer::ReplaceAll;
    case QMessageBox::No:
        return ReplaceAnswer::Skip;
    default:
        return ReplaceAnswer::Cancel;
    }
}

void ExplorerPage::showOperationErrors(const QStringList& errors) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Files"),
                                errors.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("OperationErrors"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void ExplorerPage::showProperties(const FileProperties& properties) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("PropertiesDialog"));
    dialog->setWindowTitle(QStringLiteral("Properties of %1").arg(properties.name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(dialog);
    const QLocale locale;
    auto row = [&](const QString& caption, const QString& value, const char* name) {
        auto* label = new QLabel(value, dialog);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Read out as "Location: /videos/clip.mp4", not the value alone.
        widgets::setAccessibleCaption(label, caption.chopped(1));
        form->addRow(caption, label);
    };
    row(QStringLiteral("Name:"), properties.name, "PropertyName");
    row(QStringLiteral("Location:"), properties.path, "PropertyPath");
    row(QStringLiteral("Type:"), properties.type, "PropertyType");
    if (!properties.isFolder) {
        row(QStringLiteral("Size:"),
            QStringLiteral("%1 (%2 bytes)")
                .arg(locale.formattedDataSize(properties.sizeBytes),
                     locale.toString(properties.sizeBytes)),
            "PropertySize");
    }
    row(QStringLiteral("Created:"), locale.toString(properties.created, QLocale::ShortFormat),
        "PropertyCreated");
    row(QStringLiteral("Modified:"), locale.toString(properties.modified, QLocale::ShortFormat),
        "PropertyModified");
    if (properties.isMedia) {
        const qint64 seconds = (properties.durationMs + 500) / 1000;
        row(QStringLiteral("Duration:"),
            QStringLiteral("%1:%2:%3")
                .arg(seconds / 3600)
                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(seconds % 60, 2, 10, QLatin1Char('0')),
            "PropertyDuration");
        if (properties.widthPx > 0) {
            row(QStringLiteral("Picture size:"),
                QStringLiteral("%1 x %2").arg(properties.widthPx).arg(properties.heightPx),
                "PropertyPictureSize");
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    dialog->show();
}

} // namespace explorer
