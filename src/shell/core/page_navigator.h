#pragma once

// The page container's active page and its history for the header's back and
// forward buttons, kept like a web browser's: a switch made otherwise than by
// back or forward puts the new page right after the current position and drops
// the pages ahead of it. The page shown at start is not in the history, so back
// is first possible after the second switch.

#include <cstddef>
#include <vector>

namespace shell {

class PageNavigator {
public:
    explicit PageNavigator(int startPage) : active_(startPage) {}

    int activePage() const { return active_; }

    // A switch by a page button. Showing the active page changes nothing and
    // returns false.
    bool show(int page);

    bool canGoBack() const { return position_ > 0; }
    bool canGoForward() const {
        return position_ + 1 < static_cast<std::ptrdiff_t>(history_.size());
    }

    // Steps through the history; false (and no change) when not possible.
    bool back();
    bool forward();

private:
    int active_;
    std::vector<int> history_;
    std::ptrdiff_t position_ = -1;
};

} // namespace shell
