#pragma once

// The user's options: one table of every setting the settings dialog shows,
// with its key in the settings store, its label, its range and its default.
// Whoever needs a value reads it through this table, so a key, a range or a
// default is written once. An unreadable or out-of-range stored value reads
// as the nearest allowed one (a number) or the default (a flag).

#include <QString>

#include <span>

namespace platform {

class SettingsStore;

struct UserOption {
    enum class Kind { Number, Flag };
    const char* key; // the name in the settings store
    QString label;   // the settings dialog's text for it
    Kind kind;
    int minimum;      // numbers only
    int maximum;      // numbers only
    int defaultValue; // a flag: 0 or 1
    QString unit;     // a number's unit as shown after its box, may be empty
    QString note;     // one line under it in the dialog, may be empty
};

namespace options {
// Transfers that run at once in the download list; 1 is one after another.
extern const UserOption DownloadsAtOnce;
// The limit of all transfers together in KiB/s; 0 is no limit.
extern const UserOption SpeedLimitKiBps;
// Segments of one stream fetched at once.
extern const UserOption PartsAtOnce;
// Connections a large file is fetched over, where its server allows ranges.
extern const UserOption ConnectionsPerFile;
// A desktop notice when a download or a conversion ends unseen.
extern const UserOption Notifications;
// Each new video address copied anywhere is offered once.
extern const UserOption WatchClipboard;
} // namespace options

// Every option, in the dialog's order.
std::span<const UserOption* const> userOptions();

// The stored value, clamped into the option's range; the default when it is
// missing or unreadable. Never throws.
int readOption(SettingsStore& store, const UserOption& option);
bool readFlag(SettingsStore& store, const UserOption& option);
// Stores the value clamped into the range. Throws what the store throws.
void writeOption(SettingsStore& store, const UserOption& option, int value);

} // namespace platform
