#pragma once

// The product's message boxes: modal, with an OK button, over the main window.

#include "platform/message_sink.h"

#include <QPointer>
#include <QWidget>

namespace shell {

class MessageBoxSink final : public platform::MessageSink {
public:
    // The window the boxes belong to; until it is set they stand alone.
    void setParentWindow(QWidget* window) { window_ = window; }

    void showError(const QString& text) override;
    void showMessage(const QString& text) override;
    void showMessageWithDetail(const QString& text, const QString& detail) override;

private:
    QPointer<QWidget> window_;
};

} // namespace shell
