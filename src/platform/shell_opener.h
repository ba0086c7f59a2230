#pragma once

// The desktop's "open" operation for web and mail addresses. Its outcome is
// never looked at: no browser or mail program is not the program's affair.

#include <QString>

namespace platform {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    virtual void open(const QString& address) = 0;
};

// Opens the address with the desktop's default handler.
class DesktopShellOpener final : public ShellOpener {
public:
    void open(const QString& address) override;
};

} // namespace platform
