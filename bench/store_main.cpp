// chbench-store: the download list's store on a file of many rows.
//
//   chbench-store fill FOLDER ROWS   stores ROWS rows (half done, half pending)
//   chbench-store startup FOLDER     start-up until the download list (the real
//                                    queue and list model) shows the stored rows
//   chbench-store idle MS            an event loop that only ticks, as long
//   chbench-store change FOLDER      single-row changes through the store
//   chbench-store sqlite FOLDER      the same read and changes in bare SQLite
//   chbench-store churn FOLDER SECONDS  the list under heavy churn through the
//                                    background store: every 5 ms a new order of
//                                    all rows, a delete, an append and a row's
//                                    update; every 100 ms a probe waits until
//                                    all changes handed in before it are in the
//                                    file ("churn lag_max_ms=<worst wait> ...")
//
// Each prints one line: "<mode> name=value ...". The UI thread's longest
// stall is the longest gap between two ticks of a 5 ms timer, less 5 ms.

#include "platform/shell_opener.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/sqlite_download_store.h"
#include "retrieval/ui/download_list_model.h"

#include "list_page_stand_in.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Period of the Ticker's timer and the pause between churn steps; Ticker subtracts it, so a tick
// that comes on time counts as a stall of 0.
constexpr int kTickMs = 5;
// Number of timed adds (and, in change, updates) per run, so each percentile is over 300 samples:
// the median is index 150, p95 index 285.
constexpr int kChanges = 300;

using retrieval::DownloadState;
using retrieval::StoredDownload;

// Rows come only from the id, so repeated runs write the same data. Even ids are Done with a file
// path; odd ids keep StoredDownload's default state, a part path and progress id % 100. Example:
// id 7 gives progress 7, letter 'a'+7 = 'h' in the url, and sizeBytes 10,007,000.
StoredDownload benchRow(quint64 id) {
    StoredDownload row;
    row.id = id;
    row.url = QStringLiteral("https://video.example.test/watch/stream?id=%1&itag=22&sig=").arg(id) +
              QString(40, QLatin1Char('a' + char(id % 26)));
    row.sizeBytes = 10'000'000 + qint64(id) * 1000;
    row.addedMs = 1'760'000'000'000 + qint64(id);
    if (id % 2 == 0) {
        row.state = DownloadState::Done;
        row.progressPercent = 100;
        row.filePath = QStringLiteral("/home/user/clipharbor/flv/flv%1video.flv").arg(id);
    } else {
        row.progressPercent = qint64(id % 100);
        row.partPath = QStringLiteral("/home/user/clipharbor/flv/flv%1video.flv.part").arg(id);
    }
    return row;
}

// Takes its own copy and sorts it, then indexes floor(p * n), clamped to n - 1. With 300 values, p
// = 1.0 gives 300, clamped to 299, which is the maximum. Callers pass kChanges samples each.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Lets a DownloadQueue be built without opening anything in the desktop shell.
class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

// Measures the worst stall of the event loop it lives on. restart() returns the time since the
// last tick, so a tick arriving 25 ms after the previous one records 20. It counts only while an
// event loop runs.
class Ticker {
public:
    Ticker() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { stallMs_ = std::max(stallMs_, tick_.restart() - kTickMs); });
        timer_.start(kTickMs);
        tick_.start();
    }
    qint64 stallMs() const { return stallMs_; }

private:
    QTimer timer_;
    QElapsedTimer tick_;
    qint64 stallMs_ = 0;
};

// Removes the folder first, so ids 1..rows are the only rows in the file. Returns 1 if the store
// reported any notice.
int fill(const QString& folder, int rows) {
    QDir(folder).removeRecursively();
    const auto store = retrieval::openDownloadStore(folder);
    for (int i = 1; i <= rows; ++i) {
        store->add(benchRow(quint64(i)));
    }
    return store->takeNotice().isEmpty() ? 0 : 1;
}

// Builds the real queue, list model, page and table view, then times against sinceStart, which
// main started before the QApplication existed.
int startup(QElapsedTimer& sinceStart, const QString& folder) {
    NoOpener opener;
    retrieval::DownloadQueue queue(opener);
    retrieval::DownloadListModel model;
    model.setQueue(&queue);
    ListPageStandIn page(model);
    queue.setView(&page);
    QTableView grid;
    grid.setModel(&model);
    grid.show();
    // The empty window is up; from here on the stalls are the list's.
    QCoreApplication::processEvents();
    // Created only after the first processEvents, so the window's own creation does not count as a
    // list stall.
    Ticker ticker;
    std::size_t shown = 0;
    qint64 readyMs = 0;
    qint64 loadedMs = 0;
    qint64 takeMs = 0;
    // Printed as window_ms: the time until the empty window is up and the loop is about to run.
    const qint64 loopMs = sinceStart.elapsed();
    // The store receives a factory rather than an open store, so it decides when the file is
    // opened.
    retrieval::BackgroundDownloadStore store(
        [folder] { return retrieval::openDownloadStore(folder); });
    // Connected before the queue's own: the hop that follows times the
    // queue's and the list's share of the UI thread's work.
    QObject::connect(&store, &retrieval::BackgroundDownloadStore::rowsLoaded,
                     [&](const std::vector<StoredDownload>&) {
                         // Time at which the rows arrive on the UI thread, before the queue has
                         // taken them.
                         loadedMs = sinceStart.elapsed();
                         // A zero-delay hop runs after the current emission has finished. takeMs
                         // therefore covers the queue's and the list's handling of the rows.
                         QTimer::singleShot(0, [&] {
                             takeMs = sinceStart.elapsed() - loadedMs;
                             // Ready once the list has laid out and painted them.
                             grid.repaint();
                             // A rowCount of 0 makes the mode exit with 1.
                             shown = std::size_t(model.rowCount());
                             readyMs = sinceStart.elapsed();
                             // Ticks on a while, to catch what follows.
                             QTimer::singleShot(200, qApp, &QCoreApplication::quit);
                         });
                     });
    // Handing the store over only after the connect keeps the timing slot ahead of the queue's
    // own.
    queue.setStore(&store);
    // Runs until the quit queued 200 ms after the rows were shown.
    qApp->exec();
    std::printf("startup ready_ms=%lld ui_stall_ms=%lld rows=%zu window_ms=%lld loaded_ms=%lld "
                "take_ms=%lld\n",
                static_cast<long long>(readyMs), static_cast<long long>(ticker.stallMs()), shown,
                static_cast<long long>(loopMs), static_cast<long long>(loadedMs),
                static_cast<long long>(takeMs));
    return shown > 0 ? 0 : 1;
}

// Baseline: the stall of an event loop that does nothing but tick.
int idle(int ms) {
    Ticker ticker;
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    qApp->exec();
    std::printf("idle ui_stall_ms=%lld\n", static_cast<long long>(ticker.stallMs()));
    return 0;
}

// Works on a file left by fill. The test ids start at 1,000,000 so they do not collide with fill's
// rows, and they are removed afterwards, so repeated runs see the same row count.
int change(const QString& folder) {
    const auto store = retrieval::openDownloadStore(folder);
    const std::size_t before = store->loadAll().size();
    std::vector<double> addMs;
    std::vector<double> updateMs;
    QElapsedTimer clock;
    for (int i = 0; i < kChanges; ++i) {
        StoredDownload row = benchRow(quint64(1'000'000 + i));
        clock.start();
        store->add(row);
        addMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Only the progress changes, so the update writes a single field's difference on a row
        // just added.
        row.progressPercent = 50;
        clock.start();
        store->update(row);
        updateMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < kChanges; ++i) {
        store->remove(quint64(1'000'000 + i));
    }
    std::printf("change rows=%zu add_median_ms=%.3f add_p95_ms=%.3f add_worst_ms=%.3f "
                "update_p95_ms=%.3f\n",
                before, percentile(addMs, 0.5), percentile(addMs, 0.95), percentile(addMs, 1.0),
                percentile(updateMs, 0.95));
    // Fails if any of the adds, updates or removes left a notice.
    return store->takeNotice().isEmpty() ? 0 : 1;
}

// The floor: the same file read and written with SQLite's own interface and
// the same settings, no Qt in between.
int bareSqlite(const QString& folder) {
    // Opens the store's file directly, with no Qt layer in between.
    const QByteArray path = QFile::encodeName(QDir(folder).filePath("downloads.sqlite"));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK) {
        return 1;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                 nullptr);
    QElapsedTimer clock;
    clock.start();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, url, size_bytes, progress_percent, file_path, part_path, "
                       "state, added_ms FROM downloads ORDER BY position, id",
                       -1, &select, nullptr);
    std::vector<StoredDownload> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
        StoredDownload row;
        row.id = quint64(sqlite3_column_int64(select, 0));
        row.url = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
        row.sizeBytes = sqlite3_column_int64(select, 2);
        row.progressPercent = sqlite3_column_int64(select, 3);
        row.filePath =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 4)));
        row.partPath =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 5)));
        // Only the text "done" reads as Done; any other state text, such as a failed row's, reads
        // as Pending.
        row.state =
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 6))) == "done"
                ? DownloadState::Done
                : DownloadState::Pending;
        row.addedMs = sqlite3_column_int64(select, 7);
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;

    sqlite3_stmt* insert = nullptr;
    // The position is computed inside the insert as the current maximum plus 1, so each row is
    // appended at the end; an empty table gives position 1.
    sqlite3_prepare_v2(db,
                       "INSERT INTO downloads (id, position, url, size_bytes, progress_percent, "
                       "file_path, part_path, state, added_ms) VALUES (?, (SELECT "
                       "IFNULL(MAX(position), 0) + 1 FROM downloads), ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    std::vector<double> addMs;
    for (int i = 0; i < kChanges; ++i) {
        const StoredDownload row = benchRow(quint64(2'000'000 + i));
        const QByteArray url = row.url.toUtf8();
        const QByteArray part = row.partPath.toUtf8();
        clock.start();
        // Each insert runs in its own transaction, so every sample includes a commit.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(insert, 1, sqlite3_int64(row.id));
        sqlite3_bind_text(insert, 2, url.constData(), int(url.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, row.sizeBytes);
        sqlite3_bind_int64(insert, 4, row.progressPercent);
        // Every row is inserted as pending with an empty file path, whatever the parity of its id.
        sqlite3_bind_text(insert, 5, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, part.constData(), int(part.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, "pending", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 8, row.addedMs);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        // Reset before the commit so the prepared insert can be rebound for the next row.
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        addMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!ok) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
            return 1;
        }
    }
    sqlite3_finalize(insert);
    // Drops the test rows, so the next run reads the same number of rows.
    sqlite3_exec(db, "DELETE FROM downloads WHERE id >= 2000000", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("sqlite rows=%zu load_ms=%.1f add_median_ms=%.3f add_p95_ms=%.3f\n", rows.size(),
                loadMs, percentile(addMs, 0.5), percentile(addMs, 0.95));
    return 0;
}

// Starts from an empty folder with 2000 rows. The first flush makes sure they are in the file
// before timing begins, so the probe measures only the churn.
int churn(const QString& folder, int seconds) {
    QDir(folder).removeRecursively();
    retrieval::BackgroundDownloadStore store(
        [folder] { return retrieval::openDownloadStore(folder); });
    std::vector<quint64> ids;
    quint64 next = 1;
    for (; next <= 2000; ++next) {
        store.add(benchRow(next));
        ids.push_back(next);
    }
    store.flush();
    std::atomic<bool> running{true};
    std::atomic<qint64> worstMs{0};
    std::atomic<int> probes{0};
    // The probe thread calls flush while the main thread keeps handing in changes; worstMs is the
    // longest single flush wait.
    std::thread probe([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QElapsedTimer wait;
            wait.start();
            store.flush();
            worstMs = std::max<qint64>(worstMs, wait.elapsed());
            ++probes;
        }
    });
    // A fixed seed makes every run perform the same sequence of changes.
    std::mt19937 random(7);
    QElapsedTimer clock;
    clock.start();
    long changes = 0;
    // Each step reorders all ids, removes one, appends the next id and updates one row: 4 changes.
    // The id list stays at 2000 entries.
    while (clock.elapsed() < seconds * 1000) {
        std::shuffle(ids.begin(), ids.end(), random);
        store.reorder(ids);
        const std::size_t gone = random() % ids.size();
        store.remove(ids[gone]);
        ids.erase(ids.begin() + std::ptrdiff_t(gone));
        store.add(benchRow(next));
        ids.push_back(next++);
        // The updated row is rebuilt from benchRow, so apart from progress it matches its id's
        // generated values.
        StoredDownload changed = benchRow(ids[random() % ids.size()]);
        changed.progressPercent = qint64(random() % 100);
        store.update(changed);
        changes += 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
    // The probe finishes its current sleep and flush before the join returns, which can add up to
    // about 100 ms.
    running = false;
    probe.join();
    std::printf("churn lag_max_ms=%lld changes=%ld probes=%d\n",
                static_cast<long long>(worstMs.load()), changes, probes.load());
    return 0;
}

} // namespace

// sinceStart starts before anything else, so startup's timings include constructing the
// application.
int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Every mode needs at least one argument after it; fill and churn need exactly two.
    if (argc < 3) {
        std::fprintf(stderr, "usage: chbench-store fill|startup|idle|change|sqlite ARG...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const QString arg = QString::fromLocal8Bit(argv[2]);
    // Qt SQL loads its driver through the application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (mode == "fill" && argc == 4) {
        return fill(arg, std::stoi(argv[3]));
    }
    if (mode == "change") {
        return change(arg);
    }
    if (mode == "sqlite") {
        return bareSqlite(arg);
    }
    if (mode == "startup") {
        return startup(sinceStart, arg);
    }
    if (mode == "churn" && argc == 4) {
        return churn(arg, std::stoi(argv[3]));
    }
    if (mode == "idle") {
        // A value that is not a number makes toInt return 0, so the loop quits at once.
        return idle(arg.toInt());
    }
    // An unknown mode, or fill or churn with the wrong argument count, exits with 2 and no
    // message.
    return 2;
}
