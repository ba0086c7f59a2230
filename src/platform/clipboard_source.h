#pragma once

// The clipboard's text as it would be pasted.

#include <QString>

namespace platform {

class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    // Empty when the clipboard holds no text (or cannot be read just now).
    virtual QString text() = 0;
};

// The system clipboard. Needs a QGuiApplication.
class SystemClipboard final : public ClipboardSource {
public:
    QString text() override;
};

} // namespace platform
