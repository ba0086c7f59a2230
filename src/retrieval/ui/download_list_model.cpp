/*
 * Presents a DownloadQueue as a five-column table for the download panel's view, and paints its
 * progress column. data reads each row from the queue at request time, so the model keeps only the
 * queue pointer. changed reports edited rows, and beginReorder and endReorder must bracket any
 * change to the queue's row order so that persistent indexes stay on the same rows, matched by id.
 * The progress cell holds either a percentage, which ProgressColumnDelegate draws as a bar with
 * the transfer rate, or a word such as Failed or Queued, which it draws as text.
 */
#include "download_list_model.h"

#include "retrieval/core/download_queue.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace retrieval {

void DownloadListModel::setQueue(const DownloadQueue* queue) {
    // A reset makes views drop every row and index; a null queue gives an empty table.
    beginResetModel();
    queue_ = queue;
    endResetModel();
}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !queue_ ? 0 : queue_->rowCount();
}

int DownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString DownloadListModel::exactSizeText(qint64 sizeBytes) {
    QString digits = QString::number(sizeBytes);
    // Commas go in every three digits from the right, stopping before the first digit or before
    // the digit after a minus sign: 1234567 gives "1,234,567 bytes" and -1234 gives "-1,234
    // bytes".
    for (int at = digits.size() - 3; at > (sizeBytes < 0 ? 1 : 0); at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits + QStringLiteral(" bytes");
}

QString DownloadListModel::sizeText(qint64 sizeBytes) {
    // Zero and negative sizes show as an empty cell.
    if (sizeBytes <= 0) {
        return {};
    }
    // The C locale: the same units and decimal point on every desktop.
    return QLocale::c().formattedDataSize(sizeBytes, 1, QLocale::DataSizeTraditionalFormat);
}

namespace {

// The bytes a row holds so far: counted during its transfer, else read off
// its progress.
qint64 bytesHeld(const DownloadRow& r, bool active) {
    // During a transfer the counted bytes win; otherwise the size is scaled by the percent, capped
    // at 100: a 2,000,000-byte row at 40% holds 800,000, and an unknown size holds 0.
    if (active && r.receivedBytes > 0) {
        return r.receivedBytes;
    }
    return r.sizeBytes > 0 ? r.sizeBytes * std::min<qint64>(r.progressPercent, 100) / 100 : 0;
}

QString fileCellText(const DownloadRow& r) {
    if (r.state == DownloadState::Done) {
        // A finished row shows its file path, or the word "missing" in its place.
        return doneFileMissing(r) ? QStringLiteral("missing") : r.filePath;
    }
    // The name is known once the transfer has its ".part" (a row typed with
    // a file shows that until then).
    return r.partPath.endsWith(kPartSuffix) ? r.partPath.chopped(kPartSuffix.size()) : r.filePath;
}

} // namespace

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
    // Rows past the queue's current end, and any request with no queue, get an empty value.
    if (!queue_ || !index.isValid() || index.row() >= queue_->rowCount()) {
        return {};
    }
    const DownloadRow& r = queue_->rows()[std::size_t(index.row())];
    const bool active = queue_->rowTransferring(r.id);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NumberColumn:
            // The 1-based position, not the row's id, so the numbers follow the rows after a
            // reorder.
            return index.row() + 1;
        case UrlColumn:
            return r.url;
        case SizeColumn: {
            const qint64 held = bytesHeld(r, active);
            // A pending row holding 800,000 of 2,000,000 bytes shows both sizes joined by "of";
            // once held reaches the known size, or the size is unknown, the larger of the two
            // stands alone.
            if (r.state == DownloadState::Pending && held > 0) {
                return r.sizeBytes > 0 && held < r.sizeBytes
                           ? QStringLiteral("%1 of %2").arg(sizeText(held), sizeText(r.sizeBytes))
                           : sizeText(std::max(held, r.sizeBytes));
            }
            // Other states, and pending rows holding nothing, show only the known size.
            return sizeText(r.sizeBytes);
        }
        case ProgressColumn:
            if (r.state == DownloadState::Failed) {
                return QStringLiteral("Failed");
            }
            // A pending row that is transferring falls through to the bare percent, so the
            // delegate draws a bar.
            if (r.state == DownloadState::Pending && !active) {
                // A row that waits says so; what it holds already shows beside.
                const QString word = queue_->downloadsStopped() || r.heldByUser
                                         ? QStringLiteral("Stopped")
                                         : QStringLiteral("Queued");
                return r.progressPercent > 0
                           ? QStringLiteral("%1 (%2%)").arg(word).arg(r.progressPercent)
                           : word;
            }
            // An int here is what the delegate draws as a bar; the strings above it are drawn as
            // text.
            return r.progressPercent;
        case FileColumn:
            return fileCellText(r);
        default:
            return {};
        }
    case RateTextRole:
        // Rate text exists only on the progress cell of a transferring row; elsewhere the invalid
        // value leaves the bar without a rate.
        return index.column() == ProgressColumn && active
                   ? QVariant(rowRateText(queue_->rowRate(r.id)))
                   : QVariant();
    case Qt::AccessibleDescriptionRole:
        // Assistive tools read the figure as the cell's name (as before) and
        // the speed beside the bar as its description.
        return data(index, RateTextRole);
    case Qt::ToolTipRole:
        // The whole address when the cell is too narrow for it, the exact
        // size, where a missing file was; elsewhere why the row failed, or
        // what its download could not prove.
        if (index.column() == UrlColumn) {
            return r.url;
        }
        if (index.column() == SizeColumn) {
            return r.sizeBytes > 0 ? QVariant(exactSizeText(r.sizeBytes)) : QVariant();
        }
        if (index.column() == FileColumn && doneFileMissing(r)) {
            return QStringLiteral("The file was deleted or moved: %1").arg(r.filePath);
        }
        // Number and progress cells, and file cells whose file is not missing, show the row's hint
        // when it has one.
        return r.hint.isEmpty() ? QVariant() : QVariant(r.hint);
    case Qt::TextAlignmentRole:
        return index.column() == NumberColumn || index.column() == SizeColumn
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    case Qt::ForegroundRole:
        if (index.row() == queue_->queuePosition()) {
            return QColor::fromRgb(kQueuePositionRgb);
        }
        return {};
    case Qt::BackgroundRole:
        // Stripes: rows 1, 3, 5 ... in the "No" column.
        return index.row() % 2 == 0 ? QVariant(QApplication::palette().color(QPalette::Button))
                                    : QVariant();
    default:
        return {};
    }
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // The names must follow the order of the column enum, since section indexes the array
    // directly.
    static const std::array<const char*, ColumnCount> kHeaders{"No", "FLV url", "Size", "Progress",
                                                               "File"};
    if (section < 0 || section >= ColumnCount) {
        return {};
    }
    return QString::fromLatin1(kHeaders[std::size_t(section)]);
}

Qt::ItemFlags DownloadListModel::flags(const QModelIndex& index) const {
    // No ItemIsEditable flag: cells can be selected but never edited in the view.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DownloadListModel::changed(int first, int last) {
    // One signal covers the whole row span across every column; first and last are row indexes.
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void DownloadListModel::beginReorder() {
    // Announces the move before the queue reorders, then records the id of the row under each
    // persistent index while the rows still stand in their old order.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    persistentIds_.clear();
    for (const QModelIndex& i : persistentIndexList()) {
        persistentIds_.push_back(queue_->rows()[std::size_t(i.row())].id);
    }
}

void DownloadListModel::endReorder() {
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i) {
        // Ids are paired with indexes by their position in persistentIndexList, so no persistent
        // index may be made or dropped between the two calls; a row that left the queue gets an
        // invalid index.
        const int row = queue_->indexOf(persistentIds_[std::size_t(i)]);
        after.append(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    persistentIds_.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ProgressColumnDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    // The background and selection are drawn first with the text removed, so a bar or word drawn
    // on top does not show the figure twice.
    initStyleOption(&item, index);
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid()) {
        return; // no bar for an empty cell
    }
    // A string value is drawn again with its text, as a plain item.
    if (value.typeId() == QMetaType::QString) {
        // A word instead of a figure ("Failed"): shown as text.
        QStyleOptionViewItem textItem = option;
        initStyleOption(&textItem, index);
        style->drawControl(QStyle::CE_ItemViewItem, &textItem, painter, textItem.widget);
        return;
    }
    const qint64 percent = value.toLongLong();
    QStyleOptionProgressBar bar;
    // The bar sits 3 pixels inside each edge of the cell.
    bar.rect = option.rect.adjusted(3, 3, -3, -3);
    bar.minimum = 0;
    bar.maximum = 100;
    // The bar is clamped to 0..100 while the label keeps the raw figure: 120 fills the bar and
    // reads "120%".
    bar.progress = int(std::clamp<qint64>(percent, 0, 100));
    const QString rate = index.data(DownloadListModel::RateTextRole).toString();
    // With a rate, 42 reads "42%", two spaces, then the rate text.
    bar.text = QString::number(percent) + QLatin1Char('%') +
               (rate.isEmpty() ? QString() : QStringLiteral("  ") + rate);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.palette.setColor(QPalette::Highlight, option.palette.color(QPalette::Highlight));
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, item.widget);
}

} // namespace retrieval
