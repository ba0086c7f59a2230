/*
 * Runs one stream save on a worker thread and brings its progress and end back to the object's
 * thread as queued calls. Each start() makes a fresh Shared holding the stop flag, the latest
 * figures and the worker. The posted lambdas capture that Shared and compare it with shared_, so
 * posts from an earlier save are dropped. busy_ is cleared only by the end post, and the next
 * start() joins the old worker.
 */
#include "retrieval/core/stream_transfer.h"

#include "media/stream_save.h"
#include "platform/settings_store.h"
#include "platform/user_options.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

namespace retrieval {

// Held through shared_ptr so the worker and its queued posts keep it alive after start() replaces
// shared_.
struct StreamTransfer::Shared {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    media::StreamProgress latest;
    bool progressPosted = false;
    std::thread worker;
};

StreamTransfer::StreamTransfer(QObject* parent) : QObject(parent) {}

// Setting stop before joining lets the save end early; the join keeps `self` valid for every post
// the worker makes.
StreamTransfer::~StreamTransfer() {
    if (shared_) {
        shared_->stop = true;
        if (shared_->worker.joinable()) {
            shared_->worker.join();
        }
    }
}

bool StreamTransfer::start(const QString& address, Format format, const QString& outputPath,
                           const QByteArray& manifest) {
    if (busy_) {
        return false;
    }
    // busy_ being false means the end post already ran, so this join only waits for the worker to
    // return; a joinable std::thread destroyed with the old Shared would terminate the program.
    if (shared_ && shared_->worker.joinable()) {
        shared_->worker.join(); // the last save has already reported its end
    }
    busy_ = true;
    shared_ = std::make_shared<Shared>();
    media::StreamSaveOptions options;
    options.address = address.toStdString();
    options.format = format == Format::Hls ? media::StreamFormat::Hls : media::StreamFormat::Dash;
    options.outputPath = outputPath.toStdString();
    options.manifest = manifest.toStdString();
    options.stop = &shared_->stop;
    options.retryPausesMs = retryPausesMs_;
    platform::UserSettingsStore settings; // read at each start: a change applies to the next
    options.partsAtOnce = platform::readOption(settings, platform::options::PartsAtOnce);
    const std::shared_ptr<Shared> shared = shared_;
    // The destructor joins the worker, so `self` outlives every post; a post
    // still queued when the object goes is dropped with it.
    StreamTransfer* self = this;
    // Coalescing: three reports arriving before the owner's thread runs give one post, which emits
    // the third report's figures.
    options.progress = [shared, self](const media::StreamProgress& p) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->latest = p;
        if (shared->progressPosted) {
            return;
        }
        shared->progressPosted = true;
        QMetaObject::invokeMethod(
            self,
            [shared, self] {
                media::StreamProgress latest;
                {
                    std::lock_guard<std::mutex> lock(shared->mutex);
                    latest = shared->latest;
                    // Clearing the flag under the lock lets the next report post again.
                    shared->progressPosted = false;
                }
                // A post queued by an earlier save before start() replaced shared_ emits nothing.
                if (self->shared_ == shared) {
                    emit self->progress(qint64(latest.streamSec * 1000),
                                        qint64(latest.durationSec * 1000), latest.bytesWritten);
                }
            },
            Qt::QueuedConnection);
    };
    // options.stop points into this Shared, which the captured `shared` keeps alive for the whole
    // save.
    shared_->worker = std::thread([options = std::move(options), shared, self] {
        const media::StreamSaveResult saved = media::saveStream(options);
        StreamTransferResult result;
        switch (saved.outcome) {
        case media::StreamSaveResult::Outcome::Complete:
            result.outcome = StreamTransferResult::Outcome::Complete;
            break;
        case media::StreamSaveResult::Outcome::Stopped:
            result.outcome = StreamTransferResult::Outcome::Stopped;
            break;
        case media::StreamSaveResult::Outcome::Protected:
            result.outcome = StreamTransferResult::Outcome::Protected;
            break;
        case media::StreamSaveResult::Outcome::Failed:
            result.outcome = StreamTransferResult::Outcome::Failed;
            break;
        }
        result.error = QString::fromStdString(saved.error);
        result.extension = QString::fromStdString(saved.extension);
        result.live = saved.live;
        result.bytesWritten = saved.last.bytesWritten;
        result.variant = QString::fromStdString(saved.variant);
        result.fellBack = saved.fellBack;
        result.gapsSec = saved.gapsSec;
        QMetaObject::invokeMethod(
            self,
            [shared, self, result] {
                if (self->shared_ != shared) {
                    return;
                }
                // Cleared only here, on the owner's thread, so busy() stays true until `finished`
                // is emitted.
                self->busy_ = false;
                emit self->finished(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// Only raises the flag; the worker's end post later emits `finished`.
void StreamTransfer::stop() {
    if (busy_ && shared_) {
        shared_->stop = true;
    }
}

} // namespace retrieval
