#include "conversion/core/conversion_controller.h"

#include "media/compressors.h"
#include "media/encoding_plan.h"
#include "media/staged_files.h"
#include "platform/application_help.h"
#include "platform/message_sink.h"

#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

#include <cmath>

namespace conversion {

namespace {

// The "video" entry lists every extension the engine reads; "all" shows the rest.
QString openFilter() {
    QStringList patterns;
    for (const std::string& extension : media::readableExtensions()) {
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
    return QStringLiteral("video|") + patterns.join(QLatin1Char(';')) + QStringLiteral("|all|*.*");
}
constexpr int kEmptyTimelineHelpTopic = 223;

QString generalNumber(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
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

ConversionController::ConversionController(ConversionServices services, QObject* parent)
    : QObject(parent), services_(services) {
    startSave_ = [](videoedit::VideoEdit& engine, const QString& path,
                    const media::OutputSettings& settings) {
        return engine.startSave(path, settings);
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

void ConversionController::removeLeftoverSaves() {
    const ConversionFolders where = folders();
    QStringList folders;
    for (const QString& folder : {where.videoDir, where.flvDir}) {
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
        }
    }
    beside(
        [folders] {
            int removed = 0;
            for (const QString& folder : folders) {
                removed += media::removeLeftoverStaged(folder.toStdString());
            }
            return removed;
        },
        [](int) {});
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
    // The collections list the engine's catalogues in order: the same index.
    lists.videoCompressorIndex = media::defaultAviVideoCompressor();
    lists.audioCompressorIndex = media::defaultAviAudioCompressor();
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
    const QStringList files = view_->askOpenFiles(folders().flvDir, openFilter());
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
            loadedHasPicture_ = info.hasVideo && !build.timeline.videoClips().empty();
            loadedHasSound_ = info.hasAudio && !build.timeline.audioClips().empty();
            view_->showClipFacts(
                ClipFacts{FormatDuration(info.durationSec), path, generalNumber(info.frameRate),
                          QString::number(info.widthPx), QString::number(info.heightPx)});
            engine_.setTimeline(std::move(build.timeline));
            engine_.PreparePreview();
            engine_.Stop();
            // The preview stands at the start of the new clip: so does the slider.
            showSliderPosition(roundSeconds(info.durationSec), 0);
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
            if (view_ != nullptr) {
                view_->setStatus(QStringLiteral("Cancelled."));
            }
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
    run.appDir = folders().appDir;
    // The fields before the dialog are read now; a refusal waits for the save.
    const RunSettings early = runSettings(settings, run.appDir, FieldsRead::BeforeDialog);
    if (early.problem == RunSettings::Problem::NotAnInteger) {
        converting_ = false;
        services_.messages.showError(early.message);
        return;
    }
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
        view_->setStatus(QStringLiteral("Timeline empty,cannot process"));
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
        view_->setStatus(QStringLiteral("Cancelled."));
        endRun();
        return;
    }

    const RunSettings full = runSettings(run_->settings, run_->appDir, FieldsRead::All);
    if (full.problem == RunSettings::Problem::NotAnInteger) {
        endRun();
        view_->setStatus(full.message);
        services_.messages.showError(full.message);
        return;
    }
    if (full.problem == RunSettings::Problem::Refused) {
        endRun();
        showSaveFailure(full.message);
        return;
    }

    // A preview load during the dialog may have replaced the engine's timeline.
    engine_.setTimeline(run_->timeline);
    run_->saving = true;
    if (!startSave_(engine_, *file, full.settings)) {
        const QString reason = engine_.LastError();
        endRun();
        showSaveFailure(reason);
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
    QStringList notes;
    if (const QString leftOut = leftOutNote(); !leftOut.isEmpty()) {
        notes << leftOut;
    }
    QStringList damaged;
    for (const QString& file : engine_.DamagedFiles()) {
        damaged << QFileInfo(file).fileName();
    }
    if (!damaged.isEmpty()) {
        notes << QStringLiteral("Damaged parts skipped in: ") + damaged.join(QStringLiteral(", "));
    }
    view_->setStatus(notes.isEmpty() ? QStringLiteral("Done.")
                                     : QStringLiteral("Done. ") + notes.join(QStringLiteral(". ")));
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
        // A save can end after the page went: nothing to show it on.
        if (view_ != nullptr) {
            view_->setStatus(QStringLiteral("Cancelled."));
            view_->setProgress(0, roundSeconds(timelineLengthSec_));
        }
        return;
    }
    QString reason = engine_.LastError();
    if (!note.isEmpty()) {
        reason += QStringLiteral("\n") + note;
    }
    showSaveFailure(reason);
}

void ConversionController::showSaveFailure(const QString& reason) {
    if (view_ != nullptr) {
        view_->setProgress(0, roundSeconds(timelineLengthSec_));
        view_->setStatus(QStringLiteral("Fail to save file: ") +
                         reason.section(QLatin1Char('\n'), 0, 0));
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

// --- What a format reads ---------------------------------------------------------

namespace {

// The typed settings with every field that holds no whole number set to its
// value when the page opens, so a half-typed field does not hide the answer.
FormatSettings usableSettings(FormatSettings s) {
    const PanelDefaults d = panelDefaults();
    auto fix = [](QString& text, int fallback) {
        bool ok = false;
        text.toInt(&ok, 10);
        if (!ok) {
            text = QString::number(fallback);
        }
    };
    fix(s.width, d.widthPx);
    fix(s.height, d.heightPx);
    fix(s.frameRate, d.frameRate);
    fix(s.mpegAudioBitrate, d.mpegAudioBitrate);
    fix(s.mpegAudioChannels, d.mpegAudioChannels);
    fix(s.mpegAudioSampleRate, d.mpegAudioSampleRateHz);
    fix(s.mpegVideoBitrate, d.mpegVideoBitrate);
    fix(s.threeGpAudioSampleRate, d.threeGpAudioSampleRateHz);
    fix(s.threeGpVideoBitrate, d.threeGpVideoBitrate);
    fix(s.flvAudioBitrate, d.flvAudioBitrate);
    fix(s.flvAudioChannels, d.flvAudioChannels);
    fix(s.flvAudioSampleRate, d.flvAudioSampleRateHz);
    fix(s.flvVideoBitrate, d.flvVideoBitrate);
    fix(s.wavChannels, d.wavChannels);
    fix(s.wavSampleRate, d.wavSampleRateHz);
    fix(s.mp3Bitrate, d.mp3BitrateKbps);
    fix(s.mp3Channels, d.mp3Channels);
    fix(s.mp3SampleRate, d.mp3SampleRateHz);
    return s;
}

struct FieldProbe {
    QString FormatSettings::*field;
    const char* first;  // two values every format that reads the field
    const char* second; // writes differently
    double (*written)(const media::EncodingPlan&);
    bool picture; // a value of the picture (none in a file without one)
};

const FieldProbe kFieldProbes[] = {
    {&FormatSettings::width, "320", "640",
     [](const media::EncodingPlan& p) { return double(p.video.widthPx); }, true},
    {&FormatSettings::height, "240", "480",
     [](const media::EncodingPlan& p) { return double(p.video.heightPx); }, true},
    {&FormatSettings::frameRate, "25", "30",
     [](const media::EncodingPlan& p) { return p.video.frameRate.value(); }, true},
    {&FormatSettings::mpegAudioBitrate, "128000", "192000",
     [](const media::EncodingPlan& p) { return double(p.audio.bitRate); }, false},
    {&FormatSettings::mpegAudioChannels, "1", "2",
     [](const media::EncodingPlan& p) { return double(p.audio.channels); }, false},
    {&FormatSettings::mpegAudioSampleRate, "32000", "48000",
     [](const media::EncodingPlan& p) { return double(p.audio.sampleRateHz); }, false},
    {&FormatSettings::mpegVideoBitrate, "1000000", "2000000",
     [](const media::EncodingPlan& p) { return double(p.video.bitRate); }, true},
    {&FormatSettings::threeGpAudioSampleRate, "16000", "32000",
     [](const media::EncodingPlan& p) { return double(p.audio.sampleRateHz); }, false},
};

} // namespace

OutputFieldUse ConversionController::fieldUse(const FormatSettings& typed) const {
    OutputFieldUse use;
    const OutputFormat* format = outputFormatAt(typed.formatIndex);
    if (format == nullptr) {
        return use;
    }
    const QString appDir = folders().appDir;
    const FormatSettings base = usableSettings(typed);
    // The plan the run would make from these settings: the same steps.
    auto planFor = [&](const FormatSettings& s) -> std::optional<media::EncodingPlan> {
        RunSettings run = runSettings(s, appDir, FieldsRead::All);
        if (!run.ok() || !videoedit::completeOutputSettings(run.settings).isEmpty()) {
            return std::nullopt;
        }
        media::EncodingPlan plan = media::planEncoding(run.settings);
        if (!plan.error.empty()) {
            return std::nullopt;
        }
        return plan;
    };
    const std::optional<media::EncodingPlan> shown = planFor(base);
    if (!shown) {
        return use; // nothing to tell: every field stays as it is
    }
    FieldUse* uses[] = {&use.width,
                        &use.height,
                        &use.frameRate,
                        &use.mpegAudioBitrate,
                        &use.mpegAudioChannels,
                        &use.mpegAudioSampleRate,
                        &use.mpegVideoBitrate,
                        &use.threeGpAudioSampleRate};
    static_assert(std::size(kFieldProbes) == std::size(uses));
    for (std::size_t i = 0; i < std::size(kFieldProbes); ++i) {
        const FieldProbe& probe = kFieldProbes[i];
        FormatSettings first = base;
        first.*probe.field = QString::fromLatin1(probe.first);
        FormatSettings second = base;
        second.*probe.field = QString::fromLatin1(probe.second);
        const std::optional<media::EncodingPlan> a = planFor(first);
        const std::optional<media::EncodingPlan> b = planFor(second);
        if (!a || !b || probe.written(*a) != probe.written(*b)) {
            continue; // read (or cannot tell): the field stays the user's
        }
        FieldUse& field = *uses[i];
        field.read = false;
        const bool written =
            probe.picture ? !shown->video.encoder.empty() : !shown->audio.encoder.empty();
        if (written) {
            field.shown = generalNumber(std::round(probe.written(*shown) * 1000.0) / 1000.0);
        }
    }
    return use;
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
    // Without a picture, play shows nothing: say why instead of pretending.
    if (!loadedHasPicture_) {
        const QString name = QFileInfo(loadedPath_).fileName();
        if (!loadedHasSound_) {
            programMessage(
                QStringLiteral("Nothing to play: no picture or sound could be read from %1")
                    .arg(name));
            return;
        }
        if (!engine_.hasSoundDevice()) {
            programMessage(
                QStringLiteral(
                    "Nothing to play: %1 holds only sound, and no sound device was found")
                    .arg(name));
            return;
        }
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
    showSliderPosition(view_->sliderMaximum(), roundSeconds(iCurrent));
    if (view_->sliderPosition() == view_->sliderMaximum()) {
        // The end: ready to play again from the start, where the slider goes too.
        engine_.PreparePreview();
        engine_.Stop();
        playState_ = PlayState::Stop;
        view_->setPlayCaption(QStringLiteral("Play"));
        showSliderPosition(view_->sliderMaximum(), 0);
    }
}

void ConversionController::TrackBar2Change(int positionSec) {
    if (showingPosition_) {
        return; // the slider follows the preview; it does not steer it
    }
    engine_.Seek(double(positionSec));
}

void ConversionController::showSliderPosition(int maximumSec, int positionSec) {
    showingPosition_ = true;
    view_->setSliderMaximum(maximumSec);
    view_->setSliderPosition(positionSec);
    showingPosition_ = false;
}

void ConversionController::setPreviewVideoSink(QVideoSink* sink) {
    engine_.setPreviewVideoSink(sink);
}

} // namespace conversion
