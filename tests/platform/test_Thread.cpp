// The library's own threads and waiting on a word.
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "HangGuard.h"

namespace platform_thread {

using mqd::platform::Thread;

// What a thread of the library found about itself.
struct Seen {
    int policy = -1;
    int id = 0;
    char name[16] = {};
};

void recordSelf(void* arg) {
    auto* seen = static_cast<Seen*>(arg);
    seen->policy = sched_getscheduler(0);
    seen->id = int(syscall(SYS_gettid));
    pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
}

// A thread of the library runs under the ordinary policy, named, also when the thread that starts
// it is a real-time one (a host's audio thread; at the lowest real-time priority where the process
// may take it): a new thread takes its creator's policy unless told otherwise.
TEST(LibraryThread, RunsAtTheOrdinaryPolicyWhateverItsStartersPolicy) {
    Seen seen;
    int systemId = -1;
    bool realtimeStarter = false;
    std::thread starter([&] {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realtimeStarter = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        Thread t;
        ASSERT_TRUE(t.start(&recordSelf, &seen, "mqd-test-thread"));
        EXPECT_TRUE(t.joinable());
        t.join();
        EXPECT_FALSE(t.joinable());
        systemId = t.systemId();
    });
    starter.join();
    EXPECT_EQ(seen.policy, SCHED_OTHER) << (realtimeStarter ? "started from a real-time thread" : "");
    EXPECT_STREQ(seen.name, "mqd-test-thread");
    EXPECT_GT(seen.id, 0);
    EXPECT_EQ(systemId, 0) << "no number once joined";
}

// A sleeper on a word wakes when another thread changes the word and wakes it; a wait on a word
// that holds another value returns at once, and a wait with a timeout returns by itself.
TEST(LibraryThread, AWordWakesItsSleeper) {
    std::atomic<uint32_t> word{0};
    std::atomic<bool> awake{false};
    std::thread sleeper([&] {
        while (word.load() == 0)
            mqd::platform::waitOnWord(word, 0, mqd::platform::kWaitForever);
        awake = true;
    });
    word.store(1);
    mqd::platform::wakeWord(word);
    EXPECT_TRUE(hangguard::waitUntil("the sleeper woken", [&] { return awake.load(); }));
    sleeper.join();
    mqd::platform::waitOnWord(word, 0, mqd::platform::kWaitForever); // holds 1: at once
    word.store(0);
    mqd::platform::waitOnWord(word, 0, 1); // returns after its millisecond
    SUCCEED();
}

} // namespace platform_thread
