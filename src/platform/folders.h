#pragma once

// Working folders on the file system.

#include <QString>

namespace platform {

// Makes sure the folder exists: creates that one folder when it is missing (its
// parent must exist; nothing is made recursively). An entry of that name counts
// only when it is a folder. Throws PlatformError with "File access denied",
// "Invalid filename" (the parent is missing) or "I/O error %d" (the system's
// error number, e.g. a file in the way).
void ensureFolder(const QString& path);

// Why no file can be made in the folder, as the system says it ("Permission
// denied", "Read-only file system", ...); empty when one can. It tries: the
// permission bits say nothing for a privileged user or a read-only mount. The
// file it makes is removed at once.
QString folderWriteProblem(const QString& folder);

// Deletes every plain, non-hidden file that lies directly in the folder. Hidden
// files, sub-folders and special files stay; a file that cannot be deleted is
// skipped without a word.
void deletePlainFiles(const QString& folder);

// The root of the default video folder: ~/clipharbor on Linux, c:\clipharbor on
// Windows. No trailing separator.
QString defaultVideoRoot();

// The program's own data folder (the download list): $XDG_DATA_HOME/clipharbor,
// by default ~/.local/share/clipharbor, on Linux; %LOCALAPPDATA%\clipharbor on
// Windows. Looked up at each call; not created.
QString dataFolder();

// The folder of the running program file, in native form, with a trailing
// separator. Needs a QCoreApplication.
QString appDir();

// The platform's path separator as text ("/" on Linux).
QString pathSeparator();

} // namespace platform
