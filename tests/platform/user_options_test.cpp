#include "platform/platform_error.h"
#include "platform/settings_store.h"
#include "platform/user_options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// A store in memory whose reads can be made to fail.
class MemoryStore final : public platform::SettingsStore {
public:
    void createKey() override {}
    std::optional<QString> readString(const QString& name) override {
        if (failReads) {
            throw platform::PlatformError("Invalid data type for '" + name + "'");
        }
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void writeString(const QString& name, const QString& value) override { values[name] = value; }

    std::map<QString, QString> values;
    bool failReads = false;
};

TEST(UserOptions, StoredTextsReadAsTheNearestAllowedValue) {
    using platform::options::DownloadsAtOnce;
    using platform::options::WatchClipboard;
    struct Case {
        const platform::UserOption* option;
        std::optional<QString> stored;
        int expected;
    };
    const Case cases[] = {
        {&DownloadsAtOnce, std::nullopt, 3}, // missing: the default
        {&DownloadsAtOnce, "5", 5},
        {&DownloadsAtOnce, " 2 ", 2},
        {&DownloadsAtOnce, "0", 1},           // below the range
        {&DownloadsAtOnce, "99999999999", 8}, // above it, past int
        {&DownloadsAtOnce, "three", 3},       // not a number
        {&WatchClipboard, "1", 1},
        {&WatchClipboard, "7", 0}, // a flag is 0 or 1, else its default
    };
    for (const Case& c : cases) {
        MemoryStore store;
        if (c.stored) {
            store.values[QString::fromLatin1(c.option->key)] = *c.stored;
        }
        EXPECT_EQ(platform::readOption(store, *c.option), c.expected)
            << c.option->key << " " << c.stored.value_or("(none)").toStdString();
    }
}

TEST(UserOptions, AFailingStoreReadsAsTheDefaultAndWritesAreClamped) {
    MemoryStore store;
    store.failReads = true;
    EXPECT_TRUE(platform::readFlag(store, platform::options::Notifications));
    store.failReads = false;
    platform::writeOption(store, platform::options::PartsAtOnce, 40);
    EXPECT_EQ(store.values["partsatonce"], "16");
    EXPECT_EQ(platform::readOption(store, platform::options::PartsAtOnce), 16);
}

TEST(UserOptions, EveryOptionHasAUniqueKeyAndItsDefaultInRange) {
    std::set<std::string> keys;
    for (const platform::UserOption* option : platform::userOptions()) {
        EXPECT_TRUE(keys.insert(option->key).second) << option->key;
        EXPECT_FALSE(option->label.isEmpty());
        EXPECT_GE(option->defaultValue, option->minimum) << option->key;
        EXPECT_LE(option->defaultValue, option->maximum) << option->key;
    }
}

} // namespace
