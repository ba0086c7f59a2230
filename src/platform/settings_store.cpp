#include "platform/settings_store.h"
#include "platform/platform_error.h"
#include "settings_backend.h"

#include <QMetaType>
#include <QVariant>

namespace platform {

void UserSettingsStore::createKey() {
    if (!backend::createSettingsKey()) {
        throw PlatformError(
            QStringLiteral("Failed to create key %1").arg(backend::settingsKeyName()));
    }
}

std::optional<QString> UserSettingsStore::readString(const QString& name) {
    const std::unique_ptr<QSettings> settings = backend::openSettingsKey();
    if (!settings->contains(name)) {
        return std::nullopt;
    }
    // An INI line such as "videodir=a, b" reads back as a list, a registry
    // DWORD as a number: neither is a folder name.
    const QVariant value = settings->value(name);
    if (value.typeId() != QMetaType::QString) {
        throw PlatformError(QStringLiteral("Invalid data type for '%1'").arg(name));
    }
    return value.toString();
}

void UserSettingsStore::writeString(const QString& name, const QString& value) {
    const std::unique_ptr<QSettings> settings = backend::openSettingsKey();
    settings->setValue(name, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        throw PlatformError(QStringLiteral("Failed to set data for '%1'").arg(name));
    }
}

} // namespace platform
