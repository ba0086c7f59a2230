#include "conversion/core/conversion_controller.h"

namespace conversion {

ConversionController::ConversionController(ConversionServices services, QObject* parent)
    : QObject(parent), ctx_(*this, services), list_(ctx_), run_(ctx_), preview_(ctx_) {
    videoedit::VideoEdit* engine = &ctx_.engine;
    connect(engine, &videoedit::VideoEdit::OnProcessing, this,
            &ConversionController::VideoEdit1Processing);
    connect(engine, &videoedit::VideoEdit::OnComplete, this,
            &ConversionController::VideoEdit1Complete);
    connect(engine, &videoedit::VideoEdit::saveFinished, this,
            [this](bool ok) { run_.saveFinished(ok); });
    connect(engine, &videoedit::VideoEdit::OnPlaying, this,
            &ConversionController::VideoEdit1Playing);
}

ConversionController::~ConversionController() {
    // Before any part goes: a job's result is queued to this object.
    ctx_.waitForWork();
}

void ConversionController::startUp(const QString& appDir) {
    preview_.stop();
    run_.startUp(appDir);
}

// --- The conversion list -------------------------------------------------------

void ConversionController::mxTPButton11Click() {
    if (list_.addFromDialog()) {
        ListView1Click();
    }
}

void ConversionController::mxTPButton12Click() {
    quint64 deleted = 0;
    if (!list_.deleteSelected(&deleted)) {
        return;
    }
    if (previewRowId_ && *previewRowId_ == deleted) {
        // The previewed clip has left the list: its picture and facts go too.
        previewRowId_.reset();
        preview_.clear();
    }
    ListView1Click();
}

void ConversionController::mxMSButton2Click() {
    if (list_.moveSelected(-1)) {
        ListView1Click();
    }
}

void ConversionController::mxMSButton3Click() {
    if (list_.moveSelected(+1)) {
        ListView1Click();
    }
}

void ConversionController::ListView1Click() {
    if (const std::optional<QString> path = list_.selectedPath()) {
        previewRowId_ = list_.selectedId();
        preview_.load(*path);
    }
}

// --- The conversion run ---------------------------------------------------------

void ConversionController::mxImageButton3Click(const FormatSettings& settings, OutputMode mode) {
    // The button reads "Cancel conversion" while a run goes on.
    if (run_.running()) {
        run_.cancel();
    } else {
        run_.start(settings, list_.spans(), mode);
    }
}

void ConversionController::VideoEdit1Processing(double iCurPos, double iDuration) {
    run_.processing(iCurPos, iDuration);
}

void ConversionController::VideoEdit1Complete() {
    run_.complete();
}

// --- The preview ----------------------------------------------------------------

void ConversionController::VideoEdit1Playing(double iCurrent) {
    preview_.playing(iCurrent, run_.converting());
}

std::optional<StoredOutputBar> ConversionController::storedOutputBar() const {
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
