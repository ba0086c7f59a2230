/*
 * Tests platform::Beside, Generation and LatestValue. Work runs on a pool thread and its answer
 * comes back on the owner's thread. Answers are dropped when the Generation was renewed after the
 * work began, or when the owner is gone. Work not yet started can be dropped with dropWaiting().
 * LatestValue delivers values posted from another thread in rising order, ending with the last
 * one. A polling Gate holds pool work in flight, so pending() can be checked while work is running
 * or waiting.
 */
#include "platform/beside.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using platform::Beside;
using platform::Generation;
using platform::LatestValue;

// Holds work on the pool until opened.
struct Gate {
    // Atomic because the test thread sets it while a pool thread reads it. wait() polls every
    // millisecond until it is opened.
    std::atomic<bool> open{false};
    void wait() const {
        while (!open.load()) {
            QThread::msleep(1);
        }
    }
};

TEST(Beside, WorkRunsBesideAndItsAnswerComesBackOnTheOwnersThread) {
    QObject owner;
    Beside beside(owner, 2);
    QThread* workThread = nullptr;
    QThread* answerThread = nullptr;
    int answer = 0;
    bool plainAnswered = false;
    beside.run(
        [&] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            answerThread = QThread::currentThread();
            answer = value;
        });
    beside.run([] {}, [&] { plainAnswered = true; });
    // Both calls count as pending straight after posting; the count drops to zero only once both
    // answers have come back.
    EXPECT_EQ(beside.pending(), 2);
    ASSERT_TRUE(chtest::waitUntil([&] { return answer == 42 && plainAnswered; }, 30000));
    EXPECT_NE(workThread, owner.thread());
    EXPECT_EQ(answerThread, owner.thread());
    EXPECT_EQ(beside.pending(), 0);
}

TEST(Beside, AnswersOfWorkStartedBeforeARenewalAreDropped) {
    QObject owner;
    Beside beside(owner, 1);
    Generation generation;
    Gate gate;
    std::vector<int> answers;
    beside.runLatest(
        generation,
        [&] {
            gate.wait();
            return 1;
        },
        [&](int value) { answers.push_back(value); });
    // The first work is still held by the gate, so its answer of 1 belongs to the old generation
    // and must be dropped. The gate opens only after the second is posted.
    generation.renew(); // the owner moved on while the first ran
    beside.runLatest(
        generation, [] { return 2; }, [&](int value) { answers.push_back(value); });
    gate.open = true;
    ASSERT_TRUE(chtest::waitUntil([&] { return beside.pending() == 0; }, 30000));
    EXPECT_EQ(answers, std::vector<int>{2});
}

TEST(Beside, WaitingWorkIsDroppedAndTheOwnersEndDropsTheAnswers) {
    auto owner = std::make_unique<QObject>();
    auto beside = std::make_unique<Beside>(*owner, 1);
    Gate gate;
    auto answered = std::make_shared<int>(0);
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto started = std::make_shared<std::atomic<int>>(0);
    // With the gate shut, only the first work starts (started == 1) and the other three wait, yet
    // pending() counts all four.
    for (int i = 0; i < 4; ++i) {
        beside->run(
            [&gate, ran, started] {
                ++*started;
                gate.wait();
                ++*ran;
                return 0;
            },
            [answered](int) { ++*answered; });
    }
    // Only the first has started; the three waiting ones go.
    ASSERT_TRUE(chtest::waitUntil([&] { return started->load() == 1; }, 30000));
    EXPECT_EQ(beside->pending(), 4);
    beside->dropWaiting();
    EXPECT_EQ(beside->pending(), 1);
    gate.open = true;
    ASSERT_TRUE(chtest::waitUntil([&] { return *answered == 1; }, 30000));
    // ran == 1 shows that the three dropped works never ran at all.
    EXPECT_EQ(ran->load(), 1);

    // Work that ends after its owner is gone: no answer, no crash.
    gate.open = false;
    beside->run(
        [&gate, started] {
            ++*started;
            gate.wait();
            return 0;
        },
        [answered](int) { ++*answered; });
    ASSERT_TRUE(chtest::waitUntil([&] { return started->load() == 2; }, 30000));
    gate.open = true;
    beside.reset(); // waits for the work; its answer is queued to the owner
    owner.reset();  // and dropped with it
    // Any answer still queued would be delivered here; `answered` staying at 1 shows it went with
    // the owner.
    QCoreApplication::processEvents();
    EXPECT_EQ(*answered, 1);
}

TEST(LatestValue, TheOwnerGetsTheNewestValueAndNeverAnOlderOneAfterIt) {
    QObject owner;
    std::vector<int> received;
    LatestValue<int> progress(owner, [&](int value) { received.push_back(value); });
    // 10000 posts from a plain std::thread. The owner may skip values, but every value it receives
    // must be higher than the one before, and the last must be kPosts.
    constexpr int kPosts = 10000;
    std::thread worker([&] {
        for (int i = 1; i <= kPosts; ++i) {
            progress.post(i);
        }
    });
    ASSERT_TRUE(
        chtest::waitUntil([&] { return !received.empty() && received.back() == kPosts; }, 30000));
    worker.join();
    // After the join, pending deliveries are flushed, so a late older value would show up in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.back(), kPosts);
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_LT(received[i - 1], received[i]);
    }
}

} // namespace
