/*
 * Runs one conversion from start to finish. start() reads the early fields and clears the engine's
 * timeline. measure() builds the timelines and a proposed file name through ctx_.beside.
 * measured() drops stale results, asks for the output file, reads every field and names the batch
 * files. Saves then run one file after another: startCurrentSave(), processing(), complete() and
 * saveFinished() share the optional run_ and its generation, and endRun() resets both.
 * askFieldUse() shares none of that state: it finds which typed fields the chosen format ignores
 * by planning each field with two values and comparing what the plan would write.
 */
#include "conversion/core/conversion_run.h"

#include "media/compressors.h"
#include "media/encoding_plan.h"
#include "media/staged_files.h"
#include "media/wmv_profiles.h"
#include "platform/application_help.h"
#include "platform/message_sink.h"
#include "platform/shell_opener.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace conversion {

namespace {

// The help topic measured() opens when the measured timeline turns out empty.
constexpr int kEmptyTimelineHelpTopic = 223;
// Time left is told once this much of the run is done and this long has passed:
// earlier guesses jump about.
constexpr double kTimeLeftFromFraction = 0.02;
// Both limits must be passed; timeLeftText() shows nothing until then.
constexpr qint64 kTimeLeftFromMs = 1000;

// completeBaseName drops only the last suffix, so "a.part.mp4" gives "a.part"; a name with nothing
// before its suffix, such as ".mp4", falls back to "video".
QString baseNameOf(const QString& source) {
    const QString base = QFileInfo(source).completeBaseName();
    return base.isEmpty() ? QStringLiteral("video") : base;
}

// "base.ext" in `folder`, else "base (2).ext", "base (3).ext", ...: the first
// that is no existing file and not in `taken` (absolute paths: the run's
// sources, and the names it gives already). Looks at the file system.
QString freePath(const QString& folder, const QString& base, const QString& extension,
                 const QSet<QString>& taken) {
    const QDir dir(folder);
    // The loop has no bound. It ends because `taken` and the folder's files are finite; n == 1
    // uses the bare base.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        const QString path =
            dir.absoluteFilePath(extension.isEmpty() ? name : name + QLatin1Char('.') + extension);
        // `taken` holds cleaned absolute paths, so the candidate is cleaned before the lookup. For
        // example, if a.mp4 exists, "a (2).mp4" is tried next.
        if (!taken.contains(QDir::cleanPath(path)) && !QFileInfo::exists(path)) {
            return QDir::cleanPath(path);
        }
    }
}

// Cleaned absolute paths, so that a relatively given source still matches what freePath() builds.
QSet<QString> absolutePaths(const std::vector<ClipSpan>& spans) {
    QSet<QString> paths;
    for (const ClipSpan& span : spans) {
        paths.insert(QDir::cleanPath(QFileInfo(span.path).absoluteFilePath()));
    }
    return paths;
}

} // namespace

// Clock reads, save starts and profile reads go only through these three members; nowhere else
// does the class call them directly.
ConversionRun::ConversionRun(ConversionContext& context) : ctx_(context) {
    // steady_clock is monotonic, so elapsed times cannot go negative when the wall clock changes.
    nowMs_ = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    startSave_ = [](videoedit::VideoEdit& engine, const QString& path,
                    const media::OutputSettings& settings) {
        return engine.startSave(path, settings);
    };
    readProfile_ = [](const std::string& path) { return media::loadWmvProfileFile(path); };
}

// The save dialog starts in the application folder until start() switches it to the video folder.
void ConversionRun::startUp(const QString& appDir) {
    converting_ = false;
    saveDialogFolder_ = appDir;
}

// Collects the video and FLV folders, skipping empty ones and a duplicate, so no folder is swept
// twice. The sweep runs through ctx_.beside, and its count of removed files is discarded.
void ConversionRun::removeLeftoverSaves() {
    const ConversionFolders where = ctx_.folders();
    QStringList folders;
    for (const QString& folder : {where.videoDir, where.flvDir}) {
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
        }
    }
    ctx_.beside(
        [folders] {
            int removed = 0;
            for (const QString& folder : folders) {
                removed += media::removeLeftoverStaged(folder.toStdString());
            }
            return removed;
        },
        [](int) {});
}

// Fills the lists once. listsFilled_ is set only when a view exists, so an early call with no view
// leaves filling to a later call.
void ConversionRun::fillFormatLists() {
    if (listsFilled_ || ctx_.view == nullptr) {
        return;
    }
    listsFilled_ = true;
    FormatLists lists;
    const videoedit::WmvProfileCollection profiles = ctx_.engine.WMVProfiles();
    for (int i = 0; i < profiles.Count(); ++i) {
        if (!profiles.IsExcluded(i)) {
            lists.wmv8Profiles << profiles.GetName(i);
        }
    }
    const videoedit::CompressorCollection video = ctx_.engine.VideoCompressors();
    for (int i = 0; i < video.Count(); ++i) {
        lists.videoCompressors << video.GetName(i);
    }
    const videoedit::CompressorCollection audio = ctx_.engine.AudioCompressors();
    for (int i = 0; i < audio.Count(); ++i) {
        lists.audioCompressors << audio.GetName(i);
    }
    for (const Wmv9Profile& profile : wmv9Profiles()) {
        lists.wmv9Profiles << QString::fromLatin1(profile.displayText);
    }
    // The collections list the engine's catalogues in order: the same index.
    lists.videoCompressorIndex = media::defaultAviVideoCompressor();
    lists.audioCompressorIndex = media::defaultAviAudioCompressor();
    ctx_.view->fillFormatLists(lists);
}

// While the engine saves, this only flags the cancel and asks the engine to stop; saveFinished()
// then sees the flag. Before saving (measuring, or in the dialog), the run ends at once, and a
// late measured() finds no matching run.
void ConversionRun::cancel() {
    if (!run_) {
        return;
    }
    if (run_->saving) {
        run_->cancelRequested = true;
        ctx_.engine.Cancel();
    } else {
        if (ctx_.view != nullptr) {
            ctx_.view->setStatus(QStringLiteral("Cancelled."));
        }
        endRun();
    }
}

void ConversionRun::start(const FormatSettings& settings, std::vector<ClipSpan> spans,
                          OutputMode mode) {
    // An unknown format index or a missing view returns silently, before any state changes.
    const OutputFormat* format = outputFormatAt(settings.formatIndex);
    if (format == nullptr || ctx_.view == nullptr) {
        return;
    }
    saveDialogFolder_ = ctx_.folders().videoDir;
    converting_ = true;
    Run run;
    // Each start gets a new generation, so callbacks belonging to an earlier run can be told apart
    // and dropped.
    run.generation = ++runGeneration_;
    run.format = format;
    run.settings = settings;
    run.appDir = ctx_.folders().appDir;
    run.mode = mode;
    // The fields before the dialog are read now; a refusal waits for the save.
    const RunSettings early = runSettings(settings, run.appDir, FieldsRead::BeforeDialog);
    // Only a non-numeric field stops the run here; a refusal is known only after the dialog, with
    // all fields read.
    if (early.problem == RunSettings::Problem::NotAnInteger) {
        converting_ = false;
        ctx_.services.messages.showError(early.message);
        return;
    }
    ctx_.engine.ClearTimeline();
    timelineLengthSec_ = 0;
    // An empty path withdraws any output offered by the previous run.
    ctx_.view->offerOutput(QString());
    ctx_.view->setProgress(0, roundSeconds(timelineLengthSec_));

    // Copied out before `run` is moved into run_, for the callback to capture.
    const quint64 generation = run.generation;
    run_ = std::move(run);
    ctx_.view->setRunning(true);
    ctx_.view->setListEditable(false);
    // The work captures no `this`, only the spans, mode, folder and extension, so it reads no
    // member while it runs. The callback captures the generation to check staleness.
    ctx_.beside([spans = std::move(spans), mode, folder = saveDialogFolder_,
                 extension = QString::fromLatin1(
                     format->defaultExtension)] { return measure(spans, mode, folder, extension); },
                [this, generation](Measured build) { measured(generation, std::move(build)); });
}

// EachClip builds one timeline per span, named after that span's source. Any other mode builds one
// timeline over all spans, named after the first span.
ConversionRun::Measured ConversionRun::measure(const std::vector<ClipSpan>& spans, OutputMode mode,
                                               const QString& folder, const QString& extension) {
    Measured m;
    auto take = [&m](TimelineBuild build, const QString& source) {
        m.lengthSec += build.lengthSec;
        m.leftOut << build.leftOut;
        m.infos.insert(m.infos.end(), build.infos.begin(), build.infos.end());
        // A build with an empty timeline still adds its length, left-out names and infos, but no
        // output, so there can be fewer outputs than spans.
        if (!build.timeline.empty()) {
            m.outputs.push_back(Output{std::move(build.timeline), source, QString()});
        }
    };
    if (mode == OutputMode::EachClip) {
        for (const ClipSpan& span : spans) {
            take(buildTimeline({span}), span.path);
        }
    } else if (!spans.empty()) {
        take(buildTimeline(spans), spans.front().path);
    }
    // freePath() looks at the file system, which is why the name is found here. For example,
    // sources "a.mp4" and an existing "a.wmv" give "a (2).wmv".
    if (!spans.empty()) {
        // Never a source's own name, nor a file already there.
        m.proposedName = QFileInfo(freePath(folder, baseNameOf(spans.front().path), extension,
                                            absolutePaths(spans)))
                             .fileName();
    }
    return m;
}

void ConversionRun::measured(quint64 generation, Measured build) {
    if (!run_ || run_->generation != generation || ctx_.view == nullptr) {
        return; // cancelled while measuring
    }
    timelineLengthSec_ = build.lengthSec;
    ctx_.view->setProgress(0, roundSeconds(timelineLengthSec_));
    run_->outputs = std::move(build.outputs);
    run_->leftOut = build.leftOut;
    if (!run_->outputs.empty()) {
        // The engine gets the first timeline, so GetTimelineDuration() below measures it.
        ctx_.engine.setTimeline(run_->outputs.front().timeline);
    }

    // The run stops if nothing was readable, no output remains, or the first timeline has zero
    // duration.
    if (build.infos.empty() || run_->outputs.empty() || ctx_.engine.GetTimelineDuration() == 0) {
        ctx_.view->setStatus(QStringLiteral("Timeline empty,cannot process"));
        ctx_.programMessage(QStringLiteral("Timeline empty,cannot process"), leftOutNote());
        ctx_.services.help.showTopic(kEmptyTimelineHelpTopic);
        endRun();
        return;
    }
    const OutputFormat& format = *run_->format;
    const std::optional<QString> file =
        ctx_.view->askSaveFile(saveDialogFolder_, QString::fromLatin1(format.saveFilter),
                               QString::fromLatin1(format.defaultExtension), build.proposedName);
    // The dialog can come back after run_ was ended or replaced; a stale answer is then dropped.
    if (!run_ || run_->generation != generation) {
        return;
    }
    // A refused dialog or an empty name counts as a cancel.
    if (!file || file->isEmpty()) {
        ctx_.view->setStatus(QStringLiteral("Cancelled."));
        endRun();
        return;
    }

    // "Same as the source" takes the first clip's picture (a left-out file has none).
    SourcePicture source;
    for (const media::MediaInfo& info : build.infos) {
        if (info.readable && info.hasVideo && info.widthPx > 0) {
            source = {info.widthPx, info.heightPx, info.frameRate};
            break;
        }
    }
    // All fields are read now, with "same as source" resolved from the first readable picture
    // found above.
    const RunSettings full = runSettings(run_->settings, run_->appDir, FieldsRead::All, source);
    // endRun() comes first in both failure cases, so the view stops showing a run before the
    // message appears.
    if (full.problem == RunSettings::Problem::NotAnInteger) {
        endRun();
        ctx_.view->setStatus(full.message);
        ctx_.services.messages.showError(full.message);
        return;
    }
    if (full.problem == RunSettings::Problem::Refused) {
        endRun();
        showSaveFailure(full.message);
        return;
    }
    run_->saveSettings = full.settings;
    // Only the first output takes the chosen path; nameBatchOutputs() names the rest.
    run_->outputs.front().path = *file;
    nameBatchOutputs();
    ctx_.view->setStatus(QStringLiteral("Converting video..."));
    startCurrentSave();
}

// The first file takes the chosen name; each other one is named after its
// clip, beside the first, with the chosen name's extension, numbered where the
// name is taken (a file there, a source, an earlier file of the run).
void ConversionRun::nameBatchOutputs() {
    std::vector<Output>& outputs = run_->outputs;
    const QFileInfo chosen(outputs.front().path);
    // If the chosen name has no suffix, the format's default extension is used for the other
    // files.
    const QString extension = chosen.suffix().isEmpty()
                                  ? QString::fromLatin1(run_->format->defaultExtension)
                                  : chosen.suffix();
    QSet<QString> taken;
    for (const Output& output : outputs) {
        taken.insert(QDir::cleanPath(QFileInfo(output.sourcePath).absoluteFilePath()));
    }
    // For example, choosing "D:/out/x.mp4" for sources a.avi and b.avi names the second file
    // "D:/out/b.mp4", or "b (2).mp4" if that name is taken.
    taken.insert(QDir::cleanPath(chosen.absoluteFilePath()));
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        outputs[i].path =
            freePath(chosen.absolutePath(), baseNameOf(outputs[i].sourcePath), extension, taken);
        // Each name given is added to `taken`, so two clips with the same base name get "(2)" and
        // "(3)".
        taken.insert(outputs[i].path);
    }
}

void ConversionRun::startCurrentSave() {
    Output& output = run_->outputs[run_->current];
    // A preview load during the dialog may have replaced the engine's timeline.
    ctx_.engine.setTimeline(output.timeline);
    run_->saving = true;
    // The start time is set only once, at the first file, so the time-left estimate covers the
    // whole run.
    if (run_->startedMs < 0) {
        run_->startedMs = nowMs_();
    }
    // LastError is read before endRun(), and the failure is shown after it.
    if (!startSave_(ctx_.engine, output.path, run_->saveSettings)) {
        const QString reason = ctx_.engine.LastError();
        endRun();
        showSaveFailure(reason);
    }
}

// The whole run's length, taken from each timeline rather than from the engine's reports.
// complete() uses it for the full bar.
double ConversionRun::runLengthSec() const {
    double total = 0;
    for (const Output& output : run_->outputs) {
        total += output.timeline.durationSec();
    }
    return total;
}

QString ConversionRun::timeLeftText(double doneSec, double totalSec) const {
    const qint64 elapsedMs = nowMs_() - run_->startedMs;
    const double fraction = totalSec > 0 ? doneSec / totalSec : 0.0;
    // There is no estimate before any save has started, below 2 % done, within the first second,
    // or when the total is zero.
    if (run_->startedMs < 0 || fraction < kTimeLeftFromFraction || elapsedMs < kTimeLeftFromMs) {
        return {};
    }
    // For example, 10 s elapsed at 20 % done gives 10 × 0.8 / 0.2 = 40 s left. Clamping the
    // fraction at 1 makes anything past the end read as nothing left.
    const double leftSec = double(elapsedMs) / 1000.0 * (1.0 - std::min(1.0, fraction)) / fraction;
    return QStringLiteral("about %1 left").arg(clockText(leftSec));
}

void ConversionRun::processing(double positionSec, double durationSec) {
    if (!run_ || !run_->saving || ctx_.view == nullptr) {
        return;
    }
    // Progress reports set converting_ again, so the preview slider stops following while saving.
    converting_ = true;
    // One bar over the whole run: the files written, this one's report, the rest.
    double laterSec = 0;
    for (std::size_t i = run_->current + 1; i < run_->outputs.size(); ++i) {
        laterSec += run_->outputs[i].timeline.durationSec();
    }
    const double doneSec = run_->doneSec + positionSec;
    // For example, with three 60 s files and the second at 30 s, done = 60 + 30 = 90 and total =
    // 60 + 60 + 60 = 180.
    const double totalSec = run_->doneSec + durationSec + laterSec;
    ctx_.view->setProgress(roundSeconds(doneSec), roundSeconds(totalSec));
    QStringList parts;
    // "file 2 of 3" is shown only for a run with more than one output.
    if (run_->outputs.size() > 1) {
        parts << QStringLiteral("file %1 of %2").arg(run_->current + 1).arg(run_->outputs.size());
    }
    if (const QString left = timeLeftText(doneSec, totalSec); !left.isEmpty()) {
        parts << left;
    }
    ctx_.view->setStatus(parts.isEmpty() ? QStringLiteral("Converting video...")
                                         : QStringLiteral("Converting video... ") +
                                               parts.join(QStringLiteral(", ")));
}

void ConversionRun::complete() {
    if (!run_ || !run_->saving || ctx_.view == nullptr) {
        return;
    }
    // Damaged files are gathered after each file's save, and deduplicated by file name alone.
    for (const QString& file : ctx_.engine.DamagedFiles()) {
        if (const QString name = QFileInfo(file).fileName(); !run_->damaged.contains(name)) {
            run_->damaged << name;
        }
    }
    // A file that is not the last reports nothing here; saveFinished() starts the next one.
    if (run_->current + 1 < run_->outputs.size()) {
        return; // the next file follows when this save has finished
    }
    // The bar stays full: the run is done, not back at its start.
    const int totalSec = std::max(1, roundSeconds(runLengthSec()));
    ctx_.view->setProgress(totalSec, totalSec);
    QStringList notes;
    if (run_->outputs.size() > 1) {
        notes << QStringLiteral("%1 files").arg(run_->outputs.size());
    }
    if (const QString leftOut = leftOutNote(); !leftOut.isEmpty()) {
        notes << leftOut;
    }
    if (!run_->damaged.isEmpty()) {
        notes << QStringLiteral("Damaged parts skipped in: ") +
                     run_->damaged.join(QStringLiteral(", "));
    }
    ctx_.view->setStatus(notes.isEmpty()
                             ? QStringLiteral("Done.")
                             : QStringLiteral("Done. ") + notes.join(QStringLiteral(". ")));
    // Only the first output is offered and later opened by openOutput().
    lastOutput_ = run_->outputs.front().path;
    ctx_.view->offerOutput(lastOutput_);
}

void ConversionRun::saveFinished(bool ok) {
    if (!run_ || !run_->saving) {
        return;
    }
    // The run moves to the next file only after a successful save, with no cancel pending and
    // files left.
    if (ok && !run_->cancelRequested && run_->current + 1 < run_->outputs.size()) {
        // The finished file's timeline length joins doneSec, the base of the progress bar.
        run_->doneSec += run_->outputs[run_->current].timeline.durationSec();
        ++run_->current;
        startCurrentSave();
        return;
    }
    const bool cancelled = run_->cancelRequested;
    // `current` is the index of the file that failed or was cancelled, so it equals the number of
    // files already made.
    const std::size_t written = run_->current;
    const bool batch = run_->outputs.size() > 1;
    // Read before endRun(), because leftOutNote() returns nothing once run_ is gone.
    const QString note = leftOutNote();
    const QString output = run_->outputs.empty() ? QString() : run_->outputs.front().path;
    endRun();
    // The ended_ callback runs on success and on failure, never after a cancel.
    if (ended_ && !cancelled) {
        ended_(output, ok);
    }
    // On success, complete() has already set the status.
    if (ok) {
        return;
    }
    if (cancelled) {
        // A save can end after the page went: nothing to show it on.
        if (ctx_.view != nullptr) {
            // For example, cancelling during the third of five files reads "Cancelled. 2 files
            // made."
            ctx_.view->setStatus(batch && written > 0
                                     ? QStringLiteral("Cancelled. %1 files made.").arg(written)
                                     : QStringLiteral("Cancelled."));
            ctx_.view->setProgress(0, roundSeconds(timelineLengthSec_));
        }
        return;
    }
    // The engine's error comes first and the left-out note follows on a new line. The status shows
    // only the first line, and the program message shows all of it.
    QString reason = ctx_.engine.LastError();
    if (!note.isEmpty()) {
        reason += QStringLiteral("\n") + note;
    }
    showSaveFailure(reason);
}

// `folder` opens the containing folder rather than the file. Nothing opens before a run has
// completed or without an opener.
void ConversionRun::openOutput(bool folder) {
    if (lastOutput_.isEmpty() || ctx_.services.opener == nullptr) {
        return;
    }
    const QFileInfo file(lastOutput_);
    ctx_.services.opener->open(
        QUrl::fromLocalFile(folder ? file.absolutePath() : file.absoluteFilePath()).toString());
}

void ConversionRun::showSaveFailure(const QString& reason) {
    if (ctx_.view != nullptr) {
        ctx_.view->setProgress(0, roundSeconds(timelineLengthSec_));
        // Only the first line of the reason goes into the status.
        ctx_.view->setStatus(QStringLiteral("Fail to save file: ") +
                             reason.section(QLatin1Char('\n'), 0, 0));
    }
    ctx_.programMessage(QStringLiteral("Fail to save file"), reason);
}

void ConversionRun::endRun() {
    run_.reset();
    converting_ = false; // the preview follows play again
    if (ctx_.view != nullptr) {
        ctx_.view->setRunning(false);
        ctx_.view->setListEditable(true);
    }
}

// Empty without a run or without left-out files.
QString ConversionRun::leftOutNote() const {
    if (!run_ || run_->leftOut.isEmpty()) {
        return {};
    }
    return QStringLiteral("Left out, unreadable or too short: ") +
           run_->leftOut.join(QStringLiteral(", "));
}

// --- What a format reads ---------------------------------------------------------

namespace {

// The typed settings with every field that holds no whole number set to its
// value when the page opens, so a half-typed field does not hide the answer.
FormatSettings usableSettings(FormatSettings s) {
    const PanelDefaults d = panelDefaults();
    auto fix = [](QString& text, int fallback) {
        bool ok = false;
        // Base-10 whole numbers only: "640" stays, while "12.5" or an empty text takes the
        // default.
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
    fix(s.videoBitrate, d.videoBitrateKbps);
    fix(s.videoAudioBitrate, d.audioBitrateKbps);
    fix(s.soundBitrate, d.audioBitrateKbps);
    s.fitSize = QStringLiteral("0"); // a size to fit needs the run's length: no plan reads it
    return s;
}

// `field` selects the text to vary and `written` pulls the matching value out of a plan. `picture`
// chooses whether the video or the audio encoder must exist for a value to be shown.
struct FieldProbe {
    QString FormatSettings::*field;
    const char* first;  // two values every format that reads the field
    const char* second; // writes differently
    double (*written)(const media::EncodingPlan&);
    bool picture; // a value of the picture (none in a file without one)
};

// The order must match `uses` in fieldUseOf(); the static_assert there checks only the count. The
// kilobit fields divide the plan's bit rate by 1000.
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
    {&FormatSettings::videoBitrate, "1000", "2000",
     [](const media::EncodingPlan& p) { return double(p.video.bitRate / 1000); }, true},
    {&FormatSettings::videoAudioBitrate, "96", "160",
     [](const media::EncodingPlan& p) { return double(p.audio.bitRate / 1000); }, false},
    {&FormatSettings::soundBitrate, "96", "160",
     [](const media::EncodingPlan& p) { return double(p.audio.bitRate / 1000); }, false},
};

// A WMV profile file as the pool read it.
struct ProfileRead {
    // The path is kept so fieldUseOf() uses the read only when it is the file the settings name.
    std::string path;
    media::WmvProfileLoad load;
};

// The WMV profile file the run would read for these settings; empty for none.
std::string profileFileOf(const RunSettings& run) {
    // Only settings that are ok and of the Wmv kind name a profile file.
    const bool named = run.ok() && run.settings.kind == media::OutputKind::Wmv;
    return named ? run.settings.wmvProfileFile : std::string();
}

// Which fields the format chosen in `typed` reads. Opens no file: a profile
// file the settings name is taken from `profile`, and without it (or when it
// could not be read) nothing is told.
OutputFieldUse fieldUseOf(const FormatSettings& typed, const QString& appDir,
                          const ProfileRead* profile) {
    OutputFieldUse use;
    if (outputFormatAt(typed.formatIndex) == nullptr) {
        return use;
    }
    const FormatSettings base = usableSettings(typed);
    // The plan the run would make from these settings: the same steps, with the
    // profile file taken as the save takes it (videoedit::takeWmvProfile).
    auto planFor = [&](const FormatSettings& s) -> std::optional<media::EncodingPlan> {
        RunSettings run = runSettings(s, appDir, FieldsRead::All);
        // Settings that fail the engine's check give no plan, the same as a save that would
        // refuse.
        if (!run.ok() || !videoedit::checkOutputSettings(run.settings).isEmpty()) {
            return std::nullopt;
        }
        if (const std::string file = profileFileOf(run); !file.empty()) {
            // There is no plan when the read is missing, belongs to another file, or cannot be
            // taken into the settings.
            if (profile == nullptr || profile->path != file ||
                !videoedit::takeWmvProfile(run.settings, profile->load).isEmpty()) {
                return std::nullopt;
            }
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
                        &use.threeGpAudioSampleRate,
                        &use.videoBitrate,
                        &use.videoAudioBitrate,
                        &use.soundBitrate};
    static_assert(std::size(kFieldProbes) == std::size(uses));
    // Each probe plans two copies of the settings that differ only in its field. If both plans
    // write the same value, the format does not read the field. For example, a WMV profile with a
    // fixed size makes 320 and 640 both give its width.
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
        // The value is shown only if the plan encodes that stream at all.
        const bool written =
            probe.picture ? !shown->video.encoder.empty() : !shown->audio.encoder.empty();
        // A value of 0 is no value (a constant quality has no bit rate): the
        // field keeps the user's text.
        if (written && probe.written(*shown) != 0) {
            // The value is rounded to three decimals, so 29.97002997 is shown as 29.97.
            field.shown = generalNumber(std::round(probe.written(*shown) * 1000.0) / 1000.0);
        }
    }
    // On the video panel, "same as source" overrides the probes for width, height and frame rate.
    if (typed.sameAsSource && formatPanelFor(typed.formatIndex) == FormatPanel::Video) {
        for (FieldUse* picture : {&use.width, &use.height, &use.frameRate}) {
            *picture = FieldUse{.read = false, .shown = QStringLiteral("as source")};
        }
    }
    return use;
}

} // namespace

void ConversionRun::askFieldUse(const FormatSettings& typed) {
    // Each question gets a number, so only the latest answer reaches the view.
    const quint64 question = ++fieldUseQuestion_;
    const QString appDir = ctx_.folders().appDir;
    // The probes change no field the profile file's name hangs on: one read serves them all.
    const std::string file =
        profileFileOf(runSettings(usableSettings(typed), appDir, FieldsRead::All));
    // Without a profile file, the answer needs no read and is shown at once.
    if (file.empty()) {
        if (ctx_.view != nullptr) {
            ctx_.view->showFieldUse(fieldUseOf(typed, appDir, nullptr));
        }
        return;
    }
    // The profile file is read through ctx_.beside. The callback copies `typed`, so later edits do
    // not change this answer.
    ctx_.beside(
        [read = readProfile_, file] {
            return ProfileRead{file, read(file)};
        },
        [this, question, typed, appDir](const ProfileRead& profile) {
            if (question != fieldUseQuestion_ || ctx_.view == nullptr) {
                return; // a later question was asked, or the page has gone
            }
            ctx_.view->showFieldUse(fieldUseOf(typed, appDir, &profile));
        });
}

} // namespace conversion
