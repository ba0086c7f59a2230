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
// - the folder cannot be written (read-only, full): the stored rows are still
//   read (without writing anything) and shown, and the notice says that
//   changes will not be kept;
// - the file was written by a newer version of the program (left as it is).
// A file with a journal beside it ("-wal", "-shm") is first copied aside with
// it as "downloads.sqlite.before-open-<date>-<time>": a journal that does not
// fit the list is set aside that way and the list opened as it was, never
// rewritten by it; the copies go once the open succeeds with the journal.
// maxFileBytes caps the file's size (0: no cap); a change past it fails as on
// a full disk.
std::unique_ptr<DownloadStore> openDownloadStore(const QString& folder, qint64 maxFileBytes = 0);

} // namespace retrieval
