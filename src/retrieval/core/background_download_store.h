#pragma once

// Runs a download store on a thread of its own, so opening the file, reading
// the list and writing each change never hold up the UI thread. Changes are
// applied in the order they are handed in; what comes back (the rows, notices
// for the user) arrives on the owner's thread through one queued call each.
//
// The writer never falls behind for long: it takes every change waiting at
// once and applies them in one go, dropping those a later one makes moot (an
// order followed by another order, a row's cells changed again or removed),
// so under any churn a change reaches the file within about one such go.

#include "retrieval/core/download_store.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace retrieval {

class BackgroundDownloadStore : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<std::unique_ptr<DownloadStore>()>;

    // Starts the thread, which first opens the store with the opener.
    explicit BackgroundDownloadStore(Opener open, QObject* parent = nullptr);
    // Applies every change handed in so far, then closes the store.
    ~BackgroundDownloadStore() override;

    // Reads every row; rowsLoaded carries them back.
    void load();
    void add(const StoredDownload& row);
    void update(const StoredDownload& row);
    void remove(quint64 id);
    void reorder(std::vector<quint64> idsInOrder);
    // Waits until every change handed in so far is applied. Never on the UI
    // thread of the program; for tests and measurements.
    void flush();

signals:
    void rowsLoaded(const std::vector<retrieval::StoredDownload>& rows);
    // Something the user should be told about the list, once.
    void notice(const QString& text);

private:
    struct Job {
        enum class Kind { Add, Update, Remove, Reorder, Other } kind = Kind::Other;
        StoredDownload row;                        // Add, Update
        quint64 id = 0;                            // Remove
        std::vector<quint64> order;                // Reorder
        std::function<void(DownloadStore&)> other; // reads the store: load, flush
    };
    void post(Job job);
    void apply(std::deque<Job>& jobs, DownloadStore& store);
    void work(Opener open);
    void passNotice(DownloadStore& store);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace retrieval
