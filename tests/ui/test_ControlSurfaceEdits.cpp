// The control surface's read-outs, point edits, display layout and gesture thresholds: note names
// of the cursor frequency, the one-pixel shorter spans of the read-outs and the drawing, point
// labels, removing and adding bands with their undo steps, freeform drawing, the pixel mapping
// and half-pixel image variants, the wheel's steps, the click threshold and the zoom rectangle.
#include <gtest/gtest.h>

#include <cmath>

#include "SurfaceTestSupport.h"
#include "UI/Params/CMinMax.h"

namespace test_ControlSurfaceEdits {

using namespace surfacetest;

namespace {

// Exercises edits on a live surface by calling its methods or setting its fields, then reading the
// result back from the bridges, the undo labels and the drawn points. The fixture writes four
// bands into layer 0 of "surface" and runs a frame, so that points and layout exist before a test
// starts. Tests on "surface" work with separate x, y and type parameters, those on "curve" with a
// single "xy" parameter of pairs. Undo labels are read from the messages sent to the interface, so
// a test that counts steps has to clear those messages first.
class SurfaceEdits : public SurfaceTest {
protected:
    void SetUp() override {
        // A fatal assertion in the base set-up ends only that function, so the check after it is
        // needed to keep bands() from running on a surface that was not found.
        SurfaceTest::SetUp();
        if (HasFatalFailure()) return;
        // Tests refer to these bands by index: point 3 is the one at x 0.8 and y 0.5, and the
        // pixels near the left edge stay free for clicks on empty graph.
        bands({{0.2, 0.5}, {0.4, 0.6}, {0.6, 0.4}, {0.8, 0.5}});
        frame();
        // Drops what the set-up itself sent, so that undoLabels() lists just the steps of the test
        // body.
        interface().clearSent();
    }
};

} // namespace

TEST(ControlSurfaceNotes, FrequenciesReadAsNoteAndCents) {
    struct Case {
        double hz;
        const char* note;
        // Distance from the nearest note, so it can be negative: 452 Hz lies 46.6 cents above A4
        // and reads 47, while 455 Hz lies 58 above and reads as A#4 with 58 - 100 = -42.
        int32_t cents;
    } cases[] = {{440.0, "A4", 0},
                 {452.0, "A4", 47},
                 {455.0, "A#4", -42},
                 {1000.0, "B5", 21},
                 {27.5, "A0", 0},
                 {466.16, "A#4", 0},
                 {261.63, "C4", 0},
                 {415.3, "G#4", 0},
                 // No frequency, no note.
                 {0.0, "", 0},
                 {-20.0, "", 0},
                 {std::nan(""), "", 0},
                 {HUGE_VAL, "", 0}};
    for (const Case& c : cases) {
        CString name;
        // Starts at a value that no case expects, so a 0 proves that noteOf wrote the output, also
        // for frequencies that have no note.
        int32_t cents = 99;
        CControlSurfaceBase::noteOf(c.hz, name, cents);
        EXPECT_EQ(u8(name), c.note) << c.hz;
        EXPECT_EQ(cents, c.cents) << c.hz;
    }
}

TEST_F(SurfaceEdits, ReadoutsAndDrawingSpanOnePixelLessThanTheHitMapping) {
    // 300 px wide: hits map x over 300 px, the drawing over 299, the read-outs over 299 too.
    ASSERT_DOUBLE_EQ(surface->graphRect.width, 300.0);
    EXPECT_DOUBLE_EQ(surface->toPixelX(1.0), 300.0);
    EXPECT_DOUBLE_EQ(surface->displayX(1.0), 299.0);
    // The drawing gives up the pixel in x only. Value 0 lies at the full height of 200, whereas
    // the horizontal crosshair line below is scaled by 199.
    EXPECT_DOUBLE_EQ(surface->displayY(0.0), 200.0);
    // A hovered band puts the vertical crosshair line at x0 + (W - 1) x.
    surface->hoverLayer = 0;
    surface->hoverPoint = 3;
    surface->isPointerOutside = false;
    moveTo(surface, 150, 100);
    // The pointer move works out the hover anew, and (150, 100) is not on band 3, so the hovered
    // band is set a second time before the read-outs are updated.
    surface->hoverLayer = 0;
    surface->hoverPoint = 3;
    ASSERT_EQ(errorText(surface->updateCursorReadouts()), "");
    // Follows the hovered band, not the pointer: 0.8 * 299 = 239.2, although the pointer is at
    // 150.
    EXPECT_DOUBLE_EQ(surface->crosshairV.x, 0.8 * 299.0);
    EXPECT_DOUBLE_EQ(surface->crosshairH.y, 0.5 * 199.0);
    // The text is the band's own x as well; the pointer's position would read about 0.5.
    EXPECT_EQ(u8(surface->getAttributeString(CString("curpos-x"))), "0.8");
    EXPECT_EQ(surface->getAttributeInt(CString("curpos-hide-labels")), 0);
}

TEST_F(SurfaceEdits, PointLabelsCountFromTheBaseCharacterUpToTheLimit) {
    EXPECT_EQ(u8(surface->getPointLabel(CSurfacePair{0, 0})), "1");
    EXPECT_EQ(u8(surface->getPointLabel(CSurfacePair{0, 3})), "4");
    // With a limit of 3 the fourth point, index 3, loses the label "4" it had just before. The
    // result is an empty text, not an error.
    surface->maxPointNumberShown = 3;
    EXPECT_EQ(u8(surface->getPointLabel(CSurfacePair{0, 3})), "");
    // A second limit that works independently: index 0 is within the first limit of 3, so the
    // empty label comes from this 0.
    surface->maxPointNumberShownGroups = 0;
    EXPECT_EQ(u8(surface->getPointLabel(CSurfacePair{0, 0})), "");
    EXPECT_EQ(u8(surface->getPointLabel(CSurfacePair{0, 9})), ""); // no such point
}

TEST_F(SurfaceEdits, RemovingABandMovesTheLastIntoItsPlace) {
    // Removal fills the gap with the last point instead of shifting the rest: of the indices 0 to
    // 3, index 3 moves to 1 and the count drops to 3. A point index kept across a removal may
    // therefore name another band or none.
    ASSERT_EQ(errorText(surface->removePoint(CSurfacePair{0, 1}, false, -1)), "");
    EXPECT_EQ(surface->layer(0)->pointCount, 3);
    // The new count has to reach the parameter too, not just the layer's own pointCount.
    EXPECT_DOUBLE_EQ(bridge("count")->at(0), 3.0);
    EXPECT_DOUBLE_EQ(bridge("x")->at(1), 0.8); // point 3 took index 1
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Control point remove"}));
}

TEST_F(SurfaceEdits, AddingTakesTheAutoTypeAndAFullLayerTakesNoMore) {
    // "add-band-auto-types" 100..200 -> 3: a band whose displayed x is 150 (range and parameter
    // both 0 .. 1000).
    bridge("x")->scale = 1000.0;
    auto* rx = dynamic_cast<CMinMax*>(editor->main->findObject(CString(".range-x")));
    ASSERT_NE(rx, nullptr);
    // Range and parameter scale must be equal here: position 0.15 then displays as 0.15 * 1000 =
    // 150, inside 100..200. With a scale of 1 the band would miss that range.
    rx->max = 1000.0;
    // addPoint takes pixels, so the wanted values are turned into pixels with the surface's own
    // hit mapping.
    const double x = surface->toPixelX(0.15), y = surface->toPixelY(0.5);
    ASSERT_EQ(errorText(surface->addPoint(0, x, y, false, -1)), "");
    EXPECT_EQ(surface->layer(0)->pointCount, 5);
    // The new band is appended at index 4, whatever its x, and its type 3 comes from the matching
    // auto-type range.
    EXPECT_DOUBLE_EQ(bridge("fm")->at(4), 3.0);
    EXPECT_EQ(surface->lastAddedPoint, 4);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Control point add"}));
    bridge("x")->scale = 1.0;
    rx->max = 1.0;
    // At the count's maximum a double click adds nothing.
    bridge("count")->hi = 5.0;
    // Without this the "Control point add" step from above would still be listed in the final
    // check.
    interface().clearSent();
    moveTo(surface, 30, 180);
    button(1, true);
    button(1, false);
    // The third argument marks this press as the second one of a double click; the plain press and
    // release before it complete the sequence a real pointer sends.
    button(1, true, true);
    button(1, false);
    EXPECT_EQ(surface->layer(0)->pointCount, 5);
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(SurfaceEdits, SwitchingABandOffRemembersItsType) {
    // Band 0 gets a type that differs from the others, so the 2 that comes back later cannot be a
    // default of 1.
    bridge("fm")->set({{2.0}, {1.0}, {1.0}, {1.0}});
    surface->toggleFilterType(CSurfacePair{0, 0}, false, true);
    EXPECT_DOUBLE_EQ(bridge("fm")->at(0), 0.0);
    // Type 0 means off, so the previous type has to be kept in a parameter of its own, "pfm";
    // otherwise switching on again could not restore it.
    EXPECT_DOUBLE_EQ(bridge("pfm")->at(0), 2.0);
    surface->toggleFilterType(CSurfacePair{0, 0}, false, true);
    EXPECT_DOUBLE_EQ(bridge("fm")->at(0), 2.0);
    // Each of the two toggles forms its own undo step.
    EXPECT_EQ(undoLabels().size(), 2u);
    // Only enabling a band that is on records nothing.
    interface().clearSent();
    // The second argument asks for enabling only: band 0 is on already, so it is not toggled off
    // and no step is sent.
    surface->toggleFilterType(CSurfacePair{0, 0}, true, true);
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(SurfaceEdits, FreeformDrawingResamplesAndThinsTheCurve) {
    bridge("xy")->set({{0.0, 0.2}, {0.5, 0.8}, {1.0, 0.2}});
    ASSERT_EQ(errorText(curve->setFreeformDrawing(0, true)), "");
    const auto& row = bridge("xy")->values[0];
    ASSERT_EQ(row.size(), 60u);
    // Checks both ends, the second point and one in the middle. Sixty points leave 59 gaps, so
    // point i lies at i / 59 and the last one exactly at 1.
    for (int i : {0, 1, 30, 59})
        EXPECT_NEAR(row[size_t(i)][0], i / 59.0, 1e-12) << i;
    EXPECT_DOUBLE_EQ(bridge("freeform")->at(0), 1.0);
    // The same state again changes nothing.
    const size_t sent = interface().sent().size();
    // Compares the number of sent messages, so a repeated call may not even write identical values
    // or add an undo step.
    ASSERT_EQ(errorText(curve->setFreeformDrawing(0, true)), "");
    EXPECT_EQ(interface().sent().size(), sent);
    // Off: a straight run keeps only its ends.
    bridge("xy")->set({{0.0, 0.0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1.0, 1.0}});
    // The three inner points lie on the line from (0, 0) to (1, 1) and can go without changing the
    // shape.
    ASSERT_EQ(errorText(curve->setFreeformDrawing(0, false)), "");
    EXPECT_EQ(bridge("xy")->values[0].size(), 2u);
    // A point count below 2 still gives a curve of two points.
    curve->layer(0)->freeformPointCount = 1;
    // Even spacing by i / (n - 1) has no meaning for n = 1, so the count is raised to 2, which
    // keeps both ends.
    ASSERT_EQ(errorText(curve->setFreeformDrawing(0, true)), "");
    EXPECT_EQ(bridge("xy")->values[0].size(), 2u);
}

TEST_F(SurfaceEdits, SimpleXyAddsOnlyBetweenTheEndsAndNeedsTwoPoints) {
    bridge("xy")->set({{0.2, 0.5}, {0.8, 0.5}});
    const double y = curve->toPixelY(0.5);
    // 0.2005 does lie between the ends, but just 0.0005 from the first one, which is too close.
    // The refusal is not reported as an error; the unchanged count is the only sign.
    ASSERT_EQ(errorText(curve->addPoint(0, curve->toPixelX(0.2005), y, false, -1)), "");
    EXPECT_EQ(curve->layer(0)->pointCount, 2);
    ASSERT_EQ(errorText(curve->addPoint(0, curve->toPixelX(0.5), y, false, -1)), "");
    EXPECT_EQ(curve->layer(0)->pointCount, 3);
    // The point is inserted in order of x, at index 1 between 0.2 and 0.8, rather than appended as
    // a band would be.
    EXPECT_NEAR(bridge("xy")->at(1), 0.5, 1e-9);
    // Removing an end resets its height instead.
    ASSERT_EQ(errorText(curve->removePoint(CSurfacePair{0, 0}, false, -1)), "");
    EXPECT_EQ(curve->layer(0)->pointCount, 3);
    bridge("xy")->set({{0.3, 0.5}});
    // A single point has no second end, so there is no span to add to, and the call again leaves
    // the curve alone without an error.
    ASSERT_EQ(errorText(curve->addPoint(0, curve->toPixelX(0.5), y, false, -1)), "");
    EXPECT_EQ(curve->layer(0)->pointCount, 1);
}

TEST_F(SurfaceEdits, DrawnPointsMapOverWMinusOneAndTakeHalfPixelVariants) {
    // A width of 101 makes W - 1 = 100, so an x value times 100 is directly its pixel. The height
    // of 100 is used in full, with value 0 at the bottom.
    surface->graphRect = {0.0, 0.0, 101.0, 100.0};
    struct Case {
        double x, y;
        double cx, cy;
    } mapping[] = {{0.0, 0.0, 0.0, 100.0}, {1.0, 1.0, 100.0, 0.0}};
    for (const Case& c : mapping) {
        surface->layer(0)->getPoint(0)->x = c.x;
        surface->layer(0)->getPoint(0)->y = c.y;
        // Writing x straight into the point bypasses the ordering, so the order is rebuilt before
        // the display elements are made from it.
        surface->rebuildPointOrder(0);
        ASSERT_EQ(errorText(surface->rebuildDisplayElements()), "");
        const CDrawnPoint* d = nullptr;
        // Looked up by point number, so the check does not depend on the sequence in which points
        // are drawn.
        for (const CDrawnPoint* e : surface->drawnPoints)
            if (e->point == 0) d = e;
        ASSERT_NE(d, nullptr);
        EXPECT_DOUBLE_EQ(d->centerX, c.cx);
        EXPECT_DOUBLE_EQ(d->centerY, c.cy);
    }
    // Pixel x 10.3 / 10.6 give image x 10 and variant 1; 10.2 / 10.8 give 10 / 11 and none.
    const double ax = surface->area->totalRect.x;
    struct Variant {
        double px;
        int32_t imageX, variant;
    } variants[] = {{10.3, 10, 1}, {10.6, 10, 1}, {10.2, 10, 0}, {10.8, 11, 0}};
    for (const Variant& v : variants) {
        surface->layer(0)->getPoint(0)->x = v.px / 100.0;
        surface->layer(0)->getPoint(0)->y = 0.5;
        surface->rebuildPointOrder(0);
        ASSERT_EQ(errorText(surface->rebuildDisplayElements()), "");
        for (const CDrawnPoint* e : surface->drawnPoints)
            if (e->point == 0) {
                // pixelX is counted from the window's origin, so the area's own left edge is taken
                // off before comparing.
                EXPECT_EQ(e->pixelX - int32_t(ax), v.imageX) << v.px;
                // The low bit of the image number selects the half-pixel variant. Positions go to
                // the nearest half pixel: 10.3 and 10.6 to 10.5, 10.2 to 10 and 10.8 to 11.
                EXPECT_EQ(e->image % 2, v.variant) << v.px;
            }
    }
}

TEST_F(SurfaceEdits, TheSliderTableHoldsThirtyAndFurtherSlidersAreIgnored) {
    ASSERT_EQ(errorText(surface->setAttribute(CString("is-slider-mode"), CString("true"), true)), "");
    std::vector<std::pair<double, double>> many;
    for (int i = 0; i < 40; i++)
        many.emplace_back(i / 40.0, 0.5);
    // Raises the count's maximum above 40, so that the number of bands is not what limits the
    // sliders.
    bridge("count")->hi = 64.0;
    bands(many);
    ASSERT_EQ(errorText(surface->rebuildDisplayElements()), "");
    // The limit holds for the slider table alone: all 40 points are still drawn.
    EXPECT_EQ(surface->drawnPoints.count(), 40);
    EXPECT_EQ(surface->sliderCount, CControlSurfaceBase::kMaxSliders);
}

TEST_F(SurfaceEdits, WheelStepsFollowThePrecisionsAndStopAtOne) {
    editor->settings->mouseWheelPrecision = 0.01;
    editor->settings->shiftKeyPrecision = 0.1;
    surface->isSliderMode = true;
    surface->hoverSliderLayer = 0;
    // The wheel acts on the slider named by these two hover fields, so no pointer move is needed.
    surface->hoverSliderPoint = 1;
    struct Case {
        double start;
        bool shift;
        // A step is 0.01, and Shift multiplies it by 0.1: 0.4 becomes 0.41 or 0.401. From 0.995
        // the sum 1.005 is held at 1.
        double expected;
    } cases[] = {{0.4, false, 0.41}, {0.4, true, 0.401}, {0.995, false, 1.0}};
    for (const Case& c : cases) {
        surface->layer(0)->getPoint(1)->x = c.start;
        CAttrMap wheel;
        wheel.setDouble("delta", 1.0);
        wheel.setInt("is-shift", c.shift ? 1 : 0);
        ASSERT_EQ(errorText(surface->onMouseWheel(wheel)), "");
        EXPECT_NEAR(bridge("x")->at(1), c.expected, 1e-12) << c.start;
    }
    // Nothing while a press is active.
    surface->isPressActive = true;
    // The bridge still holds 1.0 from the last case. If the wheel acted during a press, it would
    // write 0.31 from this point instead.
    surface->layer(0)->getPoint(1)->x = 0.3;
    CAttrMap wheel;
    wheel.setDouble("delta", 1.0);
    ASSERT_EQ(errorText(surface->onMouseWheel(wheel)), "");
    EXPECT_NEAR(bridge("x")->at(1), 1.0, 1e-12);
}

TEST_F(SurfaceEdits, ADragShorterThanOnePixelIsAClick) {
    for (const auto& [offset, click] : {std::pair{0.9, true}, std::pair{1.0, false}}) {
        surface->clearSelection(false);
        surface->selectPoint(CSurfacePair{0, 0}, true);
        surface->selectPoint(CSurfacePair{0, 1}, true);
        // No press comes before the release, so the distance dragged is supplied here: 0.9 counts
        // as a click and exactly 1.0 already as a drag.
        surface->pointDrag.offset.x = offset;
        surface->pointDrag.offset.y = 0.0;
        surface->isShiftPress = false;
        CAttrMap release;
        release.setDouble("x", 5.0); // on empty graph
        release.setDouble("y", 5.0);
        ASSERT_EQ(errorText(surface->onMouseRelease(release)), "");
        // A click on empty graph clears the selection; a drag keeps it.
        EXPECT_EQ(surface->selection.isEmpty(), click) << offset;
    }
}

TEST_F(SurfaceEdits, AZoomRectangleSetsRatioAndOffsetFromTenPixelsOn) {
    auto* x = editor->tree.make<CView>(editor->main, "ui:view", "zoom-x");
    auto* y = editor->tree.make<CView>(editor->main, "ui:view", "zoom-y");
    ASSERT_EQ(errorText(surface->setAttribute(CString("scroller-base-view-x"), CString("^zoom-x"), true)),
              "");
    ASSERT_EQ(errorText(surface->setAttribute(CString("scroller-base-view-y-alt"), CString("^zoom-y"), true)),
              "");
    // Setting the attribute stores the path; binding resolves it to the view that the zoom writes
    // to.
    surface->scrollerBaseViewX.bind(surface, CString("scroller-base-view-x"), true);
    surface->scrollerBaseViewYAlt.bind(surface, CString("scroller-base-view-y-alt"), true);
    surface->zoomAnchorX = 0.2;
    surface->zoomAnchorY = 0.1;
    // The anchor is one corner and the arguments are the opposite one: in x the ratio is 0.5 - 0.2
    // = 0.3 and the offset is the left edge 0.2.
    ASSERT_EQ(errorText(surface->zoomToRect(0.5, 0.4)), "");
    EXPECT_NEAR(x->getAttributeDouble(CString("ratio-x")), 0.3, 1e-12);
    EXPECT_NEAR(x->getAttributeDouble(CString("offset-x")), 0.2, 1e-12);
    EXPECT_NEAR(y->getAttributeDouble(CString("ratio-y")), 0.3, 1e-12);
    EXPECT_NEAR(y->getAttributeDouble(CString("offset-y")), 0.1, 1e-12);
    // 6 x 8 pixels (diagonal 10) zooms; 6 x 7.9 does not.
    const double w = surface->graphRect.width, h = surface->graphRect.height;
    for (const auto& [dy, zooms] : {std::pair{8.0, true}, std::pair{7.9, false}}) {
        // Puts the ratio back to 1 in each round; otherwise the zoom from the first round would
        // make the second look zoomed as well.
        ASSERT_EQ(errorText(x->setAttr(CString("ratio-x"), 1.0, true)), "");
        surface->zoomAnchorX = 0.5;
        surface->zoomAnchorY = 0.5;
        // Pixels are divided by the plot size because zoomToRect takes fractions. With 7.9 the
        // diagonal is about 9.92, just under ten.
        ASSERT_EQ(errorText(surface->zoomToRect(0.5 + 6.0 / w, 0.5 + dy / h)), "");
        EXPECT_EQ(x->getAttributeDouble(CString("ratio-x")) < 1.0, zooms) << dy;
    }
}

TEST(ControlSurfaceMarks, HoverAndSelectionMarksAndOpacities) {
    struct Case {
        int32_t image;
        bool hovered;
        // An image number plus an offset: selection alone adds 10 in both sets, while hovering
        // adds 20 to images 0 and 1 but 40 to image 31.
        int32_t mark;
        double opacity;
    } cases[] = {{1, true, 21, 1.0},
                 {1, false, 11, 0.5},
                 {31, true, 71, 1.0},
                 {31, false, 41, 0.5},
                 {0, true, 20, 1.0}};
    for (const Case& c : cases) {
        // No case expects 0, so a match shows that markImage filled the output.
        double opacity = 0.0;
        EXPECT_EQ(CControlSurface::markImage(c.image, c.hovered, opacity), c.mark) << c.image;
        EXPECT_DOUBLE_EQ(opacity, c.opacity) << c.image;
    }
    EXPECT_DOUBLE_EQ(CControlSurface::pointOpacity(true, false), 0.125);
    EXPECT_DOUBLE_EQ(CControlSurface::pointOpacity(false, true), 1.0);
}

} // namespace test_ControlSurfaceEdits
