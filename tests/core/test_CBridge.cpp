// Bridges: filing by key, notification, detaching, either end destroyed first, notifications that
// change the bridges of their own key, and the two ends destroyed on two threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Core/CBridge.h"
#include "Core/CBridgeBase.h"

namespace test_CBridge {

using namespace mqd;

namespace {

struct Recorder : CBridge {
    std::vector<const void*> seen;
    std::function<void()> onNotify;
    void notify(const void* record) override {
        seen.push_back(record);
        if (onNotify) onNotify();
    }
};

// A base that files bridges under key + 100.
struct ShiftedBase : CBridgeBase {
    int64_t resolveKey(int64_t key) override { return key + 100; }
};

CBridgeNotification note(int64_t key) {
    return CBridgeNotification{nullptr, key};
}

} // namespace

TEST(CBridge, FilingNotifyingAndDetaching) {
    CBridgeBase base;
    Recorder a, b, c;
    CBridge::attach(&a, &base, 1);
    CBridge::attach(&a, &base, 1); // again: filed once
    CBridge::attach(&b, &base, 1);
    CBridge::attach(&c, &base, 2);
    EXPECT_EQ(base.bridgeCount(1), 2);
    EXPECT_EQ(base.keyCount(), 2);

    CBridgeNotification n1 = note(1);
    base.notifyBridges(&n1);
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 1u);
    EXPECT_TRUE(c.seen.empty());
    EXPECT_EQ(a.seen[0], &n1);

    CBridgeNotification n9 = note(9);
    base.notifyBridges(&n9); // no bridges: nothing
    EXPECT_EQ(a.seen.size(), 1u);

    CBridge::attach(&c, nullptr, 0); // detaches; the key goes with its last bridge
    EXPECT_EQ(c.base(), nullptr);
    EXPECT_EQ(base.keyCount(), 1);
    CBridgeNotification n2 = note(2);
    base.notifyBridges(&n2);
    EXPECT_TRUE(c.seen.empty());

    // A null record reaches the bridges of key 0 as null.
    CBridge::attach(&c, &base, 0);
    base.notifyBridges(nullptr);
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0], nullptr);

    {
        Recorder gone;
        CBridge::attach(&gone, &base, 1);
        EXPECT_EQ(base.bridgeCount(1), 3);
    }
    EXPECT_EQ(base.bridgeCount(1), 2); // a destroyed bridge is filed out
}

TEST(CBridge, TheBaseResolvesTheFilingKey) {
    ShiftedBase base;
    Recorder r;
    CBridge::attach(&r, &base, 5);
    EXPECT_EQ(r.key(), 105);
    EXPECT_EQ(base.bridgeCount(105), 1);
}

TEST(CBridge, ABaseDestroyedFirstCutsItsBridgesLoose) {
    Recorder r;
    CBridgeBase* base = new CBridgeBase();
    CBridge::attach(&r, base, 3);
    delete base;
    EXPECT_EQ(r.base(), nullptr);
    EXPECT_EQ(r.key(), 3);
    // Attaching to a base that is not alive files the bridge nowhere.
    CBridge::attach(&r, base, 4);
    EXPECT_EQ(r.base(), nullptr);
    CBridgeBase other;
    CBridge::attach(&r, &other, 4);
    EXPECT_EQ(other.bridgeCount(4), 1);
}

TEST(CBridge, NotificationsThatChangeTheBridgesOfTheirKey) {
    CBridgeBase base;
    Recorder* r[4];
    for (auto& p : r)
        p = new Recorder();
    for (Recorder* p : r)
        CBridge::attach(p, &base, 7);
    std::vector<Recorder*> order(r, r + 4);
    std::sort(order.begin(), order.end(), std::less<Recorder*>());
    Recorder extra;
    // The first destroys the second, detaches the third and attaches another bridge.
    order[0]->onNotify = [&] {
        delete order[1];
        order[1] = nullptr;
        CBridge::attach(order[2], nullptr, 0);
        CBridge::attach(&extra, &base, 7);
    };
    CBridgeNotification n = note(7);
    base.notifyBridges(&n);
    EXPECT_EQ(order[0]->seen.size(), 1u);
    EXPECT_TRUE(order[2]->seen.empty());
    EXPECT_EQ(order[3]->seen.size(), 1u);
    order[0]->onNotify = nullptr;
    base.notifyBridges(&n);
    EXPECT_EQ(extra.seen.size(), 1u);
    EXPECT_EQ(base.bridgeCount(7), 3);
    delete order[0];
    delete order[2];
    delete order[3];
    CBridge::attach(&extra, nullptr, 0);
}

TEST(CBridge, BaseAndBridgeDestroyedOnTwoThreadsAtOnce) {
    // Either order must leave no write into freed memory (the sanitizers watch), and whatever
    // survives must know it is alone: bridges left over point at no base, a base left over holds
    // no bridges.
    for (int round = 0; round < 100; round++) {
        CBridgeBase* base = new CBridgeBase();
        CBridgeBase kept;
        std::vector<Recorder*> bridges, onKept;
        for (int i = 0; i < 8; i++) {
            bridges.push_back(new Recorder());
            CBridge::attach(bridges.back(), base, i % 3);
            onKept.push_back(new Recorder());
            CBridge::attach(onKept.back(), &kept, i % 3);
        }
        std::atomic<int> go{0};
        std::thread t1([&] {
            go++;
            while (go < 2) {
            }
            delete base;
        });
        std::thread t2([&] {
            go++;
            while (go < 2) {
            }
            for (size_t i = 0; i < bridges.size(); i += 2)
                delete bridges[i];
            for (Recorder* r : onKept)
                delete r;
        });
        t1.join();
        t2.join();
        for (size_t i = 1; i < bridges.size(); i += 2) {
            EXPECT_EQ(bridges[i]->base(), nullptr) << round;
            delete bridges[i];
        }
        EXPECT_EQ(kept.keyCount(), 0) << round;
        for (int64_t key = 0; key < 3; key++)
            EXPECT_EQ(kept.bridgeCount(key), 0) << round;
        if (HasFailure()) break;
    }
}

} // namespace test_CBridge
