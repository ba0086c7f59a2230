/*
 * Keeps the conversion list's rows, which the view mirrors by index. Each row has an id, its
 * marks, its measured length and, for formats that keep streams, where a copy really begins.
 * Adding or moving a row goes through insertRow: it gives a fresh id and starts pool jobs for the
 * length and, with a start mark, the copy start. Their answers find the row again by id and are
 * dropped if it has gone or its start changed. After any change, refresh rebuilds the row's shown
 * texts and the view row is updated. spans turns the rows into a run's timeline spans.
 */
#include "conversion/core/conversion_list.h"

#include "media/render.h"

#include <algorithm>
#include <cmath>

namespace conversion {

namespace {

// The "video" entry lists every extension the engine reads; "all" shows the rest.
QString openFilter() {
    QStringList patterns;
    for (const std::string& extension : media::readableExtensions()) {
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
    // The result has the form "video|*.ext1;*.ext2|all|*.*".
    return QStringLiteral("video|") + patterns.join(QLatin1Char(';')) + QStringLiteral("|all|*.*");
}

} // namespace

void ConversionList::insertFile(const QString& path, int index) {
    Row row;
    row.shown.path = path;
    insertRow(std::move(row), index);
}

void ConversionList::insertRow(Row row, int index) {
    // A negative index inserts first; an index past the end appends.
    index = std::clamp(index, 0, int(rows_.size()));
    // Ids are never reused. A moved row gets a new one, so answers still pending for its old id
    // find no row and are dropped.
    row.id = nextRowId_++;
    // The End column stays empty until the new measurement comes back.
    row.lengthSec.reset(); // measured (again)
    const quint64 id = row.id;
    const QString path = row.shown.path;
    rows_.insert(rows_.begin() + index, std::move(row));
    // The texts are built before the view gets the row, so it never shows stale ones.
    refresh(std::size_t(index));
    if (ctx_.view != nullptr) {
        ctx_.view->insertRow(index, rows_[std::size_t(index)].shown);
        ctx_.view->selectRow(index);
    }
    measureRow(id, path);
    // This does something only when the row already carries a start mark, as a moved row can.
    measureCopyStart(id);
}

void ConversionList::measureRow(quint64 id, const QString& path) {
    ctx_.beside([path] { return media::probeFile(path.toStdString()); },
                [this, id](media::MediaInfo info) {
                    // The row is looked up by id at answer time; its index may have changed since
                    // the job started.
                    const int index = rowIndexOf(id);
                    if (index < 0) {
                        return; // deleted or moved (re-made) meanwhile
                    }
                    // A file that cannot be read measures 0; the run reports it.
                    rows_[std::size_t(index)].lengthSec = info.durationSec;
                    refresh(std::size_t(index));
                    if (ctx_.view != nullptr) {
                        ctx_.view->updateRow(index, rows_[std::size_t(index)].shown);
                    }
                });
}

void ConversionList::measureCopyStart(quint64 id) {
    const Row* row = rowOf(id);
    // Without a start mark, copyFromSec stays empty and the Part column shows no copy start.
    if (row == nullptr || !row->startSec) {
        return;
    }
    const double startSec = *row->startSec;
    ctx_.beside([path = row->shown.path,
                 startSec] { return media::copyStartSec(path.toStdString(), startSec); },
                [this, id, startSec](double fromSec) {
                    Row* row = rowOf(id);
                    // The captured start is compared with the current one. An answer for a start
                    // the user has since moved would describe the wrong point.
                    if (row == nullptr || row->startSec != startSec) {
                        return; // gone, or its start moved meanwhile
                    }
                    row->copyFromSec = fromSec;
                    const int index = rowIndexOf(id);
                    refresh(std::size_t(index));
                    if (ctx_.view != nullptr) {
                        ctx_.view->updateRow(index, row->shown);
                    }
                });
}

namespace {

// Seconds as the Start and End columns show them: to the millisecond.
QString secondsText(double seconds) {
    // Example: 12.34567 becomes 12346 / 1000, shown as "12.346".
    return generalNumber(std::round(seconds * 1000.0) / 1000.0);
}

} // namespace

void ConversionList::refresh(std::size_t index) {
    Row& row = rows_[index];
    ConversionRow& shown = row.shown;
    shown.start = row.startSec ? secondsText(*row.startSec) : QStringLiteral("0");
    if (row.endSec) {
        shown.end = secondsText(*row.endSec);
    } else {
        // An unmarked End shows the length in whole seconds: 59.6 shows "60". It is empty until
        // measured.
        shown.end = row.lengthSec ? QString::number(roundSeconds(*row.lengthSec)) : QString();
    }
    // With neither an end mark nor a length, Part stays empty until the measurement arrives.
    const std::optional<double> endSec = row.endSec ? row.endSec : row.lengthSec;
    if (!endSec) {
        shown.part.clear();
        return;
    }
    // The length, when known, decides the format for both ends. Example: length 3700, start 65
    // gives "0:01:05-1:01:40".
    const bool hours = roundSeconds(row.lengthSec.value_or(*endSec)) >= 3600;
    const double startSec = row.startSec.value_or(0.0);
    shown.part = clockText(startSec, hours) + QLatin1Char('-') + clockText(*endSec, hours);
    // Packets cannot be cut between key pictures: the copy begins earlier.
    if (keepsStreams_ && row.copyFromSec && *row.copyFromSec < startSec - 0.0005) {
        shown.part += QStringLiteral(", copied from %1 (key picture)")
                          .arg(clockText(*row.copyFromSec, hours));
    }
}

void ConversionList::setKeepsStreams(bool keeps) {
    // An unchanged setting skips refreshing every row.
    if (keeps == keepsStreams_) {
        return;
    }
    keepsStreams_ = keeps;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        refresh(i);
        if (ctx_.view != nullptr) {
            ctx_.view->updateRow(int(i), rows_[i].shown);
        }
    }
}

QString ConversionList::setStart(quint64 id, double positionSec) {
    Row* row = rowOf(id);
    if (row == nullptr) {
        return {};
    }
    const std::optional<double> endSec = row->endSec ? row->endSec : row->lengthSec;
    // A start at or after the end is refused. While the file is unmeasured and has no end mark,
    // any non-negative position passes.
    if (positionSec < 0 || (endSec && positionSec >= *endSec)) {
        return QStringLiteral("The start must come before the end (%1)")
            .arg(clockText(endSec.value_or(0.0)));
    }
    // A start at zero is stored as no mark at all.
    if (positionSec <= 0) {
        row->startSec.reset(); // the file's own start
    } else {
        row->startSec = positionSec;
    }
    // The old copy start is dropped first, so the row never shows one that belongs to the previous
    // mark.
    row->copyFromSec.reset();
    const int index = rowIndexOf(id);
    refresh(std::size_t(index));
    if (ctx_.view != nullptr) {
        ctx_.view->updateRow(index, row->shown);
    }
    measureCopyStart(id);
    return {};
}

QString ConversionList::setEnd(quint64 id, double positionSec) {
    Row* row = rowOf(id);
    if (row == nullptr) {
        return {};
    }
    const double startSec = row->startSec.value_or(0.0);
    // The end must be strictly after the start. The upper bound is checked only once the length is
    // known, and the exact length is accepted.
    if (positionSec <= startSec) {
        return QStringLiteral("The end must come after the start (%1)").arg(clockText(startSec));
    }
    if (row->lengthSec && positionSec > *row->lengthSec) {
        return QStringLiteral("The end must lie within the clip (%1)")
            .arg(clockText(*row->lengthSec));
    }
    row->endSec = positionSec;
    const int index = rowIndexOf(id);
    refresh(std::size_t(index));
    if (ctx_.view != nullptr) {
        ctx_.view->updateRow(index, row->shown);
    }
    return {};
}

void ConversionList::clearMarks(quint64 id) {
    Row* row = rowOf(id);
    if (row == nullptr) {
        return;
    }
    row->startSec.reset();
    row->endSec.reset();
    row->copyFromSec.reset();
    const int index = rowIndexOf(id);
    refresh(std::size_t(index));
    if (ctx_.view != nullptr) {
        ctx_.view->updateRow(index, row->shown);
    }
}

ConversionList::Marks ConversionList::marksOf(quint64 id) const {
    const int index = rowIndexOf(id);
    if (index < 0) {
        // An unknown id has no marks.
        return {};
    }
    const Row& row = rows_[std::size_t(index)];
    return Marks{row.startSec, row.endSec};
}

std::optional<QString> ConversionList::pathOf(quint64 id) const {
    const int index = rowIndexOf(id);
    if (index < 0) {
        return std::nullopt;
    }
    return rows_[std::size_t(index)].shown.path;
}

ConversionList::Row* ConversionList::rowOf(quint64 id) {
    const int index = rowIndexOf(id);
    return index < 0 ? nullptr : &rows_[std::size_t(index)];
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
        span.startSec = row.startSec.value_or(0.0);
        // End is still empty while its file is measured: the rounded length,
        // as the row will say.
        if (row.endSec) {
            span.endSec = row.endSec;
        } else if (row.shown.end.isEmpty()) {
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
    // Without a view, or with a selection outside the rows, nothing counts as selected.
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
    // The dialog opens in the FLV folder; with no folder source, the folders are empty.
    const QStringList files = ctx_.view->askOpenFiles(ctx_.folders().flvDir, openFilter());
    if (files.isEmpty()) {
        return false;
    }
    for (const QString& file : files) {
        // Each appended row is selected in turn, so the last one added ends up selected.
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
    // A selection exists only with a view, so the view is present here. Pending answers for this
    // id will find no row.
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
        // The moved row is made anew, its file measured again; its marks go with it.
        Row moved = rows_[std::size_t(selected)];
        rows_.erase(rows_.begin() + selected);
        ctx_.view->removeRow(selected);
        insertRow(std::move(moved), target);
    }
    // At either end of the list nothing moves, and true still comes back.
    return true;
}

} // namespace conversion
