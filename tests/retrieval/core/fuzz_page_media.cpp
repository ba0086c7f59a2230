// libFuzzer target for the page media scanner: any bytes give an answer, and
// the answer keeps the scanner's promises.
#include "retrieval/core/page_media_scan.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QUrl page(QStringLiteral("https://site.example/dir/watch.html"));
    const auto found = retrieval::scanPageMedia(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), page);
    std::set<QString> seen;
    for (const auto& candidate : found) {
        const QUrl url(candidate.address, QUrl::StrictMode);
        require(url.isValid());
        require(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        require(!url.host().isEmpty());
        require(seen.insert(candidate.address).second);
    }
    // Manifests come first.
    bool progressiveSeen = false;
    for (const auto& candidate : found) {
        progressiveSeen = progressiveSeen || !retrieval::isManifest(candidate.kind);
        require(!(progressiveSeen && retrieval::isManifest(candidate.kind)));
    }
    return 0;
}
