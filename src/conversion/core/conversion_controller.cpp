#include "conversion/core/conversion_controller.h"

#include "platform/application_help.h"
#include "platform/message_sink.h"

#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

#include <cmath>

namespace conversion {

namespace {

const QString kOpenFilter = QStringLiteral("video|*.flv;*.avi|all|*.*");
constexpr int kEmptyTimelineHelpTopic = 223;

// A number field that holds no whole number ends the run at that field.
struct NotAnInteger {
    QString text;
};

int wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        throw NotAnInteger{text};
    }
    return value;
}

QString generalNumber(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

int lastIndexOf(const QStringList& names, const QString& name) {
    return int(names.lastIndexOf(name));
}

} // namespace

int roundSeconds(double seconds) {
    // nearbyint rounds in the default mode: to nearest, halves to even.
    return int(std::nearbyint(seconds));
}

QString FormatDuration(double seconds) {
    const int s = roundSeconds(seconds);
    const int m = s / 60;
    return QStringLiteral("%1 min %2 sec").arg(m).arg(s - 60 * m);
}

int defaultVideoCompressorIndex(const QStringList& names) {
    const int mpeg4 = lastIndexOf(names, QStringLiteral("Microsoft MPEG-4 Video Codec V1"));
    if (mpeg4 >= 0) {
        return mpeg4;
    }
    const int mjpeg = lastIndexOf(names, QStringLiteral("MJPEG Compressor"));
    return mjpeg >= 0 ? mjpeg : 0;
}

int defaultAudioCompressorIndex(const QStringList& names) {
    const int pcm = lastIndexOf(names, QStringLiteral("PCM"));
    return pcm >= 0 ? pcm : 0;
}

ConversionController::ConversionController(ConversionServices services, QObject* parent)
    : QObject(parent), services_(services) {
    startSave_ = [](videoedit::VideoEdit& engine, const SaveCall& call) {
        switch (call.method) {
        case SaveMethod::SaveWav:
            return engine.startSaveWAV(call.path, call.channels, call.sampleRateHz,
                                       call.sampleSizeCode);
        case SaveMethod::SaveMp3:
            return engine.startSaveMP3(call.path, call.sampleRateHz, call.bitrateKbps,
                                       call.channels);
        case SaveMethod::Save:
            break;
        }
        return engine.startSave(call.path);
    };
    connect(&engine_, &videoedit::VideoEdit::OnProcessing, this,
            &ConversionController::VideoEdit1Processing);
    connect(&engine_, &videoedit::VideoEdit::OnComplete, this,
            &ConversionController::VideoEdit1Complete);
    connect(&engine_, &videoedit::VideoEdit::saveFinished, this,
            &ConversionController::saveFinished);
    connect(&engine_, &videoedit::VideoEdit::OnPlaying, this,
            &ConversionController::VideoEdit1Playing);
}

ConversionController::~ConversionController() {
    pool_.clear();
    pool_.waitForDone();
}

template <typename Work, typename Done> void ConversionController::beside(Work work, Done done) {
    ++pendingJobs_;
    pool_.start([this, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        // Queued to this object: dropped if it is gone, and the destructor waits
        // for the pool before that.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), result = std::move(result)]() mutable {
                --pendingJobs_;
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

ConversionFolders ConversionController::folders() const {
    return folders_ ? folders_() : ConversionFolders{};
}

void ConversionController::startUp(const QString& appDir) {
    playState_ = PlayState::Stop;
    converting_ = false;
    saveDialogFolder_ = appDir;
}

void ConversionController::FormActivate() {
    if (listsFilled_ || view_ == nullptr) {
        return;
    }
    listsFilled_ = true;
    FormatLists lists;
    const videoedit::WmvProfileCollection profiles = engine_.WMVProfiles();
    for (int i = 0; i < profiles.Count(); ++i) {
        if (!profiles.IsExcluded(i)) {
            lists.wmv8Profiles << profiles.GetName(i);
        }
    }
    const videoedit::CompressorCollection video = engine_.VideoCompressors();
    for (int i = 0; i < video.Count(); ++i) {
        lists.videoCompressors << video.GetName(i);
    }
    const videoedit::CompressorCollection audio = engine_.AudioCompressors();
    for (int i = 0; i < audio.Count(); ++i) {
        lists.audioCompressors << audio.GetName(i);
    }
    for (const Wmv9Profile& profile : wmv9Profiles()) {
        lists.wmv9Profiles << QString::fromLatin1(profile.displayText);
    }
    lists.videoCompressorIndex = defaultVideoCompressorIndex(lists.videoCompressors);
    lists.audioCompressorIndex = defaultAudioCompressorIndex(lists.audioCompressors);
    view_->fillFormatLists(lists);
}

// --- The conversion list -------------------------------------------------------

void ConversionController::AddConversionFile(const QString& path) {
    InsertConversionFile(path, int(rows_.size()));
}

void ConversionController::InsertConversionFile(const QString& path, int index) {
    index = std::clamp(index, 0, int(rows_.size()));
    Row row;
    row.shown.path = path;
    row.id = nextRowId_++;
    rows_.insert(rows_.begin() + index, row);
    if (view_ != nullptr) {
        view_->insertRow(index, row.shown);
        view_->selectRow(index);
    }
    measureRow(row.id, path);
}

void ConversionController::measureRow(quint64 id, const QString& path) {
    beside([path] { return media::probeFile(path.toStdString()); },
           [this, id](media::MediaInfo info) {
               const int index = rowIndexOf(id);
               if (index < 0) {
                   return; // deleted or moved (re-made) meanwhile
               }
               // A file that cannot be read measures 0; the run reports it.
               rows_[std::size_t(index)].shown.end =
                   QString::number(roundSeconds(info.durationSec));
               if (view_ != nullptr) {
                   view_->setRowEnd(index, rows_[std::size_t(index)].shown.end);
               }
           });
}

std::vector<ConversionRow> ConversionController::rows() const {
    std::vector<ConversionRow> shown;
    for (const Row& row : rows_) {
        shown.push_back(row.shown);
    }
    return shown;
}

int ConversionController::rowIndexOf(quint64 id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) {
            return int(i);
        }
    }
    return -1;
}

void ConversionController::mxTPButton11Click() {
    if (view_ == nullptr) {
        return;
    }
    const QStringList files = view_->askOpenFiles(folders().flvDir, kOpenFilter);
    if (files.isEmpty()) {
        return;
    }
    for (const QString& file : files) {
        AddConversionFile(file);
    }
    ListView1Click();
}

void ConversionController::mxTPButton12Click() {
    const int selected = view_ != nullptr ? view_->selectedRow() : -1;
    if (selected < 0 || selected >= int(rows_.size())) {
        return;
    }
    rows_.erase(rows_.begin() + selected);
    view_->removeRow(selected);
    ListView1Click();
}

void ConversionController::mxMSButton2Click() {
    moveSelected(-1);
}

void ConversionController::mxMSButton3Click() {
    moveSelected(+1);
}

void ConversionController::moveSelected(int step) {
    const int selected = view_ != nullptr ? view_->selectedRow() : -1;
    if (selected < 0 || selected >= int(rows_.size())) {
        return;
    }
    const int target = selected + step;
    if (target >= 0 && target < int(rows_.size())) {
        // The moved row is made anew: Start "0" and its file measured again.
        const QString path = rows_[std::size_t(selected)].shown.path;
        rows_.erase(rows_.begin() + selected);
        view_->removeRow(selected);
        InsertConversionFile(path, target);
    }
    ListView1Click();
}

void ConversionController::ListView1Click() {
    const int selected = view_ != nullptr ? view_->selectedRow() : -1;
    if (selected < 0 || selected >= int(rows_.size())) {
        return;
    }
    const QString path = rows_[std::size_t(selected)].shown.path;
    const quint64 generation = ++previewGeneration_;
    // The preview holds the whole file (its exact length, not the row's End).
    beside(
        [path] {
            ClipSpan whole;
            whole.path = path;
            return buildTimeline({whole});
        },
        [this, path, generation](TimelineBuild build) {
            if (generation != previewGeneration_ || view_ == nullptr) {
                return; // a later click loads another row
            }
            const media::MediaInfo& info = build.infos.front();
            loadedPath_ = path;
            loadedDurationSec_ = info.durationSec;
            view_->showClipFacts(
                ClipFacts{FormatDuration(info.durationSec), path, generalNumber(info.frameRate),
                          QString::number(info.widthPx), QString::number(info.heightPx)});
            engine_.setVideoSampleSize(24);
            engine_.setOutputFileWidth(info.widthPx);
            engine_.setOutputFileHeight(info.heightPx);
            engine_.setTimeline(std::move(build.timeline));
            engine_.PreparePreview();
            engine_.Stop();
            view_->setSliderMaximum(roundSeconds(info.durationSec));
        });
}

ConversionController::TimelineBuild
ConversionController::buildTimeline(const std::vector<ClipSpan>& spans) {
    TimelineBuild build;
    for (const ClipSpan& span : spans) {
        const std::string path = span.path.toStdString();
        media::MediaInfo info = media::probeFile(path);
        build.lengthSec += info.durationSec;
        const double endSec = span.endSec     ? *span.endSec
                              : span.roundEnd ? double(roundSeconds(info.durationSec))
                                              : info.durationSec;
        const bool video = build.timeline.addVideoClip(path, span.startSec, endSec);
        const bool audio = build.timeline.addAudioClip(path, span.startSec, endSec);
        if (!video && !audio) {
            build.leftOut << QFileInfo(span.path).fileName();
        }
        build.infos.push_back(info);
    }
    return build;
}

// --- The conversion run ---------------------------------------------------------

void ConversionController::mxImageButton3Click(const FormatSettings& settings) {
    if (run_) {
        // The button reads "Cancel conversion" while a run goes on.
        if (run_->saving) {
            run_->cancelRequested = true;
            engine_.Cancel();
        } else {
            view_->setStatus(QStringLiteral("Cancelled."));
            endRun();
        }
        return;
    }
    const OutputFormat* format = outputFormatAt(settings.formatIndex);
    if (format == nullptr || view_ == nullptr) {
        return;
    }
    saveDialogFolder_ = folders().videoDir;
    converting_ = true;
    Run run;
    run.generation = ++runGeneration_;
    run.format = format;
    run.settings = settings;
    try {
        applySettings(run);
    } catch (const NotAnInteger& bad) {
        converting_ = false;
        services_.messages.showError(
            QStringLiteral("'%1' is not a valid integer value").arg(bad.text));
        return;
    }
    engine_.setVideoSampleSize(24);
    engine_.ClearTimeline();
    timelineLengthSec_ = 0;
    view_->setProgress(0, roundSeconds(timelineLengthSec_));
    view_->setStatus(QStringLiteral("Converting video..."));

    std::vector<ClipSpan> spans;
    for (const Row& row : rows_) {
        ClipSpan span;
        span.path = row.shown.path;
        span.startSec = row.shown.start.toDouble();
        // End is still empty while its file is measured: the rounded length,
        // as the row will say.
        if (row.shown.end.isEmpty()) {
            span.roundEnd = true;
        } else {
            span.endSec = row.shown.end.toDouble();
        }
        spans.push_back(span);
    }
    const quint64 generation = run.generation;
    run_ = std::move(run);
    view_->setRunning(true);
    view_->setListEditable(false);
    beside([spans = std::move(spans)] { return buildTimeline(spans); },
           [this, generation](TimelineBuild build) { runMeasured(generation, std::move(build)); });
}

// Steps 3 to 5 of the run, in their order: the common fields, then the format's
// own. The first field without a whole number throws; what was set stays set.
void ConversionController::applySettings(Run& run) {
    const FormatSettings& s = run.settings;
    engine_.setOutputFileWidth(wholeNumber(s.width));
    engine_.setOutputFileHeight(wholeNumber(s.height));
    engine_.setFLVAudioBitrate(wholeNumber(s.flvAudioBitrate));
    engine_.setFLVAudioChannels(wholeNumber(s.flvAudioChannels));
    engine_.setFLVAudioSampleRate(wholeNumber(s.flvAudioSampleRate));
    engine_.setFLVVideoBitrate(wholeNumber(s.flvVideoBitrate));
    engine_.setMPEGAudioBitrate(wholeNumber(s.mpegAudioBitrate));
    engine_.setMPEGAudioChannels(wholeNumber(s.mpegAudioChannels));
    engine_.setMPEGAudioSampleRate(wholeNumber(s.mpegAudioSampleRate));
    engine_.setMPEGVideoBitrate(wholeNumber(s.mpegVideoBitrate));
    engine_.setVideo3GPAudioCodec(s.threeGpAudioCodec);
    engine_.setVideo3GPVideoCodec(s.threeGpVideoCodec);
    engine_.setVideo3GPAudioSampleRate(wholeNumber(s.threeGpAudioSampleRate));
    engine_.setVideo3GPVideoBitrate(wholeNumber(s.threeGpVideoBitrate));

    const OutputFormat& format = *run.format;
    if (format.method != SaveMethod::Save) {
        return; // the audio-only methods take their fields after the dialog
    }
    engine_.setOutputType(format.outputType);
    const QString appDir = folders().appDir;
    switch (format.extra) {
    case FormatExtra::AviCompressors:
        engine_.setVideoCompressor(s.videoCompressor);
        engine_.setAudioCompressor(s.audioCompressor);
        engine_.setUseVideoCompressor(s.useVideoCompressor);
        engine_.setUseAudioCompressor(s.useAudioCompressor);
        engine_.setFrameRate(float(wholeNumber(s.frameRate)));
        break;
    case FormatExtra::WmvProfile:
        if (s.useWmv9) {
            const auto profiles = wmv9Profiles();
            const bool known = s.wmv9Index >= 0 && s.wmv9Index < int(profiles.size());
            // An index outside the list hands over the folder alone, which the
            // engine refuses with its reason.
            engine_.setWMVCustomFileName(
                known ? appDir + QString::fromLatin1(profiles[std::size_t(s.wmv9Index)].fileName)
                      : appDir);
        } else if (s.wmv8Profile) {
            engine_.setWMVProfile(engine_.WMVProfiles().IndexOfName(*s.wmv8Profile));
        } else {
            engine_.setWMVProfile(0); // no WMV 8 entry to look up: the first profile
        }
        break;
    case FormatExtra::ZuneProfile:
        engine_.setWMVCustomFileName(appDir + QString::fromLatin1(zuneProfileFileName()));
        break;
    case FormatExtra::None:
        break;
    }
}

void ConversionController::runMeasured(quint64 generation, TimelineBuild build) {
    if (!run_ || run_->generation != generation || view_ == nullptr) {
        return; // cancelled while measuring
    }
    timelineLengthSec_ = build.lengthSec;
    view_->setProgress(0, roundSeconds(timelineLengthSec_));
    run_->timeline = std::move(build.timeline);
    run_->leftOut = build.leftOut;
    engine_.setTimeline(run_->timeline);

    if (build.infos.empty() || engine_.GetTimelineDuration() == 0) {
        programMessage(QStringLiteral("Timeline empty,cannot process"), leftOutNote());
        services_.help.showTopic(kEmptyTimelineHelpTopic);
        endRun();
        return;
    }
    const OutputFormat& format = *run_->format;
    const std::optional<QString> file =
        view_->askSaveFile(saveDialogFolder_, QString::fromLatin1(format.saveFilter),
                           QString::fromLatin1(format.defaultExtension));
    if (!run_ || run_->generation != generation) {
        return;
    }
    if (!file || file->isEmpty()) {
        endRun();
        return;
    }

    SaveCall call;
    call.method = format.method;
    call.path = *file;
    const FormatSettings& s = run_->settings;
    try {
        if (format.method == SaveMethod::SaveWav) {
            call.channels = wholeNumber(s.wavChannels);
            call.sampleRateHz = wholeNumber(s.wavSampleRate);
            call.sampleSizeCode = s.wavSampleSizeIndex + 1;
        } else if (format.method == SaveMethod::SaveMp3) {
            call.sampleRateHz = wholeNumber(s.mp3SampleRate);
            call.bitrateKbps = wholeNumber(s.mp3Bitrate);
            call.channels = wholeNumber(s.mp3Channels);
        }
    } catch (const NotAnInteger& bad) {
        endRun();
        services_.messages.showError(
            QStringLiteral("'%1' is not a valid integer value").arg(bad.text));
        return;
    }

    // A preview load during the dialog may have replaced the engine's timeline.
    engine_.setTimeline(run_->timeline);
    run_->saving = true;
    if (!startSave_(engine_, call)) {
        const QString reason = engine_.LastError();
        endRun();
        programMessage(QStringLiteral("Fail to save file"), reason);
    }
}

void ConversionController::VideoEdit1Processing(double iCurPos, double iDuration) {
    if (!run_ || !run_->saving || view_ == nullptr) {
        return;
    }
    converting_ = true;
    view_->setProgress(roundSeconds(iCurPos), roundSeconds(iDuration));
}

void ConversionController::VideoEdit1Complete() {
    if (!run_ || !run_->saving || view_ == nullptr) {
        return;
    }
    view_->setProgress(0, roundSeconds(timelineLengthSec_));
    const QString note = leftOutNote();
    view_->setStatus(note.isEmpty() ? QStringLiteral("Done.") : QStringLiteral("Done. ") + note);
}

void ConversionController::saveFinished(bool ok) {
    if (!run_ || !run_->saving) {
        return;
    }
    const bool cancelled = run_->cancelRequested;
    const QString note = leftOutNote();
    endRun();
    if (ok) {
        return;
    }
    if (cancelled) {
        view_->setStatus(QStringLiteral("Cancelled."));
        view_->setProgress(0, roundSeconds(timelineLengthSec_));
        return;
    }
    QString reason = engine_.LastError();
    if (!note.isEmpty()) {
        reason += QStringLiteral("\n") + note;
    }
    programMessage(QStringLiteral("Fail to save file"), reason);
}

void ConversionController::endRun() {
    run_.reset();
    converting_ = false; // the preview follows play again
    if (view_ != nullptr) {
        view_->setRunning(false);
        view_->setListEditable(true);
    }
}

QString ConversionController::leftOutNote() const {
    if (!run_ || run_->leftOut.isEmpty()) {
        return {};
    }
    return QStringLiteral("Left out, unreadable or too short: ") +
           run_->leftOut.join(QStringLiteral(", "));
}

void ConversionController::programMessage(const QString& text, const QString& detail) {
    services_.messages.showMessageWithDetail(text, detail);
    if (afterMessage_) {
        afterMessage_();
    }
}

// --- The preview ----------------------------------------------------------------

void ConversionController::mxTPButton13Click() {
    if (view_ == nullptr) {
        return;
    }
    if (playState_ == PlayState::Play) {
        engine_.Stop();
        playState_ = PlayState::Stop;
        view_->setPlayCaption(QStringLiteral("Play"));
        return;
    }
    if (loadedPath_.isEmpty()) {
        programMessage(QStringLiteral("Please select video/image file first"));
        return;
    }
    // Measured when the clip was loaded: nothing is opened here.
    view_->setSliderMaximum(roundSeconds(loadedDurationSec_));
    engine_.Play();
    playState_ = PlayState::Play;
    view_->setPlayCaption(QStringLiteral("Stop"));
}

void ConversionController::VideoEdit1Playing(double iCurrent) {
    if (converting_ || view_ == nullptr) {
        return;
    }
    view_->setSliderPosition(roundSeconds(iCurrent));
    if (view_->sliderPosition() == view_->sliderMaximum()) {
        // The end: ready to play again from the start.
        engine_.PreparePreview();
        engine_.Stop();
        playState_ = PlayState::Stop;
        view_->setPlayCaption(QStringLiteral("Play"));
    }
}

void ConversionController::TrackBar2Change(int positionSec) {
    engine_.Seek(double(positionSec));
}

void ConversionController::setPreviewVideoSink(QVideoSink* sink) {
    engine_.setPreviewVideoSink(sink);
}

} // namespace conversion
