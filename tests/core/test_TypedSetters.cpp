// The typed attribute setters: values stored without text, the class handler looked up once and
// run at once or queued once, watchers told under the name they map the attribute to, and a
// failing handler that keeps the value, tells no watcher and reports three locations.
#include <gtest/gtest.h>

#include <algorithm>

#include "ObjectTestSupport.h"

namespace test_TypedSetters {

using namespace mqd;
using namespace objtest;

namespace {

class TypedSetters : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestClasses();
        root = std::make_unique<Root>();
        if (CObject::sharedRoot() == nullptr) {
            CObject::setSharedRoot(root->get());
            shared = true;
        }
        ui = root->add(root->get(), "ui:ui-event-bridge", "ui");
        source = root->add(ui, "test:node", "style");
        watcher = root->add(ui, "test:node", "view");
        // The view's "label" follows the style's "level".
        EXPECT_EQ(errorText(watcher->setAttribute(CString("label"), CString("{*/ui.style level}"), true)),
                  "");
        events().clear();
    }
    void TearDown() override {
        if (shared) CObject::setSharedRoot(nullptr);
    }
    int count(const std::string& line) const {
        return int(std::count(events().begin(), events().end(), line));
    }

    std::unique_ptr<Root> root;
    CObject* ui = nullptr;
    CObject* source = nullptr;
    CObject* watcher = nullptr;
    bool shared = false;
};

} // namespace

TEST_F(TypedSetters, IntegerAndRealValuesReachHandlerAndWatchers) {
    ASSERT_EQ(errorText(source->setAttr(CString("level"), int32_t(1), true)), "");
    ASSERT_EQ(errorText(source->setAttr(CString("level"), int32_t(1), true)), "");
    // No comparison with the old value: the handler and the watcher run each time.
    EXPECT_EQ(count("attr level=1 on ui.style"), 2);
    EXPECT_EQ(count("attr label=1 on ui.view"), 2);
    ASSERT_EQ(errorText(source->setAttr(CString("level"), 0.25, true)), "");
    EXPECT_EQ(std::count_if(events().begin(), events().end(),
                            [](const std::string& l) { return l.rfind("attr label=", 0) == 0; }),
              3);
    EXPECT_DOUBLE_EQ(watcher->getAttributeDouble(CString("label")), 0.25);

    // A text value set through the integer setter loses its text form.
    ASSERT_EQ(errorText(source->setAttribute(CString("b"), CString("words"), true)), "");
    ASSERT_EQ(errorText(source->setAttr(CString("b"), int32_t(7), true)), "");
    EXPECT_EQ(u8(source->getAttributeString(CString("b"))), "7");

    // A name the object does not have: created; no handler, nothing else runs.
    events().clear();
    ASSERT_EQ(errorText(source->setAttr(CString("fresh"), int32_t(3), true)), "");
    EXPECT_EQ(source->getAttributeInt(CString("fresh")), 3);
    EXPECT_TRUE(events().empty());
    // An empty name changes nothing and succeeds.
    const int32_t before = source->attributes().count();
    ASSERT_EQ(errorText(source->setAttr(CString(), int32_t(3), true)), "");
    EXPECT_EQ(source->attributes().count(), before);
}

TEST_F(TypedSetters, QueuedSetsRunTheHandlerOnceWithTheLastValue) {
    ASSERT_EQ(errorText(source->setAttr(CString("level"), int32_t(4), false)), "");
    ASSERT_EQ(errorText(source->setAttr(CString("level"), int32_t(5), false)), "");
    EXPECT_EQ(count("attr level=4 on ui.style") + count("attr level=5 on ui.style"), 0);
    int queued = 0;
    for (CAttrValue* v = source->pendingAttributes(); v != nullptr; v = v->pendingNext)
        queued++;
    EXPECT_EQ(queued, 1);
    ASSERT_EQ(errorText(source->runPendingAttributes()), "");
    EXPECT_EQ(count("attr level=5 on ui.style"), 1);
    EXPECT_EQ(count("attr level=4 on ui.style"), 0);
}

TEST_F(TypedSetters, AFailingHandlerKeepsTheValueAndTellsNoWatcher) {
    EXPECT_EQ(errorText(watcher->setAttribute(CString("a"), CString("{*/ui.style fail}"), true)), "");
    events().clear();
    const std::string e = errorText(source->setAttr(CString("fail"), int32_t(9), true));
    EXPECT_NE(e.find("Handler refused."), std::string::npos) << e;
    size_t locations = 0;
    for (size_t at = e.find("Sources/Core/CObject"); at != std::string::npos;
         at = e.find("Sources/Core/CObject", at + 1))
        locations++;
    EXPECT_EQ(locations, 3u) << e;
    EXPECT_EQ(source->getAttributeInt(CString("fail")), 9);
    EXPECT_EQ(count("attr a=9 on ui.view"), 0);
}

TEST_F(TypedSetters, ReadOnlyObjectsKeepTheirAttributes) {
    source->setReadOnly(true);
    ASSERT_EQ(errorText(source->setAttr(CString("level"), int32_t(2), true)), "");
    ASSERT_EQ(errorText(source->setAttr(CString("new-real"), 2.0, true)), "");
    EXPECT_EQ(source->findAttribute(CString("level")), nullptr);
    EXPECT_EQ(source->findAttribute(CString("new-real")), nullptr);
    EXPECT_TRUE(events().empty());
}

} // namespace test_TypedSetters
