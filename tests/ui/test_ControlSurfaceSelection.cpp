// The control surface's hit tests and selection: drawn points (the one on top wins, half-open hit
// rectangles), segments (6-pixel reach, 12-pixel end zones), toggling and segment picks, stepping
// through the points, the selection area, publishing to "ui-param-sel", the question the value
// controls ask (isParamElementSelected), slider resets and held parameter updates.
#include <gtest/gtest.h>

#include "SurfaceTestSupport.h"

namespace test_ControlSurfaceSelection {

using namespace surfacetest;

namespace {

class SurfaceSelection : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        bands({{0.1, 0.2}, {0.5, 0.6}, {0.9, 0.3}});
    }
    std::vector<std::pair<int, int>> selected() const {
        std::vector<std::pair<int, int>> out;
        for (const CSurfacePair& p : surface->selection)
            out.emplace_back(p.layer, p.point);
        return out;
    }
};

using Pairs = std::vector<std::pair<int, int>>;

} // namespace

TEST_F(SurfaceSelection, PointHitsPreferTheNearestAndOnEqualDistanceTheOneOnTop) {
    addDrawn(surface, 0, 0, 50, 50);
    addDrawn(surface, 0, 1, 50, 50);
    addDrawn(surface, 0, 2, 58, 50);
    struct Case {
        double x, y;
        bool byX;
        int32_t hit;
    } cases[] = {
        {50, 50, false, 1},  // equal distance: the later (drawn on top)
        {55, 50, false, 2},  // right edge of points 0 and 1: only point 2 holds it
        {45, 45, false, 1},  // left/top edge of the rectangle: inside
        {55, 55, false, -1}, // right/bottom edge of points 0 and 1, bottom edge of point 2
        {63, 50, false, -1}, // right edge of point 2
        {200, 0, true, 2},   // by x only: no rectangle test
    };
    for (const Case& c : cases)
        EXPECT_EQ(surface->findDrawnPoint(c.x, c.y, false, c.byX), c.hit) << c.x << "," << c.y;
    // Only pickable layers when asked: a layer that is not editable has no hits.
    surface->layer(0)->isEditable = false;
    EXPECT_EQ(surface->findDrawnPoint(50, 50, true, false), -1);
    EXPECT_EQ(surface->findDrawnPoint(50, 50, false, false), 1);
}

TEST_F(SurfaceSelection, SegmentsReachSixPixelsAndLeaveTheEndsToThePoints) {
    addSegment(surface, {0, 0}, {0, 1}, 0, 100, 200, 100);
    struct Case {
        double x, y;
        int32_t hit;
    } cases[] = {{100, 105.9, 0}, {100, 106, -1}, {100, 94.1, 0}, {11, 101, -1}, {189, 99, -1}, {13, 101, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(surface->findSegment(c.x, c.y, true), c.hit) << c.x << "," << c.y;
    double at[2] = {0, 0};
    EXPECT_NEAR(surface->segmentPosition(50, 103, 0, at), 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(at[1], 100.0);
}

TEST_F(SurfaceSelection, ClicksSelectTogglesRemoveAndSegmentsSelectBothEnds) {
    addDrawn(surface, 0, 0, 20, 20);
    addDrawn(surface, 0, 1, 100, 20);
    addDrawn(surface, 0, 2, 180, 20);
    addSegment(surface, {0, 1}, {0, 2}, 100, 20, 180, 20);
    ASSERT_EQ(errorText(surface->hitTestAndSelect(20, 20, false, true)), "");
    EXPECT_DOUBLE_EQ(bridge("sel")->at(0), 1.0); // point 0 + 1 published
    ASSERT_EQ(errorText(surface->hitTestAndSelect(100, 20, true, true)), "");
    EXPECT_EQ(selected(), (Pairs{{0, 0}, {0, 1}}));
    // Toggling a selected point that is the current band clears "ui-param-sel".
    surface->currentLayer = 0;
    surface->currentPoint = 0;
    ASSERT_EQ(errorText(surface->hitTestAndSelect(20, 20, true, true)), "");
    EXPECT_EQ(selected(), (Pairs{{0, 1}}));
    EXPECT_DOUBLE_EQ(bridge("sel")->at(0), 0.0);
    EXPECT_EQ(surface->secondarySelection.count(), 1);
    // A segment pick adds both ends (not as clicked points) and keeps the rest.
    ASSERT_EQ(errorText(surface->hitTestAndSelect(140, 22, false, true)), "");
    EXPECT_EQ(surface->clickedSegment, 0);
    EXPECT_EQ(selected(), (Pairs{{0, 1}, {0, 2}}));
    EXPECT_EQ(surface->secondarySelection.count(), 0);
    EXPECT_EQ(surface->segmentEnds.count(), 2);
    EXPECT_TRUE(surface->pointDrag.isLockX);
    EXPECT_TRUE(surface->isOverSelectedPoint(180, 20));
    EXPECT_FALSE(surface->isOverSelectedPoint(20, 20));
    // Hidden points cannot be selected.
    surface->layer(0)->arePointsHidden = true;
    surface->clearSelection(false);
    surface->selectPoint(CSurfacePair{0, 0}, true);
    EXPECT_TRUE(surface->selection.isEmpty());
}

TEST_F(SurfaceSelection, SteppingWrapsAndStartsAtTheActiveLayer) {
    addDrawn(surface, 0, 2, 180, 20);
    addDrawn(surface, 0, 0, 20, 20);
    addDrawn(surface, 0, 1, 100, 20);
    surface->selectNeighbour(1); // no current band: point 0 of the active layer
    EXPECT_EQ(selected(), (Pairs{{0, 0}}));
    surface->selectNeighbour(-1);
    EXPECT_EQ(selected(), (Pairs{{0, 0}}));
    surface->currentLayer = 0;
    surface->currentPoint = 2;
    surface->selectNeighbour(1); // the last from left to right wraps to the first
    EXPECT_EQ(selected(), (Pairs{{0, 0}}));
    EXPECT_DOUBLE_EQ(bridge("sel")->at(0), 1.0);
    surface->currentPoint = 0;
    surface->selectNeighbour(-1);
    EXPECT_EQ(selected(), (Pairs{{0, 2}}));
    // The "sel-next" event steps too, except in simple-xy mode.
    surface->currentPoint = 1;
    ASSERT_EQ(errorText(surface->runEvent(CString("sel-next"))), "");
    EXPECT_EQ(selected(), (Pairs{{0, 2}}));
    ASSERT_EQ(errorText(curve->runEvent(CString("sel-next"))), "");
    EXPECT_TRUE(curve->selection.isEmpty());
}

TEST_F(SurfaceSelection, ValueControlsChangeOnlySelectedElements) {
    CUIParam* y = surface->layer(0)->uiParamY;
    CUIParam* x = surface->layer(0)->uiParamX;
    EXPECT_TRUE(surface->isParamElementSelected(y, 2)); // nothing selected: everything counts
    surface->selectPoint(CSurfacePair{0, 1}, true);
    EXPECT_TRUE(surface->isParamElementSelected(y, 1));
    EXPECT_FALSE(surface->isParamElementSelected(y, 2));
    EXPECT_FALSE(surface->isParamElementSelected(x, 1)); // x is no parameter the question covers
    CParamElementSelection* asked = surface;
    EXPECT_TRUE(asked->isParamElementSelected(y, 1));
}

TEST_F(SurfaceSelection, SelectionAreaGrowsBySevenPixelsUnlessEmpty) {
    surface->selectionArea = {10, 10, 10, 10};
    EXPECT_TRUE(surface->isInSelectionArea(3, 3));
    EXPECT_TRUE(surface->isInSelectionArea(26.9, 26.9));
    EXPECT_FALSE(surface->isInSelectionArea(27, 20));
    surface->selectionArea = {10, 10, 0, 10};
    EXPECT_FALSE(surface->isInSelectionArea(10, 12));
}

TEST_F(SurfaceSelection, HoverFindsPointsThenSegmentsThenSliders) {
    addDrawn(surface, 0, 0, 20, 20);
    addSegment(surface, {0, 0}, {0, 1}, 20, 20, 180, 20);
    surface->sliderCount = 1;
    surface->sliderTable[0].x = 0;
    surface->sliderTable[0].y = 0;
    surface->sliderTable[0].width = 300;
    surface->sliderTable[0].height = 40;
    surface->sliderTable[0].pair = CSurfacePair{0, 2};
    surface->updateHover(21, 21);
    EXPECT_EQ(surface->hoverPoint, 0);
    EXPECT_EQ(surface->hoverSegment, -1);
    EXPECT_EQ(surface->hoverSliderPoint, 2);
    surface->updateHover(100, 22);
    EXPECT_EQ(surface->hoverPoint, -1);
    EXPECT_TRUE(surface->hoverPairs.isEmpty());
    EXPECT_EQ(surface->hoverSegment, 0);
}

TEST_F(SurfaceSelection, SliderResetsTheHitPointsElementsAndTheLinkedLayers) {
    addDrawn(surface, 0, 1, 100, 20);
    surface->resetSliderPoint(100, 20, false);
    EXPECT_TRUE(bridgeLog().empty()); // not in slider mode
    ASSERT_EQ(errorText(surface->setAttribute(CString("is-slider-mode"), CString("true"), true)), "");
    surface->hoverPairs.append(CSurfacePair{0, 1});
    surface->resetSliderPoint(100, 20, true); // the layer links itself: reset twice
    EXPECT_EQ(bridgeLog("x "), (std::vector<std::string>{"x reset 0 1 0 0 0", "x reset 0 1 0 0 0"}));
    EXPECT_EQ(bridgeLog("fm ").size(), 2u);
    EXPECT_TRUE(surface->hoverPairs.isEmpty());
}

TEST_F(SurfaceSelection, HoldingStopsUpdatesOfEditableLayersUntilReleased) {
    CUIParam* y = surface->layer(0)->uiParamY;
    surface->holdLayerParamUpdates();
    EXPECT_TRUE(y->isHolding());
    EXPECT_FALSE(surface->layer(0)->uiParamSel->isHolding()); // not a value parameter
    EXPECT_FALSE(curve->layer(0)->uiParamXY->isHolding());
}

} // namespace test_ControlSurfaceSelection
