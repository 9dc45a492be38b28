// The framework lock: re-entry on the holding thread, exclusion of other threads, scoped holding.
#include "Core/CLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace test_CLock {

using mqd::CLock;
using mqd::CLockGuard;

namespace {

bool otherThreadCanEnter(CLock& lock) {
    bool entered = false;
    std::thread t([&] {
        entered = lock.tryEnter();
        if (entered) lock.leave();
    });
    t.join();
    return entered;
}

} // namespace

TEST(CLock, ReentrantForHolderExclusiveForOthers) {
    CLock lock;
    lock.enter();
    EXPECT_TRUE(lock.tryEnter());
    lock.leave();
    EXPECT_FALSE(otherThreadCanEnter(lock));
    lock.leave();
    EXPECT_TRUE(otherThreadCanEnter(lock));
}

TEST(CLock, GuardHoldsUntilScopeEnds) {
    CLock lock;
    {
        CLockGuard guard(lock);
        EXPECT_FALSE(otherThreadCanEnter(lock));
    }
    EXPECT_TRUE(otherThreadCanEnter(lock));
}

} // namespace test_CLock
