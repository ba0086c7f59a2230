#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_store.h"
#include "retrieval/core/sqlite_download_store.h"

#include "scratch_mounts.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using retrieval::DownloadState;
using retrieval::DownloadStore;
using retrieval::StoredDownload;

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace retrieval {
inline void PrintTo(const StoredDownload& row, std::ostream* out) {
    *out << "{" << row.id << " " << row.url.toStdString() << " " << row.sizeBytes << " "
         << row.progressPercent << " " << row.filePath.toStdString() << " "
         << row.partPath.toStdString() << " " << int(row.state) << " " << row.addedMs << " "
         << row.hint.toStdString() << " " << row.format.toStdString() << "}";
}
} // namespace retrieval

namespace {

StoredDownload row(quint64 id, const QString& url, DownloadState state = DownloadState::Pending) {
    StoredDownload r;
    r.id = id;
    r.url = url;
    r.state = state;
    r.addedMs = 1'700'000'000'000 + qint64(id);
    return r;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs statements on the file through a connection of the test's own.
QStringList sql(const QString& path, const QStringList& statements) {
    static int count = 0;
    const QString name = QStringLiteral("test-%1").arg(++count);
    QStringList firstValues;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
            firstValues.append(query.next() ? query.value(0).toString() : QString());
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return firstValues;
}

QStringList asideFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("downloads.sqlite.damaged-*")}, QDir::Files);
}

class DownloadStoreTest : public testing::Test {
protected:
    QString folder() const { return dir_.filePath(QStringLiteral("data")); }
    QString file() const { return folder() + QStringLiteral("/downloads.sqlite"); }
    std::unique_ptr<DownloadStore> open(qint64 maxFileBytes = 0) {
        return retrieval::openDownloadStore(folder(), maxFileBytes);
    }

    QTemporaryDir dir_;
};

// The same changes applied to the file and to a list in memory read back
// alike, the file's after it was closed and opened again.
TEST_F(DownloadStoreTest, RowsComeBackInTheirOrderWithEveryCell) {
    StoredDownload a = row(1, QStringLiteral("http://a.test/v?id=1&fmt=18"));
    StoredDownload b = row(2, QStringLiteral("https://b.test/\u00e9t\u00e9.mp4"));
    b.sizeBytes = 5'000'000'000;
    b.progressPercent = 140;
    b.partPath = QStringLiteral("/videos/flv1video.flv.part");
    StoredDownload c =
        row(3, QStringLiteral("http://c.test/'; DROP TABLE downloads; --"), DownloadState::Done);
    c.filePath = QStringLiteral("/videos/flv0video.avi");
    StoredDownload d = row(4, QStringLiteral("http://d.test/"), DownloadState::Failed);
    d.hint = QStringLiteral("HTTP/1.1 404 Not Found");
    StoredDownload e = row(5, QStringLiteral("http://e.test/"));

    const auto script = [&](DownloadStore& store) {
        for (const StoredDownload& r : {a, b, c, d}) {
            store.add(r);
        }
        b.progressPercent = 141;
        store.update(b);
        store.remove(1);
        store.reorder({4, 99, 2}); // 99 is not stored; 3, left out, follows
        store.add(e);
        store.remove(42); // not stored: nothing happens
    };

    retrieval::MemoryDownloadStore memory;
    script(memory);
    const std::vector<StoredDownload> expected{d, b, c, e};
    EXPECT_EQ(memory.loadAll(), expected);

    {
        const auto store = open();
        script(*store);
        EXPECT_EQ(store->takeNotice(), QString());
    }
    const auto reopened = open();
    EXPECT_EQ(reopened->loadAll(), expected);
    EXPECT_EQ(reopened->takeNotice(), QString());
    EXPECT_EQ(
        sql(file(), {QStringLiteral("PRAGMA journal_mode"), QStringLiteral("PRAGMA user_version")}),
        (QStringList{QStringLiteral("wal"), QStringLiteral("3")}));
}

TEST_F(DownloadStoreTest, StateChangesAreKeptAcrossRestarts) {
    open()->add(row(7, QStringLiteral("http://v.test/7")));
    struct Step {
        DownloadState state;
        qint64 progressPercent;
        const char* file;
        const char* part;
    };
    const Step steps[] = {
        {DownloadState::Pending, 40, "", "/v/flv0video.flv.part"}, // broken off
        {DownloadState::Done, 100, "/v/flv0video.flv", ""},
        {DownloadState::Pending, 0, "", ""}, // fetched again
        {DownloadState::Failed, 0, "", ""},
        {DownloadState::Pending, 0, "", ""}, // retried
    };
    for (const Step& step : steps) {
        StoredDownload changed = row(7, QStringLiteral("http://v.test/7"), step.state);
        if (step.state == DownloadState::Failed) {
            changed.hint = QStringLiteral("Connection refused");
        }
        changed.progressPercent = step.progressPercent;
        changed.filePath = QString::fromUtf8(step.file);
        changed.partPath = QString::fromUtf8(step.part);
        open()->update(changed);
        EXPECT_EQ(open()->loadAll(), std::vector<StoredDownload>{changed});
    }
}

// A file that holds no list yet (version 0) gets the layout; the rows then
// round-trip. A file from a newer program is left alone byte for byte.
TEST_F(DownloadStoreTest, OlderFilesAreBroughtUpToDateAndNewerOnesLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    for (const bool emptyFile : {true, false}) {
        QFile::remove(file());
        if (emptyFile) {
            writeFile(file(), {});
        } else {
            sql(file(), {QStringLiteral("PRAGMA user_version=0")});
        }
        {
            const auto store = open();
            EXPECT_EQ(store->takeNotice(), QString());
            store->add(row(1, QStringLiteral("http://one.test/")));
        }
        EXPECT_EQ(sql(file(), {QStringLiteral("PRAGMA user_version")}),
                  QStringList{QStringLiteral("3")});
        EXPECT_EQ(open()->loadAll().size(), 1u);
        EXPECT_TRUE(asideFiles(folder()).isEmpty());
    }

    sql(file(),
        {QStringLiteral("PRAGMA journal_mode=DELETE"), QStringLiteral("PRAGMA user_version=4")});
    const QByteArray before = readAll(file());
    const auto store = open();
    EXPECT_TRUE(store->takeNotice().contains(QStringLiteral("newer version")));
    EXPECT_TRUE(store->loadAll().empty());
    store->add(row(2, QStringLiteral("http://two.test/")));
    EXPECT_EQ(readAll(file()), before);
}

// A list saved before rows kept their hint comes up to date with every row as
// it was and an empty hint; hints are kept from then on. A file claiming the
// newer layout without its column is not taken for the list.
TEST_F(DownloadStoreTest, AListOfTheFirstLayoutGainsTheHintColumn) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString firstLayout = QStringLiteral(
        "CREATE TABLE downloads (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, url TEXT "
        "NOT NULL, size_bytes INTEGER NOT NULL DEFAULT 0, progress_percent INTEGER NOT NULL "
        "DEFAULT 0, file_path TEXT NOT NULL DEFAULT '', part_path TEXT NOT NULL DEFAULT '', "
        "state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'done', 'failed')), "
        "added_ms INTEGER NOT NULL DEFAULT 0)");
    sql(file(), {firstLayout,
                 QStringLiteral("INSERT INTO downloads VALUES (5, 2, 'http://b.test/', 10, 50, '', "
                                "'/v/flv1video.flv.part', 'pending', 1700000000005)"),
                 QStringLiteral("INSERT INTO downloads VALUES (3, 1, 'http://a.test/', 0, 0, '', "
                                "'', 'failed', 1700000000003)"),
                 QStringLiteral("PRAGMA user_version=1")});
    StoredDownload a = row(3, QStringLiteral("http://a.test/"), DownloadState::Failed);
    StoredDownload b = row(5, QStringLiteral("http://b.test/"));
    b.sizeBytes = 10;
    b.progressPercent = 50;
    b.partPath = QStringLiteral("/v/flv1video.flv.part");
    {
        const auto store = open();
        EXPECT_EQ(store->takeNotice(), QString());
        EXPECT_EQ(store->loadAll(), (std::vector<StoredDownload>{a, b}));
        a.hint = QStringLiteral("HTTP/1.1 403 Forbidden");
        store->update(a);
    }
    EXPECT_EQ(sql(file(), {QStringLiteral("PRAGMA user_version")}),
              QStringList{QStringLiteral("3")});
    EXPECT_EQ(open()->loadAll(), (std::vector<StoredDownload>{a, b}));
    EXPECT_TRUE(asideFiles(folder()).isEmpty());

    QFile::remove(file());
    sql(file(), {firstLayout, QStringLiteral("PRAGMA user_version=2")});
    EXPECT_FALSE(open()->takeNotice().isEmpty());
    EXPECT_EQ(asideFiles(folder()).size(), 1);
}

// A list of the second layout (with hints) gains the format of the rows
// yt-dlp downloads: its rows come back as they were, with no format, and a
// row's page and format survive a restart from then on.
TEST_F(DownloadStoreTest, AListOfTheSecondLayoutGainsTheFormatColumn) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    sql(file(), {QStringLiteral(
                     "CREATE TABLE downloads (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, "
                     "url TEXT NOT NULL, size_bytes INTEGER NOT NULL DEFAULT 0, progress_percent "
                     "INTEGER NOT NULL DEFAULT 0, file_path TEXT NOT NULL DEFAULT '', part_path "
                     "TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT 'pending' CHECK (state "
                     "IN ('pending', 'done', 'failed')), added_ms INTEGER NOT NULL DEFAULT 0, hint "
                     "TEXT NOT NULL DEFAULT '')"),
                 QStringLiteral("INSERT INTO downloads VALUES (4, 1, 'http://a.test/', 0, 0, '', "
                                "'', 'failed', 1700000000004, 'HTTP/1.1 404 Not Found')"),
                 QStringLiteral("PRAGMA user_version=2")});
    StoredDownload a = row(4, QStringLiteral("http://a.test/"), DownloadState::Failed);
    a.hint = QStringLiteral("HTTP/1.1 404 Not Found");
    StoredDownload site = row(9, QStringLiteral("http://site.test/watch/1"));
    site.format = QStringLiteral("137+140/bv*+ba/b");
    site.partPath = QStringLiteral("/v/flv2video.%(ext)s");
    {
        const auto store = open();
        EXPECT_EQ(store->takeNotice(), QString());
        EXPECT_EQ(store->loadAll(), std::vector<StoredDownload>{a});
        store->add(site);
    }
    EXPECT_EQ(sql(file(), {QStringLiteral("PRAGMA user_version")}),
              QStringList{QStringLiteral("3")});
    EXPECT_EQ(open()->loadAll(), (std::vector<StoredDownload>{a, site}));
}

// Whatever cannot be read as the list is renamed aside, never deleted; a new
// list starts, saved as usual, and the user is told once.
TEST_F(DownloadStoreTest, DamagedOrForeignFilesAreSetAsideAndReportedOnce) {
    // A real list of two rows, cut short: its header stays, its pages do not.
    QByteArray list;
    {
        QTemporaryDir other;
        const auto store = retrieval::openDownloadStore(other.path());
        for (quint64 id = 1; id <= 200; ++id) {
            store->add(row(id, QStringLiteral("http://cut.test/%1").arg(id).repeated(20)));
        }
        sql(other.filePath(QStringLiteral("downloads.sqlite")),
            {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
        list = readAll(other.filePath(QStringLiteral("downloads.sqlite")));
    }
    ASSERT_GT(list.size(), 8192);

    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    const Case cases[] = {
        {"text", [](const QString& f) { writeFile(f, "not a list at all\n"); }},
        {"cut short", [&](const QString& f) { writeFile(f, list.left(list.size() / 2)); }},
        {"pages overwritten",
         [&](const QString& f) {
             QByteArray bytes = list;
             bytes.replace(4096, 4096, QByteArray(4096, '\x5a'));
             writeFile(f, bytes);
         }},
        {"another program's database",
         [](const QString& f) { sql(f, {QStringLiteral("CREATE TABLE photos (name TEXT)")}); }},
        {"a list without its columns",
         [](const QString& f) {
             sql(f, {QStringLiteral("CREATE TABLE downloads (id INTEGER PRIMARY KEY)"),
                     QStringLiteral("PRAGMA user_version=1")});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        c.make(file());
        const QByteArray original = readAll(file());

        {
            const auto store = open();
            const QString notice = store->takeNotice();
            const QStringList aside = asideFiles(folder());
            ASSERT_EQ(aside.size(), 1);
            EXPECT_TRUE(notice.contains(aside.first())) << notice.toStdString();
            EXPECT_EQ(readAll(folder() + QLatin1Char('/') + aside.first()), original);
            EXPECT_EQ(store->takeNotice(), QString());
            EXPECT_TRUE(store->loadAll().empty());
            store->add(row(1, QStringLiteral("http://new.test/")));
        }
        const auto again = open();
        EXPECT_EQ(again->takeNotice(), QString());
        EXPECT_EQ(again->loadAll().size(), 1u);
        EXPECT_EQ(asideFiles(folder()).size(), 1);
    }
}

// A journal beside the list that is not its own (another database's -wal,
// or bytes that are no journal): the list keeps its rows, and the file and
// journal as they were are copied aside before the open could replay one
// into the other.
TEST_F(DownloadStoreTest, AForeignJournalBesideTheListNeverRewritesIt) {
    const QString other = dir_.filePath(QStringLiteral("other.sqlite"));
    QByteArray foreignWal;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign");
        db.setDatabaseName(other);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* statement :
             {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
              "CREATE TABLE photos (name TEXT)", "INSERT INTO photos VALUES ('a'), ('b')"}) {
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
        }
        foreignWal = readAll(other + QStringLiteral("-wal")); // before the close folds it in
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    ASSERT_GT(foreignWal.size(), 1024);

    struct Case {
        const char* name;
        QByteArray wal;
        bool setAside; // a journal SQLite takes is replayed: the copies stay aside
    };
    const Case cases[] = {
        {"another database's journal", foreignWal, true},
        {"no journal at all", QByteArray(8192, '\x33'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        {
            const auto store = open();
            for (quint64 id = 1; id <= 50; ++id) {
                store->add(row(id, QStringLiteral("http://mine.test/%1").arg(id)));
            }
        }
        const QByteArray list = readAll(file());
        writeFile(file() + QStringLiteral("-wal"), c.wal);

        {
            const auto store = open();
            EXPECT_EQ(store->loadAll().size(), 50u);
            const QString notice = store->takeNotice();
            const QStringList copies = QDir(folder()).entryList(
                {QStringLiteral("downloads.sqlite.before-open-*")}, QDir::Files);
            if (c.setAside) {
                ASSERT_EQ(copies.size(), 2) << copies.join(' ').toStdString();
                const QString copy = folder() + QLatin1Char('/') + copies.first();
                EXPECT_EQ(readAll(copy), list);
                EXPECT_EQ(readAll(copy + QStringLiteral("-wal")), c.wal);
                EXPECT_TRUE(notice.contains(copies.first())) << notice.toStdString();
            } else {
                EXPECT_TRUE(copies.isEmpty());
                EXPECT_EQ(notice, QString());
            }
            EXPECT_TRUE(asideFiles(folder()).isEmpty());
            store->add(row(51, QStringLiteral("http://mine.test/51")));
        }
        EXPECT_EQ(open()->loadAll().size(), 51u);
    }
}

// A folder the program cannot write: the list lives in memory and says so
// once. The file system's root account writes through permission bits, so it
// meets the unwritable folder in /proc.
TEST_F(DownloadStoreTest, AnUnwritableFolderKeepsTheListInMemoryAndSaysSoOnce) {
    QString readOnly = dir_.filePath(QStringLiteral("read-only"));
    if (::geteuid() == 0) {
        readOnly = QStringLiteral("/proc/self/fdinfo");
    } else {
        ASSERT_TRUE(QDir().mkpath(readOnly));
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString blocked = dir_.filePath(QStringLiteral("blocked"));
    writeFile(blocked, "a file where the folder should be");

    for (const QString& place : {readOnly, blocked + QStringLiteral("/data")}) {
        SCOPED_TRACE(place.toStdString());
        const auto store = retrieval::openDownloadStore(place);
        EXPECT_TRUE(store->takeNotice().contains(QStringLiteral("cannot be saved")));
        store->add(row(1, QStringLiteral("http://a.test/")));
        store->add(row(2, QStringLiteral("http://b.test/")));
        EXPECT_EQ(store->loadAll().size(), 2u);
        EXPECT_EQ(store->takeNotice(), QString());
        EXPECT_FALSE(QFileInfo::exists(place + QStringLiteral("/downloads.sqlite")));
    }
}

// A list in a folder that turned read-only, or on a disk already full at
// start: its rows are shown (read without writing), the notice says once that
// changes will not be kept, and the file stays as it was.
TEST_F(DownloadStoreTest, AListThatCannotBeSavedIsStillShown) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full disk" : "read-only folder");
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        std::optional<chtest::ScratchMount> disk;
        if (full) {
            disk.emplace(chtest::ScratchMount::smallDisk(folder(), 1024 * 1024));
            if (!disk->mounted()) {
                GTEST_SKIP() << disk->reason().toStdString();
            }
        }
        {
            const auto store = open();
            for (quint64 id = 1; id <= 5; ++id) {
                store->add(row(id, QStringLiteral("http://kept.test/%1").arg(id)));
            }
        }
        std::optional<chtest::ScratchMount> readOnly;
        if (full) {
            QFile filler(folder() + QStringLiteral("/filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            readOnly.emplace(chtest::ScratchMount::readOnly(folder()));
            if (!readOnly->mounted()) {
                GTEST_SKIP() << readOnly->reason().toStdString();
            }
        }
        const QByteArray before = readAll(file());
        {
            const auto store = open();
            const std::vector<StoredDownload> rows = store->loadAll();
            ASSERT_EQ(rows.size(), 5u);
            EXPECT_EQ(rows.back().url, QStringLiteral("http://kept.test/5"));
            const QString notice = store->takeNotice();
            EXPECT_TRUE(notice.contains(QStringLiteral("will not be kept")))
                << notice.toStdString();
            store->add(row(6, QStringLiteral("http://new.test/")));
            EXPECT_EQ(store->loadAll().size(), 6u);
            EXPECT_EQ(store->takeNotice(), QString());
        }
        EXPECT_EQ(readAll(file()), before);
    }
}

// A full disk, met through the file's size cap: the change that does not fit
// is not kept, nothing after it is tried, and the file holds every change
// before it whole.
TEST_F(DownloadStoreTest, AFullDiskEndsSavingAtAWholeChangeAndSaysSoOnce) {
    int saved = -1;
    {
        const auto store = open(64 * 1024);
        for (int i = 0; i < 2000; ++i) {
            store->add(
                row(quint64(i + 1), QStringLiteral("http://full.test/%1").arg(i).repeated(8)));
            const QString notice = store->takeNotice();
            if (!notice.isEmpty()) {
                EXPECT_TRUE(notice.contains(QStringLiteral("full"))) << notice.toStdString();
                saved = i;
                break;
            }
        }
        ASSERT_GT(saved, 0);
        store->add(row(9999, QStringLiteral("http://after.test/")));
        EXPECT_EQ(store->takeNotice(), QString());
    }
    const std::vector<StoredDownload> rows = open()->loadAll();
    ASSERT_EQ(rows.size(), std::size_t(saved));
    EXPECT_EQ(rows.back().id, quint64(saved));
}

// A second program finds the list in use and keeps its own in memory, leaving
// the first one's file alone; once the first has closed, the file is free.
TEST_F(DownloadStoreTest, ASecondProgramKeepsItsOwnListInMemory) {
    auto first = open();
    first->add(row(1, QStringLiteral("http://first.test/")));
    {
        const auto second = open();
        EXPECT_TRUE(second->takeNotice().contains(QStringLiteral("in use")));
        EXPECT_TRUE(second->loadAll().empty());
        second->add(row(2, QStringLiteral("http://second.test/")));
        EXPECT_EQ(second->loadAll().size(), 1u);
    }
    first->add(row(3, QStringLiteral("http://first.test/3")));
    first.reset();
    const auto later = open();
    EXPECT_EQ(later->takeNotice(), QString());
    const std::vector<StoredDownload> rows = later->loadAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 1u);
    EXPECT_EQ(rows[1].id, 3u);
}

// Off the UI thread: the rows and the notice arrive on the owner's thread
// through the event loop, and changes handed in before the store goes are
// all applied.
TEST_F(DownloadStoreTest, TheBackgroundStoreHandsRowsBackAndAppliesEveryChange) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    writeFile(file(), "damaged");
    {
        retrieval::BackgroundDownloadStore store([this] { return open(); });
        QStringList notices;
        std::vector<StoredDownload> loaded{row(0, QStringLiteral("placeholder"))};
        QThread* loadedOn = nullptr;
        QObject::connect(&store, &retrieval::BackgroundDownloadStore::notice,
                         [&](const QString& text) { notices.append(text); });
        QObject::connect(&store, &retrieval::BackgroundDownloadStore::rowsLoaded,
                         [&](const std::vector<StoredDownload>& rows) {
                             loaded = rows;
                             loadedOn = QThread::currentThread();
                         });
        store.load();
        ASSERT_TRUE(chtest::waitUntil([&] { return loadedOn != nullptr; }));
        EXPECT_EQ(loadedOn, QThread::currentThread());
        EXPECT_TRUE(loaded.empty());
        ASSERT_TRUE(chtest::waitUntil([&] { return !notices.isEmpty(); }));
        for (quint64 id = 1; id <= 300; ++id) {
            store.add(row(id, QStringLiteral("http://bg.test/%1").arg(id)));
        }
        store.reorder({300});
        store.remove(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(notices.size(), 1);
    }
    const std::vector<StoredDownload> rows = open()->loadAll();
    ASSERT_EQ(rows.size(), 299u);
    EXPECT_EQ(rows.front().id, 300u);
    EXPECT_EQ(rows.back().id, 299u);
}

// Heavy churn (a new order, a delete, an append and updates, over and over):
// the writer takes what waits in one go and drops what a later change makes
// moot, and the file ends as the list does, change for change.
TEST_F(DownloadStoreTest, ChurnThroughTheBackgroundStoreEndsAsTheList) {
    retrieval::MemoryDownloadStore list;
    {
        retrieval::BackgroundDownloadStore store([this] { return open(); });
        std::vector<quint64> ids;
        quint64 next = 1;
        for (int round = 0; round < 400; ++round) {
            for (int k = 0; k < 3; ++k, ++next) {
                const StoredDownload r =
                    row(next, QStringLiteral("http://churn.test/%1").arg(next));
                store.add(r);
                list.add(r);
                ids.push_back(next);
            }
            std::rotate(ids.begin(), ids.begin() + (round % int(ids.size())), ids.end());
            std::reverse(ids.begin(), ids.begin() + ids.size() / 2);
            store.reorder(ids);
            list.reorder(ids);
            StoredDownload changed = row(ids[std::size_t(round) % ids.size()], "http://x.test/");
            changed.progressPercent = round % 100;
            store.update(changed);
            list.update(changed);
            changed.hint = QStringLiteral("again");
            store.update(changed);
            list.update(changed);
            const quint64 gone = ids[std::size_t(round * 7) % ids.size()];
            store.update(row(gone, "http://moot.test/"));
            store.remove(gone);
            list.remove(gone);
            std::erase(ids, gone);
        }
    }
    EXPECT_EQ(open()->loadAll(), list.loadAll());
}

} // namespace
