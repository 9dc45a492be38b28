// Knob arithmetic and geometry: the dial value of a pointer angle, the frame of a value, the
// colour slots named from the swatch, the press zones, the right-button inversion of linked drags,
// the scale labels' arc at UI scales 1 and 1.5 and their rebuild, and where the multichange panel
// stands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "KnobTestSupport.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CViewColors.h"

namespace test_KnobTables {

using namespace knobtest;

namespace {

class KnobTables : public KnobWindowTest {
protected:
    // Runs a pointer event on a knob with the given attributes.
    void run(CKnob* k, const char* event, std::vector<std::pair<const char*, double>> attributes) {
        CAttrMap a;
        for (auto& [name, v] : attributes) {
            if (std::strncmp(name, "is-", 3) == 0)
                a.setBool(name, v != 0.0);
            else
                a.setDouble(name, v);
        }
        ASSERT_EQ(errorText(k->runEvent(CString(event), a)), "") << event;
    }
    static double labelLeft(CTextView* l) { return l->area->value(mqd::kSlotOuterLeft); }
    static double labelTop(CTextView* l) { return l->area->value(mqd::kSlotOuterTop); }
};

// A point at `turns` on a circle of radius 20 around (35, 33).
std::pair<double, double> at(double turns) {
    const double a = (turns - 0.5) * 2.0 * std::numbers::pi;
    return {35.0 + 20.0 * std::cos(a), 33.0 + 20.0 * std::sin(a)};
}

} // namespace

TEST(KnobDial, SweepFromStartOverTheLeftToEndAndTheGapSnaps) {
    struct Case {
        double turns, expected;
    } cases[] = {
        {0.89, 0.0},                        // zoneStart
        {0.60, 1.0},                        // zoneEnd
        {0.0, (1.0 - 0.89) / 0.71},         // left
        {0.25, (0.25 + 1.0 - 0.89) / 0.71}, // up
        {0.5, (0.5 + 1.0 - 0.89) / 0.71},   // right
        {0.65, 1.0},                        // the gap, nearer the end
        {0.85, 0.0},                        // the gap, nearer the start
        {0.745, 1.0},                       // the middle of the gap
        {0.95, (0.95 - 0.89) / 0.71},
    };
    for (const Case& c : cases) {
        const auto [x, y] = at(c.turns);
        EXPECT_NEAR(CKnob::dialValue(x, y, 35.0, 33.0, 0.89, 0.60), c.expected, 1e-9) << c.turns;
    }
}

TEST(KnobFrames, ValueChoosesTheFrameOfTheRange) {
    struct Case {
        double value;
        int32_t first, last, expected;
    } cases[] = {{0.0, 0, 84, 0},  {1.0, 0, 84, 84}, {0.5, 0, 84, 42},   {-0.5, 0, 84, 0},
                 {1.5, 0, 84, 84}, {0.3, 5, 5, 5},   {0.506, 0, 84, 43}, {0.25, 10, 14, 11}};
    for (const Case& c : cases)
        EXPECT_EQ(CKnob::frameIndex(c.value, c.first, c.last), c.expected) << c.value;
}

TEST_F(KnobTables, ColourSlotsAndGeometry) {
    // Slot 0 the knob's colour, 1 "Indicator", 2 the swatch's colour ("/" alone when unknown).
    ASSERT_NE(k1->colors, nullptr);
    EXPECT_EQ(u8(*k1->colors->colorNames[0]), "");
    EXPECT_EQ(u8(*k1->colors->colorNames[1]), "Indicator");
    EXPECT_EQ(u8(*k1->colors->colorNames[2]), "/Alarm|24");
    EXPECT_EQ(u8(*k2->colors->colorNames[2]), "/");
    // 70 x 74 with the editor's fractions.
    EXPECT_DOUBLE_EQ(k1->centerPx[0], 35.0);
    EXPECT_DOUBLE_EQ(k1->centerPx[1], 0.45 * 74);
    EXPECT_DOUBLE_EQ(k1->innerRadiusPx, 0.27 * 70);
    EXPECT_DOUBLE_EQ(k1->outerRadiusPx, 0.44 * 70);
    // Twice the width, twice the radii.
    ASSERT_EQ(errorText(k1->parentCView->setAttribute(CString("width"), CString("140"), true)), "");
    ASSERT_EQ(errorText(editor->main->area->layout()), "");
    EXPECT_DOUBLE_EQ(k1->innerRadiusPx, 0.27 * 140);
}

TEST_F(KnobTables, PressZones) {
    // Radii whose sums with the centre are exact, so the edges are hit exactly.
    k1->innerRadiusPx = 18.0;
    k1->outerRadiusPx = 30.0;
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    struct Case {
        double distance;
        bool radial;
        int32_t kind;
    } cases[] = {
        {0.0, false, CKnob::kStraight},
        {k1->innerRadiusPx, false, CKnob::kStraight}, // the ring, straight without the mode
        {k1->innerRadiusPx, true, CKnob::kCircular},  // exactly on the inner radius: the ring
        {k1->innerRadiusPx - 0.5, true, CKnob::kStraight},
        {k1->outerRadiusPx, false, CKnob::kNone}, // exactly on the outer radius: nothing
    };
    for (const Case& c : cases) {
        editor->settings->radialKnobMode = c.radial;
        run(k1, "mouse-press", {{"x", cx + c.distance}, {"y", cy}});
        EXPECT_EQ(k1->dragKind, c.kind) << c.distance << " " << c.radial;
        run(k1, "mouse-release", {});
        EXPECT_EQ(k1->dragKind, CKnob::kNone);
    }
    // A press forwarded from a level meter drags straight wherever it is.
    run(k1, "mouse-press", {{"x", 0}, {"y", 0}, {"is-from-level-meter", 1}});
    EXPECT_EQ(k1->dragKind, CKnob::kStraight);
    run(k1, "mouse-release", {});
}

TEST_F(KnobTables, RightDragInvertsTheLinkedKnobs) {
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    struct Case {
        int button;
        bool ctrl, linkInversed, inverted;
    } cases[] = {
        // Right: the same way with Ctrl and "is-link-inversed", or with neither; else opposite.
        {'R', false, false, false}, {'R', true, false, true},  {'R', false, true, true},
        {'R', true, true, false},   {'L', true, false, false}, {'L', true, true, false},
    };
    for (const Case& c : cases) {
        k1->isLinkInversed = c.linkInversed;
        run(k1, c.button == 'R' ? "mouse-press-r" : "mouse-press",
            {{"x", cx}, {"y", cy}, {"is-ctrl", c.ctrl}});
        run(k1, "mouse-move", {{"x", cx}, {"y", cy}, {"button", c.button}, {"is-ctrl", c.ctrl}});
        EXPECT_EQ(k1->isLinkedDragInverted, c.inverted) << char(c.button) << c.ctrl << c.linkInversed;
        EXPECT_TRUE(k1->isLinkedDrag);
        EXPECT_EQ(k2->dragKind, CKnob::kStraight);
        run(k1, c.button == 'R' ? "mouse-release-r" : "mouse-release", {});
        EXPECT_FALSE(k1->isLinkedDrag);
        EXPECT_EQ(k2->dragKind, CKnob::kNone);
    }
}

// The labels stand around the view's centre in the directions of their steps (42 degrees apart
// for seven), 38 pixels out where the view has room and otherwise as near to that as it does: a
// pixel inside the view's edges, clear of the knob's middle and of each other. A "long;short"
// item shows its short form in a box as wide as the text; a label with no room is not shown.
TEST_F(KnobTables, LabelsStandAroundTheCentreInsideTheViewAndFollowTheScaleList) {
    auto* scale = dynamic_cast<CValueList*>(k1->findObject(CString(".knob-labels.scale")));
    CKnobLabels* labels = k1->knobLabels.resolve();
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(labels, nullptr);
    auto setItems = [&](const std::vector<std::string>& texts) {
        CStringArray items;
        for (const std::string& t : texts)
            items.appendNew(CString(t.c_str()));
        ASSERT_EQ(errorText(scale->setValues(items)), "");
        ASSERT_EQ(errorText(editor->main->area->layout()), "");
        pump();
    };
    auto numbers = [](int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(std::to_string(i * 10));
        return out;
    };
    auto shown = [](CTextView* l) { return l->area->isVisibleInTree; };
    const double w = labels->area->totalRect.width, h = labels->area->totalRect.height;
    const double cx = w / 2, cy = h / 2, clear = 0.5 * 0.27 * w;
    // One label straight above the centre, against the view's top.
    setItems({"0"});
    ASSERT_EQ(labels->labels.count(), 1);
    EXPECT_NEAR(labelLeft(labels->labels[0]), (w - 16) / 2, 1e-4);
    EXPECT_NEAR(labelTop(labels->labels[0]), CKnobLabels::kEdge, 1e-4);
    // Seven labels 42 degrees apart, the fourth straight up, the first 36 degrees below the left.
    setItems(numbers(7));
    ASSERT_EQ(labels->labels.count(), 7);
    std::vector<CAreaRect> boxes;
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        CTextView* l = labels->labels[i];
        const double a = CKnobLabels::labelAngle(i, 7, 7);
        EXPECT_NEAR(a * 180 / std::numbers::pi, -36.0 + 42.0 * i, 1e-9);
        ASSERT_TRUE(shown(l));
        const CAreaRect box{labelLeft(l), labelTop(l), 16, 12};
        EXPECT_GE(box.x, CKnobLabels::kEdge - 1e-9);
        EXPECT_GE(box.y, CKnobLabels::kEdge - 1e-9);
        EXPECT_LE(box.x + box.width, w - CKnobLabels::kEdge + 1e-9);
        EXPECT_LE(box.y + box.height, h - CKnobLabels::kEdge + 1e-9);
        // In the direction of its step, seen from the centre, and clear of the middle.
        const double ox = box.x + 8 - cx, oy = box.y + 6 - cy;
        EXPECT_GE((-ox * std::cos(a) - oy * std::sin(a)) / std::hypot(ox, oy),
                  std::cos(CKnobLabels::kMaxTurn));
        EXPECT_GE(std::hypot(std::fmax(std::fabs(ox) - 8, 0.0), std::fmax(std::fabs(oy) - 6, 0.0)), clear);
        for (const CAreaRect& b : boxes)
            EXPECT_FALSE(box.x < b.x + b.width && b.x < box.x + box.width && box.y < b.y + b.height &&
                         b.y < box.y + box.height);
        boxes.push_back(box);
    }
    // The lower ends have room 38 below... out: only the view's side takes them in.
    EXPECT_NEAR(labelLeft(labels->labels[0]), CKnobLabels::kEdge, 1e-4);
    EXPECT_NEAR(labelTop(labels->labels[0]), (h - 12) / 2 + 38 * std::sin(36 * std::numbers::pi / 180), 1e-3);
    EXPECT_EQ(u8(labels->labels[3]->getAttributeString(CString("title"))), "30");

    // The short form of a pair, in a box as wide as its text; a text wider than the view, and a
    // label that would cover the one placed before it, are not shown.
    setItems({"Threshold high;Thr", "MMMMMMMMMMMMMMMMMMMM", "0"});
    ASSERT_EQ(labels->labels.count(), 3);
    EXPECT_EQ(u8(labels->labels[0]->wrapper->getParagraph(0).text), "Thr");
    EXPECT_TRUE(shown(labels->labels[0]));
    EXPECT_FALSE(shown(labels->labels[1]));
    EXPECT_TRUE(shown(labels->labels[2]));
    setItems({"0", "Wwwwww"});
    ASSERT_TRUE(shown(labels->labels[0]) && shown(labels->labels[1]));
    double textWidth = 0.0, textHeight = 0.0;
    labels->labels[1]->wrapper->getContentSize(textWidth, textHeight);
    EXPECT_GT(textWidth, 30.0);
    EXPECT_GE(labels->labels[1]->area->totalRect.width, textWidth);
    setItems({"Wwwwww", "Wwwwww"});
    EXPECT_TRUE(shown(labels->labels[0]));
    EXPECT_FALSE(shown(labels->labels[1]));

    // Seven to five: exactly five labels once the released ones are gone.
    setItems(numbers(7));
    setItems(numbers(5));
    EXPECT_EQ(labels->labels.count(), 5);
    int children = 0;
    for (int32_t i = 0; i < labels->childCount(); i++)
        children += dynamic_cast<CTextView*>(labels->child(i)) != nullptr;
    EXPECT_EQ(children, 5);
}

TEST_F(KnobTables, MultichangePanelIsPlacedAboveAndKeptInTheWindow) {
    auto* groups = dynamic_cast<CValueList*>(k1->findObject(CString(".active-audio-groups")));
    CStringArray items;
    items.appendNew(CString("Main;1"));
    items.appendNew(CString("Side;2"));
    ASSERT_EQ(errorText(groups->setValues(items)), "");
    CView* panel = k1->multichangeView.resolve();
    const double cx = k1->centerPx[0], cy = k1->centerPx[1];
    auto place = [&](const char* left) {
        ASSERT_EQ(errorText(k1->parentCView->setAttribute(CString("outer-border"), CString(left), true)), "");
        ASSERT_EQ(errorText(editor->main->area->layout()), "");
        run(k1, "mouse-press", {{"x", cx}, {"y", cy}, {"is-alt", 1}});
        run(k1, "mouse-release", {});
    };
    place("L100 T80");
    const double wp = panel->area->totalRect.width;
    ASSERT_GT(wp, 0.0);
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterLeft), float((70 - wp) / 2));
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterTop), -62.0);
    // Near the left edge it is kept from crossing it; near the right edge the right edge wins.
    place("L2 T80");
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterLeft), float(std::max(-2.0, (70 - wp) / 2)));
    place("L260 T80");
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterLeft), float(std::min(300 - 260 - wp, (70 - wp) / 2)));
    editor->settings->showKnobLabels = false;
    place("L100 T80");
    EXPECT_DOUBLE_EQ(panel->area->value(mqd::kSlotOuterTop), -50.0);
}

// At UI scale 1.5 the labels are 24 x 18 pixels on a radius of 57, and the panel stands 75 up.
class KnobTablesScaled : public KnobTables {
protected:
    void SetUp() override {
        setLayoutUIScale(1.5);
        KnobTables::SetUp();
    }
};

TEST_F(KnobTablesScaled, SizesFollowTheUIScale) {
    CKnobLabels* labels = k1->knobLabels.resolve();
    ASSERT_NE(labels, nullptr);
    EXPECT_DOUBLE_EQ(labels->labelRadius, 57.0);
    EXPECT_DOUBLE_EQ(labels->labelWidth, 24.0);
    EXPECT_DOUBLE_EQ(labels->labelHeight, 18.0);
    auto* scale = dynamic_cast<CValueList*>(k1->findObject(CString(".knob-labels.scale")));
    CStringArray items;
    items.appendNew(CString("0"));
    ASSERT_EQ(errorText(scale->setValues(items)), "");
    ASSERT_EQ(errorText(editor->main->area->layout()), "");
    ASSERT_EQ(labels->labels.count(), 1);
    EXPECT_DOUBLE_EQ(labels->labels[0]->area->totalRect.width, 24.0);
    EXPECT_DOUBLE_EQ(labels->labels[0]->area->totalRect.height, 18.0);

    auto* groups = dynamic_cast<CValueList*>(k1->findObject(CString(".active-audio-groups")));
    CStringArray g;
    g.appendNew(CString("Main;1"));
    ASSERT_EQ(errorText(groups->setValues(g)), "");
    editor->settings->showKnobLabels = false;
    run(k1, "mouse-press", {{"x", k1->centerPx[0]}, {"y", k1->centerPx[1]}, {"is-alt", 1}});
    run(k1, "mouse-release", {});
    EXPECT_DOUBLE_EQ(k1->multichangeView.resolve()->area->value(mqd::kSlotOuterTop), -75.0);
}

TEST_F(KnobTables, WithoutImageSetOrSwatchTheKnobDrawsNothingAndKeepsWorking) {
    // No image set: no frame range, so nothing is drawn; frames still run.
    ASSERT_EQ(errorText(k2->setAttribute(CString("image-set"), CString(""), true)), "");
    ASSERT_EQ(errorText(editor->main->area->layout()), "");
    k2->area->requestAreaUpdate();
    k2->area->isAreaUpdateRequested = true;
    ASSERT_EQ(errorText(editor->main->area->layout()), "");
    EXPECT_EQ(k2->imageSet, nullptr);
    EXPECT_LT(k2->frameLast, k2->frameFirst);
    k2->invalidate();
    ASSERT_EQ(errorText(editor->renderer->frameUpdate()), "");
    pump();
    // A swatch that does not resolve: the third slot names no colour, and the knob is made.
    CAttrMap attributes;
    attributes.setText("color-swatch", CString("ui.no-such-swatch"));
    CKnob* lonely = nullptr;
    const std::string error = errorText(editor->main->createChild(
        lonely, CString(CKnob::kTag), CString("lonely"), false, nullptr, &attributes));
    ASSERT_NE(lonely, nullptr);
    EXPECT_EQ(u8(*lonely->colors->colorNames[2]), "/");
    // Without its controller child the knob's set-up fails with the lookup's message.
    EXPECT_NE(error.find("Unable to find object '.ui-param-controller'"), std::string::npos) << error;
}

} // namespace test_KnobTables
