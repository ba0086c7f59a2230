// Windows: the registry key HKEY_CURRENT_USER\Software\<ProductKey>, opened with
// full access for each use and closed at once.

#include "platform/product.h"
#include "settings_backend.h"

#include <string>
#include <windows.h>

namespace platform::backend {

namespace {

std::wstring keyPath() {
    return L"Software\\" + QString::fromLatin1(ProductKey).toStdWString();
}

} // namespace

QString settingsKeyName() {
    return QStringLiteral("Software\\") + QString::fromLatin1(ProductKey);
}

bool createSettingsKey() {
    HKEY key = nullptr;
    const LONG result =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::unique_ptr<QSettings> openSettingsKey() {
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\") +
                                           QString::fromLatin1(ProductKey),
                                       QSettings::NativeFormat);
}

} // namespace platform::backend
