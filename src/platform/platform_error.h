#pragma once

// An error a platform operation raises (a folder that cannot be made, a setting
// that cannot be written). The handler that started the operation ends there and
// the error's text goes to the error box.

#include <QString>
#include <stdexcept>

namespace platform {

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace platform
