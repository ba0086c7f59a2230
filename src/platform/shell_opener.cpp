#include "platform/shell_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

void DesktopShellOpener::open(const QString& address) {
    QDesktopServices::openUrl(QUrl(address));
}

} // namespace platform
