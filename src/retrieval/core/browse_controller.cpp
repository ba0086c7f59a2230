#include "retrieval/core/browse_controller.h"

namespace retrieval {

namespace {

int indexIgnoringCase(const QStringList& list, const QString& address) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(address, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

bool isWatchPageAddress(const QString& address) {
    return address.contains(QLatin1String("watch?v"), Qt::CaseSensitive);
}

BrowseController::BrowseController(platform::AddressSettings addresses)
    : addresses_(std::move(addresses)) {}

void BrowseController::setStopSteps(std::function<void()> disconnectPageFetch,
                                    std::function<void()> cancelEditing) {
    disconnectPageFetch_ = std::move(disconnectPageFetch);
    cancelEditing_ = std::move(cancelEditing);
}

void BrowseController::openStartPage(const QString& address) {
    if (view_ == nullptr) {
        return; // no page to open it in
    }
    startPageLoading_ = true;
    view_->navigate(address);
}

void BrowseController::showAddress(const QString& text) {
    if (view_ != nullptr) {
        view_->setAddressText(text);
    }
}

void BrowseController::home() {
    if (view_ == nullptr) {
        return;
    }
    startPageLoading_ = false;
    view_->navigate(addresses_.VideoSiteHomeAddress);
}

void BrowseController::navigateToAddress() {
    if (view_ == nullptr) {
        return;
    }
    state_.addressListPending = true;
    startPageLoading_ = false;
    view_->navigate(view_->addressText());
}

void BrowseController::chooseListEntry(int index) {
    if (index < 0 || index >= addressList_.size() || view_ == nullptr) {
        return;
    }
    view_->setAddressText(addressList_.at(index));
    navigateToAddress();
}

void BrowseController::back() {
    if (state_.browsePosition <= 0 || view_ == nullptr) {
        return;
    }
    view_->setBackEnabled(state_.browsePosition != 1);
    view_->setAddressText(state_.browseHistory.at(state_.browsePosition - 1));
    // The position follows in beforeNavigate, which finds the entry.
    navigateToAddress();
}

void BrowseController::forward() {
    if (state_.browsePosition >= state_.browseHistory.size() - 1 || view_ == nullptr) {
        return;
    }
    view_->setAddressText(state_.browseHistory.at(state_.browsePosition + 1));
    navigateToAddress();
}

void BrowseController::stop() {
    if (disconnectPageFetch_) {
        disconnectPageFetch_();
    }
    if (cancelEditing_) {
        cancelEditing_();
    }
    if (view_ != nullptr) {
        view_->stopLoading();
    }
}

void BrowseController::beforeNavigate(const QString& address) {
    if (!isWatchPageAddress(address)) {
        return;
    }
    if (view_ != nullptr) {
        view_->setAddressText(address);
    }
    const int known = indexIgnoringCase(state_.browseHistory, address);
    if (known >= 0) {
        state_.browsePosition = known;
    } else {
        // A new page after Back drops the pages ahead; the current one stays.
        if (state_.browsePosition >= 0) {
            state_.browseHistory.erase(state_.browseHistory.begin() + state_.browsePosition + 1,
                                       state_.browseHistory.end());
        }
        state_.browseHistory.append(address);
        state_.browsePosition = int(state_.browseHistory.size()) - 1;
    }
    if (state_.addressListPending) {
        state_.addressListPending = false;
        const int listed = indexIgnoringCase(addressList_, address);
        if (listed < 0) {
            addressList_.prepend(address);
        } else {
            addressList_.move(listed, 0); // the entry keeps its own letters
        }
        if (view_ != nullptr) {
            view_->setAddressList(addressList_);
        }
    }
    if (view_ != nullptr) {
        view_->setAddressText(address);
    }
    updateButtons();
}

void BrowseController::documentComplete(const QString& address, bool ok) {
    if (view_ == nullptr) {
        return; // the page that loaded it went
    }
    if (startPageLoading_) {
        startPageLoading_ = false;
        if (!ok) {
            view_->showOwnStartPage();
        }
    }
    if (isWatchPageAddress(address)) {
        view_->setAddressText(address);
    }
    if (state_.exampleAddressPending) {
        state_.exampleAddressPending = false;
        // Only as a hint: an address already in the box (one copied before
        // the start, or typed) is the user's and stays.
        if (view_->addressText().isEmpty()) {
            view_->setAddressText(addresses_.ExampleWatchAddress);
        }
    }
}

void BrowseController::updateButtons() {
    if (view_ == nullptr) {
        return;
    }
    view_->setBackEnabled(state_.browsePosition != 0);
    view_->setForwardEnabled(state_.browsePosition != state_.browseHistory.size() - 1);
}

} // namespace retrieval
