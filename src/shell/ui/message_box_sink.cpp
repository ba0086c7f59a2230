#include "shell/ui/message_box_sink.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace shell {

void MessageBoxSink::showError(const QString& text) {
    QMessageBox::critical(window_, QGuiApplication::applicationDisplayName(), text);
}

void MessageBoxSink::showMessage(const QString& text) {
    QMessageBox::information(window_, QGuiApplication::applicationDisplayName(), text);
}

} // namespace shell
