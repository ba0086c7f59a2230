#pragma once

// The output bar kept across restarts: the chosen format, by its stable key,
// and each control's value, by the control's name, in the user's settings
// store (group "converter"). A store that cannot be read or written costs the
// remembered values only: the bar then opens at its design values.

#include <QHash>
#include <QString>

#include <optional>

namespace platform {
class SettingsStore;
}

namespace conversion {

struct StoredOutputBar {
    QString formatKey;              // an OutputFormat key; empty: none stored
    QHash<QString, QString> values; // control name -> text, list entry, or "1"/"0"
};

// Nothing when no format was ever stored. A format stored by its list index
// (as earlier versions did) is read once, as the key of the format at that
// index among the nineteen, and the key is written back in its place.
std::optional<StoredOutputBar> loadOutputBar(platform::SettingsStore& store);

void storeOutputBar(platform::SettingsStore& store, const StoredOutputBar& bar);

} // namespace conversion
