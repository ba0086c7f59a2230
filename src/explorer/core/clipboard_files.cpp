#include "explorer/core/clipboard_files.h"

#include <QMimeData>
#include <QUrl>

namespace explorer {

namespace {

const QString kGnomeFormat = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCutFormat = QStringLiteral("application/x-kde-cutselection");
// Newer GNOME Files puts its marker into the plain text.
const QString kNautilusMarker = QStringLiteral("x-special/nautilus-clipboard");

QStringList localPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

// "copy" or "cut", then one URI a line.
ClipboardFiles fromMarkedLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ClipboardFiles files;
    if (lines.isEmpty()) {
        return files;
    }
    files.cut = lines.takeFirst().trimmed() == QLatin1String("cut");
    QList<QUrl> urls;
    for (const QString& line : lines) {
        urls << QUrl(line.trimmed());
    }
    files.paths = localPaths(urls);
    return files;
}

} // namespace

QMimeData* filesMimeData(const QStringList& paths, bool cut) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray marked = cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls << url;
        marked += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(kGnomeFormat, marked);
    data->setData(kKdeCutFormat, cut ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

ClipboardFiles filesFromMimeData(const QMimeData* data) {
    if (data == nullptr) {
        return {};
    }
    if (data->hasFormat(kGnomeFormat)) {
        return fromMarkedLines(QString::fromUtf8(data->data(kGnomeFormat)));
    }
    if (data->hasUrls()) {
        ClipboardFiles files;
        files.paths = localPaths(data->urls());
        files.cut = data->data(kKdeCutFormat).trimmed() == "1";
        return files;
    }
    const QString text = data->text();
    if (text.startsWith(kNautilusMarker)) {
        return fromMarkedLines(text.mid(kNautilusMarker.size()));
    }
    return {};
}

} // namespace explorer
