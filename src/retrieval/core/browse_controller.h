#pragma once

// The embedded browser's logic behind the Browser page: the history of watch
// pages with its position, the address box's drop-down list, the pending
// flags, and what the address-bar commands and the web view's notices do to
// them. No widgets and no web engine: the page implements BrowseView and
// forwards the view's notices here.
//
// Only watch pages matter. An address is one when it holds "watch?v"
// (case-sensitive). Navigations to other pages leave the box, the history and
// the Back/Forward buttons alone; no navigation is ever cancelled.

#include "platform/address_settings.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace retrieval {

bool isWatchPageAddress(const QString& address);

// The history of watch pages and the address box's pending flags, with the
// values every start begins with.
struct BrowseState {
    // Watch pages, unique ignoring case, without a size limit.
    QStringList browseHistory;
    // Index of the current entry; -1 until the first watch page is recorded.
    int browsePosition = -1;
    // The first completed document puts the example watch address into the
    // address box, when the box is empty then.
    bool exampleAddressPending = true;
    // Set by a command that opens the box's text; the next recorded watch page
    // then moves to the top of the drop-down list.
    bool addressListPending = false;
};

// What the controller does to the Browser page.
class BrowseView {
public:
    virtual ~BrowseView() = default;
    virtual QString addressText() const = 0;
    // Sets the box's text; opens nothing.
    virtual void setAddressText(const QString& text) = 0;
    // The drop-down list, most recent first. Leaves the box's text alone.
    virtual void setAddressList(const QStringList& entries) = 0;
    virtual void setBackEnabled(bool enabled) = 0;
    virtual void setForwardEnabled(bool enabled) = 0;
    // Opens the address in the web view itself: no flags, no frame, no post
    // data, no extra headers. Loading goes on in the background.
    virtual void navigate(const QString& address) = 0;
    // Stops loading the current page.
    virtual void stopLoading() = 0;
    // The program's own start page, shipped with it, for a machine that cannot
    // reach the web start page.
    virtual void showOwnStartPage() = 0;
};

class BrowseController {
public:
    explicit BrowseController(platform::AddressSettings addresses);

    void setView(BrowseView* view) { view_ = view; }
    // The first two steps of Stop, before the web view stops: breaking off a
    // watch-page fetch and the editing control's current work. Either may be
    // empty.
    void setStopSteps(std::function<void()> disconnectPageFetch,
                      std::function<void()> cancelEditing);

    // Start-up: the web start page (address alone).
    void openStartPage(const QString& address);
    // Start-up: an address found elsewhere (the clipboard) goes into the box;
    // nothing opens and the history stays.
    void showAddress(const QString& text);
    // The home button: the video site's home page; the list's flag stays.
    void home();
    // Browse, Enter in the box: opens the box's text unchanged.
    void navigateToAddress();
    // An entry chosen in the drop-down list: it becomes the text and opens.
    void chooseListEntry(int index);
    void back();
    void forward();
    // Breaks off the watch-page fetch, cancels the editing control's work and
    // stops the web view, in that order.
    void stop();

    // The web view is about to open an address, for the top page or a frame.
    void beforeNavigate(const QString& address);
    // The web view finished a document (ok false: it could not be loaded).
    void documentComplete(const QString& address, bool ok);

    const BrowseState& state() const { return state_; }
    const QStringList& addressList() const { return addressList_; }

private:
    void updateButtons();

    platform::AddressSettings addresses_;
    BrowseView* view_ = nullptr;
    std::function<void()> disconnectPageFetch_;
    std::function<void()> cancelEditing_;
    BrowseState state_;
    QStringList addressList_;
    // The web start page was asked for and has not completed yet.
    bool startPageLoading_ = false;
};

} // namespace retrieval
