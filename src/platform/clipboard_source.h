#pragma once

// The clipboard's text as it would be pasted.

#include <QMetaObject>
#include <QString>

#include <functional>

namespace platform {

class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    // Empty when the clipboard holds no text (or cannot be read just now).
    virtual QString text() = 0;
    // changed runs on each later change of the clipboard's contents (one
    // handler; a new one replaces it).
    virtual void setChangeHandler(std::function<void()> changed) = 0;
};

// The system clipboard. Needs a QGuiApplication.
class SystemClipboard final : public ClipboardSource {
public:
    ~SystemClipboard() override;
    QString text() override;
    void setChangeHandler(std::function<void()> changed) override;

private:
    QMetaObject::Connection changed_;
};

} // namespace platform
