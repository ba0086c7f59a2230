#pragma once

// The embedded browser's logic behind the Browser page: the address box that
// follows the page on show, the Back and Forward buttons over the tab's own
// history, the address box's drop-down list, and what the address-bar
// commands and the web view's notices do to them. No widgets and no web
// engine: the page implements BrowseView and forwards the view's notices here.
//
// Every top-level page the view shows puts its address into the box (a
// frame's never does): a link followed, a script's history change, the page's
// own Back. The program's own pages (the shipped start page, a blank page)
// are not web addresses and leave the box alone. The history is the web
// view's; the controller only asks it to move and mirrors where it can go.

#include "platform/address_settings.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace retrieval {

// True for the program's own pages (shipped, blank, the engine's own): they
// are never put into the address box.
bool isOwnPageAddress(const QString& address);

// The address box's pending flags and the tab's history state, with the values
// every start begins with.
struct BrowseState {
    // The top-level page on show; empty until the first web page commits.
    QString shownAddress;
    // Whether the tab's history has an entry before / after the current one.
    bool canGoBack = false;
    bool canGoForward = false;
    // The first completed document puts the example watch address into the
    // address box, when the box is empty then.
    bool exampleAddressPending = true;
    // Set by a command that opens the box's text; the next page shown then
    // moves to the top of the drop-down list.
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
    // One step through the tab's own history; the page shown then reports
    // itself through pageShown.
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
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
    // nothing opens. The start page arriving afterwards leaves it there.
    void showAddress(const QString& text);
    // The home button: the video site's home page; the list's flag stays.
    void home();
    // Browse, Enter in the box: opens the box's text unchanged.
    void navigateToAddress();
    // An entry chosen in the drop-down list: it becomes the text and opens.
    void chooseListEntry(int index);
    // Back and Forward (buttons, Alt+Left, Alt+Right): one step through the
    // tab's history; nothing when there is no step to take.
    void back();
    void forward();
    void reload();
    // Breaks off the watch-page fetch, cancels the editing control's work and
    // stops the web view, in that order.
    void stop();
    // An address handed to the page fetch ("Get video"): it heads the list.
    void addressResolved(const QString& address);

    // The tab's top-level page changed (a navigation committed, a script
    // changed the address, the history moved), with where the history can go.
    void pageShown(const QString& address, bool canGoBack, bool canGoForward);
    // The web view finished a document (ok false: it could not be loaded).
    void documentComplete(const QString& address, bool ok);

    const BrowseState& state() const { return state_; }
    const QStringList& addressList() const { return addressList_; }

private:
    void putFirstInList(const QString& address);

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
