// The view object: its handler tables, a fresh view's fields, its set-up (colour table, draw
// slots, palette, shared colours), the colour table's resolution and the appearance attributes.
#include <gtest/gtest.h>

#include "Gfx/CBrushSet.h"
#include "Gfx/CPalette.h"
#include "Gfx/CPaletteObject.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/CViewColorSlot.h"
#include "ViewBaseSupport.h"

namespace test_View {

using namespace viewbase;

namespace {

// A control that overrides one handler and registers nothing of its own.
class PressCounter : public CView {
public:
    // The creator row points here. The record is set on the new object because its attribute and
    // event handlers are looked up through it.
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new PressCounter();
        v->setClassRecord(record);
        return v;
    }
    // Notes the press and then hands it on, so the view still does its own part of the work.
    CError* onMousePress(CAttrMap& attributes) override {
        presses++;
        lastX = attributes.getInt("x");
        return CView::onMousePress(attributes);
    }
    int presses = 0;
    // The "x" of the latest press, which shows that the event's attributes arrive in the override.
    int lastX = 0;
};

void registerPressCounter() {
    // The class is set up by CView's own initClass, so its handler tables are those of a plain
    // view and hold no entry for the override. The rows end with a row of nulls.
    static const CCreatorRow rows[] = {{"test:press-counter", &PressCounter::create, &CView::initClass},
                                       {nullptr, nullptr, nullptr}};
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
}

// Records which operation each name reached, and passes nothing on.
class Recording : public CView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new Recording();
        v->setClassRecord(record);
        return v;
    }
    // Every override ends here. The name is kept only while recording is on, and the null result
    // means success, so the tests can require that each call goes through without an error.
    CError* hit(const char* op) {
        if (recording) reached.push_back(op);
        return nullptr;
    }
    // The overrides leave out the CView versions, so a name such as "close-window" or "width" can
    // be run here without closing or laying out anything. Each passes its own name as text, which
    // has to match the tables below letter by letter.
    CError* attrAlignmentH(CAttrValue&) override { return hit("attrAlignmentH"); }
    CError* attrAlignmentV(CAttrValue&) override { return hit("attrAlignmentV"); }
    CError* attrCompactWidth(CAttrValue&) override { return hit("attrCompactWidth"); }
    CError* attrCompactHeight(CAttrValue&) override { return hit("attrCompactHeight"); }
    CError* attrDrawOpacity(CAttrValue&) override { return hit("attrDrawOpacity"); }
    CError* attrHint(CAttrValue&) override { return hit("attrHint"); }
    CError* attrInlineAlignmentH(CAttrValue&) override { return hit("attrInlineAlignmentH"); }
    CError* attrInlineAlignmentV(CAttrValue&) override { return hit("attrInlineAlignmentV"); }
    CError* attrInnerBorder(CAttrValue&) override { return hit("attrInnerBorder"); }
    CError* attrIsDisabled(CAttrValue&) override { return hit("attrIsDisabled"); }
    CError* attrIsHidden(CAttrValue&) override { return hit("attrIsHidden"); }
    CError* attrIsInlineVertical(CAttrValue&) override { return hit("attrIsInlineVertical"); }
    CError* attrIsNewInlineRow(CAttrValue&) override { return hit("attrIsNewInlineRow"); }
    CError* attrIsVisible(CAttrValue&) override { return hit("attrIsVisible"); }
    CError* attrMaxWidth(CAttrValue&) override { return hit("attrMaxWidth"); }
    CError* attrMaxHeight(CAttrValue&) override { return hit("attrMaxHeight"); }
    CError* attrMinRatioX(CAttrValue&) override { return hit("attrMinRatioX"); }
    CError* attrMinRatioY(CAttrValue&) override { return hit("attrMinRatioY"); }
    CError* attrMinWidth(CAttrValue&) override { return hit("attrMinWidth"); }
    CError* attrMinHeight(CAttrValue&) override { return hit("attrMinHeight"); }
    CError* attrOffsetX(CAttrValue&) override { return hit("attrOffsetX"); }
    CError* attrOffsetY(CAttrValue&) override { return hit("attrOffsetY"); }
    CError* attrOpacity(CAttrValue&) override { return hit("attrOpacity"); }
    CError* attrOuterBorder(CAttrValue&) override { return hit("attrOuterBorder"); }
    CError* attrPlacement(CAttrValue&) override { return hit("attrPlacement"); }
    CError* attrRatioX(CAttrValue&) override { return hit("attrRatioX"); }
    CError* attrRatioY(CAttrValue&) override { return hit("attrRatioY"); }
    CError* attrScrollerWidth(CAttrValue&) override { return hit("attrScrollerWidth"); }
    CError* attrScrollerHeight(CAttrValue&) override { return hit("attrScrollerHeight"); }
    CError* attrSpread(CAttrValue&) override { return hit("attrSpread"); }
    CError* attrWidth(CAttrValue&) override { return hit("attrWidth"); }
    CError* attrHeight(CAttrValue&) override { return hit("attrHeight"); }
    CError* attrIsClickThrough(CAttrValue&) override { return hit("attrIsClickThrough"); }
    CError* attrBrushSet(CAttrValue&) override { return hit("attrBrushSet"); }
    CError* attrColor(CAttrValue&) override { return hit("attrColor"); }
    CError* attrImageSet(CAttrValue&) override { return hit("attrImageSet"); }
    CError* attrImageSetRange(CAttrValue&) override { return hit("attrImageSetRange"); }
    CError* attrIsGradientAnimated(CAttrValue&) override { return hit("attrIsGradientAnimated"); }
    CError* attrPalette(CAttrValue&) override { return hit("attrPalette"); }
    // Handlers without a parameter belong to kPlainEventOps, those with a CAttrMap to
    // kListEventOps.
    CError* onTimer() override { return hit("onTimer"); }
    CError* onBlur() override { return hit("onBlur"); }
    CError* onMouseCancel() override { return hit("onMouseCancel"); }
    CError* onMouseCancelR() override { return hit("onMouseCancelR"); }
    CError* onMouseEnter() override { return hit("onMouseEnter"); }
    CError* onMouseExit() override { return hit("onMouseExit"); }
    CError* onMouseTopExit() override { return hit("onMouseTopExit"); }
    CError* onCloseWindow() override { return hit("onCloseWindow"); }
    CError* onDynamicPaletteUpdated() override { return hit("onDynamicPaletteUpdated"); }
    CError* onGradientTimer() override { return hit("onGradientTimer"); }
    CError* onPopupClosed() override { return hit("onPopupClosed"); }
    CError* onRequestViewAreaUpdates() override { return hit("onRequestViewAreaUpdates"); }
    CError* onSetState(CAttrMap&) override { return hit("onSetState"); }
    CError* onUnsetState(CAttrMap&) override { return hit("onUnsetState"); }
    CError* onFocus(CAttrMap&) override { return hit("onFocus"); }
    CError* onKeyPress(CAttrMap&) override { return hit("onKeyPress"); }
    CError* onKeyRelease(CAttrMap&) override { return hit("onKeyRelease"); }
    CError* onMouseMove(CAttrMap&) override { return hit("onMouseMove"); }
    CError* onMousePress(CAttrMap&) override { return hit("onMousePress"); }
    CError* onMousePressR(CAttrMap&) override { return hit("onMousePressR"); }
    CError* onMouseRelease(CAttrMap&) override { return hit("onMouseRelease"); }
    CError* onMouseReleaseR(CAttrMap&) override { return hit("onMouseReleaseR"); }
    CError* onMouseWheel(CAttrMap&) override { return hit("onMouseWheel"); }
    CError* onMouseXButtonPress(CAttrMap&) override { return hit("onMouseXButtonPress"); }
    CError* onMouseXButtonRelease(CAttrMap&) override { return hit("onMouseXButtonRelease"); }
    CError* onPreCloseWindow(CAttrMap&) override { return hit("onPreCloseWindow"); }
    CError* onPopupCreated(CAttrMap&) override { return hit("onPopupCreated"); }
    CError* onPopupToggle(CAttrMap&) override { return hit("onPopupToggle"); }
    CError* onPopupResult(CAttrMap&) override { return hit("onPopupResult"); }
    // Off at first: making a view sets attributes and runs events of its own, which would
    // otherwise fill the list.
    bool recording = false;
    // Names in the order they were reached. Tests clear it before each call and expect exactly one
    // entry, so a wrong operation, a second call and no call at all are each noticed.
    std::vector<std::string> reached;
};

// Pairs the name used in attributes or events with the operation it must reach.
struct NameOp {
    const char* name;
    const char* op;
};
// Each attribute of a view with its operation. A new attribute needs a row here, an override in
// Recording and an entry in the name list of the table test, whose count would fail otherwise.
const NameOp kAttributeOps[] = {
    {"alignment-h", "attrAlignmentH"},
    {"alignment-v", "attrAlignmentV"},
    {"compact-width", "attrCompactWidth"},
    {"compact-height", "attrCompactHeight"},
    {"draw-opacity", "attrDrawOpacity"},
    {"hint", "attrHint"},
    {"inline-alignment-h", "attrInlineAlignmentH"},
    {"inline-alignment-v", "attrInlineAlignmentV"},
    {"inner-border", "attrInnerBorder"},
    {"is-disabled", "attrIsDisabled"},
    {"is-hidden", "attrIsHidden"},
    {"is-inline-vertical", "attrIsInlineVertical"},
    {"is-new-inline-row", "attrIsNewInlineRow"},
    {"is-visible", "attrIsVisible"},
    {"max-width", "attrMaxWidth"},
    {"max-height", "attrMaxHeight"},
    {"min-ratio-x", "attrMinRatioX"},
    {"min-ratio-y", "attrMinRatioY"},
    {"min-width", "attrMinWidth"},
    {"min-height", "attrMinHeight"},
    {"offset-x", "attrOffsetX"},
    {"offset-y", "attrOffsetY"},
    {"opacity", "attrOpacity"},
    {"outer-border", "attrOuterBorder"},
    {"placement", "attrPlacement"},
    {"ratio-x", "attrRatioX"},
    {"ratio-y", "attrRatioY"},
    {"scroller-width", "attrScrollerWidth"},
    {"scroller-height", "attrScrollerHeight"},
    {"spread", "attrSpread"},
    {"width", "attrWidth"},
    {"height", "attrHeight"},
    {"is-click-through", "attrIsClickThrough"},
    {"brush-set", "attrBrushSet"},
    {"color", "attrColor"},
    {"image-set", "attrImageSet"},
    {"image-set-range", "attrImageSetRange"},
    {"is-gradient-animated", "attrIsGradientAnimated"},
    {"palette", "attrPalette"},
};
// Events that are run without attributes; the same names carry false in the table test.
const NameOp kPlainEventOps[] = {
    {"timer", "onTimer"},
    {"blur", "onBlur"},
    {"mouse-cancel", "onMouseCancel"},
    {"mouse-cancel-r", "onMouseCancelR"},
    {"mouse-enter", "onMouseEnter"},
    {"mouse-exit", "onMouseExit"},
    {"mouse-top-exit", "onMouseTopExit"},
    {"close-window", "onCloseWindow"},
    {"dynamic-palette-updated", "onDynamicPaletteUpdated"},
    {"gradient-timer", "onGradientTimer"},
    {"popup-closed", "onPopupClosed"},
    {"request-view-area-updates", "onRequestViewAreaUpdates"},
};
// Events whose handlers take the attributes, marked true in the table test. That test also has
// "release-child-bridged", which has no override in Recording and so no row here.
const NameOp kListEventOps[] = {
    {"set-state", "onSetState"},
    {"unset-state", "onUnsetState"},
    {"focus", "onFocus"},
    {"key-press", "onKeyPress"},
    {"key-release", "onKeyRelease"},
    {"mouse-move", "onMouseMove"},
    {"mouse-press", "onMousePress"},
    {"mouse-press-r", "onMousePressR"},
    {"mouse-release", "onMouseRelease"},
    {"mouse-release-r", "onMouseReleaseR"},
    {"mouse-wheel", "onMouseWheel"},
    {"mouse-xbutton-press", "onMouseXButtonPress"},
    {"mouse-xbutton-release", "onMouseXButtonRelease"},
    {"pre-close-window", "onPreCloseWindow"},
    {"popup-created", "onPopupCreated"},
    {"popup-toggle", "onPopupToggle"},
    {"popup-result", "onPopupResult"},
};

// A missing colour reads as 0. The tests expect values other than 0, so a null colour fails the
// check instead of crashing it.
uint8_t redOf(const CColor* c) {
    return c != nullptr ? c->red(255) : 0;
}

class ViewObject : public ::testing::Test {
protected:
    // Each test gets a tree of its own, so palettes, states and listeners don't carry over.
    ViewTree tree;
};

TEST_F(ViewObject, EveryNameOfTheTablesReachesItsOperation) {
    CView* main = tree.rootView();
    ASSERT_NE(main, nullptr);
    // The handler tables belong to the class, so a single view is enough to check them for all
    // plain views.
    CObjectClassRecord* r = main->classRecord();
    ASSERT_NE(r, nullptr);
    const char* attributes[] = {"alignment-h",
                                "alignment-v",
                                "compact-width",
                                "compact-height",
                                "draw-opacity",
                                "hint",
                                "inline-alignment-h",
                                "inline-alignment-v",
                                "inner-border",
                                "is-disabled",
                                "is-hidden",
                                "is-inline-vertical",
                                "is-new-inline-row",
                                "is-visible",
                                "max-width",
                                "max-height",
                                "min-ratio-x",
                                "min-ratio-y",
                                "min-width",
                                "min-height",
                                "offset-x",
                                "offset-y",
                                "opacity",
                                "outer-border",
                                "placement",
                                "ratio-x",
                                "ratio-y",
                                "scroller-width",
                                "scroller-height",
                                "spread",
                                "width",
                                "height",
                                "is-click-through",
                                "brush-set",
                                "color",
                                "image-set",
                                "image-set-range",
                                "is-gradient-animated",
                                "palette"};
    for (const char* name : attributes)
        EXPECT_NE(r->attributeHandlers.find(CString(name)), nullptr) << name;
    // The loop finds names that are missing; the equal count finds names that were added to the
    // class but not to this list.
    EXPECT_EQ(r->attributeHandlers.count(), int32_t(std::size(attributes)));
    struct Ev {
        const char* name;
        // Whether the handler is called with the event's attributes.
        bool withAttributes;
    };
    const Ev events[] = {{"release-child-bridged", true},
                         {"set-state", true},
                         {"timer", false},
                         {"unset-state", true},
                         {"blur", false},
                         {"focus", true},
                         {"key-press", true},
                         {"key-release", true},
                         {"mouse-cancel", false},
                         {"mouse-cancel-r", false},
                         {"mouse-enter", false},
                         {"mouse-exit", false},
                         {"mouse-top-exit", false},
                         {"mouse-move", true},
                         {"mouse-press", true},
                         {"mouse-press-r", true},
                         {"mouse-release", true},
                         {"mouse-release-r", true},
                         {"mouse-wheel", true},
                         {"mouse-xbutton-press", true},
                         {"mouse-xbutton-release", true},
                         {"close-window", false},
                         {"dynamic-palette-updated", false},
                         {"gradient-timer", false},
                         {"pre-close-window", true},
                         {"popup-closed", false},
                         {"popup-created", true},
                         {"popup-toggle", true},
                         {"popup-result", true},
                         {"request-view-area-updates", false}};
    for (const Ev& e : events) {
        auto* entry = r->eventHandlers.find(CString(e.name));
        ASSERT_NE(entry, nullptr) << e.name;
        // A wrong flag would mean a handler of the wrong form, so it is checked for each name and
        // not just the presence of the entry.
        EXPECT_EQ(entry->value.useAttributes, e.withAttributes) << e.name;
    }
    // As with the attributes, an event added to the class without a row here fails the count.
    EXPECT_EQ(r->eventHandlers.count(), int32_t(std::size(events)));

    // Names that do nothing on a plain view succeed; an unknown one fails.
    for (const char* name : {"blur", "focus", "key-press", "key-release", "mouse-top-exit", "mouse-wheel",
                             "mouse-xbutton-press", "mouse-xbutton-release", "popup-closed"}) {
        CAttrMap list;
        EXPECT_EQ(errorText(main->runEvent(CString(name), list)), "") << name;
    }
    CAttrMap list;
    // The error names the event, so a misspelt name can be traced.
    EXPECT_NE(
        errorText(main->runEvent(CString("no-such-event"), list)).find("Unknown event 'no-such-event'."),
        std::string::npos);
}

TEST_F(ViewObject, EveryNameDispatchesToItsOperation) {
    // CView::initClass builds the tables for this class as well, so the names run through a plain
    // view's rows and arrive at the overrides.
    static const CCreatorRow rows[] = {{"test:recording", &Recording::create, &CView::initClass},
                                       {nullptr, nullptr, nullptr}};
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
    CView* main = tree.rootView();
    auto* v = tree.make<Recording>(main, "test:recording", "r");
    ASSERT_NE(v, nullptr);
    // Switched on only now, after the view is complete, so that its set-up isn't recorded.
    v->recording = true;
    for (const NameOp& n : kAttributeOps) {
        v->reached.clear();
        // The value "1" means nothing here: no override reads it. What counts is that the call
        // succeeds and arrives.
        ASSERT_EQ(errorText(v->setAttribute(CString(n.name), CString("1"), true)), "") << n.name;
        // The whole list is compared, so reaching the right operation twice fails too.
        EXPECT_EQ(v->reached, std::vector<std::string>{n.op}) << n.name;
    }
    for (const NameOp& n : kPlainEventOps) {
        v->reached.clear();
        ASSERT_EQ(errorText(v->runEvent(CString(n.name))), "") << n.name;
        EXPECT_EQ(v->reached, std::vector<std::string>{n.op}) << n.name;
    }
    for (const NameOp& n : kListEventOps) {
        v->reached.clear();
        // A fresh list for each event, so nothing one event leaves in it reaches the next.
        CAttrMap list;
        ASSERT_EQ(errorText(v->runEvent(CString(n.name), list)), "") << n.name;
        EXPECT_EQ(v->reached, std::vector<std::string>{n.op}) << n.name;
    }
    // Switched off again, so that what happens while the tree is taken down isn't recorded.
    v->recording = false;
}

TEST_F(ViewObject, AnOverrideGetsItsEventWithoutRegisteringIt) {
    registerPressCounter();
    CView* main = tree.rootView();
    auto* c = tree.make<PressCounter>(main, "test:press-counter", "counter");
    ASSERT_NE(c, nullptr);
    CAttrMap press;
    press.setInt("x", 17);
    // The class has no row for the press, so the event goes through CView's row; the handler is
    // virtual, and the override is what runs.
    ASSERT_EQ(errorText(c->runEvent(CString("mouse-press"), press)), "");
    EXPECT_EQ(c->presses, 1);
    EXPECT_EQ(c->lastX, 17);
}

TEST_F(ViewObject, AFreshViewHasItsInitialFields) {
    CView* main = tree.rootView();
    // Made with no attributes of its own, so every field shows either its starting value or what
    // the set-up gives it by default.
    CView* v = tree.view(main, "plain");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->opacity, 1.0);
    EXPECT_EQ(v->opacityInTree, 1.0);
    EXPECT_EQ(v->drawOpacity, 1.0);
    EXPECT_EQ(v->drawOpacityInTree, 1.0);
    EXPECT_EQ(v->brushWidth, 1.0);
    // One check for all the switches that start off: any of them being true makes the whole
    // expression true.
    EXPECT_FALSE(v->isFocusable || v->isIntercepting || v->isInterceptingAllowChilds || v->isDebugArea ||
                 v->isAutoRatio || v->sharesColors || v->isGradientAnimated || v->isPopupOpen);
    // Click-through starts true with the object and takes the attribute's value at set-up.
    EXPECT_TRUE(CView().isClickThrough);
    EXPECT_FALSE(v->isClickThrough);
    // Two draw slots: the content is drawn in slot 1, which is clipped by slot 0, and slot 0 has
    // no clip above it.
    ASSERT_EQ(v->drawSlots.count(), 2);
    EXPECT_EQ(v->contentSlot, 1);
    EXPECT_EQ(v->drawSlots[1]->clipSlot, v->drawSlots[0]);
    EXPECT_EQ(v->drawSlots[0]->clipSlot, nullptr);
    EXPECT_EQ(v->paintSectorRect.width, 128);
    EXPECT_EQ(v->paintSectorRect.height, 128);
    // A direct child has the same view as root and as parent, while the root view itself has no
    // parent.
    EXPECT_EQ(v->rootCView, main);
    EXPECT_EQ(v->parentCView, main);
    EXPECT_EQ(main->parentCView, nullptr);
    EXPECT_NE(v->scratchSurfaces[0], nullptr);
    // The scratch surfaces aren't the view's own: it points at those shared by the tree.
    EXPECT_EQ(v->scratchSurfaces[2], &tree.shared->scratchSurfaces[2]);
    ASSERT_NE(v->colors, nullptr);
    // Without a "color" attribute the colours come from the group "Panel".
    EXPECT_EQ(u8(v->colors->groupName), "Panel");
    // A child's table refers to the root view's table, from which it gets the palette; the root's
    // table refers to itself, so both are handled alike.
    EXPECT_EQ(v->colors->rootColors, main->colors);
    EXPECT_EQ(main->colors->rootColors, main->colors);
}

TEST_F(ViewObject, RootViewNeedsItsPalette) {
    std::string error;
    // An empty name means "follow ui.palette". This tree has no such object, so the root view
    // can't be made.
    tree.rootView({{"palette", ""}}, &error);
    EXPECT_NE(error.find("Unable to find object 'ui.palette'"), std::string::npos) << error;
}

TEST_F(ViewObject, RootViewsWithoutAPaletteFollowTheDynamicPalette) {
    registerPanel();
    // The colour scheme of the local data and "ui.palette" bound to its "palette-name".
    CObject* local = ViewTree::add(tree.ui, "core:object", "local-data");
    CObject* scheme = ViewTree::add(local, "core:object", "ui-color-scheme");
    // The name is stored before the dynamic palette is made, so the palette finds a value to read
    // when it is bound.
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("Test"), true)), "");
    // The braces bind the attribute to "palette-name" of the scheme object: a later change there
    // arrives here without another call.
    auto* dynamic =
        tree.make<CDynamicPalette>(tree.ui, CDynamicPalette::kTag, "palette",
                                   {{"palette-name", "{*/ui.local-data.ui-color-scheme palette-name}"}});
    ASSERT_NE(dynamic, nullptr);
    // The object must stand at exactly this path, as the root views look for it there.
    EXPECT_EQ(u8(dynamic->fullName()), CDynamicPalette::kPath);
    CView* main = tree.rootView({{"palette", ""}});
    ASSERT_NE(main, nullptr);
    // The panel fills the window, so any pixel well inside it shows the "Panel" colour.
    auto* panel = tree.make<PanelView>(main, "test:panel", "p",
                                       {{"placement", "full"}, {"width", "full"}, {"height", "full"}});
    ASSERT_NE(panel, nullptr);
    // A table that follows keeps the palette object, not just the palette, so it can tell where
    // changes come from.
    EXPECT_EQ(main->colors->paletteObject, dynamic);
    MiniRenderer r(main);
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{40, 44, 52})); // "Panel" of "Test"

    // The user picks another scheme: the root view hears of it, and every view of the window is
    // painted again in the new palette's colours.
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("Other"), true)), "");
    EXPECT_EQ(dynamic->palette()->findColor(CString("Panel"), 0.0)->red(255), 200);
    // The frame isn't empty, so something was painted again with no view being marked by the test.
    EXPECT_FALSE(r.frame().empty());
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{200, 0, 200}));

    // A stored name the shared tree does not hold keeps the palette and says so in the debug log.
    objtest::LogCapture log;
    // Setting an unknown name succeeds all the same: the trouble is logged and the last good
    // palette stays.
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("Gone"), true)), "");
    EXPECT_EQ(dynamic->palette()->findColor(CString("Panel"), 0.0)->red(255), 200);
    // Nothing changed, so nothing is painted.
    EXPECT_TRUE(r.frame().empty());
    bool logged = false;
    for (auto& l : log.lines)
        logged |= l.find("Palette not found: 'Gone'") != std::string::npos;
    EXPECT_TRUE(logged);

    // A palette of the root view's own ends the following.
    ASSERT_EQ(errorText(main->setAttribute(CString("palette"), CString("Test"), true)), "");
    // A null palette object means that the table no longer follows anything, though "ui.palette"
    // still exists.
    EXPECT_EQ(main->colors->paletteObject, nullptr);
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{40, 44, 52}));
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("Test"), true)), "");
    // The scheme ends on "Other". Were it still followed, the pixel would be 200, 0, 200 instead
    // of the colour of "Test".
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("Other"), true)), "");
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{40, 44, 52}));
}

TEST_F(ViewObject, AViewKeepsItsStateLookWhenTheDynamicPaletteChanges) {
    registerPanel();
    // Two schemes that both colour the "Active" state apart from the plain look.
    static const bool registered = [] {
        registerResource(
            "view-test/StateA.pal",
            paletteBytes({{"Default", 128, 128, 128}, {"Panel", 40, 44, 52}, {"Panel_Active", 90, 160, 90}}));
        registerResource(
            "view-test/StateB.pal",
            paletteBytes({{"Default", 10, 10, 10}, {"Panel", 200, 0, 200}, {"Panel_Active", 250, 200, 40}}));
        return true;
    }();
    ASSERT_TRUE(registered);
    // Palettes are looked up by name below this object, so the new ones are added there.
    CObject* pal = tree.root->findObject(CString("pal"));
    ASSERT_NE(pal, nullptr);
    for (const char* name : {"StateA", "StateB"}) {
        CObject* p = ViewTree::add(pal, "palette", name);
        ASSERT_NE(p, nullptr);
        const std::string file = std::string("view-test/") + name + ".pal";
        // Loading the file is what gives the object its palette; until then it holds none.
        ASSERT_EQ(errorText(p->setAttribute(CString("file"), CString(file.c_str()), true)), "");
    }
    CObject* local = ViewTree::add(tree.ui, "core:object", "local-data");
    CObject* scheme = ViewTree::add(local, "core:object", "ui-color-scheme");
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("StateA"), true)), "");
    ASSERT_NE(
        tree.make<CDynamicPalette>(tree.ui, CDynamicPalette::kTag, "palette",
                                   {{"palette-name", "{*/ui.local-data.ui-color-scheme palette-name}"}}),
        nullptr);
    CView* main = tree.rootView({{"palette", ""}});
    ASSERT_NE(main, nullptr);
    auto* button = tree.make<PanelView>(main, "test:panel", "button",
                                        {{"placement", "full"}, {"width", "full"}, {"height", "full"}});
    ASSERT_NE(button, nullptr);
    // A state is a child object of the view. "state-attrs" lists the attributes the state
    // replaces, and the values to use stand beside it: while "active" is set, the view takes the
    // colour state "Active" and the image range "Active".
    ASSERT_NE(tree.make<CObject>(button, "ui:view-state", "active",
                                 {{"state-name", "active"},
                                  {"state-attrs", "color-state image-set-range"},
                                  {"color-state", "Active"},
                                  {"image-set-range", "Active"}}),
              nullptr);
    MiniRenderer r(main);
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{40, 44, 52}));
    // The group "Panel" and the state "Active" make the palette name "Panel_Active", 90, 160, 90
    // in the first scheme.
    ASSERT_EQ(errorText(button->setStates(CString("active"), true)), "");
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{90, 160, 90}));
    // The image range follows the state in the same step as the colour.
    EXPECT_EQ(u8(button->paintImageSetRange), "Active");

    // Another scheme: the button is painted again in the new palette, still in its active look.
    ASSERT_EQ(errorText(scheme->setAttribute(CString("palette-name"), CString("StateB"), true)), "");
    // The new palette must be resolved with the state the button is in. Had the state been lost on
    // the way, the plain 200, 0, 200 would appear instead of 250, 200, 40.
    EXPECT_FALSE(r.frame().empty());
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{250, 200, 40}));
    // The look is also checked in the fields, since a right pixel alone wouldn't show that the
    // image range was kept.
    EXPECT_EQ(u8(button->currentLook.colorState), "Active");
    EXPECT_EQ(u8(button->paintImageSetRange), "Active");

    // Leaving the state shows the plain look of the new scheme.
    ASSERT_EQ(errorText(button->unsetStates(CString("active"), true)), "");
    // The plain look comes from the second scheme, not from the one in use when the state was
    // entered.
    r.frame();
    EXPECT_EQ(r.pixel(20, 20), (std::vector<int>{200, 0, 200}));
    // The range goes back to the view's own, which is empty as none was given.
    EXPECT_EQ(u8(button->paintImageSetRange), "");
}

TEST_F(ViewObject, ADynamicPaletteWithoutANameTakesTheFirstPalette) {
    auto* dynamic = tree.make<CDynamicPalette>(tree.ui, CDynamicPalette::kTag, "palette");
    ASSERT_NE(dynamic, nullptr);
    // With no name to go by, it takes the first palette of the shared tree, which is "Test" here.
    EXPECT_EQ(static_cast<CObject*>(dynamic->paletteObject()), tree.root->findObject(CString("pal.Test")));
    // "ui.palette" of another class is refused by the root views that would follow it.
    CObject::destroyTree(dynamic);
    ViewTree::add(tree.ui, "core:object", "palette");
    std::string error;
    tree.rootView({{"palette", ""}}, &error);
    EXPECT_NE(error.find("Incompatible type of object 'ui.palette'"), std::string::npos) << error;
}

// Two failures with texts of their own: no object of that name, and an object that exists but has
// loaded no file.
TEST_F(ViewObject, PaletteLookUpErrors) {
    std::string error;
    tree.rootView({{"palette", "Missing"}}, &error);
    EXPECT_NE(error.find("Unable to find palette object 'Missing'."), std::string::npos) << error;
    // A palette object that holds no palette.
    CObject* empty = ViewTree::add(tree.root->findObject(CString("pal")), "palette", "Empty");
    ASSERT_NE(empty, nullptr);
    tree.rootView({{"palette", "Empty"}}, &error);
    EXPECT_NE(error.find("Unable to find palette in palette object 'Empty'."), std::string::npos) << error;
}

TEST_F(ViewObject, ColorSlotsAndColorSlotChildren) {
    CView* main = tree.rootView();
    // The slots are separated by "|". A "." stands for an empty name, which means the group colour
    // itself, while empty parts are dropped: "|A||B|" gives A and B. If nothing remains, one empty
    // name does, so a view has at least one slot.
    struct Case {
        const char* slots;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {".|Outer|Inner|Text", {"", "Outer", "Inner", "Text"}},
        {".", {""}},
        {"|", {""}},
        {"", {""}},
        {"|A||B|", {"A", "B"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "v" + std::to_string(n++);
        // Numbered names keep the views of the cases apart below the same parent.
        CView* v = tree.view(main, name.c_str(), {{"color-slots", c.slots}});
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->colors->slotNames.count(), int32_t(c.names.size())) << c.slots;
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_EQ(u8(*v->colors->slotNames[int32_t(i)]), c.names[i]) << c.slots;
    }
    // A colour-slot child overrides one slot; a far index grows the list.
    CView* v = tree.view(main, "withChild", {{"color-slots", ".|Outer|Inner|Text"}});
    // The child replaces "Outer" in slot 1 and leaves its neighbours alone.
    tree.make<CViewColorSlot>(v, "ui:view-color-slot", "s1", {{"slot-index", "1"}, {"color", "Indicator"}});
    EXPECT_EQ(u8(*v->colors->slotNames[1]), "Indicator");
    EXPECT_EQ(u8(*v->colors->slotNames[2]), "Inner");
    tree.make<CViewColorSlot>(v, "ui:view-color-slot", "s5", {{"slot-index", "5"}, {"color", "Far"}});
    // Index 5 on a list of four makes it six long; the skipped slot 4 gets an empty name, so it
    // shows the group colour.
    EXPECT_EQ(v->colors->slotNames.count(), 6);
    EXPECT_EQ(u8(*v->colors->slotNames[4]), "");
    std::string error;
    tree.make<CViewColorSlot>(v, "ui:view-color-slot", "neg", {{"slot-index", "-1"}, {"color", "X"}}, &error);
    EXPECT_NE(error.find("negative"), std::string::npos) << error;
    // The refused index has left the list as it was.
    EXPECT_EQ(v->colors->slotNames.count(), 6);
}

TEST_F(ViewObject, GetColorByStateAndSlot) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v");
    // A fresh table: colour 0 is the group colour itself.
    EXPECT_EQ(redOf(v->getColor(0)), 40);
    // The table now has two colours, the group's own at 0 and "Text" at 1.
    v->setColorName(1, CString("Text"));
    // A name not met before is added as a new state. The plain state stays at 0, so this one is 1.
    v->colors->selectState(CString("Hover"));
    EXPECT_EQ(v->colors->currentState, 1);
    EXPECT_EQ(redOf(v->getColor(1)), 255); // PanelText_Hover
    // Two colours in two states make four values, stored state after state. Colour 1 in state 1 is
    // at 1 * 2 + 1 = 3.
    EXPECT_EQ(v->colors->colorValues.count(), 4);
    EXPECT_EQ(v->getColor(1), v->colors->colorValues[3]);
    objtest::LogCapture log;
    // Only 0 and 1 are valid here. Any other index gives the palette's default colour and one line
    // in the log, never a null pointer.
    EXPECT_EQ(v->getColor(2), v->colors->palette->defaultColor());
    EXPECT_EQ(v->getColor(-1), v->colors->palette->defaultColor());
    int wrong = 0;
    for (auto& l : log.lines)
        wrong += l.find("WRONG COLOR INDEX") != std::string::npos;
    EXPECT_EQ(wrong, 2);
    // In state 0 an index past the list does not reach state 1's entries.
    v->colors->selectState(CString());
    // In state 0, index 2 would fall on the first value of state 1 if only the size of the table
    // were checked. The index is held against the number of colours instead.
    EXPECT_EQ(v->getColor(2), v->colors->palette->defaultColor());
}

TEST_F(ViewObject, StatesAndNamesChangeTheTableOnce) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v");
    CViewColors* t = v->colors;
    // Starts from a resolved table, so that each flag seen below comes from the step just before
    // it.
    t->resolve();
    t->selectState(CString("Hover"));
    EXPECT_TRUE(t->isDirty);
    t->resolve();
    t->selectState(CString("Hover"));
    // Choosing the state already in use leaves the resolved colours valid. Each resolve() above is
    // needed to clear the flag before such a check.
    EXPECT_FALSE(t->isDirty);
    // The states are the plain one and "Hover"; choosing "Hover" twice didn't add it twice.
    EXPECT_EQ(t->stateNames.count(), 2);
    t->selectState(CString());
    // An empty name leads back to the plain state.
    EXPECT_EQ(t->currentState, 0);
    v->setColorName(3, CString("Text"));
    // Setting name 3 fills up the list to four entries.
    EXPECT_EQ(t->colorNames.count(), 4);
    EXPECT_TRUE(t->isDirty);
    t->resolve();
    v->setColorName(3, CString("Text"));
    // The same name again isn't a change.
    EXPECT_FALSE(t->isDirty);
    objtest::LogCapture log;
    v->setColorName(-2, CString("X"));
    // A negative index is logged and dropped, and the list keeps its length.
    EXPECT_EQ(t->colorNames.count(), 4);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(ViewObject, PaletteNames) {
    // The name is put together from the group, entry and state alone, so a bare table without a
    // tree will do.
    CViewColors t;
    t.groupName = "Button";
    struct Case {
        const char* entry;
        const char* state;
        const char* name;
    };
    // The group comes first, then the entry, then "_" and the state if there is one. A leading "/"
    // leaves out the group: "/CrosshairLine" with "Hover" gives "CrosshairLine_Hover". "/" alone
    // leaves an empty name.
    for (const Case& c :
         {Case{"Text", "", "ButtonText"}, Case{"Text", "Hover", "ButtonText_Hover"},
          Case{"", "Hover", "Button_Hover"}, Case{"/CrosshairLine", "Hover", "CrosshairLine_Hover"},
          Case{"/", "", ""}, Case{"/Alarm", "", "Alarm"}})
        EXPECT_EQ(u8(t.paletteName(CString(c.entry), CString(c.state))), c.name);
}

TEST_F(ViewObject, NoPaletteGivesTheFixedFallback) {
    CViewColors t;
    // Its own root, as in a root view, but without a palette to ask.
    t.rootColors = &t;
    objtest::LogCapture log;
    const CColor* c = t.colorAt(0);
    ASSERT_NE(c, nullptr);
    // The fallback is one fixed object, so it can be compared by address.
    EXPECT_EQ(c, CViewColors::fixedFallback());
    // Slot 7 was never set, and the callers still get a colour they can use without a check for
    // null.
    EXPECT_NE(t.slotColorAt(7), nullptr);
    EXPECT_NE(t.disabled(), nullptr);
    // Without root colours nothing resolves, and readers still get a colour.
    CViewColors lone;
    EXPECT_EQ(lone.colorAt(0), CViewColors::fixedFallback());
}

TEST_F(ViewObject, ChildTablesFollowTheRootPalette) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v");
    // Read once first, so that the child holds colours of the old palette that must be replaced.
    EXPECT_EQ(redOf(v->getColor(0)), 40);
    ASSERT_EQ(errorText(main->setAttribute(CString("palette"), CString("Other"), true)), "");
    // The change on the root view has already resolved the child's table; the child doesn't wait
    // for its next read.
    EXPECT_FALSE(v->colors->isDirty);
    EXPECT_EQ(redOf(v->getColor(0)), 200);
    // "palette" on a child view changes nothing.
    ASSERT_EQ(errorText(v->setAttribute(CString("palette"), CString("Test"), true)), "");
    // Still 200, from "Other": the attribute is accepted on a child, but the palette stays the
    // root view's.
    EXPECT_EQ(redOf(v->getColor(0)), 200);
}

TEST_F(ViewObject, SharedColourTables) {
    // "^" stands for the parent view. A root view has none, so it keeps its own table instead of
    // failing.
    CView* main = tree.rootView({{"shared-color", "^"}});
    EXPECT_FALSE(main->sharesColors);
    CView* parent = tree.view(main, "parent", {{"color-state", "Hover"}});
    // A view that shares uses the parent's table itself, so its own slots and colour state must
    // not be written into it: they would change the parent's look.
    CView* child = tree.view(parent, "child",
                             {{"shared-color", "^"}, {"color-slots", "A|B"}, {"color-state", "Pressed"}});
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->sharesColors);
    EXPECT_EQ(child->colors, parent->colors);
    // Still the parent's single slot, not the child's A and B.
    EXPECT_EQ(parent->colors->slotNames.count(), 1);
    EXPECT_EQ(parent->colors->stateNames.count(), 2); // "" and Hover, not Pressed
    // "color" on the sharing view is ignored.
    ASSERT_EQ(errorText(child->setAttribute(CString("color"), CString("Button"), true)), "");
    EXPECT_EQ(u8(parent->colors->groupName), "Panel");
    // Destroying the sharing view leaves the table alive.
    CViewColors* table = parent->colors;
    // The table belongs to the parent. The child only borrows it and must leave it when it goes.
    CObject::destroyTree(child);
    EXPECT_EQ(parent->colors, table);
    // The parent's "Hover" colour is still read from the table after the child is gone.
    EXPECT_EQ(redOf(parent->getColor(0)), 70);
    std::string error;
    tree.view(main, "lost", {{"shared-color", "nothing.here"}}, &error);
    // Unlike "^" on a root view, a path that leads nowhere makes the set-up fail.
    EXPECT_NE(error.find("Unable to find shared color."), std::string::npos);
}

TEST_F(ViewObject, ColorAttribute) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v", {{"color", "Accent"}});
    EXPECT_EQ(u8(v->colors->groupName), "Accent");
    EXPECT_EQ(redOf(v->getColor(0)), 200);
    // Clears the flag, so that the check below shows the effect of setting the attribute alone.
    v->colors->resolve();
    ASSERT_EQ(errorText(v->setAttribute(CString("color"), CString("Accent"), true)), "");
    // The group is the same, so the resolved colours stay.
    EXPECT_FALSE(v->colors->isDirty);
    EXPECT_TRUE(v->isDirty); // repainted all the same
}

TEST_F(ViewObject, DisabledColoursHaveNoGroupOrState) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v", {{"color", "Accent"}, {"color-state", "Hover"}});
    // Neither "Accent" nor "Hover" enters into these: the disabled colours are looked up by fixed
    // names, so every group looks alike when disabled.
    EXPECT_EQ(redOf(v->colors->disabled()), 100);
    EXPECT_EQ(redOf(v->colors->disabledText()), 160);
}

// --- appearance ---------------------------------------------------------------------------------

class Appearance : public ViewObject {
protected:
    void SetUp() override {
        // A brush set with brushes of sizes 0, 1.48, 2.5 and 4.5.
        static bool done = false;
        // SetUp runs for each test, while registered resources last for the process, so the set is
        // built and registered the first time only.
        if (!done) {
            done = true;
            Bytes b;
            b.i32(1).i32(4);
            for (double size : {0.0, 1.48, 2.5, 4.5})
                b.f64(size).i32(0).i32(1).f64(1.0).i32(1).f64(0.0).block(ByteVector{255});
            registerResource("view-test/brushes.bs", b.v);
        }
        CObject* bs = ViewTree::add(tree.root, "core:object", "bs");
        CObject* set = ViewTree::add(bs, "brushset", "brushes");
        // The outcome is kept as text for the test that needs the brushes, which checks it before
        // going on.
        loaded = errorText(set->setAttribute(CString("file"), CString("view-test/brushes.bs"), true));
        // An object of another class in the same place, for the test that a wrong binding is
        // refused.
        ViewTree::add(bs, "palette", "notBrushes");
    }
    std::string loaded;
};

TEST_F(Appearance, BrushChoiceByWidth) {
    ASSERT_EQ(loaded, "");
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v", {{"brush-set", "bs.brushes"}});
    ASSERT_NE(v->brush, nullptr);
    // A fresh view has a brush width of 1. The nearest size is 1.48, 0.48 away, while 0 is 1 away.
    EXPECT_DOUBLE_EQ(v->brush->size, 1.48);
    v->brushWidth = 3;
    // The width is a plain field, so changing it picks nothing by itself. For 3 the nearest size
    // is 2.5, half a unit away, against 1.5 for 4.5.
    v->pickBrush();
    EXPECT_DOUBLE_EQ(v->brush->size, 2.5);
    // Empty: no set, no brush, no error.
    ASSERT_EQ(errorText(v->setAttribute(CString("brush-set"), CString(""), true)), "");
    EXPECT_EQ(v->brushSet, nullptr);
    EXPECT_EQ(v->brush, nullptr);
    // The wrong class keeps the old binding.
    ASSERT_EQ(errorText(v->setAttribute(CString("brush-set"), CString("bs.brushes"), true)), "");
    const std::string e = errorText(v->setAttribute(CString("brush-set"), CString("bs.notBrushes"), true));
    EXPECT_NE(e.find("Name attribute 'brush-set' refers to object 'bs.notBrushes'"), std::string::npos) << e;
    // The failed call reports both the attribute and the object, and leaves the earlier set in
    // place.
    EXPECT_NE(v->brushSet, nullptr);
}

TEST_F(Appearance, GradientAnimationPhaseAndListener) {
    CView* main = tree.rootView();
    CView* a = tree.view(main, "a");
    CView* b = tree.view(a, "b");
    CNotifyServer* server = tree.root->notifyServer();
    // The phase is worked out from this clock, so the test sets it by hand; the animation starts
    // at 10.
    setUIClock(10.0);
    ASSERT_EQ(errorText(a->setAttributeBool(CString("is-gradient-animated"), true, true)), "");
    // Switching on the parent reaches its child, and each of the two listens to the window's
    // "render".
    EXPECT_TRUE(b->isGradientAnimated);
    EXPECT_EQ(server->listenerCount(CString("ui.win"), CString("render")), 2);
    // Off and on again before the next frame: still one registration each.
    ASSERT_EQ(errorText(a->setAttributeBool(CString("is-gradient-animated"), false, true)), "");
    ASSERT_EQ(errorText(a->setAttributeBool(CString("is-gradient-animated"), true, true)), "");
    // Switching off ends a registration only at the next tick, so switching on again must find it
    // and not add another.
    EXPECT_EQ(server->listenerCount(CString("ui.win"), CString("render")), 2);
    struct Step {
        double t;
        double phase;
    };
    // Start, middle and end of one cycle: the phase climbs from 0 to 1 at about 0.4935 and is back
    // at 0 after twice that time.
    for (Step s : {Step{0.0, 0.0}, Step{0.4934802200544679, 1.0}, Step{0.9869604401089358, 0.0}}) {
        setUIClock(10.0 + s.t);
        ASSERT_EQ(errorText(a->runEvent(CString("gradient-timer"))), "");
        EXPECT_NEAR(a->colors->animationPhase, s.phase, 1e-9) << s.t;
    }
    // Off: the next tick resets the phase and ends the registration.
    setUIClock(10.3);
    // At 10.3 the phase is between its two ends, so there is a value that the reset can be seen to
    // clear.
    ASSERT_EQ(errorText(a->runEvent(CString("gradient-timer"))), "");
    ASSERT_EQ(errorText(a->setAttributeBool(CString("is-gradient-animated"), false, true)), "");
    // The attribute alone leaves the phase where it was; the work is left to the next tick.
    EXPECT_GT(a->colors->animationPhase, 0.1);
    CAttrMap list;
    // The window's event stands in for a drawn frame. It reaches both views, and both end their
    // registration, hence 0 and not 1.
    ASSERT_EQ(errorText(tree.window->fireEvent(CString("render"), list, false)), "");
    EXPECT_EQ(a->colors->animationPhase, 0.0);
    EXPECT_EQ(server->listenerCount(CString("ui.win"), CString("render")), 0);
}

TEST_F(Appearance, ImageSetRangeStoresTheRange) {
    CView* main = tree.rootView();
    CView* v = tree.view(main, "v", {{"image-set-range", "Active"}});
    EXPECT_EQ(u8(v->imageSetRange), "Active");
    // Kept as the base as well, which is the range a view goes back to when no state replaces it.
    EXPECT_EQ(u8(v->baseImageSetRange), "Active");
}

} // namespace

} // namespace test_View
