/*
 * Keeps the Browser page's address box, drop-down list and Back/Forward buttons in step with what
 * the web view reports, without touching widgets itself. Commands go out through the BrowseView
 * pointer, which each method checks for null before use, and notices come back through pageShown
 * and documentComplete. Two flags carry state from a command to a later notice:
 * addressListPending, set by navigateToAddress, lists the next page shown, and startPageLoading_,
 * set by openStartPage, keeps the start page's address out of the box and lets a failed load fall
 * back to the shipped page.
 */
#include "retrieval/core/browse_controller.h"

#include <QUrl>

namespace retrieval {

namespace {

// Linear search with a case-insensitive comparison, so "Example.com/A" finds "example.com/a";
// returns the first match's index, or -1 when nothing matches, an empty list included.
int indexIgnoringCase(const QStringList& list, const QString& address) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(address, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

// An empty address counts as the program's own too, so a blank report never reaches the box or the
// list; for any other address only the lowercased scheme is compared.
bool isOwnPageAddress(const QString& address) {
    const QString scheme = QUrl(address).scheme().toLower();
    return address.isEmpty() || scheme == QLatin1String("qrc") ||
           scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("chrome-error");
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
    // Set before navigate, so the pageShown the navigation triggers already sees it and keeps the
    // start page's address out of the box.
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
    // Cleared so the home page's address does show in the box; addressListPending is not set here,
    // so the home page is not added to the list.
    startPageLoading_ = false;
    view_->navigate(addresses_.VideoSiteHomeAddress);
}

void BrowseController::navigateToAddress() {
    if (view_ == nullptr) {
        return;
    }
    // Set before navigate, so the next pageShown lists the address the view actually ended on
    // rather than the typed text.
    state_.addressListPending = true;
    startPageLoading_ = false;
    view_->navigate(view_->addressText());
}

void BrowseController::chooseListEntry(int index) {
    // Out-of-range indices, -1 included, are ignored.
    if (index < 0 || index >= addressList_.size() || view_ == nullptr) {
        return;
    }
    view_->setAddressText(addressList_.at(index));
    navigateToAddress();
}

void BrowseController::back() {
    // Uses the state mirrored by pageShown rather than asking the view, so before the first
    // pageShown neither step does anything.
    if (!state_.canGoBack || view_ == nullptr) {
        return;
    }
    view_->goBack();
}

void BrowseController::forward() {
    if (!state_.canGoForward || view_ == nullptr) {
        return;
    }
    view_->goForward();
}

void BrowseController::reload() {
    if (view_ != nullptr) {
        view_->reload();
    }
}

void BrowseController::stop() {
    // The first two steps run even when no view is set; the web view is stopped last.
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

void BrowseController::addressResolved(const QString& address) {
    if (!address.trimmed().isEmpty()) {
        putFirstInList(address);
    }
}

void BrowseController::putFirstInList(const QString& address) {
    // An address already listed under other letter case is moved, not added again, and this is the
    // only place the list grows. E.g. list [a, B, c] and address "b": B moves to the front, giving
    // [B, a, c].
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

void BrowseController::pageShown(const QString& address, bool canGoBack, bool canGoForward) {
    state_.canGoBack = canGoBack;
    state_.canGoForward = canGoForward;
    if (view_ != nullptr) {
        view_->setBackEnabled(canGoBack);
        view_->setForwardEnabled(canGoForward);
    }
    // Back and Forward have been updated already, so the program's own pages still mirror the
    // history.
    if (isOwnPageAddress(address)) {
        return;
    }
    // Only the first web page shown after a command is listed; later reports leave the list alone.
    if (state_.addressListPending) {
        state_.addressListPending = false;
        putFirstInList(address);
    }
    // The same page reported again (its load ending) leaves what the user
    // typed since. The start page is the program's greeting, not a page the
    // user chose: the box keeps the address start-up put there, or the hint.
    if (address == state_.shownAddress) {
        return;
    }
    // Recorded even while the start page loads, so a later report of that same page is skipped by
    // the check above.
    state_.shownAddress = address;
    if (view_ != nullptr && !startPageLoading_) {
        view_->setAddressText(address);
    }
}

void BrowseController::documentComplete(const QString& address, bool ok) {
    (void)address;
    if (view_ == nullptr) {
        return; // the page that loaded it went
    }
    // The first completed document ends the start-page state whichever document it was; a failed
    // one swaps in the shipped start page.
    if (startPageLoading_) {
        startPageLoading_ = false;
        if (!ok) {
            view_->showOwnStartPage();
        }
    }
    // The example hint is tried once, on the first completed document, whether it loaded or not.
    if (state_.exampleAddressPending) {
        state_.exampleAddressPending = false;
        // Only as a hint: an address already in the box (one copied before
        // the start, typed, or the page's own) stays.
        if (view_->addressText().isEmpty()) {
            view_->setAddressText(addresses_.ExampleWatchAddress);
        }
    }
}

} // namespace retrieval
