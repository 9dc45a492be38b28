// The scroller bar ("ui:scroller-bar") on scrollable views: clamping and writing back offset and
// ratio, the 40-pixel minimum thumb that moves at half speed, zooming about the centre, timed
// scrolling, the wheel, snapshots (also without a scrolled view), and the painted look of a
// vertical bar in its normal, hovered and pressed states with the real-range strip
// (tests/ui/golden/scroller-bars.png).
#include <gtest/gtest.h>

#include "ScaleTestSupport.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CUIParam.h"

namespace test_ScrollerBar {

using namespace scaletest;

namespace {

class ScrollerBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = tree.load("scroller_bars");
        ASSERT_NE(main, nullptr);
        layout();
        plain = tree.find<CScrollerBar>("ui.main.plain.scroller-h.bar");
        zoom = tree.find<CScrollerBar>("ui.main.zoom.scroller-h.bar");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(zoom, nullptr);
    }
    void layout() { ASSERT_EQ(errorText(main->area->layout()), ""); }
    static double viewOffset(CScrollerBar* bar) {
        return bar->scrolledView.resolve()->getAttributeDouble(CString("offset-x"));
    }
    static void run(CScrollerBar* bar, const char* event, const char* attribute = nullptr, double value = 0) {
        CAttrMap a;
        if (attribute != nullptr) a.setDouble(attribute, value);
        ASSERT_EQ(errorText(bar->runEvent(CString(event), a)), "") << event;
    }

    ScaleTree tree;
    CView* main = nullptr;
    CScrollerBar* plain = nullptr;
    CScrollerBar* zoom = nullptr;
};

TEST_F(ScrollerBarTest, FollowsTheViewAndClampsTheOffset) {
    EXPECT_EQ(plain->barLength(), 400.0);
    EXPECT_DOUBLE_EQ(plain->ratio, 0.25);
    EXPECT_DOUBLE_EQ(plain->offset, 0.5);
    struct Case {
        double value, want;
    } cases[] = {{-0.3, 0.0}, {5.0, 0.75}, {0.4, 0.4}, {2.0, 0.75}, {-1.0, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(plain->setOffset(c.value, true, true)), "");
        EXPECT_DOUBLE_EQ(plain->offset, c.want) << c.value;
        EXPECT_NEAR(viewOffset(plain), c.want, 1e-6) << "written back";
    }
    // "scroll" takes the same path.
    run(plain, "scroll", "offset", 2);
    EXPECT_DOUBLE_EQ(plain->offset, 0.75);
    // The view's own change comes back through "update-scroller".
    ASSERT_EQ(errorText(plain->scrolledView.resolve()->setAttributeDouble(CString("offset-x"), 0.125, true)),
              "");
    layout();
    EXPECT_NEAR(plain->offset, 0.125, 1e-6);
}

TEST_F(ScrollerBarTest, ShortThumbIsEnlargedAndMovesAtHalfSpeed) {
    ASSERT_EQ(errorText(plain->setOffset(0.0, true, true)), "");
    ASSERT_EQ(errorText(plain->setRatio(0.01, 0, true)), "");
    EXPECT_DOUBLE_EQ(plain->ratio, 0.01);
    EXPECT_DOUBLE_EQ(plain->thumbLength, 0.1) << "40 of 400 pixels";
    ASSERT_EQ(errorText(plain->setOffset(0.0, true, true)), "");
    const double start = plain->thumbStart;
    ASSERT_EQ(errorText(plain->setOffset(0.02, true, true)), "");
    EXPECT_NEAR(plain->thumbStart - start, 0.01, 1e-12) << "half the scroll";
    // The window reaches the thumb's end: from there the thumb is pushed along.
    ASSERT_EQ(errorText(plain->setOffset(0.2, true, true)), "");
    EXPECT_NEAR(plain->thumbStart + plain->thumbLength, 0.21, 1e-12);
    // The middle part spans the whole thumb of a bar without grips.
    EXPECT_NEAR(plain->partRects[CScrollerBar::kPartMiddle].x, plain->thumbStart * 400, 1e-9);
    EXPECT_NEAR(plain->partRects[CScrollerBar::kPartMiddle].width, 40, 1e-9);
    EXPECT_EQ(plain->partRects[CScrollerBar::kPartEndGrip].width, 0.0);
}

TEST_F(ScrollerBarTest, ZoomKeepsTheCentreOrPinsTheEnd) {
    struct Case {
        double offset, want;
    } cases[] = {{0.45, 0.4}, {0.3, 0.1}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(zoom->setRatio(0.2, 0, true)), "");
        ASSERT_EQ(errorText(zoom->setOffset(c.offset, true, true)), "");
        ASSERT_EQ(errorText(zoom->setRatio(0.6, 0, true)), "");
        EXPECT_NEAR(zoom->offset, c.want, 1e-12) << c.offset;
        EXPECT_DOUBLE_EQ(zoom->ratio, 0.6);
        EXPECT_NEAR(zoom->scrolledView.resolve()->getAttributeDouble(CString("ratio-x")), 0.6, 1e-6);
    }
    // Below the view's minimum ratio and above 1 the ratio stops.
    ASSERT_EQ(errorText(zoom->setRatio(0.0, 0, true)), "");
    EXPECT_DOUBLE_EQ(zoom->ratio, 1e-4);
    ASSERT_EQ(errorText(zoom->setRatio(3.0, 0, true)), "");
    EXPECT_DOUBLE_EQ(zoom->ratio, 1.0);
    // "change-ratio-by" zooms only a resizeable bar.
    const double before = plain->ratio;
    run(plain, "change-ratio-by", "delta", 0.2);
    EXPECT_EQ(plain->ratio, before);
    run(zoom, "change-ratio-by", "delta", -0.5);
    EXPECT_DOUBLE_EQ(zoom->ratio, 0.5);
}

TEST_F(ScrollerBarTest, TimedScrollingStepsAfterTheDelay) {
    ASSERT_NE(plain->scrollTimer, nullptr);
    EXPECT_EQ(plain->scrollTimer->getAttributeDouble(CString("fps")), 20.0);
    ASSERT_EQ(errorText(plain->setOffset(0.0, true, true)), "");
    // Before any "scroll-start" a tick makes no step.
    run(plain, "scroll-timer");
    EXPECT_EQ(plain->offset, 0.0);
    auto tick = [&] { ASSERT_EQ(errorText(plain->scrollTimer->fireEvent(CString("tick"), false)), ""); };
    run(plain, "scroll-start", "delta", 0.5);
    EXPECT_NEAR(plain->offset, 0.05, 1e-12) << "the first step at once";
    for (int i = 0; i < 4; i++) {
        tick();
        EXPECT_NEAR(plain->offset, 0.05, 1e-12) << "delay tick " << i;
    }
    for (int i = 2; i <= 4; i++) {
        tick();
        EXPECT_NEAR(plain->offset, 0.05 * i, 1e-12);
    }
    run(plain, "scroll-stop");
    tick();
    EXPECT_NEAR(plain->offset, 0.2, 1e-12) << "stopped";
    EXPECT_EQ(plain->scrollDelay, 0);
}

TEST_F(ScrollerBarTest, WheelScrollsOrZoomsATenth) {
    CAttrMap wheel;
    wheel.setInt("delta", 1);
    wheel.setDouble("x", -50);
    wheel.setDouble("y", 5);
    ASSERT_EQ(errorText(plain->runEvent(CString("mouse-wheel"), wheel)), "");
    EXPECT_NEAR(plain->offset, 0.4, 1e-12);
    wheel.setInt("delta", -1);
    ASSERT_EQ(errorText(plain->runEvent(CString("mouse-wheel"), wheel)), "");
    EXPECT_NEAR(plain->offset, 0.5, 1e-12);
    ASSERT_EQ(errorText(zoom->runEvent(CString("mouse-wheel"), wheel)), "");
    EXPECT_NEAR(zoom->ratio, 0.15, 1e-12);
    EXPECT_NEAR(zoom->offset, 0.55, 1e-12) << "about the centre";
}

TEST_F(ScrollerBarTest, SnapshotsSwapTheLiveView) {
    ASSERT_EQ(errorText(zoom->setOffset(0.6, true, true)), "");
    run(zoom, "switch-snapshot");
    layout();
    EXPECT_NEAR(zoom->offset, 0.0, 1e-6);
    EXPECT_NEAR(zoom->ratio, 1.0, 1e-6) << "the whole content first";
    run(zoom, "switch-snapshot");
    layout();
    EXPECT_NEAR(zoom->offset, 0.6, 1e-6);
    EXPECT_NEAR(zoom->ratio, 0.25, 1e-6);
    // Without a scrolled view nothing is read or written.
    auto* lonely = tree.find<CScrollerBar>("ui.main.lonely.bar");
    ASSERT_NE(lonely, nullptr);
    run(lonely, "switch-snapshot");
    EXPECT_EQ(lonely->snapshotIndex, 0);
    EXPECT_EQ(lonely->snapshots[0].ratio, 1.0);
    run(lonely, "scroll", "offset", 0.5);
    EXPECT_EQ(lonely->offset, 0.0);
}

TEST_F(ScrollerBarTest, UIParametersMirrorOffsetAndRatio) {
    auto* bar = tree.find<CScrollerBar>("ui.main.mirrored.scroller-h.bar");
    auto* offsetParam = tree.find<CUIParam>("ui.main.mirrored.scroller-h.bar.ui-param-offset");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(offsetParam, nullptr);
    CView* view = bar->scrolledView.resolve();
    ASSERT_NE(view, nullptr);
    // Bound: the parameters' values went to the view, and the bar follows.
    EXPECT_NEAR(view->getAttributeDouble(CString("ratio-x")), 0.5, 1e-6);
    EXPECT_NEAR(view->getAttributeDouble(CString("offset-x")), 0.25, 1e-6);
    EXPECT_NEAR(bar->offset, 0.25, 1e-6);
    EXPECT_NEAR(bar->ratio, 0.5, 1e-6);
    // The bar writes back to the parameter ...
    ASSERT_EQ(errorText(bar->setOffset(0.4, true, true)), "");
    EXPECT_NEAR(offsetParam->getNormalizedValue(0)[0], 0.4, 1e-4);
    // ... and a parameter set from outside moves the view.
    ASSERT_EQ(errorText(offsetParam->setAttribute(CString("shared-attribute-value"), CString("0.1"), true)),
              "");
    layout();
    EXPECT_NEAR(view->getAttributeDouble(CString("offset-x")), 0.1, 1e-6);
    EXPECT_NEAR(bar->offset, 0.1, 1e-6);
}

// --- look --------------------------------------------------------------------------------------------

TEST(ScrollerBarGolden, NormalHoveredAndPressedWithTheRealRange) {
    ScaleTree tree;
    CView* main = tree.load("scroller_golden");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    CScrollerBar* bars[3] = {tree.find<CScrollerBar>("ui.main.v1.scroller-v.bar"),
                             tree.find<CScrollerBar>("ui.main.v2.scroller-v.bar"),
                             tree.find<CScrollerBar>("ui.main.v3.scroller-v.bar")};
    for (CScrollerBar* bar : bars) {
        ASSERT_NE(bar, nullptr);
        EXPECT_NEAR(bar->ratio, 0.05, 1e-6);
        EXPECT_NEAR(bar->offset, 0.3, 1e-6);
        EXPECT_DOUBLE_EQ(bar->thumbLength, 0.2) << "40 of 200 pixels";
    }
    // The real range: offset x 200 along the bar, the middle fifth across it.
    const CDrawSlot* strip = bars[0]->drawSlots[bars[0]->realRangeSlot];
    const CAreaRect& t = bars[0]->area->totalRect;
    const double got[4] = {strip->slotX - t.x, strip->slotY - t.y, strip->slotWidth, strip->slotHeight};
    const double want[4] = {4, 60, 2, 10};
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(got[k], want[k], 1e-4) << k; // the view keeps offset and ratio in single precision
    CAttrMap over;
    over.setDouble("x", 5);
    over.setDouble("y", 80);
    over.setInt("button", 63);
    ASSERT_EQ(errorText(bars[1]->runEvent(CString("mouse-move"), over)), "");
    EXPECT_EQ(bars[1]->hoveredPart, CScrollerBar::kPartMiddle);
    ASSERT_EQ(errorText(bars[2]->runEvent(CString("mouse-move"), over)), "");
    ASSERT_EQ(errorText(bars[2]->runEvent(CString("mouse-press"), over)), "");
    EXPECT_EQ(bars[2]->pressedPart, CScrollerBar::kPartMiddle);
    r.frame();
    checkGolden(r, 160, 220, "scroller-bars");
    ASSERT_EQ(errorText(bars[2]->runEvent(CString("mouse-release"), over)), "");
    EXPECT_EQ(bars[2]->pressedPart, -1);
}

} // namespace

} // namespace test_ScrollerBar
