// Group controls: the control array (counts from "object-count", a title list and a count
// parameter, values and titles from a values parameter and a value list, popup results, unique
// values and the default toggle), the compact group selector with its popup button and hint, and
// the parameter group controller's copy and reset as one undo step.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "SelectorTestSupport.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CSelectorGroupMinimal.h"

namespace test_GroupControls {

namespace {

using namespace mqd;
using namespace selectortest;
using paramtest::FakeBridge;

class GroupControlTest : public SelectorTest {
protected:
    CControlArray* array(const char* name, Attrs more) {
        Attrs a{{"object-tag", "test:copy"}};
        a.insert(a.end(), more.begin(), more.end());
        return makeWith<CControlArray>(main, CControlArray::kTag, name, a);
    }
    FakeBridge* bridge(const char* name) {
        return dynamic_cast<FakeBridge*>(t->ui->findChild(CString(name)));
    }
    static void setValue(FakeBridge* b, int32_t element, double value) {
        CUIParamValue v;
        v[0] = value;
        b->store(0, element, v);
    }
    static std::string attr(CObject* o, const char* name) { return u8(o->getAttributeString(CString(name))); }
    // "object-value" of every copy, joined with blanks.
    static std::string values(CControlArray* a, const char* name = "object-value") {
        std::string out;
        for (int32_t i = 0; i < a->objectCount(); i++)
            out += (i > 0 ? " " : "") + attr(a->copyAt(i), name);
        return out;
    }
};

TEST_F(GroupControlTest, ArrayCountsFromObjectCountTitleListAndCountParameter) {
    auto* fixed = array("fixed", {{"object-count", "3"}});
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(fixed->objectCount(), 3);
    for (int32_t i = 0; i < 3; i++) {
        CView* c = fixed->copyAt(i);
        EXPECT_EQ(u8(c->name()), "object" + std::to_string(i));
        EXPECT_EQ(c->getAttributeInt(CString("object-index")), i);
        EXPECT_EQ(c->getAttributeInt(CString("object-index-incr")), i + 1);
        EXPECT_EQ(attr(c, "object-title"), "?");
        EXPECT_EQ(attr(c, "object-value-title"), "?");
        EXPECT_TRUE(c->isStateActive(CString("error")));
    }
    // -1 leaves the count alone; any other negative count is no copies.
    struct Case {
        const char* count;
        int32_t copies;
    } cases[] = {{"-1", 0}, {"-5", 0}, {"0", 0}};
    for (const Case& c : cases) {
        auto* a = array("negative", {{"object-count", c.count}});
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->objectCount(), c.copies) << c.count;
        EXPECT_EQ(errorText(a->changeObjectCount(-3)), "");
        EXPECT_EQ(a->objectCount(), 0) << c.count;
    }
    std::string error;
    t->make<CControlArray>(main, CControlArray::kTag, "untagged", {}, &error);
    EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;
    // A tag that names no template: the array holds only the copies that were made.
    auto* broken =
        t->make<CControlArray>(main, CControlArray::kTag, "broken", {{"object-tag", "test:none"}}, &error);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(errorText(broken->changeObjectCount(2)).find("Run-time template 'test:none' does not exist."),
              0u);
    EXPECT_EQ(broken->objectCount(), 0);
    EXPECT_EQ(errorText(broken->changeObjectCount(0)), "");

    // A title list of five shrinks to two: copies 2 to 4 are hidden and released.
    setList("copy-titles", {"In 1", "In 2", "In 3", "In 4", "In 5"});
    auto* titled = array("titled", {{"object-title-list", "ui.copy-titles"}});
    ASSERT_NE(titled, nullptr);
    ASSERT_EQ(titled->objectCount(), 5);
    CView* first = titled->copyAt(0);
    std::vector<CView*> released{titled->copyAt(2), titled->copyAt(3), titled->copyAt(4)};
    setList("copy-titles", {"L", "R"});
    ASSERT_EQ(titled->objectCount(), 2);
    EXPECT_EQ(titled->copyAt(0), first);
    EXPECT_EQ(attr(titled->copyAt(0), "object-title"), "L");
    EXPECT_EQ(attr(titled->copyAt(1), "object-title"), "R");
    for (CView* v : released)
        EXPECT_EQ(v->getAttributeInt(CString("is-hidden")), 1);

    // A count parameter rounds halves away from zero.
    auto* counted = array("counted", {{"object-count", "7"}});
    ASSERT_NE(counted, nullptr);
    CUIParam* p = t->param(counted, "ui-param-count", {{"bridge", "ui.count-bridge"}});
    ASSERT_NE(p, nullptr);
    struct Rounding {
        double value;
        int32_t copies;
    } rounding[] = {{2.5, 3}, {2.49, 2}, {4.0, 4}, {-3.0, 0}};
    for (const Rounding& r : rounding) {
        setValue(bridge("count-bridge"), 0, r.value);
        bridge("count-bridge")->announce(0, 0, 1, false);
        EXPECT_EQ(counted->objectCount(), r.copies) << r.value;
    }
}

TEST_F(GroupControlTest, ArrayValuesFollowTheValuesParameterThroughTheValueList) {
    setList("copy-values", {"A;0", "B;10", "C;20"});
    FakeBridge* b = bridge("values-bridge");
    b->lo = 0.0;
    setValue(b, 0, 0);
    setValue(b, 1, 20);
    setValue(b, 2, 10);
    auto* a = array(
        "routing",
        {{"object-count", "3"}, {"object-value-list", "ui.copy-values"}, {"is-unique-values-only", "true"}});
    ASSERT_NE(a, nullptr);
    CUIParam* p = t->param(a, "ui-param-values", {{"bridge", "ui.values-bridge"}});
    ASSERT_NE(p, nullptr);
    b->announce(0, 0, 3, false);
    EXPECT_EQ(values(a), "0 2 1");
    EXPECT_EQ(values(a, "object-value-title"), "A C B");
    EXPECT_FALSE(a->copyAt(1)->isStateActive(CString("error")));
    // A value no item carries: -1 and "?".
    setValue(b, 2, 15);
    b->announce(0, 2, 1, false);
    EXPECT_EQ(values(a), "0 2 -1");
    EXPECT_EQ(values(a, "object-value-title"), "A C ?");

    // A choice for copy 1 writes the item's value; a copy that held it gets 0.
    setValue(b, 2, 10);
    b->announce(0, 2, 1, false);
    paramtest::log().clear();
    run(a, "popup-result", {{"source", "ui.main.routing.object1"}, {"index", "1"}});
    const Strings& written = paramtest::log();
    EXPECT_NE(std::find(written.begin(), written.end(), "values-bridge setValue 0 1 10"), written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), "values-bridge setValue 0 2 0"), written.end());
    EXPECT_EQ(std::find(written.begin(), written.end(), "values-bridge setValue 0 0 0"), written.end());
}

TEST_F(GroupControlTest, ArrayPopupWithoutValueListUsesTheIndexAndTogglesDefaults) {
    FakeBridge* b = bridge("values-bridge");
    b->lo = 1.0;
    setValue(b, 0, 7);
    auto* a = array("plain", {{"object-count", "1"}});
    ASSERT_NE(a, nullptr);
    CUIParam* p = t->param(a, "ui-param-values", {{"bridge", "ui.values-bridge"}});
    ASSERT_NE(p, nullptr);
    paramtest::log().clear();
    run(a, "popup-result", {{"index", "3"}});
    // Item 3 has no value of its own: value 3 plus the minimum 1.
    EXPECT_NE(std::find(paramtest::log().begin(), paramtest::log().end(), "values-bridge setValue 0 0 4"),
              paramtest::log().end());
    // Toggle: 7 -> default, remembered; back to 7; moved to 4 -> default, remembering 4.
    const double d = b->getDefaultValue(0, 0);
    struct Step {
        double before;
        double after;
    } steps[] = {{7, d}, {d, 7}, {4, d}, {d, 4}};
    for (const Step& s : steps) {
        setValue(b, 0, s.before);
        run(a, "toggle-default-value", {{"object-index", "0"}});
        CUIParamValue now;
        b->getValues(0, 0, now);
        EXPECT_DOUBLE_EQ(now[0], s.after) << s.before;
    }
}

TEST_F(GroupControlTest, AttributeModeArrayForwardsItsChoiceToTheCompactGroupSelector) {
    setList("titles", {"G1;1", "G3;3"});
    setList("groupsel.active-groups-list", {"A;1", "B;2", "C;3", "D;4"});
    setList("channels", {"L", "R"});
    // Made as the tree reader makes it: the popup button and its forwarding command exist before
    // the selector's initChilds.
    CObject* made = nullptr;
    ASSERT_EQ(
        errorText(main->addChild(made, CString(CSelectorGroupMinimal::kTag), CString("compact"), false)), "");
    auto* compact = dynamic_cast<CSelectorGroupMinimal*>(made);
    ASSERT_NE(compact, nullptr);
    for (auto [n, v] : Attrs{{"audio-channel-list", "ui.channels"},
                             {"audio-group-list", "ui.titles"},
                             {"group-selector", "ui.groupsel"},
                             {"value-selector", ".popup"},
                             {"hint", "Channels: %s (%s)"},
                             {"is-min-infrastructure", "false"}})
        ASSERT_EQ(errorText(compact->setAttribute(CString(n), CString(v), false)), "");
    ASSERT_EQ(errorText(compact->init()), "");
    ASSERT_EQ(errorText(compact->runPendingAttributes()), "");
    EXPECT_EQ(compact->getAttributeInt(CString("is-hidden")), 1);
    auto* popup = makeWith<CControlArray>(compact, CControlArray::kTag, "popup",
                                          {{"object-tag", "test:copy"},
                                           {"object-count", "1"},
                                           {"is-attr-mode", "true"},
                                           {"object-value-list", "ui.titles"},
                                           {"value-separator-char", ";"}});
    ASSERT_NE(popup, nullptr);
    auto* forward = t->make<CObject>(popup, "ui:view-command", "forward",
                                     {{"on-event", "popup-result"},
                                      {"run-event", "popup-result"},
                                      {"run-event-target", "ui.main.compact"},
                                      {"run-event-forward-params", "object-value object-value-string"}});
    ASSERT_NE(forward, nullptr);
    ASSERT_EQ(errorText(compact->initChilds()), "");
    // Without its popup button the group cannot be shown: the error names the attribute.
    ASSERT_EQ(errorText(compact->setAttribute(CString("value-selector"), CString(".none"), true)), "");
    std::string error = errorText(compact->setGroup(2));
    EXPECT_NE(error.find("value-selector"), std::string::npos) << error;
    ASSERT_EQ(errorText(compact->setAttribute(CString("value-selector"), CString(".popup"), true)), "");
    // The group selector at group 2: the popup button shows position 1.
    ASSERT_EQ(errorText(groups->selectGroup(2)), "");
    EXPECT_EQ(popup->getAttributeInt(CString("object-value")), 1);
    EXPECT_EQ(attr(popup->copyAt(0), "object-value-title"), "G3");
    // A choice in the popup selects its group.
    run(popup, "popup-result", {{"index", "0"}});
    EXPECT_EQ(groups->getGroupIndex(), 0);
    // The hint names the channels of the group at every "%s"; "N/A" without channels.
    EXPECT_EQ(attr(compact, "hint"), "Channels: L, R (L, R)");
    setList("channels", {});
    EXPECT_EQ(attr(compact, "hint"), "Channels: N/A (N/A)");
    EXPECT_EQ(u8(CSelectorGroupMinimal::fillHint(CString("a %s b"), CString("%s"))), "a %s b");
    ASSERT_EQ(errorText(compact->setAttribute(CString("is-min-infrastructure"), CString("true"), true)), "");
    EXPECT_EQ(compact->getAttributeInt(CString("is-hidden")), 0);
}

TEST_F(GroupControlTest, ControllerCopiesAndResetsAsOneUndoStep) {
    editortest::FakeInterfaceClient client(t->ui);
    ASSERT_EQ(client.error, "");
    auto* key = dynamic_cast<CParamGroupController*>(t->ui->findChild(CString("key-ctl")));
    auto* mainController = dynamic_cast<CParamGroupController*>(t->ui->findChild(CString("main-ctl")));
    ASSERT_TRUE(key && mainController);
    ASSERT_EQ(key->bridges.count(), 2);
    // The main controller takes its own bridge and the key controller's, in order; a child whose
    // "bridge" names no bridge and a controller that stands later contribute nothing.
    ASSERT_EQ(mainController->bridges.count(), 3);
    EXPECT_EQ(u8(mainController->bridges[0]->name()), "main-a");
    EXPECT_EQ(u8(mainController->bridges[2]->name()), "key-b");

    struct Case {
        const char* text;
        bool sent;
    } cases[] = {{"G3;3", true}, {"3", true}, {"x;0", false}, {"G1;1", false}, {"G;", false}, {"0x10", true}};
    for (const Case& c : cases) {
        client.clearSent();
        paramtest::log().clear();
        run(key, "copy-group", {{"text", c.text}});
        EXPECT_EQ(client.last("create-undo-data") != nullptr, c.sent) << c.text;
        if (!c.sent) {
            EXPECT_TRUE(paramtest::log().empty()) << c.text;
        }
    }
    client.clearSent();
    paramtest::log().clear();
    run(key, "copy-group", {{"text", "G3;3"}});
    const editortest::SentMessage* created = client.last("create-undo-data");
    ASSERT_NE(created, nullptr);
    editortest::PayloadReader r(*created);
    const uint32_t id = r.u32();
    EXPECT_EQ(r.text(), "Group 1 to 3 copy (Key filter)");
    EXPECT_EQ(paramtest::log(), (Strings{"key-a copyGroup 0 2 " + std::to_string(id),
                                         "key-b copyGroup 0 2 " + std::to_string(id)}));
    EXPECT_EQ(client.sentNames().back(), "submit-undo-data");
    EXPECT_EQ(CParamGroupController::copyLabel(CString("1"), CString("3"), CString()),
              CString("Group 1 to 3 copy"));

    // Reset of the current group (group 1 after "group-change").
    ASSERT_EQ(errorText(groups->selectGroup(1)), "");
    client.clearSent();
    paramtest::log().clear();
    run(key, "reset-group");
    editortest::PayloadReader reset(*client.last("create-undo-data"));
    const uint32_t resetId = reset.u32();
    EXPECT_EQ(reset.text(), "Key filter (2) reset");
    EXPECT_EQ(paramtest::log().front(), "key-a reset 1 -1 " + std::to_string(resetId) + " 0 0");
    EXPECT_EQ(CParamGroupController::resetLabel(CString("2"), CString()), CString("Group 2 reset"));
}

} // namespace

} // namespace test_GroupControls
