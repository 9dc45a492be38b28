// Object handles: lookups through the holder at every access, change events, diagnostics, and the
// listener registrations of listened handles.
#include "Core/CTarget.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Core/CBlockAllocator.h"
#include "Core/CNotifyServer.h"
#include "ObjectTestSupport.h"

namespace test_CTarget {

using namespace mqd;
using namespace objtest;

namespace {

// Gives each test a private tree with a holder object that handles are bound to. The holder hangs
// below a "ui:ui-event-bridge" object because listeners hear events only beneath an object that
// owns a thread, and the shared root has to exist for objects to stay writable after their set-up.
class Handles : public ::testing::Test {
protected:
    void SetUp() override {
        m_shared = std::make_unique<Root>(false);
        CObject::setSharedRoot(m_shared->get());
        m_root = std::make_unique<Root>();
        m_ui = m_root->add(m_root->get(), "ui:ui-event-bridge", "ui");
        m_holder = m_root->add(m_ui, "test:node", "holder");
        // Drops whatever building the tree recorded, so the tests count from zero.
        events().clear();
    }
    void TearDown() override {
        // The tree goes while the shared root is still in place, and the global pointer is cleared
        // before the object behind it is freed.
        m_root.reset();
        CObject::setSharedRoot(nullptr);
        m_shared.reset();
    }

    int count(const std::string& line) const {
        return int(std::count(events().begin(), events().end(), line));
    }
    // The line noted when "tick" runs on the holder. Handles bound with "tick" as their change
    // event are checked by counting it.
    std::string tickOnHolder() const { return "tick " + u8(m_holder->fullName()); }
    // Asks by sender name, not by object, so it still works after the sender was destroyed.
    int listeners(const CString& sender, const char* event) {
        return m_root->get()->notifyServer()->listenerCount(sender, CString(event));
    }

    std::unique_ptr<Root> m_shared;
    std::unique_ptr<Root> m_root;
    CObject* m_ui = nullptr;
    CObject* m_holder = nullptr;
};

} // namespace

TEST_F(Handles, UnboundHandleWritesTheNullAccessLines) {
    CTarget<CObject*> handle;
    LogCapture log;
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NULL pointer usage detected!", "ObjectName: "}));
    log.lines.clear();
    // Unlike get, resolve reports a missing object only through its result and writes no lines.
    EXPECT_EQ(handle.resolve(), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Handles, RequiredHandleByAbsentAttributeWritesSixLines) {
    CTarget<CObject*> handle;
    // With true as third argument the text names an attribute of the holder that contains the
    // path; with false the text is the path itself.
    handle.bind(m_holder, CString("target-attr"), true);
    handle.setRequired(true);
    LogCapture log;
    EXPECT_EQ(handle.get(), nullptr);
    const std::string owner = u8(m_holder->fullName());
    // The first three lines come from the failed lookup of a required handle, the last three from
    // the null access. The owner appears in the second group as well because this handle is bound,
    // unlike the one in the test above.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Target object not found by attribute: target-attr",
                             "Attribute value: ",
                             "Owner: " + owner,
                             "NULL pointer usage detected!",
                             "Owner: " + owner,
                             "ObjectName: target-attr",
                         }));
}

TEST_F(Handles, ClassTestAndChangeEvents) {
    CObject* a = m_root->add(m_ui, "test:node", "a");
    CObject* other = m_root->add(m_ui, "test:other", "other");

    CTarget<TestNode*> typed;
    typed.bind(m_holder, CString("^other"), false);
    EXPECT_EQ(typed.get(), nullptr); // an object of another class counts as not found
    CTarget<CObject*> any;
    any.bind(m_holder, CString("^other"), false);
    EXPECT_EQ(any.get(), other);

    // By attribute, with a change event on the holder.
    CTarget<TestNode*> handle;
    // The fourth argument names the event that runs on the holder whenever the handle's target
    // changes.
    handle.bind(m_holder, CString("target"), true, CString("tick"));
    EXPECT_EQ(errorText(m_holder->setAttribute(CString("target"), CString("^a"), true)), "");
    events().clear();
    EXPECT_EQ(handle.get(), a);
    EXPECT_EQ(handle.get(), a);
    EXPECT_EQ(count(tickOnHolder()), 1); // the same object twice: one change

    CObject* b = m_root->add(m_ui, "test:node", "b");
    EXPECT_EQ(errorText(m_holder->setAttribute(CString("target"), CString("^b"), true)), "");
    EXPECT_EQ(handle.get(), b);
    EXPECT_EQ(count(tickOnHolder()), 2);

    CObject::destroyTree(b);
    // The attribute still says "^b", but nothing answers to it any more. Going from an object to
    // null is a change too, hence the third tick.
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(count(tickOnHolder()), 3);
}

TEST_F(Handles, AReplacementAtTheSameAddressIsAChange) {
    const bool pooling = CBlockAllocator::pooling();
    CBlockAllocator::setPooling(true); // freed blocks are handed out again at once
    CObject* first = m_root->add(m_ui, "test:node", "t");
    CTarget<TestNode*> handle;
    handle.bind(m_holder, CString("^t"), false, CString("tick"));
    EXPECT_EQ(handle.get(), first);
    events().clear();

    CObject::destroyTree(first);
    CObject* second = m_root->add(m_ui, "test:node", "t");
    // Restored before the assertion, because a failing ASSERT leaves the test at once and would
    // keep the setting changed for later tests.
    CBlockAllocator::setPooling(pooling);
    // A precondition of the test: with a different address, a plain pointer comparison would be
    // enough to notice the change.
    ASSERT_EQ(second, first) << "the allocator did not reuse the address";
    EXPECT_EQ(handle.get(), second);
    // No access took place between the two objects, so the handle never saw null, yet the equal
    // pointer must still count as one change.
    EXPECT_EQ(count(tickOnHolder()), 1);
}

TEST_F(Handles, ListenedHandleMovesItsRegistrations) {
    CObject* a = m_root->add(m_ui, "test:node", "a");
    CObject* b = m_root->add(m_ui, "test:node", "b");
    // Copied now because b is destroyed below while its name is still needed for counting.
    const CString aName(a->fullName()), bName(b->fullName());
    {
        CTargetListened<TestNode*> handle;
        handle.bind(m_holder, CString("source"), true, CString("tick"));
        EXPECT_EQ(errorText(m_holder->setAttribute(CString("source"), CString("^a"), true)), "");
        // The first name is the target's event, the second the holder's handler. No get is needed
        // before it: listen looks the target up itself, as the next two checks show.
        handle.listen(CString("ping"), CString("list"));
        EXPECT_EQ(handle.listenedName(), aName);
        EXPECT_EQ(listeners(aName, "ping"), 1);

        // The target's event reaches the holder's handler.
        events().clear();
        EXPECT_EQ(errorText(a->fireEvent(CString("ping"), false)), "");
        EXPECT_EQ(count("list " + u8(m_holder->fullName()) + " sender=" + u8(aName)), 1);

        // listen on a handle that has a target: dropped and found again, two change events.
        events().clear();
        handle.listen(CString("pong"), CString("tick"));
        handle.listen(CString("pong"), CString("list")); // same key: one entry, new handler
        EXPECT_EQ(handle.listeners().count(), 2);
        // Each of the two calls drops the target and finds it again, so 2 calls times 2 changes
        // makes 4.
        EXPECT_EQ(count(tickOnHolder()), 4);
        EXPECT_EQ(handle.registeredEvents().count(), 2);

        // Another target: registrations move.
        EXPECT_EQ(errorText(m_holder->setAttribute(CString("source"), CString("^b"), true)), "");
        EXPECT_EQ(handle.get(), b);
        EXPECT_EQ(listeners(aName, "ping"), 0);
        EXPECT_EQ(listeners(bName, "ping"), 1);
        EXPECT_EQ(listeners(bName, "pong"), 1);

        // The target goes away: the next access drops the registrations.
        CObject::destroyTree(b);
        EXPECT_EQ(handle.get(), nullptr);
        EXPECT_EQ(listeners(bName, "ping"), 0);
        EXPECT_TRUE(handle.listenedName().isEmpty());
        EXPECT_EQ(handle.registeredEvents().count(), 0);

        EXPECT_EQ(errorText(m_holder->setAttribute(CString("source"), CString("^a"), true)), "");
        EXPECT_EQ(handle.get(), a);
        // Losing the target removed only the registrations. The handle kept its list of wanted
        // events, so finding a again registers them without another listen.
        EXPECT_EQ(listeners(aName, "pong"), 1);
        // Cleared inside the block, so that the count after it sees only what the handle's
        // destructor causes.
        events().clear();
    }
    // Destroying the handle removes what it registered, without a change event.
    EXPECT_EQ(listeners(aName, "ping"), 0);
    EXPECT_EQ(listeners(aName, "pong"), 0);
    EXPECT_EQ(count(tickOnHolder()), 0);
}

} // namespace test_CTarget
