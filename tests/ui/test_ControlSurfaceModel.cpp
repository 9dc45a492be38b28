// The control surface's model: construction from the tree (attributes, read-out defaults, band
// auto-types, timers), layers and their points (counts, point construction from "point-count" and
// "ui:cs-point" children), coordinates (axis conversion, pressed position, point order, the
// rubber band and the zoom label), and the writer of edited points to the UI parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "SurfaceTestSupport.h"
#include "UI/Params/CMinMax.h"
#include "UI/Text/CTextView.h"

namespace test_ControlSurfaceModel {

using namespace surfacetest;

namespace {

// Checks what the surface holds between its parameters and its display. Values set on a bridge
// flow into the layers' points, and edited points flow back when they are marked dirty or queued
// as moves and then flushed; the bridge log shows how the writes were grouped. Many tests set
// fields of the surface or a layer directly to reach one step without pointer events. Two helpers
// turn auto-types and points into plain tuples and pairs, so that whole lists can be compared at
// once. Where a test reads the log for a single call, it clears the log after preparing the
// values.
std::vector<std::tuple<int, int, int>> autoTypes(const char* text) {
    CArray<CSurfaceAutoType*, 4, true> out;
    CControlSurfaceBase::parseAutoTypes(CString(text), out);
    std::vector<std::tuple<int, int, int>> r;
    // The tuple starts with the type, while the text ends a triple with it: "100,200,3" becomes
    // {3, 100, 200}.
    for (const CSurfaceAutoType* t : out)
        r.emplace_back(t->type, t->from, t->to);
    return r;
}

using Points = std::vector<std::pair<double, double>>;

// Lists the positions by point index, not by the sorted order. It stops at pointCount because the
// array may hold more points than are in use, and because getPoint beyond the end would grow it.
Points points(CControlSurfaceBase* s, int32_t layer) {
    Points out;
    CControlSurfaceData* l = s->layer(layer);
    for (int32_t i = 0; i < l->pointCount; i++)
        out.emplace_back(l->getPoint(i)->x, l->getPoint(i)->y);
    return out;
}

} // namespace

TEST(ControlSurfaceModel, AddBandAutoTypesAreReadInTriples) {
    using T = std::vector<std::tuple<int, int, int>>;
    EXPECT_EQ(autoTypes("100,200,3,5000,8000,7"), (T{{3, 100, 200}, {7, 5000, 8000}}));
    // A triple counts only once its third number is there; an unfinished one is dropped without an
    // error.
    EXPECT_EQ(autoTypes("1,2"), T{});
    // The 4 begins a second triple that is never completed, so the first one stands alone.
    EXPECT_EQ(autoTypes("1,2,3,4"), (T{{3, 1, 2}}));
    // Text that is no number still takes its place in the triple, as 0.
    EXPECT_EQ(autoTypes("a,2,3"), (T{{3, 0, 2}}));
    // Spaces, tabs and empty entries between commas do not count as numbers, 0x10 is read as
    // hexadecimal 16, and the # before the 3 is passed over.
    EXPECT_EQ(autoTypes(" 0x10 ,,\t20, #3 "), (T{{3, 16, 20}}));
    EXPECT_EQ(autoTypes(""), T{});
}

TEST_F(SurfaceTest, InitPublishesReadoutDefaultsAndMakesItsTimer) {
    // Initialisation overwrites what the tree gives for this read-out, so the values start hidden.
    EXPECT_EQ(surface->getAttributeInt(CString("curpos-hide-values")), 1); // the tree said 0
    EXPECT_EQ(surface->getAttributeInt(CString("curpos-band-sel")), -1);
    EXPECT_EQ(u8(surface->getAttributeString(CString("curpos-alignment"))), "bottom");
    // Two ranges stand for six numbers in the attribute, since each range takes three.
    EXPECT_EQ(surface->addBandAutoTypes.count(), 2);
    ASSERT_NE(surface->autoScrollTimer, nullptr);
    EXPECT_EQ(surface->autoScrollTimer->getAttributeInt(CString("fps")), 60);
    EXPECT_EQ(surface->maxPointNumberShown, 20);
    // The layout's area update gave the plot its size: the whole view outside slider mode.
    EXPECT_DOUBLE_EQ(surface->graphRect.width, 300.0);
    EXPECT_DOUBLE_EQ(surface->graphRect.height, 200.0);
    // Outside simple-xy mode freehand drawing is off here; the curve below shows the mode taking
    // precedence.
    EXPECT_FALSE(surface->isFreehandModeAllowed);
    // Simple-xy mode allows freehand drawing whatever the attribute says.
    EXPECT_TRUE(curve->isFreehandModeAllowed);
    EXPECT_TRUE(surface->isBuilt);
}

TEST_F(SurfaceTest, ZoomingNeedsItsLabelAndAMissingTimerTemplateFails) {
    std::string error;
    // Zooming is switched on without a "zoom-in-label", and the message complains about the empty
    // value while the object is being created.
    editor->tree.make<CControlSurface>(editor->main, CControlSurface::kTag, "zoomer",
                                       {{"timer-tag", "core:timer"}, {"is-zooming-enabled", "true"}}, &error);
    EXPECT_NE(error.find("cannot be empty"), std::string::npos) << error;
    editor->tree.make<CControlSurface>(editor->main, CControlSurface::kTag, "untimed",
                                       {{"timer-tag", "no:timer"}}, &error);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    // Without zooming the label is not looked for.
    editor->tree.make<CControlSurface>(editor->main, CControlSurface::kTag, "plain",
                                       {{"timer-tag", "core:timer"}, {"zoom-in-label", "nothing"}}, &error);
    // The string held the previous failure before this call, so an empty text shows that success
    // resets it. The unknown label name "nothing" does no harm while zooming is off.
    EXPECT_EQ(error, "");
}

TEST_F(SurfaceTest, UpdateFpsMakesAndReleasesTheUpdateTimer) {
    ASSERT_EQ(errorText(surface->setAttribute(CString("update-fps"), CString("30"), true)), "");
    ASSERT_NE(surface->updateTimer, nullptr);
    // Kept to show that a new rate changes the existing timer instead of making a second one.
    CObject* timer = surface->updateTimer;
    EXPECT_EQ(u8(timer->name()), "update-timer");
    ASSERT_EQ(errorText(surface->setAttribute(CString("update-fps"), CString("60"), true)), "");
    EXPECT_EQ(surface->updateTimer, timer);
    EXPECT_EQ(timer->getAttributeInt(CString("fps")), 60);
    ASSERT_EQ(errorText(surface->setAttribute(CString("update-fps"), CString("0"), true)), "");
    // The surface drops its pointer during the attribute call. The child is looked up after
    // pumping, because its removal from the tree may be deferred; the kept pointer must not be
    // used from here on.
    EXPECT_EQ(surface->updateTimer, nullptr);
    renderertest::pumpAll();
    EXPECT_EQ(surface->findChild(CString("update-timer")), nullptr);
}

// --- Layers ---------------------------------------------------------------------------------------------

TEST_F(SurfaceTest, LayersRegisterInTreeOrderAndBindTheirParameters) {
    ASSERT_EQ(surface->layerCount(), 1);
    CControlSurfaceData* l = surface->layer(0);
    EXPECT_EQ(u8(l->name), "bands");
    EXPECT_TRUE(l->isEditable);
    EXPECT_TRUE(l->isSorted);
    EXPECT_NE(l->uiParamCount, nullptr);
    EXPECT_NE(l->uiParamX, nullptr);
    EXPECT_NE(l->uiParamSel, nullptr);
    // The bands use one parameter for each value, so the combined "xy" parameter stays unbound. A
    // null parameter is a normal state that code reading a layer has to allow for.
    EXPECT_EQ(l->uiParamXY, nullptr);
    EXPECT_EQ(u8(l->filterModeValueList), "ui.main.fm-types");
    EXPECT_EQ(l->minMaxX, dynamic_cast<CMinMax*>(editor->main->findObject(CString(".range-x"))));
    EXPECT_EQ(surface->getLayerGroup(0), 0);
    // An index without a layer answers -1, which cannot be mistaken for group 0.
    EXPECT_EQ(surface->getLayerGroup(5), -1);
    // A second layer takes the next index; its "name" may be empty.
    auto* extra = editor->tree.make<CControlSurfaceLayer>(surface, CControlSurfaceLayer::kTag, "extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->layerIndex, 1);
    // A layer whose parent is no surface fails with the cast error naming "^".
    std::string error;
    // Made directly under the main view, so the parent path "^" leads to an object that is not a
    // surface.
    editor->tree.make<CControlSurfaceLayer>(editor->main, CControlSurfaceLayer::kTag, "stray", {}, &error);
    EXPECT_NE(error.find("Incompatible type"), std::string::npos) << error;
    EXPECT_NE(error.find("'^'"), std::string::npos) << error;
}

TEST_F(SurfaceTest, PointCountsComeFromTheCountParameterOrTheElements) {
    struct Case {
        double value, maximum;
        int32_t count, max;
    } cases[] = {{3.5, 15.49, 4, 15}, {-2.5, 15.0, -3, 15}, {2.0, 10.0, 2, 10}};
    for (const Case& c : cases) {
        // The maximum is set before the value, so that the value arrives with the limit of its own
        // case already in place.
        bridge("count")->hi = c.maximum;
        bridge("count")->set({{c.value}});
        int32_t count = 0, maximum = 0;
        EXPECT_EQ(errorText(surface->getPointCount(0, count, maximum)), "");
        // Halves round away from zero: 3.5 gives 4 and -2.5 gives -3. A negative count is passed
        // on as it is, so callers cannot rely on it being at least 0.
        EXPECT_EQ(count, c.count) << c.value;
        EXPECT_EQ(maximum, c.max) << c.maximum;
    }
    // Simple-xy mode without a count parameter: the elements of "ui-param-xy", maximum 999.
    bridge("xy")->set({{0.1, 0.2}, {0.2, 0.3}, {0.3, 0.3}, {0.4, 0.1}, {0.5, 0.5}, {0.6, 0.6}, {0.7, 0.7}});
    int32_t count = 0, maximum = 0;
    EXPECT_EQ(errorText(curve->getPointCount(0, count, maximum)), "");
    // Without a count parameter the seven pairs are the count, and 999 takes the place of a
    // parameter's maximum.
    EXPECT_EQ(std::make_pair(count, maximum), std::make_pair(7, 999));
    EXPECT_EQ(curve->layer(0)->pointCount, 7);
    // Outside simple-xy mode a layer needs its count parameter; an index outside is (0, 0).
    surface->layer(0)->uiParamCount = nullptr;
    EXPECT_NE(errorText(surface->getPointCount(0, count, maximum)).find("UIParamCount not defined."),
              std::string::npos);
    // An index out of range is not an error, in contrast to a layer that lacks its count
    // parameter.
    EXPECT_EQ(errorText(surface->getPointCount(9, count, maximum)), "");
    EXPECT_EQ(std::make_pair(count, maximum), std::make_pair(0, 0));
}

TEST_F(SurfaceTest, TheCountParameterSetsPointCountAndReadsTheNewElements) {
    bands({{0.1, 0.2}, {0.5, 0.6}, {0.9, 0.3}});
    CControlSurfaceData* l = surface->layer(0);
    EXPECT_EQ(l->pointCount, 3);
    EXPECT_EQ(points(surface, 0), (Points{{0.1, 0.2}, {0.5, 0.6}, {0.9, 0.3}}));
    EXPECT_DOUBLE_EQ(l->getPoint(1)->bandwidth, 0.5);
    // Growing to 5 reads elements 3 and 4; shrinking only lowers the count.
    bridge("x")->set({{0.1}, {0.5}, {0.9}, {0.2}, {0.3}});
    bridge("y")->set({{0.2}, {0.6}, {0.3}, {0.7}, {0.8}});
    bridge("count")->set({{5.0}});
    EXPECT_EQ(l->pointCount, 5);
    EXPECT_DOUBLE_EQ(l->getPoint(4)->y, 0.8);
    // Sorted by x: 0.1, 0.2, 0.3, 0.5 and 0.9 belong to the points 0, 3, 4, 1 and 2. The points
    // themselves keep their indices.
    EXPECT_EQ((std::vector<int32_t>(l->pointOrder.begin(), l->pointOrder.end())),
              (std::vector<int32_t>{0, 3, 4, 1, 2}));
    bridge("count")->set({{3.0}});
    EXPECT_EQ(l->pointCount, 3);
    // Shrinking leaves the array as it is, so pointCount, not points.count(), tells how many
    // points are in use.
    EXPECT_GE(l->points.count(), 5);
}

TEST_F(SurfaceTest, LayerPointsAreBuiltFromTheCountOrFromPointChildren) {
    using Pairs = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        const char* name;
        // "is-balanced" spreads n points evenly from 0 to 1, so three get 0, 0.5 and 1, and a
        // single one gets the middle, 0.5. They spread along y, or along x with "is-vertical".
        Pairs attrs;
        // One entry for each point child. Without "point-count" the children set the number of
        // points; in the "negative" case the count of -2 wins and the child gives no point.
        std::vector<Pairs> children;
        // A child's own value replaces the balanced one: the middle of three would be at 0.5 but
        // its "y" makes it 0.9, while its neighbours stay at 0 and 1.
        Points expected;
    } cases[] = {
        {"balanced-vertical-1",
         {{"point-count", "1"}, {"is-balanced", "true"}, {"is-vertical", "true"}},
         {},
         {{0.5, 0.0}}},
        {"balanced-3",
         {{"point-count", "3"}, {"is-balanced", "true"}},
         {},
         {{0.0, 0.0}, {0.0, 0.5}, {0.0, 1.0}}},
        {"empty", {}, {}, {}},
        {"negative", {{"point-count", "-2"}}, {{{"x", "0.5"}}}, {}},
        {"child-x", {}, {{{"x", "0.3"}}}, {{0.3, 0.0}}},
        {"children-balanced",
         {{"is-balanced", "true"}},
         {{}, {{"y", "0.9"}}, {}},
         {{0.0, 0.0}, {0.0, 0.9}, {0.0, 1.0}}},
    };
    // Builds the attributes before the object exists, so that creation already sees them, as it
    // would when loading a tree.
    auto attributes = [](const Pairs& pairs) {
        CAttrMap map;
        for (const auto& [k, v] : pairs)
            map.setText(k, CString(v));
        return map;
    };
    for (const Case& c : cases) {
        const CAttrMap layerAttributes = attributes(c.attrs);
        CControlSurfaceLayer* layer = nullptr;
        ASSERT_EQ(errorText(surface->createChild(layer, CString(CControlSurfaceLayer::kTag), CString(c.name),
                                                 false, nullptr, &layerAttributes)),
                  "");
        if (!c.children.empty()) {
            // The children may share the name "pt", since the points follow the sequence of the
            // children and not their names.
            for (const Pairs& child : c.children) {
                const CAttrMap childAttributes = attributes(child);
                CObject* point = nullptr;
                ASSERT_EQ(errorText(layer->createChild(point, CString(CControlSurfaceLayer::kPointTag),
                                                       CString("pt"), false, nullptr, &childAttributes)),
                          "");
            }
            // The layer was already built when it was created, before it had children, so it has
            // to be told to read them.
            ASSERT_EQ(errorText(layer->rebuildPoints()), "");
        }
        // Layers from earlier cases stay on the surface, so the points are read through this
        // layer's own index.
        EXPECT_EQ(points(surface, layer->layerIndex), c.expected) << c.name;
    }
}

TEST_F(SurfaceTest, PointChildrenTakeColourKindAndFixedAxesOrTheLayerDefaults) {
    auto* layer =
        editor->tree.make<CControlSurfaceLayer>(surface, CControlSurfaceLayer::kTag, "defs",
                                                {{"color", "4"}, {"kind", "anchor"}, {"is-fixed-x", "true"}});
    // Both values fall back to the layer's: -1 stands for its colour 4, and "Anchor" with a
    // capital is not a known kind, so the default anchor applies.
    editor->tree.make<CObject>(layer, CControlSurfaceLayer::kPointTag, "pt",
                               {{"color", "-1"}, {"kind", "Anchor"}});
    // Valid values on the child override the layer, here the kind and the fixed x axis.
    editor->tree.make<CObject>(layer, CControlSurfaceLayer::kPointTag, "pt",
                               {{"kind", "point"}, {"is-fixed-x", "false"}});
    ASSERT_EQ(errorText(layer->rebuildPoints()), "");
    CControlSurfaceData* r = surface->layer(layer->layerIndex);
    ASSERT_EQ(r->pointCount, 2);
    EXPECT_EQ(r->points[0].color, 4);
    EXPECT_EQ(r->points[0].kind, CControlSurfacePoint::kKindAnchor);
    EXPECT_TRUE(r->points[0].fixedX);
    // No "color" at all gives 0 and not the layer's 4; the layer's colour is asked for with -1.
    EXPECT_EQ(r->points[1].color, 0);
    EXPECT_EQ(r->points[1].kind, CControlSurfacePoint::kKindPoint);
    EXPECT_FALSE(r->points[1].fixedX);
    EXPECT_EQ(r->pointTemplate.color, 4);
    // "base-point-num" takes the code of its first character; an empty text changes nothing.
    ASSERT_EQ(errorText(layer->setAttribute(CString("base-point-num"), CString("A"), true)), "");
    EXPECT_EQ(r->pointTemplate.labelBase, 65);
    ASSERT_EQ(errorText(layer->setAttribute(CString("base-point-num"), CString(""), true)), "");
    EXPECT_EQ(r->pointTemplate.labelBase, 65);
    // A kind in other letter case keeps the current kind.
    ASSERT_EQ(errorText(layer->setAttribute(CString("kind"), CString("POINT"), true)), "");
    // An unknown kind is ignored without an error, so a misspelt value shows up only as an
    // unchanged kind.
    EXPECT_EQ(layer->defaultPoint.kind, CControlSurfacePoint::kKindAnchor);
    // A point beyond the array grows it with copies of the template; resizePoints alone does not.
    CControlSurfacePoint* grown = r->getPoint(5);
    EXPECT_EQ(grown->color, 4);
    // The last use of "grown" comes before this call, because resizing may move the points and
    // leave the pointer invalid.
    resizePoints(r->points, 9);
    // The plain resize adds points with the built-in defaults, hence colour 0 instead of the
    // template's 4.
    EXPECT_EQ(r->points[8].color, 0);
}

TEST_F(SurfaceTest, RebuildingKeepsFreePositionsAndTakesFixedOnes) {
    auto* layer = editor->tree.make<CControlSurfaceLayer>(surface, CControlSurfaceLayer::kTag, "fixed",
                                                          {{"point-count", "2"}, {"is-balanced", "true"}});
    CControlSurfaceData* r = surface->layer(layer->layerIndex);
    // Stands for a user's edit: both values differ from the (0, 0) that the balanced definition
    // gives the first of two points.
    r->points[0].x = 0.7;
    r->points[0].y = 0.3;
    // Changing the attribute rebuilds the points at once, with x already fixed, so no separate
    // rebuild is called.
    ASSERT_EQ(errorText(layer->setAttribute(CString("is-fixed-x"), CString("true"), true)), "");
    EXPECT_DOUBLE_EQ(r->points[0].x, 0.0); // fixed: from the definition
    EXPECT_DOUBLE_EQ(r->points[0].y, 0.3); // free: the user's
}

TEST_F(SurfaceTest, LayerObjectPathsAreCheckedAndFlagsInvalidateOnlyOnChange) {
    auto* layer = editor->tree.make<CControlSurfaceLayer>(surface, CControlSurfaceLayer::kTag, "paths");
    CControlSurfaceData* r = surface->layer(layer->layerIndex);
    // An empty path is a valid way to say that there is no swatch: the pointer becomes null and no
    // error is returned.
    EXPECT_EQ(errorText(layer->setAttribute(CString("color-swatch"), CString(""), true)), "");
    EXPECT_EQ(r->colorSwatch, nullptr);
    // The object exists but is a range and not a swatch, which has to read differently from a path
    // that leads nowhere, as in the next check.
    const std::string cast =
        errorText(layer->setAttribute(CString("color-swatch"), CString("^^range-x"), true));
    EXPECT_NE(cast.find("of incompatible type"), std::string::npos) << cast;
    const std::string missing =
        errorText(layer->setAttribute(CString("min-max-x"), CString("^nothing"), true));
    EXPECT_NE(missing.find("refers to a non-existent object"), std::string::npos) << missing;
    // The attribute is stored inverted: "is-hidden" true makes isVisible false.
    ASSERT_EQ(errorText(layer->setAttribute(CString("is-hidden"), CString("true"), true)), "");
    EXPECT_FALSE(r->isVisible);
    // "is-sorted" rebuilds the order at once; turning it off leaves the order until the next rebuild.
    r->pointCount = 2;
    // The layer was made without points, so getPoint supplies them here after the count was set by
    // hand.
    r->getPoint(0)->x = 0.8;
    r->getPoint(1)->x = 0.2;
    // Point 1 at x 0.2 comes before point 0 at 0.8, giving the order {1, 0}.
    ASSERT_EQ(errorText(layer->setAttribute(CString("is-sorted"), CString("true"), true)), "");
    EXPECT_EQ((std::vector<int32_t>(r->pointOrder.begin(), r->pointOrder.end())),
              (std::vector<int32_t>{1, 0}));
    ASSERT_EQ(errorText(layer->setAttribute(CString("is-sorted"), CString("false"), true)), "");
    EXPECT_EQ((std::vector<int32_t>(r->pointOrder.begin(), r->pointOrder.end())),
              (std::vector<int32_t>{1, 0}));
}

// --- Coordinates ----------------------------------------------------------------------------------------

TEST_F(SurfaceTest, AxisConversionFollowsTheLayersRanges) {
    auto* rx = dynamic_cast<CMinMax*>(editor->main->findObject(CString(".range-x")));
    ASSERT_NE(rx, nullptr);
    struct Case {
        bool log;
        // Expected results of the two directions: "toParam" belongs to a last argument of true and
        // "toDisplay" to false. With power 2 the value 0.25 becomes its root 0.5 one way and its
        // square 0.0625 the other.
        double min, max, power, bridgeScale, value, toParam, toDisplay;
    } cases[] = {
        {false, 0.0, 1.0, 1.0, 1.0, 0.3, 0.3, 0.3},     // identity
        {false, 0.0, 1.0, 2.0, 1.0, 0.25, 0.5, 0.0625}, // power 2: 0.25 <-> 0.5
        {false, 0.0, 1.0, 0.0, 1.0, 0.4, 0.4, 0.4},     // no power given: none
        {true, 20.0, 20000.0, 1.0, 0.0, 0.5, 0.0, 0.0}, // log over a parameter minimum 0: 0
    };
    for (const Case& c : cases) {
        rx->isLog = c.log;
        rx->min = c.min;
        rx->max = c.max;
        rx->scalePower = c.power;
        // A scale of 0 in the table is a marker for the logarithmic row and is replaced by 20000,
        // the upper end of that row's range.
        bridge("x")->scale = c.bridgeScale == 0.0 ? 20000.0 : c.bridgeScale;
        EXPECT_NEAR(surface->convertAxisValue(0, 0, c.value, true), c.toParam, 1e-12) << c.value;
        // The way back is compared for linear ranges only, so the last number of the logarithmic
        // row is not used.
        if (!c.log) {
            EXPECT_NEAR(surface->convertAxisValue(0, 0, c.value, false), c.toDisplay, 1e-12) << c.value;
        }
    }
    // Power 2 back from the parameter: a value below the range minimum gives 0, not a negative.
    rx->isLog = false;
    rx->min = 0.5;
    rx->max = 1.0;
    rx->scalePower = 2.0;
    bridge("x")->scale = 1.0;
    // The value has to be limited before the power is applied: (0.1 - 0.5) / 0.5 is -0.8, and
    // squaring that would give a plausible but wrong 0.64.
    EXPECT_DOUBLE_EQ(surface->convertAxisValue(0, 0, 0.1, false), 0.0);
    // Halfway through the range 0.5..1 is 0.5, and its square is 0.25.
    EXPECT_NEAR(surface->convertAxisValue(0, 0, 0.75, false), 0.25, 1e-12);
    // Simple-xy mode with the ranges ignored converts nothing.
    curve->isSimpleXyIgnoreMinmax = true;
    EXPECT_DOUBLE_EQ(curve->convertAxisValue(1, 0, 0.37, true), 0.37);
    // A missing layer has no range to convert with, so the value comes back as it was given.
    EXPECT_DOUBLE_EQ(surface->convertAxisValue(0, 7, 0.37, true), 0.37); // no such layer
}

TEST_F(SurfaceTest, PressedPositionMapsToThePlotAreaAndDefaultsToItsCorner) {
    // The plot gets an offset and unequal sides, so that a swapped axis or a forgotten origin
    // changes the result.
    surface->graphRect = {10.0, 5.0, 100.0, 50.0};
    double x = -1, y = -1;
    EXPECT_FALSE(surface->getPressedPosition(x, y));
    // With nothing pressed the function returns false but still fills both outputs, with the lower
    // left corner: x 10 and y 5 + 50 = 55.
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 55.0));
    bands({{0.1, 0.2}, {0.5, 0.6}});
    surface->pressedLayer = 0;
    surface->pressedPoint = 1;
    EXPECT_TRUE(surface->getPressedPosition(x, y));
    EXPECT_DOUBLE_EQ(x, 60.0);
    // Values grow upwards and pixels downwards: 5 + 50 * (1 - 0.6) = 25.
    EXPECT_DOUBLE_EQ(y, 25.0);
    // A pressed segment: the fraction between its ends, reversed when the ends are listed the other way.
    addSegment(surface, {0, 0}, {0, 1}, 0, 0, 10, 10);
    // pressedPoint is still 1 at this moment, yet the result below is not that point's 60, so a
    // pressed segment takes precedence.
    surface->pressedSegment = 0;
    surface->pressedSegmentFraction = 0.25;
    // The ends are listed as 1 then 0, opposite to the segment made above. This is what makes the
    // fraction count from the other end.
    surface->segmentEnds.append(CSurfacePair{0, 1});
    surface->segmentEnds.append(CSurfacePair{0, 0});
    EXPECT_TRUE(surface->getPressedPosition(x, y));
    // Counted from point 1 the fraction 0.25 becomes 0.75: 0.5 - 0.4 * 0.75 = 0.2, which is pixel
    // 30. A quarter of the way from point 0 gives the same place, 0.1 + 0.4 * 0.25.
    EXPECT_DOUBLE_EQ(x, 10.0 + 100.0 * (0.5 + (0.1 - 0.5) * 0.75));
}

TEST_F(SurfaceTest, RubberBandIncludesThePixelUnderThePointerOnlyRightOrBelow) {
    struct Case {
        // Start, end and the expected rectangle. Dragging right from 10 to 20 covers 11 pixels,
        // dragging back from 20 to 10 covers 10, and without movement the size stays 0.
        double sx, sy, ex, ey, x, y, w, h;
    } cases[] = {
        {10, 10, 20, 30, 10, 10, 11, 21}, {20, 30, 10, 10, 10, 10, 10, 20}, {10, 10, 10, 10, 10, 10, 0, 0}};
    for (const Case& c : cases) {
        surface->rubberStartX = c.sx;
        surface->rubberStartY = c.sy;
        ASSERT_EQ(errorText(surface->updateDragRectangle(c.ex, c.ey)), "");
        const auto& a = surface->selectionArea;
        // The corner is the smaller coordinate of both ends, so width and height are not negative
        // whichever way the drag goes.
        EXPECT_EQ((std::vector<double>{a.x, a.y, a.width, a.height}),
                  (std::vector<double>{c.x, c.y, c.w, c.h}));
    }
}

TEST_F(SurfaceTest, ZoomLabelShowsFromEightPixelsWide) {
    auto* label = editor->tree.make<CTextView>(surface, CTextView::kTag, "zoom-label");
    ASSERT_NE(label, nullptr);
    // The label is assigned directly, since this surface was created without zooming and has
    // looked up no label.
    surface->zoomInLabel = label;
    surface->isZoomRectangle = true;
    for (const auto& [width, hidden] : {std::pair{7.0, 1}, std::pair{8.0, 0}}) {
        surface->rubberStartX = 30;
        surface->rubberStartY = 40;
        // The rectangle includes the pixel under the pointer, so the end is one less than the
        // wanted width: 30 to 37 is 8 wide. The height of 101 is large enough to leave the width
        // as the deciding side.
        ASSERT_EQ(errorText(surface->updateDragRectangle(30 + width - 1, 140)), "");
        EXPECT_EQ(label->getAttributeInt(CString("is-hidden")), hidden) << width;
    }
}

TEST_F(SurfaceTest, ScrollTicksCoverFifteenPercentAndStopAtTheTarget) {
    double target = 0.0;
    // Within 20 px of the far edge of a view showing 0.5 of its content from 0.
    CControlSurface::applyEdgeRule(0.45, 200.0, 0.0, 0.5, target);
    EXPECT_NEAR(target, (0.45 * 200 + 20 - 100) / 200.0, 1e-12);
    // A value outside the valid offsets shows whether the rule wrote a target at all; at pixel 50,
    // far from both edges, it must not.
    target = -1;
    CControlSurface::applyEdgeRule(0.25, 200.0, 0.0, 0.5, target);
    EXPECT_EQ(target, -1); // inside: unchanged
    CControlSurface::applyEdgeRule(0.99, 200.0, 0.0, 1.0, target);
    EXPECT_EQ(target, 0.0); // an unscrolled view never moves
    // The ticks move a base view's "offset-x" by 15 % of the remaining way until it arrives.
    auto* base = editor->tree.make<CView>(editor->main, "ui:view", "base");
    ASSERT_EQ(errorText(surface->setAttribute(CString("scroller-base-view-x"), CString("^base"), true)), "");
    surface->scrollerBaseViewX.bind(surface, CString("scroller-base-view-x"), true);
    surface->baseViewOffsetX = 1.0;
    // The ticks do nothing about a new target by themselves; this flag marks that one is waiting,
    // and it is cleared on arrival.
    surface->isBaseViewOffsetChanged = true;
    ASSERT_EQ(errorText(surface->stepScrollOffsets()), "");
    // One tick from 0 towards 1 covers 0.15 of the distance. Later ticks take the same share of
    // what remains, so the movement slows down near the target.
    EXPECT_NEAR(base->getAttributeDouble(CString("offset-x")), 0.15, 1e-12);
    // A target reached exactly stops the ticks.
    surface->baseViewOffsetX = 0.0;
    ASSERT_EQ(errorText(base->setAttr(CString("offset-x"), 0.0, true)), "");
    ASSERT_EQ(errorText(surface->stepScrollOffsets()), "");
    EXPECT_FALSE(surface->isBaseViewOffsetChanged);
}

// --- Writing points ---------------------------------------------------------------------------------------

TEST_F(SurfaceTest, DirtyPointsAreWrittenInRunsAndJoinTheUndoStep) {
    bands({{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}, {0.6, 0.6}, {0.7, 0.7}, {0.8, 0.8}});
    CControlSurfaceData* l = surface->layer(0);
    for (int32_t i : {1, 2, 3, 7})
        l->getPoint(i)->y = 0.05 * i;
    // Marked out of order on purpose: neighbouring indices have to be gathered into one run
    // however they were marked.
    for (int32_t i : {7, 1, 3, 2})
        surface->markPointDirty(0, i);
    ASSERT_EQ(errorText(surface->flushPointUpdates()), "");
    // A run is logged as its first index and its length, so points 1 to 3 make one write and point
    // 7 another.
    EXPECT_EQ(bridgeLog("y "), (std::vector<std::string>{"y run 1 3", "y run 7 1"}));
    // Only y was edited, but the writer sends x for a dirty point as well.
    EXPECT_EQ(bridgeLog("x "), (std::vector<std::string>{"x run 1 3", "x run 7 1"}));
    EXPECT_DOUBLE_EQ(bridge("y")->at(7), 0.35);
    // The undo step covers three parameters, one more than the two whose log is checked here.
    EXPECT_EQ(surface->undo.paramCount(), 3);
    EXPECT_TRUE(surface->dirtyPoints.empty());
}

TEST_F(SurfaceTest, QueuedMovesAreClampedAndNeedAnAxis) {
    bands({{0.5, 0.9}, {0.5, 0.2}});
    struct Case {
        double dy;
        bool moveY;
        // From 0.9 the move by 0.3 would reach 1.2 and is held at 1, and the move by -2 is held at
        // 0. In the last row no axis is enabled, so its expected value is not used.
        double expected;
    } cases[] = {{0.3, true, 1.0}, {-2.0, true, 0.0}, {0.05, false, 0.0}};
    for (const Case& c : cases) {
        // The previous round wrote its result into the bridge, so each round starts again from
        // 0.9. The log is cleared afterwards, or this write could be taken for one of the flush.
        bridge("y")->set({{0.9}, {0.2}});
        paramtest::log().clear();
        surface->pendingUpdates.append(CSurfaceMoveEntry{0.0, c.dy, false, c.moveY, 0, 0});
        // Point 5 does not exist in a layer of two. The entry is skipped without an error and does
        // not keep the one before it from being written.
        surface->pendingUpdates.append(CSurfaceMoveEntry{0.1, 0.1, true, true, 0, 5}); // no such point
        ASSERT_EQ(errorText(surface->flushPointUpdates()), "");
        if (c.moveY)
            EXPECT_DOUBLE_EQ(bridge("y")->at(0), c.expected) << c.dy;
        else
            EXPECT_TRUE(bridgeLog().empty());
    }
}

TEST_F(SurfaceTest, SimpleXyPointsStayInOrderOfXAndTheSelectionFollows) {
    bridge("xy")->set({{0.1, 0.5}, {0.4, 0.6}, {0.7, 0.2}});
    ASSERT_EQ(curve->layer(0)->pointCount, 3);
    // The selection stores indices, so it has to be renumbered when sorting moves points; point 2
    // is included to show that one that stays put is left alone.
    curve->selection.append(CSurfacePair{0, 0});
    curve->selection.append(CSurfacePair{0, 2});
    // Point 0 moves past point 1.
    curve->layer(0)->getPoint(0)->x = 0.5;
    curve->markPointDirty(0, 0);
    paramtest::log().clear();
    ASSERT_EQ(errorText(curve->flushPointUpdates()), "");
    // The moved point is written in its old place first. Sorting then finds x 0.5 before 0.4 and
    // replaces all three elements.
    EXPECT_EQ(bridgeLog("xy "), (std::vector<std::string>{"xy run 0 1", "xy run 0 3 replace"}));
    EXPECT_DOUBLE_EQ(bridge("xy")->at(0), 0.4);
    EXPECT_DOUBLE_EQ(bridge("xy")->at(1), 0.5);
    // The height 0.5 travels with its x; sorting x alone would have left 0.6 here.
    EXPECT_DOUBLE_EQ(bridge("xy")->at(1, 1), 0.5);
    // The selected point 0 is now at index 1, and the selection still means the same point.
    EXPECT_EQ(curve->selection[0], (CSurfacePair{0, 1}));
    EXPECT_EQ(curve->selection[1], (CSurfacePair{0, 2}));
    // Equal x keep their index order: nothing is rewritten.
    bridge("xy")->set({{0.25, 0.1}, {0.25, 0.9}});
    paramtest::log().clear();
    // The two heights differ, so swapping the equal points would change the curve and appear in
    // the log.
    ASSERT_EQ(errorText(curve->sortSimpleXyLayer(0, true, -1, nullptr)), "");
    EXPECT_TRUE(bridgeLog("xy ").empty());
    // Outside simple-xy mode nothing is sorted.
    EXPECT_EQ(errorText(surface->sortSimpleXyLayer(0, true, -1, nullptr)), "");
}

} // namespace test_ControlSurfaceModel
