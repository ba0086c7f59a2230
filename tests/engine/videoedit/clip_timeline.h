#pragma once

// Timelines for tests and benchmarks, built the way the conversion list builds
// them beside the UI thread: media::Timeline opens each file (and refuses one
// it cannot read), then the control takes the whole timeline at once. Building
// blocks on the files, so this is for callers with no user waiting.

#include "media/timeline.h"
#include "videoedit/videoedit.h"

#include <QString>

#include <utility>
#include <vector>

namespace chtest {

// A stretch of one file and the tracks it adds to.
struct ClipEntry {
    enum class Tracks { Both, Video, Audio };
    QString path;
    double startSec = 0;
    double endSec = 0;
    Tracks tracks = Tracks::Both;
};

// Appends the entries in order; false at the first track the timeline refuses
// (its error() says why), with the entries before it kept.
inline bool addClips(media::Timeline& timeline, const std::vector<ClipEntry>& entries) {
    for (const ClipEntry& e : entries) {
        const std::string path = e.path.toStdString();
        if (e.tracks != ClipEntry::Tracks::Audio &&
            !timeline.addVideoClip(path, e.startSec, e.endSec)) {
            return false;
        }
        if (e.tracks != ClipEntry::Tracks::Video &&
            !timeline.addAudioClip(path, e.startSec, e.endSec)) {
            return false;
        }
    }
    return true;
}

// Gives the control a timeline of the entries in place of its own; false, and
// its timeline as it was, when an entry is refused.
inline bool setClips(videoedit::VideoEdit& edit, const std::vector<ClipEntry>& entries) {
    media::Timeline timeline;
    if (!addClips(timeline, entries)) {
        return false;
    }
    edit.setTimeline(std::move(timeline));
    return true;
}

} // namespace chtest
