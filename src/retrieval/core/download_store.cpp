/*
 * Keeps the rows in a vector in list order, as a store that lasts only while the program runs.
 * update and remove find rows by id, and an id they do not find changes nothing. reorder ranks
 * each id by its place in the new order and stable-sorts the rows by that rank.
 */
#include "retrieval/core/download_store.h"

#include <algorithm>
#include <unordered_map>

namespace retrieval {

void MemoryDownloadStore::add(const StoredDownload& row) {
    rows_.push_back(row);
}

void MemoryDownloadStore::update(const StoredDownload& row) {
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&row](const StoredDownload& r) { return r.id == row.id; });
    if (it != rows_.end()) {
        *it = row;
    }
}

void MemoryDownloadStore::remove(quint64 id) {
    std::erase_if(rows_, [id](const StoredDownload& r) { return r.id == id; });
}

void MemoryDownloadStore::reorder(const std::vector<quint64>& idsInOrder) {
    std::unordered_map<quint64, std::size_t> rank;
    for (const quint64 id : idsInOrder) {
        // rank.size() is read before the insertion, so it is the next position; emplace keeps the
        // first rank of an id that is listed twice.
        rank.emplace(id, rank.size());
    }
    const auto rankOf = [&rank](const StoredDownload& r) {
        const auto it = rank.find(r.id);
        // Every row left out shares the rank one past the end, and stable_sort keeps their old
        // order: ids [3, 1] over rows 1, 2, 3 give 3, 1, 2.
        return it == rank.end() ? rank.size() : it->second;
    };
    std::stable_sort(
        rows_.begin(), rows_.end(),
        [&](const StoredDownload& a, const StoredDownload& b) { return rankOf(a) < rankOf(b); });
}

} // namespace retrieval
