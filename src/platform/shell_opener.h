#pragma once

// The desktop's "open" operation for web and mail addresses. Its outcome is
// never looked at: no browser or mail program is not the program's affair.

#include <QString>
#include <QUrl>

namespace platform {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    virtual void open(const QString& address) = 0;
};

// The address as the desktop's opener receives it. Parsed as it stands: escapes
// come out in upper case ("%0D" for "%0d"), which is the same link.
QUrl desktopUrl(const QString& address);

// Opens the address with the desktop's default handler.
class DesktopShellOpener final : public ShellOpener {
public:
    void open(const QString& address) override;
};

} // namespace platform
