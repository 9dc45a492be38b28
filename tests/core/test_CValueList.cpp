// Value list contents: setValues replaces the values and the second texts and tells listeners.
#include "Core/CValueList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ObjectTestSupport.h"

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
    void setSecondTexts(std::initializer_list<const char*> texts) {
        m_secondTexts.clear();
        for (const char* t : texts)
            m_secondTexts.appendNew(CString(t));
    }
};

class ValueList : public ::testing::Test {
protected:
    void SetUp() override {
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
        m_listener->listenObject(m_list->fullName(), CString("values-changed"), CString("tick"));
        events().clear();
    }
    int notices() const {
        return int(std::count(events().begin(), events().end(), "tick " + u8(m_listener->fullName())));
    }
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
    m_list->setSecondTexts({"old", "second", "texts", "four"});
    CStringArray given;
    given.appendNew(CString("a"));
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
    EXPECT_NE(m_list->values()[0], given[0]);

    // An empty array empties both and still tells the listeners.
    ASSERT_EQ(errorText(m_list->setValues(CStringArray())), "");
    EXPECT_TRUE(m_list->values().isEmpty());
    EXPECT_TRUE(m_list->secondTexts().isEmpty());
    EXPECT_EQ(notices(), 2);
}

TEST_F(ValueList, AListenerErrorComesBackAfterTheListsWereReplaced) {
    m_listener->listenObject(m_list->fullName(), CString("values-changed"), CString("fail"));
    CStringArray given;
    given.appendNew(CString("x"));
    const std::string text = errorText(m_list->setValues(given));
    EXPECT_NE(text.find("Event refused."), std::string::npos) << text;
    EXPECT_EQ(texts(m_list->values()), (std::vector<std::string>{"x"}));
    EXPECT_EQ(texts(m_list->secondTexts()), (std::vector<std::string>{"x"}));
}
