#pragma once

// Files on the clipboard, in the formats desktop file managers exchange them:
// text/uri-list, the GNOME marker "x-special/gnome-copied-files" ("copy" or
// "cut", then one URI a line) and KDE's "application/x-kde-cutselection"
// ("1" for a cut), plus the paths as plain text for text editors.

#include <QStringList>

class QMimeData;

namespace explorer {

struct ClipboardFiles {
    QStringList paths; // local files only, in the order given
    bool cut = false;  // a paste moves them
};

// New mime data for the clipboard or a drag; the caller owns it.
QMimeData* filesMimeData(const QStringList& paths, bool cut);

// The local files in the data; empty paths when it holds none.
ClipboardFiles filesFromMimeData(const QMimeData* data);

} // namespace explorer
