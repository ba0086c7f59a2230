#include "retrieval/core/background_download_store.h"

#include "platform/beside.h"

#include <future>
#include <unordered_set>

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
    Job job;
    job.other = [this](DownloadStore& store) {
        std::vector<StoredDownload> rows = store.loadAll();
        platform::answerOn(*this, [this, rows = std::move(rows)] { emit rowsLoaded(rows); });
    };
    post(std::move(job));
}

void BackgroundDownloadStore::add(const StoredDownload& row) {
    Job job;
    job.kind = Job::Kind::Add;
    job.row = row;
    post(std::move(job));
}

void BackgroundDownloadStore::update(const StoredDownload& row) {
    Job job;
    job.kind = Job::Kind::Update;
    job.row = row;
    post(std::move(job));
}

void BackgroundDownloadStore::remove(quint64 id) {
    Job job;
    job.kind = Job::Kind::Remove;
    job.id = id;
    post(std::move(job));
}

void BackgroundDownloadStore::reorder(std::vector<quint64> idsInOrder) {
    Job job;
    job.kind = Job::Kind::Reorder;
    job.order = std::move(idsInOrder);
    post(std::move(job));
}

void BackgroundDownloadStore::flush() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> applied = done->get_future();
    Job job;
    job.other = [done](DownloadStore&) { done->set_value(); };
    post(std::move(job));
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
        platform::answerOn(*this, [this, text] { emit notice(text); });
    }
}

// Applies the waiting jobs in order: each run of changes between two jobs
// that read the store goes in one go, less the changes a later one in the same
// run makes moot. A later order lists every row the list then has, so it
// places them all; a row's update holds all its cells.
void BackgroundDownloadStore::apply(std::deque<Job>& jobs, DownloadStore& store) {
    while (!jobs.empty()) {
        if (jobs.front().kind == Job::Kind::Other) {
            jobs.front().other(store);
            jobs.pop_front();
            passNotice(store);
            continue;
        }
        std::size_t end = 0;
        while (end < jobs.size() && jobs[end].kind != Job::Kind::Other) {
            ++end;
        }
        std::vector<bool> moot(end, false);
        bool laterOrder = false;
        std::unordered_set<quint64> changedLater; // updated or removed further on
        for (std::size_t i = end; i-- > 0;) {
            Job& job = jobs[i];
            switch (job.kind) {
            case Job::Kind::Reorder:
                moot[i] = laterOrder;
                laterOrder = true;
                break;
            case Job::Kind::Update:
                moot[i] = !changedLater.insert(job.row.id).second;
                break;
            case Job::Kind::Remove:
                changedLater.insert(job.id);
                break;
            case Job::Kind::Add:
                changedLater.erase(job.row.id); // an update before its add is not moot
                break;
            case Job::Kind::Other:
                break;
            }
        }
        store.applyTogether([&] {
            for (std::size_t i = 0; i < end; ++i) {
                if (moot[i]) {
                    continue;
                }
                const Job& job = jobs[i];
                switch (job.kind) {
                case Job::Kind::Add:
                    store.add(job.row);
                    break;
                case Job::Kind::Update:
                    store.update(job.row);
                    break;
                case Job::Kind::Remove:
                    store.remove(job.id);
                    break;
                case Job::Kind::Reorder:
                    store.reorder(job.order);
                    break;
                case Job::Kind::Other:
                    break;
                }
            }
        });
        jobs.erase(jobs.begin(), jobs.begin() + std::ptrdiff_t(end));
        passNotice(store);
    }
}

void BackgroundDownloadStore::work(Opener open) {
    // The store, its connection and its lock live and die on this thread.
    std::unique_ptr<DownloadStore> store = open();
    passNotice(*store);
    for (;;) {
        std::deque<Job> waiting;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                break; // stopping, and every change is applied
            }
            waiting.swap(jobs_);
        }
        apply(waiting, *store);
    }
}

} // namespace retrieval
