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

private:
    struct Row {
        ConversionRow shown;
        quint64 id = 0;
    };

    void measureRow(quint64 id, const QString& path);
    int rowIndexOf(quint64 id) const;
    int selectedIndex() const; // -1: none

    ConversionContext& ctx_;
    std::vector<Row> rows_;
    quint64 nextRowId_ = 1;
};

} // namespace conversion
