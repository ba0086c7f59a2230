/*
 * show cuts history_ after position_ and appends the page; back and forward only move position_
 * and read active_ from there. position_ starts at -1, so the first show stores its page at index
 * 0.
 */
#include "shell/core/page_navigator.h"

namespace shell {

bool PageNavigator::show(int page) {
    if (page == active_) {
        return false;
    }
    history_.resize(static_cast<std::size_t>(position_ + 1));
    history_.push_back(page);
    ++position_;
    active_ = page;
    return true;
}

bool PageNavigator::back() {
    if (!canGoBack()) {
        return false;
    }
    --position_;
    active_ = history_[static_cast<std::size_t>(position_)];
    return true;
}

bool PageNavigator::forward() {
    if (!canGoForward()) {
        return false;
    }
    ++position_;
    active_ = history_[static_cast<std::size_t>(position_)];
    return true;
}

} // namespace shell
