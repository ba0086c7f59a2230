#pragma once

// Where the program's modal boxes go: the error box that shows an error's text
// when a handler fails, and the program's own messages with an OK button. The
// product shows real message boxes; tests record the texts.

#include <QString>

namespace platform {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The platform's standard error box; returns when the user has closed it.
    virtual void showError(const QString& text) = 0;
    // The program's own message box with an OK button; returns when closed.
    virtual void showMessage(const QString& text) = 0;
    // The program's own message with a second, smaller text under it (why a
    // step failed); an empty detail shows the message alone.
    virtual void showMessageWithDetail(const QString& text, const QString& detail) {
        showMessage(detail.isEmpty() ? text : text + QStringLiteral("\n\n") + detail);
    }
};

} // namespace platform
