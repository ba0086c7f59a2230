#include "shell/core/working_folders.h"

#include "platform/folders.h"
#include "platform/platform_error.h"
#include "platform/product.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QFileInfo>

namespace shell {

namespace {

QString subFolder(const QString& videoDir, const QString& name) {
    const QString separator = platform::pathSeparator();
    return videoDir + separator + name + separator;
}

// The folders for folders.videoDir, made and tried with a file in each, into
// `folders`; the first one that cannot take files is named with the reason.
std::optional<QString> makeWritableVideoFolders(WorkingFolders& folders) {
    const auto refusal = [](const QString& folder, const QString& reason) {
        return QStringLiteral("The folder \"%1\" cannot be written: %2.")
            .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), reason);
    };
    if (const QString problem = platform::folderWriteProblem(folders.videoDir);
        !problem.isEmpty()) {
        return refusal(folders.videoDir, problem);
    }
    folders.tempDir = tempDirOf(folders.videoDir);
    folders.flvDir = flvDirOf(folders.videoDir);
    for (const QString& folder : {folders.tempDir, folders.flvDir}) {
        try {
            platform::ensureFolder(folder);
        } catch (const platform::PlatformError& error) {
            return refusal(folder, error.text());
        }
        if (const QString problem = platform::folderWriteProblem(folder); !problem.isEmpty()) {
            return refusal(folder, problem);
        }
    }
    return std::nullopt;
}

} // namespace

QString tempDirOf(const QString& videoDir) {
    return subFolder(videoDir, QStringLiteral("temp"));
}

QString flvDirOf(const QString& videoDir) {
    return subFolder(videoDir, QStringLiteral("flv"));
}

std::optional<QString> setUpVideoFolders(WorkingFolders& folders, platform::SettingsStore& settings,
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
        return std::nullopt;
    }
    if (!QFileInfo(*stored).isDir()) {
        folders.videoDir = *stored;
        makeVideoSubfolders(folders); // names what is missing or in the way
        return std::nullopt;
    }
    // Downloads, the page copy and the Explorer all need a folder that takes
    // files; one that has become read-only is passed over for this run only.
    WorkingFolders tried = folders;
    tried.videoDir = *stored;
    if (const std::optional<QString> problem = makeWritableVideoFolders(tried)) {
        return QStringLiteral("%1 Videos are saved in \"%2\" until another folder is chosen "
                              "with Change dir.")
            .arg(*problem, QDir::toNativeSeparators(folders.videoDir));
    }
    folders = tried;
    return std::nullopt;
}

bool adoptVideoDir(WorkingFolders& folders, platform::SettingsStore& settings,
                   const QString& picked) {
    if (picked.isEmpty()) {
        return false;
    }
    WorkingFolders tried = folders;
    tried.videoDir = picked;
    if (const std::optional<QString> problem = makeWritableVideoFolders(tried)) {
        throw platform::PlatformError(*problem);
    }
    settings.writeString(QString::fromLatin1(VideoDirSetting), picked);
    folders = tried;
    return true;
}

void makeVideoSubfolders(WorkingFolders& folders) {
    folders.tempDir = tempDirOf(folders.videoDir);
    platform::ensureFolder(folders.tempDir);
    folders.flvDir = flvDirOf(folders.videoDir);
    platform::ensureFolder(folders.flvDir);
}

} // namespace shell
