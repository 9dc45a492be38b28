// The layout pass: rows of inline children with their alignments, docking with shared reference
// sizes, overlays, scroller strips and match, compact sizes, rounding at UI scales away from 1,
// expressions that keep following after the pass, and the repetition of post-layout hooks.
#include <gtest/gtest.h>

#include "LayoutTestSupport.h"

namespace test_LayoutPass {

using namespace layouttest;

namespace {

// Positions come out in the root's coordinates, not relative to the parent: an inline child of an
// overlay at 10.5 has a free area that starts at 10.5 as well.
float x(CViewArea* a) {
    return a->value(kSlotX);
}
float y(CViewArea* a) {
    return a->value(kSlotY);
}

// One inline and one docked child, since the two kinds are arranged differently. Hidden, neither
// may leave a trace: no arranged child, no row, and compact sizes of 0 rather than 30.
TEST(LayoutPass, HiddenChildrenGiveNothing) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 30, 30);
    CViewArea* b = t.add(t.root, kPlaceLeft, 30, 30);
    a->setShown(false);
    b->setShown(false);
    t.layout();
    EXPECT_EQ(t.root->value(kSlotArrangedCount), 0.0f);
    EXPECT_EQ(t.root->inlineRows.count(), 0);
    EXPECT_EQ(t.root->value(kSlotCompactWidth), 0.0f);
    EXPECT_EQ(t.root->value(kSlotCompactHeight), 0.0f);
}

// A row's first and last are inclusive indices into the parent's children. With the flag on child
// 1 of three, the rows are 0..0 and 1..2.
TEST(LayoutPass, RowsBreakAtNewRowFlags) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    CViewArea* b = t.add(t.root, kPlaceInline, 10, 10);
    t.add(t.root, kPlaceInline, 10, 10);
    b->setNewInlineRow(true);
    t.layout();
    ASSERT_EQ(t.root->inlineRows.count(), 2);
    EXPECT_EQ(t.root->inlineRows[0].first, 0);
    EXPECT_EQ(t.root->inlineRows[0].last, 0);
    EXPECT_EQ(t.root->inlineRows[1].first, 1);
    EXPECT_EQ(t.root->inlineRows[1].last, 2);
    // A hidden child's flag still starts a new row at the next visible one.
    b->setNewInlineRow(false);
    a->setNewInlineRow(false);
    CViewArea* hidden = t.add(t.root, kPlaceInline, 10, 10);
    t.add(t.root, kPlaceInline, 10, 10);
    // The hidden child has index 3. It belongs to no row, but its flag carries over to child 4, so
    // the rows become 0..2 and 4..4 and index 3 falls in the gap between them.
    hidden->setShown(false);
    hidden->setNewInlineRow(true);
    t.layout();
    ASSERT_EQ(t.root->inlineRows.count(), 2);
    EXPECT_EQ(t.root->inlineRows[0].last, 2);
    EXPECT_EQ(t.root->inlineRows[1].first, 4);
}

// Down the parent the rows move as one block, while across it each row is placed by its own
// length. The block is 20 + 30 = 50 high, so it starts at (100 - 50) / 2 = 25 and the second row
// at 45. The rows start at (300 - 100) / 2 = 100 and (300 - 80) / 2 = 110.
TEST(LayoutPass, InlineBlockIsCentred) {
    AreaTree t(300, 100);
    CViewArea* a = t.add(t.root, kPlaceInline, 100, 20);
    CViewArea* b = t.add(t.root, kPlaceInline, 80, 30);
    b->setNewInlineRow(true);
    t.layout();
    EXPECT_EQ(x(a), 100.0f);
    EXPECT_EQ(y(a), 25.0f);
    EXPECT_EQ(x(b), 110.0f);
    EXPECT_EQ(y(b), 45.0f);
    // Left and top alignment of the block.
    t.root->setInlineAlignmentH(-1);
    t.root->setInlineAlignmentV(-1);
    t.layout();
    EXPECT_EQ(x(a), 0.0f);
    EXPECT_EQ(y(a), 0.0f);
    EXPECT_EQ(y(b), 20.0f);
    // Right and bottom.
    t.root->setInlineAlignmentH(1);
    t.root->setInlineAlignmentV(1);
    t.layout();
    // Right alignment also works row by row: 300 - 100 = 200 for the first and 300 - 80 = 220 for
    // the second. The block's top is 100 - 50 = 50.
    EXPECT_EQ(x(a), 200.0f);
    EXPECT_EQ(y(a), 50.0f);
    EXPECT_EQ(x(b), 220.0f);
}

// The tallest child sets the row's thickness, here 40, and the others are aligned within it:
// bottom gives 40 - 10 = 30, the default centre (40 - 10) / 2 = 15, top 0.
TEST(LayoutPass, ChildAlignmentInsideARow) {
    AreaTree t(300, 100);
    t.root->setInlineAlignmentH(-1);
    t.root->setInlineAlignmentV(-1);
    CViewArea* tall = t.add(t.root, kPlaceInline, 20, 40);
    CViewArea* low = t.add(t.root, kPlaceInline, 20, 10);
    CViewArea* mid = t.add(t.root, kPlaceInline, 20, 10);
    CViewArea* top = t.add(t.root, kPlaceInline, 20, 10);
    low->setAlignmentV(1);
    top->setAlignmentV(-1);
    t.layout();
    EXPECT_EQ(y(tall), 0.0f);
    EXPECT_EQ(y(low), 30.0f);
    EXPECT_EQ(y(mid), 15.0f);
    EXPECT_EQ(y(top), 0.0f);
    EXPECT_EQ(x(low), 20.0f);
    EXPECT_EQ(x(top), 60.0f);
    // Vertical flow: the children go down, aligned across by their horizontal alignment.
    t.root->setInlineVertical(true);
    t.layout();
    EXPECT_EQ(x(tall), 0.0f);
    // Heights now add up along the flow: low starts below tall at 40, mid takes 50 to 60, and top
    // follows at 60. Their vertical alignments no longer matter.
    EXPECT_EQ(y(low), 40.0f);
    EXPECT_EQ(y(top), 60.0f);
}

// A sibling's position is an expression over the widths before it, not a number fixed by the pass:
// 50 + 5 for the border gives 55, and 70 + 5 gives 75 once the first child grows.
TEST(LayoutPass, ExpressionsKeepFollowing) {
    AreaTree t(300, 100);
    t.root->setInlineAlignmentH(-1);
    CViewArea* a = t.add(t.root, kPlaceInline, 50, 20);
    CViewArea* b = t.add(t.root, kPlaceInline, 50, 20);
    b->setOuterBorderLeft(5);
    t.layout();
    EXPECT_EQ(x(b), 55.0f);
    // A new size moves the sibling at once, without arranging again.
    a->setWidth(70);
    // The empty arrange list shows that the new position comes from the expression alone. It has
    // to be checked before the next layout().
    EXPECT_EQ(AreaTree::count(t.rec().arrangeList), 0);
    EXPECT_EQ(x(b), 75.0f);
    t.layout();
    // The clip rectangle is checked only after another pass. Its y of 40 is the default vertical
    // centring, (100 - 20) / 2.
    EXPECT_EQ(rectText(b->clipRect), "(75.00 40.00; 50.00 x 20.00)");
}

// Neighbouring children docked to the same side measure against the same reference width. Both get
// 400 / 2 = 200; if the second one measured against what the first had left, it would be narrower.
TEST(LayoutPass, DockedChildrenShareTheirReference) {
    {
        AreaTree t(400, 300);
        CViewArea* a = t.add(t.root, kPlaceLeft);
        CViewArea* b = t.add(t.root, kPlaceLeft);
        a->setWidthBalanced();
        b->setWidthBalanced();
        t.layout();
        EXPECT_EQ(a->value(kSlotWidth), 200.0f);
        EXPECT_EQ(b->value(kSlotWidth), 200.0f);
        EXPECT_EQ(x(b), 200.0f);
    }
    {
        AreaTree t(400, 300);
        CViewArea* a = t.add(t.root, kPlaceLeft);
        // A top child between the two left ones ends the shared reference, so the second left
        // child measures against what remains. The first takes 400 / 3, whole pixels 133, which
        // leaves 267, and the last takes 267 / 3 = 89.
        CViewArea* top = t.add(t.root, kPlaceTop, -1, 50);
        CViewArea* b = t.add(t.root, kPlaceLeft);
        a->setWidthBalanced();
        b->setWidthBalanced();
        t.layout();
        EXPECT_EQ(a->value(kSlotWidth), 133.0f);
        EXPECT_EQ(top->value(kSlotRefWidth), 267.0f);
        EXPECT_EQ(b->value(kSlotRefWidth), 267.0f);
        EXPECT_EQ(b->value(kSlotWidth), 89.0f);
        EXPECT_EQ(x(b), 133.0f);
        EXPECT_EQ(b->value(kSlotFreeY), 50.0f);
        EXPECT_EQ(y(b), 175.0f); // centred in the 250 pixels left below the top child
    }
}

// Docked children take their space in child order, so the order of the add calls matters: the
// right child takes 50 of 200 first, and all that come after it see a width of 150.
TEST(LayoutPass, DockingConsumesItsSide) {
    AreaTree t(200, 100);
    CViewArea* r = t.add(t.root, kPlaceRight, 50, 100);
    CViewArea* rest = t.add(t.root, kPlaceFull);
    rest->setWidthRatio(1);
    rest->setHeightRatio(1);
    CViewArea* bottom = t.add(t.root, kPlaceBottom, 40, 30);
    bottom->setAlignmentH(1);
    t.layout();
    EXPECT_EQ(x(r), 150.0f);
    EXPECT_EQ(rest->value(kSlotFreeWidth), 150.0f);
    EXPECT_EQ(rest->value(kSlotFreeX), 0.0f);
    EXPECT_EQ(rest->value(kSlotWidth), 150.0f);
    // A full child consumes nothing: the bottom child still has the whole height left.
    EXPECT_EQ(y(bottom), 70.0f);
    // Aligned right within the 150 pixels that remain, not within the parent's 200: 150 - 40 =
    // 110.
    EXPECT_EQ(x(bottom), 110.0f);
}

// The strips lie inside the 200 x 100 area and leave the corner to the third scroller child: the
// horizontal one is 200 - 12 = 188 long at y = 100 - 12 = 88, the vertical one 88 long at x = 188.
TEST(LayoutPass, OverlaysScrollersAndMatch) {
    AreaTree t(400, 300);
    CViewArea* s = t.add(t.root, kPlaceLeft, 200, 100, true);
    s->setAlignmentV(-1);
    s->setScrollerWidth(12);
    s->setScrollerHeight(12);
    CViewArea* h = t.add(s, kPlaceScrollerH, -1, 12);
    h->setWidthRatio(1);
    CViewArea* v = t.add(s, kPlaceScrollerV, 12, -1);
    CViewArea* p = t.add(s, kPlaceScrollerP, 12, 12);
    CViewArea* over = t.add(t.root, kPlaceOverlay, 10, 10);
    over->setOuterBorderLeft(7);
    CViewArea* m = t.add(t.root, kPlaceMatch);
    t.set(m, kSlotX, 33);
    t.layout();
    EXPECT_EQ(y(h), 88.0f);
    EXPECT_EQ(h->value(kSlotFreeWidth), 188.0f);
    EXPECT_EQ(h->value(kSlotWidth), 188.0f);
    EXPECT_EQ(x(v), 188.0f);
    EXPECT_EQ(v->value(kSlotFreeHeight), 88.0f);
    EXPECT_EQ(x(p), 188.0f);
    EXPECT_EQ(y(p), 88.0f);
    // An overlay ignores docking: it starts at the parent's left edge plus its border of 7,
    // although the left child already holds the first 200 pixels.
    EXPECT_EQ(x(over), 7.0f);
    // Without a target the match child stays where it was.
    EXPECT_EQ(x(m), 33.0f);
    m->setMatchTarget(p);
    m->setPlacement(kPlaceMatch);
    t.layout();
    // With a target, the child takes over the target's position and size, so the 33 set by hand is
    // overwritten.
    EXPECT_EQ(x(m), 188.0f);
    EXPECT_EQ(m->value(kSlotWidth), 12.0f);
}

// A compact size is the least that holds the children. Along the width, side children and the
// inline row add up, while top children lie across them and only the larger of the two counts:
// max(100, 120) = 120.
TEST(LayoutPass, CompactSizesFromTheChildren) {
    AreaTree t(1000, 1000);
    CViewArea* p = t.add(t.root, kPlaceLeft);
    p->setWidthCompact();
    p->setHeightCompact();
    t.add(p, kPlaceLeft, 30, 10);
    t.add(p, kPlaceRight, 20, 10);
    t.add(p, kPlaceInline, 25, 15);
    CViewArea* second = t.add(p, kPlaceInline, 25, 5);
    second->setOuterBorderTop(3);
    t.layout();
    // Beside each other: 30 + 20 + the row of 50.
    EXPECT_EQ(p->value(kSlotCompactWidth), 100.0f);
    EXPECT_EQ(p->value(kSlotWidth), 100.0f);
    // Top children compete with that sum; balanced ones are left out.
    CViewArea* wide = t.add(p, kPlaceTop, 120, 10);
    CViewArea* ratio = t.add(p, kPlaceTop, -1, 10);
    ratio->setWidthRatio(1);
    t.layout();
    EXPECT_EQ(p->value(kSlotCompactWidth), 120.0f);
    EXPECT_EQ(p->value(kSlotWidth), 120.0f);
    // Heights: the row's thickness (15) plus the two top children, the side children compete.
    EXPECT_EQ(p->value(kSlotCompactHeight), 35.0f);
    // Hiding the 120 wide child brings back the sum of 100. The ratio child still counts for
    // nothing, as its width depends on the parent's.
    wide->setShown(false);
    t.layout();
    EXPECT_EQ(p->value(kSlotCompactWidth), 100.0f);
}

TEST(LayoutPass, LongRowsStayWithinTheStack) {
    // Both counts exceed 50, so heights of i % 50 reach their maximum of 49 in either row. The
    // parent is far wider than the 3000 pixels of the longer one.
    for (int n : {60, 300}) {
        AreaTree t(100000, 1000);
        for (int i = 0; i < n; i++)
            t.add(t.root, kPlaceInline, 10, double(i % 50));
        t.layout();
        ASSERT_EQ(t.root->inlineRows.count(), 1) << n;
        EXPECT_EQ(*t.root->inlineRows[0].thicknessValue, 49.0f) << n;
        EXPECT_EQ(*t.root->inlineRows[0].lengthValue, float(10 * n)) << n;
        EXPECT_EQ(t.root->value(kSlotCompactWidth), float(10 * n)) << n;
    }
}

// The overlay keeps its fractional 10.5 at both scales. What changes is the box handed to its
// children: at 1.25 it starts on the whole pixel 11, at 1.0 it stays at 10.5.
TEST(LayoutPass, BoxesAreWholeAtScalesAwayFromOne) {
    for (double scale : {1.0, 1.25}) {
        setLayoutUIScale(scale);
        AreaTree t(400, 300);
        CViewArea* over = t.add(t.root, kPlaceOverlay, 100, 100);
        over->setOuterBorderLeft(10.5);
        CViewArea* inner = t.add(over, kPlaceInline, 10, 10);
        t.layout();
        EXPECT_EQ(x(over), 10.5f);
        EXPECT_EQ(inner->value(kSlotFreeX), scale == 1.0 ? 10.5f : 11.0f) << scale;
    }
    // The scale is set outside the tree and would carry over into later tests. The checks in the
    // loop are EXPECT, which do not leave the function, so this line is reached even when one
    // fails.
    setLayoutUIScale(0);
}

// The hook runs inside layout() for an area that asked with requestLayout(). Its null return means
// no error.
TEST(LayoutPass, PostLayoutHooksRunOnceMore) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    t.layout();
    int passes = 0;
    t.probe(a).onDone = [&] {
        passes++;
        return nullptr;
    };
    a->requestLayout();
    t.layout();
    EXPECT_EQ(passes, 1);
    // A hook that sets a size: the pass after it reports the change.
    t.probe(a).onDone = [&] {
        a->setWidth(40);
        return nullptr;
    };
    a->requestLayout();
    t.layout();
    EXPECT_EQ(t.probe(a).total.width, 40.0);
}

// The hook renews its own request on every call, so the list never empties by itself. Only the cap
// ends the loop, with one hook call per pass and a single log line for the whole run.
TEST(LayoutPass, EndlessHookStopsAtTheCap) {
    LogCapture log;
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    t.probe(a).onDone = [&] {
        a->requestLayout();
        return nullptr;
    };
    a->requestLayout();
    t.layout();
    EXPECT_EQ(t.probe(a).doneCalls, CViewArea::kMaxLayoutPasses);
    EXPECT_EQ(log.count("Layout still asks for more after 100 passes"), 1);
    // The request is still there for the next frame.
    EXPECT_TRUE(AreaTree::has(t.rec().postLayoutList, a));
    // Without the hook nothing renews the request, so the next layout() serves the one left over
    // and the list ends up empty.
    t.probe(a).onDone = nullptr;
    t.layout();
    EXPECT_EQ(AreaTree::count(t.rec().postLayoutList), 0);
}

TEST(LayoutPass, HookErrorIsReturned) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    t.probe(a).onDone = [] { return MQD_ERROR(CString("ui.a"), "@mqdstr_Test_Hook Hook failed."); };
    a->requestLayout();
    // The root's layout() is called directly here because the test needs the error it returns.
    const std::string text = errorText(t.root->layout());
    EXPECT_NE(text.find("Hook failed."), std::string::npos);
}

// The first child's handler deletes its sibling while the pass is running, so the pass must not go
// on to use a pointer it collected earlier.
TEST(LayoutPass, AreaDestroyedByAHandlerIsSkipped) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    CViewArea* b = t.add(t.root, kPlaceInline, 10, 10);
    t.probe(a).onUpdate = [&] {
        // The lambda captures the variable b by reference, so setting it to null makes sure that a
        // second call of the handler does not delete the area again.
        if (b != nullptr) {
            t.forget(b);
            delete b;
            b = nullptr;
        }
        return nullptr;
    };
    t.layout();
    EXPECT_EQ(t.root->children.count(), 1);
}

// Here the handler deletes the root above the very area whose layout() is running. The pass has to
// notice this and end without an error.
TEST(LayoutPass, TreeTakenDownByAHandler) {
    AreaTree t;
    CViewArea* a = t.add(t.root, kPlaceInline, 10, 10);
    t.add(t.root, kPlaceInline, 10, 10);
    CViewArea* root = t.root;
    t.probe(a).onUpdate = [&] {
        if (root != nullptr) {
            t.forget(root);
            delete root;
            root = nullptr;
        }
        return nullptr;
    };
    // The call starts at the child, since the root no longer exists when it returns. The child is
    // then asked whether it was cut off.
    EXPECT_EQ(errorText(a->layout()), "");
    EXPECT_TRUE(a->isCutOff());
}

} // namespace

} // namespace test_LayoutPass
