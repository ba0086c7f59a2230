/*
 * Drives the preview pane. load builds a one-clip timeline of the whole file on the pool. When
 * that answer is still the latest, it is handed to the engine and the facts, slider, time and
 * marks are filled. loadedPath_, loadedDurationSec_ and the picture and sound flags come only from
 * that answer, so play, position and time never open a file. The engine's playing reports move the
 * slider. showingPosition_ keeps those moves from turning into seeks.
 */
#include "conversion/core/conversion_preview.h"

#include <QFileInfo>

#include <algorithm>

namespace conversion {

void ConversionPreview::load(const QString& path, std::optional<double> startSec,
                             std::optional<double> endSec) {
    // Renewed before the job starts, so answers from every earlier load are left out.
    generation_.renew();
    // The preview holds the whole file (its exact length, not the row's End).
    ctx_.besideLatest(
        generation_,
        [path] {
            ClipSpan whole;
            whole.path = path;
            // With no end set and no rounding, the whole file plays to its exact length.
            return buildTimeline({whole});
        },
        [this, path, startSec, endSec](TimelineBuild build) {
            // A later click loads another row: this answer was left out then.
            if (ctx_.view == nullptr) {
                return;
            }
            // One span was given, and buildTimeline pushes an info for every span, so front
            // exists.
            const media::MediaInfo& info = build.infos.front();
            loadedPath_ = path;
            loadedDurationSec_ = info.durationSec;
            // A picture needs both a video stream and a video clip the timeline accepted; the same
            // goes for sound.
            loadedHasPicture_ = info.hasVideo && !build.timeline.videoClips().empty();
            loadedHasSound_ = info.hasAudio && !build.timeline.audioClips().empty();
            ctx_.view->showClipFacts(
                ClipFacts{FormatDuration(info.durationSec), path, generalNumber(info.frameRate),
                          QString::number(info.widthPx), QString::number(info.heightPx)});
            ctx_.engine.setTimeline(std::move(build.timeline));
            ctx_.engine.PreparePreview();
            ctx_.engine.Stop();
            // The preview stands at the start of the new clip: so does the slider.
            showSliderPosition(roundSeconds(info.durationSec), 0);
            showTime(0);
            // The marks are those the row had when load was called.
            markStartSec_ = startSec;
            markEndSec_ = endSec;
            ctx_.view->showMarks(markStartSec_, markEndSec_);
        });
}

void ConversionPreview::setMarks(std::optional<double> startSec, std::optional<double> endSec) {
    markStartSec_ = startSec;
    markEndSec_ = endSec;
    // Marks are stored even with nothing loaded, but shown only with a clip loaded.
    if (ctx_.view != nullptr && !loadedPath_.isEmpty()) {
        ctx_.view->showMarks(markStartSec_, markEndSec_);
    }
}

std::optional<double> ConversionPreview::positionSec() const {
    if (loadedPath_.isEmpty()) {
        return std::nullopt;
    }
    // Example: an engine position of 61.2 in a 60.4 s clip gives 60.4.
    return std::clamp(ctx_.engine.previewPositionSec(), 0.0, loadedDurationSec_);
}

void ConversionPreview::clear() {
    generation_.renew(); // a load still under way is dropped too
    loadedPath_.clear();
    loadedDurationSec_ = 0;
    loadedHasPicture_ = false;
    loadedHasSound_ = false;
    markStartSec_.reset();
    markEndSec_.reset();
    playState_ = PlayState::Stop;
    // An empty preview takes its picture off the screen.
    ctx_.engine.setTimeline({});
    // The engine gets an empty timeline, so it has nothing to show.
    ctx_.engine.PreparePreview();
    if (ctx_.view == nullptr) {
        return;
    }
    const QString none = QStringLiteral("-");
    ctx_.view->showClipFacts(ClipFacts{none, QString(), none, none, none});
    ctx_.view->setPlayCaption(QStringLiteral("Play"));
    // The slider keeps its range and goes back to 0.
    showSliderPosition(ctx_.view->sliderMaximum(), 0);
    ctx_.view->showPreviewTime(QString());
    ctx_.view->showMarks(std::nullopt, std::nullopt);
}

void ConversionPreview::playOrStop() {
    ConverterView* view = ctx_.view;
    if (view == nullptr) {
        return;
    }
    // While playing, the same action stops.
    if (playState_ == PlayState::Play) {
        ctx_.engine.Stop();
        playState_ = PlayState::Stop;
        view->setPlayCaption(QStringLiteral("Play"));
        return;
    }
    if (loadedPath_.isEmpty()) {
        ctx_.programMessage(QStringLiteral("Please select video/image file first"));
        return;
    }
    // Without a picture, play shows nothing: say why instead of pretending.
    if (!loadedHasPicture_) {
        const QString name = QFileInfo(loadedPath_).fileName();
        if (!loadedHasSound_) {
            ctx_.programMessage(
                QStringLiteral("Nothing to play: no picture or sound could be read from %1")
                    .arg(name));
            return;
        }
        // A sound-only file plays only when the engine has a sound device.
        if (!ctx_.engine.hasSoundDevice()) {
            ctx_.programMessage(
                QStringLiteral(
                    "Nothing to play: %1 holds only sound, and no sound device was found")
                    .arg(name));
            return;
        }
    }
    // Measured when the clip was loaded: nothing is opened here.
    view->setSliderMaximum(roundSeconds(loadedDurationSec_));
    ctx_.engine.Play();
    playState_ = PlayState::Play;
    view->setPlayCaption(QStringLiteral("Stop"));
}

void ConversionPreview::playing(double currentSec, bool converting) {
    ConverterView* view = ctx_.view;
    if (converting || view == nullptr) {
        return;
    }
    // Example: 59.6 s into the clip puts the slider at 60.
    showSliderPosition(view->sliderMaximum(), roundSeconds(currentSec));
    showTime(currentSec);
    // Reaching the slider's maximum counts as the end. Example: a 59.6 s clip has maximum 60, so a
    // report at 59.5 rounds to 60 and ends playback.
    if (view->sliderPosition() == view->sliderMaximum()) {
        // The end: ready to play again from the start, where the slider goes too.
        ctx_.engine.PreparePreview();
        ctx_.engine.Stop();
        playState_ = PlayState::Stop;
        view->setPlayCaption(QStringLiteral("Play"));
        showSliderPosition(view->sliderMaximum(), 0);
        showTime(0);
    }
}

void ConversionPreview::seek(int positionSec) {
    if (showingPosition_) {
        return; // the slider follows the preview; it does not steer it
    }
    ctx_.engine.Seek(double(positionSec));
    showTime(positionSec);
}

void ConversionPreview::showTime(double positionSec) {
    if (ctx_.view == nullptr || loadedPath_.isEmpty()) {
        return;
    }
    // The clip's rounded length decides whether hours are shown, for both the position and the
    // length.
    const bool hours = roundSeconds(loadedDurationSec_) >= 3600;
    // The shown position never passes the length.
    ctx_.view->showPreviewTime(clockText(std::min(positionSec, loadedDurationSec_), hours) +
                               QStringLiteral(" / ") + clockText(loadedDurationSec_, hours));
}

void ConversionPreview::showSliderPosition(int maximumSec, int positionSec) {
    // While these two calls run, any seek they cause returns early in seek.
    showingPosition_ = true;
    ctx_.view->setSliderMaximum(maximumSec);
    ctx_.view->setSliderPosition(positionSec);
    showingPosition_ = false;
}

} // namespace conversion
