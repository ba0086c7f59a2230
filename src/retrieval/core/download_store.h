#pragma once

// Where the download list is kept between runs of the program.
//
// The list owns its rows in memory; a store only mirrors every change so the
// rows come back at the next start. Changes are applied in the order they are
// handed in, each on its own. A store that can no longer write keeps quiet
// from then on and leaves one notice for the user: the file then holds the
// list exactly as it was before the failed change, never half of one.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace retrieval {

enum class DownloadState {
    Pending, // waiting for its transfer, or broken off with a part file
    Done,    // its transfer completed; its file may since have gone
    Failed,  // the server refused it; tried again only when the user asks
};

struct StoredDownload {
    quint64 id = 0; // the list's identity of the row, never reused
    QString url;
    qint64 sizeBytes = 0;
    qint64 progressPercent = 0;
    QString filePath; // the finished file
    QString partPath; // a broken-off transfer's file, continued next time
    DownloadState state = DownloadState::Pending;
    qint64 addedMs = 0; // milliseconds since 1970-01-01 UTC
    QString hint;       // why the row failed, or what its download could not prove
    // yt-dlp's format for a row it downloads (url is then the video's page);
    // empty for a row the program fetches itself.
    QString format;

    bool operator==(const StoredDownload&) const = default;
};

class DownloadStore {
public:
    virtual ~DownloadStore() = default;

    // Every stored row, in the list's order.
    virtual std::vector<StoredDownload> loadAll() = 0;
    // Appends the row at the end of the order. Its id must be new.
    virtual void add(const StoredDownload& row) = 0;
    // Replaces the cells of the stored row with that id; its place stays.
    virtual void update(const StoredDownload& row) = 0;
    virtual void remove(quint64 id) = 0;
    // The list's new order, first to last. Stored rows left out follow in
    // their old order; unknown ids are ignored.
    virtual void reorder(const std::vector<quint64>& idsInOrder) = 0;

    // Applies the changes `changes` makes as one, when the store can: a
    // writer that fell behind catches up in one go. A failure in it keeps
    // none of them.
    virtual void applyTogether(const std::function<void()>& changes) { changes(); }

    // What the user should be told about the store (set aside a damaged file,
    // cannot write, in use elsewhere), or empty. Each notice is handed out
    // once: taking it clears it.
    virtual QString takeNotice() { return {}; }
};

// A list kept only while the program runs.
class MemoryDownloadStore final : public DownloadStore {
public:
    MemoryDownloadStore() = default;
    // A store standing in for one that cannot be used, with the reason.
    explicit MemoryDownloadStore(QString notice) : notice_(std::move(notice)) {}
    // Starting from rows read elsewhere (a list that can be read, not saved).
    MemoryDownloadStore(std::vector<StoredDownload> rows, QString notice)
        : rows_(std::move(rows)), notice_(std::move(notice)) {}

    std::vector<StoredDownload> loadAll() override { return rows_; }
    void add(const StoredDownload& row) override;
    void update(const StoredDownload& row) override;
    void remove(quint64 id) override;
    void reorder(const std::vector<quint64>& idsInOrder) override;
    QString takeNotice() override { return std::exchange(notice_, QString()); }

private:
    std::vector<StoredDownload> rows_;
    QString notice_;
};

} // namespace retrieval
