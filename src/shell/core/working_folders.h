#pragma once

// The working folders and the video-folder setting. VideoDir is the user's
// video folder; TempDir and FlvDir are derived from it and end with the path
// separator, so a bare file name is appended to them.

#include <QString>
#include <optional>

namespace platform {
class SettingsStore;
}

namespace shell {

// The setting that holds the video folder.
inline constexpr char VideoDirSetting[] = "videodir";

struct WorkingFolders {
    QString appDir;
    QString videoDir;
    QString tempDir;
    QString flvDir;
};

// VideoDir + separator + "temp" + separator, and the same for "flv".
QString tempDirOf(const QString& videoDir);
QString flvDirOf(const QString& videoDir);

// Sets up the folders and the setting at start-up: the default tree under
// defaultRoot is made at every start; a stored video folder then replaces the
// default one and gets its own "temp" and "flv" (the stored folder itself is
// not made); without one, the default folder is stored. An empty stored value
// counts as none. A stored folder that exists but cannot be written (it, its
// "temp" or its "flv") is not used: the default folders stay for this run, the
// setting stays as it is, and the returned text names the folder and says why.
// Throws PlatformError at the first other failing step; the values set before
// it stay in `folders`.
[[nodiscard]] std::optional<QString> setUpVideoFolders(WorkingFolders& folders,
                                                       platform::SettingsStore& settings,
                                                       const QString& defaultRoot);

// Takes a picked folder as the new video folder and stores it at once. A pick
// without a file-system path (empty) is refused: returns false and nothing
// changes. The folder's "temp" and "flv" are made first and a file is written
// into each of the three; a folder that cannot be written, or a setting that
// cannot be stored, throws PlatformError (naming the folder and why) and
// nothing changes.
bool adoptVideoDir(WorkingFolders& folders, platform::SettingsStore& settings,
                   const QString& picked);

// Re-derives TempDir and FlvDir from VideoDir and makes sure both exist, in
// that order. Throws PlatformError.
void makeVideoSubfolders(WorkingFolders& folders);

} // namespace shell
