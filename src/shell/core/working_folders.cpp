#include "shell/core/working_folders.h"

#include "platform/folders.h"
#include "platform/product.h"
#include "platform/settings_store.h"

namespace shell {

namespace {

QString subFolder(const QString& videoDir, const QString& name) {
    const QString separator = platform::pathSeparator();
    return videoDir + separator + name + separator;
}

} // namespace

QString tempDirOf(const QString& videoDir) {
    return subFolder(videoDir, QStringLiteral("temp"));
}

QString flvDirOf(const QString& videoDir) {
    return subFolder(videoDir, QStringLiteral("flv"));
}

void setUpVideoFolders(WorkingFolders& folders, platform::SettingsStore& settings,
                       const QString& defaultRoot) {
    folders.videoDir = defaultRoot;
    platform::ensureFolder(folders.videoDir);
    folders.videoDir += platform::pathSeparator() + QString::fromLatin1(platform::ProductKey);
    platform::ensureFolder(folders.videoDir);
    makeVideoSubfolders(folders);

    const QString name = QString::fromLatin1(VideoDirSetting);
    settings.createKey();
    // An empty stored folder would put TempDir at the root of the file system
    // (and start-up empties TempDir), so it counts as no folder at all.
    const std::optional<QString> stored = settings.readString(name);
    const bool found = stored.has_value() && !stored->isEmpty();
    if (!found) {
        settings.writeString(name, folders.videoDir);
        return;
    }
    folders.videoDir = *stored;
    makeVideoSubfolders(folders);
}

bool adoptVideoDir(WorkingFolders& folders, platform::SettingsStore& settings,
                   const QString& picked) {
    if (picked.isEmpty()) {
        return false;
    }
    folders.videoDir = picked;
    settings.writeString(QString::fromLatin1(VideoDirSetting), picked);
    return true;
}

void makeVideoSubfolders(WorkingFolders& folders) {
    folders.tempDir = tempDirOf(folders.videoDir);
    platform::ensureFolder(folders.tempDir);
    folders.flvDir = flvDirOf(folders.videoDir);
    platform::ensureFolder(folders.flvDir);
}

} // namespace shell
