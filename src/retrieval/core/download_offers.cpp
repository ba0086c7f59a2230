/*
 * Gathers the downloads a page asks for into one open prompt and passes them to the download list
 * only when the user answers. Only an offer into an empty list counts as a new prompt, so requests
 * that arrive while a prompt is open join it. Past kPromptsPerVisit prompts, or after ignore, the
 * page is silenced until newVisit. addToList and ignore both empty the list, and an empty list
 * means the prompt is closed.
 */
#include "retrieval/core/download_offers.h"

#include "retrieval/core/watch_page_resolver.h"

#include <algorithm>
#include <utility>

namespace retrieval {

void DownloadOffers::newVisit() {
    prompts_ = 0;
    silenced_ = false;
}

void DownloadOffers::offer(const QString& address, qint64 sizeBytes) {
    if (silenced_) {
        return;
    }
    // An empty list means this offer opens a new prompt. With kPromptsPerVisit 3, the first offer
    // of the fourth prompt silences the visit instead.
    if (offered_.empty()) {
        if (prompts_ >= kPromptsPerVisit) {
            silenced_ = true; // the page keeps asking
            if (view_) {
                view_->showStatus(QStringLiteral("Further downloads of this page are ignored"));
            }
            return;
        }
        ++prompts_;
    }
    const bool known = std::any_of(offered_.begin(), offered_.end(),
                                   [&](const DownloadOffer& o) { return o.address == address; });
    // A repeated address or one past kMaxListed is dropped without notice.
    if (known || offered_.size() >= kMaxListed) {
        return;
    }
    offered_.push_back({address, sizeBytes});
    if (view_) {
        view_->showDownloadOffers(offered_);
    }
}

void DownloadOffers::addToList() {
    // The exchange empties offered_ before appending, so promptOpen() is already false while the
    // list takes the addresses.
    const std::vector<DownloadOffer> chosen = std::exchange(offered_, {});
    for (const DownloadOffer& o : chosen) {
        downloads_.appendAddress(o.address);
    }
    if (view_ && !chosen.empty()) {
        view_->showStatus(
            QStringLiteral("Added to the download list: %1 file(s)").arg(chosen.size()));
    }
}

void DownloadOffers::ignore() {
    offered_.clear();
    silenced_ = true;
    if (view_) {
        view_->showStatus(QStringLiteral("Downloads of this page are ignored"));
    }
}

} // namespace retrieval
