// The UI event bridge: events posted from several threads run once each, in each thread's order,
// on the thread that pumps; keys go round without overflowing and pass over queued ones; a bridge
// without its target class is reported, and a post that cannot reach the target leaves nothing
// queued.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Core/CStdEventBridge.h"
#include "Core/CUIEventBridge.h"
#include "ObjectTestSupport.h"
#include "Platform/MessageLoop.h"

namespace test_CUIEventBridge {

using namespace objtest;

namespace {

class RecordingOwner : public CObjectEventBridgeHandler {
public:
    CError* handleEvent(CAttrMap& attributes) override {
        ran.push_back({attributes.getInt("thread"), attributes.getInt("seq")});
        threads.push_back(platform::currentThreadId());
        if (attributes.getBool("fail")) return MQD_ERROR(fullName(), "@mqdstr_Test_fail Refused.");
        if (attributes.getBool("repost")) {
            CAttrMap again;
            again.setInt("thread", 99);
            again.setInt("seq", 1);
            EXPECT_EQ(bridge->postEvent(again), nullptr);
        }
        return nullptr;
    }
    CUIEventBridge* bridge = nullptr;
    std::vector<std::pair<int32_t, int32_t>> ran;
    std::vector<platform::ThreadId> threads;
};

struct BridgeFixture : ::testing::Test {
    void SetUp() override {
        registerTestClasses(); // registers the bridge class
        bridgePtr = std::make_unique<CUIEventBridge>(&owner);
        owner.bridge = bridgePtr.get();
        platform::pump();
    }
    RecordingOwner owner;
    std::unique_ptr<CUIEventBridge> bridgePtr;
    CUIEventBridge& bridge() { return *bridgePtr; }
};

using EventBridgeThreads = BridgeFixture;
using EventBridge = BridgeFixture;

TEST_F(EventBridgeThreads, PostsFromFourThreadsRunOnceInOrderOnThePumpingThread) {
    ASSERT_NE(bridge().target(), 0u);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::atomic<int> failures{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                CAttrMap list;
                list.setInt("thread", t);
                list.setInt("seq", i);
                if (CError* e = bridge().postEvent(list)) {
                    delete e;
                    failures++;
                }
            }
        });
    }
    // Pump while they post, then until everything ran.
    const platform::ThreadId me = platform::currentThreadId();
    for (int round = 0; round < 100000 && owner.ran.size() < std::size_t(kThreads * kPerThread); round++) {
        platform::pump();
        if (round % 64 == 0) std::this_thread::yield();
    }
    for (auto& t : posters)
        t.join();
    platform::pump();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(owner.ran.size(), std::size_t(kThreads * kPerThread));
    std::vector<int32_t> next(kThreads, 0);
    for (const auto& [thread, seq] : owner.ran) {
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(seq, next[std::size_t(thread)]) << "thread " << thread;
        next[std::size_t(thread)] = seq + 1;
    }
    for (platform::ThreadId id : owner.threads)
        ASSERT_EQ(id, me);
    EXPECT_EQ(bridge().queuedCount(), 0);
}

TEST_F(EventBridge, KeysGoRoundWithoutOverflowAndPassOverQueuedOnes) {
    bridge().setNextKey(INT32_MAX - 1);
    CAttrMap list;
    list.setInt("thread", 0);
    for (int i = 0; i < 3; i++) {
        list.setInt("seq", i);
        ASSERT_EQ(bridge().postEvent(list), nullptr);
    }
    EXPECT_EQ(bridge().nextKey(), 1); // INT32_MAX - 1, INT32_MAX, 0
    // Key 1 is taken by an event still queued when the keys come round to it again.
    ASSERT_EQ(bridge().postEvent(list), nullptr); // key 1
    bridge().setNextKey(1);
    ASSERT_EQ(bridge().postEvent(list), nullptr); // passes over 1
    EXPECT_EQ(bridge().nextKey(), 3);
    EXPECT_EQ(bridge().queuedCount(), 5);
    platform::pump();
    EXPECT_EQ(owner.ran.size(), 5u);
    EXPECT_EQ(bridge().queuedCount(), 0);
    // A key that already ran, or never was posted, runs nothing.
    EXPECT_EQ(bridge().runQueuedEvent(1), nullptr);
    EXPECT_EQ(bridge().runQueuedEvent(12345), nullptr);
    EXPECT_EQ(owner.ran.size(), 5u);
}

TEST_F(EventBridge, FailingHandlerIsRemovedAndRepostsRunLater) {
    CAttrMap list;
    list.setInt("fail", 1);
    ASSERT_EQ(bridge().postEvent(list), nullptr);
    CAttrMap repost;
    repost.setInt("repost", 1);
    ASSERT_EQ(bridge().postEvent(repost), nullptr);
    LogCapture log;
    EXPECT_EQ(platform::pump(), 2u);
    EXPECT_EQ(owner.ran.size(), 2u); // the reposted event waits for the next pump
    EXPECT_EQ(bridge().queuedCount(), 1);
    platform::pump();
    EXPECT_EQ(owner.ran.size(), 3u);
    EXPECT_EQ(owner.ran[2].first, 99);
    EXPECT_EQ(bridge().queuedCount(), 0);
}

TEST_F(EventBridge, PostToAGoneTargetLeavesNothingQueued) {
    platform::destroyTarget(bridge().target());
    CAttrMap list;
    const std::string text = errorText(bridge().postEvent(list));
    EXPECT_NE(text.find("Unable to post an event"), std::string::npos) << text;
    EXPECT_EQ(bridge().queuedCount(), 0);
}

TEST(EventBridgeCreation, WithoutItsClassTheBridgeObjectReportsIt) {
    registerTestClasses();
    CUIEventBridge::unregisterClass();
    {
        RecordingOwner o;
        CUIEventBridge b(&o);
        EXPECT_EQ(b.target(), 0u);
        EXPECT_EQ(b.creationError(), ENOENT);
        CAttrMap list;
        delete b.postEvent(list);
        EXPECT_EQ(b.queuedCount(), 0);
    }
    {
        Root root;
        CObject* ui = nullptr;
        CError* e = root->addChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false);
        // addChild only creates; the object's init reports the missing target.
        delete e;
        ASSERT_NE(ui, nullptr);
        const std::string text = errorText(ui->init());
        EXPECT_NE(text.find("Unable to create the event bridge"), std::string::npos) << text;
    }
    std::string name;
    EXPECT_EQ(CUIEventBridge::registerClass(CString("Marqody Brakkeltron vst "), name), 0);
    EXPECT_EQ(name, "Marqody Brakkeltron vst Bridge");
}

// Registering the class a second time (the window layer does it after the binding did) keeps it
// owned: it is unregistered at the end instead of outliving the code it points into.
TEST(UIEventBridgeClass, RegisteredTwiceItIsStillUnregisteredAtTheEnd) {
    CUIEventBridge::unregisterClass();
    std::string name;
    ASSERT_EQ(CUIEventBridge::registerClass(CString("Twice "), name), 0);
    EXPECT_TRUE(CUIEventBridge::classRegistered());
    ASSERT_EQ(CUIEventBridge::registerClass(CString("Twice "), name), 0);
    EXPECT_TRUE(CUIEventBridge::classRegistered());
    EXPECT_TRUE(platform::isTargetClassRegistered("Twice Bridge"));
    CUIEventBridge::unregisterClass();
    EXPECT_FALSE(platform::isTargetClassRegistered("Twice Bridge"));
    // A class someone else registered stays theirs.
    ASSERT_EQ(platform::registerTargetClass("Foreign Bridge", &CUIEventBridge::bridgeProc), 0);
    ASSERT_EQ(CUIEventBridge::registerClass(CString("Foreign "), name), 0);
    EXPECT_FALSE(CUIEventBridge::classRegistered());
    CUIEventBridge::unregisterClass();
    EXPECT_TRUE(platform::isTargetClassRegistered("Foreign Bridge"));
    EXPECT_EQ(platform::unregisterTargetClass("Foreign Bridge"), 0);
}

} // namespace

} // namespace test_CUIEventBridge
