#pragma once

// What a finished download is called. Files are numbered in FlvDir as
// "flv" + number + "video"; the extension is the container's real one, read
// from the file's first bytes when the transfer completes, because the
// address says nothing reliable about it (a direct MP4 address named like a
// Flash video confused players and file managers). An address whose path
// names a manifest, or a transfer whose first bytes show one, is a stream.

#include "retrieval/core/stream_transfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace retrieval {

// The extension the first bytes of a file show (".mp4", ".m4a", ".mov",
// ".webm", ".mkv", ".flv", ".avi", ".mp3"); empty when they show none.
QString containerExtension(QByteArrayView head);

// Why a finished transfer is not a video: "The server sent a web page, not a
// video" when its first bytes are markup, "The server sent a file that is not
// a video" when they show no container the program reads (a program, a
// script, noise); empty when they show one. Containers without an extension
// of their own above (an MPEG transport or program stream, ASF, Ogg, WAVE)
// count as video: their file keeps the name it was fetched under.
QString notVideoReason(QByteArrayView head);

// The first bytes of a transfer that turned out to be a manifest: HLS or DASH.
enum class ManifestKind { None, Hls, Dash };
ManifestKind manifestKindOf(QByteArrayView head);

// How many leading bytes the two functions above read.
constexpr qsizetype kContainerHeadBytes = 512;

// The first kContainerHeadBytes of the file at path, for the two functions
// above; empty when it cannot be read.
QByteArray fileHead(const QString& path);

// The address names a manifest by its path's extension.
std::optional<StreamTransfer::Format> streamFormatOf(const QString& url);

// Every extension a numbered download can end with.
const QStringList& downloadExtensions();

// FlvDir + "flv" + number + "video", without an extension.
QString downloadStem(const QString& flvDir, int fileNumber);

// True when any entry (a dangling link included) holds the number under one
// of those extensions, finished or as a ".part": numbering skips it, so it
// never reuses a number whose file merely took its real extension.
bool downloadNumberInUse(const QString& flvDir, int fileNumber);

// FlvDir + "flv" + number + "video" + ".avi" when the address contains
// "fmt=", else ".flv": the name a transfer starts under; the finished file
// takes the extension its content shows.
QString downloadFileName(const QString& flvDir, int fileNumber, const QString& url);

} // namespace retrieval
