// View states and their morphs, view commands and the control events of every view.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/Views/CViewCommand.h"
#include "UI/Views/CViewState.h"
#include "ViewBaseSupport.h"

namespace test_ViewStates {

using namespace viewbase;

namespace {

// Receives "ping" and keeps the attribute lists; "remove" destroys the object its "victim" names.
class Sink : public CObject {
public:
    // The class record is attached here, before anyone sees the object; the record carries the
    // handlers that setup registers, and the caller receives the raw pointer.
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new Sink();
        o->setClassRecord(record);
        return o;
    }
    // Binds the two event names to the static handlers. An event name that no handler covers is
    // reported as an unknown event, which the tests of failing targets rely on.
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("ping"), &Sink::onPing);
        r->addEventHandler(CString("remove"), &Sink::onRemove);
    }
    // Stores a copy of the map, so a test can still check names, values and value types after the
    // event run has ended.
    static CError* onPing(CObject* o, CAttrMap& a) {
        static_cast<Sink*>(o)->received.push_back(a);
        return nullptr;
    }
    // The path of the victim comes from the sink's own attribute, not from the event's attributes,
    // so a test chooses it before the run. The call is counted even when the path finds nothing,
    // and then nothing is destroyed.
    static CError* onRemove(CObject* o, CAttrMap&) {
        auto* s = static_cast<Sink*>(o);
        s->removals++;
        if (CObject* victim = o->findObject(o->getAttributeString(CString("victim"))))
            CObject::destroyTree(victim);
        return nullptr;
    }
    // One entry for each ping, in order of arrival; the tests use both the count and the order.
    std::vector<CAttrMap> received;
    int removals = 0;
};

// Called from each SetUp, so it has to tolerate a creator that an earlier test already registered.
// The table is static and closed by a row of null pointers. A failure is recorded but does not
// stop the test.
void registerSink() {
    static const CCreatorRow rows[] = {{"test:sink", &Sink::create, &Sink::setup},
                                       {nullptr, nullptr, nullptr}};
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
}

// Fixture for all tests here. Each test gets a new instance, so views, states and sinks never
// carry over, while the creator registration does.
class States : public ::testing::Test {
protected:
    // The tree is a member and therefore already built when this runs; the sink class only has to
    // be registered before the first call of sink().
    void SetUp() override {
        registerSink();
        main = tree.rootView();
    }
    // Creates the state with its whole attribute map in one call, because the declaration is
    // checked during creation. Without an error pointer a failure fails the test; with one, the
    // text is handed to the caller and is empty on success. The result can be null after a failed
    // creation.
    CViewState* state(CView* v, const char* name, Attrs attrs, std::string* error = nullptr) {
        std::vector<std::pair<const char*, const char*>> all{{"state-name", name}};
        for (auto& a : attrs)
            all.push_back(a);
        CAttrMap map;
        for (auto& a : all)
            map.setText(a.first, CString(a.second));
        CViewState* s = nullptr;
        CError* e = v->createChild(s, CString("ui:view-state"), CString(name), false, nullptr, &map);
        if (error != nullptr)
            *error = errorText(e);
        else
            EXPECT_EQ(errorText(e), "") << name;
        return s;
    }
    // The command is a child of the view; its "on-event" attribute decides which event runs it.
    CViewCommand* command(CView* v, const char* name, Attrs attrs) {
        return tree.make<CViewCommand>(v, "ui:view-command", name, attrs);
    }
    // Sinks hang directly below the ui object, so commands reach them as "ui." plus the name.
    Sink* sink(const char* name) { return tree.make<Sink>(tree.ui, "test:sink", name); }
    // Reads the stored attribute text rather than a field of the view, which is how the number
    // format of a morphed percentage can be checked.
    static std::string text(CObject* o, const char* name) { return u8(o->getAttributeString(CString(name))); }
    // Fires one render event and does not move the clock: call setUIClock first to let time pass.
    // The assertion leaves only this helper, so the calling test goes on after a failure.
    void tick() { ASSERT_EQ(errorText(tree.window->fireEvent(CString("render"), false)), ""); }

    ViewTree tree;
    CView* main = nullptr;
};

TEST_F(States, ColourStatesCombineInNameOrder) {
    // The view's own colour state, those of states "a" and "b", and the combined name expected
    // from them.
    struct Case {
        const char* a;
        const char* b;
        const char* own;
        const char* look;
    };
    // Parts are joined as own, a, b. A leading slash drops everything collected so far: Hover
    // followed by /Sel gives "Sel", and Base followed by /Hover gives "Hover", to which Sel is
    // added, making "HoverSel".
    const Case cases[] = {{"Hover", "Sel", "", "HoverSel"},
                          {"Hover", "/Sel", "", "Sel"},
                          {"Hover", "Sel", "Base", "BaseHoverSel"},
                          {"/Hover", "Sel", "Base", "HoverSel"}};
    int n = 0;
    for (const Case& c : cases) {
        // A separate view for every case keeps the active states of one case out of the next.
        const std::string name = "v" + std::to_string(n++);
        CView* v = tree.view(main, name.c_str(), {{"color-state", c.own}});
        state(v, "a", {{"state-attrs", "color-state"}, {"color-state", c.a}});
        state(v, "b", {{"state-attrs", "color-state"}, {"color-state", c.b}});
        // The names are passed in reverse on purpose: the look and the key "a b" must follow the
        // name order, not the order of the request.
        ASSERT_EQ(errorText(v->setStates(CString("b a"), true)), "");
        EXPECT_EQ(u8(v->targetLook.colorState), c.look) << name;
        EXPECT_EQ(u8(v->targetLook.stateKey), "a b");
        tick(); // an immediate switch ends at the next tick
        EXPECT_EQ(u8(v->currentLook.colorState), c.look);
        // The first tick makes the target look current; the morph is only expected to be inactive
        // after one more tick.
        tick();
        EXPECT_FALSE(v->lookMorphActive);
    }
}

TEST_F(States, PlainAttributesTakeTheLastStateAndReturnToTheViewsOwn) {
    CView* v = tree.view(main, "v", {{"hint", "own"}});
    state(v, "a", {{"state-attrs", "hint"}, {"hint", "from a"}});
    state(v, "b", {{"state-attrs", "hint"}, {"hint", "from b"}});
    // Extra blanks around and between names must not produce empty names, hence the count of
    // exactly two below.
    ASSERT_EQ(errorText(v->setStates(CString("  a   b "), false)), "");
    EXPECT_EQ(u8(v->hint), "from b");
    EXPECT_EQ(v->activeStates.count(), 2);
    // With both states gone, the value the view had before any state comes back, not the one of
    // the state removed first.
    ASSERT_EQ(errorText(v->unsetStates(CString("b a"), false)), "");
    EXPECT_EQ(u8(v->hint), "own");
    // The whole text of a toggle is one name: two names turn both on, never off.
    ASSERT_EQ(errorText(v->toggleState(CString("a b"), false)), "");
    EXPECT_TRUE(v->isStateActive(CString("a")) && v->isStateActive(CString("b")));
    // The text "a b" as a whole is never an active state name, so even with both states on this
    // goes the way of switching on and changes nothing.
    ASSERT_EQ(errorText(v->toggleState(CString("a b"), false)), "");
    EXPECT_TRUE(v->isStateActive(CString("a")) && v->isStateActive(CString("b")));
    ASSERT_EQ(errorText(v->toggleState(CString("a"), false)), "");
    EXPECT_FALSE(v->isStateActive(CString("a")));
    // Only "b" is on at this point. An empty request must leave it on: it neither clears the set
    // nor adds an empty name.
    const int before = v->activeStates.count();
    ASSERT_EQ(errorText(v->setStates(CString(""), false)), "");
    EXPECT_EQ(v->activeStates.count(), before);
}

TEST_F(States, DecidingDurationsComeFromTheLastDeclaredState) {
    CView* v = tree.view(main, "v", {{"opacity", "1"}});
    state(v, "a", {{"state-attrs", "opacity"}, {"opacity", "0.5"}, {"duration", "2"}});
    state(v, "b", {{"state-attrs", "hint"}, {"hint", "x"}});
    // A clock other than zero makes sure the difference of end and start is tested, not an
    // absolute end time.
    setUIClock(5.0);
    ASSERT_EQ(errorText(v->setStates(CString("a"), false)), "");
    EXPECT_DOUBLE_EQ(v->opacityMorph.endTime - v->opacityMorph.startTime, 2.0);
    // State "b" does not touch opacity and declares no duration, yet it decides: the 2 seconds of
    // "a" are no longer used and the morph length becomes 0.
    ASSERT_EQ(errorText(v->setStates(CString("b"), false)), "");
    EXPECT_DOUBLE_EQ(v->opacityMorph.endTime - v->opacityMorph.startTime, 0.0);
}

TEST_F(States, ValueMorphsFollowTheEasedCurve) {
    CView* v = tree.view(main, "v", {{"opacity", "0.2"}});
    state(v, "up", {{"state-attrs", "opacity"}, {"opacity", "0.8"}, {"duration", "1"}});
    setUIClock(1.0);
    ASSERT_EQ(errorText(v->setStates(CString("up"), false)), "");
    // Time has not moved since the start, so the opacity still has its old value although the
    // state is already active.
    EXPECT_NEAR(v->opacity, 0.2, 1e-12);
    setUIClock(1.5);
    tick();
    // Halfway in time is halfway in value, as the curve is symmetric: 0.2 + 0.6 * 0.5 = 0.5.
    EXPECT_NEAR(v->opacity, 0.5, 1e-9);
    setUIClock(1.75);
    tick();
    // At three quarters of the time the eased share is (1 + sin(π/4)) / 2, about 0.8536, so the
    // opacity is about 0.7121; a linear morph would give 0.65.
    EXPECT_NEAR(v->opacity, 0.2 + 0.6 * (1 + std::sin(M_PI * 0.75 - M_PI / 2)) / 2,
                1e-4); // kept to 4 decimals
    // The morph ended at 2.0, half a second earlier. The value has to stop exactly at the target
    // and not run on along the sine.
    setUIClock(2.5);
    tick();
    EXPECT_NEAR(v->opacity, 0.8, 1e-12);
    EXPECT_TRUE(v->opacityMorph.isDone);
    // Downwards the target applies at once and the morph stays pending until its end.
    setUIClock(3.0);
    ASSERT_EQ(errorText(v->unsetStates(CString("up"), false)), "");
    EXPECT_NEAR(v->opacity, 0.2, 1e-12);
    EXPECT_TRUE(v->valueMorphPending);
    setUIClock(4.5);
    tick();
    EXPECT_FALSE(v->valueMorphPending);
}

TEST_F(States, PercentagesKeepFourDecimals) {
    CView* v = tree.view(main, "v", {{"width", "40%"}});
    state(v, "wide", {{"state-attrs", "width"}, {"width", "60%"}, {"duration", "1"}});
    state(v, "pixels", {{"state-attrs", "width"}, {"width", "100"}, {"duration", "1"}});
    setUIClock(0.0);
    ASSERT_EQ(errorText(v->setStates(CString("wide"), false)), "");
    // Starting the morph already rewrites the text: the declared "40%" reads as "40.0000%" before
    // any time has passed.
    EXPECT_EQ(text(v, "width"), "40.0000%");
    setUIClock(0.5);
    tick();
    // Half of the second is over, so the value is 40 + 20 * 0.5 = 50, written with the same four
    // decimals.
    EXPECT_EQ(text(v, "width"), "50.0000%");
    setUIClock(2.0);
    tick();
    EXPECT_EQ(text(v, "width"), "60.0000%");
    // From a percentage to pixels: the attribute keeps its value.
    ASSERT_EQ(errorText(v->setStates(CString("pixels"), false)), "");
    EXPECT_EQ(text(v, "width"), "60.0000%");
}

TEST_F(States, LookCrossFadesQueue) {
    CView* v = tree.view(main, "v");
    for (const char* name : {"A", "B", "C"})
        state(v, name, {{"state-attrs", "color-state"}, {"color-state", name}, {"morph-duration", "1"}});
    // Every state here fades for one second, so from this start the clock value equals the elapsed
    // share of the first fade.
    setUIClock(0.0);
    ASSERT_EQ(errorText(v->setStates(CString("B"), false)), "");
    EXPECT_TRUE(v->lookMorphActive);
    EXPECT_EQ(u8(v->targetLook.stateKey), "B");
    setUIClock(0.5);
    tick();
    EXPECT_NEAR(v->lookMorphFraction, 0.5, 1e-9);
    // A request during the fade waits; a later one replaces it.
    ASSERT_EQ(errorText(v->unsetStates(CString("B"), false)), "");
    // Removing B queues one look and adding A queues another; there is a single waiting place, so
    // only the last request survives, while the running fade keeps B as its target.
    ASSERT_EQ(errorText(v->setStates(CString("A"), false)), "");
    EXPECT_EQ(u8(v->targetLook.stateKey), "B");
    EXPECT_EQ(u8(v->nextLook.stateKey), "A");
    // Only 90 % of the time is over, but on the eased curve used for value morphs that is (1 +
    // sin(0.9π - π/2)) / 2, about 0.976, which is above the 95 % limit.
    setUIClock(0.9);
    tick(); // past 95 %: B is shown, the fade to A starts
    EXPECT_EQ(u8(v->currentLook.stateKey), "B");
    EXPECT_EQ(u8(v->targetLook.stateKey), "A");
    EXPECT_DOUBLE_EQ(v->lookMorphFraction, 0.0);
    // The fade to A started at 0.9 and lasts one second, so 2.0 lies behind its end. One tick
    // makes A current, and the second leaves the morph inactive.
    setUIClock(2.0);
    tick();
    tick();
    EXPECT_EQ(u8(v->currentLook.stateKey), "A");
    EXPECT_FALSE(v->lookMorphActive);
    // Views listen to the window's render event only while something is morphing; a listener left
    // behind here would keep a finished view working on every frame.
    EXPECT_EQ(tree.root->notifyServer()->listenerCount(CString("ui.win"), CString("render")), 0);
}

TEST_F(States, ReapplyingTheSameSetShowsNoFade) {
    CView* v = tree.view(main, "v");
    CViewState* s =
        state(v, "A", {{"state-attrs", "color-state"}, {"color-state", "X"}, {"morph-duration", "1"}});
    // Switches immediately, and the two ticks below bring the look morph to rest, so a fade seen
    // later could only come from the second setStates.
    ASSERT_EQ(errorText(v->setStates(CString("A"), true)), "");
    tick();
    tick();
    ASSERT_FALSE(v->lookMorphActive);
    // The colour of the state changes while the set of active states stays {A}. Applying the same
    // set again must not start a fade, even though the state has a morph duration.
    ASSERT_EQ(errorText(s->setAttribute(CString("color-state"), CString("Y"), true)), "");
    ASSERT_EQ(errorText(v->setStates(CString("A"), false)), "");
    EXPECT_FALSE(v->lookMorphActive);
}

TEST_F(States, StatesBeforeInitChildsWaitForIt) {
    CAttrMap map;
    map.setText("hint", CString("own"));
    CView* v = nullptr;
    CObject* child = nullptr;
    // The view is brought up step by step instead of through the tree helper, so that the test can
    // act between runPendingAttributes and initChilds.
    ASSERT_EQ(errorText(main->addChild(child, CString("ui:view"), CString("early"), false)), "");
    v = dynamic_cast<CView*>(child);
    ASSERT_EQ(errorText(v->init()), "");
    ASSERT_EQ(errorText(v->runPendingAttributes()), "");
    state(v, "s", {{"state-attrs", "hint"}, {"hint", "stated"}});
    // The request succeeds but is only remembered: the hint stays empty until initChilds applies
    // the waiting states.
    ASSERT_EQ(errorText(v->setStates(CString("s"), false)), "");
    EXPECT_EQ(u8(v->hint), "");
    ASSERT_EQ(errorText(v->initChilds()), "");
    EXPECT_EQ(u8(v->hint), "stated");
}

TEST_F(States, DeclarationErrors) {
    CView* v = tree.view(main, "v");
    std::string error;
    state(v, "empty", {{"state-attrs", ""}}, &error);
    EXPECT_NE(error.find("The state-attrs attribute is empty in"), std::string::npos) << error;
    // "duration" controls the timing of the state itself, so it cannot also be listed as a view
    // attribute that the state changes. One reserved name is enough to reject the list, although
    // "hint" is valid.
    state(v, "reserved", {{"state-attrs", "hint duration"}}, &error);
    EXPECT_NE(error.find("Reserved attribute name specified in state-attrs in"), std::string::npos) << error;
    state(v, "", {{"state-attrs", "hint"}}, &error);
    EXPECT_NE(error.find("State name is empty."), std::string::npos) << error;
    // The helper state() takes a view as parent, so the child of a plain object is created by hand
    // with the same kind of map.
    CObject* plain = ViewTree::add(tree.ui, "core:object", "plain");
    CViewState* s = nullptr;
    CAttrMap map;
    map.setText("state-name", CString("x"));
    map.setText("state-attrs", CString("hint"));
    error = errorText(plain->createChild(s, CString("ui:view-state"), CString("x"), false, nullptr, &map));
    EXPECT_NE(error.find("Parent object is not a view."), std::string::npos) << error;
    // A single blank is accepted and sets nothing.
    state(v, "blank", {{"state-attrs", " "}});
    // The list has no names once it is split at blanks, so activating the state succeeds with
    // nothing to apply.
    ASSERT_EQ(errorText(v->setStates(CString("blank"), false)), "");
}

// --- commands -----------------------------------------------------------------------------------

TEST_F(States, CommandsRunInOrderWithTypedParameters) {
    Sink* s = sink("sink");
    CView* v = tree.view(main, "v");
    // The path ".params" starts at the command itself and names the child object added below; that
    // object is looked up when the command runs, so it may be created after the command.
    CViewCommand* c1 = command(v, "c1",
                               {{"on-event", "mouse-release"},
                                {"run-event", "ping"},
                                {"run-event-target", "ui.sink"},
                                {"run-event-params", ".params"}});
    CObject* params = ViewTree::add(c1, "core:object", "params");
    // Attributes set on the parameter object itself are passed along with its children, so
    // "popup-tag" must reach the sink as well.
    ASSERT_EQ(errorText(params->setAttribute(CString("popup-tag"), CString("menu"), true)), "");
    struct P {
        const char* attr;
        const char* value;
    };
    // The type is derived from the text: "12" becomes an integer, "-0x10" is read as hexadecimal
    // -16, "true" becomes a bool and "hello" stays text. The name "n" occurs twice and the later
    // value, 13, wins.
    for (P p : {P{"n", "12"}, P{"neg", "-0x10"}, P{"flag", "true"}, P{"word", "hello"}, P{"n", "13"}}) {
        CObject* d = ViewTree::add(params, "ui:param-data", "p");
        d->setAttribute(CString("attr"), CString(p.attr), false);
        d->setAttribute(CString("value"), CString(p.value), false);
    }
    // Forwarding copies the named entries of the incoming event. "missing" is not among them and
    // has to be left out without an error.
    command(v, "c2",
            {{"on-event", "mouse-release"},
             {"run-event", "ping"},
             {"run-event-target", "ui.sink"},
             {"run-event-forward-params", "list-id index missing"}});
    // Registering a command twice under one event keeps one entry.
    v->addViewCommand(CString("mouse-release"), c1);
    CAttrMap release;
    release.setInt("list-id", 4);
    // Text that looks like a number, to show that forwarding keeps the type of an entry and does
    // not convert it as the parameter children do; otherwise "007" would arrive as 7.
    release.get("index").setText(CString("007"));
    ASSERT_EQ(errorText(v->runEvent(CString("mouse-release"), release)), "");
    // Exactly two pings: one from each command, the parameterised one first. A duplicate entry for
    // it would have produced a third.
    ASSERT_EQ(s->received.size(), 2u);
    CAttrMap& first = s->received[0];
    EXPECT_EQ(first.get("n").valueType(), CAttrValue::kTypeInt);
    EXPECT_EQ(first.getInt("n"), 13);
    EXPECT_EQ(first.get("neg").valueType(), CAttrValue::kTypeInt);
    EXPECT_EQ(first.getInt("neg"), -16);
    EXPECT_EQ(first.get("flag").valueType(), CAttrValue::kTypeBool);
    EXPECT_EQ(u8(first.getString("word")), "hello");
    EXPECT_EQ(u8(first.getString("popup-tag")), "menu");
    // This command has no forward list, so the attributes of the event do not leak into its
    // parameters.
    EXPECT_EQ(first.find(CString("list-id")), nullptr);
    CAttrMap& second = s->received[1];
    EXPECT_EQ(second.get("list-id").valueType(), CAttrValue::kTypeInt);
    EXPECT_EQ(u8(second.getString("index")), "007");
    EXPECT_EQ(second.find(CString("missing")), nullptr);
    // Cancel events pass no parameters: nothing is forwarded.
    command(v, "c3",
            {{"on-event", "mouse-cancel"},
             {"run-event", "ping"},
             {"run-event-target", "ui.sink"},
             {"run-event-forward-params", "list-id"}});
    // The command itself still runs and the sink gets a third ping; only the forwarded entry is
    // absent.
    ASSERT_EQ(errorText(v->runEvent(CString("mouse-cancel"))), "");
    ASSERT_EQ(s->received.size(), 3u);
    EXPECT_EQ(s->received[2].find(CString("list-id")), nullptr);
}

TEST_F(States, TargetsAndTheirFailures) {
    Sink* a = sink("a");
    Sink* b = sink("b");
    CView* v = tree.view(main, "v");
    // Targets are separated by blanks and handled from left to right. The unknown one stands in
    // the middle to show that the run goes on past it to "ui.b".
    command(v, "c", {{"on-event", "go"}, {"run-event", "ping"}, {"run-event-target", "ui.a nothing ui.b"}});
    // The capture has to exist before the command runs, as the missing target shows up only in the
    // log and not in the returned error.
    objtest::LogCapture log;
    ASSERT_EQ(errorText(v->runCommand(CString("go"), nullptr)), "");
    EXPECT_EQ(a->received.size(), 1u);
    EXPECT_EQ(b->received.size(), 1u);
    bool logged = false;
    for (auto& l : log.lines)
        logged = logged || l.find("Target not found: 'nothing' (command go)") != std::string::npos;
    EXPECT_TRUE(logged);
    // A target without the handler stops the run with the unknown-event error.
    command(v, "bad", {{"on-event", "go2"}, {"run-event", "nope"}, {"run-event-target", "ui.a"}});
    // Unlike a target that cannot be found, a target that is found but does not know the event
    // makes the whole call fail.
    EXPECT_NE(errorText(v->runCommand(CString("go2"), nullptr)).find("Unknown event 'nope'."),
              std::string::npos);
    // A parameter object with another child.
    CViewCommand* c = command(v, "badParams",
                              {{"on-event", "go3"},
                               {"run-event", "ping"},
                               {"run-event-target", "ui.a"},
                               {"run-event-params", ".params"}});
    CObject* params = ViewTree::add(c, "core:object", "params");
    // Children of the parameter object must be parameter entries; any other class is an error when
    // the command runs, not when the child is added.
    ViewTree::add(params, "core:object", "stray");
    EXPECT_NE(errorText(v->runCommand(CString("go3"), nullptr))
                  .find("Unexpected tag 'core:object', expected <param>."),
              std::string::npos);
    // No command for an event: success.
    EXPECT_EQ(errorText(v->runCommand(CString("nothing-registered"), nullptr)), "");
}

TEST_F(States, ActionsRunInTheirFixedOrder) {
    CView* v = tree.view(main, "v");
    // Unset comes after set, so "x" ends off; toggle comes after both.
    command(v, "c",
            {{"on-event", "go"},
             {"toggle-attr", "is-flag"},
             {"set-attr", "hint"},
             {"set-attr-value", "set"},
             {"toggle-state", "t"},
             {"unset-state", "x"},
             {"set-state", "x y"},
             {"state-target", "."},
             {"toggle-attr-target", "no.such"}});
    // None of x, y and t is declared as a state of this view. Activation works on names alone, so
    // the order of actions can be tested without any declarations.
    ASSERT_EQ(errorText(v->runCommand(CString("go"), nullptr)), "");
    EXPECT_FALSE(v->isStateActive(CString("x")));
    EXPECT_TRUE(v->isStateActive(CString("y")));
    EXPECT_TRUE(v->isStateActive(CString("t")));
    EXPECT_EQ(u8(v->hint), "set");
    EXPECT_EQ(v->getAttributeInt(CString("is-flag")), 1); // missing: becomes 1, on the view itself
    // The flag toggles between 1 and 0, so the second run takes it back to 0.
    ASSERT_EQ(errorText(v->runCommand(CString("go"), nullptr)), "");
    EXPECT_EQ(v->getAttributeInt(CString("is-flag")), 0);
    // Without a state target the state actions change nothing and do not fail.
    CView* w = tree.view(main, "w");
    // There is no fallback to the view here, in contrast to the attribute toggle above: a state
    // action needs its "state-target".
    command(w, "c", {{"on-event", "go"}, {"set-state", "s"}});
    ASSERT_EQ(errorText(w->runCommand(CString("go"), nullptr)), "");
    EXPECT_FALSE(w->isStateActive(CString("s")));
}

TEST_F(States, StateReadyCommandSwitchesItsStateOff) {
    CView* v = tree.view(main, "v", {{"opacity", "1"}});
    state(v, "ok", {{"state-attrs", "opacity"}, {"opacity", "0.5"}, {"duration", "1"}});
    // The command reacts to the end of the state's morph and removes that state again, which makes
    // "ok" a one-shot effect. The condition limits it to runs in which "ok" is active.
    command(v, "c",
            {{"on-event", "state-ready"},
             {"condition-state-set", "ok"},
             {"unset-state", "ok"},
             {"state-target", "."}});
    setUIClock(0.0);
    ASSERT_EQ(errorText(v->setStates(CString("ok"), false)), "");
    EXPECT_TRUE(v->isStateActive(CString("ok")));
    setUIClock(0.5);
    tick();
    EXPECT_TRUE(v->isStateActive(CString("ok"))); // skipped while the morph runs
    // The morph ended at 1.0, so this tick finishes it, state-ready runs the command and the state
    // goes off within the same tick.
    setUIClock(1.5);
    tick();
    EXPECT_FALSE(v->isStateActive(CString("ok")));
}

TEST_F(States, ACommandThatRemovesItsOwnEntryLetsTheRunGoOn) {
    Sink* remover = sink("remover");
    Sink* after = sink("after");
    CView* v = tree.view(main, "v");
    command(v, "first", {{"on-event", "go"}, {"run-event", "remove"}, {"run-event-target", "ui.remover"}});
    command(v, "second", {{"on-event", "go"}, {"run-event", "ping"}, {"run-event-target", "ui.after"}});
    // The first command's event destroys that very command while the list of "go" is being run, so
    // the run must not depend on the entry it has just executed.
    ASSERT_EQ(errorText(remover->setAttribute(CString("victim"), CString("ui.main.v.first"), true)), "");
    ASSERT_EQ(errorText(v->runCommand(CString("go"), nullptr)), "");
    EXPECT_EQ(remover->removals, 1);
    EXPECT_EQ(after->received.size(), 1u);
    // The destroyed command has also left the view's list, so no dangling entry is kept for the
    // next run.
    EXPECT_EQ(v->viewCommands.find(CString("go"))->value.count(), 1);
    // The second command removes the first one's successor; it is skipped, not run.
    command(v, "third", {{"on-event", "go"}, {"run-event", "ping"}, {"run-event-target", "ui.after"}});
    ASSERT_EQ(errorText(remover->setAttribute(CString("victim"), CString("ui.main.v.third"), true)), "");
    command(v, "fourth", {{"on-event", "go"}, {"run-event", "remove"}, {"run-event-target", "ui.remover"}});
    CObject::destroyTree(v->findObject(CString(".second")));
    ASSERT_EQ(errorText(v->runCommand(CString("go"), nullptr)), "");
}

// --- control events -----------------------------------------------------------------------------

TEST_F(States, HoverFollowsThePointer) {
    CView* v = tree.view(main, "v");
    // The view switches "hover" on and off itself; neither a command nor a declared state of that
    // name is needed.
    ASSERT_EQ(errorText(v->runEvent(CString("mouse-enter"))), "");
    EXPECT_TRUE(v->isStateActive(CString("hover")));
    ASSERT_EQ(errorText(v->runEvent(CString("mouse-exit"))), "");
    EXPECT_FALSE(v->isStateActive(CString("hover")));
    // A failing enter command leaves the state alone.
    command(v, "bad", {{"on-event", "mouse-enter"}, {"run-event", "nope"}, {"run-event-target", "."}});
    // The target "." is the view, which has no handler for "nope". The commands run before the
    // state is switched, so their error is returned and "hover" stays off.
    EXPECT_NE(errorText(v->runEvent(CString("mouse-enter"))), "");
    EXPECT_FALSE(v->isStateActive(CString("hover")));
}

TEST_F(States, FlagsReadAtSetUp) {
    CView* v = tree.view(main, "v", {{"is-focusable", "true"}, {"is-intercepting", "true"}});
    EXPECT_TRUE(v->isFocusable);
    EXPECT_TRUE(v->isIntercepting);
    // This flag follows a later change of its attribute.
    ASSERT_EQ(errorText(v->setAttribute(CString("is-click-through"), CString("true"), true)), "");
    EXPECT_TRUE(v->isClickThrough);
    // This flag does not: it keeps the value read at set-up, although setting the attribute
    // succeeds.
    ASSERT_EQ(errorText(v->setAttribute(CString("is-focusable"), CString("false"), true)), "");
    EXPECT_TRUE(v->isFocusable);
    ASSERT_EQ(errorText(v->releaseKeyFocus()), "");
    // Releasing the focus is visible from outside as exactly one "focus-lost" event at the window.
    EXPECT_EQ(windowEvents()["focus-lost"], 1);
}

} // namespace

} // namespace test_ViewStates
