// Buttons: the active state and its parameter in both directions, the shadow and value-state
// flags, the one disabled rule, item lists stepped by wheel and side buttons with "[N/A]" items
// skipped, list buttons that cycle through one or two items and toggle their popup for more (an
// empty list raises nothing), the pushed look; the A/B button; the read-out and its typed entry.
#include <gtest/gtest.h>

#include "Core/CValueList.h"
#include "ParamTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CPluginControl.h"
#include "UI/Text/TextLayer.h"

namespace test_Buttons {

namespace {

using namespace mqd;
using paramtest::errorText;
using paramtest::FakeBridge;
using paramtest::u8;
using Strings = std::vector<std::string>;

// A plug-in control that counts the A/B exchanges it is asked for (and can refuse them).
class CountingPluginControl : public CPluginControl {
public:
    // The class record is stored before the object is handed back, because the test row below
    // names this function as the creator for its tag.
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CountingPluginControl();
        o->setClassRecord(record);
        return o;
    }
    CError* onAB() override {
        // Counted before the refusal is looked at, so a refused exchange counts as well.
        exchanges++;
        if (fail) return MQD_ERROR(fullName(), "@mqdstr_Test_onAB_Refused Refused.");
        return nullptr;
    }
    int exchanges = 0;
    // Set by the A/B test to make the next exchange return an error whose text ends in "Refused.",
    // which the test then searches for.
    bool fail = false;
};

// Records "popup-result" (with "index" and "combine-changes") and "popup-toggle" on a button.
std::vector<std::string>& results() {
    // One list for the whole process: the event handlers below are lambdas without captures and
    // cannot reach the fixture, so they write here. It outlives each test, which is why SetUp
    // empties it.
    static std::vector<std::string> r;
    return r;
}

// Gives each test a fresh object tree with a root view, below which the buttons are made, and one
// value list that buttons name as "ui.items".
class Buttons : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<paramtest::ParamTree>();
        // The test control takes its class setup from CPluginControl and differs only in onAB. The
        // table is passed as a bare pointer without a length, so the row of nulls has to stay
        // last.
        static const CCreatorRow rows[] = {
            {"test:plugin-control", &CountingPluginControl::create, &CPluginControl::initClass},
            {nullptr, nullptr, nullptr}};
        // The creators must be known before objects are made by tag, so this loop comes ahead of
        // the make calls here and in the tests.
        for (const CCreatorRow* table :
             {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kControlCreators),
              static_cast<const CCreatorRow*>(kTextCreators)})
            ASSERT_EQ(errorText(CObject::registerMissingCreators(table)), "");
        main = t->rootView();
        list = t->make<CValueList>(t->ui, CValueList::kTag, "items", {{"separator-char", "|"}});
        results().clear();
    }
    // Replaces the whole content of the shared list. Buttons already bound to "ui.items" react to
    // it, which OneDisabledRule relies on when it empties and refills the list under a living
    // button.
    void setItems(const Strings& items) {
        CStringArray a;
        for (const std::string& s : items)
            a.appendNew(CString(s.c_str()));
        ASSERT_EQ(errorText(list->setValues(a)), "");
    }
    // Attributes are given at creation, so the button starts with them in place. A chosen item is
    // logged as "result", its index, then its combine-changes value: "result 3 1" is item 3 with
    // combine-changes 1.
    CButton* button(const char* name, viewbase::Attrs attrs = {}) {
        auto* b = t->make<CButton>(main, CButton::kTag, name, attrs);
        // A failed creation is passed on as null, so a caller that depends on the button has to
        // check it.
        if (b != nullptr) {
            b->classRecord()->addEventHandler(CString("popup-result"), [](CObject*, CAttrMap& a) -> CError* {
                results().push_back("result " + std::to_string(a.getInt("index")) + " " +
                                    std::to_string(a.getInt("combine-changes")));
                return nullptr;
            });
            b->classRecord()->addEventHandler(CString("popup-toggle"), [](CObject*, CAttrMap&) -> CError* {
                results().push_back("toggle");
                return nullptr;
            });
        }
        return b;
    }
    // Attribute values travel as text, even numbers such as "1" for a wheel delta. The ASSERT
    // leaves only this helper, so after a failed event the test itself carries on.
    void run(CObject* o, const char* event,
             std::vector<std::pair<const char*, const char*>> attributes = {}) {
        CAttrMap a;
        for (auto& [n, v] : attributes)
            a.setText(n, CString(v));
        ASSERT_EQ(errorText(o->runEvent(CString(event), a)), "") << event;
    }
    static bool flag(CObject* o, const char* name) { return o->getAttributeBool(CString(name)); }

    // The tree behind main and list: both are plain pointers obtained from it and must not be used
    // once it is gone.
    std::unique_ptr<paramtest::ParamTree> t;
    CView* main = nullptr;
    CValueList* list = nullptr;
};

} // namespace

TEST_F(Buttons, ActiveStateFollowsTheParameterAndIsWrittenInOneEdit) {
    auto* b = button("toggle");
    FakeBridge* bridge = t->bridge("bridge");
    bridge->echo = true;
    // A value is stored before the parameter child is made, so there is already one to read when
    // the child connects to the bridge.
    bridge->store(0, 0, CUIParamValue());
    CUIParam* p = t->param(b, "ui-param-activity", {{"bridge", "ui.bridge"}});
    ASSERT_NE(p, nullptr);
    // The button has found its child by the name "ui-param-activity" and registered it under the
    // id it keeps in activityParamId.
    EXPECT_EQ(b->registeredUIParam(b->activityParamId), p);
    // The size of the value decides, not its sign: from 0.5 upwards the button is active, so -0.5
    // switches it on while -0.4 and 0.4 leave it off.
    struct Case {
        double value;
        bool active;
    } cases[] = {{0.4, false}, {0.5, true}, {-0.5, true}, {-0.4, false}, {1.0, true}};
    for (const Case& c : cases) {
        CUIParamValue v;
        v[0] = c.value;
        bridge->store(0, 0, v);
        // Emptied after the store, so the loop below sees only what the announcement itself
        // causes.
        paramtest::log().clear();
        bridge->announce(0, 0, 1, false);
        EXPECT_EQ(b->activeState, c.active) << c.value;
        EXPECT_EQ(b->isStateActive(CString("active")), c.active) << c.value;
        // A change from the parameter is never written back.
        for (const std::string& l : paramtest::log())
            EXPECT_EQ(l.find("setValue"), std::string::npos) << l;
    }
    // Setting "is-active" writes 1.0 or 0.0 inside one edit; the same value again writes nothing.
    paramtest::log().clear();
    // The last case above left the button active with 1.0, so "false" is a real change here and
    // has to reach the bridge as 0.
    ASSERT_EQ(errorText(b->setAttribute(CString("is-active"), CString("false"), true)), "");
    EXPECT_EQ(paramtest::log(),
              (Strings{"bridge beginEdit 0 0 -1", "bridge setValue 0 0 0", "bridge endEdit"}));
    paramtest::log().clear();
    ASSERT_EQ(errorText(b->setAttribute(CString("is-active"), CString("false"), true)), "");
    EXPECT_TRUE(paramtest::log().empty());
    ASSERT_EQ(errorText(b->setAttribute(CString("is-active"), CString("true"), true)), "");
    EXPECT_EQ(paramtest::log(),
              (Strings{"bridge beginEdit 0 0 -1", "bridge setValue 0 0 1", "bridge endEdit"}));
}

TEST_F(Buttons, ShadowAndValueStateFlags) {
    auto* plain = button("plain");
    ASSERT_EQ(errorText(plain->setAttribute(CString("is-active"), CString("true"), true)), "");
    EXPECT_TRUE(flag(plain, "is-shadow-hidden"));
    // A checkbox keeps its shadow when it is merely active, unlike the plain button above with the
    // same "is-active" value; the press then hides it.
    auto* check = button("check", {{"is-checkbox", "true"}});
    ASSERT_EQ(errorText(check->setAttribute(CString("is-active"), CString("true"), true)), "");
    EXPECT_FALSE(flag(check, "is-shadow-hidden"));
    run(check, "mouse-press");
    EXPECT_TRUE(flag(check, "is-shadow-hidden"));
    EXPECT_TRUE(check->isStateActive(CString("pushed")));
    run(check, "mouse-release");
    EXPECT_FALSE(check->isStateActive(CString("pushed")));
    // "is-inverse": the "active" look when inactive, switched only on a change.
    auto* inverse = button("inverse", {{"is-inverse", "true"}});
    // The new button is inactive, yet the look is still off, because nothing has changed so far.
    // It takes the step to active and back to inactive below to switch it on.
    EXPECT_FALSE(inverse->isStateActive(CString("active")));
    ASSERT_EQ(errorText(inverse->setAttribute(CString("is-active"), CString("true"), true)), "");
    ASSERT_EQ(errorText(inverse->setAttribute(CString("is-active"), CString("false"), true)), "");
    EXPECT_TRUE(inverse->isStateActive(CString("active")));
    // Titles "?" and "---" are undefined values.
    for (const char* title : {"?", "---"}) {
        // The two buttons need different names below the same parent: "?" gives "titled1" and
        // "---" gives "titled2".
        auto* titled =
            button((std::string("titled") + (title[0] == '?' ? "1" : "2")).c_str(), {{"title", title}});
        EXPECT_TRUE(flag(titled, "is-value-undefined")) << title;
        // An undefined value is not an empty list: these buttons have no item list at all.
        EXPECT_FALSE(flag(titled, "is-item-list-empty")) << title;
    }
    // A single "---" stands for an empty list, but only as an exact text and on its own: two of
    // them, or "--- " with a trailing space, are ordinary items.
    struct Case {
        Strings items;
        bool empty;
    } lists[] = {{{}, true}, {{"---"}, true}, {{"---", "---"}, false}, {{"--- "}, false}, {{"A"}, false}};
    int n = 0;
    for (const Case& c : lists) {
        setItems(c.items);
        // The list is filled before the button is made, so the flags must be right from creation
        // on. The counter has already moved on when a message prints it, so the first row fails as
        // 1, not 0.
        auto* b = button(("list" + std::to_string(n++)).c_str(), {{"item-list", "ui.items"}});
        EXPECT_EQ(flag(b, "is-item-list-empty"), c.empty) << n;
        EXPECT_EQ(b->isDisabled, c.empty) << n;
    }
}

// Three things can disable a button: its own attribute, an empty item list and an inactive
// parameter. The test switches them one at a time and checks that clearing the attribute does not
// override the parameter.
TEST_F(Buttons, OneDisabledRule) {
    setItems({"A", "B"});
    auto* b = button("b", {{"item-list", "ui.items"}});
    FakeBridge* bridge = t->bridge("bridge");
    bridge->store(0, 0, CUIParamValue());
    t->param(b, "ui-param-activity", {{"bridge", "ui.bridge"}});
    EXPECT_FALSE(b->isDisabled);
    ASSERT_EQ(errorText(b->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    EXPECT_TRUE(b->isDisabled);
    ASSERT_EQ(errorText(b->setAttribute(CString("is-disabled"), CString("false"), true)), "");
    EXPECT_FALSE(b->isDisabled);
    // The list emptied: disabled; filled again: enabled.
    setItems({});
    EXPECT_TRUE(b->isDisabled);
    setItems({"A"});
    EXPECT_FALSE(b->isDisabled);
    // The counted parameter inactive: disabled, and "is-disabled" false does not undo it.
    bridge->info.m_defined = false;
    // Changing the bridge's info field tells nobody, so the check has to be called by hand before
    // the button can notice.
    ASSERT_EQ(errorText(b->checkUIParamActivity()), "");
    EXPECT_TRUE(b->isDisabled);
    ASSERT_EQ(errorText(b->setAttribute(CString("is-disabled"), CString("false"), true)), "");
    EXPECT_TRUE(b->isDisabled);
    // A button without the parameter child works on its look alone.
    auto* lone = button("lone");
    EXPECT_FALSE(lone->isDisabled);
}

TEST_F(Buttons, WheelAndSideButtonsStepTheItemList) {
    // Indexes as the cases below use them: A is 0, B is 1, the unavailable C is 2, D is 3 and E is
    // 4.
    setItems({"A", "B", "[N/A]C", "D", "E"});
    auto* b =
        button("b", {{"item-list", "ui.items"}, {"is-x-button-allowed", "true"}, {"selected-item", "2"}});
    // Side button 1 and delta 1 go forward, side button 2 and delta 0 go back. From 3 with delta 0
    // the step lands on 2, which is unavailable, and goes on to 1. Starting on the unavailable
    // item 2 is allowed and leads to 3. A side button value that is no number raises nothing. The
    // trailing 1 in each result is "combine-changes", which the list button clicks further down
    // leave at 0.
    struct Case {
        const char* selected;
        const char* event;
        const char* attribute;
        const char* value;
        const char* expected;
    } cases[] = {
        {"2", "mouse-xbutton-release", "xbutton", "1", "result 3 1"},
        {"0", "mouse-xbutton-release", "xbutton", "2", "result 4 1"}, // wraps to the last
        {"4", "mouse-wheel", "delta", "1", "result 0 1"},             // wraps to the first
        {"1", "mouse-wheel", "delta", "1", "result 3 1"},             // skips "[N/A]C"
        {"3", "mouse-wheel", "delta", "0", "result 1 1"},             // 0 counts as towards the user
        {"3", "mouse-xbutton-release", "xbutton", "x", ""},
    };
    for (const Case& c : cases) {
        // Each row sets its own starting item, so no row depends on the choice raised by the one
        // before. The log is emptied afterwards to keep the setting itself out of the result.
        ASSERT_EQ(errorText(b->setAttribute(CString("selected-item"), CString(c.selected), true)), "");
        results().clear();
        run(b, c.event, {{c.attribute, c.value}});
        // An empty expected text means that no event at all may arrive, not an event with empty
        // content.
        EXPECT_EQ(results(), c.expected[0] != 0 ? Strings{c.expected} : Strings{})
            << c.selected << " " << c.event;
    }
    // Every other item unavailable: the choice comes back to the current one and nothing is raised.
    setItems({"A", "[N/A]B"});
    ASSERT_EQ(errorText(b->setAttribute(CString("selected-item"), CString("0"), true)), "");
    results().clear();
    run(b, "mouse-wheel", {{"delta", "1"}});
    EXPECT_TRUE(results().empty());
    // Without "is-x-button-allowed" nothing is stepped.
    auto* off = button("off", {{"item-list", "ui.items"}});
    run(off, "mouse-wheel", {{"delta", "1"}});
    EXPECT_TRUE(results().empty());
}

TEST_F(Buttons, ListButtonCyclesShortListsAndTogglesThePopupForLongOnes) {
    auto* b = button("b", {{"item-list", "ui.items"}});
    // Short lists answer on the release, longer ones on the press. From 1 in a list of two the
    // next item wraps to 0, and the selections -1 and 7, which name no item, also lead to 0. A
    // single item is raised again although it is already selected, whereas "A" beside an
    // unavailable "B" raises nothing.
    struct Case {
        Strings items;
        const char* selected;
        Strings press, release;
    } cases[] = {
        {{"A", "B"}, "0", {}, {"result 1 0"}},
        {{"A", "B"}, "1", {}, {"result 0 0"}},
        {{"A"}, "0", {}, {"result 0 0"}},
        {{"A", "B"}, "-1", {}, {"result 0 0"}},
        {{"A", "B"}, "7", {}, {"result 0 0"}},
        {{"A", "[N/A]B"}, "0", {}, {}},
        {{}, "0", {}, {}}, // an empty list raises nothing
        {{"A", "B", "C"}, "0", {"toggle"}, {}},
    };
    for (const Case& c : cases) {
        setItems(c.items);
        ASSERT_EQ(errorText(b->setAttribute(CString("selected-item"), CString(c.selected), true)), "");
        results().clear();
        run(b, "popup-toggle-check-press");
        EXPECT_EQ(results(), c.press) << c.items.size() << " " << c.selected;
        // Emptied between the two halves of the click, so an event raised at the wrong moment
        // shows up in the wrong list.
        results().clear();
        ASSERT_EQ(errorText(b->runEvent(CString("popup-toggle-check-release"))), "");
        EXPECT_EQ(results(), c.release) << c.items.size() << " " << c.selected;
    }
    // Without a list the press always toggles.
    auto* none = button("none");
    results().clear();
    run(none, "popup-toggle-check-press");
    EXPECT_EQ(results(), Strings{"toggle"});
}

TEST_F(Buttons, PushedLookAndRightButtonGate) {
    auto* b = button("b");
    // Without "is-right-click-allowed" the right button does not push; the button named "right"
    // below has the attribute and does.
    run(b, "mouse-press-r");
    EXPECT_FALSE(b->pushed);
    run(b, "mouse-press");
    EXPECT_TRUE(b->pushed);
    // Leaving only takes the look away. The press is remembered, since the look returns on
    // re-entry without a second press.
    ASSERT_EQ(errorText(b->runEvent(CString("mouse-exit"))), "");
    EXPECT_FALSE(b->isStateActive(CString("pushed")));
    ASSERT_EQ(errorText(b->runEvent(CString("mouse-enter"))), "");
    EXPECT_TRUE(b->isStateActive(CString("pushed")));
    EXPECT_TRUE(b->isStateActive(CString("hover")));
    // Unlike leaving, a cancel ends the press itself, so the field is cleared along with the look.
    ASSERT_EQ(errorText(b->runEvent(CString("mouse-cancel"))), "");
    EXPECT_FALSE(b->pushed);
    EXPECT_FALSE(b->isStateActive(CString("pushed")));
    auto* right = button("right", {{"is-right-click-allowed", "true"}});
    run(right, "mouse-press-r");
    EXPECT_TRUE(right->pushed);
    ASSERT_EQ(errorText(right->setAttribute(CString("is-temp-pushed"), CString("true"), true)), "");
    EXPECT_TRUE(right->isStateActive(CString("temp-pushed")));
}

TEST_F(Buttons, ABButtonFlipsOnReleaseAndFollowsItsParameter) {
    // The A/B exchanges end up at this object: the test reads its counter and later makes it
    // refuse.
    auto* control = t->make<CountingPluginControl>(t->ui, "test:plugin-control", "plugin-control");
    ASSERT_NE(control, nullptr);
    CAttrMap attrs;
    attrs.setText("copy-button-path", CString("^copy"));
    CButtonAB* ab = nullptr;
    // createChild completes the button at once, and that fails because it has no "labels" child
    // yet.
    const std::string missing =
        errorText(main->createChild(ab, CString(CButtonAB::kTag), CString("ab"), false, nullptr, &attrs));
    EXPECT_NE(missing.find("Unable to find object '.labels' ('ui.main.ab.labels')"), std::string::npos)
        << missing;
    // The tree's arrangement: labels "a" and "b" below "labels", the parameter child.
    CObject* ab2 = nullptr;
    // Built step by step for that reason: the child is added and initialised first, then gets its
    // labels and its parameter, and initChilds comes last, when everything it looks up exists.
    // Calling it earlier would meet the same missing object.
    ASSERT_EQ(errorText(main->addChild(ab2, CString(CButtonAB::kTag), CString("ab2"), false)), "");
    ASSERT_EQ(errorText(ab2->setAttribute(CString("copy-button-path"), CString("^copy"), false)), "");
    ASSERT_EQ(errorText(ab2->init()), "");
    ASSERT_EQ(errorText(ab2->runPendingAttributes()), "");
    CView* labels = t->view(ab2, "labels");
    t->make<CTextView>(labels, CTextView::kTag, "a");
    t->make<CTextView>(labels, CTextView::kTag, "b");
    FakeBridge* bridge = t->bridge("ab-bridge");
    bridge->echo = true;
    bridge->store(0, 0, CUIParamValue());
    t->param(ab2, "ui-param-ab-state", {{"bridge", "ui.ab-bridge"}});
    ASSERT_EQ(errorText(ab2->initChilds()), "");
    auto* abButton = dynamic_cast<CButtonAB*>(ab2);
    ASSERT_NE(abButton, nullptr);
    EXPECT_TRUE(abButton->isA);
    auto title = [](CView* v) { return u8(v->getAttributeString(CString("title"))); };
    // The label of the selected state is set in bold tags, the other one is plain: A is bold here
    // and is a bare "A" once B is selected.
    EXPECT_EQ(title(abButton->labelA), "[B]A[/B]");
    // Two clicks: 1.0 then 0.0, one exchange each.
    paramtest::log().clear();
    run(abButton, "mouse-press");
    // The border of the labels carries the pushed look, "LT1" while pressed and "BR1" after the
    // release. The state itself flips on the release.
    EXPECT_EQ(u8(labels->getAttributeString(CString("inner-border"))), "LT1");
    run(abButton, "mouse-release");
    EXPECT_EQ(u8(labels->getAttributeString(CString("inner-border"))), "BR1");
    EXPECT_FALSE(abButton->isA);
    EXPECT_TRUE(abButton->isStateActive(CString("b-state")));
    EXPECT_EQ(title(abButton->labelB), "[B]B[/B]");
    run(abButton, "mouse-press");
    run(abButton, "mouse-release");
    EXPECT_TRUE(abButton->isA);
    EXPECT_EQ(control->exchanges, 2);
    // The flips reach the bridge as bare setValue calls, with no beginEdit and endEdit around them
    // as the "is-active" writes of a plain button have.
    EXPECT_EQ(paramtest::log(), (Strings{"ab-bridge setValue 0 0 1", "ab-bridge setValue 0 0 0"}));
    // The parameter selects the state without an exchange: 0.49 A, 0.5 B.
    for (auto [v, isA] :
         std::vector<std::pair<double, bool>>{{0.5, false}, {0.49, true}, {-0.5, false}, {-0.49, true}}) {
        // Size decides here too, so -0.5 selects B and -0.49 selects A. The rows alternate,
        // starting from A, so each one has to change the state.
        CUIParamValue value;
        value[0] = v;
        bridge->store(0, 0, value);
        bridge->announce(0, 0, 1, false);
        EXPECT_EQ(abButton->isA, isA) << v;
    }
    EXPECT_EQ(control->exchanges, 2);
    // A refused exchange: the look follows the new state all the same, then the error comes.
    control->fail = true;
    CAttrMap none;
    // A release without a press before it is enough to flip. The last row above left the button at
    // A, so it goes to B here.
    const std::string error = errorText(abButton->runEvent(CString("mouse-release"), none));
    EXPECT_NE(error.find("Refused."), std::string::npos) << error;
    EXPECT_FALSE(abButton->isA);
    EXPECT_TRUE(abButton->isStateActive(CString("b-state")));
    EXPECT_EQ(title(abButton->labelA), "A");
    // A copy button made later takes "b-state" when it is ready.
    auto* copy = button("copy");
    // The path "^copy" was set on the A/B button long before this object existed, so the link has
    // to be made when the copy button turns up.
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isStateActive(CString("b-state")));
}

TEST_F(Buttons, ReadOutShowsTheElementAndCommitsTypedTextInOneEdit) {
    // Loaded before the read-out is made, which is told below to use the "ui:" tags for its
    // parameter and its controller.
    ASSERT_EQ(errorText(CObject::loadTree(t->ui, CString(MQD_UI_FIXTURES "/controls_templates.tree"), true)),
              "");
    FakeBridge* bridge = t->bridge("ro-bridge");
    bridge->echo = true;
    CUIParamValue v;
    v[0] = 3;
    bridge->store(0, 0, v);
    auto* ro = t->make<CReadOut>(main, CReadOut::kTag, "ro",
                                 {{"bridge", "ui.ro-bridge"},
                                  {"ui-param-tag", "ui:ui-param"},
                                  {"default-value", "?"},
                                  {"needs-ui-param-controller", "true"},
                                  {"ui-param-controller-tag", "ui:ui-param-controller"}});
    ASSERT_NE(ro, nullptr);
    ASSERT_NE(ro->uiParam, nullptr);
    ASSERT_NE(ro->controller, nullptr);
    auto title = [&] { return u8(ro->getAttributeString(CString("title"))); };
    EXPECT_EQ(title(), "3");
    EXPECT_FALSE(ro->isDisabled);
    auto* watch = t->make<paramtest::ParamOwner>(t->ui, "test:param-owner", "watch");
    // Turns "text-changed" into a "note watch" line in the same log as the bridge calls, so the
    // order of the edit and the event can be checked.
    watch->listenObject(ro->fullName(), CString("text-changed"), CString("note"));
    // A typed text, trimmed, is written in one edit; the display follows the echo.
    auto commit = [&](const char* typed) {
        ASSERT_EQ(errorText(ro->setAttribute(CString("title"), CString(typed), true)), "");
        paramtest::log().clear();
        ASSERT_EQ(errorText(ro->notifyTextChanged()), "");
    };
    commit("  7 ");
    // The blanks around the 7 are gone in the written text, and "text-changed" comes only after
    // the edit has ended.
    EXPECT_EQ(paramtest::log(), (Strings{"ro-bridge beginEdit 0 0 -1", "ro-bridge setValueText 0 0 0 7",
                                         "ro-bridge endEdit", "note watch"}));
    // The same text: no edit, but "text-changed".
    commit("3");
    EXPECT_EQ(paramtest::log(), (Strings{"note watch"}));
    EXPECT_EQ(title(), "3");
    // An empty text applies the default value.
    commit("");
    EXPECT_EQ(paramtest::log(), (Strings{"ro-bridge beginEdit 0 0 -1", "ro-bridge setValueText 0 0 0 ?",
                                         "ro-bridge endEdit", "note watch"}));
    // Element -1: disabled, "?" shown; a commit then writes and raises nothing.
    ASSERT_EQ(errorText(ro->setAttribute(CString("element"), CString("-1"), true)), "");
    EXPECT_TRUE(ro->isDisabled);
    EXPECT_EQ(title(), "?");
    // The typed "5" is dropped: with no element to write to, the display goes back to the default.
    commit("5");
    EXPECT_TRUE(paramtest::log().empty());
    EXPECT_EQ(title(), "?");
    // Back on element 0 the value is read anew, so 3 appears and neither typed text survives.
    ASSERT_EQ(errorText(ro->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_FALSE(ro->isDisabled);
    EXPECT_EQ(title(), "3");
    // An inactive parameter: disabled, and the default shown.
    bridge->info.m_defined = false;
    // The changed info field alone reaches nobody; moving to another element makes the read-out
    // look at the parameter again.
    ASSERT_EQ(errorText(ro->setAttribute(CString("element"), CString("1"), true)), "");
    EXPECT_TRUE(ro->isDisabled);
    EXPECT_EQ(title(), "?");
    // Without bridge or shared attribute: a plain text whose commit becomes its title.
    auto* plain = t->make<CReadOut>(main, CReadOut::kTag, "plain");
    ASSERT_EQ(plain->uiParam, nullptr);
    ASSERT_EQ(errorText(plain->setAttribute(CString("title"), CString(" x "), true)), "");
    // With no parameter to write to, the trimmed text goes straight back into the title: " x "
    // becomes "x".
    ASSERT_EQ(errorText(plain->notifyTextChanged()), "");
    EXPECT_EQ(u8(plain->getAttributeString(CString("title"))), "x");
}

} // namespace test_Buttons
