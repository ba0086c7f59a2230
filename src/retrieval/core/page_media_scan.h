#pragma once

// The second watch-page scanner, for pages that play their media the way
// pages do today: <video>/<audio> elements and their <source> children, the
// video meta tags of link previews, JSON-LD structured data, and links or
// addresses whose path ends in a media or manifest extension. It reads the
// same raw bytes as the marker scanner and runs only when that one finds
// nothing. Pure: no network, no files.
//
// Contract
// - Tags, attributes and entities come from an HTML5 parser; JSON-LD from a
//   JSON parser; addresses are resolved against the page's address and its
//   first <base href>, so relative, absolute and protocol-relative forms all
//   end up absolute. Quoted strings in scripts and attributes whose path ends
//   in a media or manifest extension count too ("/hls/master.m3u8").
// - Its cost grows linearly with the page's size, whatever the page holds:
//   the parser is given at most 256 open elements and 64 attributes per tag
//   (deeper tags are left out, their content kept), JSON-LD is read up to
//   1 MiB a block and 4 MiB a page, a <video> gives at most 64 sources, and
//   at most 1000 addresses are kept for each way a page names them.
// - Only http and https addresses are kept (blob:, data:, javascript: and the
//   rest are skipped); each address appears once.
// - Candidates come best first: a manifest (HLS, then DASH), then video
//   files, then audio files; among equals, a type the program can read, then
//   the largest size hint (res, size, height, label), then page order.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <vector>

namespace retrieval {

enum class MediaKind {
    Hls,
    Dash,
    Mp4,
    WebM,
    Matroska,
    QuickTime,
    Flv,
    Avi,
    OggVideo,
    Mp3,
    M4a,
    OggAudio,
    Unknown, // an address a video tag gave without a type we know
};

struct MediaCandidate {
    QString address; // absolute, fully encoded
    MediaKind kind = MediaKind::Unknown;
    qint64 sizeHint = 0; // the largest number in res/size/height/label; 0 when none
};

// The kind an address's path names by its extension; Unknown when none.
MediaKind mediaKindOfAddress(const QUrl& address);
// The kind a MIME type names (parameters ignored); Unknown when none.
MediaKind mediaKindOfType(const QString& mimeType);
bool isManifest(MediaKind kind);
// What a kind is called in lists ("HLS stream", "MP4 video"; "video" when unknown).
QString mediaKindText(MediaKind kind);
// The status text for a found candidate ("Found HLS stream", "Found MP4 video").
QString foundMediaText(MediaKind kind);

// Every candidate in the page, best first; empty when there is none. When
// cancel becomes true the scan ends early and finds nothing.
std::vector<MediaCandidate> scanPageMedia(QByteArrayView page, const QUrl& pageAddress,
                                          const std::atomic<bool>* cancel = nullptr);

// Addresses a live page reported (a player's current source, the resources
// it loaded): resolved, filtered to http/https media or manifest addresses
// (a player's source may lack an extension), deduplicated and ranked as above.
std::vector<MediaCandidate> rankLiveAddresses(const QStringList& playerSources,
                                              const QStringList& resources,
                                              const QUrl& pageAddress);

} // namespace retrieval
