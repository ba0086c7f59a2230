#include "retrieval/core/sqlite_download_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <unordered_map>

namespace retrieval {

namespace {

std::atomic<int> connectionCount{0};

// SQLite's primary result codes the store tells apart.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// The columns each version's layout has: entry n - 1 lists version n's.
const std::vector<QStringList> kColumnsOfVersion{
    {QStringLiteral("id"), QStringLiteral("position"), QStringLiteral("url"),
     QStringLiteral("size_bytes"), QStringLiteral("progress_percent"), QStringLiteral("file_path"),
     QStringLiteral("part_path"), QStringLiteral("state"), QStringLiteral("added_ms")},
    {QStringLiteral("hint")},
    {QStringLiteral("format")},
};

// Step n brings a file of version n to version n + 1.
const std::vector<QStringList> kMigrations{
    {QStringLiteral("CREATE TABLE downloads ("
                    " id INTEGER PRIMARY KEY,"
                    " position INTEGER NOT NULL,"
                    " url TEXT NOT NULL,"
                    " size_bytes INTEGER NOT NULL DEFAULT 0,"
                    " progress_percent INTEGER NOT NULL DEFAULT 0,"
                    " file_path TEXT NOT NULL DEFAULT '',"
                    " part_path TEXT NOT NULL DEFAULT '',"
                    " state TEXT NOT NULL DEFAULT 'pending'"
                    "  CHECK (state IN ('pending', 'done', 'failed')),"
                    " added_ms INTEGER NOT NULL DEFAULT 0)"),
     QStringLiteral("CREATE INDEX downloads_by_position ON downloads (position, id)")},
    // A failed row keeps its reason across a restart.
    {QStringLiteral("ALTER TABLE downloads ADD COLUMN hint TEXT NOT NULL DEFAULT ''")},
    // A row yt-dlp downloads keeps its format; its page is the row's address.
    {QStringLiteral("ALTER TABLE downloads ADD COLUMN format TEXT NOT NULL DEFAULT ''")},
};
static_assert(kDownloadStoreVersion == 3, "one migration step per version");

QString stateName(DownloadState state) {
    switch (state) {
    case DownloadState::Pending:
        return QStringLiteral("pending");
    case DownloadState::Done:
        return QStringLiteral("done");
    case DownloadState::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

DownloadState stateFromName(const QString& name) {
    if (name == QLatin1String("done")) {
        return DownloadState::Done;
    }
    if (name == QLatin1String("failed")) {
        return DownloadState::Failed;
    }
    return DownloadState::Pending;
}

// True when the file is missing, empty (SQLite's own empty database) or starts
// with SQLite's header.
bool looksLikeSqlite(const QString& path) {
    QFile file(path);
    if (!file.exists() || file.size() == 0) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return true; // the open that follows reports what is wrong
    }
    return file.read(16) == QByteArray("SQLite format 3", 16);
}

int primaryCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool isDamage(const QSqlError& error) {
    const int code = primaryCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

QString unusableNotice(const QString& folder, const QString& reason) {
    return QStringLiteral("The download list cannot be saved in %1 (%2). This window keeps the "
                          "list in memory until it closes.")
        .arg(QDir::toNativeSeparators(folder), reason);
}

// A name beside the file that nothing has yet: "<file>.<tag>-<date>-<time>".
QString asideName(const QString& path, const QString& tag = QStringLiteral("damaged")) {
    const QString base = path + QLatin1Char('.') + tag + QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal"));
         ++n) {
        name = base + QLatin1Char('-') + QString::number(n);
    }
    return name;
}

const QString kJournalSuffixes[] = {QStringLiteral("-wal"), QStringLiteral("-shm")};

bool hasJournal(const QString& path) {
    return std::any_of(std::begin(kJournalSuffixes), std::end(kJournalSuffixes),
                       [&](const QString& suffix) { return QFileInfo::exists(path + suffix); });
}

void removeWithJournal(const QString& path) {
    QFile::remove(path);
    for (const QString& suffix : kJournalSuffixes) {
        QFile::remove(path + suffix);
    }
}

// Copies the file and the journal beside it, as they are, to a name aside:
// opening replays a journal into the file, and a journal that is not the
// file's own would rewrite it. Empty when a copy cannot be made.
QString copyWithJournal(const QString& path) {
    const QString copy = asideName(path, QStringLiteral("before-open"));
    bool copied = !QFileInfo::exists(path) || QFile::copy(path, copy);
    for (const QString& suffix : kJournalSuffixes) {
        if (copied && QFileInfo::exists(path + suffix)) {
            copied = QFile::copy(path + suffix, copy + suffix);
        }
    }
    if (!copied) {
        removeWithJournal(copy);
        return {};
    }
    return copy;
}

// Moves the file and its journal to another name; false when the file cannot be moved.
bool moveWithJournal(const QString& from, const QString& to) {
    if (!QFile::rename(from, to)) {
        return false;
    }
    for (const QString& suffix : kJournalSuffixes) {
        if (QFileInfo::exists(from + suffix)) {
            QFile::rename(from + suffix, to + suffix);
        }
    }
    return true;
}

class SqliteDownloadStore final : public DownloadStore {
public:
    enum class Opening { Opened, Damaged, Newer, Unusable };

    SqliteDownloadStore(const QString& folder, std::unique_ptr<QLockFile> lock, qint64 maxFileBytes)
        : folder_(folder), path_(QDir(folder).filePath(QLatin1String(kDownloadStoreFileName))),
          connection_(QStringLiteral("downloads-%1").arg(connectionCount.fetch_add(1))),
          lock_(std::move(lock)), maxFileBytes_(maxFileBytes) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    }

    // The rows of the list in the folder, read without writing anything there
    // (no journal, no lock); nothing when it cannot be read.
    static std::optional<std::vector<StoredDownload>> readOnly(const QString& folder) {
        const QString path = QDir(folder).filePath(QLatin1String(kDownloadStoreFileName));
        if (!QFileInfo(path).isFile() || !looksLikeSqlite(path)) {
            return std::nullopt;
        }
        // Plainly read-only first (it reads a journal beside the file); a
        // folder that refuses even that is read as the file alone.
        for (const bool fileAlone : {false, true}) {
            SqliteDownloadStore store(folder, nullptr, 0);
            QSqlDatabase db = store.database();
            if (fileAlone) {
                QUrl uri = QUrl::fromLocalFile(path);
                uri.setScheme(QStringLiteral("file"));
                uri.setQuery(QStringLiteral("immutable=1"));
                db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
                db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
            } else {
                db.setConnectOptions(
                    QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            }
            if (!db.open()) {
                continue;
            }
            std::vector<StoredDownload> rows = store.loadAll();
            if (!store.failed_) {
                return rows;
            }
        }
        return std::nullopt;
    }

    ~SqliteDownloadStore() override {
        close();
        QSqlDatabase::removeDatabase(connection_);
    }

    const QString& path() const { return path_; }
    const QString& failure() const { return failure_; }

    Opening open() {
        if (!looksLikeSqlite(path_)) {
            return Opening::Damaged;
        }
        QSqlDatabase db = database();
        if (!db.open()) {
            return classify(db.lastError());
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
            return classify(query.lastError());
        }
        if (query.value(0).toString() != QLatin1String("ok")) {
            return Opening::Damaged;
        }
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            return classify(query.lastError());
        }
        const int version = query.value(0).toInt();
        if (version > kDownloadStoreVersion) {
            return Opening::Newer;
        }
        if (!isOurs(db, version)) {
            return Opening::Damaged;
        }
        // A folder where WAL cannot work keeps SQLite's default journal.
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // With WAL a commit survives the program's crash without waiting for
        // the disk; only a power cut may take back the last changes.
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        if (maxFileBytes_ > 0) {
            query.exec(QStringLiteral("PRAGMA page_size"));
            const qint64 pageBytes = query.next() ? query.value(0).toLongLong() : 4096;
            query.exec(QStringLiteral("PRAGMA max_page_count=%1")
                           .arg(std::max<qint64>(1, maxFileBytes_ / pageBytes)));
        }
        for (int from = version; from < kDownloadStoreVersion; ++from) {
            if (!db.transaction()) {
                return classify(db.lastError());
            }
            QSqlQuery step(db);
            QStringList statements = kMigrations[std::size_t(from)];
            statements.append(QStringLiteral("PRAGMA user_version=%1").arg(from + 1));
            for (const QString& statement : statements) {
                if (!step.exec(statement)) {
                    const QSqlError error = step.lastError();
                    db.rollback();
                    return classify(error);
                }
            }
            if (!db.commit()) {
                const QSqlError error = db.lastError();
                db.rollback();
                return classify(error);
            }
        }
        return Opening::Opened;
    }

    void close() {
        statements_.clear();
        QSqlDatabase db = database();
        if (db.isOpen()) {
            db.close();
        }
    }

    void setNotice(const QString& text) { notice_ = text; }

    std::vector<StoredDownload> loadAll() override {
        std::vector<StoredDownload> rows;
        if (failed_) {
            return rows;
        }
        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id, url, size_bytes, progress_percent, file_path, "
                                       "part_path, state, added_ms, hint, format FROM downloads "
                                       "ORDER BY position, id"))) {
            fail(query.lastError());
            return rows;
        }
        while (query.next()) {
            StoredDownload row;
            row.id = query.value(0).toULongLong();
            row.url = query.value(1).toString();
            row.sizeBytes = query.value(2).toLongLong();
            row.progressPercent = query.value(3).toLongLong();
            row.filePath = query.value(4).toString();
            row.partPath = query.value(5).toString();
            row.state = stateFromName(query.value(6).toString());
            row.addedMs = query.value(7).toLongLong();
            row.hint = query.value(8).toString();
            row.format = query.value(9).toString();
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void add(const StoredDownload& row) override {
        change([&] {
            QSqlQuery& query = statement(QStringLiteral(
                "INSERT INTO downloads (id, position, url, size_bytes, progress_percent, "
                "file_path, part_path, state, added_ms, hint, format) VALUES (?, (SELECT "
                "IFNULL(MAX(position), 0) + 1 FROM downloads), ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            query.bindValue(0, row.id);
            bindCells(query, row, 1);
            return run(query);
        });
    }

    void update(const StoredDownload& row) override {
        change([&] {
            QSqlQuery& query = statement(QStringLiteral(
                "UPDATE downloads SET url = ?, size_bytes = ?, progress_percent = ?, "
                "file_path = ?, part_path = ?, state = ?, added_ms = ?, hint = ?, format = ? "
                "WHERE id = ?"));
            bindCells(query, row, 0);
            query.bindValue(9, row.id);
            return run(query);
        });
    }

    void remove(quint64 id) override {
        change([&] {
            QSqlQuery& query = statement(QStringLiteral("DELETE FROM downloads WHERE id = ?"));
            query.bindValue(0, id);
            return run(query);
        });
    }

    void reorder(const std::vector<quint64>& idsInOrder) override {
        change([&] {
            QSqlQuery stored(database());
            stored.setForwardOnly(true);
            if (!stored.exec(QStringLiteral("SELECT id FROM downloads ORDER BY position, id"))) {
                error_ = stored.lastError();
                return false;
            }
            std::unordered_map<quint64, bool> placed;
            std::vector<quint64> oldOrder;
            while (stored.next()) {
                oldOrder.push_back(stored.value(0).toULongLong());
                placed.emplace(oldOrder.back(), false);
            }
            std::vector<quint64> order;
            order.reserve(oldOrder.size());
            for (const quint64 id : idsInOrder) {
                const auto it = placed.find(id);
                if (it != placed.end() && !it->second) {
                    it->second = true;
                    order.push_back(id);
                }
            }
            for (const quint64 id : oldOrder) {
                if (!placed[id]) {
                    order.push_back(id);
                }
            }
            QSqlQuery& query =
                statement(QStringLiteral("UPDATE downloads SET position = ? WHERE id = ?"));
            for (std::size_t i = 0; i < order.size(); ++i) {
                query.bindValue(0, qint64(i) + 1);
                query.bindValue(1, order[i]);
                if (!run(query)) {
                    return false;
                }
            }
            return true;
        });
    }

    QString takeNotice() override { return std::exchange(notice_, QString()); }

    void applyTogether(const std::function<void()>& changes) override {
        if (failed_) {
            return;
        }
        QSqlDatabase db = database();
        if (!db.transaction()) {
            fail(db.lastError());
            return;
        }
        together_ = true;
        togetherFailed_ = false;
        changes();
        together_ = false;
        if (togetherFailed_) {
            db.rollback();
            fail(error_);
            return;
        }
        if (!db.commit()) {
            const QSqlError error = db.lastError();
            db.rollback();
            fail(error);
        }
    }

private:
    QSqlDatabase database() const { return QSqlDatabase::database(connection_, false); }

    Opening classify(const QSqlError& error) {
        if (isDamage(error)) {
            return Opening::Damaged;
        }
        failure_ = error.databaseText().isEmpty() ? error.text() : error.databaseText();
        return Opening::Unusable;
    }

    // Ours: a new file (version 0 and nothing in it), or a version this
    // program knows with the list's table and every column of that version.
    bool isOurs(const QSqlDatabase& db, int version) {
        QSqlQuery query(db);
        if (version == 0) {
            return query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) &&
                   query.next() && query.value(0).toInt() == 0;
        }
        if (!query.exec(QStringLiteral("PRAGMA table_info(downloads)"))) {
            return false;
        }
        QStringList columns;
        while (query.next()) {
            columns.append(query.value(1).toString());
        }
        for (int v = 1; v <= version; ++v) {
            for (const QString& column : kColumnsOfVersion[std::size_t(v - 1)]) {
                if (!columns.contains(column)) {
                    return false;
                }
            }
        }
        return true;
    }

    // One prepared statement per text, kept for the life of the connection.
    QSqlQuery& statement(const QString& text) {
        auto it = statements_.find(text);
        if (it == statements_.end()) {
            QSqlQuery query(database());
            query.prepare(text);
            it = statements_.emplace(text, std::move(query)).first;
        }
        return it->second;
    }

    // The driver binds a null text as NULL; the columns hold empty texts.
    static QString text(const QString& value) {
        return value.isNull() ? QStringLiteral("") : value;
    }

    // A page address's password is never written to the file; its user name
    // stays, so the password can be asked for when the row runs again.
    static QString withoutPassword(const QString& url) {
        const QUrl address(url);
        if (address.password().isEmpty()) {
            return url;
        }
        return address.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
    }

    static void bindCells(QSqlQuery& query, const StoredDownload& row, int first) {
        query.bindValue(first, text(withoutPassword(row.url)));
        query.bindValue(first + 1, row.sizeBytes);
        query.bindValue(first + 2, row.progressPercent);
        query.bindValue(first + 3, text(row.filePath));
        query.bindValue(first + 4, text(row.partPath));
        query.bindValue(first + 5, stateName(row.state));
        query.bindValue(first + 6, row.addedMs);
        query.bindValue(first + 7, text(row.hint));
        query.bindValue(first + 8, text(row.format));
    }

    bool run(QSqlQuery& query) {
        if (query.exec()) {
            return true;
        }
        error_ = query.lastError();
        return false;
    }

    // One change in one transaction; the first that fails ends writing.
    void change(const std::function<bool()>& work) {
        if (failed_) {
            return;
        }
        if (together_) { // inside applyTogether's transaction
            if (!togetherFailed_ && !work()) {
                togetherFailed_ = true;
            }
            return;
        }
        QSqlDatabase db = database();
        if (!db.transaction()) {
            fail(db.lastError());
            return;
        }
        if (!work()) {
            db.rollback();
            fail(error_);
            return;
        }
        if (!db.commit()) {
            const QSqlError error = db.lastError();
            db.rollback();
            fail(error);
        }
    }

    void fail(const QSqlError& error) {
        failed_ = true;
        const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
        notice_ = QStringLiteral("The download list can no longer be saved (%1). This window "
                                 "keeps the list in memory until it closes.")
                      .arg(reason);
    }

    QString folder_;
    QString path_;
    QString connection_;
    std::unique_ptr<QLockFile> lock_;
    qint64 maxFileBytes_ = 0;
    std::unordered_map<QString, QSqlQuery> statements_;
    QSqlError error_;
    QString failure_;
    QString notice_;
    bool failed_ = false;
    bool together_ = false;
    bool togetherFailed_ = false;
};

std::unique_ptr<DownloadStore> inMemory(const QString& notice) {
    return std::make_unique<MemoryDownloadStore>(notice);
}

// A list that cannot be saved in its folder (read-only, full): its rows are
// still shown, read without writing, and the notice says once that changes
// stay in this window. A list that cannot be read either starts empty.
std::unique_ptr<DownloadStore> readOnlyOrInMemory(const QString& folder, const QString& reason) {
    std::optional<std::vector<StoredDownload>> rows = SqliteDownloadStore::readOnly(folder);
    if (!rows) {
        return inMemory(unusableNotice(folder, reason));
    }
    return std::make_unique<MemoryDownloadStore>(
        std::move(*rows),
        QStringLiteral("The download list in %1 is shown, but it cannot be saved there (%2). "
                       "Changes will not be kept after this window closes.")
            .arg(QDir::toNativeSeparators(folder), reason));
}

} // namespace

std::unique_ptr<DownloadStore> openDownloadStore(const QString& folder, qint64 maxFileBytes) {
    if (!QDir().mkpath(folder)) {
        return inMemory(unusableNotice(folder, QStringLiteral("the folder cannot be made")));
    }
    auto lock = std::make_unique<QLockFile>(
        QDir(folder).filePath(QLatin1String(kDownloadStoreFileName) + QStringLiteral(".lock")));
    // Held for the program's life; a lock left by a program that was killed
    // is taken over because its process is gone, never because of its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            return inMemory(QStringLiteral(
                "The download list is in use by another Clipharbor window. This window keeps "
                "its own list in memory and does not save it."));
        }
        return readOnlyOrInMemory(folder, QStringLiteral("the folder cannot be written"));
    }

    const QString path = QDir(folder).filePath(QLatin1String(kDownloadStoreFileName));
    const QString copy = hasJournal(path) ? copyWithJournal(path) : QString();
    auto store = std::make_unique<SqliteDownloadStore>(folder, std::move(lock), maxFileBytes);
    switch (store->open()) {
    case SqliteDownloadStore::Opening::Opened:
        if (!copy.isEmpty()) {
            removeWithJournal(copy); // the journal was the file's own
        }
        return store;
    case SqliteDownloadStore::Opening::Newer:
        return inMemory(QStringLiteral(
            "The download list was saved by a newer version of Clipharbor and is left as it "
            "is. This window keeps its list in memory."));
    case SqliteDownloadStore::Opening::Unusable: {
        const QString reason = store->failure();
        store.reset(); // its connection goes before the list is read on its own
        return readOnlyOrInMemory(folder, reason);
    }
    case SqliteDownloadStore::Opening::Damaged:
        break;
    }
    store->close();

    QString aside;
    if (!copy.isEmpty()) {
        // The file with the journal fails its checks; the journal may be
        // another database's. The file as it was, on its own, may still be
        // the list: then only the journal is set aside (the copies stay).
        removeWithJournal(path);
        if (!QFileInfo::exists(copy) || QFile::copy(copy, path)) {
            if (QFileInfo::exists(path) && store->open() == SqliteDownloadStore::Opening::Opened) {
                store->setNotice(
                    QStringLiteral("The download list's journal did not fit the list and was set "
                                   "aside with a copy of the list as %1-wal. The list is as it "
                                   "was last saved whole.")
                        .arg(QDir::toNativeSeparators(copy)));
                return store;
            }
            store->close();
        }
        // Damaged on its own too: what is set aside is the file as it was,
        // with its own journal, never one a foreign journal rewrote.
        removeWithJournal(path);
        if (QFileInfo::exists(copy)) {
            aside = asideName(path);
            if (!moveWithJournal(copy, aside)) {
                return inMemory(
                    unusableNotice(folder, QStringLiteral("a damaged file cannot be moved")));
            }
        } else {
            aside = copy + QStringLiteral("-wal"); // a journal without its file
        }
    } else {
        // Set aside with its journal, so whatever it still holds can be rescued.
        aside = asideName(path);
        if (!moveWithJournal(path, aside)) {
            return inMemory(
                unusableNotice(folder, QStringLiteral("a damaged file cannot be moved")));
        }
    }
    if (store->open() != SqliteDownloadStore::Opening::Opened) {
        return inMemory(unusableNotice(folder, store->failure()));
    }
    store->setNotice(QStringLiteral("The download list could not be read and was set aside as "
                                    "%1. The list starts empty.")
                         .arg(QDir::toNativeSeparators(aside)));
    return store;
}

} // namespace retrieval
