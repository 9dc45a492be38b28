// Value list contents: setValues replaces the values and the second texts and tells listeners.
#include "Core/CValueList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ObjectTestSupport.h"

namespace test_CValueList {

using namespace mqd;
using namespace objtest;

namespace {

// Lets the test put second texts in place the way other operations of a list would.
class ListUnderTest : public CValueList {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ListUnderTest();
        o->setClassRecord(record);
        return o;
    }
    // Writes the inherited list directly and fires no event, so the notice count of a test is not
    // affected.
    void setSecondTexts(std::initializer_list<const char*> texts) {
        m_secondTexts.clear();
        for (const char* t : texts)
            m_secondTexts.appendNew(CString(t));
    }
};

// Sets up a list and a listener beside it that runs "tick" on every "values-changed" of the list.
class ValueList : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture is set up anew for each test but the creator stays registered for the whole
        // process, so a static flag limits this to one registration.
        static bool registered = false;
        registerTestClasses();
        if (!registered) {
            registered = true;
            ASSERT_EQ(errorText(CObject::registerCreator(CString("test:value-list"), &ListUnderTest::create,
                                                         nullptr)),
                      "");
        }
        m_root = std::make_unique<Root>();
        CObject* ui = m_root->add(m_root->get(), "ui:ui-event-bridge", "ui");
        m_list = static_cast<ListUnderTest*>(m_root->add(ui, "test:value-list", "list"));
        m_listener = m_root->add(ui, "test:node", "listener");
        // The listener is tied to the list by its full name, so the list must already be in the
        // tree here.
        m_listener->listenObject(m_list->fullName(), CString("values-changed"), CString("tick"));
        events().clear();
    }
    int notices() const {
        return int(std::count(events().begin(), events().end(), "tick " + u8(m_listener->fullName())));
    }
    // Converts to UTF-8 strings so that lists are compared by content and a failure prints
    // readable text.
    static std::vector<std::string> texts(const CStringArray& a) {
        std::vector<std::string> out;
        for (const CString* s : a)
            out.push_back(u8(*s));
        return out;
    }

    std::unique_ptr<Root> m_root;
    ListUnderTest* m_list = nullptr;
    CObject* m_listener = nullptr;
};

} // namespace

TEST_F(ValueList, ReplacesValuesAndSecondTextsThenTellsListeners) {
    // Four old texts against three new values: if setValues only overwrote entries, "four" would
    // be left at the end.
    m_list->setSecondTexts({"old", "second", "texts", "four"});
    CStringArray given;
    given.appendNew(CString("a"));
    // The euro sign does not fit in one Latin-1 byte, so this text has to be stored wide. The
    // checks below make sure that neither list narrows it, and that "a" stays narrow.
    given.appendNew(CString(u"\u00E9\u20AC"));
    given.appendNew(CString("c"));
    ASSERT_EQ(errorText(m_list->setValues(given)), "");
    EXPECT_EQ(texts(m_list->values()), (std::vector<std::string>{"a", "\xC3\xA9\xE2\x82\xAC", "c"}));
    EXPECT_EQ(texts(m_list->secondTexts()), texts(m_list->values()));
    EXPECT_TRUE(m_list->values()[1]->isWide());
    EXPECT_TRUE(m_list->secondTexts()[1]->isWide());
    EXPECT_FALSE(m_list->values()[0]->isWide());
    EXPECT_EQ(notices(), 1);
    // Copies: the caller's array is untouched and independent.
    EXPECT_EQ(given.count(), 3);
    // The elements are pointers, so this compares addresses: the list must own a string of its
    // own, not share the caller's.
    EXPECT_NE(m_list->values()[0], given[0]);

    // An empty array empties both and still tells the listeners.
    ASSERT_EQ(errorText(m_list->setValues(CStringArray())), "");
    EXPECT_TRUE(m_list->values().isEmpty());
    EXPECT_TRUE(m_list->secondTexts().isEmpty());
    EXPECT_EQ(notices(), 2);
}

TEST_F(ValueList, AListenerErrorComesBackAfterTheListsWereReplaced) {
    // From here on the event also reaches a handler that returns an error.
    m_listener->listenObject(m_list->fullName(), CString("values-changed"), CString("fail"));
    CStringArray given;
    given.appendNew(CString("x"));
    const std::string text = errorText(m_list->setValues(given));
    EXPECT_NE(text.find("Event refused."), std::string::npos) << text;
    // There is no roll-back. A caller that gets an error from setValues must expect the new
    // contents to be in place already.
    EXPECT_EQ(texts(m_list->values()), (std::vector<std::string>{"x"}));
    EXPECT_EQ(texts(m_list->secondTexts()), (std::vector<std::string>{"x"}));
}

// --- Building from paragraph children -------------------------------------------------------------

namespace {

// A list under the tree's root, built from a description of its children the way the tree reader
// builds it: attributes queued, init, pending handlers, children, initChilds.
class ValueListBuild : public ::testing::Test {
protected:
    // Describes one object of the tree to build. It contains a vector of its own type, which the
    // standard allows for std::vector since C++17.
    struct Node {
        const char* tag;
        std::vector<std::pair<const char*, const char*>> attributes;
        std::vector<Node> children;
    };

    void SetUp() override {
        registerTestClasses();
        static const CCreatorRow rows[] = {
            {"ui:textview-p", &CObject::create, nullptr},
            {"content", &CObject::create, nullptr},
            {"ui:textview-br", &CObject::create, nullptr},
            {CValueList::kTag, &CValueList::create, &CValueList::initClass},
            {nullptr, nullptr, nullptr},
        };
        // Runs before every test without a once-flag, so it has to succeed for tags that are
        // registered already.
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        m_root = std::make_unique<Root>();
        // Set-up leaves objects writable only while a shared tree exists.
        if (CObject::sharedRoot() == nullptr) {
            // The test's own root doubles as the shared one, and m_shared remembers that this
            // fixture set it.
            CObject::setSharedRoot(m_root->get());
            m_shared = true;
        }
        m_ui = m_root->add(m_root->get(), "ui:ui-event-bridge", "ui");
        m_listener = m_root->add(m_ui, "test:node", "listener");
    }
    void TearDown() override {
        // Only undoes what SetUp did; a shared root that was there before stays. The pointer is
        // cleared here because m_root is freed later, together with the fixture.
        if (m_shared) CObject::setSharedRoot(nullptr);
    }

    // Adds the nodes depth first and names them by position within their parent, starting at n0 on
    // each level. The first child of the second node is therefore found as ".n1.n0".
    void addNodes(CObject* parent, const std::vector<Node>& nodes) {
        int n = 0;
        for (const Node& node : nodes) {
            CObject* child = m_root->add(parent, node.tag, ("n" + std::to_string(n++)).c_str());
            // Passing false queues the attribute instead of running its handler at once.
            for (const auto& [k, v] : node.attributes)
                ASSERT_EQ(errorText(child->setAttribute(CString(k), CString(v), false)), "");
            addNodes(child, node.children);
        }
    }

    // Builds the list with the attributes and children; every "values-changed" and
    // "value-list-ready" is noted.
    CValueList* build(std::vector<std::pair<const char*, const char*>> attributes,
                      std::vector<Node> children) {
        auto* list = static_cast<CValueList*>(m_root->add(m_ui, CValueList::kTag, "list"));
        // Both listeners are registered before init, so that events fired during the build are
        // noted as well.
        m_listener->listenObject(list->fullName(), CString("values-changed"), CString("tick"));
        m_listener->listenObject(list->fullName(), CString("value-list-ready"), CString("list"));
        events().clear();
        for (const auto& [k, v] : attributes)
            EXPECT_EQ(errorText(list->setAttribute(CString(k), CString(v), false)), "");
        EXPECT_EQ(errorText(list->init()), "");
        EXPECT_EQ(errorText(list->runPendingAttributes()), "");
        addNodes(list, children);
        // Must come last: the items are made from the children, so these have to be in the tree
        // before this step.
        EXPECT_EQ(errorText(list->initChilds()), "");
        return list;
    }
    int changes() const {
        return int(std::count(events().begin(), events().end(), "tick " + u8(m_listener->fullName())));
    }
    // Matches by prefix because the "list" handler also appends the sender to its line, unlike
    // "tick", which can be compared whole.
    int readies() const {
        return int(std::count_if(events().begin(), events().end(),
                                 [](const std::string& s) { return s.rfind("list ", 0) == 0; }));
    }
    static std::vector<std::string> texts(const CStringArray& a) {
        std::vector<std::string> out;
        for (const CString* s : a)
            out.push_back(u8(*s));
        return out;
    }
    // A paragraph whose text sits in a "content" child. Its own empty content attribute adds no
    // item, so item("80%") yields exactly one entry.
    static Node item(const char* text) {
        return Node{"ui:textview-p", {{"content", ""}}, {{"content", {{"value", text}}, {}}}};
    }

    std::unique_ptr<Root> m_root;
    CObject* m_ui = nullptr;
    CObject* m_listener = nullptr;
    bool m_shared = false;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ValueListBuild, ParagraphChildrenBecomeItems) {
    // Text is gathered until a paragraph ends the item. Loose "A" before a paragraph with content
    // "B" gives "AB", while a paragraph with attribute "A" and child "B" gives two items. A line
    // break ends nothing and is written into the text as "[BR]".
    struct Case {
        const char* what;
        std::vector<Node> children;
        Strings items;
    } cases[] = {
        {"three paragraphs", {item("80%"), item("100%"), item("125%")}, {"80%", "100%", "125%"}},
        {"content attribute, then the paragraph's children",
         {{"ui:textview-p", {{"content", "A"}}, {{"content", {{"value", "B"}}, {}}}}},
         {"A", "B"}},
        {"loose text joins the next paragraph",
         {{"content", {{"value", "A"}}, {}}, {"ui:textview-p", {{"content", "B"}}, {}}},
         {"AB"}},
        {"a line break stays inside the item",
         {{"content", {{"value", "x"}}, {}}, {"ui:textview-br", {}, {}}, {"content", {{"value", "y"}}, {}}},
         {"x[BR]y"}},
        {"other tags are skipped", {{"test:node", {{"content", "no"}}, {}}, item("yes")}, {"yes"}},
    };
    for (Case& c : cases) {
        CValueList* list = build({}, c.children);
        EXPECT_EQ(texts(list->values()), c.items) << c.what;
        CStringArray collected;
        // The static collector is run on the same children and has to agree with what the build
        // put into the list.
        CValueList::collectParagraphs(list, collected);
        EXPECT_EQ(texts(collected), c.items) << c.what;
        // Each build adds its list under the same name, so the old one goes first.
        CObject::destroyTree(list);
    }
}

TEST_F(ValueListBuild, AnEmptyListIsReadyWithoutAChange) {
    CValueList* list = build({}, {});
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(changes(), 0);
    // Readiness is announced even when there is nothing to show, so a listener can wait for it
    // without knowing whether the list has items.
    EXPECT_EQ(readies(), 1);
}

TEST_F(ValueListBuild, EmptyValueManualItemsAndCapacity) {
    // "max-capacity" applies beyond the fixed items; with manual items the paragraphs come twice
    // (once as fixed items, once from the rebuild step).
    CValueList* list = build({{"add-empty-value", "true"}, {"max-capacity", "3"}},
                             {item("a"), item("b"), item("c"), item("d")});
    // The empty value "---" is the one fixed item and does not use up capacity: 1 fixed plus 3
    // allowed gives four entries, and "d" is left out.
    EXPECT_EQ(list->fixedCount(), 1);
    EXPECT_EQ(texts(list->values()), (Strings{"---", "a", "b", "c"}));
    events().clear();
    ASSERT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("3"), true)), "");
    EXPECT_EQ(changes(), 0) << "the same limit again";
    ASSERT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("1"), true)), "");
    EXPECT_EQ(texts(list->values()), (Strings{"---", "a"}));
    // Zero lifts the limit. "d" returns although it was never in the list before, so the items are
    // taken from the paragraphs again and not from the shortened list.
    ASSERT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("0"), true)), "");
    EXPECT_EQ(texts(list->values()), (Strings{"---", "a", "b", "c", "d"}));
    // One change for the step from 3 to 1 and one for the step from 1 to 0; repeating 3 added
    // none.
    EXPECT_EQ(changes(), 2);
    CObject::destroyTree(list);

    list = build({{"is-add-manual-items", "true"}}, {item("a"), item("b")});
    // Here both paragraphs count as fixed items, and the rebuild appends them once more behind
    // these.
    EXPECT_EQ(list->fixedCount(), 2);
    EXPECT_EQ(texts(list->values()), (Strings{"a", "b", "a", "b"}));
}

TEST_F(ValueListBuild, ItemsAreShownUpToTheLastSeparator) {
    // The cut is made at the last occurrence of the whole separator. "a:b:c" shows "a:b", ":x"
    // shows an empty text, and "a:b" stays whole for "::". The empty value is cut like any other,
    // so with "-" its "---" shows as "--".
    struct Case {
        const char* separator;
        bool emptyValue;
        Strings raw, shown;
    } cases[] = {
        {":", false, {"a:b:c", ":x", "abc"}, {"a:b", "", "abc"}},
        {"::", false, {"a:b", "a::b::c"}, {"a:b", "a::b"}},
        {"-", true, {"---", "x-1"}, {"--", "x"}},
        {";", false, {"Main;1", "Side;12"}, {"Main", "Side"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<const char*, const char*>> attributes{{"separator-char", c.separator}};
        // The list adds "---" by itself, which is why the loop below leaves it out of the children
        // although it is among the expected raw texts.
        if (c.emptyValue) attributes.push_back({"add-empty-value", "true"});
        std::vector<Node> children;
        for (const std::string& r : c.raw)
            if (r != "---") children.push_back(item(r.c_str()));
        CValueList* list = build(attributes, children);
        EXPECT_EQ(texts(list->values()), c.shown) << c.separator;
        // The second texts keep the full text, so the part behind the separator is not lost.
        EXPECT_EQ(texts(list->secondTexts()), c.raw) << c.separator;
        // setValues takes the texts as they are: no splitting.
        CStringArray given;
        given.appendNew(CString("p;q"));
        ASSERT_EQ(errorText(list->setValues(given)), "");
        // In the last case ";" is the separator, yet "p;q" must be the same in both lists.
        EXPECT_EQ(texts(list->values()), texts(list->secondTexts()));
        CObject::destroyTree(list);
    }
}

TEST_F(ValueListBuild, ARebuildFiresOnlyWhenATextChanged) {
    CValueList* list = build({{"separator-char", ";"}}, {item("A;1"), item("B;2")});
    events().clear();
    // Rebuilds from unchanged children. The result equals the current contents, so no event may
    // follow.
    ASSERT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    EXPECT_EQ(changes(), 0);
    // Only the carried number changes: the full texts differ, so it is a change.
    CObject* content = list->findObject(CString(".n1.n0"));
    ASSERT_NE(content, nullptr);
    // Passing true applies the value at once, so the rebuild below already reads "B;3".
    ASSERT_EQ(errorText(content->setAttribute(CString("value"), CString("B;3"), true)), "");
    ASSERT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    // The shown text is "B" before and after, so comparing only the shown texts would miss this
    // change.
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(texts(list->values()), (Strings{"A", "B"}));
    EXPECT_EQ(texts(list->secondTexts()), (Strings{"A;1", "B;3"}));
    // setValues with the texts it holds still fires.
    CStringArray same;
    // Works on a separate array, because setValues replaces the very list that values() refers to.
    same.copyStrings(list->values());
    ASSERT_EQ(errorText(list->setValues(same)), "");
    // setValues does not compare the way a rebuild does: handing it the shown texts "A" and "B"
    // again adds a second notice.
    EXPECT_EQ(changes(), 2);
}

} // namespace test_CValueList
