/*
 * Routes the page's actions and the engine's signals to the list, run and preview parts. The
 * preview loads asynchronously, so the controller remembers which row id it was last asked to
 * show. Deletions and mark edits reach that row by id. Marks are accepted only when no run is
 * going on and the preview has finished loading that row's file. The output bar is kept in the
 * services' settings store, when one exists.
 */
#include "conversion/core/conversion_controller.h"

namespace conversion {

ConversionController::ConversionController(ConversionServices services, QObject* parent)
    : QObject(parent), ctx_(*this, services), list_(ctx_), run_(ctx_), preview_(ctx_) {
    videoedit::VideoEdit* engine = &ctx_.engine;
    connect(engine, &videoedit::VideoEdit::OnProcessing, this, &ConversionController::runProgress);
    connect(engine, &videoedit::VideoEdit::OnComplete, this, &ConversionController::runFinished);
    connect(engine, &videoedit::VideoEdit::saveFinished, this,
            [this](bool ok) { run_.saveFinished(ok); });
    connect(engine, &videoedit::VideoEdit::OnPlaying, this, &ConversionController::previewPlaying);
    // The run reports a run that ended by itself through this handler; it becomes the runEnded
    // signal.
    run_.setEndedHandler([this](const QString& file, bool ok) { emit runEnded(file, ok); });
    // Every programMessage call, from any part, ends with programMessageClosed emitted here.
    ctx_.afterMessage = [this] { emit programMessageClosed(); };
}

ConversionController::~ConversionController() {
    // Before any part goes: a job's result is queued to this object.
    ctx_.waitForWork();
}

void ConversionController::startUp(const QString& appDir) {
    // The preview is stopped before the run part prepares its own start-up state.
    preview_.stop();
    run_.startUp(appDir);
}

// --- The conversion list -------------------------------------------------------

void ConversionController::addClips() {
    if (list_.addFromDialog()) {
        selectClip();
    }
}

void ConversionController::deleteClips() {
    quint64 deleted = 0;
    if (!list_.deleteSelected(&deleted)) {
        return;
    }
    // Only deleting the previewed row empties the preview. Deleting another row leaves it as it
    // is, and selectClip then loads whatever row the view selects now.
    if (previewRowId_ && *previewRowId_ == deleted) {
        // The previewed clip has left the list: its picture and facts go too.
        previewRowId_.reset();
        preview_.clear();
    }
    selectClip();
}

void ConversionController::moveClipUp() {
    if (list_.moveSelected(-1)) {
        selectClip();
    }
}

void ConversionController::moveClipDown() {
    if (list_.moveSelected(+1)) {
        selectClip();
    }
}

void ConversionController::selectClip() {
    if (const std::optional<QString> path = list_.selectedPath()) {
        // The id is taken now, but the preview's loadedPath changes only when the pool answers.
        // Until then markedRow refuses marks for this row. With nothing selected, the previous id
        // stays.
        previewRowId_ = list_.selectedId();
        const ConversionList::Marks marks = list_.marksOf(*previewRowId_);
        preview_.load(*path, marks.startSec, marks.endSec);
    }
}

// --- The marks ------------------------------------------------------------------

std::optional<quint64> ConversionController::markedRow() {
    if (run_.running()) {
        return std::nullopt; // the list is not edited while a run goes on
    }
    const std::optional<QString> path =
        previewRowId_ ? list_.pathOf(*previewRowId_) : std::optional<QString>();
    // Refused if the row is gone, or the preview still shows another file (a load still pending,
    // or never loaded).
    if (!path || preview_.loadedPath() != *path) {
        ctx_.programMessage(QStringLiteral("Please select video/image file first"));
        return std::nullopt;
    }
    return previewRowId_;
}

void ConversionController::showMarksOf(quint64 rowId) {
    const ConversionList::Marks marks = list_.marksOf(rowId);
    preview_.setMarks(marks.startSec, marks.endSec);
}

void ConversionController::setClipStart() {
    if (const std::optional<quint64> row = markedRow()) {
        // A preview with nothing loaded counts as position 0, which for a start mark clears it. An
        // empty answer means the mark was set.
        if (const QString refused = list_.setStart(*row, preview_.positionSec().value_or(0.0));
            !refused.isEmpty()) {
            ctx_.programMessage(refused);
            return;
        }
        // The preview shows the marks as the list kept them, not the position asked for.
        showMarksOf(*row);
    }
}

void ConversionController::setClipEnd() {
    if (const std::optional<quint64> row = markedRow()) {
        if (const QString refused = list_.setEnd(*row, preview_.positionSec().value_or(0.0));
            !refused.isEmpty()) {
            ctx_.programMessage(refused);
            return;
        }
        showMarksOf(*row);
    }
}

void ConversionController::clearClipMarks() {
    if (const std::optional<quint64> row = markedRow()) {
        list_.clearMarks(*row);
        showMarksOf(*row);
    }
}

void ConversionController::askFieldUse(const FormatSettings& typed) {
    const OutputFormat* format = outputFormatAt(typed.formatIndex);
    // An unknown format index gives no format, so the Part column then stops naming copy starts.
    list_.setKeepsStreams(format != nullptr && (format->kind == media::OutputKind::KeepMkv ||
                                                format->kind == media::OutputKind::KeepMp4));
    run_.askFieldUse(typed);
}

// --- The conversion run ---------------------------------------------------------

void ConversionController::toggleConversion(const FormatSettings& settings, OutputMode mode) {
    // The button reads "Cancel conversion" while a run goes on.
    if (run_.running()) {
        run_.cancel();
    } else {
        // The spans are taken from the list now; later list edits do not reach a run already
        // started.
        run_.start(settings, list_.spans(), mode);
    }
}

void ConversionController::runProgress(double iCurPos, double iDuration) {
    run_.processing(iCurPos, iDuration);
}

void ConversionController::runFinished() {
    run_.complete();
}

// --- The preview ----------------------------------------------------------------

void ConversionController::previewPlaying(double iCurrent) {
    // The preview is told when a conversion goes on, so it leaves the slider alone then.
    preview_.playing(iCurrent, run_.converting());
}

std::optional<StoredOutputBar> ConversionController::storedOutputBar() const {
    // With no settings store, nothing is loaded or stored.
    if (ctx_.services.settings == nullptr) {
        return std::nullopt;
    }
    return loadOutputBar(*ctx_.services.settings);
}

void ConversionController::rememberOutputBar(const StoredOutputBar& bar) {
    if (ctx_.services.settings != nullptr) {
        storeOutputBar(*ctx_.services.settings, bar);
    }
}

} // namespace conversion
