#include "explorer/core/thumbnail_maker.h"

#include "media/frame_grab.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <algorithm>

namespace explorer {

namespace {

// Enough for a few folders of a thousand items; a thumbnail is 40 kB.
constexpr int kCachedThumbnails = 3000;
// Many clips open on black: the frame a second in says more.
constexpr double kVideoFrameAtSec = 1.0;

QString cacheKeyOf(const ThumbnailKey& key) {
    return key.path + QLatin1Char('\n') + QString::number(key.sizeBytes) + QLatin1Char('\n') +
           QString::number(key.modifiedMs);
}

// The picture centred on a transparent square.
QImage onSquare(const QImage& picture) {
    if (picture.isNull()) {
        return {};
    }
    const int side = ThumbnailMaker::kSidePx;
    const QImage fitted =
        picture.width() > side || picture.height() > side
            ? picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : picture;
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted);
    painter.end();
    return square;
}

QImage pictureThumbnail(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() &&
        (full.width() > ThumbnailMaker::kSidePx || full.height() > ThumbnailMaker::kSidePx)) {
        // Readers that can decode smaller (JPEG) save most of the work.
        reader.setScaledSize(
            full.scaled(ThumbnailMaker::kSidePx, ThumbnailMaker::kSidePx, Qt::KeepAspectRatio));
    }
    return onSquare(reader.read());
}

QImage videoThumbnail(const QString& path) {
    const media::RgbaPicture frame =
        media::grabFrame(QFile::encodeName(path).toStdString(), kVideoFrameAtSec,
                         ThumbnailMaker::kSidePx, ThumbnailMaker::kSidePx);
    if (frame.empty()) {
        return {};
    }
    const QImage view(frame.bytes.data(), frame.widthPx, frame.heightPx, frame.strideBytes,
                      QImage::Format_RGBA8888);
    return onSquare(view.copy());
}

} // namespace

ThumbnailMaker::ThumbnailMaker(int maxJobs, QObject* parent)
    : QObject(parent), cache_(kCachedThumbnails), jobs_(*this, maxJobs) {
    // The window's own thread comes first when the cores are busy.
    jobs_.setThreadPriority(QThread::LowPriority);
}

ThumbnailMaker::~ThumbnailMaker() = default;

std::optional<QImage> ThumbnailMaker::thumbnail(const ThumbnailKey& key) {
    const QString cacheKey = cacheKeyOf(key);
    if (const QImage* cached = cache_.object(cacheKey)) {
        return *cached;
    }
    if (inFlight_.contains(cacheKey)) {
        return std::nullopt;
    }
    inFlight_.insert(cacheKey);
    const QString path = key.path;
    jobs_.run([path] { return make(path); },
              [this, cacheKey, path](const QImage& image) { finished(cacheKey, path, image); },
              ++nextPriority_);
    return std::nullopt;
}

void ThumbnailMaker::cancelPending() {
    jobs_.dropWaiting();
    inFlight_.clear();
}

void ThumbnailMaker::finished(const QString& cacheKey, const QString& path, const QImage& image) {
    inFlight_.remove(cacheKey);
    cache_.insert(cacheKey, new QImage(image));
    emit thumbnailReady(path);
}

QImage ThumbnailMaker::make(const QString& path) {
    const QFileInfo info(path);
    // Only regular files: a pipe or a device would never end.
    if (!info.isFile()) {
        return {};
    }
    const QMimeDatabase mimeTypes;
    const QMimeType type = mimeTypes.mimeTypeForFile(info);
    const QString name = type.name();
    if (name.startsWith(QLatin1String("image/"))) {
        return pictureThumbnail(path);
    }
    if (name.startsWith(QLatin1String("video/")) || type.inherits(QStringLiteral("video/mp4")) ||
        name == QLatin1String("application/octet-stream") ||
        name == QLatin1String("application/vnd.rn-realmedia")) {
        return videoThumbnail(path);
    }
    return {};
}

} // namespace explorer
