#pragma once

// The video editing control as the conversion page uses it: it holds a
// timeline, previews it and writes it to a file in the format a save is given.
// Names follow the control's own (collections, methods, events); times are
// seconds. A save takes its settings as one value (media::OutputSettings), so
// the control keeps no output properties of its own, and it takes its timeline
// whole, so nothing here opens a file on the owner's thread.
//
// Saves run on a worker thread. The events always arrive on the thread that owns
// this object: saveStarted directly from the call that starts the save,
// OnProcessing, OnComplete and saveFinished through its event loop. startSave
// returns at once; the result comes with saveFinished(ok). (Tests that want it
// in line wait for it: tests/engine/videoedit/save_to_end.h.)
// OnComplete follows a save that wrote its file; saveFinished follows every
// save that started. Only one save runs at a time; the timeline is copied when
// it starts, so changing it later does not touch the save.
//
// Preview: PreparePreview readies the timeline for play at its start; Play plays
// its clips one after another from the current position; Stop halts and keeps
// the position; Seek moves it (and, while stopped, shows that picture; while
// playing, a seek within half a second of the position is no jump). While
// playing, OnPlaying reports the position several times a second on the owner's
// thread, and once more with the timeline's length when play reaches the end
// (play then stops there; the next Play starts from the beginning).
// Changing the timeline does not touch a preview already prepared.

#include "collections.h"
#include "output_checks.h"
#include "preview_player.h"

#include "media/timeline.h"
#include "platform/beside.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>

namespace videoedit {

class VideoEdit : public QObject {
    Q_OBJECT

public:
    explicit VideoEdit(QObject* parent = nullptr);
    ~VideoEdit() override; // cancels a running save and waits for it

    // Collections.
    WmvProfileCollection WMVProfiles() const { return {}; }
    CompressorCollection VideoCompressors() const;
    CompressorCollection AudioCompressors() const;

    // Timeline. The caller builds it beside the UI thread (adding clips opens
    // their files) and hands it over whole.
    void setTimeline(media::Timeline timeline) { timeline_ = std::move(timeline); }
    void ClearTimeline();
    double GetTimelineDuration() const; // 0 when empty

    // Starts a save of the timeline to `path` with everything the file needs in
    // one value; returns at once: false (with LastError) when the save could not
    // start (another save runs, no file name, an empty timeline, settings the
    // format cannot take); otherwise the result follows as saveFinished. A WMV
    // profile file the settings name is read by the save, beside this thread.
    bool startSave(const QString& path, media::OutputSettings settings);

    // Abandons the running save: it ends with saveFinished(false) and leaves no file.
    void Cancel();

    // Preview playback.
    // Readies the current timeline for play from its start and shows its first
    // picture; false (and nothing to play) when the timeline is empty.
    bool PreparePreview();
    void Play();
    void Stop();
    void Seek(double seconds);
    bool isPlaying() const { return preview_.isPlaying(); }
    double previewPositionSec() const { return preview_.positionSec(); }
    // Where the pictures go (the page's video widget's sink); null shows none.
    // The sink must live on the owner's thread.
    void setPreviewVideoSink(QVideoSink* sink) { preview_.setVideoSink(sink); }
    // Off: the preview plays silent, clocked by time, even where a sound device exists.
    void setPreviewSound(bool enabled) { preview_.setSoundEnabled(enabled); }
    // Whether the preview's sound can be heard (sound on, a sound device found).
    bool hasSoundDevice() const { return preview_.soundAvailable(); }
    PreviewStats previewStats() const { return preview_.stats(); }

    bool isSaving() const { return saving_; }
    // Why the last save failed (or could not start); empty after a success.
    QString LastError() const { return lastError_; }
    // The source files of the last save whose damaged parts were skipped (the
    // save still wrote the rest); paths as the timeline holds them.
    QStringList DamagedFiles() const { return damagedFiles_; }

signals:
    void OnProcessing(double iCurPos, double iDuration);
    void OnComplete();
    void saveStarted();
    void saveFinished(bool ok);
    void OnPlaying(double iCurrent);

private:
    QString cannotStart(const QString& path) const; // why no save can start; empty: one can
    void finish(bool ok, bool cancelled, QString error, const std::string& stagedPath,
                const std::string& outputPath);

    media::Timeline timeline_;
    bool saving_ = false;
    QString lastError_;
    QStringList damagedFiles_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::string staged_; // the save's finished file until the owner commits it

    PreviewPlayer preview_;
    // The save's position and length; the owner needs only the newest.
    platform::LatestValue<std::pair<double, double>> progress_;
    // Declared last: destroyed first, after the save it runs has ended.
    platform::Beside saver_{*this, 1};
};

} // namespace videoedit
