#include "shell/ui/message_box_sink.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace shell {

namespace {

// Modal to the window it belongs to, not to the whole program: other windows
// (help) stay usable. Returns once the user has closed it.
void showBox(QWidget* window, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, window);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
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
    box.setInformativeText(detail);
    box.exec();
}

} // namespace shell
