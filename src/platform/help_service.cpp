#include "platform/help_service.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

QString HelpService::compiledHelpFile() const {
    if (helpFile().isEmpty()) {
        return {};
    }
    const QFileInfo named(helpFile());
    return named.dir().filePath(named.completeBaseName() + QStringLiteral(".qch"));
}

void HelpService::showContents() {
    const QString file = compiledHelpFile();
    if (QFileInfo(file).isFile()) {
        viewer_.showContents(file);
    }
}

void HelpService::showTopic(int contextId) {
    const QString file = compiledHelpFile();
    if (QFileInfo(file).isFile()) {
        viewer_.showTopic(file, QString::number(contextId));
    }
}

void HelpService::closeWindows() {
    viewer_.closeAll();
}

} // namespace platform
