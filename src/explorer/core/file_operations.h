#pragma once

// What the file view does to files: the desktop's trash, copy, move, rename.
// Every call blocks and returns an empty text on success, or an error text
// that names the file and says why; callers run them beside the
// user-interface thread. Nothing is left half-done where it can be avoided: a
// copy is written under a hidden name and renamed into place when complete.

#include <QString>
#include <atomic>

namespace explorer {

enum class TransferMode { Copy, Move };

// One entry to copy or move: source (file or folder) to the full target path.
struct TransferItem {
    QString source;
    QString target;
    bool replace = false; // the user agreed to replace an existing target
};

// Moves the entry to the desktop's trash (the freedesktop trash on Linux:
// files/ and info/*.trashinfo under $XDG_DATA_HOME/Trash, so it can be
// restored).
QString moveToTrash(const QString& path);

// Renames the entry inside its folder; an existing name is never replaced.
QString renameEntry(const QString& path, const QString& newName);

// Copies or moves one entry. A folder is copied with everything in it; a move
// across file systems copies, then removes the source. With replace, an
// existing file of the target's name is replaced and an existing folder
// receives the source folder's contents. cancel, when set, stops between and
// inside files; what was copied whole stays.
QString transferEntry(const TransferItem& item, TransferMode mode,
                      const std::atomic_bool* cancel = nullptr);

// A free name in folder for a copy of name: "clip (copy).flv",
// "clip (copy 2).flv", ...
QString copyNameIn(const QString& folder, const QString& name);

// Why path + newName would be refused before trying it (an empty name, a
// separator in it, an existing entry of that name); empty when it may go.
QString renameProblem(const QString& path, const QString& newName);

} // namespace explorer
