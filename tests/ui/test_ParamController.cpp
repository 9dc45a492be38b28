// The parameter controller: straight, scaling and circular drags with their edit bracket, wheel
// steps, multichange over the active groups, resets and the scale command, and its tear-down, on
// a UI parameter over an in-memory bridge. The pointer is the window shared data's input snapshot,
// moved by the test.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/CValueList.h"
#include "ParamTestSupport.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CUIParam.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/WindowLayer.h"

namespace test_ParamController {

namespace {

using namespace mqd;
using paramtest::errorText;
using paramtest::FakeBridge;
using Strings = std::vector<std::string>;

// A bridge of whole values 0..4: discrete, normalized = value / 4.
class DiscreteBridge : public FakeBridge {
public:
    // Creation by tag goes through this function. The class record has to be set on the new object
    // before it is returned.
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new DiscreteBridge();
        o->setClassRecord(record);
        return o;
    }
    bool isDiscrete(int32_t) override { return true; }
};

// Fixture with one knob view holding a UI parameter, its controller and a list of groups. SetUp
// builds the tree, and bind must follow before param, controller or value() is used. The plain
// pointers belong to the tree in t and dangle once it is replaced.
class Controller : public ::testing::Test {
protected:
    // Some tests call this again for each case to start from a fresh tree. The old tree is
    // released first, so that two never exist side by side.
    void SetUp() override {
        t.reset();
        t = std::make_unique<paramtest::ParamTree>();
        // A row of null pointers ends the table. Registration runs on every SetUp, so it has to
        // accept tags that are already known.
        static const CCreatorRow rows[] = {{"test:discrete-bridge", &DiscreteBridge::create, nullptr},
                                           {nullptr, nullptr, nullptr}};
        for (const CCreatorRow* table :
             {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kControlCreators)})
            ASSERT_EQ(errorText(CObject::registerMissingCreators(table)), "");
        settings = dynamic_cast<CGlobalSettings*>(
            viewbase::ViewTree::add(t->ui, CGlobalSettings::kTag, "global-settings"));
        ASSERT_NE(settings, nullptr);
        // These three numbers underlie the expected values below: a drag moves 0.01 per unit of
        // pointer travel, a wheel step is 0.1, and a fine step is half of that, 0.05.
        settings->dragPrecision = 0.01;
        settings->mouseWheelPrecision = 0.1;
        settings->shiftKeyPrecision = 0.5;
        main = t->rootView();
        // The drag's view: the pointer wraps at its edges, so it covers the window.
        knob =
            t->make<paramtest::ParamView>(main, "test:param-view", "knob",
                                          {{"placement", "overlay"}, {"width", "full"}, {"height", "full"}});
        // The views need their sizes before a drag starts, as the pointer is kept within the
        // knob's rectangle.
        ASSERT_EQ(errorText(main->area->layout()), "");
        groups = t->make<CValueList>(knob, CValueList::kTag, "groups");
    }
    // A bridge with values per group and element (normalized), and the knob's parameter on it.
    FakeBridge* bind(std::map<int32_t, std::vector<double>> values, bool discrete = false,
                     int32_t components = 1) {
        auto* b = discrete ? t->make<DiscreteBridge>(t->ui, "test:discrete-bridge", "bridge")
                           : t->make<FakeBridge>(t->ui, "test:bridge", "bridge");
        // Components are defined before values are stored and before the parameter is attached, so
        // the parameter finds a usable bridge at once.
        b->define(components);
        // With the echo on, a write comes back to the parameter, which is how value() can see it.
        b->echo = true;
        if (discrete) b->scale = 4.0;
        for (auto& [g, row] : values)
            for (size_t e = 0; e < row.size(); e++) {
                CUIParamValue v;
                // Component c starts 0.5 above the first, so a row value of 0.25 gives 0.25 and
                // 0.75. The scale turns these normalized numbers into the bridge's own units.
                for (int32_t c = 0; c < components; c++)
                    v[c] = (row[e] + 0.5 * c) * b->scale;
                b->store(g, int32_t(e), v);
            }
        param = t->param(knob, "ui-param", {{"bridge", "ui.bridge"}});
        controller =
            t->make<CUIParamController>(knob, CUIParamController::kTag, "ui-param-controller",
                                        {{"ui-param", "^ui-param"}, {"active-audio-groups", "^groups"}});
        // Removes the lines logged during set-up, so tests can compare the log from its first
        // line.
        paramtest::log().clear();
        return b;
    }
    // Reads through the parameter and not the controller, so it shows what was really written and
    // echoed. The result is normalized, also on the discrete bridge.
    double value(int32_t e, int32_t g = -1, int32_t c = 0) { return param->getNormalizedValue(e, g)[c]; }
    // Moves the pointer to y inside the knob's view (the drag measures from where it began; a
    // pointer outside the view would be wrapped back into it).
    void pointerY(double y) {
        t->shared->inputState.eventX = 100;
        t->shared->inputState.eventY = y;
    }
    void setGroups(const Strings& items) {
        CStringArray a;
        for (const std::string& s : items)
            a.appendNew(CString(s.c_str()));
        EXPECT_EQ(errorText(groups->setValues(a)), "");
    }

    std::unique_ptr<paramtest::ParamTree> t;
    CGlobalSettings* settings = nullptr;
    CView* main = nullptr;
    CView* knob = nullptr;
    CValueList* groups = nullptr;
    CUIParam* param = nullptr;
    CUIParamController* controller = nullptr;
};

} // namespace

TEST_F(Controller, StraightDragMovesByFactorTimesOffsetInOneEdit) {
    struct Case {
        double start, y;
        bool invert;
        double expected;
    } cases[] = {
        {0.5, -20, false, 0.7},                         // 20 up
        {0.5, -20, true, 0.3},  {0.5, -60, false, 1.0}, // clamped
        {0.5, 30, false, 0.2},  {0.1, 40, false, 0.0},
    };
    for (const Case& c : cases) {
        // Gives each case its own tree and an empty history, so the bracket counts below cover one
        // drag.
        SetUp();
        FakeBridge* b = bind({{0, {c.start}}});
        pointerY(150);
        controller->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
        EXPECT_TRUE(controller->isDragActive());
        // Beginning a drag only notes where it starts. The edit opens at the first write, so a
        // click without movement leaves no edit behind.
        EXPECT_FALSE(controller->isEditOpen());
        // The way is covered in two moves, half and then whole. For 20 up these give 0.6 and then
        // 0.7: travel already applied must not be added a second time.
        pointerY(150 + c.y / 2);
        controller->advanceDrag(false, c.invert, false);
        pointerY(150 + c.y);
        controller->advanceDrag(false, c.invert, false);
        EXPECT_NEAR(value(0), c.expected, 1e-12) << c.start << " " << c.y;
        controller->finishDrag();
        // One bracket: opened at the first write, submitted at the end.
        int begins = 0, ends = 0;
        // Finding the prefix at position 0 is a starts-with test, and each comparison adds 0 or 1
        // to its count.
        for (const std::string& l : paramtest::log()) {
            begins += l.rfind("bridge beginEdit", 0) == 0;
            ends += l == "bridge endEdit";
        }
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(controller->isDragActive());
        (void)b;
    }
}

TEST_F(Controller, StopAtEndsLetsTheValueTurnBackAtOnce) {
    for (bool stop : {true, false}) {
        SetUp();
        bind({{0, {0.5}}});
        pointerY(150);
        controller->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
        for (double y : {100.0, 99.0, 30.0}) { // 0.5 + 0.51 passes the top at 99
            pointerY(y);
            controller->advanceDrag(false, false, stop);
        }
        EXPECT_DOUBLE_EQ(value(0), 1.0);
        pointerY(40); // 10 back down
        controller->advanceDrag(false, false, stop);
        if (stop) {
            // Travel stopped counting at 0.51, so 0.5 + 0.51 - 0.10 = 0.91.
            EXPECT_NEAR(value(0), 0.91, 1e-9); // only the step that passed the end was counted
        } else {
            // All travel counts here: 0.5 + 1.10 = 1.60, clamped to 1. The pointer would have to
            // come back 60 more before the value left the end.
            EXPECT_DOUBLE_EQ(value(0), 1.0); // still travelling back over the overshoot
        }
        controller->finishDrag();
    }
}

TEST_F(Controller, DiscreteParametersTakeWholeValuesAndWheelStepsOfOne) {
    bind({{0, {0.5}}}, true);
    pointerY(150);
    controller->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
    pointerY(137); // 0.5 + 0.13 = 0.63 -> 2.52 -> 3 -> 0.75
    controller->advanceDrag(false, false, true);
    EXPECT_DOUBLE_EQ(value(0), 0.75);
    // While the drag's edit is open the wheel does nothing.
    controller->wheelStep(1.0, 0, 1, false);
    EXPECT_DOUBLE_EQ(value(0), 0.75);
    // Closes the drag's edit; until then the wheel steps below would be ignored.
    controller->finishDrag();
    // A step is one whole value, 0.25 normalized, however large the delta is. The delta only picks
    // the direction: 0.02 goes up, while 0 and 0.01 go down. The second 1.0 starts at the top and
    // stays there.
    struct Case {
        double delta, expected;
    } steps[] = {{1.0, 1.0}, {1.0, 1.0}, {-1.0, 0.75}, {0.0, 0.5}, {0.01, 0.25}, {0.02, 0.5}};
    for (const Case& c : steps) {
        controller->wheelStep(c.delta, 0, 1, false);
        EXPECT_DOUBLE_EQ(value(0), c.expected) << c.delta;
    }
}

TEST_F(Controller, WheelStepsAreOneEditEachAndMoveADragsBase) {
    bind({{0, {0.5, 0.2}}});
    controller->wheelStep(1.0, 0, 1, false);
    EXPECT_NEAR(value(0), 0.6, 1e-12);
    controller->wheelStep(-1.0, 0, 1, true); // fine: 0.1 x 0.5
    EXPECT_NEAR(value(0), 0.55, 1e-12);
    EXPECT_EQ(paramtest::log(),
              (Strings{"bridge beginEdit 0 1 0", "bridge setNormalizedValue 0 0 0.6", "bridge endEdit",
                       "bridge beginEdit 0 1 0", "bridge setNormalizedValue 0 0 0.55", "bridge endEdit"}));
    // Before the drag's first write the wheel applies and the drag's base follows.
    pointerY(150);
    // An element and count of -1 take in the whole row, so this drag moves both elements.
    controller->beginDrag(CUIParamController::kStraight, -1, -1, nullptr);
    // Moves element 1 from 0.2 to 0.3 while the drag has no edit open. The 10 up that follow add
    // 0.1 to each element, giving 0.65 and 0.4; with a stale base element 1 would end at 0.3
    // instead.
    controller->wheelStep(1.0, 1, 1, false);
    EXPECT_NEAR(value(1), 0.3, 1e-12);
    pointerY(140);
    controller->advanceDrag(false, false, true);
    EXPECT_NEAR(value(0), 0.65, 1e-12);
    EXPECT_NEAR(value(1), 0.4, 1e-12);
    controller->finishDrag();
}

TEST_F(Controller, MultichangeMovesTheOtherGroupsByTheSameAmountClamped) {
    bind({{0, {0.5}}, {1, {0.95}}, {2, {0.3}}});
    // Items name groups from 1; malformed items add nothing.
    setGroups({"A;1", "B;2", "only", "a;b;c", ";;C;;3;"});
    controller->setMultiChange(true);
    pointerY(150);
    controller->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
    pointerY(140);
    controller->advanceDrag(false, false, true);
    EXPECT_NEAR(value(0, 0), 0.6, 1e-12);
    EXPECT_NEAR(value(0, 1), 1.0, 1e-12); // 0.95 + 0.1, clamped
    EXPECT_NEAR(value(0, 2), 0.4, 1e-12);
    controller->finishDrag();
    // The bracket names every collected group when it opens, so the changes to all of them fall
    // into one edit.
    EXPECT_EQ(paramtest::log().front(), "bridge beginEdit 0 0 -1 +0 +1 +2");
    // The current group is written once.
    int current = 0;
    // Group 0 is both the current group and an item of the list, so a plain walk over the list
    // would write it twice.
    for (const std::string& l : paramtest::log())
        current += l == "bridge setNormalizedValue 0 0 0.6";
    EXPECT_EQ(current, 1);
    EXPECT_EQ(controller->extraGroups.count(), 3);

    // A reset after a multichange edit resets the groups it collected.
    paramtest::log().clear();
    // The collected groups outlive finishDrag, and the reset depends on that: it sends one reset
    // for each of the three.
    controller->resetToDefault(0, 1);
    EXPECT_EQ(paramtest::log(),
              (Strings{"bridge reset 0 0 -1 1 0", "bridge reset 1 0 -1 1 0", "bridge reset 2 0 -1 1 0"}));
}

TEST_F(Controller, GroupItemsAreLabelAndNumber) {
    // An item needs exactly two non-empty parts, and its number counts from 1, so "Main;2" gives
    // group 1. Text that is no number reads as 0 and still adds, as group -1. Hexadecimal is
    // accepted: 0x10 is 16 and gives 15.
    struct Case {
        const char* item;
        bool adds;
        int32_t group;
    } cases[] = {{"Main;2", true, 1}, {"Main;2;", true, 1}, {"Main;;2", true, 1},   {"Main", false, 0},
                 {"a;b;1", false, 0}, {"Main;x", true, -1}, {"Main;0x10", true, 15}};
    for (const Case& c : cases) {
        int32_t g = 0;
        EXPECT_EQ(CUIParamController::parseGroupItem(CString(c.item), g), c.adds) << c.item;
        if (c.adds) {
            EXPECT_EQ(g, c.group) << c.item;
        }
    }
}

TEST_F(Controller, SecondComponentIsEditedWhenThereAreTwo) {
    bind({{0, {0.25}}}, false, 2);                       // component 1 starts at 0.75
    EXPECT_TRUE(controller->isSecondComponent == false); // resolved at first use
    // The step goes to component 1 alone, from 0.75 down to 0.65, and component 0 keeps its 0.25.
    controller->wheelStep(-1.0, 0, 1, false);
    EXPECT_TRUE(controller->isSecondComponent);
    EXPECT_DOUBLE_EQ(value(0, -1, 0), 0.25);
    EXPECT_NEAR(value(0, -1, 1), 0.65, 1e-12);
}

TEST_F(Controller, ScaleModeAndScaleCommand) {
    bind({{0, {0.2, 0.4, 0.8}}});
    // The centre is the middle between the lowest and highest value, (0.2 + 0.8) / 2, and not the
    // mean, which would be about 0.467.
    EXPECT_NEAR(controller->computeScaleCentre(), 0.5, 1e-12);
    // Event attributes arrive as text. These limit the drag to elements 1 and 2.
    CAttrMap start;
    start.setText("element", CString("1"));
    start.setText("element-count", CString("2"));
    pointerY(150);
    ASSERT_EQ(errorText(controller->runEvent(CString("start-scale"), start)), "");
    EXPECT_EQ(controller->startValues.count(), 2);
    EXPECT_EQ(controller->firstElement, 1);
    pointerY(100); // 1 + 0.5: spread by 1.5 around 0.5
    CAttrMap step;
    ASSERT_EQ(errorText(controller->runEvent(CString("advance-scale"), step)), "");
    // Element 0 lies outside the drag and keeps its value, yet it still counts for the centre.
    // Around 0.5, 0.4 goes to 0.5 - 0.1 x 1.5 = 0.35 and 0.8 to 0.5 + 0.3 x 1.5 = 0.95; a centre
    // taken from the two dragged elements would be 0.6.
    EXPECT_NEAR(value(0), 0.2, 1e-12);
    EXPECT_NEAR(value(1), 0.35, 1e-12);
    EXPECT_NEAR(value(2), 0.95, 1e-12);
    ASSERT_EQ(errorText(controller->runEvent(CString("finish-scale"))), "");

    // "scale" without a factor sets the range to the centre; with 1 rewrites each value.
    CAttrMap none;
    ASSERT_EQ(errorText(controller->runEvent(CString("scale"), none)), "");
    // Lowest and highest are now 0.2 and 0.95, so all three elements, including the one left out
    // of the drag, meet at 0.575.
    const double centre = (0.2 + 0.95) / 2;
    for (int32_t e = 0; e < 3; e++)
        EXPECT_NEAR(value(e), centre, 1e-12);
}

TEST_F(Controller, CircularDragSetsEveryElementToTheDialValue) {
    bind({{0, {0.1, 0.2}}});
    controller->setDialValue(0.5); // no drag: nothing
    EXPECT_DOUBLE_EQ(value(0), 0.1);
    controller->beginDrag(CUIParamController::kCircular, -1, -1, nullptr);
    // A circular drag leaves the pointer visible, whereas a straight one hides it.
    EXPECT_FALSE(controller->drag.isHidePointer);
    // The dial value is absolute, so the differing starts 0.1 and 0.2 do not matter; 1.7 is
    // clamped to 1 for both elements.
    controller->setDialValue(1.7);
    EXPECT_DOUBLE_EQ(value(0), 1.0);
    EXPECT_DOUBLE_EQ(value(1), 1.0);
    controller->advanceDrag(false, false, true); // not a straight drag: ignored
    controller->finishDrag();
    EXPECT_DOUBLE_EQ(value(0), 1.0);
}

TEST_F(Controller, WithoutAParameterNothingHappensAndTheLookupIsRetried) {
    auto* lonely =
        t->make<CUIParamController>(knob, CUIParamController::kTag, "lonely", {{"ui-param", "^missing"}});
    // With no parameter to be found, the drag does not start, and the wheel and the reset return
    // without doing anything.
    lonely->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
    EXPECT_FALSE(lonely->isDragActive());
    lonely->wheelStep(1.0, 0, 1, false);
    lonely->resetToDefault(-1, -1);
    bind({{0, {0.5}}});
    // The failed lookups must not stick: once the attribute names a parameter that exists, the
    // next wheel step finds it and moves 0.5 to 0.6.
    ASSERT_EQ(errorText(lonely->setAttribute(CString("ui-param"), CString("^ui-param"), true)), "");
    lonely->wheelStep(1.0, 0, 1, false);
    EXPECT_NEAR(value(0), 0.6, 1e-12);
}

TEST_F(Controller, TearDownEndsTheOpenEditAndTheDrag) {
    bind({{0, {0.5}}});
    pointerY(150);
    controller->beginDrag(CUIParamController::kStraight, 0, 1, nullptr);
    pointerY(140);
    controller->advanceDrag(false, false, true);
    EXPECT_TRUE(controller->isEditOpen());
    EXPECT_FALSE(t->shared->inputState.isPointerShown);
    EXPECT_EQ(param->editDepth(), 1);
    // Destroyed in mid-drag without finishDrag, so the controller itself has to close its edit and
    // show the pointer again. Otherwise the parameter would stay inside an edit that nobody ends.
    CObject::destroyTree(controller);
    // The fixture's pointer refers to a destroyed object from here on, so it is cleared.
    controller = nullptr;
    EXPECT_EQ(param->editDepth(), 0);
    EXPECT_EQ(paramtest::log().back(), "bridge endEdit");
    EXPECT_TRUE(t->shared->inputState.isPointerShown);
}

} // namespace test_ParamController
