#pragma once

// The download list in an SQLite file of its own, "downloads.sqlite", through
// Qt SQL's SQLite driver. A WAL journal, one transaction per change; the
// layout's version is the file's user_version, and a file of an older version
// is brought up to date step by step when it is opened.
//
// A store and its connection belong to the thread that opened it.

#include "retrieval/core/download_store.h"

#include <QString>

#include <memory>

namespace retrieval {

inline constexpr char kDownloadStoreFileName[] = "downloads.sqlite";
// The layout this program writes; a newer file is left alone.
inline constexpr int kDownloadStoreVersion = 3;

// Opens the list's file in the folder (made when missing) for this program
// alone, or gives a list in memory with a notice saying why:
// - a file that is damaged or holds something else is renamed aside to
//   "downloads.sqlite.damaged-<date>-<time>" (never deleted) and a new file
//   made, with a notice;
// - another running program holds the list (a lock file beside it);
// - the folder cannot be written (read-only, full) or the file was written by
//   a newer version of the program (left as it is).
// maxFileBytes caps the file's size (0: no cap); a change past it fails as on
// a full disk.
std::unique_ptr<DownloadStore> openDownloadStore(const QString& folder, qint64 maxFileBytes = 0);

} // namespace retrieval
