#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QStandardPaths>

namespace platform {

void deletePlainFiles(const QString& folder) {
    // Without QDir::Hidden and QDir::System the listing leaves out dot files,
    // sockets, pipes and dangling links, and QDir::Files leaves out folders.
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        QFile::remove(dir.filePath(name));
    }
}

QString folderWriteProblem(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (probe.open()) {
        return {};
    }
    return probe.errorString();
}

QString dataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("clipharbor"));
}

QString appDir() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + pathSeparator();
}

QString pathSeparator() {
    return QString(QDir::separator());
}

} // namespace platform
