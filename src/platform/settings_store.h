#pragma once

// The store of the program's one persisted setting (the video folder). Every
// access opens the store, uses it and lets it go at once: nothing stays open
// between calls. Failures throw PlatformError with the texts below.

#include <QString>
#include <optional>

namespace platform {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Creates the program's key when it is missing; an existing key is left as
    // it is. Throws "Failed to create key %s".
    virtual void createKey() = 0;

    // The string value of that name, or nothing when there is no such value.
    // Throws "Invalid data type for '%s'" when the value is not a string.
    virtual std::optional<QString> readString(const QString& name) = 0;

    // Writes a string value. Throws "Failed to set data for '%s'".
    virtual void writeString(const QString& name, const QString& value) = 0;
};

// The user's own settings: on Linux an INI file in the user's configuration
// folder ($XDG_CONFIG_HOME, default ~/.config) under a folder named after
// ProductKey; on Windows the registry key HKEY_CURRENT_USER\Software\<ProductKey>.
// Where the store lives is looked up at each access, so a changed
// XDG_CONFIG_HOME takes effect at once.
class UserSettingsStore final : public SettingsStore {
public:
    void createKey() override;
    std::optional<QString> readString(const QString& name) override;
    void writeString(const QString& name, const QString& value) override;
};

} // namespace platform
