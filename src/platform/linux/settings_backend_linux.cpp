// Linux: an INI file $XDG_CONFIG_HOME/<ProductKey>/<ProductKey>.conf (the file
// QSettings would pick for that organisation and application), addressed by its
// path so that the location is looked up again at each access.

#include "platform/product.h"
#include "settings_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform::backend {

namespace {

QString settingsFilePath() {
    const QString configHome =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString key = QString::fromLatin1(ProductKey);
    return configHome + QLatin1Char('/') + key + QLatin1Char('/') + key + QStringLiteral(".conf");
}

} // namespace

QString settingsKeyName() {
    return settingsFilePath();
}

bool createSettingsKey() {
    const QString path = settingsFilePath();
    // The configuration folder belongs to the desktop, not to us: make the whole
    // chain, as QSettings itself would on its first write.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // Opening for reading and writing creates a missing file and leaves an
    // existing one untouched; it fails when something else is in the way or
    // the file cannot be written.
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
}

std::unique_ptr<QSettings> openSettingsKey() {
    return std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
}

} // namespace platform::backend
