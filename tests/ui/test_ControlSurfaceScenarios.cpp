// The control surface on the headless screen, driven by the pointer: a double click adds a band, a
// drag moves it as one undo step (vertically only with Ctrl), a rectangle selects two bands and a
// drag moves both, a right click opens the filter-type popup whose choice changes the type,
// freehand drawing on a curve in simple-xy mode, and a Ctrl press that sweeps temporary points in.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/CValueList.h"
#include "SurfaceTestSupport.h"

namespace test_ControlSurfaceScenarios {

using namespace surfacetest;

namespace {

class SurfaceScenario : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        if (HasFatalFailure()) return;
        bands({{0.2, 0.5}, {0.5, 0.5}, {0.8, 0.5}});
        frame();
        interface().clearSent();
        ASSERT_EQ(surface->drawnPoints.count(), 3);
    }
    double px(double x) { return pointX(surface, x); }
    double py(double y) { return pointY(surface, y); }
    std::vector<double> values(const char* name) {
        std::vector<double> out;
        for (int32_t i = 0; i < int32_t(bridge(name)->values[0].size()); i++)
            out.push_back(bridge(name)->at(i));
        return out;
    }
};

} // namespace

TEST_F(SurfaceScenario, ADoubleClickOnEmptyGraphAddsABand) {
    moveTo(surface, px(0.35), py(0.8));
    button(1, true);
    button(1, false);
    button(1, true, true);
    button(1, false);
    EXPECT_EQ(surface->layer(0)->pointCount, 4);
    EXPECT_NEAR(bridge("x")->at(3), 0.35, 0.01);
    EXPECT_NEAR(bridge("y")->at(3), 0.8, 0.01);
    EXPECT_DOUBLE_EQ(bridge("sel")->at(0), 4.0); // the new band is the layer's selection
    const auto labels = undoLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Control point add");
}

TEST_F(SurfaceScenario, ADragMovesABandAsOneUndoStepAndCtrlLocksTheVertical) {
    drag(surface, px(0.5), py(0.5), px(0.5) + 30, py(0.5) - 40);
    EXPECT_NEAR(bridge("x")->at(1), 0.5 + 30.0 / surface->graphRect.width, 0.01);
    EXPECT_NEAR(bridge("y")->at(1), 0.5 + 40.0 / surface->graphRect.height, 0.01);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Control point position change"}));
    EXPECT_FALSE(surface->isPressActive);
    // With Ctrl the band moves up and down only.
    interface().clearSent();
    const double x = bridge("x")->at(1), y = bridge("y")->at(1);
    platform::headless::setModifiers(platform::kStateCtrl);
    drag(surface, px(x), py(y), px(x) + 40, py(y) + 20);
    platform::headless::setModifiers(0);
    EXPECT_NEAR(bridge("x")->at(1), x, 1e-9);
    EXPECT_NEAR(bridge("y")->at(1), y - 20.0 / surface->graphRect.height, 0.01);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Control point position change"}));
}

TEST_F(SurfaceScenario, ARectangleSelectsTwoBandsAndAGroupDragMovesBoth) {
    // From below-left of the first band to above the second: bands 0 and 1, not 2.
    drag(surface, px(0.1), py(0.3), px(0.6), py(0.7));
    ASSERT_EQ(surface->selection.count(), 2);
    interface().clearSent();
    drag(surface, px(0.5), py(0.5), px(0.5) + 20, py(0.5));
    const double dx = 20.0 / surface->graphRect.width;
    EXPECT_NEAR(bridge("x")->at(0), 0.2 + dx, 0.01);
    EXPECT_NEAR(bridge("x")->at(1), 0.5 + dx, 0.01);
    EXPECT_NEAR(bridge("x")->at(2), 0.8, 1e-9);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Control points group position change"}));
}

TEST_F(SurfaceScenario, ARightClickOpensTheTypePopupAndAChoiceChangesTheType) {
    auto* types = dynamic_cast<CValueList*>(editor->main->findObject(CString(".fm-types")));
    ASSERT_NE(types, nullptr);
    CStringArray items;
    for (const char* t : {"Off", "Bell", "Low shelf", "High shelf"})
        items.appendNew(CString(t));
    ASSERT_EQ(errorText(types->setValues(items)), "");
    // The popup request is recorded instead of opening a window.
    static std::vector<std::pair<std::string, std::string>> request;
    request.clear();
    surface->classRecord()->addEventHandler(CString("popup-toggle"), [](CObject*, CAttrMap& a) -> CError* {
        for (const char* name : {"popup-text-source", "selected-item", "popup-inner-border"})
            request.emplace_back(name, u8(a.get(name).asString()));
        return nullptr;
    });
    moveTo(surface, px(0.8), py(0.5));
    button(3, true);
    button(3, false);
    ASSERT_EQ(request.size(), 3u);
    EXPECT_EQ(request[0].second, "ui.main.fm-types");
    EXPECT_EQ(request[1].second, "1"); // the band's type, no leading items
    EXPECT_EQ(request[2].second, "LR6");
    ASSERT_EQ(surface->selection.count(), 1);
    interface().clearSent();
    CAttrMap result;
    result.setInt("index", 3);
    ASSERT_EQ(errorText(surface->runEvent(CString("popup-result"), result)), "");
    EXPECT_DOUBLE_EQ(bridge("fm")->at(2), 3.0);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Filter type change"}));
}

TEST_F(SurfaceScenario, FreehandDrawsACurveInSimpleXyMode) {
    std::vector<std::vector<double>> flat;
    for (int i = 0; i < 7; i++)
        flat.push_back({i / 6.0, 0.5});
    bridge("xy")->set(flat);
    bridge("freeform")->set({{1.0}});
    frame();
    ASSERT_TRUE(curve->layer(0)->isFreeformDrawing);
    curve->currentLayer = 0;
    ASSERT_EQ(curve->drawnPoints.count(), 7);
    interface().clearSent();
    // A stroke across the curve from low on the left to high on the right.
    const double h = curve->graphRect.height;
    drag(curve, pointX(curve, 0.0), h - 2, pointX(curve, 1.0), 2, 24);
    EXPECT_LT(bridge("xy")->at(0, 1), 0.2);
    EXPECT_GT(bridge("xy")->at(6, 1), 0.8);
    EXPECT_LT(bridge("xy")->at(1, 1), bridge("xy")->at(5, 1));
    EXPECT_EQ(undoLabels().size(), 1u);
}

TEST_F(SurfaceScenario, ACtrlPressSweepsTemporaryPointsInAndTheReleaseTakesThemOut) {
    auto* groups = dynamic_cast<CValueList*>(editor->main->findObject(CString(".sweep-groups")));
    ASSERT_NE(groups, nullptr);
    CStringArray items;
    items.appendNew(CString("Main;1"));
    ASSERT_EQ(errorText(groups->setValues(items)), "");
    CObject* unitsX = editor->main->findObject(CString(".units-x"));
    CObject* unitsY = editor->main->findObject(CString(".units-y"));
    moveTo(surface, px(0.35), py(0.8));
    platform::headless::setModifiers(platform::kStateCtrl);
    button(1, true);
    EXPECT_TRUE(surface->sweep.isActive());
    EXPECT_EQ(surface->layer(0)->pointCount, 4);
    EXPECT_EQ(u8(unitsX->getAttributeString(CString("title"))), "Hz");
    EXPECT_EQ(u8(unitsY->getAttributeString(CString("title"))), "dB");
    EXPECT_DOUBLE_EQ(bridge("fm")->at(3), 1.0); // the sweep's filter mode
    moveTo(surface, px(0.4), py(0.7));
    button(1, false);
    platform::headless::setModifiers(0);
    EXPECT_FALSE(surface->sweep.isActive());
    EXPECT_EQ(surface->layer(0)->pointCount, 3);
    EXPECT_EQ(u8(unitsX->getAttributeString(CString("title"))), "x");
    EXPECT_EQ(u8(unitsY->getAttributeString(CString("title"))), "y");
    EXPECT_TRUE(undoLabels().empty()); // temporary points make no undo step
}

namespace {

// The segments keep a colour of the palette they were built in: another palette of the window
// (the user's new colour scheme) gives them that palette's colour at the next frame.
TEST_F(SurfaceScenario, AnotherPaletteRecoloursTheSegments) {
    ASSERT_FALSE(surface->segments.isEmpty());
    const CColor* before = surface->segments[0]->color;
    EXPECT_EQ(before, surface->getColor(2));
    // A second palette object with the same colours: its colours are other objects.
    CObject* pal = editor->tree.root->findChild(CString("pal"));
    ASSERT_NE(pal, nullptr);
    CObject* other = viewbase::ViewTree::add(pal, "palette", "Other");
    ASSERT_EQ(errorText(other->setAttribute(CString("file"), CString("surface-test/Surface.pal"), true)), "");
    ASSERT_EQ(errorText(editor->main->setAttribute(CString("palette"), CString("Other"), true)), "");
    frame();
    ASSERT_FALSE(surface->segments.isEmpty());
    EXPECT_NE(surface->segments[0]->color, before);
    EXPECT_EQ(surface->segments[0]->color, surface->getColor(2));
}

} // namespace

} // namespace test_ControlSurfaceScenarios
