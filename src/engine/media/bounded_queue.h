#pragma once

// A small blocking queue between the render's threads: a producer waits while it
// is full (so no clip is ever buffered whole), a consumer waits with a time limit
// so it can keep checking for cancellation.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace media::detail {

template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // Blocks while the queue is full. False once the queue was aborted.
    bool push(T item) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return aborted_ || items_.size() < capacity_; });
        if (aborted_) {
            return false;
        }
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    enum class Pop { Item, Timeout, Closed };

    // Closed: the producer finished and everything was taken, or the queue was aborted.
    Pop pop(T& out, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!notEmpty_.wait_for(lock, wait,
                                [&] { return aborted_ || closed_ || !items_.empty(); })) {
            return Pop::Timeout;
        }
        if (aborted_ || items_.empty()) {
            return Pop::Closed;
        }
        out = std::move(items_.front());
        items_.pop_front();
        // A producer waiting on a full queue is woken once half of it is free, so
        // the two sides hand over in batches rather than item by item.
        if (items_.size() <= capacity_ / 2) {
            notFull_.notify_one();
        }
        return Pop::Item;
    }

    // The producer has no more items.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }

    // Wakes both sides for good; pending items are dropped.
    void abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        items_.clear();
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<T> items_;
    bool closed_ = false;
    bool aborted_ = false;
};

} // namespace media::detail
