#pragma once

// The conversion list: its rows, each file measured on the pool (its End), and
// adding, deleting and moving rows. A measurement for a row that has gone
// since is dropped.

#include "conversion/core/conversion_context.h"

#include <optional>
#include <vector>

namespace conversion {

class ConversionList {
public:
    explicit ConversionList(ConversionContext& context) : ctx_(context) {}

    void insertFile(const QString& path, int index);
    void appendFile(const QString& path) { insertFile(path, int(rows_.size())); }
    // Each returns whether the preview should load the selected row again.
    bool addFromDialog();
    // `deletedId`, when given, receives the deleted row's identity.
    bool deleteSelected(quint64* deletedId = nullptr);
    bool moveSelected(int step);

    // The selected row's file; nothing when no row is selected.
    std::optional<QString> selectedPath() const;
    // The selected row's identity (rows are followed by it, never by index).
    std::optional<quint64> selectedId() const;
    // The rows as a run's timeline takes them.
    std::vector<ClipSpan> spans() const;
    std::vector<ConversionRow> rows() const;

    // The row's start and end marks, in seconds of its file. A mark that would
    // not leave the start before the end, or lies outside the file, is not set:
    // the answer says why (empty when set).
    QString setStart(quint64 id, double positionSec);
    QString setEnd(quint64 id, double positionSec);
    void clearMarks(quint64 id);
    struct Marks {
        std::optional<double> startSec, endSec;
    };
    Marks marksOf(quint64 id) const;
    std::optional<QString> pathOf(quint64 id) const;
    // Whether the chosen format keeps the source's streams: the Part column then
    // says where a cut copy really begins (a key picture at or before the start).
    void setKeepsStreams(bool keeps);

private:
    struct Row {
        ConversionRow shown;
        quint64 id = 0;
        std::optional<double> startSec, endSec; // the marks
        std::optional<double> lengthSec;        // once measured
        std::optional<double> copyFromSec;      // where a copy from startSec begins
    };

    void insertRow(Row row, int index);
    void measureRow(quint64 id, const QString& path);
    void measureCopyStart(quint64 id);
    // Shows the row's texts again from its marks and length.
    void refresh(std::size_t index);
    Row* rowOf(quint64 id);
    bool keepsStreams_ = false;
    int rowIndexOf(quint64 id) const;
    int selectedIndex() const; // -1: none

    ConversionContext& ctx_;
    std::vector<Row> rows_;
    quint64 nextRowId_ = 1;
};

} // namespace conversion
