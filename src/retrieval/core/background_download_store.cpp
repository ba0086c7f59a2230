#include "retrieval/core/background_download_store.h"

#include <future>

namespace retrieval {

BackgroundDownloadStore::BackgroundDownloadStore(Opener open, QObject* parent) : QObject(parent) {
    thread_ = std::thread([this, open = std::move(open)] { work(open); });
}

BackgroundDownloadStore::~BackgroundDownloadStore() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundDownloadStore::load() {
    post([this](DownloadStore& store) {
        std::vector<StoredDownload> rows = store.loadAll();
        QMetaObject::invokeMethod(
            this, [this, rows = std::move(rows)] { emit rowsLoaded(rows); }, Qt::QueuedConnection);
    });
}

void BackgroundDownloadStore::add(const StoredDownload& row) {
    post([row](DownloadStore& store) { store.add(row); });
}

void BackgroundDownloadStore::update(const StoredDownload& row) {
    post([row](DownloadStore& store) { store.update(row); });
}

void BackgroundDownloadStore::remove(quint64 id) {
    post([id](DownloadStore& store) { store.remove(id); });
}

void BackgroundDownloadStore::reorder(std::vector<quint64> idsInOrder) {
    post([ids = std::move(idsInOrder)](DownloadStore& store) { store.reorder(ids); });
}

void BackgroundDownloadStore::flush() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> applied = done->get_future();
    post([done](DownloadStore&) { done->set_value(); });
    applied.wait();
}

void BackgroundDownloadStore::post(Job job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundDownloadStore::passNotice(DownloadStore& store) {
    const QString text = store.takeNotice();
    if (!text.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, text] { emit notice(text); }, Qt::QueuedConnection);
    }
}

void BackgroundDownloadStore::work(Opener open) {
    // The store, its connection and its lock live and die on this thread.
    std::unique_ptr<DownloadStore> store = open();
    passNotice(*store);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                break; // stopping, and every change is applied
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(*store);
        passNotice(*store);
    }
}

} // namespace retrieval
