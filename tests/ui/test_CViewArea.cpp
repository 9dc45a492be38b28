// Geometry nodes: construction and tear-down with the request lists, the plain and slot setters,
// size expressions with their bounds, and the area update with its clipping rules.
#include <gtest/gtest.h>

#include "LayoutTestSupport.h"

namespace test_CViewArea {

using namespace layouttest;

namespace {

// An area made without a parent is its own root and starts with the full placement. It also queues
// itself for the first area update, so a layout pass can report it without any setter being
// called.
TEST(ViewArea, NewRootArea) {
    AreaTree t;
    CViewArea* r = t.root;
    EXPECT_EQ(r->placement, kPlaceFull);
    EXPECT_EQ(r->root, r);
    EXPECT_NE(r->record(), nullptr);
    EXPECT_TRUE(AreaTree::has(t.rec().areaUpdateList, r));
    EXPECT_EQ(r->value(kSlotMaxWidth), 9999.0f);
    EXPECT_EQ(r->value(kSlotMaxHeight), 9999.0f);
    EXPECT_EQ(r->ownSlotCount(), 25);
    // Slots count from 0, so number 24 is the last of a plain area's 25. The record must name the
    // area as the owner of that slot as well.
    EXPECT_EQ(t.rec().slot(r->slotId(24)).owner, r);
    CViewArea* s = t.make(r, true);
    // The true passed to make asks for a scrollable area, which owns six slots more than a plain
    // one. Both ratios start at 1, so the content is as large as the area.
    EXPECT_EQ(s->ownSlotCount(), 31);
    EXPECT_EQ(s->value(kSlotRatioX), 1.0f);
    EXPECT_EQ(s->value(kSlotRatioY), 1.0f);
}

TEST(ViewArea, ChildrenJoinAndLeaveTheirParent) {
    AreaTree t;
    CViewArea* a = t.make(t.root, false);
    // The list is freed and nulled so that an entry found later can come only from making b.
    // Nulling matters: the record would otherwise keep using the freed list instead of building a
    // new one.
    delete t.rec().arrangeList;
    t.rec().arrangeList = nullptr;
    CViewArea* b = t.make(t.root, false);
    EXPECT_TRUE(AreaTree::has(t.rec().arrangeList, t.root));
    ASSERT_EQ(t.root->children.count(), 2);
    EXPECT_EQ(t.root->children[1], b);
    delete t.rec().arrangeList;
    t.rec().arrangeList = nullptr;
    t.forget(b);
    delete b;
    EXPECT_EQ(t.root->children.count(), 1);
    EXPECT_EQ(t.root->children[0], a);
    EXPECT_TRUE(AreaTree::has(t.rec().arrangeList, t.root));
    // The freed b is compared here as an address and not dereferenced. An entry left in the update
    // list would make the next pass work on a deleted area.
    EXPECT_FALSE(AreaTree::has(t.rec().areaUpdateList, b));
}

TEST(ViewArea, PlainSettersQueueWhatTheyChange) {
    AreaTree t;
    CViewArea* c = t.make(t.root, false);
    t.layout();
    // The alignment is already 0, so the setter returns without queueing. The count of 0 also
    // shows that the layout pass before it emptied the list.
    c->setAlignmentH(0);
    EXPECT_EQ(AreaTree::count(t.rec().arrangeList), 0);
    c->setAlignmentH(1);
    // The parent is queued, not c, because an alignment decides where the parent puts its child.
    EXPECT_TRUE(AreaTree::has(t.rec().arrangeList, t.root));
    t.layout();
    // The root keeps the new values but has no parent to arrange it, so nothing is queued.
    t.root->setAlignmentH(-1);
    EXPECT_EQ(t.root->alignmentH, -1);
    t.root->setNewInlineRow(true);
    EXPECT_EQ(AreaTree::count(t.rec().arrangeList), 0);
    // The root must go on filling the window, so a new placement and hiding are both refused
    // without any change.
    t.root->setPlacement(kPlaceLeft);
    t.root->setShown(false);
    EXPECT_EQ(t.root->placement, kPlaceFull);
    EXPECT_TRUE(t.root->isShown);
    c->setSpreadLeft(2);
    c->setSpreadLeft(3);
    // Two real changes before one pass still give a single entry, so a setter may queue an area
    // again without checking first.
    EXPECT_EQ(AreaTree::count(t.rec().areaUpdateList), 1);
}

TEST(ViewArea, ScrollerPlacementNeedsAScrollableParent) {
    LogCapture log;
    AreaTree t;
    CViewArea* plain = t.make(t.root, false);
    CViewArea* scroll = t.make(t.root, true);
    CViewArea* a = t.make(plain, false);
    CViewArea* b = t.make(scroll, false);
    // The parent of a cannot scroll, so a falls back to the inline placement and one message is
    // logged. The isInScroller flag is set all the same. For b the same call is accepted, which is
    // why the message count stays at 1.
    a->setPlacement(kPlaceScrollerV);
    b->setPlacement(kPlaceScrollerV);
    EXPECT_EQ(a->placement, kPlaceInline);
    EXPECT_TRUE(a->isInScroller);
    EXPECT_EQ(b->placement, kPlaceScrollerV);
    EXPECT_EQ(log.count("Invalid placement 11, parent view does not support scrolling"), 1);
    // A new area inside a scroller piece carries the flag too.
    EXPECT_TRUE(t.make(b, false)->isInScroller);
}

TEST(ViewArea, ShownFlagsFollowTheTree) {
    AreaTree t;
    CViewArea* p = t.make(t.root, false);
    CViewArea* c = t.make(p, false);
    CViewArea* g = t.make(c, false);
    t.layout();
    p->setShown(false);
    // isShown is an area's own switch, while isVisibleInTree also needs every ancestor to be
    // shown. Hiding p clears the second flag two levels down at once, without waiting for a layout
    // pass.
    EXPECT_FALSE(c->isVisibleInTree);
    EXPECT_FALSE(g->isVisibleInTree);
    EXPECT_TRUE(AreaTree::has(t.rec().arrangeList, t.root));
    t.layout();
    // Under a hidden parent the switch is stored, but nothing on screen changes, so no arranging
    // is queued.
    c->setShown(false);
    EXPECT_FALSE(c->isShown);
    EXPECT_EQ(AreaTree::count(t.rec().arrangeList), 0);
    // Showing p does not bring c back, because c was switched off itself in the meantime, and g
    // stays hidden along with it.
    p->setShown(true);
    EXPECT_FALSE(c->isVisibleInTree);
    EXPECT_FALSE(g->isVisibleInTree);
    c->setShown(true);
    EXPECT_TRUE(g->isVisibleInTree);
}

TEST(ViewArea, RatiosOfScrollableAreas) {
    AreaTree t;
    CViewArea* s = t.make(t.root, true);
    CViewArea* plain = t.make(t.root, false);
    // The minimum ratio is kept between 0.0001 and 1. It must not reach 0, because the content
    // size is found by dividing by the ratio.
    s->setMinRatioX(0);
    EXPECT_DOUBLE_EQ(s->minRatioX, 1e-4);
    s->setMinRatioX(5);
    EXPECT_DOUBLE_EQ(s->minRatioX, 1.0);
    s->setMinRatioX(0.8);
    // A ratio below the minimum is raised to it, so 0.5 becomes 0.8. The slot holds a float, hence
    // the float comparison.
    s->setRatioX(0.5);
    EXPECT_FLOAT_EQ(s->value(kSlotRatioX), 0.8f);
    plain->setRatioX(0.5);
    plain->setOffsetX(0.5);
    plain->setScrollerWidth(12);
    // On a plain area the scroll setters do nothing. The six extra slots do not exist there, and
    // the setters must not create them.
    EXPECT_EQ(plain->ownSlotCount(), 25);
}

// One width rule per case: apply calls the setters on a fresh area whose reference width is 300,
// and width is what the width slot must then hold.
struct SizeCase {
    const char* name;
    std::function<void(CViewArea*)> apply;
    float width;
};

TEST(ViewArea, WidthExpressions) {
    // Pixel sizes are rounded to whole pixels with halves going up, and negative ones become 0. A
    // ratio is capped at 1, so 1.5 gives the full 300.
    const SizeCase cases[] = {
        {"10.4 px", [](CViewArea* a) { a->setWidth(10.4); }, 10},
        {"10.5 px", [](CViewArea* a) { a->setWidth(10.5); }, 11},
        {"-3 px", [](CViewArea* a) { a->setWidth(-3); }, 0},
        {"ratio 1.5 counts as 1", [](CViewArea* a) { a->setWidthRatio(1.5); }, 300},
        {"ratio 0.5 less outer borders",
         [](CViewArea* a) {
             // The borders come off after the ratio is applied: 300 x 0.5 = 150, less 10 and 5, is
             // 135. Taking them off first would give 142.5.
             a->setOuterBorderLeft(10);
             a->setOuterBorderRight(5);
             a->setWidthRatio(0.5);
         },
         135},
        {"min above max",
         [](CViewArea* a) {
             // The maximum is applied last and so wins over a larger minimum: 250 is raised to
             // 300, then cut to 200.
             a->setWidth(250);
             a->setMinWidth(300);
             a->setMaxWidth(200);
         },
         200},
        {"max after the size",
         [](CViewArea* a) {
             // A bound set after the size still takes effect, because it changes the expression
             // behind the width slot. Callers may set size and bounds in either order.
             a->setWidth(500);
             a->setMaxWidth(200);
         },
         200},
        {"balanced without arranged siblings", [](CViewArea* a) { a->setWidthBalanced(); }, 300},
        {"compact",
         [](CViewArea* a) {
             // The compact width covers the content alone, and the inner borders are added to it:
             // 40 + 3 + 4 = 47. The borders are set after the compact width and still count.
             a->setCompactWidth(40);
             a->setInnerBorderLeft(3);
             a->setInnerBorderRight(4);
             a->setWidthCompact();
         },
         47},
        {"min width ratio",
         [](CViewArea* a) {
             // The minimum is a share of the reference width: 300 x 0.25 = 75, which beats the 10
             // pixels asked for.
             a->setWidth(10);
             a->setMinWidthRatio(0.25);
         },
         75},
        {"min width compact",
         [](CViewArea* a) {
             a->setWidth(10);
             a->setCompactWidth(30);
             a->setMinWidthCompact();
         },
         30},
    };
    for (const SizeCase& c : cases) {
        AreaTree t;
        CViewArea* a = t.make(t.root, false);
        // No layout pass runs here, so the reference width is written by hand. The setters alone
        // must bring the width slot up to date.
        t.set(a, kSlotRefWidth, 300);
        c.apply(a);
        EXPECT_EQ(a->value(kSlotWidth), c.width) << c.name;
    }
    AreaTree t;
    // The root keeps the balanced mode, but its width stays 0 because it has no parent to share
    // space with its siblings.
    t.root->setWidthBalanced();
    EXPECT_EQ(t.root->value(kSlotWidth), 0.0f);
    EXPECT_EQ(t.root->widthMode, kSizeBalanced);
}

TEST(ViewArea, DestroyedMatchTargetIsCleared) {
    AreaTree t;
    CViewArea* target = t.add(t.root, kPlaceInline, 50, 20);
    CViewArea* m = t.make(t.root, false);
    m->setMatchTarget(target);
    m->setPlacement(kPlaceMatch);
    t.layout();
    // No width was set on m, so the 50 can come only from its target.
    EXPECT_EQ(m->value(kSlotWidth), 50.0f);
    // The matching area holds a plain pointer to its target, so the target's destructor has to
    // clear it. The area keeps its match placement, and the next pass must cope with having no
    // target.
    t.forget(target);
    delete target;
    EXPECT_EQ(m->matchTarget, nullptr);
    t.layout(); // arranges the root again without the target
    EXPECT_EQ(m->matchTarget, nullptr);
}

TEST(ViewArea, RootGoingFirstCutsTheRestOff) {
    // The areas are made without the AreaTree helper because the test needs to delete them in an
    // unusual order, the root first. The probes are freed last, after the areas created with them.
    auto* probe = new Probe();
    auto* childProbe = new Probe();
    CViewArea *root = nullptr, *child = nullptr, *grandchild = nullptr;
    ASSERT_EQ(errorText(CViewArea::create(root, probe, nullptr, false)), "");
    ASSERT_EQ(errorText(CViewArea::create(child, childProbe, root, true)), "");
    ASSERT_EQ(errorText(CViewArea::create(grandchild, childProbe, child, false)), "");
    delete root;
    EXPECT_TRUE(child->isCutOff());
    EXPECT_EQ(child->parent, nullptr);
    // Setters and the layout of what is left do nothing and touch nothing freed.
    child->setWidth(30);
    child->setAlignmentH(1);
    EXPECT_EQ(errorText(child->layout()), "");
    // The width reads 0 although 30 was set, because the shared record that held the slots went
    // away with the root.
    EXPECT_EQ(child->value(kSlotWidth), 0.0f);
    delete grandchild;
    delete child;
    delete probe;
    delete childProbe;
}

TEST(AreaUpdate, HiddenAreaReportsZeros) {
    AreaTree t;
    CViewArea* c = t.make(t.root, false);
    c->setWidth(40);
    c->setHeight(30);
    t.layout();
    const CAreaRect before = c->clipRect;
    EXPECT_EQ(rectText(before), "(0.00 0.00; 40.00 x 30.00)");
    c->setShown(false);
    t.layout();
    EXPECT_EQ(rectText(t.probe(c).total), "(0.00 0.00; 0.00 x 0.00)");
    EXPECT_EQ(rectText(t.probe(c).clip), "(0.00 0.00; 0.00 x 0.00)");
    // The handler is told zeros, but the area's own clipRect keeps the last visible rectangle, so
    // the place it used to cover is still known.
    EXPECT_TRUE(c->clipRect.sameAs(before));
}

// A parent at (100, 100), 100 x 100 with inner borders of 10, and a child of 40 x 40 placed at
// x 180 so that it reaches 20 pixels past the parent's right edge.
struct ClipCase {
    const char* name;
    int32_t unclip;
    int32_t placement;
    const char* clip;
};

TEST(AreaUpdate, ClippingByAncestors) {
    // The parent spans x 100 to 200 and its inner border ends at 190, while the child spans 180 to
    // 220. That leaves 10 pixels inside the border, 20 up to the outer edge for an overlay, and
    // the full 40 when the parent is skipped, since the grandparent reaches to 500.
    const ClipCase cases[] = {
        {"cut at the inner border", 0, kPlaceNone, "(180.00 120.00; 10.00 x 40.00)"},
        {"overlay cut at the outer edge", 0, kPlaceOverlay, "(180.00 120.00; 20.00 x 40.00)"},
        {"parent does not cut, grandparent does", 1, kPlaceNone, "(180.00 120.00; 40.00 x 40.00)"},
        {"only scrollable ancestors", -1, kPlaceNone, "(178.00 120.00; 44.00 x 40.00)"},
        {"only the window", -2, kPlaceNone, "(178.00 120.00; 44.00 x 40.00)"},
    };
    for (const ClipCase& c : cases) {
        AreaTree t(1000, 1000);
        CViewArea* grand = t.make(t.root, false);
        CViewArea* parent = t.make(grand, false);
        CViewArea* child = t.make(parent, false);
        t.set(grand, kSlotX, 0);
        grand->setWidth(500);
        grand->setHeight(500);
        t.set(parent, kSlotX, 100);
        t.set(parent, kSlotY, 100);
        parent->setWidth(100);
        parent->setHeight(100);
        for (auto side : {kSlotInnerLeft, kSlotInnerTop, kSlotInnerRight, kSlotInnerBottom})
            t.set(parent, side, 10);
        child->setUnclipLevel(c.unclip);
        t.set(child, kSlotX, 180);
        t.set(child, kSlotY, 120);
        child->setWidth(40);
        child->setHeight(40);
        // The spread widens the clip rectangle on both sides: 180 - 2 = 178 and 40 + 2 + 2 = 44.
        // It shows here because nothing cuts the child in these two cases.
        if (c.unclip < 0) {
            child->setSpreadLeft(2);
            child->setSpreadRight(2);
        }
        t.layout();
        // The kind is set by hand after the pass, so that the pass does not move the child.
        child->placement = c.placement;
        // Writing the field directly queues nothing, and the pass before has emptied the list, so
        // the update must be asked for or the second pass would skip the child.
        child->requestAreaUpdate();
        t.layout();
        EXPECT_EQ(rectText(child->clipRect), c.clip) << c.name;
    }
}

TEST(AreaUpdate, GrandparentCutsWithUnclipLevelOne) {
    AreaTree t(1000, 1000);
    CViewArea* grand = t.make(t.root, false);
    CViewArea* parent = t.make(grand, false);
    CViewArea* child = t.make(parent, false);
    grand->setWidth(150);
    grand->setHeight(150);
    parent->setWidth(100);
    parent->setHeight(100);
    t.set(child, kSlotX, 80);
    child->setWidth(100);
    child->setHeight(10);
    child->setUnclipLevel(1);
    t.layout();
    // Level 1 skips the parent, whose edge at 100 would leave 20 pixels. The grandparent ends at
    // 150, so 150 - 80 = 70 remain.
    EXPECT_EQ(rectText(child->clipRect), "(80.00 0.00; 70.00 x 10.00)");
}

TEST(AreaUpdate, ScrollableContentAndWindowOverlay) {
    AreaTree t(1000, 1000);
    CViewArea* s = t.make(t.root, true);
    t.set(s, kSlotX, 100);
    s->setWidth(200);
    s->setHeight(100);
    s->setScrollerWidth(10);
    s->setRatioX(0.5);
    s->setOffsetX(0.25);
    CViewArea* over = t.make(s, false);
    over->setPlacement(kPlaceWindowOverlay);
    over->setWidth(900);
    over->setHeight(20);
    t.layout();
    // The scroller takes 10 of the 200 pixels, leaving 190 visible. Dividing by the ratio 0.5
    // gives a content width of 380, and the offset 0.25 moves it left by 95, so it starts at 100 -
    // 95 = 5.
    EXPECT_EQ(rectText(s->totalRect), "(5.00 0.00; 380.00 x 100.00)");
    EXPECT_EQ(rectText(s->clipRect), "(100.00 0.00; 190.00 x 100.00)");
    // Placed over the window, it is cut only by the window, not by the scrolled container.
    EXPECT_EQ(rectText(over->clipRect), "(0.00 0.00; 900.00 x 20.00)");
}

TEST(AreaUpdate, DebugTextShowsTheClipOnlyWhenItDiffers) {
    LogCapture log;
    AreaTree t;
    CViewArea* a = t.make(t.root, false);
    CViewArea* b = t.make(t.root, false);
    t.probe(a).isDebug = true;
    t.probe(a).debugName = CString("ui.main.a");
    t.probe(b).isDebug = true;
    t.probe(b).debugName = CString("ui.main.b");
    a->setWidth(10.5);
    a->setHeight(20);
    t.set(b, kSlotX, 390);
    b->setWidth(20);
    b->setHeight(20);
    t.layout();
    // The clip equals the total here and is written as "no". The width shows 11 because 10.5
    // pixels were rounded up.
    EXPECT_EQ(log.count("handleViewAreaUpdate \"ui.main.a\" Total=(0.00 0.00; 11.00 x 20.00) Clip=no"), 1);
    // This area starts at 390 and the window ends at 400, so half of its 20 pixels are cut off and
    // the clip is written out.
    EXPECT_EQ(log.count("handleViewAreaUpdate \"ui.main.b\" Total=(390.00 0.00; 20.00 x 20.00) "
                        "Clip=(390.00 0.00; 10.00 x 20.00)"),
              1);
}

TEST(AreaUpdate, UnchangedRectanglesAreNotReported) {
    AreaTree t;
    CViewArea* a = t.make(t.root, false);
    a->setWidth(10);
    a->setHeight(10);
    t.layout();
    // The count is taken after the first report, so the test measures what later passes add.
    const int calls = t.probe(a).calls;
    a->setWidth(10);
    // The pass does visit the area, but both rectangles come out as before, so the handler is not
    // called.
    a->requestAreaUpdate();
    t.layout();
    EXPECT_EQ(t.probe(a).calls, calls);
    a->setUnclipLevel(0); // asks for an update even when nothing changed
    t.layout();
    EXPECT_EQ(t.probe(a).calls, calls + 1);
    EXPECT_TRUE(AreaTree::has(t.rec().redrawList, a));
}

TEST(AreaUpdate, HandlerErrorStopsThePass) {
    AreaTree t;
    CViewArea* a = t.make(t.root, false);
    a->setWidth(10);
    // The handler refuses the update, and its error has to come back out of the layout call on the
    // root.
    t.probe(a).onUpdate = [] { return MQD_ERROR(CString("ui.a"), "@mqdstr_Test_Refused Refused."); };
    const std::string text = errorText(t.root->layout());
    EXPECT_NE(text.find("Refused."), std::string::npos);
    EXPECT_NE(text.find("Sources/UI/Layout/CViewArea"), std::string::npos);
    // The flag stays set, so the area still counts as not updated after the failure. It is not
    // queued for redrawing either, because its handler never accepted the new rectangles.
    EXPECT_TRUE(a->isAreaUpdatePending);
    EXPECT_FALSE(AreaTree::has(t.rec().redrawList, a));
}

} // namespace

} // namespace test_CViewArea
