#include "conversion/core/conversion_list.h"

#include <algorithm>

namespace conversion {

namespace {

// The "video" entry lists every extension the engine reads; "all" shows the rest.
QString openFilter() {
    QStringList patterns;
    for (const std::string& extension : media::readableExtensions()) {
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
    return QStringLiteral("video|") + patterns.join(QLatin1Char(';')) + QStringLiteral("|all|*.*");
}

} // namespace

void ConversionList::insertFile(const QString& path, int index) {
    index = std::clamp(index, 0, int(rows_.size()));
    Row row;
    row.shown.path = path;
    row.id = nextRowId_++;
    rows_.insert(rows_.begin() + index, row);
    if (ctx_.view != nullptr) {
        ctx_.view->insertRow(index, row.shown);
        ctx_.view->selectRow(index);
    }
    measureRow(row.id, path);
}

void ConversionList::measureRow(quint64 id, const QString& path) {
    ctx_.beside([path] { return media::probeFile(path.toStdString()); },
                [this, id](media::MediaInfo info) {
                    const int index = rowIndexOf(id);
                    if (index < 0) {
                        return; // deleted or moved (re-made) meanwhile
                    }
                    // A file that cannot be read measures 0; the run reports it.
                    rows_[std::size_t(index)].shown.end =
                        QString::number(roundSeconds(info.durationSec));
                    if (ctx_.view != nullptr) {
                        ctx_.view->setRowEnd(index, rows_[std::size_t(index)].shown.end);
                    }
                });
}

std::vector<ConversionRow> ConversionList::rows() const {
    std::vector<ConversionRow> shown;
    for (const Row& row : rows_) {
        shown.push_back(row.shown);
    }
    return shown;
}

std::vector<ClipSpan> ConversionList::spans() const {
    std::vector<ClipSpan> spans;
    for (const Row& row : rows_) {
        ClipSpan span;
        span.path = row.shown.path;
        span.startSec = row.shown.start.toDouble();
        // End is still empty while its file is measured: the rounded length,
        // as the row will say.
        if (row.shown.end.isEmpty()) {
            span.roundEnd = true;
        } else {
            span.endSec = row.shown.end.toDouble();
        }
        spans.push_back(span);
    }
    return spans;
}

int ConversionList::rowIndexOf(quint64 id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) {
            return int(i);
        }
    }
    return -1;
}

int ConversionList::selectedIndex() const {
    const int selected = ctx_.view != nullptr ? ctx_.view->selectedRow() : -1;
    return selected >= 0 && selected < int(rows_.size()) ? selected : -1;
}

std::optional<QString> ConversionList::selectedPath() const {
    const int selected = selectedIndex();
    if (selected < 0) {
        return std::nullopt;
    }
    return rows_[std::size_t(selected)].shown.path;
}

bool ConversionList::addFromDialog() {
    if (ctx_.view == nullptr) {
        return false;
    }
    const QStringList files = ctx_.view->askOpenFiles(ctx_.folders().flvDir, openFilter());
    if (files.isEmpty()) {
        return false;
    }
    for (const QString& file : files) {
        appendFile(file);
    }
    return true;
}

std::optional<quint64> ConversionList::selectedId() const {
    const int selected = selectedIndex();
    if (selected < 0) {
        return std::nullopt;
    }
    return rows_[std::size_t(selected)].id;
}

bool ConversionList::deleteSelected(quint64* deletedId) {
    const int selected = selectedIndex();
    if (selected < 0) {
        return false;
    }
    if (deletedId != nullptr) {
        *deletedId = rows_[std::size_t(selected)].id;
    }
    rows_.erase(rows_.begin() + selected);
    ctx_.view->removeRow(selected);
    return true;
}

bool ConversionList::moveSelected(int step) {
    const int selected = selectedIndex();
    if (selected < 0) {
        return false;
    }
    const int target = selected + step;
    if (target >= 0 && target < int(rows_.size())) {
        // The moved row is made anew: Start "0" and its file measured again.
        const QString path = rows_[std::size_t(selected)].shown.path;
        rows_.erase(rows_.begin() + selected);
        ctx_.view->removeRow(selected);
        insertFile(path, target);
    }
    return true;
}

} // namespace conversion
