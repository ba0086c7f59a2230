#pragma once

// Thumbnails for the file view: 100 x 100 pictures made beside the
// user-interface thread. Pictures are scaled, videos give a frame from the
// media engine, anything else has none (the view shows its icon). Results are
// cached by path, size and modification time, so a changed file is made again
// and an unchanged one never twice.

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include "platform/beside.h"
#include <optional>

namespace explorer {

struct ThumbnailKey {
    QString path;
    qint64 sizeBytes = 0;
    qint64 modifiedMs = 0;
};

class ThumbnailMaker : public QObject {
    Q_OBJECT
public:
    static constexpr int kSidePx = 100;

    // maxJobs: how many thumbnails are made at once (at least one).
    explicit ThumbnailMaker(int maxJobs, QObject* parent = nullptr);
    ~ThumbnailMaker() override;

    // The finished thumbnail: a kSidePx square picture, or a null image when
    // the file has none (not a picture or video, or unreadable). Nothing while
    // it is still being made; thumbnailReady(path) follows on this object's
    // thread. The newest requests are made first, so what the user looks at
    // now comes before what scrolled away.
    std::optional<QImage> thumbnail(const ThumbnailKey& key);

    // Drops every request not yet started (the folder changed). Running jobs
    // finish and are cached; at most maxJobs of them.
    void cancelPending();

    // Requests queued or running.
    int pendingCount() const { return inFlight_.size(); }

    // Blocking: the thumbnail of one file, as the jobs make it.
    static QImage make(const QString& path);

signals:
    void thumbnailReady(const QString& path);

private:
    void finished(const QString& cacheKey, const QString& path, const QImage& image);

    QCache<QString, QImage> cache_;
    QSet<QString> inFlight_;
    int nextPriority_ = 0;
    // Declared last: destroyed first, waiting for the jobs under way.
    platform::Beside jobs_;
};

} // namespace explorer
