#include "platform/user_options.h"

#include "platform/platform_error.h"
#include "platform/settings_store.h"

#include <algorithm>
#include <array>

namespace platform {

namespace options {
const UserOption DownloadsAtOnce{"downloadsatonce",
                                 QStringLiteral("Downloads at once"),
                                 UserOption::Kind::Number,
                                 1,
                                 8,
                                 3,
                                 {},
                                 {}};
const UserOption SpeedLimitKiBps{
    "speedlimit",
    QStringLiteral("Download speed limit"),
    UserOption::Kind::Number,
    0,
    1000000,
    0,
    QStringLiteral("KiB/s"),
    QStringLiteral("0 is no limit; shared by every running download.")};
const UserOption PartsAtOnce{"partsatonce",
                             QStringLiteral("Parts at once"),
                             UserOption::Kind::Number,
                             1,
                             16,
                             4,
                             {},
                             QStringLiteral("Segments of a stream fetched together.")};
const UserOption ConnectionsPerFile{
    "connectionsperfile",
    QStringLiteral("Connections per file"),
    UserOption::Kind::Number,
    1,
    8,
    1,
    {},
    QStringLiteral("For files over 16 MiB from servers that allow it.")};
const UserOption Notifications{"notifications",
                               QStringLiteral("Notify when downloads and conversions end"),
                               UserOption::Kind::Flag,
                               0,
                               1,
                               1,
                               {},
                               {}};
const UserOption WatchClipboard{"watchclipboard",
                                QStringLiteral("Watch the clipboard for video addresses"),
                                UserOption::Kind::Flag,
                                0,
                                1,
                                0,
                                {},
                                {}};
} // namespace options

std::span<const UserOption* const> userOptions() {
    static const std::array<const UserOption*, 6> all{
        &options::DownloadsAtOnce,    &options::SpeedLimitKiBps, &options::PartsAtOnce,
        &options::ConnectionsPerFile, &options::Notifications,   &options::WatchClipboard};
    return all;
}

int readOption(SettingsStore& store, const UserOption& option) {
    std::optional<QString> text;
    try {
        text = store.readString(QString::fromLatin1(option.key));
    } catch (const PlatformError&) {
        return option.defaultValue;
    }
    if (!text) {
        return option.defaultValue;
    }
    bool ok = false;
    const qlonglong value = text->trimmed().toLongLong(&ok);
    if (!ok) {
        return option.defaultValue;
    }
    if (option.kind == UserOption::Kind::Flag) {
        return value == 0 || value == 1 ? int(value) : option.defaultValue;
    }
    return int(std::clamp<qlonglong>(value, option.minimum, option.maximum));
}

bool readFlag(SettingsStore& store, const UserOption& option) {
    return readOption(store, option) != 0;
}

void writeOption(SettingsStore& store, const UserOption& option, int value) {
    const int stored = option.kind == UserOption::Kind::Flag
                           ? (value != 0 ? 1 : 0)
                           : std::clamp(value, option.minimum, option.maximum);
    store.writeString(QString::fromLatin1(option.key), QString::number(stored));
}

} // namespace platform
