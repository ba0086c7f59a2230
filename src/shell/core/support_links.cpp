#include "shell/core/support_links.h"

namespace shell {

QString supportMailLink(const QString& supportAddress, const QString& versionText) {
    return QStringLiteral("mailto:") + supportAddress +
           QStringLiteral("?subject=clipharbor%20support&body=Hi!%0dMy%20name%20is%20%0d%20Windows%"
                          "20version%20:%20%0d%20Program%20version%20:") +
           versionText;
}

} // namespace shell
