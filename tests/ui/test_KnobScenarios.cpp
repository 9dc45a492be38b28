// Knobs on the headless screen, bound through parameter bridges to the fake interface client: a
// drag is one undo step whose changes follow the pointer, with the pointer hidden during the drag
// and back at its start afterwards; a double click resets; Ctrl brings the linked knob in; Alt
// shows the multichange rows of the active groups; a capture loss, a release elsewhere or being
// disabled ends the drag; the update timer limits the rate of changes; the labels show while hovered;
// a level meter showing a threshold hands its mouse input to its knob.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KnobTestSupport.h"
#include "MeterTestSupport.h"
#include "UI/Meters/CLevelMeter.h"

namespace test_KnobScenarios {

using namespace knobtest;

namespace {

class KnobScenarios : public KnobWindowTest {};

std::vector<std::string> changeNames(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& s : all)
        if (s == "create-undo-data" || s == "change-param" || s == "submit-undo-data" || s == "reset-param")
            out.push_back(s);
    return out;
}

} // namespace

TEST_F(KnobScenarios, ADragIsOneUndoStepAndThePointerComesBack) {
    EXPECT_DOUBLE_EQ(shown(k1), 0.5);
    EXPECT_EQ(k1->uiParam, k1->findObject(CString(".ui-param")));
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    moveTo(k1, cx, cy);
    int32_t startX = 0, startY = 0;
    ASSERT_EQ(platform::pointerPosition(startX, startY), 0);
    button(1, true);
    EXPECT_EQ(k1->dragKind, CKnob::kStraight);
    for (int step = 1; step <= 4; step++) {
        moveTo(k1, cx, cy - 10 * step);
        EXPECT_FALSE(platform::isPointerShown()) << step;
    }
    EXPECT_NEAR(shown(k1), 0.9, 1e-9); // 40 px x 0.01, echoed back by the audio side's update
    button(1, false);
    EXPECT_EQ(k1->dragKind, CKnob::kNone);
    EXPECT_TRUE(platform::isPointerShown());
    int32_t endX = 0, endY = 0;
    ASSERT_EQ(platform::pointerPosition(endX, endY), 0);
    EXPECT_EQ(endX, startX);
    EXPECT_EQ(endY, startY);
    const auto names = changeNames(interface().sentNames());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "create-undo-data");
    EXPECT_EQ(names.back(), "submit-undo-data");
    EXPECT_EQ(count(names, "create-undo-data"), 1);
    EXPECT_EQ(count(names, "submit-undo-data"), 1);
    EXPECT_EQ(count(names, "change-param"), 4);
    EXPECT_FALSE(k1->controller->isEditOpen());
}

TEST_F(KnobScenarios, TheUpdateTimerLimitsTheRateOfChanges) {
    ASSERT_NE(k2->controller->updateTimer, nullptr);
    const double cx = k2->centerPx[0], cy = k2->centerPx[1];
    moveTo(k2, cx, cy);
    button(1, true);
    // 30 moves over 300 ms at 15 writes a second.
    for (int step = 1; step <= 30; step++) {
        platform::headless::advanceClock(10);
        moveTo(k2, cx, cy - step);
    }
    button(1, false);
    const auto names = changeNames(interface().sentNames());
    const int changes = count(names, "change-param");
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, 0.3 * 15 + 2) << changes;
    EXPECT_EQ(count(names, "create-undo-data"), 1);
    EXPECT_EQ(count(names, "submit-undo-data"), 1);
    EXPECT_NEAR(param(k2), 0.5, 1e-9); // the last held value was flushed at the release
    // "update-fps" 0 removes the timer; the next drag writes every step.
    ASSERT_EQ(errorText(k2->controller->setAttribute(CString("update-fps"), CString("0"), true)), "");
    EXPECT_EQ(k2->controller->updateTimer, nullptr);
    pump();
    EXPECT_EQ(k2->controller->findChild(CString("update-timer")), nullptr);
    clearSent();
    moveTo(k2, cx, cy);
    button(1, true);
    moveTo(k2, cx, cy - 5);
    moveTo(k2, cx, cy - 10);
    button(1, false);
    EXPECT_EQ(count(interface().sentNames(), "change-param"), 2);
}

TEST_F(KnobScenarios, DoubleClickResetsWithoutADrag) {
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    moveTo(k1, cx, cy);
    button(1, true);
    button(1, false);
    clearSent();
    button(1, true, true); // the second press of a double click
    EXPECT_EQ(k1->dragKind, CKnob::kNone);
    EXPECT_FALSE(k1->controller->isDragActive());
    button(1, false);
    const auto names = interface().sentNames();
    EXPECT_EQ(count(names, "reset-param"), 1);
    EXPECT_EQ(count(names, "change-param"), 0);
}

TEST_F(KnobScenarios, CtrlDragMovesTheLinkedKnob) {
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    moveTo(k1, cx, cy);
    modifiers(platform::kStateCtrl);
    button(1, true);
    EXPECT_TRUE(k1->isLinkedDrag);
    EXPECT_EQ(k2->dragKind, CKnob::kStraight);
    moveTo(k1, cx, cy - 10);
    moveTo(k1, cx, cy - 20);
    button(1, false);
    modifiers(0);
    pump();
    EXPECT_NEAR(param(k1), 0.7, 1e-9);
    // The linked knob follows the same pointer; its own timer holds the value until the release.
    EXPECT_NEAR(param(k2), 0.4, 1e-9);
    EXPECT_NEAR(shown(k2), 0.4, 1e-9);
    EXPECT_FALSE(k1->isLinkedDrag);
    EXPECT_EQ(k2->dragKind, CKnob::kNone);
    EXPECT_FALSE(k2->controller->isDragActive());
    // Without Ctrl the linked knob stays.
    moveTo(k1, cx, cy);
    button(1, true);
    moveTo(k1, cx, cy - 10);
    button(1, false);
    EXPECT_NEAR(param(k1), 0.8, 1e-9);
    EXPECT_NEAR(param(k2), 0.4, 1e-9);
}

TEST_F(KnobScenarios, AltShowsTheMultichangeRowsOfTheActiveGroups) {
    auto* groups = dynamic_cast<CValueList*>(k1->findObject(CString(".active-audio-groups")));
    ASSERT_NE(groups, nullptr);
    CStringArray items;
    items.appendNew(CString("Main;1"));
    items.appendNew(CString("Side;2"));
    ASSERT_EQ(errorText(groups->setValues(items)), "");
    CView* panel = k1->multichangeView.resolve();
    ASSERT_NE(panel, nullptr);
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    moveTo(k1, cx, cy);
    modifiers(platform::kStateAlt);
    button(1, true);
    EXPECT_TRUE(k1->isMultichangeShown);
    EXPECT_TRUE(k1->controller->multiChange);
    CObject* rows = panel->findObject(CString(".items"));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->childCount(), 2);
    EXPECT_EQ(u8(rows->child(0)->getAttributeString(CString("group-name"))), "Main");
    EXPECT_EQ(u8(rows->child(1)->getAttributeString(CString("group-name"))), "Side");
    auto text = [&](int32_t group) {
        CString t;
        k1->uiParam->getValueText(0, t, -1, group);
        return u8(t);
    };
    EXPECT_EQ(u8(rows->child(0)->getAttributeString(CString("value"))), text(0));
    EXPECT_EQ(u8(rows->child(1)->getAttributeString(CString("value"))), text(1));
    moveTo(k1, cx, cy - 10);
    // Both groups moved by 0.1; the rows show it.
    EXPECT_NEAR(param(k1, 0), 0.6, 1e-9);
    EXPECT_NEAR(param(k1, 1), 0.35, 1e-9);
    EXPECT_EQ(u8(rows->child(1)->getAttributeString(CString("value"))), text(1));
    // The panel stands above the knob, centred.
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterTop), -62.0);
    button(1, false);
    modifiers(0);
    EXPECT_FALSE(k1->isMultichangeShown);
    EXPECT_FALSE(k1->controller->multiChange);
    // One group left: the second row goes.
    CStringArray one;
    one.appendNew(CString("Main;1"));
    ASSERT_EQ(errorText(groups->setValues(one)), "");
    editor->settings->showKnobLabels = false;
    modifiers(platform::kStateAlt);
    button(1, true);
    pump();
    EXPECT_EQ(rows->childCount(), 1);
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterTop), -50.0);
    button(1, false);
    modifiers(0);
}

TEST_F(KnobScenarios, CaptureLossOrAReleaseElsewhereEndsTheDrag) {
    for (bool captureLoss : {true, false}) {
        const double cx = k1->centerPx[0], cy = k1->centerPx[1];
        moveTo(k1, cx, cy);
        clearSent();
        button(1, true);
        moveTo(k1, cx, cy - 10);
        EXPECT_TRUE(k1->controller->isEditOpen());
        if (captureLoss) {
            platform::headless::injectCaptureLoss();
            pump();
        } else {
            // Disabled meanwhile (the window then sends it no cancel), released far away.
            ASSERT_EQ(errorText(k1->setDisabled(true)), "");
            moveTo(k1, cx + 150, cy + 90);
            button(1, false);
            ASSERT_EQ(errorText(k1->setDisabled(false)), "");
        }
        EXPECT_EQ(k1->dragKind, CKnob::kNone) << captureLoss;
        EXPECT_FALSE(k1->controller->isDragActive());
        EXPECT_FALSE(k1->controller->isEditOpen());
        EXPECT_TRUE(platform::isPointerShown());
        EXPECT_EQ(count(interface().sentNames(), "submit-undo-data"), 1);
        if (captureLoss) button(1, false);
    }
}

TEST_F(KnobScenarios, WheelStepsAndHoverLabels) {
    moveTo(k1, k1->centerPx[0], k1->centerPx[1]);
    CKnobLabels* labels = k1->knobLabels.resolve();
    ASSERT_NE(labels, nullptr);
    EXPECT_TRUE(labels->isStateActive(CString("show")));
    platform::headless::injectWheel(1);
    pump();
    EXPECT_NEAR(param(k1), 0.6, 1e-9);
    modifiers(platform::kStateCtrl);
    platform::headless::injectWheel(-1);
    pump();
    modifiers(0);
    EXPECT_NEAR(param(k1), 0.5, 1e-9);
    EXPECT_NEAR(param(k2), 0.1, 1e-9); // the linked knob steps too
    moveTo(k1, 290, 190);
    EXPECT_FALSE(labels->isStateActive(CString("show")));
    // Labels stay hidden when the setting is off.
    editor->settings->showKnobLabels = false;
    moveTo(k1, k1->centerPx[0], k1->centerPx[1]);
    EXPECT_FALSE(labels->isStateActive(CString("show")));
}

TEST_F(KnobScenarios, AnInactiveParameterOrANegativeElementDisables) {
    EXPECT_FALSE(k1->isDisabled);
    ASSERT_EQ(errorText(k1->setAttribute(CString("element"), CString("-1"), true)), "");
    EXPECT_TRUE(k1->isDisabled);
    const double before = shown(k1);
    moveTo(k1, k1->centerPx[0], k1->centerPx[1]);
    button(1, true);
    EXPECT_EQ(k1->dragKind, CKnob::kNone);
    button(1, false);
    ASSERT_EQ(errorText(k1->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_FALSE(k1->isDisabled);
    EXPECT_DOUBLE_EQ(shown(k1), before);
    // The knob follows a value from the audio side.
    injectValue("gain-bridge", 0.125);
    pump();
    EXPECT_DOUBLE_EQ(shown(k1), 0.125);
}

TEST_F(KnobScenarios, AValueThatIsNoNumberNeverReachesTheKnob) {
    injectValue("gain-bridge", 0.75);
    pump();
    ASSERT_DOUBLE_EQ(shown(k1), 0.75);
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        injectValue("gain-bridge", bad);
        pump();
        // The parameter reads a finite value, and the knob shows one and paints.
        EXPECT_TRUE(std::isfinite(param(k1))) << bad;
        EXPECT_TRUE(std::isfinite(shown(k1))) << bad;
        paint();
    }
    // The first frame stands for a value that is no number.
    EXPECT_EQ(CKnob::frameIndex(std::numeric_limits<double>::quiet_NaN(), 3, 9), 3);
    injectValue("gain-bridge", 0.5);
    pump();
    EXPECT_DOUBLE_EQ(shown(k1), 0.5);
}

namespace {

// The knob with a level meter beside it whose "target-knob" names it.
class KnobFromMeter : public KnobWindowTest {
protected:
    const char* fixtureName() const override { return "knob_meter_window"; }
    bool needsKnobs() const override { return false; }
    void SetUp() override {
        metertest::registerMeterClasses();
        KnobWindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(k1, nullptr);
        meter = dynamic_cast<CLevelMeter*>(editor->main->findObject(CString(".meter")));
        ASSERT_NE(meter, nullptr);
    }
    // A press at a point of the meter (its own coordinates), a drag of `up` pixels, the release.
    void dragOnMeter(double x, double y, double up) {
        const int32_t sx = int32_t(100 + meter->area->totalRect.x + x),
                      sy = int32_t(100 + meter->area->totalRect.y + y);
        platform::headless::injectMove(sx, sy);
        pump();
        button(1, true);
        for (int step = 1; step <= 2; step++) {
            platform::headless::injectMove(sx, int32_t(sy - up * step / 2));
            pump();
        }
        button(1, false);
    }
    CLevelMeter* meter = nullptr;
};

} // namespace

TEST_F(KnobFromMeter, AMeterShowingAThresholdHandsItsMouseInputToItsKnob) {
    // No threshold shown: the meter takes no mouse input and the knob stays.
    EXPECT_EQ(meter->findLinkedKnob(), nullptr);
    dragOnMeter(10, 80, 20);
    EXPECT_NEAR(param(k1), 0.5, 1e-9);
    EXPECT_EQ(count(interface().sentNames(), "create-undo-data"), 0);

    // With a threshold a press anywhere on the meter (here near its bottom, far from the knob) drags
    // the knob as a press on its body does: one undo step, 20 px x 0.01 up.
    meter->thresholds.findOrInsert(0)->value = -12.0;
    EXPECT_EQ(meter->findLinkedKnob(), k1);
    clearSent();
    dragOnMeter(10, 90, 20);
    EXPECT_EQ(k1->dragKind, CKnob::kNone);
    EXPECT_NEAR(param(k1), 0.7, 1e-9);
    EXPECT_EQ(count(interface().sentNames(), "create-undo-data"), 1);
    EXPECT_EQ(count(interface().sentNames(), "submit-undo-data"), 1);
    EXPECT_TRUE(platform::isPointerShown());
    // The wheel over the meter steps the knob.
    platform::headless::injectWheel(1);
    pump();
    EXPECT_NEAR(param(k1), 0.8, 1e-9);

    // A "target-knob" that names no knob turns the forwarding off.
    ASSERT_EQ(errorText(meter->setAttribute(CString("target-knob"), CString("^status"), true)), "");
    EXPECT_EQ(meter->findLinkedKnob(), nullptr);
    dragOnMeter(10, 90, 20);
    EXPECT_NEAR(param(k1), 0.8, 1e-9);
}

} // namespace test_KnobScenarios
