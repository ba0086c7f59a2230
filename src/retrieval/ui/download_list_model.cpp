#include "download_list_model.h"

#include "retrieval/core/download_queue.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace retrieval {

void DownloadListModel::setQueue(const DownloadQueue* queue) {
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

QString DownloadListModel::sizeText(qint64 sizeBytes) {
    QString digits = QString::number(sizeBytes);
    for (int at = digits.size() - 3; at > (sizeBytes < 0 ? 1 : 0); at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits + QStringLiteral(" bytes");
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
    if (!queue_ || !index.isValid() || index.row() >= queue_->rowCount()) {
        return {};
    }
    const DownloadRow& r = queue_->rows()[std::size_t(index.row())];
    const bool finishedLook = r.progressPercent == 100;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NumberColumn:
            return index.row() + 1;
        case UrlColumn:
            return r.url;
        case SizeColumn:
            return sizeText(r.sizeBytes);
        case ProgressColumn:
            return r.state == DownloadState::Failed ? QVariant(QStringLiteral("Failed"))
                                                    : QVariant(r.progressPercent);
        case FileColumn:
            return doneFileMissing(r) ? QStringLiteral("missing") : r.filePath;
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // The whole address when the cell is too narrow for it; elsewhere why
        // the row failed, or what its download could not prove.
        if (index.column() == UrlColumn) {
            return r.url;
        }
        return r.hint.isEmpty() ? QVariant() : QVariant(r.hint);
    case Qt::TextAlignmentRole:
        return index.column() == NumberColumn || index.column() == SizeColumn
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    case Qt::ForegroundRole:
        if (index.row() == queue_->queuePosition()) {
            return QColor::fromRgb(kQueuePositionRgb);
        }
        if (finishedLook) {
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        }
        return {};
    case Qt::FontRole:
        if (finishedLook) {
            QFont font;
            font.setStrikeOut(true);
            return font;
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
    static const std::array<const char*, ColumnCount> kHeaders{"No", "FLV url", "Size", "Progress",
                                                               "File"};
    if (section < 0 || section >= ColumnCount) {
        return {};
    }
    return QString::fromLatin1(kHeaders[std::size_t(section)]);
}

Qt::ItemFlags DownloadListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DownloadListModel::changed(int first, int last) {
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void DownloadListModel::beginReorder() {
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
    initStyleOption(&item, index);
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid()) {
        return; // no bar for an empty cell
    }
    if (value.typeId() == QMetaType::QString) {
        // A word instead of a figure ("Failed"): shown as text.
        QStyleOptionViewItem textItem = option;
        initStyleOption(&textItem, index);
        style->drawControl(QStyle::CE_ItemViewItem, &textItem, painter, textItem.widget);
        return;
    }
    const qint64 percent = value.toLongLong();
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(3, 3, -3, -3);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = int(std::clamp<qint64>(percent, 0, 100));
    bar.text = QString::number(percent) + QLatin1Char('%');
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.palette.setColor(QPalette::Highlight, option.palette.color(QPalette::Highlight));
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, item.widget);
}

} // namespace retrieval
