#pragma once

// Where the user's settings live on this platform (one file per platform under
// linux/ and windows/; CMake picks it). Private to ch_platform.

#include <QSettings>
#include <QString>
#include <memory>

namespace platform::backend {

// The key's name as the error texts show it.
QString settingsKeyName();

// Creates the key when missing. Returns false when it cannot be created.
bool createSettingsKey();

// A fresh accessor for the key; the caller drops it as soon as it is done.
std::unique_ptr<QSettings> openSettingsKey();

} // namespace platform::backend
