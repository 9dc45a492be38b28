// Object node: creator registry, child naming, lifecycle order, tear-down, creation from code,
// paths and lookups.
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"

namespace test_CObject {

using namespace objtest;

namespace {

// The event list, the shared root and the node hook are shared by the whole process, so each test
// starts with the first two cleared and clears the hook and the shared root again when it ends.
// Registered creators are not undone here.
struct Fresh : ::testing::Test {
    void SetUp() override {
        registerTestClasses();
        events().clear();
        CObject::setSharedRoot(nullptr);
    }
    void TearDown() override {
        TestNode::hook = nullptr;
        CObject::setSharedRoot(nullptr);
    }
};

} // namespace

// --- Creator registry ---------------------------------------------------------------------------

TEST_F(Fresh, RegistryFindsTagsExactlyAndGivesEachRowItsOwnRecord) {
    ASSERT_NE(CObject::findCreator(CString("test:node")), nullptr);
    EXPECT_EQ(CObject::findCreator(CString("TEST:NODE")), nullptr);
    EXPECT_EQ(CObject::findCreator(CString("template")), nullptr);
    EXPECT_EQ(CObject::findCreator(CString("content")), nullptr);
    // The same tag in 16-bit characters finds the same row, so the lookup compares characters and
    // not the storage width.
    EXPECT_EQ(CObject::findCreator(CString(u"test:node"))->creator, &TestNode::create); // 16-bit tag

    // A null return means success. The fixture does not undo registrations, so these tags must not
    // be used by another test of the same process.
    ASSERT_EQ(CObject::registerCreator(CString("test:twin-a"), &CObject::create, nullptr), nullptr);
    ASSERT_EQ(CObject::registerCreator(CString("test:twin-b"), &CObject::create, nullptr), nullptr);
    const CCreatorEntry* a = CObject::findCreator(CString("test:twin-a"));
    const CCreatorEntry* b = CObject::findCreator(CString("test:twin-b"));
    EXPECT_EQ(a->creator, b->creator);
    // Both rows name the same creator function, yet each gets its own class record. Sharing one
    // would make a handler added for one tag show up under the other.
    EXPECT_NE(a->classRecord, b->classRecord);
    // A new record already holds one handler, release-child-bridged. The count of 1 in the second
    // record as well shows that registering two rows with one creator does not add it twice to a
    // common map.
    ASSERT_EQ(a->classRecord->eventHandlers.count(), 1);
    EXPECT_TRUE(a->classRecord->eventHandlers.first().key().equals("release-child-bridged"));
    EXPECT_EQ(b->classRecord->eventHandlers.count(), 1);
}

TEST_F(Fresh, DuplicateTagStopsTheTableWithItsErrorAndKeepsEarlierRows) {
    // Other tests register tags too, so the count is compared with its value at the start and not
    // with a fixed number.
    const int32_t before = CObject::creatorCount();
    // The row of null pointers ends the table. The third row repeats the second and is the one
    // that must fail.
    static const CCreatorRow rows[] = {
        {"test:dup-first", &CObject::create, nullptr},
        {"test:dup", &CObject::create, nullptr},
        {"test:dup", &CObject::create, nullptr},
        {"test:dup-after", &CObject::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    std::string text = errorText(CObject::registerCreatorTable(rows));
    EXPECT_NE(text.find("Creator for 'test:dup' has already been registered."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Core/CObject( "), std::string::npos) << text;
    EXPECT_NE(CObject::findCreator(CString("test:dup-first")), nullptr);
    EXPECT_EQ(CObject::findCreator(CString("test:dup-after")), nullptr);
    // The two added rows are "test:dup-first" and the first "test:dup". The repeated row fails,
    // and the row after it is not reached.
    EXPECT_EQ(CObject::creatorCount(), before + 2);
}

// --- Children and names -------------------------------------------------------------------------

TEST_F(Fresh, ChildNamesFollowTheCounterAndFreedNumbersCanBeAskedForAgain) {
    Root root;
    CObject* panel = root.add(root.get(), "core:object", "panel");
    // One step either adds a child and states the name it must end up with, or removes a child.
    // The steps build on each other, so their order matters.
    struct Step {
        const char* requested; // null: remove the child named by `expected`
        const char* expected;
    };
    // A taken name gets the next number of its base. "knob" is free, then "knob" gives #1 and
    // "knob#1" gives #2. After #1 is removed a plain "knob" still moves on to #3, while asking for
    // the free "knob#1" gets it. A suffix that is no number counts as a plain request, so "knob#x"
    // gives #4, and "#0" means no suffix. An explicit "item#7" raises the counter, so the second
    // "item" becomes "item#8".
    const Step steps[] = {
        {"knob", "knob"},         {"knob", "knob#1"},   {"knob#1", "knob#2"}, {nullptr, "knob#1"},
        {"knob", "knob#3"},       {"knob#1", "knob#1"}, {"knob#x", "knob#4"}, {"slider#0", "slider"},
        {"slider#x", "slider#1"}, {"#5", "#5"},         {"item#7", "item#7"}, {"item", "item"},
        {"item", "item#8"},
    };
    for (const Step& s : steps) {
        if (s.requested == nullptr) {
            CObject* gone = panel->findChild(CString(s.expected));
            ASSERT_NE(gone, nullptr) << s.expected;
            // Destroying the child must also take its name out of the parent, or the lookup below
            // would return a freed object.
            CObject::destroyTree(gone);
            EXPECT_EQ(panel->findChild(CString(s.expected)), nullptr);
            continue;
        }
        CObject* c = root.add(panel, "core:object", s.requested);
        EXPECT_EQ(u8(c->name()), s.expected) << "requested " << s.requested;
        // The root adds nothing to the path, so a full name starts with the root's direct child.
        // The "full-name" attribute must give the same text as fullName().
        EXPECT_EQ(u8(c->fullName()), std::string("panel.") + s.expected);
        EXPECT_EQ(u8(c->getAttributeString(CString("full-name"))), std::string("panel.") + s.expected);
        EXPECT_EQ(panel->findChild(CString(s.expected)), c);
    }
    EXPECT_EQ(u8(panel->fullName()), "panel");
}

TEST_F(Fresh, ListenerIdsComeFromTheTreeServerAndAreMinusOneWithoutOne) {
    Root withServer;
    EXPECT_EQ(withServer->listenerId(), 0);
    // The root took id 0 from the server of its tree, so its children get 1 and 2 in order of
    // creation.
    EXPECT_EQ(withServer.add(withServer.get(), "core:object", "a")->listenerId(), 1);
    EXPECT_EQ(withServer.add(withServer.get(), "core:object", "b")->listenerId(), 2);
    EXPECT_GT(withServer->getTreeId(), 0);
    Root other;
    // Tree ids rise by one with each tree, so no other tree may be created between these two.
    EXPECT_EQ(other->getTreeId(), withServer->getTreeId() + 1);

    // Built with false, this tree has no server; the root and its children then report -1.
    Root shared(false);
    EXPECT_EQ(shared->listenerId(), -1);
    EXPECT_EQ(shared.add(shared.get(), "core:object", "a")->listenerId(), -1);
}

TEST_F(Fresh, UnregisteredTagsMakePlainObjectsWithATraceLine) {
    Root root;
    LogCapture log;
    CObject* panel = root.add(root.get(), "core:object", "panel");
    CObject* plain = root.add(panel, "ui:unknown-thing", "x");
    // A tag without a creator still gives an object, which uses the default class record and keeps
    // the tag it was asked for.
    EXPECT_EQ(plain->classRecord(), CObject::defaultClassRecord());
    EXPECT_EQ(u8(plain->tag()), "ui:unknown-thing");
    // "template" and "content" have no creator either, as the registry test shows, but they must
    // not write a trace line. That is why one line is expected for three such tags.
    root.add(panel, "template", "t");
    root.add(panel, "content", "c");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Creating CObject \"x\" (tag \"ui:unknown-thing\") // panel");
}

TEST_F(Fresh, RemovingAnObjectThatIsNotAChildUnregistersNothing) {
    Root root;
    CObject* a = root.add(root.get(), "core:object", "a");
    CObject* b = root.add(root.get(), "core:object", "b");
    CObject* knob = root.add(a, "core:object", "knob");
    CObject* otherKnob = root.add(b, "core:object", "knob");
    // Both parents have a child filed under "knob". Removing by name alone would take out a's own
    // child here, so the call has to check that the object itself is a child.
    a->removeChild(otherKnob); // not a's child
    EXPECT_EQ(a->findChild(CString("knob")), knob);
    EXPECT_EQ(a->childCount(), 1);
    EXPECT_EQ(b->findChild(CString("knob")), otherKnob);
}

TEST_F(Fresh, RenamingAChildLaterStillUnfilesItWhenItGoes) {
    Root root;
    CObject* a = root.add(root.get(), "core:object", "a");
    CObject* knob = root.add(a, "core:object", "knob");
    // The parent filed the child under "knob". After the rename the child's current name no longer
    // leads to that entry, so its removal must not depend on the name it has at that time.
    ASSERT_EQ(knob->setAttribute(CString("name"), CString("other"), true), nullptr);
    CObject::destroyTree(knob);
    EXPECT_EQ(a->findChild(CString("knob")), nullptr); // no pointer to the freed child remains
    EXPECT_EQ(a->childNames().count(), 0);
}

// --- Lifecycle ----------------------------------------------------------------------------------

TEST_F(Fresh, CreateChildRunsInitThenQueuedHandlersLastFirstThenInitChilds) {
    Root root;
    CAttrMap attrs;
    attrs.setText("a", CString("1"));
    attrs.setText("b", CString("2"));
    CAttrMap initial;
    initial.setText("level", CString("7"));
    TestNode* node = nullptr;
    // The false asks for a registered class and not a run-time template. The values in attrs are
    // stored before init runs and those in initial by init itself, which explains the order of the
    // events below.
    ASSERT_EQ(errorText(root->createChild(node, CString("test:node"), CString("n"), false, &initial, &attrs)),
              "");
    ASSERT_NE(node, nullptr);
    // setAttributes queues a then b; init queues level; the queue runs newest first.
    std::vector<std::string> want = {"init n",        "pending n",     "attr level=7 on n",
                                     "attr b=2 on n", "attr a=1 on n", "initChilds n"};
    EXPECT_EQ(events(), want);
    // State 3 is reached once initChilds has run. Objects made by the tree loader end in state 4
    // instead.
    EXPECT_EQ(node->state(), 3);
    EXPECT_TRUE(node->readOnly()); // no shared root exists
}

TEST_F(Fresh, AValueQueuedTwiceRunsOnceAndAFailingHandlerStopsTheQueue) {
    Root root;
    // root.add leaves no lines in the event list, since the comparison below expects handler lines
    // alone without clearing the list first.
    CObject* n = root.add(root.get(), "test:node", "n");
    ASSERT_EQ(n->setAttribute(CString("a"), CString("1"), false), nullptr);
    ASSERT_EQ(n->setAttribute(CString("b"), CString("2"), false), nullptr);
    // The second value for "a" replaces the first but keeps its place in the queue. The queue is
    // therefore a, b and runs from the newest: b=2, then a=3. If "a" moved to the end, it would
    // run first.
    ASSERT_EQ(n->setAttribute(CString("a"), CString("3"), false), nullptr);
    ASSERT_EQ(n->flushPendingAttributes(), nullptr);
    std::vector<std::string> want = {"attr b=2 on n", "attr a=3 on n"};
    EXPECT_EQ(events(), want);

    events().clear();
    ASSERT_EQ(n->setAttribute(CString("a"), CString("4"), false), nullptr);
    // "fail" is queued last and so runs first. Its error ends the run before "a" gets its turn.
    ASSERT_EQ(n->setAttribute(CString("fail"), CString("x"), false), nullptr);
    std::string text = errorText(n->flushPendingAttributes());
    EXPECT_NE(text.find("Handler refused."), std::string::npos);
    EXPECT_TRUE(events().empty()); // "a" was dropped from the queue
    EXPECT_EQ(n->pendingAttributes(), nullptr);
    // Dropping the queue must also clear the mark on each dropped value, or "a" would still count
    // as queued with no queue to hold it.
    EXPECT_FALSE(n->findAttribute(CString("a"))->isQueued());
}

TEST_F(Fresh, DestroyTreeReleasesFirstThenChildrenLastFirstThenDetachesAndDeletes) {
    Root root;
    CObject* p = root.add(root.get(), "test:node", "p");
    root.add(p, "test:node", "c1");
    root.add(p, "test:node", "c2");
    // Creation may leave lines behind, and the comparison below wants those of the tear-down
    // alone.
    events().clear();
    CObject::destroyTree(p);
    // The parent is released while its children still exist, then each child goes through release,
    // detach and delete completely before the next one starts. The paths stay whole to the end:
    // "delete p.c2" still shows the parent's name although c2 is already detached.
    std::vector<std::string> want = {"release p",   "release p.c2", "detach p.c2",
                                     "delete p.c2", "release p.c1", "detach p.c1",
                                     "delete p.c1", "detach p",     "delete p"};
    EXPECT_EQ(events(), want);
    EXPECT_EQ(root->childCount(), 0);
}

TEST_F(Fresh, CreateChildChecksTemplatesAndClasses) {
    Root root;
    // The type of this pointer is the class the caller wants, and createChild checks the new
    // object against it.
    TestNode* node = nullptr;
    // With true the tag must name a run-time template, and a missing one is an error. It does not
    // fall back to a plain object as an unregistered class tag does.
    std::string text = errorText(root->createChild(node, CString("ui:nothing"), CString("x"), true));
    EXPECT_NE(text.find("Run-time template 'ui:nothing' does not exist."), std::string::npos) << text;
    EXPECT_EQ(root->childCount(), 0);

    text = errorText(root->createChild(node, CString("test:other"), CString("o"), false));
    EXPECT_NE(text.find("Object of invalid class created (child tag 'test:other', child name 'o')."),
              std::string::npos)
        << text;
    // An object of the wrong class is destroyed again: the pointer is null, the root has no child
    // and the name "o" is free, which the next creation relies on.
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(root->findChild(CString("o")), nullptr);

    // Asking for the base class accepts what the creator makes, so the same tag now succeeds.
    CObject* any = nullptr;
    EXPECT_EQ(root->createChild(any, CString("test:other"), CString("o"), false), nullptr);
    EXPECT_NE(dynamic_cast<OtherNode*>(any), nullptr);

    // An error in the child's initialisation leaves it attached and handed back.
    CAttrMap attrs;
    attrs.setText("fail", CString("yes"));
    text = errorText(root->createChild(node, CString("test:node"), CString("f"), false, nullptr, &attrs));
    EXPECT_NE(text.find("Handler refused."), std::string::npos);
    // Unlike a wrong class, a failing handler does not undo the creation. The caller gets both an
    // error and a live object, and the parent still owns that object in its tree.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(root->findChild(CString("f")), node);
}

TEST_F(Fresh, ReadOnlyObjectsRefuseChildrenAndIgnoreSetters) {
    Root root;
    CObject* n = root.add(root.get(), "test:node", "n");
    // Stored while the object can still be written, so the checks below can tell an ignored change
    // (1 stays) from a missing value.
    ASSERT_EQ(n->setAttribute(CString("level"), CString("1"), true), nullptr);
    n->setReadOnly(true);
    events().clear();
    // A setter on a read-only object returns success and changes nothing, so a caller cannot tell
    // from the result that the value was dropped. No handler runs either.
    EXPECT_EQ(n->setAttribute(CString("level"), CString("2"), true), nullptr);
    EXPECT_EQ(n->setAttr(CString("level"), int32_t(3), true), nullptr);
    EXPECT_EQ(n->setAttr(CString("new"), 2.5, true), nullptr);
    EXPECT_EQ(n->getAttributeInt(CString("level")), 1);
    EXPECT_EQ(n->findAttribute(CString("new")), nullptr);
    EXPECT_TRUE(events().empty());
    CObject* c = nullptr;
    // Adding a child is different: it is reported as an error and not ignored.
    std::string text = errorText(n->addChild(c, CString("core:object"), CString("c"), false));
    EXPECT_NE(text.find("Error adding child to read-only object."), std::string::npos);
}

TEST_F(Fresh, ReleaseChildBridgedDestroysTheSenderEvenFromARoot) {
    Root root;
    CObject* p = root.add(root.get(), "test:node", "p");
    root.add(p, "test:node", "c");
    CAttrMap list;
    // The sender is given by path, and the event runs on the root, which looks the object up and
    // destroys it with its children.
    list.setText("sender", CString("p"));
    events().clear();
    ASSERT_EQ(root->runEvent(CString("release-child-bridged"), list), nullptr);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(events().back(), "delete p");
    // A sender that no longer exists is not an error, so sending the event again for a child
    // already gone does no harm.
    list.setText("sender", CString("nobody"));
    EXPECT_EQ(root->runEvent(CString("release-child-bridged"), list), nullptr);
}

// --- Paths ----------------------------------------------------------------------------------------

struct Paths : Fresh {
    // Below this root: ui with groupsel, interface-client, cd, item, item#1 and item#3, and
    // active-groups-list in groupsel. The shared tree holds audio.x. The lookups in the tests
    // start at groupsel unless they say otherwise.
    Root root;
    Root shared{false};
    CObject *ui = nullptr, *groupsel = nullptr, *list = nullptr, *client = nullptr, *cd = nullptr;
    CObject* items[3] = {};
    CObject* sharedX = nullptr;

    void SetUp() override {
        // This override hides the base version, so it has to be called by hand. It must come
        // first, because the classes have to be registered before objects are added.
        Fresh::SetUp();
        ui = root.add(root.get(), "core:object", "ui");
        groupsel = root.add(ui, "core:object", "groupsel");
        list = root.add(groupsel, "core:object", "active-groups-list");
        client = root.add(ui, "core:object", "interface-client");
        cd = root.add(ui, "core:object", "cd");
        items[0] = root.add(ui, "core:object", "item");
        items[1] = root.add(ui, "core:object", "item#1");
        // Number 2 is left out on purpose, so that lookups by number and by position give
        // different answers.
        items[2] = root.add(ui, "core:object", "item#3");
        CObject* audio = shared.add(shared.get(), "core:object", "audio");
        sharedX = shared.add(audio, "core:object", "x");
    }
};

TEST_F(Paths, FindObjectTable) {
    struct Row {
        const char* path;
        CObject* want;
    };
    CObject::setSharedRoot(nullptr);
    // Without a shared root the prefix leads nowhere and gives null, even though the tree itself
    // exists.
    EXPECT_EQ(groupsel->findObject(CString("shared::audio.x")), nullptr);
    CObject::setSharedRoot(shared.get());
    // A leading dot starts at groupsel, a caret at its parent, and a plain name or slash at the
    // root. "shared::/ui" returns to the caller's own tree. In ".ab^cd" the unfinished "ab" counts
    // for nothing: the caret climbs from groupsel to ui, where cd is. "item#1" and "item#0x3" ask
    // for a number, "item#+1" counts positions after the first and "item#-1" back from the last,
    // while "item#" is the last one. A trailing single dot or climbing above the root gives null.
    const Row rows[] = {
        {".active-groups-list", list},
        {"^interface-client", client},
        {"^^ui", ui},
        {"ui.interface-client", client},
        {"/ui.interface-client", client},
        {".", groupsel},
        {"^", ui},
        {"^.", ui},
        {"...", groupsel},
        {"^^^", nullptr},
        {"", nullptr},
        {"/", nullptr},
        {"ui.", nullptr},
        {"ui..", ui},
        {"shared::", nullptr},
        {"shared::.", shared.get()},
        {"shared::audio.x", sharedX},
        {"shared::/ui", ui},
        {".ab^cd", cd},
        {"ui.missing.x", nullptr},
        {"ui.item", items[0]},
        {"ui.item#1", items[1]},
        {"ui.item#2", nullptr},
        {"ui.item#0x3", items[2]},
        {"ui.item#", items[2]},
        {"ui.item#+1", items[1]},
        {"ui.item#+3", nullptr},
        {"ui.item#-1", items[1]},
        {"ui.item#-2", items[0]},
        {"ui.item#-3", nullptr},
        {"ui.item#abc", items[0]},
        {"ui.groupsel.active-groups-list", list},
    };
    for (const Row& r : rows)
        EXPECT_EQ(groupsel->findObject(CString(r.path)), r.want) << "path '" << r.path << "'";
    // 16-bit paths behave the same.
    EXPECT_EQ(groupsel->findObject(CString(u"^interface-client")), client);
    // From the shared tree the prefix and a plain path name the same object.
    EXPECT_EQ(sharedX->findObject(CString("audio.x")), sharedX);
}

TEST_F(Paths, ExpandPathTable) {
    CObject::setSharedRoot(nullptr);
    struct Row {
        const char* path;
        const char* want;
    };
    // The part that exists becomes a full name and the rest is appended: "^missing.x" resolves to
    // ui and gives "ui.missing.x". For "missing.x" the existing part is the root with its empty
    // name, so the result starts with a dot. Malformed paths, climbing too far and a missing
    // shared root give an empty text.
    const Row rows[] = {
        {"^missing.x", "ui.missing.x"},
        {".active-groups-list.y", "ui.groupsel.active-groups-list.y"},
        {"missing.x", ".missing.x"},
        {"^", "ui"},
        {".", "ui.groupsel"},
        {"^interface-client", "ui.interface-client"},
        {"", ""},
        {"^^^", ""},
        {"ui.", ""},
        {"shared::a", ""},
        {".nope", "ui.groupsel.nope"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(u8(groupsel->expandPath(CString(r.path))), r.want) << "path '" << r.path << "'";
}

TEST_F(Paths, BelowAndWithinNames) {
    // "uix" begins with "ui" but is not below it, so a bare prefix comparison is not enough; the
    // match has to end at a dot or at the end of the name.
    CObject* uix = root.add(root.get(), "core:object", "uix");
    CObject* uixA = root.add(uix, "core:object", "a");
    EXPECT_TRUE(groupsel->isBelowName(CString("ui")));
    // Below excludes the object itself, while within includes it.
    EXPECT_FALSE(ui->isBelowName(CString("ui")));
    EXPECT_FALSE(uixA->isBelowName(CString("ui")));
    EXPECT_TRUE(ui->isWithinName(CString("ui")));
    EXPECT_TRUE(groupsel->isWithinName(CString("ui")));
    EXPECT_FALSE(uix->isWithinName(CString("ui")));
    // The empty name is that of the root, so objects count as both below it and within it.
    EXPECT_TRUE(uix->isBelowName(CString()));
    EXPECT_TRUE(uix->isWithinName(CString()));
}

TEST_F(Paths, CheckedLookupsReportMissingObjectsAndWrongClasses) {
    // A marker address that is not dereferenced. It shows whether a lookup wrote to the caller's
    // pointer.
    TestNode* t = reinterpret_cast<TestNode*>(0x1);
    std::string text = errorText(groupsel->findObjectChecked(t, CString("^nothing")));
    EXPECT_NE(text.find("Unable to find object '^nothing' ('ui.nothing')"), std::string::npos) << text;
    // A path that finds nothing leaves the pointer as it was, whereas an object of the wrong class
    // sets it to null. Callers must go by the returned error and not by the pointer.
    EXPECT_EQ(t, reinterpret_cast<TestNode*>(0x1));
    text = errorText(groupsel->findObjectChecked(t, CString("^interface-client")));
    EXPECT_NE(text.find("Incompatible type of object '^interface-client' ('ui.interface-client')"),
              std::string::npos);
    EXPECT_EQ(t, nullptr);
    CObject* any = nullptr;
    EXPECT_EQ(groupsel->findObjectChecked(any, CString("^interface-client")), nullptr);
    EXPECT_EQ(any, client);
}

TEST_F(Paths, FindObjectByAttrTable) {
    TestNode* t = nullptr;
    // Absent, not required: success and null.
    t = reinterpret_cast<TestNode*>(0x1);
    // An absent attribute that is not required clears the pointer, so here null with no error
    // means that nothing was named.
    EXPECT_EQ(groupsel->findObjectByAttr(t, CString("target"), false), nullptr);
    EXPECT_EQ(t, nullptr);
    std::string text = errorText(groupsel->findObjectByAttr(t, CString("target"), true));
    EXPECT_NE(text.find("Object name attribute 'target' cannot be empty."), std::string::npos) << text;
    EXPECT_NE(text.find("// ui.groupsel"), std::string::npos) << text;

    // A pointer value has no text form: treated as empty.
    ASSERT_EQ(groupsel->setAttributePointer(CString("target"), this, false), nullptr);
    // The attribute exists by now, yet the error is the one for an empty name, because the pointer
    // held in it gives no text.
    EXPECT_NE(errorText(groupsel->findObjectByAttr(t, CString("target"), true)).find("cannot be empty"),
              std::string::npos);

    ASSERT_EQ(groupsel->setAttribute(CString("target"), CString("^gone"), false), nullptr);
    t = reinterpret_cast<TestNode*>(0x2);
    text = errorText(groupsel->findObjectByAttr(t, CString("target"), true));
    EXPECT_NE(text.find("Name attribute 'target' refers to a non-existent object '^gone' ('ui.gone')"),
              std::string::npos)
        << text;
    // As with findObjectChecked, a missing target leaves the pointer alone and an incompatible one
    // clears it.
    EXPECT_EQ(t, reinterpret_cast<TestNode*>(0x2));

    ASSERT_EQ(groupsel->setAttribute(CString("target"), CString("^interface-client"), false), nullptr);
    text = errorText(groupsel->findObjectByAttr(t, CString("target"), true));
    EXPECT_NE(text.find("refers to object '^interface-client' ('ui.interface-client') of incompatible type."),
              std::string::npos)
        << text;
    EXPECT_EQ(t, nullptr);
    CObject* any = nullptr;
    EXPECT_EQ(groupsel->findObjectByAttr(any, CString("target"), true), nullptr);
    EXPECT_EQ(any, client);
}

} // namespace test_CObject
