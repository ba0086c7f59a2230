#include "platform/shell_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

QUrl desktopUrl(const QString& address) {
    return QUrl(address, QUrl::TolerantMode);
}

void DesktopShellOpener::open(const QString& address) {
    QDesktopServices::openUrl(desktopUrl(address));
}

} // namespace platform
