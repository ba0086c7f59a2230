#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <array>

namespace retrieval {

// One row of the download list: the stream address, its expected size, the
// percentage transferred and the downloaded file (empty until downloaded).
struct DownloadRow {
    QString url;
    qint64 sizeBytes = 0;
    int progressPercent = 0;
    QString filePath;
};

// The rows of the download list "NextGrid1". Cells are not editable in place:
// rows come from the page fetch and from the list's input row.
class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumberColumn, UrlColumn, SizeColumn, ProgressColumn, FileColumn, ColumnCount };
    static constexpr std::array<int, ColumnCount> kColumnWidthsPx{20, 60, 200, 280, 480};

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void appendRow(const DownloadRow& row);
    const DownloadRow& row(int index) const { return rows_.at(index); }

private:
    QList<DownloadRow> rows_;
};

} // namespace retrieval
