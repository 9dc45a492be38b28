// Message targets, posted messages and timers: nothing runs until the owning thread pumps. The
// timers keep a clock of the test's own that moves only when the test moves it, so their ticks are
// counted exactly; one test shows they keep the monotonic clock by default.
#include "Platform/Clock.h"
#include "Platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "ManualTimerClock.h"

namespace test_MessageLoop {

using namespace mqd::platform;

namespace {

struct Delivery {
    TargetHandle target;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    ThreadId thread;
};

std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

constexpr std::uint32_t kMsgPing = kMsgUser + 1;
constexpr std::uint32_t kMsgRepost = kMsgUser + 2;
constexpr std::uint32_t kMsgKillTimer = kMsgUser + 3;

std::intptr_t recordingProc(TargetHandle target, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_deliveries.push_back(Delivery{target, message, wparam, lparam, currentThreadId()});
    }
    if (message == kMsgRepost) post(target, kMsgPing, wparam + 1, 0);
    if (message == kMsgKillTimer) killTimer(target, wparam);
    if (message == kMsgPing) return static_cast<std::intptr_t>(wparam) * 2;
    return defaultProc(target, message, wparam, lparam);
}

class MessageLoop : public ::testing::Test {
protected:
    static constexpr const char* kClass = "RecordingTarget";

    void SetUp() override {
        ASSERT_EQ(registerTargetClass(kClass, recordingProc), 0);
        clear();
    }
    void TearDown() override {
        for (TargetHandle t : m_targets)
            if (isTarget(t)) destroyTarget(t);
        pump();
        EXPECT_EQ(unregisterTargetClass(kClass), 0);
    }

    TargetHandle make(void* userData = nullptr) {
        TargetHandle t = 0;
        EXPECT_EQ(createTarget(kClass, userData, t), 0);
        EXPECT_NE(t, 0u);
        m_targets.push_back(t);
        return t;
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_deliveries.clear();
    }
    static std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> guard(g_mutex);
        return g_deliveries;
    }
    static std::vector<Delivery> deliveries(std::uint32_t message) {
        std::vector<Delivery> out;
        for (const Delivery& d : deliveries())
            if (d.message == message) out.push_back(d);
        return out;
    }
    static void advance(std::uint64_t ms) { ManualTimerClock::advance(ms); }
    // Pumps every 2 ms of the clock for the given milliseconds.
    static void pumpFor(std::uint64_t ms) {
        for (std::uint64_t t = 0; t < ms; t += 2) {
            advance(2);
            pump();
        }
    }

    ManualTimerClock m_clock;
    std::vector<TargetHandle> m_targets;
};

} // namespace

TEST_F(MessageLoop, ClassRegistryRefusesDuplicatesUnknownClassesAndBusyClasses) {
    EXPECT_EQ(registerTargetClass(kClass, recordingProc), EEXIST);
    EXPECT_EQ(registerTargetClass("NoProc", nullptr), EINVAL);
    EXPECT_TRUE(isTargetClassRegistered(kClass));
    TargetHandle t = 1234;
    EXPECT_EQ(createTarget("NoSuchClass", nullptr, t), ENOENT);
    EXPECT_EQ(t, 0u);
    const TargetHandle live = make();
    EXPECT_EQ(unregisterTargetClass(kClass), EBUSY);
    EXPECT_EQ(destroyTarget(live), 0);
    EXPECT_EQ(unregisterTargetClass("NoSuchClass"), ENOENT);
}

TEST_F(MessageLoop, TargetRecordsUserDataOwnerAndBackend) {
    int data = 0, other = 0, backend = 0;
    const TargetHandle t = make(&data);
    EXPECT_EQ(targetUserData(t), &data);
    EXPECT_EQ(targetThread(t), currentThreadId());
    EXPECT_EQ(targetBackend(t), nullptr);
    EXPECT_EQ(setTargetUserData(t, &other), 0);
    EXPECT_EQ(setTargetBackend(t, &backend), 0);
    EXPECT_EQ(targetUserData(t), &other);
    EXPECT_EQ(targetBackend(t), &backend);
    EXPECT_EQ(destroyTarget(t), 0);
    EXPECT_FALSE(isTarget(t));
    EXPECT_EQ(targetUserData(t), nullptr);
    EXPECT_EQ(targetThread(t), 0u);
    EXPECT_EQ(setTargetUserData(t, &data), EBADF);
}

TEST_F(MessageLoop, PostFromOwnerWaitsForPump) {
    const TargetHandle t = make();
    ASSERT_EQ(post(t, kMsgPing, 7, -3), 0);
    EXPECT_TRUE(deliveries().empty());
    EXPECT_EQ(pump(), 1u);
    const auto d = deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].target, t);
    EXPECT_EQ(d[0].message, kMsgPing);
    EXPECT_EQ(d[0].wparam, 7u);
    EXPECT_EQ(d[0].lparam, -3);
    EXPECT_EQ(pump(), 0u);
}

TEST_F(MessageLoop, PostsFromAnotherThreadArriveInOrderOnTheOwnersNextPump) {
    const TargetHandle a = make();
    const TargetHandle b = make();
    constexpr int kCount = 200;
    std::size_t pumpedElsewhere = 99;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(post(i % 3 == 0 ? b : a, kMsgPing, static_cast<std::uintptr_t>(i), 0), 0);
        pumpedElsewhere = pump(); // the posting thread owns no target: nothing for it
    });
    poster.join();
    EXPECT_EQ(pumpedElsewhere, 0u);
    EXPECT_TRUE(deliveries().empty());

    EXPECT_EQ(pump(), static_cast<std::size_t>(kCount));
    const auto d = deliveries();
    ASSERT_EQ(d.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(d[i].wparam, static_cast<std::uintptr_t>(i));
        EXPECT_EQ(d[i].target, i % 3 == 0 ? b : a);
        EXPECT_EQ(d[i].thread, currentThreadId());
    }
}

TEST_F(MessageLoop, ConcurrentPostersKeepEachOnesOrder) {
    const TargetHandle t = make();
    constexpr int kPerThread = 500;
    auto poster = [&](std::intptr_t who) {
        for (int i = 0; i < kPerThread; ++i)
            post(t, kMsgPing, static_cast<std::uintptr_t>(i), who);
    };
    std::thread p1(poster, 1), p2(poster, 2);
    // The owner pumps while the posts come in.
    while (deliveries().size() < 2u * kPerThread) {
        pump();
        std::this_thread::yield();
    }
    p1.join();
    p2.join();
    std::uintptr_t next[3] = {0, 0, 0};
    for (const Delivery& d : deliveries()) {
        ASSERT_TRUE(d.lparam == 1 || d.lparam == 2);
        EXPECT_EQ(d.wparam, next[d.lparam]++);
    }
}

TEST_F(MessageLoop, MessagesPostedDuringAPumpWaitForTheNextOne) {
    const TargetHandle t = make();
    post(t, kMsgRepost, 10, 0);
    EXPECT_EQ(pump(), 1u);
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(pump(), 1u);
    const auto d = deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].message, kMsgPing);
    EXPECT_EQ(d[1].wparam, 11u);
}

TEST_F(MessageLoop, DestroyedTargetRefusesPostsAndDropsWhatWasQueued) {
    const TargetHandle t = make();
    ASSERT_EQ(post(t, kMsgPing, 1, 0), 0);
    ASSERT_EQ(destroyTarget(t), 0);
    auto d = deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, kMsgDestroy);

    EXPECT_EQ(post(t, kMsgPing, 2, 0), EBADF);
    int fromOtherThread = 0;
    std::thread([&] { fromOtherThread = post(t, kMsgPing, 3, 0); }).join();
    EXPECT_EQ(fromOtherThread, EBADF);
    EXPECT_EQ(post(0, kMsgPing, 4, 0), EBADF);
    EXPECT_EQ(destroyTarget(t), EBADF);

    EXPECT_EQ(pump(), 0u);
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(MessageLoop, SendCallsAtOnceOnTheOwnerOnly) {
    const TargetHandle t = make();
    std::intptr_t result = 0;
    EXPECT_EQ(send(t, kMsgPing, 21, 0, result), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(deliveries().size(), 1u);

    int sendElsewhere = 0, destroyElsewhere = 0;
    std::thread([&] {
        std::intptr_t r = 0;
        sendElsewhere = send(t, kMsgPing, 1, 0, r);
        destroyElsewhere = destroyTarget(t);
    }).join();
    EXPECT_EQ(sendElsewhere, EPERM);
    EXPECT_EQ(destroyElsewhere, EPERM);
    EXPECT_TRUE(isTarget(t));
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(MessageLoop, TimerTicksAtItsPeriodOnlyWhenTheOwnerPumps) {
    const TargetHandle t = make();
    ASSERT_EQ(setTimer(t, 5, 50), 0);
    advance(49);
    EXPECT_EQ(pump(), 0u) << "not due before its period";

    // Nothing is delivered while the owner does not pump, however long that is.
    advance(81);
    EXPECT_TRUE(deliveries().empty());
    // One pump delivers one tick, not the missed ones.
    EXPECT_EQ(pump(), 1u);
    auto ticks = deliveries(kMsgTimer);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].target, t);
    EXPECT_EQ(ticks[0].wparam, 5u);
    EXPECT_EQ(ticks[0].lparam, 0);
    EXPECT_EQ(ticks[0].thread, currentThreadId());

    // A thread that does not own the target never receives its ticks.
    std::size_t elsewhere = 0;
    std::thread([&] {
        for (int i = 0; i < 60; i++) {
            advance(2);
            elsewhere += pump();
        }
    }).join();
    EXPECT_EQ(elsewhere, 0u);
    EXPECT_EQ(deliveries(kMsgTimer).size(), 1u);

    // Pumped steadily, it ticks once per period: restarted, ten periods give ten ticks.
    ASSERT_EQ(setTimer(t, 5, 50), 0);
    clear();
    pumpFor(500);
    EXPECT_EQ(deliveries(kMsgTimer).size(), 10u);
    // Pumped less often than its period, it ticks at each pump and keeps to the pumps from there.
    clear();
    for (int i = 0; i < 4; i++) {
        advance(120);
        pump();
    }
    EXPECT_EQ(deliveries(kMsgTimer).size(), 4u);
}

TEST_F(MessageLoop, PeriodsBelowTheMinimumRunAtTenMilliseconds) {
    const TargetHandle t = make();
    // Three timers on one target: 0 and 3 ms run at the 10 ms minimum, like 10 ms itself; a 30 ms
    // timer shows the count scales with the period.
    ASSERT_EQ(setTimer(t, 1, 0), 0);
    ASSERT_EQ(setTimer(t, 2, 3), 0);
    ASSERT_EQ(setTimer(t, 3, 10), 0);
    ASSERT_EQ(setTimer(t, 4, 30), 0);
    pumpFor(300);
    std::size_t count[5] = {};
    for (const Delivery& d : deliveries(kMsgTimer))
        ++count[d.wparam];
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(count[id], 30u) << "timer " << id;
    EXPECT_EQ(count[4], 10u);
}

TEST_F(MessageLoop, KilledTimerStopsAndResetTimerRestartsItsPeriod) {
    const TargetHandle t = make();
    ASSERT_EQ(setTimer(t, 1, 10), 0);
    ASSERT_EQ(setTimer(t, 2, 10), 0);
    pumpFor(60);
    ASSERT_EQ(deliveries(kMsgTimer).size(), 12u);

    ASSERT_EQ(killTimer(t, 1), 0);
    EXPECT_EQ(killTimer(t, 1), ENOENT);
    // Setting an existing id again replaces its period and starts it from now.
    ASSERT_EQ(setTimer(t, 2, 400), 0);
    clear();
    pumpFor(398);
    EXPECT_TRUE(deliveries(kMsgTimer).empty());
    pumpFor(2);
    EXPECT_EQ(deliveries(kMsgTimer).size(), 1u);

    // A tick can kill another timer that is due in the same pump: that one then does not tick.
    ASSERT_EQ(killTimer(t, 2), 0);
    ASSERT_EQ(setTimer(t, 7, 10), 0);
    ASSERT_EQ(setTimer(t, 8, 10), 0);
    post(t, kMsgKillTimer, 8, 0);
    advance(30);
    clear();
    pump(); // the posted kill runs before the due ticks
    const auto ticks = deliveries(kMsgTimer);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].wparam, 7u);
}

// A change of clock keeps the time each running timer had left; without a clock of their own the
// timers keep the monotonic clock, and tick only once their period has passed on it.
TEST_F(MessageLoop, TimersKeepTheirTimeLeftAcrossAChangeOfClockAndRunOnTheMonotonicOne) {
    static std::atomic<std::uint64_t> other{900000};
    const TargetHandle t = make();
    ASSERT_EQ(setTimer(t, 1, 50), 0);
    advance(20);
    setTimerClock([] { return other.load(); });
    other += 29;
    EXPECT_EQ(pump(), 0u);
    other += 1;
    EXPECT_EQ(pump(), 1u);

    setTimerClock(nullptr); // the monotonic clock for the rest of the test
    clear();
    const std::uint64_t start = monotonicMs();
    ASSERT_EQ(setTimer(t, 1, 30), 0);
    ASSERT_TRUE(hangguard::waitUntil(
        "a tick of a timer on the monotonic clock", [] { return !deliveries(kMsgTimer).empty(); },
        [] { pump(); }));
    EXPECT_GE(monotonicMs() - start, 30u) << "a tick before its period was over";
}

TEST_F(MessageLoop, DestroyingATargetEndsItsTimers) {
    const TargetHandle t = make();
    const TargetHandle keep = make();
    ASSERT_EQ(setTimer(t, 1, 10), 0);
    ASSERT_EQ(setTimer(keep, 1, 10), 0);
    ASSERT_EQ(destroyTarget(t), 0);
    EXPECT_EQ(setTimer(t, 1, 10), EBADF);
    EXPECT_EQ(killTimer(t, 1), EBADF);
    clear();
    pumpFor(60);
    const auto ticks = deliveries(kMsgTimer);
    ASSERT_FALSE(ticks.empty());
    for (const Delivery& d : ticks)
        EXPECT_EQ(d.target, keep);
}

TEST_F(MessageLoop, TargetsOfAnotherThreadArePumpedThere) {
    // A second thread with a target of its own: its messages stay on its queue.
    TargetHandle theirs = 0;
    std::size_t pumpedThere = 0;
    std::mutex m;
    std::condition_variable cv;
    bool created = false, posted = false;
    std::thread owner([&] {
        createTarget(kClass, nullptr, theirs);
        {
            std::lock_guard<std::mutex> g(m);
            created = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return posted; });
        pumpedThere = pump();
        destroyTarget(theirs);
    });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return created; });
    }
    const TargetHandle mine = make();
    ASSERT_EQ(post(theirs, kMsgPing, 1, 0), 0);
    ASSERT_EQ(post(mine, kMsgPing, 2, 0), 0);
    EXPECT_EQ(pump(), 1u);
    {
        std::lock_guard<std::mutex> g(m);
        posted = true;
    }
    cv.notify_all();
    owner.join();
    EXPECT_EQ(pumpedThere, 1u);
    const auto pings = deliveries(kMsgPing);
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].target, mine);
    EXPECT_EQ(pings[1].target, theirs);
    EXPECT_NE(pings[0].thread, pings[1].thread);
}

} // namespace test_MessageLoop
