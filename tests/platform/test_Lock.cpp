// Locks, events and thread ids.
#include "Platform/Event.h"
#include "Platform/Lock.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HangGuard.h"

using namespace mqd::platform;
using namespace std::chrono_literals;

namespace {

// A wait for what another thread does at once: bounded only to catch a hang.
constexpr std::uint32_t kHangMs = std::uint32_t(std::chrono::milliseconds(hangguard::kBound).count());

bool tryLockFromOtherThread(Lock& lock) {
    bool entered = false;
    std::thread t([&] {
        entered = lock.tryLock();
        if (entered) lock.unlock();
    });
    t.join();
    return entered;
}

} // namespace

TEST(Lock, ReentersOnOwningThreadAndExcludesOthersUntilFullyLeft) {
    Lock lock;
    lock.lock();
    lock.lock();
    ASSERT_TRUE(lock.tryLock()); // third level, same thread
    EXPECT_FALSE(tryLockFromOtherThread(lock));
    lock.unlock();
    EXPECT_FALSE(tryLockFromOtherThread(lock));
    lock.unlock();
    EXPECT_FALSE(tryLockFromOtherThread(lock)) << "one level is still held";
    lock.unlock();
    EXPECT_TRUE(tryLockFromOtherThread(lock));
}

TEST(Lock, SecondThreadWaitsInLockUntilRelease) {
    for (int spin : {0, Lock::kDefaultSpinCount}) {
        Lock lock(spin);
        std::atomic<bool> entered{false};
        lock.lock();
        std::thread t([&] {
            LockGuard guard(lock);
            entered = true;
        });
        // However long the other thread gets (a busy machine may give it none), it stays out.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(entered.load()) << "spin " << spin;
        lock.unlock();
        t.join();
        EXPECT_TRUE(entered.load()) << "spin " << spin;
    }
}

TEST(Lock, GuardsACounterAcrossThreads) {
    Lock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            LockGuard outer(lock);
            LockGuard inner(lock); // nested entry on the same thread
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Event, AutoResetReleasesOneWaitAndClears) {
    Event event(false);
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event event(true, true);
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    event.reset();
    EXPECT_FALSE(event.wait(0));
}

TEST(Event, WaitTimesOutAndWakesOnSetFromAnotherThread) {
    Event event(false);
    // Not before its time (a busy machine only makes the wait longer).
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_TRUE(event.wait(kHangMs)) << hangguard::message("the set from another thread");
    t.join();
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    Event event(true);
    std::atomic<int> released{0};
    std::thread a([&] { released += event.wait(kHangMs) ? 1 : 0; });
    std::thread b([&] { released += event.wait(kHangMs) ? 1 : 0; });
    std::this_thread::sleep_for(20ms); // mostly waiting by now; a waiter that comes later finds it set
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(Thread, IdsAreStablePerThreadAndDistinctAcrossThreads) {
    const ThreadId mine = currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(currentThreadId(), mine);
    ThreadId first = 0, second = 0;
    std::thread([&] { first = currentThreadId(); }).join();
    std::thread([&] { second = currentThreadId(); }).join();
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, mine);
    EXPECT_NE(second, first) << "an ended thread's id is not handed out again";
}
