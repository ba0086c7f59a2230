#include "platform/platform_error.h"
#include "platform/settings_store.h"
#include "temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

QString settingsFile(const chtest::TempHome& home) {
    return home.configHome() + "/Clipharbor_HD/Clipharbor_HD.conf";
}

QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::PlatformError& e) {
        return e.text();
    }
    return {};
}

TEST(UserSettingsStore, KeepsTheValueInAnIniFileInTheUsersConfigFolder) {
    chtest::TempHome home;
    platform::UserSettingsStore store;
    store.createKey();
    EXPECT_TRUE(QFileInfo(settingsFile(home)).isFile());
    EXPECT_EQ(store.readString("videodir"), std::nullopt);

    store.writeString("videodir", "/data/my videos, old");
    store.createKey(); // an existing key stays as it is
    EXPECT_EQ(store.readString("videodir"), QString("/data/my videos, old"));
    QSettings file(settingsFile(home), QSettings::IniFormat);
    EXPECT_EQ(file.value("videodir").toString(), "/data/my videos, old");
}

TEST(UserSettingsStore, FollowsAChangedConfigFolder) {
    chtest::TempHome first;
    platform::UserSettingsStore store;
    store.writeString("videodir", "/first");
    {
        chtest::TempHome second;
        EXPECT_EQ(store.readString("videodir"), std::nullopt);
    }
    EXPECT_EQ(store.readString("videodir"), QString("/first"));
}

TEST(UserSettingsStore, ReportsFailuresWithTheirTexts) {
    chtest::TempHome home;
    platform::UserSettingsStore store;

    // A hand-edited value that reads back as a list is no folder name.
    {
        QSettings file(settingsFile(home), QSettings::IniFormat);
        file.setValue("videodir", QStringList{"a", "b"});
    }
    EXPECT_EQ(errorOf([&] { store.readString("videodir"); }), "Invalid data type for 'videodir'");

    // A folder where the settings file belongs: the key cannot be made and
    // nothing can be written.
    ASSERT_TRUE(QFile::remove(settingsFile(home)));
    ASSERT_TRUE(QDir().mkdir(settingsFile(home)));
    EXPECT_EQ(errorOf([&] { store.createKey(); }), "Failed to create key " + settingsFile(home));
    EXPECT_EQ(errorOf([&] { store.writeString("videodir", "/x"); }),
              "Failed to set data for 'videodir'");
}

} // namespace
