#pragma once

// The download list "NextGrid1" as a table model over the queue's rows, and
// the progress column's bar. The rows belong to the queue; the model only
// shows them and follows the queue's notifications.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <array>

namespace retrieval {

class DownloadQueue;

class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumberColumn, UrlColumn, SizeColumn, ProgressColumn, FileColumn, ColumnCount };
    // Wide enough to read at 1366 pixels (Progress holds a running row's
    // speed and time left beside its figure); File takes the rest.
    static constexpr std::array<int, ColumnCount> kColumnWidthsPx{40, 330, 150, 220, 300};
    // A running row's speed and time left ("1.2 MB/s, 2 min left"), empty
    // until measured; the Progress cell's bar shows it after the figure.
    static constexpr int RateTextRole = Qt::UserRole + 1;
    // The blue of the row at QueuePosition.
    static constexpr QRgb kQueuePositionRgb = 0xff0000ff;

    using QAbstractTableModel::QAbstractTableModel;

    void setQueue(const DownloadQueue* queue);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A size in units ("512 bytes", "2.5 MB"); empty for 0 (not known).
    static QString sizeText(qint64 sizeBytes);
    // The exact size: the mask "###,###,###,###" and " bytes".
    static QString exactSizeText(qint64 sizeBytes);

    // Brackets around the queue's row changes.
    void beginInsert(int first, int last) { beginInsertRows({}, first, last); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemove() { endRemoveRows(); }
    void changed(int first, int last);
    // Keeps selections on the same rows across a sort.
    void beginReorder();
    void endReorder();

private:
    const DownloadQueue* queue_ = nullptr;
    std::vector<quint64> persistentIds_;
};

// The "Progress" cell: a solid bar with a maximum of 100 and its value beside
// it, 3 pixels of margin; values above 100 fill the bar.
class ProgressColumnDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace retrieval
