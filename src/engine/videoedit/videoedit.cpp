#include "videoedit.h"

#include "media/render.h"

#include <utility>

namespace videoedit {

namespace {

QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

VideoEdit::VideoEdit(QObject* parent)
    : QObject(parent), progress_(*this, [this](std::pair<double, double> position) {
          emit OnProcessing(position.first, position.second);
      }) {
    connect(&preview_, &PreviewPlayer::playing, this, &VideoEdit::OnPlaying);
}

VideoEdit::~VideoEdit() {
    if (cancel_) {
        cancel_->store(true);
    }
    saver_.waitForWork();
    // A save that ended while its report was still on the way leaves nothing behind.
    if (!staged_.empty()) {
        media::discardStaged(staged_);
    }
}

CompressorCollection VideoEdit::VideoCompressors() const {
    return CompressorCollection::aviVideo();
}

CompressorCollection VideoEdit::AudioCompressors() const {
    return CompressorCollection::aviAudio();
}

void VideoEdit::ClearTimeline() {
    timeline_.clear();
}

double VideoEdit::GetTimelineDuration() const {
    return timeline_.durationSec();
}

void VideoEdit::Cancel() {
    if (saving_ && cancel_) {
        cancel_->store(true);
    }
}

QString VideoEdit::cannotStart(const QString& path) const {
    if (saving_) {
        // The running save keeps its own error text; this one only reports why it refused.
        return "another save is still running";
    }
    if (path.isEmpty()) {
        return "no output file name";
    }
    if (timeline_.empty() || timeline_.durationSec() <= 0) {
        return "the timeline is empty";
    }
    return {};
}

bool VideoEdit::startSave(const QString& path, media::OutputSettings settings) {
    if (const QString refusal = cannotStart(path); !refusal.isEmpty()) {
        lastError_ = refusal;
        return false;
    }
    if (const QString error = checkOutputSettings(settings); !error.isEmpty()) {
        lastError_ = error;
        return false;
    }

    saving_ = true;
    lastError_.clear();
    damagedFiles_.clear();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    emit saveStarted();

    // The save owns copies of everything it reads and reaches this object only
    // through its answer and the progress mailbox; the destructor waits for it.
    const std::string output = path.toStdString();
    saver_.run(
        [this, timeline = timeline_, settings = std::move(settings), output,
         cancel = cancel_]() mutable {
            media::RenderObserver observer;
            observer.progress = [this](double positionSec, double durationSec) {
                progress_.post({positionSec, durationSec});
            };
            // A named profile file is read here, not on the owner's thread.
            media::RenderResult result;
            if (const QString profileError = readWmvProfileFile(settings);
                !profileError.isEmpty()) {
                result.error = profileError.toStdString();
            } else {
                result = media::renderStaged(timeline, settings, output, observer, cancel.get());
            }
            staged_ = result.stagedPath; // read by the owner once the save has answered
            return result;
        },
        [this, output](const media::RenderResult& result) {
            damagedFiles_.clear();
            for (const std::string& file : result.damagedFiles) {
                damagedFiles_ << fromStd(file);
            }
            finish(result.ok, result.cancelled, fromStd(result.error), result.stagedPath, output);
        });
    return true;
}

void VideoEdit::finish(bool ok, bool cancelled, QString error, const std::string& stagedPath,
                       const std::string& outputPath) {
    staged_.clear(); // handled below
    // The finished file is put in place here, on the thread that cancels, so a
    // Cancel that came after the encoder was done still leaves no file.
    if (ok && cancel_ && cancel_->load()) {
        media::discardStaged(stagedPath);
        ok = false;
        cancelled = true;
    } else if (ok) {
        std::string commitError;
        if (!media::commitStaged(stagedPath, outputPath, commitError)) {
            ok = false;
            error = fromStd(commitError);
        }
    }
    saving_ = false;
    if (ok) {
        lastError_.clear();
    } else if (cancelled) {
        lastError_ = "the save was cancelled";
    } else {
        lastError_ = error.isEmpty() ? QString("the file could not be written") : error;
    }
    if (ok) {
        emit OnComplete();
    }
    emit saveFinished(ok);
}

bool VideoEdit::PreparePreview() {
    return preview_.load(timeline_);
}

void VideoEdit::Play() {
    preview_.play();
}

void VideoEdit::Stop() {
    preview_.stop();
}

void VideoEdit::Seek(double seconds) {
    preview_.seek(seconds);
}

} // namespace videoedit
