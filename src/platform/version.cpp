#include "platform/version.h"

#include "ch_version_info.h"

namespace platform {

QString programVersion() {
    const QString built = QStringLiteral(CH_PROGRAM_VERSION);
    return built.isEmpty() ? QStringLiteral("0.0.0.0") : built;
}

} // namespace platform
