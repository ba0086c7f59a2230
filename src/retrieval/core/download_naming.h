#pragma once

// What a finished download is called. A download from a page that names its
// video (og:title, JSON-LD's name, the page's <title>), or one whose server
// names its file (Content-Disposition), is saved under that name, made safe
// for the file system and numbered " (1)", " (2)" ... on a clash; the others
// are numbered in FlvDir as "flv" + number + "video". A name counts as taken
// under every extension a download can end with, finished or as a ".part",
// and so does every name a row of the list holds (its file gone or not), so a
// row never comes to show another download's file. The extension is the
// container's real one, read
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

// A page's own name for its video: og:title, else the name of its JSON-LD
// video object (else of any JSON-LD object), else its <title>; entities
// decoded and white space collapsed; empty when the page names nothing.
QString pageVideoTitle(QByteArrayView page);

// The file name a Content-Disposition value gives (filename*= in UTF-8 or
// Latin-1 before filename=), without any folder part; empty when none.
QString contentDispositionFileName(QByteArrayView value);

// A name made safe as a file's stem on every desktop system: no control
// characters, no / \ : * ? " < > |, white space collapsed, no dots or spaces
// at either end, at most kMaxStemBytes of UTF-8 (cut between characters).
// Empty when nothing usable remains.
inline constexpr qsizetype kMaxStemBytes = 150;
QString safeFileStem(const QString& name);

// The path without a ".part" and without an extension a download can end
// with: the name a row holds under any extension.
QString downloadStemOf(const QString& path);

// An entry (a dangling link included) holds the stem under a download
// extension, finished or as a ".part"; except is one path not to count (a
// transfer's own ".part").
bool stemOnDisk(const QString& stem, const QString& except = {});

// stem for 0, else stem + " (n)".
QString numberedName(const QString& stem, int n);

// The extension a transfer starts under: the address's own when it is one a
// download can end with, else ".avi" when the address contains "fmt=", else
// ".flv". The finished file takes the extension its content shows.
QString provisionalExtension(const QString& url);

// FlvDir + "flv" + number + "video" + ".avi" when the address contains
// "fmt=", else ".flv": the name a transfer starts under; the finished file
// takes the extension its content shows.
QString downloadFileName(const QString& flvDir, int fileNumber, const QString& url);

} // namespace retrieval
