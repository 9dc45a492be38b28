// Shared attributes mirrored through the application-data store across trees, and the attribute
// doubler.
#include "Core/CSharedAttribute.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CAttrDoubler.h"
#include "Core/CInputStream.h"
#include "ObjectTestSupport.h"
#include "Platform/MessageLoop.h"

namespace test_CSharedAttribute {

using namespace mqd;
using objtest::Root;
using objtest::TestNode;

namespace {

// Registration runs once per process, although SetUp calls this before each test. The flag is set
// before the work, so a failed registration is reported once and not repeated by later tests. The
// function returns void because ASSERT_EQ leaves it with a plain return.
void registerClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    objtest::registerTestClasses();
    static const CCreatorRow rows[] = {
        {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::initClass},
        {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::initClass},
        {nullptr, nullptr, nullptr},
    };
    ASSERT_EQ(objtest::errorText(CObject::registerCreatorTable(rows)), "");
}

// One name and value pair for build. It only points at the text, which the tests supply as
// literals, and build wraps both in CString when it applies them.
struct Attr {
    const char* name;
    const char* value;
};

// A tree with a thread owner ("ui"), as the editor's tree has.
struct Tree {
    Root root;
    CObject* ui;
    // Without a thread owner, ui is the root itself, so build still has a parent to add to but no
    // object above the new one belongs to a thread.
    explicit Tree(bool withThreadOwner = true) {
        ui = withThreadOwner ? root.add(root.get(), "ui:ui-event-bridge", "ui") : root.get();
    }
};

class Shared : public ::testing::Test {
protected:
    // The store folders point into the temporary directory, so m_tmp must be declared before
    // m_xdg: members are initialised in declaration order and this initialiser reads m_tmp.
    Shared() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    void SetUp() override {
        registerClasses();
        CApplicationData::releaseStores(); // folders from this test's variables
        m_shared = std::make_unique<Root>(false);
        CObject::setSharedRoot(m_shared->get());
    }
    void TearDown() override {
        // The order matters: the shared root is unset before its owner is destroyed, so CObject is
        // not left pointing at a dead object. Then the pump drains what was queued while the
        // stores still exist, and only then are they released. Trees local to a test body are
        // already gone here.
        CObject::setSharedRoot(nullptr);
        m_shared.reset();
        platform::pump();
        CApplicationData::releaseStores();
    }

    // Builds an object the way the tree reader does; returns the error text of the set-up.
    template <class T>
    std::string build(Tree& tree, const char* tag, const char* name, std::initializer_list<Attr> attrs,
                      T*& out) {
        CObject* o = tree.root.add(tree.ui, tag, name);
        // The cast is unchecked, so T must be the class registered for the tag. The pointer is
        // handed out before set-up starts and is therefore set even when an error text is
        // returned.
        out = static_cast<T*>(o);
        for (const Attr& a : attrs)
            EXPECT_EQ(objtest::errorText(o->setAttribute(CString(a.name), CString(a.value), false)), "");
        // Each stage runs only if the one before gave no error text, so the result is the first
        // failure. Attributes must already be set, because init reads them; a missing one shows up
        // here and not in the loop above.
        std::string text = objtest::errorText(o->init());
        if (text.empty()) text = objtest::errorText(o->runPendingAttributes());
        if (text.empty()) text = objtest::errorText(o->initChilds());
        return text;
    }
    static std::string attr(CObject* o, const char* name) {
        return objtest::u8(o->getAttributeString(CString(name)));
    }

    apptest::TempDir m_tmp;
    apptest::XdgScope m_xdg;
    std::unique_ptr<Root> m_shared;
};

} // namespace

TEST_F(Shared, MirroredAcrossTreesOnceEachTreePumps) {
    Tree one, two;
    CSharedAttribute *a = nullptr, *b = nullptr, *other = nullptr;
    const auto attrs = {Attr{"attribute", "mirror"}, Attr{"data-name", "rec"}, Attr{"def-value", "dflt"}};
    ASSERT_EQ(build(one, "core:shared-attribute", "a", attrs, a), "");
    ASSERT_EQ(build(two, "core:shared-attribute", "b", attrs, b), "");
    // Same key as the other two but in the global store, and without a default, so it shows
    // whether the store is part of a record's identity.
    ASSERT_EQ(build(two, "core:shared-attribute", "g",
                    {Attr{"attribute", "mirror"}, Attr{"data-name", "rec"}, Attr{"is-global", "true"}},
                    other),
              "");
    EXPECT_EQ(attr(a, "mirror"), "dflt");
    EXPECT_EQ(attr(b, "mirror"), "dflt");
    EXPECT_EQ(a->store(), CApplicationData::localStore());
    EXPECT_EQ(other->store(), CApplicationData::globalStore());

    a->setValue(CString("hello"));
    EXPECT_EQ(attr(a, "mirror"), "dflt"); // nothing until the owning thread pumps
    EXPECT_EQ(attr(b, "mirror"), "dflt");
    platform::pump();
    EXPECT_EQ(attr(a, "mirror"), "hello");
    EXPECT_EQ(attr(b, "mirror"), "hello");
    EXPECT_EQ(attr(other, "mirror"), ""); // another store: another record

    // The record is on disk for the next process.
    EXPECT_TRUE(std::filesystem::exists(m_tmp.path() / "user/Marqody/Audio Plug-Ins/Brakkeltron/rec"));

    // An update queued for a mirror that is destroyed before the pump is dropped.
    b->setValue(CString("again"));
    // The write went to the shared record, not just to b, so a still has to receive "again" after
    // the mirror that wrote it is gone.
    CObject::destroyTree(b);
    platform::pump();
    EXPECT_EQ(attr(a, "mirror"), "again");
}

TEST_F(Shared, KeyDefaultsAndValuesTakenLiterally) {
    Tree tree;
    CSharedAttribute* byName = nullptr;
    ASSERT_EQ(build(tree, "core:shared-attribute", "by-name", {Attr{"attribute", "v"}}, byName), "");
    // No data-name was given, so the object's own name becomes the key.
    EXPECT_EQ(objtest::u8(byName->dataName()), "by-name");
    EXPECT_EQ(attr(byName, "v"), "");

    // A stored text is a value, never an expression or a binding.
    byName->setValue(CString("{^name}"));
    platform::pump();
    EXPECT_EQ(attr(byName, "v"), "{^name}");

    CSharedAttribute* missing = nullptr;
    const std::string text =
        build(tree, "core:shared-attribute", "broken", {Attr{"data-name", "x"}}, missing);
    EXPECT_NE(text.find("No attached attribute name specified."), std::string::npos) << text;
}

TEST_F(Shared, SetValueReportsWhatCouldNotBeStored) {
    Tree tree;
    CSharedAttribute *good = nullptr, *badKey = nullptr;
    ASSERT_EQ(build(tree, "core:shared-attribute", "good", {Attr{"attribute", "v"}}, good), "");
    // A bad key does not stop the set-up; it is refused at the first write, which is why build is
    // expected to succeed here.
    ASSERT_EQ(build(tree, "core:shared-attribute", "bad",
                    {Attr{"attribute", "v"}, Attr{"data-name", "../escape"}}, badKey),
              "");
    EXPECT_EQ(objtest::errorText(good->setValue(CString("stored"))), "");

    // A key that cannot name a file is refused.
    std::string text = objtest::errorText(badKey->setValue(CString("x")));
    EXPECT_NE(text.find("Invalid application data key '../escape'."), std::string::npos) << text;

    // A text too long to be read back is never written; the record keeps its value.
    std::u16string huge(size_t(CInputStream::kMaxStringBytes) + 1, u'a');
    // The text is one character over the limit, the smallest length that has to be refused.
    text = objtest::errorText(good->setValue(CString(huge.c_str())));
    EXPECT_NE(text.find("too long"), std::string::npos) << text;
    // Reads the record directly, since the mirror changes only after a pump and could not tell
    // whether the refused write had touched the store. The key is "good", taken from the object's
    // name.
    EXPECT_EQ(objtest::u8(CApplicationData::readString(good->store(), CString("good"), CString())), "stored");

    // A store whose folder cannot be made keeps the value in memory and says so.
    apptest::writeFile(m_tmp.path() / "blocked", "a file in the way");
    platform::pump(); // the updates of the writes above, while their store still lives
    {
        // The user folder is now a path occupied by a regular file, so no directory can be made
        // there. Releasing the stores makes the next object open a new one under this path; good
        // and badKey were set up on the earlier store and are not used again.
        apptest::XdgScope blocked((m_tmp.path() / "blocked").string(), m_tmp.str() + "/common");
        CApplicationData::releaseStores();
        CSharedAttribute* homeless = nullptr;
        ASSERT_EQ(build(tree, "core:shared-attribute", "homeless", {Attr{"attribute", "v"}}, homeless), "");
        text = objtest::errorText(homeless->setValue(CString("memory")));
        EXPECT_NE(text.find("kept in memory only"), std::string::npos) << text;
        platform::pump();
        // The mirror is still updated, so the notification does not depend on the file having been
        // written.
        EXPECT_EQ(attr(homeless, "v"), "memory");
        // Destroyed inside the block, so the object does not outlive the folder settings it was
        // set up with.
        CObject::destroyTree(homeless);
    }

    // Before init there is no store to write to.
    CSharedAttribute* early =
        static_cast<CSharedAttribute*>(tree.root.add(tree.ui, "core:shared-attribute", "early"));
    EXPECT_NE(objtest::errorText(early->setValue(CString("x"))), "");
}

TEST_F(Shared, WithoutAThreadOwnerTheValueReadAtInitStays) {
    // Both trees use the same key, and only the second has a thread owner, so any difference
    // between the mirrors comes from that.
    Tree plain(false), ui;
    CSharedAttribute *fixed = nullptr, *live = nullptr;
    const auto attrs = {Attr{"attribute", "m"}, Attr{"data-name", "r"}};
    ASSERT_EQ(build(plain, "core:shared-attribute", "fixed", attrs, fixed), "");
    ASSERT_EQ(build(ui, "core:shared-attribute", "live", attrs, live), "");
    live->setValue(CString("1"));
    platform::pump();
    EXPECT_EQ(attr(live, "m"), "1");
    // The pump that updated live has no effect here: fixed keeps the empty value it read at init,
    // although the record already holds "1".
    EXPECT_EQ(attr(fixed, "m"), "");
    // Its own update (for another reason) reads the stored value.
    EXPECT_EQ(objtest::errorText(fixed->update()), "");
    // No pump is needed in between, because update reads the record during the call.
    EXPECT_EQ(attr(fixed, "m"), "1");
}

TEST_F(Shared, DoublerForwardsToEveryTarget) {
    Tree tree;
    TestNode* first = static_cast<TestNode*>(tree.root.add(tree.ui, "test:node", "first"));
    tree.root.add(tree.ui, "test:node", "second");
    objtest::events().clear();
    CAttrDoubler* doubler = nullptr;
    ASSERT_EQ(build(tree, "core:attr-doubler", "d",
                    {Attr{"target", "^first  ^second "}, Attr{"attr", "level"}, Attr{"value", "7"}}, doubler),
              "");
    // The double space and the trailing space in the target list produce no empty entries: "^first
    // ^second " gives exactly two paths.
    EXPECT_EQ(doubler->targetPaths().count(), 2);
    // Nothing was set after build, so the initial value is forwarded during the set-up itself.
    EXPECT_EQ(attr(first, "level"), "7");
    EXPECT_EQ(attr(tree.ui->findChild(CString("second")), "level"), "7");

    // A target destroyed after init is skipped; the others still follow.
    CObject::destroyTree(first);
    // Forwarding happens inside this call, without a pump. The pointer first is dangling from here
    // on, so only the second node is checked.
    EXPECT_EQ(objtest::errorText(doubler->setAttribute(CString("value"), CString("9"), true)), "");
    EXPECT_EQ(attr(tree.ui->findChild(CString("second")), "level"), "9");
}

TEST_F(Shared, DoublerErrors) {
    Tree tree;
    tree.root.add(tree.ui, "test:node", "first");
    tree.root.add(tree.ui, "test:node", "second");
    CAttrDoubler* d = nullptr;
    // A list of blanks only counts as empty and is an error, not a doubler with nothing to do.
    std::string text = build(tree, "core:attr-doubler", "none", {Attr{"target", "   "}}, d);
    EXPECT_NE(text.find("No target objects specified."), std::string::npos) << text;
    // One path that resolves does not make up for one that does not: the set-up fails and the
    // message names the missing path as written, caret included.
    text = build(tree, "core:attr-doubler", "lost", {Attr{"target", "^first ^ghost"}}, d);
    EXPECT_NE(text.find("Target object '^ghost' not found."), std::string::npos) << text;

    // A target that refuses the value stops the forwarding there.
    text = build(tree, "core:attr-doubler", "refused",
                 {Attr{"target", "^first ^second"}, Attr{"attr", "fail"}}, d);
    // No value was given, so nothing is forwarded during set-up and the refusal can only appear
    // with the setAttribute call below.
    EXPECT_EQ(text, "");
    text = objtest::errorText(d->setAttribute(CString("value"), CString("1"), true));
    EXPECT_NE(text.find("Handler refused."), std::string::npos) << text;
}

TEST_F(Shared, AMirrorOnAnotherThreadFollowsWhenThatThreadPumps) {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex. The editor thread sets 1 and 3, this thread sets 2 and 4, so the two
    // alternate and the write falls between the editor's set-up and its pump.
    int step = 0; // 1: tree ready, 2: pump now, 3: pumped, 4: finish
    std::string seenBeforePump, seenAfterPump;

    // The tree is built inside the thread, so its thread owner belongs to the editor and updates
    // for the mirror wait for that thread's pump.
    std::thread editor([&] {
        {
            Tree tree;
            CSharedAttribute* mirror = nullptr;
            EXPECT_EQ(build(tree, "core:shared-attribute", "m",
                            {Attr{"attribute", "v"}, Attr{"data-name", "t"}}, mirror),
                      "");
            // Held until the end of the block except while waiting, so the pump below runs under
            // the lock and nothing it calls may take this mutex. Declared after tree, it is
            // released before the tree is destroyed.
            std::unique_lock<std::mutex> lock(mutex);
            step = 1;
            changed.notify_all();
            changed.wait(lock, [&] { return step == 2; });
            seenBeforePump = attr(mirror, "v");
            platform::pump();
            seenAfterPump = attr(mirror, "v");
            step = 3;
            changed.notify_all();
            changed.wait(lock, [&] { return step == 4; });
        }
        // Drains what is still queued for this thread once the tree is gone, before the thread
        // ends.
        platform::pump();
    });

    Tree here;
    CSharedAttribute* writer = nullptr;
    ASSERT_EQ(
        build(here, "core:shared-attribute", "w", {Attr{"attribute", "v"}, Attr{"data-name", "t"}}, writer),
        "");
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers the case where the editor has already notified: with step at 1 the
        // wait returns at once.
        changed.wait(lock, [&] { return step == 1; });
    }
    // Written without the lock while the editor waits for step 2, so the record has changed but
    // the mirror there cannot have been pumped yet.
    writer->setValue(CString("from the host thread"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        step = 2;
        changed.notify_all();
        changed.wait(lock, [&] { return step == 3; });
        step = 4;
        changed.notify_all();
    }
    // The seen strings are written by the editor thread, so they are read only after the join.
    editor.join();
    EXPECT_EQ(seenBeforePump, "");
    EXPECT_EQ(seenAfterPump, "from the host thread");
    // The writer's own mirror belongs to this thread and gets its update from this pump.
    platform::pump();
    EXPECT_EQ(attr(writer, "v"), "from the host thread");
}

} // namespace test_CSharedAttribute
