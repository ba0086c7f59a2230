#pragma once

// One way to cross a thread. Work that would hold up its owner's thread (a
// file measured, a thumbnail made, a page scanned) runs beside it, and its
// answer comes back on the owner's thread through one queued call: dropped
// when the owner is gone by then, and dropped when the owner has moved on
// (its Generation was renewed since the work started). Progress that comes
// faster than the owner needs it goes through a LatestValue: only the newest
// value is handed over.

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Calls answer() on owner's thread, from any thread, through one queued call;
// nothing happens when the owner is destroyed before that.
template <typename Answer> void answerOn(QObject& owner, Answer answer) {
    QMetaObject::invokeMethod(&owner, std::move(answer), Qt::QueuedConnection);
}

// A count on the owner's thread that makes the answers to earlier work stale.
class Generation {
public:
    // Everything started before is stale from now on; returns the new value.
    quint64 renew() { return ++value_; }
    quint64 current() const { return value_; }
    bool isCurrent(quint64 value) const { return value == value_; }

private:
    quint64 value_ = 0;
};

// A pool of threads of its own beside the owner's thread. Belongs to the
// owner's thread; declare it after what its answers touch, so it is destroyed
// (and waits for its work) first.
class Beside {
public:
    explicit Beside(QObject& owner, int maxThreads = QThread::idealThreadCount()) : owner_(owner) {
        pool_.setMaxThreadCount(std::max(1, maxThreads));
    }
    // Drops work not yet started and waits for the rest; answers still queued
    // are dropped with the owner.
    ~Beside() { waitForWork(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    // Runs work() beside and answer(result) on the owner's thread; answer()
    // alone for work that returns nothing. Higher priorities start first.
    template <typename Work, typename Answer> void run(Work work, Answer answer, int priority = 0) {
        start(std::move(work), std::move(answer), nullptr, 0, priority);
    }

    // As run(), but the answer is dropped when `generation` has been renewed
    // since (the owner asked for something newer or stopped). `generation`
    // lives as long as the owner.
    template <typename Work, typename Answer>
    void runLatest(const Generation& generation, Work work, Answer answer, int priority = 0) {
        start(std::move(work), std::move(answer), &generation, generation.current(), priority);
    }

    // Drops the work not yet started; what runs ends and answers.
    void dropWaiting() { pool_.clear(); }
    // Waits for every piece of work handed in, started or not.
    void finishWork() { pool_.waitForDone(); }
    // Drops the work not yet started and waits for the rest.
    void waitForWork() {
        pool_.clear();
        pool_.waitForDone();
    }
    // Work whose answer has not reached the owner yet (dropped work included
    // until the pool lets it go).
    int pending() const { return pending_->load(); }

    void setThreadPriority(QThread::Priority priority) { pool_.setThreadPriority(priority); }

private:
    template <typename Work, typename Answer>
    void start(Work work, Answer answer, const Generation* generation, quint64 startedIn,
               int priority) {
        ++*pending_;
        auto counted = std::make_shared<Counted>(pending_);
        pool_.start(
            [this, work = std::move(work), answer = std::move(answer), generation, startedIn,
             counted]() mutable {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                    work();
                    answerOn(owner_, [answer = std::move(answer), generation, startedIn,
                                      counted]() mutable {
                        counted->release();
                        if (generation == nullptr || generation->isCurrent(startedIn)) {
                            answer();
                        }
                    });
                } else {
                    auto result = work();
                    answerOn(owner_, [answer = std::move(answer), result = std::move(result),
                                      generation, startedIn, counted]() mutable {
                        counted->release();
                        if (generation == nullptr || generation->isCurrent(startedIn)) {
                            answer(std::move(result));
                        }
                    });
                }
            },
            priority);
    }

    // Takes one off the pending count once: when the answer arrives, or when
    // the work or its answer is dropped (whichever thread lets it go last).
    class Counted {
    public:
        explicit Counted(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
        ~Counted() { release(); }
        void release() {
            if (count_) {
                --*count_;
                count_.reset();
            }
        }

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };

    QObject& owner_;
    std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
    QThreadPool pool_;
};

// A mailbox for values that come faster than the owner needs them (progress):
// post() from any thread; the owner's receive() gets the newest value, at most
// one queued call on its way at a time. Values still on their way when the
// owner is gone are dropped.
template <typename T> class LatestValue {
public:
    LatestValue(QObject& owner, std::function<void(T)> receive)
        : owner_(owner), receive_(std::move(receive)), box_(std::make_shared<Box>()) {}

    void post(T value) {
        bool callQueued = false;
        {
            const std::lock_guard<std::mutex> lock(box_->mutex);
            box_->value = std::move(value);
            callQueued = box_->callQueued;
            box_->callQueued = true;
        }
        if (!callQueued) {
            answerOn(owner_, [this, box = box_] {
                std::optional<T> newest;
                {
                    const std::lock_guard<std::mutex> lock(box->mutex);
                    newest.swap(box->value);
                    box->callQueued = false;
                }
                if (newest) {
                    receive_(std::move(*newest));
                }
            });
        }
    }

    // Drops a value still on its way (the owner moved on).
    void clear() {
        const std::lock_guard<std::mutex> lock(box_->mutex);
        box_->value.reset();
    }

private:
    struct Box {
        std::mutex mutex;
        std::optional<T> value;
        bool callQueued = false;
    };
    QObject& owner_;
    std::function<void(T)> receive_;
    std::shared_ptr<Box> box_;
};

} // namespace platform
