// The placement part of views: set-up (parents, node, dynamic flag, z-index, unclip level,
// opacities), the 32 placement attributes and their syntaxes, redraw requests, the disabled state
// and cumulative opacities.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "LayoutTestSupport.h"
#include "testsupport/ViewTestSupport.h"

namespace test_CViewBasePlacement {

using namespace layouttest;
using namespace viewtest;

namespace {

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// Each test gets its own tree and builds views in it from attribute texts, using the same
// createChild path for the root view and for its descendants.
class Placement : public ::testing::Test {
protected:
    // The UI scale is shared by the whole process, and AttributeSyntaxes changes it for each case.
    // Without the reset, a scale such as 1.5 would alter the pixel sizes in later tests.
    void TearDown() override { setLayoutUIScale(0); }

    // Creates a view under `parent` with the attributes (handlers queued as the tree loader does).
    FakeView* view(CObject* parent, const char* name, Attrs attrs = {}, std::string* error = nullptr) {
        // The attributes go in with the creation call, so set-up sees them together. A caller that
        // passes error receives the text of the failure; without it, a failure fails the test at
        // once.
        CAttrMap map;
        for (auto& a : attrs)
            map.setText(a.first, CString(a.second));
        FakeView* v = nullptr;
        CError* e = parent->createChild(v, CString("test:view"), CString(name), false, nullptr, &map);
        if (error != nullptr)
            *error = errorText(e);
        else
            EXPECT_EQ(errorText(e), "") << name;
        return v;
    }
    FakeView* rootView(Attrs attrs = {}) {
        // An initializer list cannot grow, so it is copied before the root marker is added.
        std::vector<std::pair<const char*, const char*>> all(attrs);
        all.push_back({"is-root-view", "true"});
        CAttrMap map;
        for (auto& a : all)
            map.setText(a.first, CString(a.second));
        FakeView* v = nullptr;
        EXPECT_EQ(errorText(tree.get()->createChild(v, CString("test:view"), CString("main"), false, nullptr,
                                                    &map)),
                  "");
        return v;
    }
    // Returns the error text of the call, which is empty on success, so a test can check the
    // outcome and the wording in one expression.
    static std::string set(CObject* o, const char* name, const char* text) {
        return errorText(o->setAttribute(CString(name), CString(text), true));
    }

    TreeRoot tree;
};

TEST_F(Placement, RootViewSetUp) {
    // None of these three attributes may take effect on a root view. Its z-index stays 0, it
    // cannot scroll and its unclip level stays 0, whatever the texts say.
    FakeView* r = rootView({{"z-index", "55"}, {"is-scrollable", "true"}, {"unclip-level", "3"}});
    ASSERT_NE(r->area, nullptr);
    EXPECT_EQ(r->area->placement, kPlaceFull);
    EXPECT_EQ(r->zIndex, 0);
    EXPECT_NE(r->fakeMap(), nullptr);
    EXPECT_TRUE(r->fakeMap()->rects.empty());
    EXPECT_FALSE(r->area->isScrollable);
    EXPECT_EQ(r->area->unclipLevel, 0);
    EXPECT_EQ(r->rootView, r);
    EXPECT_EQ(r->placementParent, nullptr);
}

TEST_F(Placement, ViewNeedsAViewParent) {
    CObject* plain = nullptr;
    // The new object hangs directly below the tree root, so there is no view anywhere above "lost"
    // and its creation must fail.
    ASSERT_EQ(errorText(tree.get()->addChild(plain, CString("core:object"), CString("box"), false)), "");
    std::string error;
    view(plain, "lost", {}, &error);
    EXPECT_NE(error.find("Unable to locate parent view."), std::string::npos);
}

TEST_F(Placement, DynamicFlagIsInherited) {
    FakeView* r = rootView();
    FakeView* d = view(r, "d", {{"is-dynamic", "true"}});
    // A dynamic parent wins over is-dynamic="false" on the child. A view leaves the inherited
    // state through is-force-non-dynamic.
    EXPECT_TRUE(view(d, "a", {{"is-dynamic", "false"}})->isDynamic);
    EXPECT_FALSE(view(d, "b", {{"is-force-non-dynamic", "true"}})->isDynamic);
}

TEST_F(Placement, ZIndexRules) {
    FakeView* r = rootView();
    FakeView* first = view(r, "first");
    // A static child gets its parent's z-index plus 1000 plus its number among the siblings,
    // counted from 1. Directly below the root another 100000 is added: 0 + 100000 + 1000 + 1 =
    // 101001.
    EXPECT_EQ(first->zIndex, 101001);
    const int z = first->zIndex;
    EXPECT_EQ(view(first, "s1")->zIndex, z + 1001);
    EXPECT_EQ(view(first, "s2")->zIndex, z + 1002);
    // A plain number is added to the automatic value and does not replace it, so the third child
    // with -5 ends at z + 998, below its two elder siblings.
    EXPECT_EQ(view(first, "s3", {{"z-index", "-5"}})->zIndex, z + 1003 - 5);
    FakeView* dyn = view(r, "dyn", {{"is-dynamic", "true"}});
    const int zd = dyn->zIndex;
    // Dynamic views use 1500 in place of 1000, and 200000 in place of 100000 below the root. The 2
    // is there because this is the root's second child. Further down, as for d1, the large amount
    // is not added again.
    EXPECT_EQ(zd, 200000 + 2 + 1500);
    EXPECT_EQ(view(dyn, "d1")->zIndex, zd + 1501);
    EXPECT_EQ(view(dyn, "d2")->zIndex, zd + 1502);
    // This attribute replaces the view's own z-index as the base for its static children: 5000 +
    // 1000 + 1 = 6001.
    FakeView* based = view(r, "based", {{"z-index-static-childs", "5000"}});
    EXPECT_EQ(view(based, "b1")->zIndex, 6001);
    EXPECT_EQ(view(based, "b2")->zIndex, 6002);
    EXPECT_EQ(view(first, "hex", {{"z-index", "0x10"}})->zIndex, z + 1004 + 16);
    // Hexadecimal is read, but an exponent is not: "1e3" adds nothing, and the view gets just its
    // automatic value as the fifth child.
    EXPECT_EQ(view(first, "exp", {{"z-index", "1e3"}})->zIndex, z + 1005);
    FakeView* back = view(first, "back");
    // With a target, the number counts from the target's z-index and the automatic value is
    // dropped. The view still uses up sibling number 7, which is why the next one is the eighth.
    EXPECT_EQ(view(first, "front", {{"z-index", "10 ^.back"}})->zIndex, back->zIndex + 10);
    LogCapture log;
    // When the target cannot be found, the 2 is dropped too, and the view falls back to its
    // automatic value, z + 1008, with one log line.
    EXPECT_EQ(view(first, "stray", {{"z-index", "2 missing.view"}})->zIndex, z + 1008);
    EXPECT_EQ(log.count("Z-index target not found: missing.view // "), 1);
}

TEST_F(Placement, UnclipLevelAndOpacityFollowTheParent) {
    FakeView* r = rootView();
    FakeView* two = view(r, "two", {{"unclip-level", "2"}, {"opacity", "0.5"}});
    FakeView* minus = view(r, "minus", {{"unclip-level", "-2"}});
    FakeView* zero = view(r, "zero");
    FakeView* c = view(two, "c");
    // A positive level counts the ancestors that do not cut. The child has one ancestor more, its
    // parent, so it needs 3 to skip the same ones. Zero and negative levels pass down unchanged.
    EXPECT_EQ(c->area->unclipLevel, 3);
    EXPECT_EQ(view(minus, "c")->area->unclipLevel, -2);
    EXPECT_EQ(view(zero, "c")->area->unclipLevel, 0);
    EXPECT_DOUBLE_EQ(c->opacityInTree, 0.5);
}

// Attribute tables: one attribute text on a fresh child of a root view, checked by a probe.
struct AttrCase {
    // The scale is in force while the view is created from attrs, and check runs after a layout
    // pass of the root.
    const char* name;
    double scale;
    Attrs attrs;
    std::function<void(FakeView*)> check;
};

TEST_F(Placement, AttributeSyntaxes) {
    // Pixel values are multiplied by the scale, while ratios and percentages are not. A width
    // accepts a comma as the decimal sign, so "2,5" is 2.5 and rounds to 3, but the border syntax
    // refuses it.
    const AttrCase cases[] = {
        {"width in pixels is scaled",
         1.5,
         {{"width", "120"}},
         [](FakeView* v) {
             EXPECT_EQ(v->area->widthMode, kSizePixels);
             EXPECT_EQ(v->area->value(kSlotWidth), 180.0f);
         }},
        {"width with a unit is invalid",
         1.5,
         {{"width", "120px"}},
         [](FakeView* v) {
             // A text that cannot be read is not ignored. It sets a width of 0 pixels, so the view
             // collapses instead of keeping an earlier mode.
             EXPECT_EQ(v->area->widthMode, kSizePixels);
             EXPECT_EQ(v->area->value(kSlotWidth), 0.0f);
         }},
        {"width with a comma",
         1.0,
         {{"width", "2,5"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotWidth), 3.0f); }},
        {"width percentage",
         1.5,
         {{"placement", "top"}, {"width", "50%"}},
         [](FakeView* v) {
             EXPECT_EQ(v->area->widthMode, kSizeRatio);
             EXPECT_EQ(v->area->value(kSlotWidth), 200.0f); // half of the root's 400
         }},
        {"width full",
         1.0,
         {{"placement", "top"}, {"width", "full"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotWidth), 400.0f); }},
        {"width full%",
         1.0,
         {{"width", "full%"}},
         [](FakeView* v) {
             // The percent sign selects the ratio mode, but "full" is not a number there, so the
             // ratio is 0 and the view has no width.
             EXPECT_EQ(v->area->widthMode, kSizeRatio);
             EXPECT_EQ(v->area->value(kSlotWidth), 0.0f);
         }},
        {"height balanced",
         1.0,
         {{"height", "balanced"}},
         [](FakeView* v) { EXPECT_EQ(v->area->heightMode, kSizeBalanced); }},
        {"full-compact width docks an inline view at the top",
         1.0,
         {{"placement", "inline"}, {"width", "full-compact"}},
         [](FakeView* v) {
             // An inline view cannot span its parent, so this width also changes the placement.
             // The attribute text is rewritten with it, so that reading it back agrees with the
             // area.
             EXPECT_EQ(v->area->placement, kPlaceTop);
             EXPECT_EQ(u8(v->getAttributeString(CString("placement"))), "top");
             EXPECT_EQ(v->area->widthMode, kSizeFullCompact);
         }},
        {"full-compact height docks it at the left",
         1.0,
         {{"placement", "inline"}, {"height", "full-compact"}},
         [](FakeView* v) { EXPECT_EQ(v->area->placement, kPlaceLeft); }},
        {"compact auto keeps the set width",
         1.0,
         {{"compact-width", "auto"}},
         [](FakeView* v) {
             // The first call sets 20 pixels. The "auto" that follows changes neither the value
             // nor the automatic flag.
             v->setAttribute(CString("compact-width"), CString("20"), true);
             v->setAttribute(CString("compact-width"), CString("auto"), true);
             EXPECT_EQ(v->area->value(kSlotCompactWidth), 20.0f);
             EXPECT_FALSE(v->area->isCompactWidthAuto);
         }},
        {"opacity percentage",
         1.0,
         {{"opacity", "50%"}},
         [](FakeView* v) { EXPECT_DOUBLE_EQ(v->opacity, 0.5); }},
        {"opacity decimal",
         1.0,
         {{"opacity", "0.5"}},
         [](FakeView* v) { EXPECT_DOUBLE_EQ(v->opacity, 0.5); }},
        {"opacity invalid",
         1.0,
         {{"opacity", "abc"}},
         [](FakeView* v) { EXPECT_DOUBLE_EQ(v->opacity, 0.0); }},
        {"opacity above one",
         1.0,
         {{"opacity", "2"}},
         [](FakeView* v) { EXPECT_DOUBLE_EQ(v->opacity, 1.0); }},
        {"draw opacity invalid",
         1.0,
         {{"draw-opacity", "abc"}},
         [](FakeView* v) { EXPECT_DOUBLE_EQ(v->drawOpacity, 1.0); }},
        {"outer border scaled to whole pixels",
         1.25,
         {{"outer-border", "3"}},
         [](FakeView* v) {
             // 3 x 1.25 = 3.75 is rounded to 4 on each side, so borders keep the content on whole
             // pixels.
             for (auto s : {kSlotOuterLeft, kSlotOuterTop, kSlotOuterRight, kSlotOuterBottom})
                 EXPECT_EQ(v->area->value(s), 4.0f);
         }},
        {"spread keeps fractions",
         1.25,
         {{"spread", "3"}},
         [](FakeView* v) {
             // The spread stays at 3.75. A float holds that value exactly, so a plain comparison
             // will do.
             for (float s : v->area->spread)
                 EXPECT_EQ(s, 3.75f);
         }},
        {"inner border halves away from zero",
         1.0,
         {{"inner-border", "-2.5"}},
         [](FakeView* v) {
             // Rounding half up would turn -2.5 into -2. Borders round halves away from zero, so a
             // negative border has the same size as its positive twin.
             EXPECT_EQ(v->area->value(kSlotInnerLeft), -3.0f);
             EXPECT_EQ(v->area->value(kSlotInnerBottom), -3.0f);
         }},
        {"inner border 2.5",
         1.0,
         {{"inner-border", "2.5"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotInnerTop), 3.0f); }},
        {"border add",
         1.0,
         {{"inner-border", "4 *T2"}},
         [](FakeView* v) {
             // The bare 4 sets all four sides, then the star adds instead of replacing: 4 + 2 = 6
             // at the top. Tokens are applied from left to right, so their order matters.
             EXPECT_EQ(v->area->value(kSlotInnerTop), 6.0f);
             EXPECT_EQ(v->area->value(kSlotInnerLeft), 4.0f);
             EXPECT_EQ(v->area->value(kSlotInnerBottom), 4.0f);
         }},
        {"border pairs",
         1.0,
         {{"inner-border", "lr3 tb5"}},
         [](FakeView* v) {
             // Several side letters may share one number, and lower case is accepted: lr sets left
             // and right, tb sets top and bottom.
             EXPECT_EQ(v->area->value(kSlotInnerRight), 3.0f);
             EXPECT_EQ(v->area->value(kSlotInnerBottom), 5.0f);
         }},
        {"border bad token keeps the earlier ones",
         1.0,
         {{"inner-border", "L2 X5 R3"}},
         [](FakeView* v) {
             // Reading stops at the first bad token. L2 has been applied by then, while R3 behind
             // it is never reached.
             EXPECT_EQ(v->area->value(kSlotInnerLeft), 2.0f);
             EXPECT_EQ(v->area->value(kSlotInnerRight), 0.0f);
             EXPECT_EQ(v->area->value(kSlotInnerTop), 0.0f);
         }},
        {"border comma refused",
         1.0,
         {{"inner-border", "2,5"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotInnerLeft), 0.0f); }},
        {"min width percentage",
         1.0,
         {{"placement", "top"}, {"width", "10"}, {"min-width", "25%"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotWidth), 100.0f); }},
        {"max height in pixels",
         2.0,
         {{"height", "300"}, {"max-height", "50"}},
         [](FakeView* v) { EXPECT_EQ(v->area->value(kSlotHeight), 100.0f); }},
        {"ratio on a plain view does nothing",
         1.0,
         {{"ratio-x", "0.5"}},
         [](FakeView* v) { EXPECT_EQ(v->area->ownSlotCount(), 25); }},
        {"ratio with a minimum",
         1.0,
         {{"is-scrollable", "true"}},
         [](FakeView* v) {
             // The two are set one after the other so that the minimum is in place when the ratio
             // arrives and is raised from 0.5 to 0.8.
             v->setAttribute(CString("min-ratio-x"), CString("0.8"), true);
             v->setAttribute(CString("ratio-x"), CString("0.5"), true);
             EXPECT_FLOAT_EQ(v->area->value(kSlotRatioX), 0.8f);
         }},
        {"scroll offset and scroller",
         2.0,
         {{"is-scrollable", "true"}, {"offset-y", "0.25"}, {"scroller-width", "6"}},
         [](FakeView* v) {
             // The offset is a share of the content and is not scaled, while the scroller width is
             // a pixel size: 6 x 2 = 12.
             EXPECT_EQ(v->area->value(kSlotOffsetY), 0.25f);
             EXPECT_EQ(v->area->value(kSlotScrollerWidth), 12.0f);
         }},
        {"inline flags",
         1.0,
         {{"is-inline-vertical", "true"}, {"is-new-inline-row", "true"}, {"hint", "Gain"}},
         [](FakeView* v) {
             EXPECT_TRUE(v->area->isInlineVertical);
             EXPECT_TRUE(v->area->isNewInlineRow);
             EXPECT_EQ(u8(v->hint), "Gain");
         }},
        {"alignments",
         1.0,
         {{"alignment-h", "right"},
          {"alignment-v", "top"},
          {"inline-alignment-h", "left"},
          {"inline-alignment-v", "bottom"}},
         [](FakeView* v) {
             // Left and top are stored as -1, right and bottom as 1. The inline pair has fields of
             // its own and does not touch the plain pair.
             EXPECT_EQ(v->area->alignmentH, 1);
             EXPECT_EQ(v->area->alignmentV, -1);
             EXPECT_EQ(v->area->inlineAlignmentH, -1);
             EXPECT_EQ(v->area->inlineAlignmentV, 1);
         }},
    };
    for (const AttrCase& c : cases) {
        // The scale is set before anything is created, because pixel texts are converted when the
        // attribute is read.
        setLayoutUIScale(c.scale);
        TreeRoot local;
        CAttrMap rootAttrs;
        rootAttrs.setText("is-root-view", CString("true"));
        rootAttrs.setText("width", CString("400"));
        rootAttrs.setText("height", CString("300"));
        FakeView* r = nullptr;
        ASSERT_EQ(errorText(local.get()->createChild(r, CString("test:view"), CString("main"), false, nullptr,
                                                     &rootAttrs)),
                  "");
        // At a scale of 1.5 the root would have come out 600 wide. Setting its size again at scale
        // 1 gives 400 x 300 in every case, so the expected shares of the root do not depend on the
        // scale.
        setLayoutUIScale(1.0);
        r->setAttribute(CString("width"), CString("400"), true);
        r->setAttribute(CString("height"), CString("300"), true);
        setLayoutUIScale(c.scale);
        FakeView* v = view(r, "v", c.attrs);
        // The probes use the view without checking it, so a failed creation has to end the test
        // here.
        ASSERT_NE(v, nullptr) << c.name;
        // Shares such as 50% need the reference size, which the child gets from its parent during
        // the pass.
        EXPECT_EQ(errorText(r->area->layout()), "");
        SCOPED_TRACE(c.name);
        c.check(v);
    }
}

TEST_F(Placement, AttributeErrors) {
    FakeView* r = rootView();
    FakeView* v = view(r, "v", {{"alignment-h", "right"}});
    CObject* plain = nullptr;
    ASSERT_EQ(errorText(r->addChild(plain, CString("core:object"), CString("plain"), false)), "");
    // The words are compared exactly: neither a capital letter nor a leading blank is forgiven.
    EXPECT_NE(set(v, "alignment-h", "Left").find("Invalid alignment-h 'Left'."), std::string::npos);
    EXPECT_NE(set(v, "alignment-h", " left").find("Invalid alignment-h ' left'."), std::string::npos);
    // A refused text leaves the earlier value in place, here the "right" from creation.
    EXPECT_EQ(v->area->alignmentH, 1);
    EXPECT_NE(set(v, "alignment-v", "middle").find("Invalid alignment-v"), std::string::npos);
    EXPECT_NE(set(v, "inline-alignment-h", "x").find("Invalid inline-alignment-h 'x'."), std::string::npos);
    EXPECT_NE(set(v, "inline-alignment-v", "x").find("Invalid inline-alignment-v 'x'."), std::string::npos);
    EXPECT_NE(set(v, "placement", "beside").find("Invalid placement 'beside'."), std::string::npos);
    set(v, "placement", "left");
    set(v, "placement-match", "main.plain");
    // The name does lead to an object, but not to a view, so the match is refused. The placement
    // stays at the left, where it was put just before.
    const std::string e = set(v, "placement", "match");
    EXPECT_NE(e.find("Invalid match 'main.plain'."), std::string::npos) << e;
    EXPECT_NE(e.find("Sources/UI/Layout/CViewBasePlacement"), std::string::npos);
    EXPECT_EQ(v->area->placement, kPlaceLeft);
    // The root view ignores placements, whatever they say.
    EXPECT_EQ(set(r, "placement", "nonsense"), "");
    EXPECT_EQ(r->area->placement, kPlaceFull);
}

TEST_F(Placement, MatchedViewsTakeTheirTargetsSize) {
    FakeView* r = rootView({{"width", "400"}, {"height", "300"}});
    FakeView* target = view(r, "target", {{"placement", "inline"}, {"width", "70"}, {"height", "20"}});
    FakeView* m = view(r, "m", {{"placement-match", "main.target"}, {"placement", "match"}});
    // A matched view takes its size from the target. A width of its own is passed over without an
    // error, and the mode stays unset.
    EXPECT_EQ(set(m, "width", "5"), "");
    EXPECT_EQ(m->area->widthMode, kSizeNone);
    EXPECT_EQ(errorText(r->area->layout()), "");
    EXPECT_EQ(m->area->value(kSlotWidth), 70.0f);
    EXPECT_EQ(m->area->value(kSlotX), target->area->value(kSlotX));
    // The target going away clears the link.
    CObject::destroyTree(target);
    // Destroying the target view also frees its area, and the matching area must drop its pointer
    // before the next pass reads it.
    EXPECT_EQ(m->area->matchTarget, nullptr);
    EXPECT_EQ(errorText(r->area->layout()), "");
}

TEST_F(Placement, BorderLinesInTheDebugLog) {
    FakeView* r = rootView();
    FakeView* v = view(r, "v");
    LogCapture log;
    set(v, "inner-border", "L2 X5 R3");
    set(v, "inner-border", "L");
    set(v, "outer-border", "2,5");
    EXPECT_EQ(log.count("Invalid border syntax: 'L2 X5 R3' (2) // main.v"), 1);
    EXPECT_EQ(log.count("Invalid border syntax: '2,5' (2)"), 1);
    // Three texts were set but two lines were logged: a side letter without a number is passed
    // over in silence.
    EXPECT_EQ(log.lines.size(), 2u);
    // A very long text is cut into the line buffer, not past it.
    std::string longText(5000, '1');
    // The trailing letter makes the text invalid, so the whole of it, more than 5000 characters,
    // is handed to the log line.
    longText += "x";
    set(v, "spread", longText.c_str());
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_LT(log.lines.back().size(), 2100u);
}

TEST_F(Placement, HiddenAndVisible) {
    FakeView* r = rootView({{"width", "400"}, {"height", "300"}});
    FakeView* v = view(r, "v", {{"width", "40"}, {"height", "40"}});
    EXPECT_EQ(errorText(r->area->layout()), "");
    EXPECT_EQ(set(v, "is-visible", "false"), "");
    EXPECT_FALSE(v->area->isShown);
    // is-visible and is-hidden are two spellings of one state, so setting one must update what the
    // other reads.
    EXPECT_TRUE(v->getAttributeBool(CString("is-hidden")));
    ASSERT_EQ(r->fakeMap()->rects.size(), 1u);
    // Hiding records the rectangle the view covered until now, so that this part of the window can
    // be painted again without it.
    EXPECT_EQ(rectText(r->fakeMap()->rects[0]), "(0.00 0.00; 40.00 x 40.00)");
    const int runs = v->layoutRuns;
    EXPECT_EQ(set(v, "is-hidden", "true"), "");
    // The view is hidden already, so saying so through the other attribute must not start another
    // layout run. Showing it again starts exactly one.
    EXPECT_EQ(v->layoutRuns, runs);
    EXPECT_EQ(set(v, "is-hidden", "false"), "");
    EXPECT_TRUE(v->area->isShown);
    EXPECT_EQ(v->layoutRuns, runs + 1);
    // Not convertible to a boolean: hides.
    EXPECT_EQ(set(v, "is-visible", "maybe"), "");
    EXPECT_FALSE(v->area->isShown);
}

TEST_F(Placement, DisabledState) {
    FakeView* r = rootView();
    FakeView* v = view(r, "v");
    FakeView* c = view(v, "c");
    FakeView* g = view(c, "g");
    // Creation leaves views marked for painting. The marks are cleared so that those found below
    // come from the change of state.
    for (FakeView* x : {r, v, c, g})
        x->clearRedrawState();
    EXPECT_EQ(set(v, "is-disabled", "true"), "");
    // The view is told once that the mouse has left, since a disabled view should not keep its
    // hover look.
    EXPECT_EQ(v->mouseExits, 1);
    EXPECT_TRUE(v->isDirty);
    EXPECT_TRUE(c->isDirty);
    EXPECT_TRUE(g->isDirty);
    // The state is worked out from the ancestors. The grandchild counts as disabled while its own
    // flag stays false, so enabling v needs no changes further down. It does not spread upwards to
    // the root.
    EXPECT_TRUE(g->isDisabledInTree());
    EXPECT_FALSE(g->isDisabled);
    EXPECT_FALSE(r->isDisabledInTree());
    for (FakeView* x : {v, c, g})
        x->clearRedrawState();
    // Setting the same value again changes nothing: no second mouse exit and no repainting of the
    // descendants.
    EXPECT_EQ(set(v, "is-disabled", "true"), "");
    EXPECT_EQ(v->mouseExits, 1);
    EXPECT_FALSE(g->isDirty);
}

TEST_F(Placement, OpacitiesInTree) {
    FakeView* r = rootView();
    FakeView* p = view(r, "p", {{"opacity", "0.5"}});
    FakeView* c = view(p, "c", {{"opacity", "0.5"}});
    // Opacities multiply down the tree: 0.5 x 0.5 = 0.25. When the parent goes to 1 the child's
    // product is refreshed at once, without a layout pass.
    EXPECT_DOUBLE_EQ(c->opacityInTree, 0.25);
    set(p, "opacity", "1");
    EXPECT_DOUBLE_EQ(c->opacityInTree, 0.5);
    set(p, "draw-opacity", "0.5");
    // The draw opacity has a product of its own. The child's own draw opacity is 1, so it takes
    // the parent's 0.5, and the plain opacity plays no part.
    EXPECT_DOUBLE_EQ(c->drawOpacityInTree, 0.5);
    // The same value again does not repaint.
    p->clearRedrawState();
    set(p, "opacity", "100%");
    EXPECT_FALSE(p->isDirty);
    set(p, "opacity", "0.3");
    EXPECT_TRUE(p->isDirty);
}

TEST_F(Placement, RedrawRequests) {
    FakeView* r = rootView({{"width", "400"}, {"height", "300"}});
    FakeView* v = view(r, "v", {{"placement", "inline"}, {"width", "100"}, {"height", "50"}});
    EXPECT_EQ(errorText(r->area->layout()), "");
    CExprSlots* rec = r->area->record();
    // Creation and layout have already queued views here. Dropping the list shows which of the
    // calls below puts something in it.
    delete rec->redrawList;
    rec->redrawList = nullptr;
    // A rectangle without width is dropped before anything else happens, so not even the list is
    // created.
    v->invalidateRect(CAreaRect{1, 1, 0, 5});
    EXPECT_EQ(v->dirtyRects.count(), 0);
    EXPECT_EQ(rec->redrawList, nullptr);
    v->invalidateRect(CAreaRect{1, 2, 10, 5});
    ASSERT_EQ(v->dirtyRects.count(), 1);
    // The rectangle is given relative to the view and stored in window coordinates. The view is
    // centred, at ((400 - 100) / 2, (300 - 50) / 2) = (150, 125), and adding 1 and 2 gives (151,
    // 127).
    EXPECT_EQ(rectText(*v->dirtyRects[0]), "(151.00 127.00; 10.00 x 5.00)");
    v->invalidate();
    // The whole view is already marked, so a part of it adds nothing. The view also stays in the
    // redraw list once, however often it asks.
    v->invalidateRect(CAreaRect{1, 2, 10, 5});
    EXPECT_EQ(v->dirtyRects.count(), 1);
    EXPECT_EQ(rec->redrawList->count(), 1);
    // Hidden views are still flagged; skipping them is the painter's business.
    set(v, "is-hidden", "true");
    v->clearRedrawState();
    v->invalidate();
    EXPECT_TRUE(v->isDirty);
    EXPECT_EQ(v->preparedStamp, 0);
}

// Every border text of the editor's tree and of the test fixtures is one the border syntax takes: a
// rejected one ("L6R6": tokens are cut at blanks) would leave its view without the borders it asks
// for, and a golden picture would record that silently. Values bound to other attributes ("{...}")
// are checked where they come from.
TEST(BorderTexts, EveryTreeAndFixtureWritesBordersTheSyntaxTakes) {
    // The project folder is three levels above the one holding the golden path, so the test does
    // not depend on the directory it is started from.
    const std::filesystem::path root =
        std::filesystem::path(MQD_UI_GOLDEN).parent_path().parent_path().parent_path();
    // The leading blank keeps a longer attribute name that merely ends in one of these words from
    // matching.
    const std::regex attribute(R"re(\s(inner-border|outer-border|spread|crop)="([^"]*)")re");
    int checked = 0;
    std::string rejected;
    for (const char* folder : {"Data/ui", "tests/ui/fixtures", "tests/vst/fixtures"}) {
        // A missing folder stops the test here instead of being passed over with nothing read.
        ASSERT_TRUE(std::filesystem::is_directory(root / folder)) << (root / folder);
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            if (entry.path().extension() != ".xml") continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The iterator points into the text and does not copy it, so the string has to live as
            // long as the loop.
            for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
                const std::string value = (*it)[2];
                if (value.find('{') != std::string::npos) continue;
                double l, t, r, b;
                checked++;
                // Rejected texts are collected instead of failing one by one, so a single run
                // lists every one of them with its file and attribute.
                if (!CViewBasePlacement::readBorder(CString(value.c_str()), l, t, r, b, true, false))
                    rejected += "\n  " + std::string(folder) + "/" + entry.path().filename().string() + ": " +
                                std::string((*it)[1]) + "=\"" + value + "\"";
            }
        }
    }
    // Had the pattern or the folders matched next to nothing, the list of rejected texts would be
    // empty too. This lower limit keeps the test from passing that way.
    EXPECT_GT(checked, 100);
    EXPECT_EQ(rejected, "") << "border texts the syntax rejects:" << rejected;
    // The syntax itself: sides before a number, blanks between tokens.
    double l, t, r, b;
    EXPECT_TRUE(CViewBasePlacement::readBorder(CString("L6 T4 *B-1"), l, t, r, b, true, false));
    // The order is left, top, right, bottom. The right side is not named and comes back as 0, and
    // the star adds -1 to a bottom that was still 0.
    EXPECT_EQ(std::vector<double>({l, t, r, b}), std::vector<double>({6, 4, 0, -1}));
    EXPECT_FALSE(CViewBasePlacement::readBorder(CString("L6R6"), l, t, r, b, true, false));
}

} // namespace

} // namespace test_CViewBasePlacement
