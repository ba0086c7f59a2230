#pragma once

// The preview: loading a row's whole file (built on the pool; a load that a
// later one replaced is dropped), the play state, seeking and the slider that
// follows the engine's OnPlaying.

#include "conversion/core/conversion_context.h"

#include <optional>

class QVideoSink;

namespace conversion {

class ConversionPreview {
public:
    explicit ConversionPreview(ConversionContext& context) : ctx_(context) {}

    void stop() { playState_ = PlayState::Stop; }
    // `startSec` and `endSec`: the clip's marks, drawn once it is shown.
    void load(const QString& path, std::optional<double> startSec = std::nullopt,
              std::optional<double> endSec = std::nullopt);
    // Nothing loaded any more: no picture, no clip facts, and Play asks for a
    // file (the loaded row was deleted).
    void clear();
    void playOrStop();
    // While a run converts, the slider does not follow.
    void playing(double currentSec, bool converting);
    void seek(int positionSec);
    void setVideoSink(QVideoSink* sink) { ctx_.engine.setPreviewVideoSink(sink); }
    // The loaded clip's marks changed: drawn on the slider at once.
    void setMarks(std::optional<double> startSec, std::optional<double> endSec);
    // Where the preview stands in the loaded file; nothing when none is loaded.
    std::optional<double> positionSec() const;

    PlayState playState() const { return playState_; }
    QString loadedPath() const { return loadedPath_; }

private:
    // Moves the slider to what the preview shows, without seeking the preview.
    void showSliderPosition(int maximumSec, int positionSec);
    void showTime(double positionSec);

    ConversionContext& ctx_;
    PlayState playState_ = PlayState::Stop;
    QString loadedPath_;
    double loadedDurationSec_ = 0;
    bool loadedHasPicture_ = false;
    bool loadedHasSound_ = false;
    bool showingPosition_ = false;
    std::optional<double> markStartSec_, markEndSec_;
    platform::Generation generation_;
};

} // namespace conversion
