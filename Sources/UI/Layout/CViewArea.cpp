/*
 * Writes the sizes of a tree of areas as slot expressions and works out each area's full and
 * visible rectangles from the slot values. create builds an area and takes its slots from the
 * record its tree shares; setters then change slots or fields, and many queue an area on one of
 * the record's request lists. updateRects turns the slots into rectangles, bringing pending
 * ancestors up to date first, and tells the handler when they changed. Destroying an area cuts its
 * children off, after which a null exprSlots makes their requests and slot changes do nothing.
 */
#include "UI/Layout/CViewArea.h"

#include <cmath>

#include "Core/Application.h"
#include "Core/CError.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

namespace mqd {

namespace {

double g_layoutUIScale = 0.0;

// What the slot pointers of an area cut off from its record point at: zeros, never written.
float g_cutOffValues[kSlotCountScrollable] = {};

// The slot positions of one axis.
struct Axis {
    int32_t size, outerStart, outerEnd, innerStart, innerEnd, compact, min, max, ref, scroller;
};
constexpr Axis kAxisH = {kSlotWidth,      kSlotOuterLeft,    kSlotOuterRight, kSlotInnerLeft,
                         kSlotInnerRight, kSlotCompactWidth, kSlotMinWidth,   kSlotMaxWidth,
                         kSlotRefWidth,   kSlotScrollerWidth};
constexpr Axis kAxisV = {kSlotHeight,      kSlotOuterTop,      kSlotOuterBottom, kSlotInnerTop,
                         kSlotInnerBottom, kSlotCompactHeight, kSlotMinHeight,   kSlotMaxHeight,
                         kSlotRefHeight,   kSlotScrollerHeight};
const Axis& axisOf(bool horizontal) {
    return horizontal ? kAxisH : kAxisV;
}

double clampUnit(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace

// Uses the override when one is set, then the application's scale, then 1.0, so the result is
// always above zero.
double layoutUIScale() {
    if (g_layoutUIScale > 0.0) return g_layoutUIScale;
    const double app = uiScale();
    return app > 0.0 ? app : 1.0;
}

void setLayoutUIScale(double scale) {
    g_layoutUIScale = scale > 0.0 ? scale : 0.0;
}

// --- construction and destruction ------------------------------------------------------------

CViewArea::CViewArea(CViewAreaUpdateHandler* handler_, CViewArea* parent_, bool isScrollable_)
    : isScrollable(isScrollable_), handler(handler_), parent(parent_) {
    // All pointers start on shared zeros, so the area can be read before allocateSlots runs and
    // also when it fails.
    for (int32_t i = 0; i < kSlotCountScrollable; i++) {
        slotIds[i] = CExprSlots::kNoSlot;
        slotValues[i] = &g_cutOffValues[i];
    }
    if (parent == nullptr) {
        placement = kPlaceFull;
        root = this;
        exprSlots = new CExprSlots();
        return;
    }
    root = parent->root;
    exprSlots = parent->exprSlots;
    // The area joins its parent before it has slots; if their allocation fails, the destructor
    // takes it out again.
    parent->children.append(this);
    queue(&CExprSlots::arrangeList, parent);
    isInScroller = parent->isInScroller;
    isVisibleInTree = parent->isVisibleInTree;
}

CError* CViewArea::allocateSlots() {
    if (exprSlots == nullptr) return nullptr; // a child of a cut-off area stays cut off
    const int32_t n = ownSlotCount();
    for (int32_t i = 0; i < n; i++) {
        uint16_t id = 0;
        float* v = nullptr;
        // Slots taken before a failure stay in slotIds and the others remain kNoSlot, so the
        // destructor frees exactly those that were allocated.
        if (CError* e = exprSlots->allocSlot(this, id, v)) return MQD_ANNOTATE(e, CString::emptyString);
        slotIds[i] = id;
        slotValues[i] = v;
    }
    // A new slot holds 0 and Clamp lets the maximum win, so without this every clamped size would
    // be 0 at most.
    setSlot(kSlotMaxWidth, 9999.0);
    setSlot(kSlotMaxHeight, 9999.0);
    if (isScrollable) {
        // updateRects divides by the ratios, so they must not stay at their initial 0.
        setSlot(kSlotRatioX, minRatioX > 1.0 ? minRatioX : 1.0);
        setSlot(kSlotRatioY, minRatioY > 1.0 ? minRatioY : 1.0);
    }
    return nullptr;
}

CError* CViewArea::create(CViewArea*& out, CViewAreaUpdateHandler* handler, CViewArea* parent,
                          bool isScrollable) {
    out = nullptr;
    auto* area = new CViewArea(handler, parent, isScrollable);
    if (CError* e = area->allocateSlots()) {
        delete area;
        return MQD_ANNOTATE(e, CString::emptyString);
    }
    out = area;
    return nullptr;
}

void CViewArea::freeRows() {
    if (exprSlots != nullptr) {
        for (InlineRow& row : inlineRows) {
            exprSlots->freeSlot(uint16_t(row.lengthSlot));
            exprSlots->freeSlot(uint16_t(row.thicknessSlot));
        }
    }
    inlineRows.clear();
}

// Takes the area and its subtree out of the record: their slots are freed while the record
// lives, and from then on they read zeros and queue nothing.
void CViewArea::cutOff() {
    for (CViewArea* c : children)
        c->cutOff();
    if (exprSlots != nullptr) {
        exprSlots->forgetArea(this);
        freeRows();
        for (int32_t i = 0; i < ownSlotCount(); i++)
            if (slotIds[i] != CExprSlots::kNoSlot) exprSlots->freeSlot(uint16_t(slotIds[i]));
    }
    inlineRows.clear();
    // The old pointers lead into the record's pages, which may be reused or deleted while this
    // area lives on.
    for (int32_t i = 0; i < kSlotCountScrollable; i++) {
        slotIds[i] = CExprSlots::kNoSlot;
        slotValues[i] = &g_cutOffValues[i];
    }
    // From here on this null is what queue, setSlot, setSlotExpr and pushConst test to do without
    // a record.
    exprSlots = nullptr;
    root = nullptr;
}

// Links from other areas go first, then the children are cut off while the record still lives,
// then the area leaves its parent and frees its slots. The record comes last, since the earlier
// steps use it.
CViewArea::~CViewArea() {
    // Areas that match this one lose their target.
    for (CViewArea* m : matchedBy)
        if (m->matchTarget == this) m->matchTarget = nullptr;
    matchedBy.clear();
    setMatchTarget(nullptr);

    // Children still alive lose their parent and their slots: they must not reach into this area
    // or, below a root, into the record that goes with it.
    for (CViewArea* c : children) {
        c->cutOff();
        c->parent = nullptr;
    }
    children.clear();

    if (exprSlots != nullptr) exprSlots->forgetArea(this);
    if (parent != nullptr) {
        const int32_t i = parent->children.indexOf(this);
        if (i >= 0) parent->children.removeAt(i);
        queue(&CExprSlots::arrangeList, parent);
    }
    freeRows();
    if (exprSlots != nullptr) {
        for (int32_t i = 0; i < ownSlotCount(); i++)
            if (slotIds[i] != CExprSlots::kNoSlot) exprSlots->freeSlot(uint16_t(slotIds[i]));
        // Only the root may delete the record; its descendants have been cut off by now, so none
        // of them still points at it.
        if (root == this) {
            // A pass running on the record (a view's handler took its tree down) deletes it
            // when it ends.
            if (exprSlots->passDepth > 0)
                exprSlots->isOrphaned = true;
            else
                delete exprSlots;
        }
    }
    exprSlots = nullptr;
}

// --- requests and plain fields ---------------------------------------------------------------

void CViewArea::queue(CAreaList* CExprSlots::*list, CViewArea* area) {
    // A null area is accepted, so callers can pass the parent of a root without a test.
    if (exprSlots == nullptr || area == nullptr) return;
    CExprSlots::addToList(exprSlots->*list, area);
}

void CViewArea::requestAreaUpdate() {
    queue(&CExprSlots::areaUpdateList, this);
}

void CViewArea::requestLayout() {
    queue(&CExprSlots::postLayoutList, this);
}

void CViewArea::setAlignmentH(int32_t value) {
    if (value == alignmentH) return;
    alignmentH = value;
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::setAlignmentV(int32_t value) {
    if (value == alignmentV) return;
    alignmentV = value;
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::setInlineAlignmentH(int32_t value) {
    inlineAlignmentH = value;
    queue(&CExprSlots::arrangeList, this);
}

void CViewArea::setInlineAlignmentV(int32_t value) {
    inlineAlignmentV = value;
    queue(&CExprSlots::arrangeList, this);
}

void CViewArea::setInlineVertical(bool value) {
    isInlineVertical = value;
    queue(&CExprSlots::arrangeList, this);
}

void CViewArea::setNewInlineRow(bool value) {
    isNewInlineRow = value;
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::setPlacement(int32_t kind) {
    if (parent == nullptr) return;
    placement = kind;
    if (kind == kPlaceScrollerH || kind == kPlaceScrollerV || kind == kPlaceScrollerP) {
        isInScroller = true;
        if (!parent->isScrollable) {
            writeTraceLine("Invalid placement %i, parent view does not support scrolling", int(kind));
            placement = kPlaceInline;
        }
    }
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::setMatchTarget(CViewArea* target) {
    if (target == this) target = nullptr;
    // The link is kept on both sides: the old target must forget this area before the new one
    // records it, because a target's destructor walks matchedBy.
    if (matchTarget != nullptr) {
        const int32_t i = matchTarget->matchedBy.indexOf(this);
        if (i >= 0) matchTarget->matchedBy.removeAt(i);
    }
    matchTarget = target;
    if (target != nullptr && target->matchedBy.indexOf(this) < 0) target->matchedBy.append(this);
}

void CViewArea::setShown(bool shown) {
    if (parent == nullptr) return;
    isShown = shown;
    const bool v = parent->isVisibleInTree && shown;
    // Under a hidden parent only isShown is recorded; the area appears later through
    // updateVisibleInTree, when the parent does.
    if (v == isVisibleInTree) return;
    isVisibleInTree = v;
    for (CViewArea* c : children)
        c->updateVisibleInTree();
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::updateVisibleInTree() {
    const bool v = (parent == nullptr || parent->isVisibleInTree) && isShown;
    // What lies below depends only on this flag and on its own isShown flags, so an unchanged flag
    // ends the walk. A child with isShown false stops it when its parent appears.
    if (v == isVisibleInTree) return;
    isVisibleInTree = v;
    for (CViewArea* c : children)
        c->updateVisibleInTree();
    queue(&CExprSlots::arrangeList, parent);
}

void CViewArea::setSpread(int32_t side, double v) {
    // The order of the sides is 0 bottom, 1 left, 2 right and 3 top, as updateRects reads them.
    spread[side] = float(v);
    requestAreaUpdate();
}

void CViewArea::setUnclipLevel(int32_t level) {
    unclipLevel = level;
    isAreaUpdateRequested = true;
    requestAreaUpdate();
}

// Zoom ratios never go below their minimum, itself within 1e-4 to 1.
static double minRatioFrom(double v) {
    v = clampUnit(v);
    return v < 1e-4 ? 1e-4 : v;
}

void CViewArea::setMinRatioX(double v) {
    minRatioX = minRatioFrom(v);
}

void CViewArea::setMinRatioY(double v) {
    minRatioY = minRatioFrom(v);
}

// --- slot constants ----------------------------------------------------------------------------

void CViewArea::setSlot(int32_t pos, double v) {
    if (exprSlots == nullptr || pos >= ownSlotCount()) return;
    exprSlots->setConstant(slotId(pos), v);
}

void CViewArea::setSlotExpr(int32_t pos, const CExprWords& w) {
    if (exprSlots == nullptr || pos >= ownSlotCount()) return;
    exprSlots->setExpression(slotId(pos), w);
}

void CViewArea::setCompactWidth(double v) {
    isCompactWidthAuto = false;
    setSlot(kSlotCompactWidth, v < 0.0 ? 0.0 : v);
}

void CViewArea::setCompactHeight(double v) {
    isCompactHeightAuto = false;
    setSlot(kSlotCompactHeight, v < 0.0 ? 0.0 : v);
}

void CViewArea::setScrollerWidth(double v) {
    if (isScrollable) setSlot(kSlotScrollerWidth, v);
}
void CViewArea::setScrollerHeight(double v) {
    if (isScrollable) setSlot(kSlotScrollerHeight, v);
}
void CViewArea::setOffsetX(double v) {
    if (isScrollable) setSlot(kSlotOffsetX, v);
}
void CViewArea::setOffsetY(double v) {
    if (isScrollable) setSlot(kSlotOffsetY, v);
}
void CViewArea::setRatioX(double v) {
    if (isScrollable) setSlot(kSlotRatioX, v > minRatioX ? v : minRatioX);
}
void CViewArea::setRatioY(double v) {
    if (isScrollable) setSlot(kSlotRatioY, v > minRatioY ? v : minRatioY);
}

// --- slot expressions --------------------------------------------------------------------------

void CViewArea::pushSlot(CExprWords& w, const CViewArea* area, int32_t pos, int32_t op) const {
    // Words are postfix, so an op given here combines this slot with the value already on the
    // stack. A negative op pushes the slot alone.
    w.push(PushSlot);
    w.push(area->slotId(pos));
    if (op >= 0) w.push(uint16_t(op));
}

void CViewArea::pushConst(CExprWords& w, double v) const {
    w.push(PushConst);
    w.push(exprSlots != nullptr ? exprSlots->internConstant(float(v)) : 0xFFFF);
}

// Ends a size expression: clamped between the minimum and the maximum, rounded when asked.
static void clampSize(CExprWords& w, uint16_t minSlot, uint16_t maxSlot, bool round) {
    // Expects the size on top of the stack: 50 with a minimum of 80 and a maximum of 9999 becomes
    // 80. If the minimum exceeds the maximum, the maximum wins.
    w.push(PushSlot);
    w.push(minSlot);
    w.push(PushSlot);
    w.push(maxSlot);
    w.push(Clamp);
    if (round) w.push(Round);
}

void CViewArea::setSizePixels(bool horizontal, double pixels) {
    const Axis& a = axisOf(horizontal);
    CExprWords w;
    // Even a fixed size is an expression, so that it follows later changes of the minimum and
    // maximum. A request for 120.4 pixels gives 120.
    pushConst(w, pixels < 0.0 ? 0.0 : pixels);
    clampSize(w, slotId(a.min), slotId(a.max), true);
    setSlotExpr(a.size, w);
    (horizontal ? widthMode : heightMode) = kSizePixels;
}

void CViewArea::pushRatioBase(CExprWords& w, bool horizontal, double ratio) const {
    const Axis& a = axisOf(horizontal);
    // Leaves reference * ratio - outer start - outer end on the stack: 800 * 0.5 - 10 - 10 gives
    // 380.
    pushSlot(w, this, a.ref);
    pushConst(w, clampUnit(ratio));
    w.push(Mul);
    pushSlot(w, this, a.outerStart, Sub);
    pushSlot(w, this, a.outerEnd, Sub);
}

void CViewArea::setSizeRatio(bool horizontal, double ratio) {
    const Axis& a = axisOf(horizontal);
    CExprWords w;
    pushRatioBase(w, horizontal, ratio);
    // Unlike the other size modes, a ratio size is not rounded and may be fractional.
    clampSize(w, slotId(a.min), slotId(a.max), false);
    setSlotExpr(a.size, w);
    (horizontal ? widthMode : heightMode) = kSizeRatio;
}

void CViewArea::pushBalancedBase(CExprWords& w, bool horizontal) const {
    const Axis& a = axisOf(horizontal);
    if (parent == nullptr) {
        pushConst(w, 0.0);
        return;
    }
    // Divides the reference size by the parent's arranged count: 900 / 3 - 5 - 5 gives 290. The
    // second push of the reference is the fallback of SafeDiv, so a count of 0 yields the full
    // reference less the outer values.
    pushSlot(w, this, a.ref);
    pushSlot(w, parent, kSlotArrangedCount);
    pushSlot(w, this, a.ref);
    w.push(SafeDiv);
    pushSlot(w, this, a.outerStart, Sub);
    pushSlot(w, this, a.outerEnd, Sub);
}

void CViewArea::setSizeBalanced(bool horizontal) {
    const Axis& a = axisOf(horizontal);
    CExprWords w;
    pushBalancedBase(w, horizontal);
    clampSize(w, slotId(a.min), slotId(a.max), true);
    setSlotExpr(a.size, w);
    (horizontal ? widthMode : heightMode) = kSizeBalanced;
}

void CViewArea::pushContentSize(CExprWords& w, bool horizontal) const {
    const Axis& a = axisOf(horizontal);
    pushSlot(w, this, a.compact);
    pushSlot(w, this, a.innerStart, Add);
    pushSlot(w, this, a.innerEnd, Add);
    if (isScrollable) {
        pushSlot(w, this, a.scroller, Add);
    }
}

void CViewArea::setSizeCompact(bool horizontal) {
    const Axis& a = axisOf(horizontal);
    CExprWords w;
    pushContentSize(w, horizontal);
    clampSize(w, slotId(a.min), slotId(a.max), true);
    setSlotExpr(a.size, w);
    (horizontal ? widthMode : heightMode) = kSizeCompact;
}

void CViewArea::setSizeFullCompact(bool horizontal) {
    const Axis& a = axisOf(horizontal);
    CExprWords w;
    // A root has no parent content to follow; it takes its reference size alone.
    if (parent != nullptr)
        pushSlot(w, parent, a.compact);
    else
        pushConst(w, 0.0);
    // The parent's compact size waits below on the stack while the outer values are taken off the
    // reference. With 300 waiting, a reference of 400 less 10 and 10 gives 380, while a reference
    // of 200 gives 300.
    pushSlot(w, this, a.ref);
    pushSlot(w, this, a.outerStart, Sub);
    pushSlot(w, this, a.outerEnd, Sub);
    w.push(Max);
    if (isScrollable) {
        pushSlot(w, this, a.scroller, Add);
    }
    clampSize(w, slotId(a.min), slotId(a.max), true);
    setSlotExpr(a.size, w);
    (horizontal ? widthMode : heightMode) = kSizeFullCompact;
}

void CViewArea::setBoundRatio(int32_t pos, bool horizontal, double ratio) {
    CExprWords w;
    // No clamp here: pos may be the axis's own minimum or maximum, and clamping would make that
    // slot read itself.
    pushRatioBase(w, horizontal, ratio);
    setSlotExpr(pos, w);
}

void CViewArea::setMinBalanced(bool horizontal) {
    CExprWords w;
    // For a root the list stays empty, which evaluates to a minimum of 0.
    if (parent != nullptr) pushBalancedBase(w, horizontal);
    setSlotExpr(axisOf(horizontal).min, w);
}

void CViewArea::setMinCompact(bool horizontal) {
    CExprWords w;
    pushContentSize(w, horizontal);
    setSlotExpr(axisOf(horizontal).min, w);
}

// --- area update -------------------------------------------------------------------------------

CAreaRect CViewArea::rootClip() const {
    return root != nullptr ? root->clipRect : CAreaRect();
}

// Narrows a clip by the window: the root's clip, or nothing when that is empty.
static void clipByWindow(const CAreaRect& rootClip, CAreaRect& clip) {
    if (clip.isEmpty()) return;
    clip = rootClip.isEmpty() ? CAreaRect() : clip.intersectedWith(rootClip);
}

// Runs on the child, since the child's own placement decides how g cuts it. It changes copies of
// g's rectangles, which must be up to date already.
void CViewArea::narrowBy(const CViewArea* g, CAreaRect& clip) const {
    CAreaRect gc = g->clipRect;
    CAreaRect gt = g->totalRect;
    // Overlays may cover the inner borders, while other areas are held inside them: a total from 0
    // to 100 with borders of 5 and 5 leaves 5 to 95.
    if (placement != kPlaceOverlay) {
        const double l = g->value(kSlotInnerLeft), t = g->value(kSlotInnerTop);
        const double r = g->value(kSlotInnerRight), b = g->value(kSlotInnerBottom);
        gt.x += l;
        gt.y += t;
        gt.width -= l + r;
        gt.height -= t + b;
    }
    if (isInScroller && g->isScrollable) {
        // updateRects leaves the scroller sizes out of g's box, so they are added back here;
        // otherwise areas placed in the scrollers would be clipped away.
        gc.width += g->value(kSlotScrollerWidth);
        gc.height += g->value(kSlotScrollerHeight);
    } else {
        if (clip.isEmpty()) return;
        clip = gt.isEmpty() ? CAreaRect() : clip.intersectedWith(gt);
    }
    if (!clip.isEmpty()) clip = gc.isEmpty() ? CAreaRect() : clip.intersectedWith(gc);
}

// Stale rectangles of an ancestor would give a wrong clip. Its update may run a handler that
// changes slots, so retry makes the caller start over with fresh values. updateRects clears the
// pending flag, which lets the next round pass straight through.
CError* CViewArea::bringUpToDate(CViewArea* area, bool& retry) {
    if (!area->isAreaUpdatePending) return nullptr;
    if (CError* e = area->updateRects()) return MQD_ANNOTATE(e, CString::emptyString);
    retry = true;
    return nullptr;
}

// Climbs the tree, but only scrollable ancestors narrow the clip. Each step runs on the next
// ancestor, so that ancestor's placement decides the cut by its own parent. A window overlay on
// the way ends the climb at the window.
CError* CViewArea::clipByScrollers(CAreaRect& clip, bool& retry) {
    if (placement == kPlaceWindowOverlay) {
        clipByWindow(rootClip(), clip);
        return nullptr;
    }
    CViewArea* g = parent;
    if (g == nullptr) return nullptr;
    if (CError* e = bringUpToDate(g, retry)) return MQD_ANNOTATE(e, CString::emptyString);
    if (!g->isVisibleInTree) return nullptr;
    if (g->isScrollable) narrowBy(g, clip);
    if (CError* e = g->clipByScrollers(clip, retry)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// levels counts the ancestors still to be skipped. An unclip level of 2 passes over the parent in
// updateRects, arrives here as 1 and passes over the grandparent, and then narrows with 0 at the
// next one.
CError* CViewArea::clipByAncestors(CAreaRect& clip, int32_t levels, bool& retry) {
    if (placement == kPlaceWindowOverlay) {
        clipByWindow(rootClip(), clip);
        return nullptr;
    }
    CViewArea* g = parent;
    if (g == nullptr) return nullptr;
    if (CError* e = bringUpToDate(g, retry)) return MQD_ANNOTATE(e, CString::emptyString);
    if (!g->isVisibleInTree) {
        if (levels < 1) clip = CAreaRect();
        return nullptr;
    }
    if (levels < 1) narrowBy(g, clip);
    if (CError* e = g->clipByAncestors(clip, levels - 1, retry)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CViewArea::updateRects() {
    if (!isVisibleInTree) {
        // Emptied so that an area with a real extent counts as changed when it is shown again.
        totalRect = CAreaRect();
        isAreaUpdatePending = false;
        if (handler != nullptr)
            if (CError* e = handler->handleViewAreaUpdate(CAreaRect(), CAreaRect()))
                return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    CAreaRect total, clip;
    // Each round that had to bring an ancestor up to date starts over; an ancestor is brought up
    // to date once at most, so few rounds ever run. The cap only guards against the unforeseen.
    for (int32_t round = 0; round < 64; round++) {
        const double x = value(kSlotX), y = value(kSlotY), w = value(kSlotWidth), h = value(kSlotHeight);
        CAreaRect content{x, y, w, h}, box{x, y, w, h};
        if (isScrollable) {
            const double sw = value(kSlotScrollerWidth), sh = value(kSlotScrollerHeight);
            // The ratio is the visible share of the content, and the offset is counted in content
            // sizes. A width of 220 with a scroller of 20 and a ratio of 0.5 gives cw = 400, and
            // an offset of 0.25 moves the content 100 to the left.
            const double cw = (w - sw) / value(kSlotRatioX), ch = (h - sh) / value(kSlotRatioY);
            content = CAreaRect{x - value(kSlotOffsetX) * cw, y - value(kSlotOffsetY) * ch, cw, ch};
            box = CAreaRect{x, y, w - sw, h - sh};
        }
        auto widen = [this](CAreaRect r) {
            // An empty rectangle stays empty; the spread alone must not make an area visible.
            if (r.isEmpty()) return r;
            const double b = spread[0], l = spread[1], rt = spread[2], t = spread[3];
            return CAreaRect{r.x - l, r.y - t, r.width + l + rt, r.height + t + b};
        };
        total = widen(content);
        clip = widen(box);

        bool retry = false;
        // -2 clips by the window alone, -1 by scrollable ancestors, 0 by every ancestor, and n
        // above 0 skips the nearest n. Anything below -2 counts as 0.
        const int32_t level = unclipLevel < -2 ? 0 : unclipLevel;
        if (placement == kPlaceWindowOverlay || level == -2) {
            clipByWindow(rootClip(), clip);
        } else if (level == -1) {
            if (CViewArea* p = parent) {
                if (CError* e = bringUpToDate(p, retry)) return MQD_ANNOTATE(e, CString::emptyString);
                if (p->isVisibleInTree) {
                    if (p->isScrollable) narrowBy(p, clip);
                    if (CError* e = p->clipByScrollers(clip, retry))
                        return MQD_ANNOTATE(e, CString::emptyString);
                }
            }
        } else if (CViewArea* p = parent) {
            if (CError* e = bringUpToDate(p, retry)) return MQD_ANNOTATE(e, CString::emptyString);
            if (p->isVisibleInTree) {
                if (level < 1) narrowBy(p, clip);
                if (CError* e = p->clipByAncestors(clip, level - 1, retry))
                    return MQD_ANNOTATE(e, CString::emptyString);
            } else if (level < 1) {
                clip = CAreaRect();
            }
        }
        if (!retry) break;
    }

    if (clip.sameAs(clipRect) && total.sameAs(totalRect) && !isAreaUpdateRequested) {
        isAreaUpdatePending = false;
        return nullptr;
    }
    clipRect = clip;
    totalRect = total;
    // Cleared before the call, so that a request the handler makes is kept for the next update.
    isAreaUpdateRequested = false;
    if (handler != nullptr)
        if (CError* e = handler->handleViewAreaUpdate(total, clip))
            return MQD_ANNOTATE(e, CString::emptyString);
    // Reached only when the handler succeeded or there is none; a failing handler leaves the area
    // pending and no redraw is queued here.
    queue(&CExprSlots::redrawList, this);
    isAreaUpdatePending = false;
    return nullptr;
}

} // namespace mqd
