// Named events: listening, dispatch order and changes during a dispatch, errors, posting to the
// owner's thread through the UI event bridge, running events by name, bubbling and the bridged
// release of a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Core/CUIEventBridge.h"
#include "ObjectTestSupport.h"
#include "Platform/MessageLoop.h"

namespace test_CNotifyServer {

using namespace objtest;

namespace {

// A tree with a server: root -> ui (the event bridge, owned by this thread) -> listeners, and a
// sender beside it.
struct Events : ::testing::Test {
    // Made with a notify server by default; Root(false) gives a tree without one.
    Root root;
    CObject* ui = nullptr;
    CObject* sender = nullptr;
    TestNode* l1 = nullptr;
    TestNode* l2 = nullptr;
    TestNode* l3 = nullptr;

    void SetUp() override {
        events().clear();
        CObject::setSharedRoot(nullptr);
        platform::pump(); // nothing of earlier tests is left for this thread
        // Objects below the bridge belong to the thread that made it. The sender stands outside,
        // directly under the root, and has no such owner.
        ui = root.add(root.get(), "ui:ui-event-bridge", "ui");
        sender = root.add(root.get(), "test:node", "sender");
        // The cast relies on "test:node" creating a TestNode.
        l1 = static_cast<TestNode*>(root.add(ui, "test:node", "l1"));
        l2 = static_cast<TestNode*>(root.add(ui, "test:node", "l2"));
        l3 = static_cast<TestNode*>(root.add(ui, "test:node", "l3"));
    }
    void TearDown() override {
        // The hook is static and the tests' lambdas refer to their local variables, so it has to
        // go before the pump, which may still run a left-over event.
        TestNode::hook = nullptr;
        platform::pump();
    }
    // The listeners in the order a dispatch calls them (ascending address).
    std::vector<TestNode*> byAddress() {
        std::vector<TestNode*> v = {l1, l2, l3};
        // std::less gives a total order for unrelated pointers, which a plain < does not promise.
        std::sort(v.begin(), v.end(), std::less<TestNode*>());
        return v;
    }
};

// Listeners name their sender by its full name; directly below the root that is just "sender".
const CString kSender("sender");

} // namespace

// Three ways for an event to reach nobody: a tree without a server, an event name that has no
// listeners, and a name that is listened for from another sender only. None of them is an error.
TEST_F(Events, NothingHappensWithoutServerOrListeners) {
    Root shared(false);
    CObject* s = shared.add(shared.get(), "test:node", "s");
    CObject* l = shared.add(shared.get(), "test:node", "l");
    l->listenObject(CString("s"), CString("tick"), CString("tick")); // only recorded
    EXPECT_EQ(l->listens().count(), 1);
    EXPECT_EQ(s->fireEvent(CString("tick"), false), nullptr);
    EXPECT_TRUE(events().empty());

    CAttrMap list;
    EXPECT_EQ(sender->fireEvent(CString("never"), list, false), nullptr);
    EXPECT_EQ(list.count(), 0); // untouched
    // Now the event name has a listener, though for another sender. That is enough for the server
    // to fill in the list before it finds nobody to call.
    l1->listenObject(CString("elsewhere"), CString("tick"), CString("tick"));
    EXPECT_EQ(sender->fireEvent(CString("tick"), list, false), nullptr);
    EXPECT_EQ(u8(list.getString("sender")), "sender");
    EXPECT_EQ(u8(list.getString("event-name")), "tick");
    EXPECT_TRUE(events().empty());
}

TEST_F(Events, ListenersAreCalledInAddressOrderWithTheCallersList) {
    // Registered out of order on purpose, so a dispatch in order of registration could pass only
    // by coincidence with the addresses.
    for (TestNode* l : {l3, l1, l2})
        l->listenObject(kSender, CString("list"), CString("list"));
    CAttrMap list;
    ASSERT_EQ(sender->fireEvent(CString("list"), list, false), nullptr);
    std::vector<std::string> want;
    for (TestNode* l : byAddress())
        want.push_back("list " + u8(l->fullName()) + " sender=sender");
    EXPECT_EQ(events(), want);
    // The listener attributes are written for posted events, as the posting test below shows; a
    // direct call on the owner's thread leaves them out.
    EXPECT_EQ(list.find(CString("listener")), nullptr); // nothing was posted
}

// A change takes effect at once for removals and from the next dispatch for additions.
TEST_F(Events, ChangesOfListenersDuringADispatch) {
    std::vector<TestNode*> order = byAddress();
    TestNode* first = order[0];
    TestNode* second = order[1];
    TestNode* third = order[2];
    CObject* late = root.add(ui, "test:node", "late");
    for (TestNode* l : order)
        l->listenObject(kSender, CString("tick"), CString("hook"));
    // The first removes the second, removes itself and adds a new listener.
    TestNode::hook = [&](TestNode* self, CAttrMap&) -> CError* {
        // Only the first listener makes the changes; the hook also runs for the third, which must
        // leave everything as it is.
        if (self == first) {
            second->unlistenObject(kSender, CString("tick"));
            first->unlistenObject(kSender, CString("tick"));
            late->listenObject(kSender, CString("tick"), CString("tick"));
        }
        return nullptr;
    };
    ASSERT_EQ(sender->fireEvent(CString("tick"), false), nullptr);
    // The second was registered when the dispatch began and is still skipped, the first may remove
    // itself while it is running, and the late one is not called yet wherever its address lies.
    std::vector<std::string> want = {"hook " + u8(first->fullName()), "hook " + u8(third->fullName())};
    EXPECT_EQ(events(), want);
    // The depth is back to 0, so the server no longer counts this event as being dispatched.
    EXPECT_EQ(root->notifyServer()->dispatchDepth(CString("tick")), 0);

    events().clear();
    // The hook would otherwise run again for the third listener; without it the handler only logs.
    TestNode::hook = nullptr;
    ASSERT_EQ(sender->fireEvent(CString("tick"), false), nullptr);
    EXPECT_EQ(events().size(), 2u); // third and late
}

TEST_F(Events, AnErrorEndsTheDispatchAndCarriesBothLocations) {
    std::vector<TestNode*> order = byAddress();
    // The failing listener has the lowest address and is called first, so the other two can only
    // appear in the log if the dispatch went on after the error.
    order[0]->listenObject(kSender, CString("e"), CString("fail"));
    order[1]->listenObject(kSender, CString("e"), CString("tick"));
    order[2]->listenObject(kSender, CString("e"), CString("tick"));
    std::string text = errorText(sender->fireEvent(CString("e"), false));
    EXPECT_NE(text.find("Event refused."), std::string::npos) << text;
    const size_t server = text.find("Sources/Core/CNotifyServer(");
    // Searching on from the previous hit checks the order as well: the server's location, then the
    // sending object's, then the sender's name. If the first is missing, the later searches start
    // at npos and find nothing.
    const size_t object = text.find("Sources/Core/CObjectEvents(", server);
    EXPECT_NE(server, std::string::npos) << text;
    EXPECT_NE(object, std::string::npos) << text;
    EXPECT_NE(text.find("// sender", object), std::string::npos) << text;
    EXPECT_EQ(events().size(), 1u);
    // The error path has to undo the depth count too.
    EXPECT_EQ(root->notifyServer()->dispatchDepth(CString("e")), 0);
}

TEST_F(Events, RegistrationRules) {
    l1->listenObject(kSender, CString("tick"), CString("list"));
    l1->listenObject(kSender, CString("tick"), CString("tick")); // replaces the first
    // Still one entry, because a listener has one registration for a sender and event; the later
    // handler takes the place of the earlier.
    EXPECT_EQ(root->notifyServer()->listenerCount(kSender, CString("tick")), 1);
    ASSERT_EQ(sender->fireEvent(CString("tick"), false), nullptr);
    std::vector<std::string> want = {"tick ui.l1"};
    EXPECT_EQ(events(), want);

    LogCapture log;
    l2->listenObject(kSender, CString("tick"), CString("no-such-handler"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Event handler 'no-such-handler' not found in listenObject(). // ui.l2");
    // An unknown handler is logged and not registered, so the count still covers l1 alone.
    EXPECT_EQ(root->notifyServer()->listenerCount(kSender, CString("tick")), 1);

    // A listener of a sender that does not exist yet hears it once it does.
    l2->listenObject(CString("later"), CString("tick"), CString("tick"));
    events().clear();
    // Registrations go by the sender's name and not by an object, so the object made here is
    // matched when it first fires.
    CObject* later = root.add(root.get(), "test:node", "later");
    ASSERT_EQ(later->fireEvent(CString("tick"), false), nullptr);
    want = {"tick ui.l2"};
    EXPECT_EQ(events(), want);

    // Listeners without a thread owner are skipped.
    CObject* loose = root.add(root.get(), "test:node", "loose");
    // Directly under the root there is no bridge above it, so no thread to run it on. It is
    // registered like the others and passed over at dispatch, which is why the expected log does
    // not change.
    loose->listenObject(CString("later"), CString("tick"), CString("tick"));
    events().clear();
    ASSERT_EQ(later->fireEvent(CString("tick"), false), nullptr);
    EXPECT_EQ(events(), want);

    // Releasing a listener removes its registrations.
    l2->release();
    events().clear();
    ASSERT_EQ(later->fireEvent(CString("tick"), false), nullptr);
    // l2 was the only listener with an owner for this sender; the loose one is still registered
    // and still skipped.
    EXPECT_TRUE(events().empty());
}

TEST_F(Events, PostedEventsRunOnlyWhenTheOwnerPumps) {
    l1->listenObject(kSender, CString("list"), CString("list"));
    l2->listenObject(kSender, CString("list"), CString("list"));
    CAttrMap list;
    // Passing true posts even though this thread owns the listeners.
    ASSERT_EQ(sender->fireEvent(CString("list"), list, true), nullptr);
    EXPECT_TRUE(events().empty());
    // The list keeps the listener attributes of the last posted listener.
    TestNode* last = std::less<TestNode*>()(l1, l2) ? l2 : l1;
    EXPECT_EQ(u8(list.getString("listener")), u8(last->fullName()));
    EXPECT_EQ(list.getInt("listener-id"), last->listenerId());
    EXPECT_EQ(u8(list.getString("listener-proc")), "list");
    // pump() returns how many messages it ran, one for each listener.
    EXPECT_EQ(platform::pump(), 2u);
    EXPECT_EQ(events().size(), 2u);
}

// The worker asks for a direct call, but the listener belongs to the main thread, so each event is
// posted.
TEST_F(Events, EventsFromAnotherThreadArriveInPostingOrderOnTheOwnersPump) {
    l1->listenObject(kSender, CString("seq"), CString("hook"));
    std::vector<int32_t> seen;
    TestNode::hook = [&](TestNode*, CAttrMap& list) -> CError* {
        seen.push_back(list.getInt("seq"));
        return nullptr;
    };
    std::atomic<bool> failed{false};
    // The worker only fires; the hook, and with it the vector, is used on the main thread during
    // the pump and needs no lock.
    std::thread worker([&] {
        for (int32_t i = 0; i < 50; i++) {
            CAttrMap list;
            list.setInt("seq", i);
            if (CError* e = sender->fireEvent(CString("seq"), list, false)) {
                // The caller owns a returned error. It is turned into a flag, which is checked on
                // the main thread after the join.
                delete e;
                failed = true;
            }
        }
    });
    worker.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(seen.empty()); // nothing ran on the worker
    platform::pump();
    // The loop below indexes up to 49, so a wrong size has to end the test first.
    ASSERT_EQ(seen.size(), 50u);
    for (int32_t i = 0; i < 50; i++)
        EXPECT_EQ(seen[size_t(i)], i);
}

TEST_F(Events, DispatchByTreeIdFromAnotherThreadPosts) {
    l1->listenObject(kSender, CString("done"), CString("list"));
    const int32_t id = root->getTreeId();
    CError* result = nullptr;
    // The worker knows the tree only by its number. Its result is read after join(), which makes
    // the write visible here.
    std::thread worker([&] {
        CAttrMap list;
        result = CNotifyServer::dispatchToTree(id, kSender, CString("done"), list);
    });
    worker.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(events().empty());
    platform::pump();
    std::vector<std::string> want = {"list ui.l1 sender=sender"};
    EXPECT_EQ(events(), want);
    CAttrMap list;
    // An id that belongs to no tree is no error; the event is simply not delivered.
    EXPECT_EQ(CNotifyServer::dispatchToTree(999999, kSender, CString("done"), list), nullptr);
}

TEST_F(Events, BridgedRunsAreDroppedForObjectsThatWentAway) {
    CAttrMap a, b, c;
    // Three events are queued for three listeners, and two of these are gone before the pump. Only
    // the one for l1 may run.
    CObject::runEventBridged(l1, CString("me"), CString("list"), a);
    EXPECT_TRUE(events().empty()); // later, even on the owning thread
    CObject::runEventBridged(l2, CString("me"), CString("list"), b);
    CObject::runEventBridged(l3, CString("me"), CString("tick"), c);
    CObject::destroyTree(l2);
    // A new object takes l3's name: the queued event has the old listener id.
    CObject::destroyTree(l3);
    root.add(ui, "test:node", "l3");
    // Removes what the destroyed objects logged while they were torn down.
    events().clear();
    platform::pump();
    std::vector<std::string> want = {"list ui.l1 sender=me"};
    EXPECT_EQ(events(), want);

    // No thread owner: nothing is posted.
    CObject* loose = root.add(root.get(), "test:node", "loose");
    CAttrMap d;
    CObject::runEventBridged(loose, CString("me"), CString("tick"), d);
    // A count of 0 shows that no message was made at all, where an empty log could also mean one
    // that was dropped.
    EXPECT_EQ(platform::pump(), 0u);
}

TEST_F(Events, RunEventByName) {
    // An unknown name is an error here, unlike a fired event that has no listeners, and the error
    // names the object.
    std::string text = errorText(l1->runEvent(CString("nope")));
    EXPECT_NE(text.find("Unknown event 'nope'."), std::string::npos) << text;
    EXPECT_NE(text.find("// ui.l1"), std::string::npos);
    CAttrMap list;
    ASSERT_EQ(l1->runEvent(CString("tick"), list), nullptr); // handler without attributes
    ASSERT_EQ(l1->runEvent(CString("list")), nullptr);       // a fresh empty list
    // The second entry has an empty sender because runEvent() fills in none and the new list holds
    // nothing.
    std::vector<std::string> want = {"tick ui.l1", "list ui.l1 sender="};
    EXPECT_EQ(events(), want);
    text = errorText(l1->runEvent(CString("fail")));
    EXPECT_NE(text.find("Event refused."), std::string::npos);
}

TEST_F(Events, BubbleEventRunsOnEachAncestorThatHandlesIt) {
    // A plain object without a "list" handler between two nodes that have one; the event has to
    // pass through it.
    CObject* mid = root.add(l1, "core:object", "mid");
    CObject* leaf = root.add(mid, "test:node", "leaf");
    CAttrMap list;
    LogCapture log;
    CObject::bubbleEvent(leaf, CString("origin"), CString("list"), list);
    // From the leaf upward with the same list: mid is passed over, and nothing above l1 handles
    // the name.
    std::vector<std::string> want = {"list ui.l1.mid.leaf sender=origin", "list ui.l1 sender=origin"};
    EXPECT_EQ(events(), want);
    CObject::bubbleEvent(leaf, CString("origin"), CString("fail"), list);
    EXPECT_FALSE(log.lines.empty()); // errors go to the debug log
    // A null start is accepted and does nothing.
    CObject::bubbleEvent(nullptr, CString("origin"), CString("list"), list);
}

TEST_F(Events, ReleaseChildBridgedTearsTheChildDownOnTheBridgeThread) {
    CObject* child = root.add(l1, "test:node", "child");
    root.add(child, "test:node", "grandchild");
    // Only queues the request, so the child is still there until the pump below.
    child->notifyReleaseChildBridged();
    EXPECT_EQ(l1->childCount(), 1);
    events().clear();
    platform::pump();
    EXPECT_EQ(l1->childCount(), 0);
    // Release runs from the top down, so the child is told before its grandchild. Detaching and
    // deleting run from the bottom up, so no object is deleted while it still has children.
    std::vector<std::string> want = {"release ui.l1.child",
                                     "release ui.l1.child.grandchild",
                                     "detach ui.l1.child.grandchild",
                                     "delete ui.l1.child.grandchild",
                                     "detach ui.l1.child",
                                     "delete ui.l1.child"};
    EXPECT_EQ(events(), want);
}

TEST_F(Events, DestroyingTheBridgeDropsQueuedEvents) {
    CAttrMap list;
    CObject::runEventBridged(l1, CString("me"), CString("list"), list);
    // Takes l1 along as well, since it sits below the bridge. The count of 0 after it shows that
    // the queued message itself is gone.
    CObject::destroyTree(ui);
    events().clear();
    EXPECT_EQ(platform::pump(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(Events, DispatchByTreeIdWaitsWithoutHoldingTheRegistryLock) {
    // A handler that holds the event's lock makes a new tree (registry lock) while another thread
    // dispatches the same event by tree id: both must get through.
    l1->listenObject(kSender, CString("slow"), CString("hook"));
    const int32_t id = root->getTreeId();
    std::atomic<bool> workerStarted{false};
    std::thread worker;
    TestNode::hook = [&](TestNode*, CAttrMap&) -> CError* {
        // The worker's post runs this hook a second time during the pump; exchange() returns true
        // then, so no second thread is started.
        if (!workerStarted.exchange(true)) {
            worker = std::thread([id] {
                CAttrMap list;
                delete CNotifyServer::dispatchToTree(id, kSender, CString("slow"), list);
            });
            // Gives the worker time to reach its wait for the event's lock. Waking too early would
            // only miss the overlap, not fail the test.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the worker kept the registry lock while waiting for the event, this line would
            // wait for the worker and the worker for this handler, and neither would ever go on.
            CNotifyServer* fresh = new CNotifyServer(); // takes the registry lock
            fresh->destroy();
        }
        return nullptr;
    };
    ASSERT_EQ(sender->fireEvent(CString("slow"), false), nullptr);
    // Joined before the pump, so that the worker's post is certain to be in the queue.
    worker.join();
    platform::pump(); // the worker's post
    // One entry from the direct call and one from the worker's posted event.
    EXPECT_EQ(events().size(), 2u);
}

} // namespace test_CNotifyServer
