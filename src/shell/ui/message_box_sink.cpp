#include "shell/ui/message_box_sink.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <algorithm>

namespace shell {

namespace {

// Modal to the window it belongs to, not to the whole program: other windows
// (help) stay usable. Returns once the user has closed it.
// A box sizes itself to its text alone, so a short text ("No video") cut its
// title off; a spacer in its grid holds room for the title and the window
// frame's buttons.
void keepTitleVisible(QMessageBox& box) {
    constexpr int kTitleButtonsPx = 160;
    const int widthPx =
        std::max(360, box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleButtonsPx);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(widthPx, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

void showBox(QWidget* window, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, window);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    keepTitleVisible(box);
    box.exec();
}

} // namespace

void MessageBoxSink::showError(const QString& text) {
    showBox(window_, QMessageBox::Critical, text);
}

void MessageBoxSink::showMessage(const QString& text) {
    showBox(window_, QMessageBox::Information, text);
}

void MessageBoxSink::showMessageWithDetail(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, window_);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(window_ != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.setInformativeText(detail);
    keepTitleVisible(box);
    box.exec();
}

} // namespace shell
