// The ruler ("ui:ruler"): its stepping list, the mapping of values to distances, the label size at a
// UI scale, the scale layout in stepped, logarithmic and line-count modes with the label texts (also
// under a process locale with a decimal comma), the update that follows the ruled view with its
// hairline points and label views, and the painted look of a dB and a frequency ruler
// (tests/ui/golden/rulers.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ScaleTestSupport.h"
#include "UI/Layout/CViewArea.h"

namespace test_Ruler {

using namespace scaletest;

namespace {

// Collects the label texts in the order the scale keeps them. The tests rely on that order: the
// text for max comes first, the one for min second, then a zero label if there is one, then the
// grid.
std::vector<std::string> texts(const CRulerScale& s) {
    std::vector<std::string> out;
    for (const CRulerLabel* l : s.labels)
        out.push_back(u8(l->text));
    return out;
}

// Gives the tick distances of one kind in stored order. A kind with no entry in the map yields an
// empty list, so a caller cannot tell "no such kind" from "no ticks of it".
std::vector<double> ticksOf(CRulerScale& s, int32_t kind) {
    std::vector<double> out;
    if (auto* node = s.ticks.find(kind))
        for (double q : node->value)
            out.push_back(q);
    return out;
}

// Searches the whole list, for tests where the place of a grid label among the others does not
// matter.
bool hasText(const CRulerScale& s, const char* text) {
    for (const CRulerLabel* l : s.labels)
        if (u8(l->text) == text) return true;
    return false;
}

// A scale over `length` pixels the way a horizontal ruler sets it: max at the right end.
void horizontal(CRulerScale& s, double min, double max, double length) {
    s.min = min;
    s.max = max;
    s.maxPos = length;
    s.minPos = 0.0;
    // The visible part spans the whole ruler, so no label is left out for being out of view. The
    // line-count test overrides these two values to get that effect.
    s.visibleFrom = 0.0;
    s.visibleTo = length;
}

// Fixture for the tests that need a real ruler in a view tree. SetUp loads the tree but does not
// lay it out, so a test that reads rectangles, hairlines or label views has to call layout()
// first.
class RulerTest : public ::testing::Test {
protected:
    void SetUp() override { main = tree.load("ruler_update"); }
    CRuler* ruler() { return tree.find<CRuler>("ui.main.box.ruler"); }
    // ASSERT leaves just this helper when it fails; the test that called it goes on with its next
    // line.
    void layout() { ASSERT_EQ(errorText(main->area->layout()), ""); }

    ScaleTree tree;
    CView* main = nullptr;
};

// --- stepping list -----------------------------------------------------------------------------------

TEST_F(RulerTest, SteppingListParsesItemsAndStopsAtABadOne) {
    // `steps` is what the list holds after the call, also for a refused text: "1/2 3 4/5" keeps
    // the pair read before the bad item, while "1/2/3" keeps none. The table also fixes the
    // lenient reading: a comma counts as the decimal point, a doubled slash as one, and number
    // forms such as "x", "1e3" or "+1" become 0 without an error.
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::pair<double, double>> steps;
    } cases[] = {
        {"1/3 3/6 6/12", true, {{1, 3}, {3, 6}, {6, 12}}},
        {"0,5/1", true, {{0.5, 1}}},
        {"-.25/.5", true, {{-0.25, 0.5}}},
        {"  1//2   5./7 ", true, {{1, 2}, {5, 7}}},
        {"1/2 3 4/5", false, {{1, 2}}},
        {"1/2/3", false, {}},
        {"x/5", true, {{0, 5}}},
        {"1e3/5 +1/2 1-2/3 1.2.3/4", true, {{0, 5}, {0, 2}, {0, 3}, {0, 4}}},
        // A long run of digits is a large number, not an overflow.
        {"123456789012345678901234567890/1", true, {{1.2345678901234568e29, 1}}},
        {"", true, {}},
    };
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case because a successful case before it leaves the flag set, which
        // would hide a missing or a wrong request.
        r->area->isAreaUpdateRequested = false;
        const std::string e = errorText(r->setAttribute(CString("ruler-stepping"), CString(c.text), true));
        if (c.ok) {
            EXPECT_EQ(e, "");
        } else {
            EXPECT_NE(e.find("Invalid ruler-stepping format."), std::string::npos) << e;
        }
        EXPECT_EQ(r->area->isAreaUpdateRequested, c.ok) << "an update is requested only on success";
        // Fatal on a mismatch, as the loop below indexes the list by the expected count. It also
        // shows that a new text replaces the earlier pairs and does not add to them.
        ASSERT_EQ(r->scale.stepping.count(), int32_t(c.steps.size()));
        for (size_t i = 0; i < c.steps.size(); i++) {
            EXPECT_DOUBLE_EQ(r->scale.stepping[int32_t(i)]->minor, c.steps[i].first);
            EXPECT_DOUBLE_EQ(r->scale.stepping[int32_t(i)]->major, c.steps[i].second);
        }
    }
}

// Writes back each attribute's own text, which must request no update, then a different one, which
// must. The second half needs a starting value other than "7" in the loaded tree.
TEST_F(RulerTest, ValueHandlersCompareBeforeTheyStore) {
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    layout();
    for (const char* name : {"label-shift", "step-major", "label-format"}) {
        SCOPED_TRACE(name);
        // The value makes a round trip through text, so the comparison in the handler has to hold
        // for what getAttributeString prints.
        const CString now = r->getAttributeString(CString(name));
        r->area->isAreaUpdateRequested = false;
        ASSERT_EQ(errorText(r->setAttribute(CString(name), now, true)), "");
        EXPECT_FALSE(r->area->isAreaUpdateRequested) << "an unchanged value";
        ASSERT_EQ(errorText(r->setAttribute(CString(name), CString("7"), true)), "");
        EXPECT_TRUE(r->area->isAreaUpdateRequested);
    }
}

// --- mapping -----------------------------------------------------------------------------------------

TEST(RulerScale, MapValueTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The plain rows follow minPos + t * (maxPos - minPos) with t = (value - min) / (max - min):
    // on the vertical ruler 100 + 0.25 * (0 - 100) = 75. The log row has t = log(100/10) /
    // log(1000/10) = 0.5. With power 2 the value 2 gives t = 4 and so 400, but -0.5 has to be
    // clamped before the power, since squaring it would give 0.25 and land at 25.
    struct Case {
        const char* what;
        double maxPos, minPos, min, max;
        bool log, waveform, invert;
        double power, value, want;
    } cases[] = {
        {"horizontal", 100, 0, 0, 1, false, false, false, 1, 0.25, 25},
        {"inverted", 100, 0, 0, 1, false, false, true, 1, 0.25, 75},
        {"waveform", 100, 0, 0, 1, false, true, false, 1, 0.25, 12.5},
        {"vertical: from the top", 0, 100, 0, 1, false, false, false, 1, 0.25, 75},
        {"log: t 0.5", 100, 0, 10, 1000, true, false, false, 1, 100, 50},
        {"power 2 below min clamps", 100, 0, 0, 1, false, false, false, 2, -0.5, 0},
        {"power 2 above max goes beyond", 100, 0, 0, 1, false, false, false, 2, 2, 400},
        // Ranges that map nothing land on minPos (a distance of 0 here, 100 on a vertical ruler).
        {"max equal to min", 100, 0, 5, 5, false, false, false, 1, 7, 0},
        {"max equal to min, vertical", 0, 100, 5, 5, false, false, false, 1, 7, 100},
        {"log with min 0", 100, 0, 0, 1000, true, false, false, 1, 100, 0},
        {"log with a negative bound", 100, 0, -10, 1000, true, false, false, 1, 100, 0},
        {"log of 0", 100, 0, 10, 1000, true, false, false, 1, 0, 0},
        {"no number", 100, 0, 0, 1, false, false, false, 1, nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRulerScale s;
        s.maxPos = c.maxPos;
        s.minPos = c.minPos;
        s.min = c.min;
        s.max = c.max;
        s.isLog = c.log;
        s.isWaveform = c.waveform;
        s.scalePower = c.power;
        const double d = s.mapValue(c.value, c.invert);
        // Equal bounds would divide by zero and a log of 0 or less is not finite, so this makes
        // sure that neither leaks out as a position.
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_NEAR(d, c.want, 1e-9);
    }
}

TEST_F(RulerTest, LabelSizeFollowsTheUIScale) {
    // Has to come before the ruler is made, because the expected size and spacing already include
    // the scale at init: 9 * 1.25 = 11.25, rounded to 11, and 11 * 1.2 = 13.2.
    setLayoutUIScale(1.25);
    CRuler* r = tree.make<CRuler>(main, CRuler::kTag, "scaled", {{"placement", "top"}, {"label-size", "9"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scale.labelSize, 11.0); // 11.25
    EXPECT_DOUBLE_EQ(r->scale.labelSpacing, 13.2);
    ASSERT_EQ(errorText(r->setAttribute(CString("label-size"), CString("10"), true)), "");
    EXPECT_EQ(r->scale.labelSize, 13.0); // 12.5, away from zero
    EXPECT_DOUBLE_EQ(r->scale.labelSpacing, 13.2) << "the spacing is set by init only";
}

// --- layout ------------------------------------------------------------------------------------------

TEST(RulerScale, SteppingPicksTheFirstPairWithRoom) {
    // The range is 60 units. Over 600 pixels a unit is 10 pixels: 1/3 would put minor ticks 10
    // pixels apart, under the spacing of 15.6, while 3/6 gives 30 and is taken. Over 100 pixels
    // even the minor ticks of 6/12 are just 10 pixels apart, yet this last pair is still used. The
    // ends 0 and -60 are not among the major ticks.
    struct Case {
        double length;
        std::vector<double> majors; // values of the major ticks
    } cases[] = {
        {100, {-12, -24, -36, -48}},
        {600, {-6, -12, -18, -24, -30, -36, -42, -48, -54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CRulerScale s;
        horizontal(s, -60, 0, c.length);
        s.labelSize = 13;
        // Set by hand as 1.2 * 13, the same ratio a ruler's init gives; a bare scale has no init
        // to do it.
        s.labelSpacing = 15.6;
        s.labelFormat = "%.0f";
        for (auto [minor, major] : {std::pair{1.0, 3.0}, {3.0, 6.0}, {6.0, 12.0}}) {
            CRulerStep* step = s.stepping.appendNew();
            step->minor = minor;
            step->major = major;
        }
        s.layout(false);
        std::vector<double> want;
        for (double v : c.majors)
            want.push_back(s.mapValue(v, false));
        // Compares doubles exactly and in order, so the ticks must come from the same mapValue and
        // run from max down to min.
        EXPECT_EQ(ticksOf(s, CRulerScale::kMajorTick), want);
        EXPECT_EQ(s.stepMinor, 0.0) << "the attribute steps are put back";
        EXPECT_EQ(texts(s)[0], "0");
        EXPECT_EQ(texts(s)[1], "-60");
    }
}

TEST(RulerScale, EndAndZeroLabels) {
    // No step is set, so just the ends and zero are labelled, in the order max, min, zero. Zero
    // gets its own label and end tick when it lies between the ends; for 0 .. 12 it is an end
    // already and is not repeated. The last row shows that these labels stay even when all of them
    // print the same text.
    struct Case {
        double min, max;
        std::vector<std::string> labels;
        std::vector<double> endTicks;
    } cases[] = {
        {-12, 12, {"12", "-12", "0"}, {100, 0, 50}},
        {0, 12, {"12", "0"}, {100, 0}},
        {-0.4, 0.4, {"0", "0", "0"}, {100, 0, 50}}, // "-0" reads "0"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min);
        CRulerScale s;
        horizontal(s, c.min, c.max, 100);
        s.labelSize = 13;
        s.labelFormat = "%.0f";
        s.layout(false);
        EXPECT_EQ(texts(s), c.labels);
        EXPECT_EQ(ticksOf(s, CRulerScale::kEndTick), c.endTicks);
    }
    // Nothing at all for 0 .. 0; one label for a collapsed ruler.
    CRulerScale none;
    horizontal(none, 0, 0, 100);
    none.layout(false);
    EXPECT_TRUE(none.labels.isEmpty());
    EXPECT_TRUE(none.ticks.isEmpty());
    CRulerScale collapsed;
    // With a length of 0 both ends fall on the same pixel, and the label of max is the one that is
    // kept.
    horizontal(collapsed, 1, 5, 0);
    collapsed.labelFormat = "%.0f";
    collapsed.layout(false);
    EXPECT_EQ(texts(collapsed), std::vector<std::string>{"5"});
}

TEST(RulerScale, LogarithmicFrequencyLabels) {
    CRulerScale s;
    horizontal(s, 20, 20000, 400);
    s.isLog = true;
    s.labelSize = 22;
    s.labelSpacing = 26.4;
    s.labelFormat = "%.0f";
    s.stepMinor = s.stepMajor = 1;
    s.layout(false);
    const std::vector<std::string> t = texts(s);
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], "20k");
    EXPECT_EQ(t[1], "20");
    // The range covers three decades in 400 pixels, about 133 pixels each, so 100, 1k and 10k land
    // near 93, 227 and 360, clear of the end labels and of one another.
    for (const char* grid : {"100", "1k", "10k"})
        EXPECT_TRUE(hasText(s, grid)) << grid;
    EXPECT_FALSE(s.ticks.find(CRulerScale::kEndTick) != nullptr) << "every tick of a log scale is of kind 0";
    // The grid lies inside the ruler and ends at 2: nothing at 1 on 0.5 .. 100.
    CRulerScale low;
    horizontal(low, 0.5, 100, 400);
    low.isLog = true;
    low.labelSize = 10;
    low.labelFormat = "%.0f";
    low.stepMinor = 1;
    low.layout(false);
    // On this scale 1 lies near 52 pixels and 2 near 105, so the half-pixel margin in the loop
    // cannot confuse the two.
    const double one = low.mapValue(1.0, false), two = low.mapValue(2.0, false);
    bool atTwo = false;
    for (double q : ticksOf(low, CRulerScale::kMinorTick)) {
        EXPECT_GT(std::fabs(q - one), 0.5) << "no tick at 1";
        if (std::fabs(q - two) < 1e-9) atTwo = true;
    }
    EXPECT_TRUE(atTwo);
}

TEST(RulerScale, TickPassesEndForUnusableSteps) {
    // Steps that could keep a tick walk from ending. Adding 1e-17 does not change a number near
    // 10, and doubles near 1e17 are 16 apart, so adding 1 to one of them gives the same number
    // again. The 1e-3 step does advance, but would take 1e9 steps to cross the range.
    struct Case {
        const char* what;
        double min, max, step;
    } cases[] = {
        {"zero", -10, 10, 0.0},
        {"not a number", -10, 10, std::numeric_limits<double>::quiet_NaN()},
        {"infinite", -10, 10, std::numeric_limits<double>::infinity()},
        {"below 2^-52", -10, 10, 1e-17},
        // A step far finer than the ruler: the walk ends after its bound of candidates.
        {"a million steps", 0, 1e6, 1e-3},
        {"a step the numbers cannot take", 1e17, 1e17 + 1000, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRulerScale s;
        horizontal(s, c.min, c.max, 200);
        s.labelSize = 10;
        s.labelFormat = "%.1f";
        s.stepMinor = s.stepMajor = c.step;
        s.layout(false);
        // The two end labels do not depend on the step and must survive an unusable one.
        EXPECT_GE(s.labels.count(), 2);
        int32_t ticks = 0;
        for (auto it = s.ticks.first(); it; ++it)
            ticks += it.value().count();
        // The minor and the major pass may each contribute up to the bound, and the 3 stands for
        // the end ticks of max, min and zero.
        EXPECT_LE(ticks, 2 * CRulerScale::kMaxTickCandidates + 3);
    }
}

TEST(RulerScale, FormatLabelIsCheckedAndBounded) {
    // A text that rounds to "-0" loses its sign, while -0.6 rounds to a real "-1". The "k" form
    // goes by the value and not by the printed text: 999.9 is below 1000 and stays "1000". -12.25
    // is an exact tie and goes to the even digit, "-12.2". Conversions that do not take a double
    // must not reach printf, since "%s" and "%n" would use the argument as a pointer.
    struct Case {
        double value;
        double log;
        const char* format;
        const char* want;
    } cases[] = {
        {-0.4, 0, "%.0f", "0"},
        {-0.6, 0, "%.0f", "-1"},
        {20000, 1, "%.0f", "20k"},
        {999.9, 1, "%.0f", "1000"},
        {-12.25, 0, "%0.1f dB", "-12.2 dB"},
        {5, 0, "%s%s%n", "5"}, // refused: written as "%g" would
        {5, 0, "%d", "5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(CRulerScale::formatLabel(c.value, c.log, CString(c.format), nullptr, 0, 1)), c.want)
            << c.format;
    // The number alone would print about 400 characters, with 300 literal ones after it, so the
    // result has to be cut to stay within 128.
    const std::string longFormat = "%99.99f" + std::string(300, 'x');
    EXPECT_LE(CRulerScale::formatLabel(-7e300, 1, CString(longFormat.c_str()), nullptr, 0, 1).length(), 128);
}

TEST(RulerScale, DuplicateLabelsKeepTheClosestValue) {
    // 0 .. 2.4 stepped by 0.25 with "%.0f": 2.25 .. 1.5 print "2" and 0.5, 0.25 print "0" (end texts);
    // 1.25, 1 and 0.75 print "1".
    CRulerScale s;
    horizontal(s, 0, 2.4, 600);
    s.labelSize = 10;
    s.labelFormat = "%.0f";
    // A pixel distance of 0.25 * 250 = 62.5 between steps leaves ample room for labels of size 10,
    // so a label can be missing here because of its text, not for lack of space.
    s.stepMinor = s.stepMajor = 0.25;
    s.layout(false);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"2", "0", "1"}));
    EXPECT_NEAR(s.labels[2]->position, s.mapValue(1.0, false), 1e-9)
        << "of the values that print \"1\", 1 is closest";
}

TEST(RulerScale, LineCountLabels) {
    // Five lines divide the ruler at every 0.25 of h. When just the upper half is visible, three
    // of them remain, and the lines halfway between, 0.625 and 0.875, are added as kind 0 to bring
    // the count back to five. They follow the original lines in the list.
    struct Case {
        double from, to;
        std::vector<double> h;
        std::vector<int32_t> kinds;
    } cases[] = {
        {0, 100, {0, 0.25, 0.5, 0.75, 1}, {1, 1, 1, 1, 1}},
        {0, 50, {0.5, 0.75, 1, 0.625, 0.875}, {1, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        CRulerScale s;
        horizontal(s, 0, 1, 100);
        s.maxPos = 0;
        s.minPos = 100; // a vertical ruler: h 1 at the top
        s.visibleFrom = c.from;
        s.visibleTo = c.to;
        s.lineCount = 5;
        s.layout(true);
        ASSERT_EQ(s.labels.count(), int32_t(c.h.size()));
        for (size_t i = 0; i < c.h.size(); i++) {
            EXPECT_NEAR(s.labels[int32_t(i)]->position, 100 * (1 - c.h[i]), 1e-9) << i;
            EXPECT_EQ(u8(s.labels[int32_t(i)]->text), "?");
            const std::vector<double> ofKind = ticksOf(s, c.kinds[i]);
            // The search is by exact equality, so a label and its tick must hold the same double,
            // not two separately computed ones.
            EXPECT_NE(std::find(ofKind.begin(), ofKind.end(), s.labels[int32_t(i)]->position), ofKind.end())
                << i;
        }
    }
}

TEST(RulerScale, LabelTextsKeepTheDecimalPointUnderACommaLocale) {
    // Builds the same scale from scratch on each call, so the two results can differ through the
    // locale alone.
    auto build = [](std::vector<std::string>& out) {
        CRulerScale s;
        horizontal(s, -2.5, 2.5, 300);
        s.labelSize = 20;
        s.labelFormat = "%0.1f";
        s.stepMinor = 0.5;
        s.stepMajor = 1;
        s.layout(false);
        out = texts(s);
    };
    std::vector<std::string> plain, comma;
    build(plain);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "-1.5"), plain.end());
    // Created after the plain texts are built, since they are the reference the comma run is
    // compared with.
    CommaNumericLocale locale;
    if (!locale.usable) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    char check[16];
    // Shows that printf itself really writes a comma now. Without this proof the comparison below
    // would pass even if the locale had no effect.
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5") << "the comma locale is in force";
    build(comma);
    EXPECT_EQ(comma, plain);
}

// --- update ------------------------------------------------------------------------------------------

TEST(RulerUpdate, SnapRoundsToATenthThenToAPixel) {
    // The two roundings differ from a single one: 2.46 becomes 2.5 and then 3, where rounding
    // straight to a pixel would give 2. 2.44 becomes 2.4 and then 2. Halves go away from zero on
    // both sides.
    struct Case {
        double v;
        int32_t want;
    } cases[] = {{2.44, 2}, {2.46, 3}, {-2.46, -3}, {2.5, 3}, {-2.5, -3}, {0.04, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(rulerSnap(c.v), c.want) << c.v;
    EXPECT_EQ(rulerSnap(std::numeric_limits<double>::quiet_NaN()), 0);
    // Converting a double outside the int32_t range is undefined in C++, so the value has to be
    // limited first. The test asks for a large number of the right sign and leaves the exact limit
    // open.
    EXPECT_GT(rulerSnap(1e300), 1000000);
    EXPECT_LT(rulerSnap(-1e300), -1000000);
}

TEST_F(RulerTest, LeftRulerFollowsItsGraph) {
    layout();
    CRuler* r = ruler();
    CView* graph = tree.find<CView>("ui.main.box.graph");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(r->isVertical);
    EXPECT_EQ(r->area->totalRect.width, 30.0);
    const CAreaRect T = graph->area->totalRect;
    ASSERT_EQ(T.height, 200.0);
    EXPECT_EQ(r->scale.maxPos, 0.0);
    // One less than the height of 200, so that the hairline of min falls on the last pixel row of
    // the graph and not below it. The middle value 5 is therefore at 199 / 2 = 99.5.
    EXPECT_EQ(r->scale.minPos, 199.0);
    // Ends 10 and 0, ticks every 1 (minor) and 5 (major): the tick of 5 at the middle.
    const double q5 = r->scale.mapValue(5.0, false);
    EXPECT_DOUBLE_EQ(q5, 99.5);
    bool found = false;
    // Hairline points are not relative to the ruler: x starts at the graph's clip rectangle and y
    // is the scale distance plus the graph's top, both snapped to whole pixels.
    for (const CRulerHairlinePoint& p : r->hairlines.find(CRulerScale::kMajorTick)->value)
        if (p.x == rulerSnap(graph->area->clipRect.x) && p.y == rulerSnap(q5 + T.y)) found = true;
    EXPECT_TRUE(found);
    // The labels stand on the ruler's left of the graph, one per label record, titled with the text.
    ASSERT_EQ(r->labelViews.count(), r->scale.labels.count());
    EXPECT_EQ(u8(r->labelViews[0]->getAttributeString(CString("title"))), "10");
    EXPECT_EQ(u8(r->labelViews[0]->getAttributeString(CString("tab-group"))), "") << "the ruler has none";
    EXPECT_EQ(u8(r->labelViews[0]->getAttributeString(CString("text-alignment-v"))), "center");
    EXPECT_EQ(r->labelViews[0]->opacity, 1.0);
}

TEST_F(RulerTest, LabelViewsAreReusedAndTitlesSetOnlyWhenChanged) {
    CObject* box = tree.find<CObject>("ui.main.box");
    ASSERT_NE(box, nullptr);
    CRuler* r = tree.make<CRuler>(box, CRuler::kTag, "lines",
                                  {{"placement", "right"},
                                   {"height", "full"},
                                   {"ruler-size", "20"},
                                   {"ruled-view", "^graph"},
                                   {"min-max", "^^range"},
                                   {"label-tag", "test:ruler-label"},
                                   {"is-show-labels", "true"},
                                   {"label-size", "10"},
                                   {"line-count", "3"}});
    ASSERT_NE(r, nullptr);
    layout();
    // Writes the scale's field directly, which goes past the attribute handler and its update
    // request. That is why requestUpdate() has to be called before the layout.
    auto relayout = [&](int32_t lines) {
        r->scale.lineCount = lines;
        r->requestUpdate();
        layout();
    };
    auto labelChildren = [&] {
        int32_t n = 0;
        // Counts the real children by name prefix (rfind from position 0 matches at the start
        // only), as labelViews alone would not reveal views that were made twice or left behind.
        for (int32_t i = 0; i < r->childCount(); i++)
            if (u8(r->child(i)->name()).rfind("label", 0) == 0) n++;
        return n;
    };
    ASSERT_EQ(r->labelViews.count(), 3);
    EXPECT_EQ(labelChildren(), 3);
    relayout(5);
    ASSERT_EQ(r->labelViews.count(), 5);
    EXPECT_EQ(labelChildren(), 5) << "exactly two new label views";
    EXPECT_EQ(r->labelViews[3]->getAttributeInt(CString("element")), 3);
    EXPECT_EQ(r->labelViews[4]->getAttributeInt(CString("element")), 4);
    relayout(3);
    // Surplus views are kept for reuse and hidden by opacity, so labelViews can be longer than the
    // scale's label list. Code that walks it must not assume a label for each view.
    EXPECT_EQ(r->labelViews.count(), 5);
    EXPECT_EQ(r->labelViews[3]->opacity, 0.0);
    EXPECT_EQ(r->labelViews[4]->opacity, 0.0);
    EXPECT_EQ(r->labelViews[2]->opacity, 1.0);
    // An identical update sets no title: a title changed behind the ruler's back stays.
    ASSERT_EQ(errorText(r->labelViews[0]->setAttribute(CString("title"), CString("mark"), true)), "");
    r->requestUpdate();
    layout();
    EXPECT_EQ(u8(r->labelViews[0]->getAttributeString(CString("title"))), "mark");
    EXPECT_EQ(labelChildren(), 5);
}

TEST_F(RulerTest, LabelsOffAndFailures) {
    layout();
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    r->isShowLabels = false;
    r->requestUpdate();
    layout();
    EXPECT_TRUE(r->scale.labels.isEmpty());
    EXPECT_FALSE(r->hairlines.isEmpty()) << "hairlines are still built";
    for (CView* v : r->labelViews)
        EXPECT_EQ(v->opacity, 0.0);
    // With the labels off, the answer hangs on the hairlines: true while they are shown, false
    // once they are switched off as well.
    EXPECT_TRUE(r->prepareContent(1));
    r->isShowHairlines = false;
    EXPECT_FALSE(r->prepareContent(2));
    // A template that makes no view.
    r->isShowLabels = true;
    r->labelTag = "test:not-a-view";
    // Both lists are emptied so that the update has to make a label from the new tag; with the old
    // views still there it could reuse them and never meet the failure.
    r->labelViews.resize(0);
    r->labelTexts.resize(0);
    // Called directly rather than through a layout, so the test sees the error of the update
    // itself.
    const std::string e = errorText(r->update(r->area->totalRect, r->area->clipRect));
    EXPECT_NE(e.find("Unable to create a label."), std::string::npos) << e;
    // Without its ruled view the update changes nothing.
    r->labelTag = "test:ruler-label";
    // Setting a path that leads to no view is not an error in itself, and neither is the update
    // that follows: it returns early and leaves the earlier hairlines in place.
    ASSERT_EQ(errorText(r->setAttribute(CString("ruled-view"), CString("^nothing"), true)), "");
    const int32_t kinds = r->hairlines.count();
    EXPECT_EQ(errorText(r->update(r->area->totalRect, r->area->clipRect)), "");
    EXPECT_EQ(r->hairlines.count(), kinds);
}

TEST_F(RulerTest, HintNamesTheActiveChannels) {
    // Made before the ruler, whose "^routing" path refers to it by name. As long as the list is
    // empty, the hint shows "N/A".
    CValueList* names = tree.make<CValueList>(main, "test:value-list", "routing");
    ASSERT_NE(names, nullptr);
    CRuler* r = tree.make<CRuler>(main, CRuler::kTag, "channels",
                                  {{"placement", "top"},
                                   {"is-export-channels-to-hint", "true"},
                                   {"audio-routing-labels", "^routing"},
                                   {"hint", "Channels in the selected channel group: %s"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u8(r->hint), "Channels in the selected channel group: N/A");
    CStringArray values;
    for (const char* v : {"L", "R%s", "C"})
        values.appendNew(CString(v));
    // The ruler is not touched here: changing the list is enough to refresh its hint. The name
    // "R%s" must come out unchanged, so the inserted text cannot itself be treated as a format.
    ASSERT_EQ(errorText(names->setValues(values)), "");
    EXPECT_EQ(u8(r->hint), "Channels in the selected channel group: L, R%s, C")
        << "inserted names are not scanned";
    // Without the export the event changes nothing.
    CRuler* plain =
        tree.make<CRuler>(main, CRuler::kTag, "plain", {{"placement", "top"}, {"hint", "fixed %s"}});
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(errorText(plain->runEvent(CString("update-hint"))), "");
    EXPECT_EQ(u8(plain->hint), "fixed %s");
}

// --- look --------------------------------------------------------------------------------------------

TEST(RulerGolden, DecibelAndFrequencyRulers) {
    ScaleTree tree;
    CView* main = tree.load("ruler_golden");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    r.frame(); // the label views' texts laid out in the first frame
    auto* db = tree.find<CRuler>("ui.main.db-box.graph.ruler");
    auto* hz = tree.find<CRuler>("ui.main.hz-box.graph.ruler");
    ASSERT_NE(db, nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(texts(db->scale)[0], "0");
    EXPECT_EQ(texts(db->scale)[1], "-60");
    EXPECT_EQ(texts(hz->scale)[0], "20k");
    EXPECT_EQ(texts(hz->scale)[1], "20");
    // Hairlines of all three kinds, inside the ruler at the graph's top edge.
    EXPECT_EQ(db->hairlines.count(), 3);
    EXPECT_EQ(db->hairlines.first().value()[0].y, int32_t(db->area->totalRect.y));
    // Comes last, after two frames, so that the picture includes the label texts; the checks above
    // tell a wrong scale apart from a mere difference in drawing.
    checkGolden(r, 340, 150, "rulers");
}

} // namespace

} // namespace test_Ruler
