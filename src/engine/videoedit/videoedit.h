#pragma once

// The video editing control as the conversion page uses it: it holds a
// timeline, previews it and writes it to a file in the format a save is given.
// Names follow the control's own (properties as Name()/setName(), collections,
// methods, events); times are seconds.
//
// Saves run on a worker thread. The events always arrive on the thread that owns
// this object: saveStarted directly from the call that starts the save,
// OnProcessing, OnComplete and saveFinished through its event loop. The start
// calls return at once; the result comes with saveFinished(ok). (Tests that
// want it in line wait for it: tests/engine/videoedit/save_to_end.h.)
// OnComplete follows a save that wrote its file; saveFinished follows every
// save that started. Only one save runs at a time; the timeline and the
// properties are copied when it starts, so changing them later does not touch it.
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
#include "output_mapping.h"
#include "preview_player.h"

#include "media/timeline.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace videoedit {

class VideoEdit : public QObject {
    Q_OBJECT

public:
    explicit VideoEdit(QObject* parent = nullptr);
    ~VideoEdit() override; // cancels a running save and waits for it

    // Properties.
    int OutputFileWidth() const { return p_.outputFileWidthPx; }
    void setOutputFileWidth(int px) { p_.outputFileWidthPx = px; }
    int OutputFileHeight() const { return p_.outputFileHeightPx; }
    void setOutputFileHeight(int px) { p_.outputFileHeightPx = px; }
    int VideoSampleSize() const { return p_.videoSampleSize; }
    void setVideoSampleSize(int bits) { p_.videoSampleSize = bits; }
    int VideoCompressor() const { return p_.videoCompressor; }
    void setVideoCompressor(int index) { p_.videoCompressor = index; }
    int AudioCompressor() const { return p_.audioCompressor; }
    void setAudioCompressor(int index) { p_.audioCompressor = index; }
    bool UseVideoCompressor() const { return p_.useVideoCompressor; }
    void setUseVideoCompressor(bool use) { p_.useVideoCompressor = use; }
    bool UseAudioCompressor() const { return p_.useAudioCompressor; }
    void setUseAudioCompressor(bool use) { p_.useAudioCompressor = use; }
    int WMVProfile() const { return p_.wmvProfile; }
    void setWMVProfile(int index);
    QString WMVCustomFileName() const { return p_.wmvCustomFileName; }
    void setWMVCustomFileName(const QString& path);
    int FLVAudioChannels() const { return p_.flvAudioChannels; }
    void setFLVAudioChannels(int channels) { p_.flvAudioChannels = channels; }
    int FLVAudioBitrate() const { return p_.flvAudioBitrate; }
    void setFLVAudioBitrate(int bitsPerSec) { p_.flvAudioBitrate = bitsPerSec; }
    int FLVAudioSampleRate() const { return p_.flvAudioSampleRate; }
    void setFLVAudioSampleRate(int hz) { p_.flvAudioSampleRate = hz; }
    int FLVVideoBitrate() const { return p_.flvVideoBitrate; }
    void setFLVVideoBitrate(int bitsPerSec) { p_.flvVideoBitrate = bitsPerSec; }
    int MPEGAudioChannels() const { return p_.mpegAudioChannels; }
    void setMPEGAudioChannels(int channels) { p_.mpegAudioChannels = channels; }
    int MPEGAudioBitrate() const { return p_.mpegAudioBitrate; }
    void setMPEGAudioBitrate(int bitsPerSec) { p_.mpegAudioBitrate = bitsPerSec; }
    int MPEGAudioSampleRate() const { return p_.mpegAudioSampleRate; }
    void setMPEGAudioSampleRate(int hz) { p_.mpegAudioSampleRate = hz; }
    int MPEGVideoBitrate() const { return p_.mpegVideoBitrate; }
    void setMPEGVideoBitrate(int bitsPerSec) { p_.mpegVideoBitrate = bitsPerSec; }
    int Video3GPAudioSampleRate() const { return p_.video3GPAudioSampleRate; }
    void setVideo3GPAudioSampleRate(int hz) { p_.video3GPAudioSampleRate = hz; }
    int Video3GPVideoBitrate() const { return p_.video3GPVideoBitrate; }
    void setVideo3GPVideoBitrate(int bitsPerSec) { p_.video3GPVideoBitrate = bitsPerSec; }
    int Video3GPAudioCodec() const { return p_.video3GPAudioCodec; }
    void setVideo3GPAudioCodec(int code) { p_.video3GPAudioCodec = code; }
    int Video3GPVideoCodec() const { return p_.video3GPVideoCodec; }
    void setVideo3GPVideoCodec(int code) { p_.video3GPVideoCodec = code; }
    int OutputType() const { return p_.outputType; }
    void setOutputType(int code) { p_.outputType = code; }
    float FrameRate() const { return p_.frameRate; }
    void setFrameRate(float fps) { p_.frameRate = fps; }

    // Encoder threads for saves (not a property of the control; 0 = FFmpeg's choice).
    void setThreads(int threads) { p_.threads = threads; }
    const VideoEditProperties& properties() const { return p_; }
    void setProperties(const VideoEditProperties& properties) { p_ = properties; }

    // Collections.
    WmvProfileCollection WMVProfiles() const { return {}; }
    CompressorCollection VideoCompressors() const;
    CompressorCollection AudioCompressors() const;

    // Timeline. The fourth argument of AddVideoClip is unused.
    bool AddVideoClip(const QString& path, double startSec, double endSec, int unused = 0);
    bool AddAudioClip(const QString& path, double startSec, double endSec);
    void ClearTimeline();
    double GetTimelineDuration() const; // 0 when empty
    // The whole timeline at once, for a caller that built it beside the UI
    // thread (adding clips opens their files).
    void setTimeline(media::Timeline timeline) { timeline_ = std::move(timeline); }

    // Saves that return at once: false (with LastError) when the save could not
    // start; otherwise the result follows as saveFinished.
    // The run's save: everything the file needs in one value; the properties
    // above play no part in it.
    bool startSave(const QString& path, media::OutputSettings settings);
    bool startSave(const QString& path);
    bool startSaveWAV(const QString& path, int channels, int sampleRateHz, int sampleSizeCode);
    bool startSaveMP3(const QString& path, int sampleRateHz, int bitrateKbps, int channels = 2);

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
    bool start(const QString& path, const SaveRequest& request);
    QString cannotStart(const QString& path) const; // why no save can start; empty: one can
    void finish(bool ok, bool cancelled, QString error, const std::string& stagedPath,
                const std::string& outputPath);

    VideoEditProperties p_;
    media::Timeline timeline_;
    bool saving_ = false;
    QString lastError_;
    QStringList damagedFiles_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::thread worker_;
    std::string staged_; // the worker's finished file until the owner commits it

    PreviewPlayer preview_;
};

} // namespace videoedit
