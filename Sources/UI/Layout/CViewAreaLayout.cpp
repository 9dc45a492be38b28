// The layout pass of CViewArea: works off the request lists of the tree's record and arranges
// children by installing slot expressions over the parent's and the siblings' slots.
#include <cmath>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

namespace mqd {

namespace {

// Turns queued requests into geometry by writing postfix formulas into slots, so later value
// changes flow through without a new arrangement. layoutPending drains the record's lists in a
// fixed order and loops while handlers or hooks cause more work. For each queued area, arrange
// groups inline children into rows, refreshes the compact sizes, then places docked, inline and
// overlay children in that order. These steps share workExpr, four formulas for the x, y, width
// and height of the box still free; each docked child or inline row cuts its part off, so the
// order of calls decides who gets which space.
bool isDocked(int32_t kind) {
    return kind >= kPlaceFull && kind <= kPlaceRight;
}

// Hands a detached request list back to the allocator and out of the record's working set.
struct DetachedList {
    CExprSlots* record;
    CAreaList* list;
    // Clearing the field first means that requests made while this list is being worked off land
    // in a fresh list, not in the one being iterated. The record still knows the detached list
    // through its working lists until the destructor runs.
    DetachedList(CExprSlots* r, CAreaList*& field) : record(r), list(field) {
        field = nullptr;
        if (list != nullptr) record->pushWorkingList(list);
    }
    // Runs on every way out of the enclosing block, including error returns and the `continue` in
    // layoutPending, so registration and release stay paired.
    ~DetachedList() {
        if (list != nullptr) {
            record->popWorkingList(list);
            delete list;
        }
    }
    bool empty() const { return list == nullptr || list->count() == 0; }
};

// Counts a running pass on the record; the last one out deletes a record whose root went.
struct PassScope {
    CExprSlots* record;
    // Nested passes on one record only raise the depth. Deletion waits for depth zero, so an outer
    // pass never loses the record it is still using.
    explicit PassScope(CExprSlots* r) : record(r) { record->passDepth++; }
    ~PassScope() {
        if (--record->passDepth == 0 && record->isOrphaned) delete record;
    }
};

} // namespace

// Leaves exactly one value on the stack. Up to kMaxNLimit values are pushed together with their
// count, for example a b c 3 MaxN; 65 values become a b Max c Max and so on. The count must match
// the number of values pushed, so `item` has to push exactly one value per call.
template <class F> void CViewArea::pushMaxOf(CExprWords& w, int32_t count, F item) const {
    if (count <= kMaxNLimit) {
        for (int32_t i = 0; i < count; i++)
            item(i);
        pushConst(w, double(count));
        w.push(MaxN);
        return;
    }
    // Pair by pair, so the evaluation stack never holds more than two of the values.
    item(0);
    for (int32_t i = 1; i < count; i++) {
        item(i);
        w.push(Max);
    }
}

CError* CViewArea::layout() {
    if (CError* e = layoutPending()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// Each round does arrangement, then rectangles, then hooks, because each stage relies on the
// results of the one before. An area that has been cut off has no record and returns at once
// without an error.
CError* CViewArea::layoutPending() {
    // The record is kept in a local because handlers and hooks run during the pass, and the pass
    // must not depend on this area's own field afterwards.
    CExprSlots* rec = exprSlots;
    if (rec == nullptr) return nullptr;
    // Declared before any DetachedList so that it is destroyed last; the destructors of those
    // lists still use the record.
    PassScope scope(rec);
    for (int32_t pass = 0;; pass++) {
        // Reaching the limit is not an error: rounds 0 to 99 run, then the call returns normally
        // and whatever is queued stays on the record's lists.
        if (pass >= kMaxLayoutPasses) {
            writeTraceLine("Layout still asks for more after %i passes; the rest waits for the next frame",
                           int(kMaxLayoutPasses));
            return nullptr;
        }
        // 1. Arrangement.
        {
            DetachedList arrange(rec, rec->arrangeList);
            if (!arrange.empty())
                for (int32_t i = 0; i < arrange.list->count(); i++)
                    if (CViewArea* a = (*arrange.list)[i])
                        if (CError* e = a->arrange()) return MQD_ANNOTATE(e, CString::emptyString);
        }
        // 2. Area updates.
        {
            DetachedList updates(rec, rec->areaUpdateList);
            if (!updates.empty()) {
                // All entries are flagged before the first one is processed. An entry whose flag
                // has been cleared by the time its turn comes is skipped, so it isn't computed
                // twice.
                for (CViewArea* a : *updates.list)
                    if (a != nullptr) a->isAreaUpdatePending = true;
                for (int32_t i = 0; i < updates.list->count(); i++) {
                    CViewArea* a = (*updates.list)[i];
                    if (a == nullptr || !a->isAreaUpdatePending) continue;
                    if (CError* e = a->updateRects()) return MQD_ANNOTATE(e, CString::emptyString);
                }
                // Value changes made by the views' handlers ask for another pass.
                if (rec->areaUpdateList != nullptr && rec->areaUpdateList->count() > 0) continue;
            }
        }
        // 3. Post-layout hooks, then one more pass.
        DetachedList hooks(rec, rec->postLayoutList);
        // The only normal exit apart from the pass limit. When hooks did run, the loop goes round
        // again to pick up what they changed.
        if (hooks.empty()) return nullptr;
        for (int32_t i = 0; i < hooks.list->count(); i++) {
            CViewArea* a = (*hooks.list)[i];
            if (a == nullptr || a->handler == nullptr) continue;
            if (CError* e = a->handler->onLayoutDone()) return MQD_ANNOTATE(e, CString::emptyString);
        }
    }
}

// The order matters. Rows come first because the compact sizes read their slots. Docked children
// then take their sides from the inner box, inline rows get what remains, and the box is rebuilt
// without inner borders for the overlays.
CError* CViewArea::arrange() {
    if (exprSlots == nullptr) return nullptr;
    freeRows();
    // Rows of inline children.
    bool newRow = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < children.count(); i++) {
        CViewArea* c = children[i];
        if (c->placement != kPlaceInline) continue;
        // Tested before visibility, so a hidden child still breaks the row: with A, hidden B
        // marked as a new row, and C, A forms one row and C starts the next.
        if (c->isNewInlineRow) newRow = true;
        if (!c->isVisibleInTree) continue;
        if (newRow) {
            newRow = false;
            if (first >= 0)
                if (CError* e = buildInlineRow(first, last)) return MQD_ANNOTATE(e, CString::emptyString);
            // A row is stored as an index range that may span hidden or non-inline children, which
            // is why later loops over the range filter again.
            first = last = i;
        } else {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first >= 0)
        if (CError* e = buildInlineRow(first, last)) return MQD_ANNOTATE(e, CString::emptyString);

    // Skipped when the automatic flag is off, which leaves the compact slot as it is.
    if (isCompactWidthAuto) updateCompactWidth();
    if (isCompactHeightAuto) updateCompactHeight();
    int32_t arranged = 0;
    // Counts visible inline and docked children; overlays, matches and scroller strips take no
    // space from siblings and are left out.
    for (CViewArea* c : children)
        if (c->isVisibleInTree && c->placement >= kPlaceInline && c->placement <= kPlaceRight) arranged++;
    setSlot(kSlotArrangedCount, double(arranged));
    initWorkBox(true);
    resetChildPlacement();
    placeDockedChildren();
    placeInlineRows();
    initWorkBox(false);
    placeOverlayChildren();
    return nullptr;
}

// Gives the row a length, the sum of its members' outer sizes along the flow, and a thickness, the
// largest outer size across it. Two children 50 and 30 wide with outer borders of 5 on each side
// give 60 + 40 = 100.
CError* CViewArea::buildInlineRow(int32_t first, int32_t last) {
    const bool h = !isInlineVertical;
    const int32_t along = h ? kSlotWidth : kSlotHeight;
    const int32_t start = h ? kSlotOuterLeft : kSlotOuterTop;
    const int32_t end = h ? kSlotOuterRight : kSlotOuterBottom;
    const int32_t across = h ? kSlotHeight : kSlotWidth;
    const int32_t acrossStart = h ? kSlotOuterTop : kSlotOuterLeft;
    const int32_t acrossEnd = h ? kSlotOuterBottom : kSlotOuterRight;

    CArray<CViewArea*, 8> members;
    for (int32_t i = first; i <= last && i < children.count(); i++) {
        CViewArea* c = children[i];
        if (c->isVisibleInTree && c->placement == kPlaceInline) members.append(c);
    }
    CExprWords length, thickness;
    for (int32_t k = 0; k < members.count(); k++) {
        pushSlot(length, members[k], along);
        pushSlot(length, members[k], start, Add);
        pushSlot(length, members[k], end, Add);
        // In postfix order the Add joins this member's finished sum to the total below it, so the
        // first member has nothing to add to.
        if (k > 0) length.push(Add);
    }
    pushMaxOf(thickness, members.count(), [&](int32_t k) {
        pushSlot(thickness, members[k], across);
        pushSlot(thickness, members[k], acrossStart, Add);
        pushSlot(thickness, members[k], acrossEnd, Add);
    });

    InlineRow row;
    row.first = first;
    row.last = last;
    uint16_t id = 0;
    if (CError* e = exprSlots->allocSlot(this, id, row.lengthValue))
        return MQD_ANNOTATE(e, CString::emptyString);
    row.lengthSlot = id;
    // If the second slot can't be had, the first is given back here, because the row isn't in
    // inlineRows yet and freeing the rows wouldn't reach it.
    if (CError* e = exprSlots->allocSlot(this, id, row.thicknessValue)) {
        exprSlots->freeSlot(uint16_t(row.lengthSlot));
        return MQD_ANNOTATE(e, CString::emptyString);
    }
    row.thicknessSlot = id;
    inlineRows.append(row);
    exprSlots->setExpression(uint16_t(row.lengthSlot), length);
    exprSlots->setExpression(uint16_t(row.thicknessSlot), thickness);
    return nullptr;
}

// Pushes one value in either case, 0 without rows, so callers can go on adding to it. The result
// tells them whether rows exist.
bool CViewArea::pushRowsAlong(CExprWords& w) {
    if (inlineRows.count() == 0) {
        pushConst(w, 0.0);
        return false;
    }
    pushMaxOf(w, inlineRows.count(), [&](int32_t k) {
        w.push(PushSlot);
        w.push(uint16_t(inlineRows[k].lengthSlot));
    });
    return true;
}

bool CViewArea::pushRowsAcross(CExprWords& w) {
    if (inlineRows.count() == 0) {
        pushConst(w, 0.0);
        return false;
    }
    for (int32_t k = 0; k < inlineRows.count(); k++) {
        w.push(PushSlot);
        w.push(uint16_t(inlineRows[k].thicknessSlot));
        if (k > 0) w.push(Add);
    }
    return true;
}

// Pushes a child's outer size on one axis. A full-compact child counts with its compact size and
// inner borders instead of its actual size: compact 80, inner borders 4 + 4 and outer borders 2 +
// 2 give 92.
void CViewArea::pushContribution(CExprWords& w, const CViewArea* c, bool horizontal) const {
    const int32_t mode = horizontal ? c->widthMode : c->heightMode;
    if (mode == kSizeFullCompact) {
        pushSlot(w, c, horizontal ? kSlotCompactWidth : kSlotCompactHeight);
        pushSlot(w, c, horizontal ? kSlotInnerLeft : kSlotInnerTop, Add);
        pushSlot(w, c, horizontal ? kSlotInnerRight : kSlotInnerBottom, Add);
    } else {
        pushSlot(w, c, horizontal ? kSlotWidth : kSlotHeight);
    }
    pushSlot(w, c, horizontal ? kSlotOuterLeft : kSlotOuterTop, Add);
    pushSlot(w, c, horizontal ? kSlotOuterRight : kSlotOuterBottom, Add);
}

// Builds a base from the rows plus the children that lie side by side on this axis, then takes the
// maximum of that and each stacked child. For width, no rows, a top child of 100 followed by a
// left child of 40 give max(0 + 40, 100) = 100.
void CViewArea::updateCompact(bool horizontal) {
    const int32_t target = horizontal ? kSlotCompactWidth : kSlotCompactHeight;
    if (children.count() == 0) {
        setSlot(target, 0.0);
        return;
    }
    // Along the flow the widest row counts, across it the rows add up.
    CExprWords w;
    // True for width with horizontal flow and for height with vertical flow.
    const bool along = horizontal != isInlineVertical;
    const bool hasRows = along ? pushRowsAlong(w) : pushRowsAcross(w);

    // Children beside each other on this axis add up; stacked ones compete.
    const int32_t sideA = horizontal ? kPlaceLeft : kPlaceTop;
    const int32_t sideB = horizontal ? kPlaceRight : kPlaceBottom;
    const int32_t stackA = horizontal ? kPlaceTop : kPlaceLeft;
    const int32_t stackB = horizontal ? kPlaceBottom : kPlaceRight;
    CViewArea* fallback = nullptr;
    // Without rows, the last visible docked child is added to the base whatever its side or size
    // mode. An area whose only child is a balanced top child would otherwise get a compact width
    // of 0.
    if (!hasRows)
        for (CViewArea* c : children)
            if (c->isVisibleInTree && isDocked(c->placement)) fallback = c;
    for (CViewArea* c : children) {
        if (!c->isVisibleInTree) continue;
        const int32_t k = c->placement;
        if (k == kPlaceFull || k == sideA || k == sideB || c == fallback) {
            pushContribution(w, c, horizontal);
            w.push(Add);
        }
    }
    CArray<CViewArea*, 8> candidates;
    for (CViewArea* c : children) {
        if (!c->isVisibleInTree || (c->placement != stackA && c->placement != stackB)) continue;
        const int32_t mode = horizontal ? c->widthMode : c->heightMode;
        // Balanced and ratio children are kept out of the comparison on this axis; only the
        // fallback above can bring one in.
        if (mode != kSizeBalanced && mode != kSizeRatio) candidates.append(c);
    }
    // The first value is on the stack already; the candidates follow it.
    const int32_t n = candidates.count() + 1;
    if (n <= kMaxNLimit) {
        for (CViewArea* c : candidates)
            pushContribution(w, c, horizontal);
        pushConst(w, double(n));
        w.push(MaxN);
    } else {
        for (CViewArea* c : candidates) {
            pushContribution(w, c, horizontal);
            w.push(Max);
        }
    }
    setSlotExpr(target, w);
}

// Restarts the four formulas from this area's own slots. Called twice per arrangement, since
// docking and inline placement rewrite them.
void CViewArea::initWorkBox(bool inner) {
    CExprWords* fx = &workExpr[0];
    CExprWords* fy = &workExpr[1];
    CExprWords* fw = &workExpr[2];
    CExprWords* fh = &workExpr[3];
    for (CExprWords* w : {fx, fy, fw, fh}) {
        w->clear();
    }
    // Content size is (size - scroller) / ratio: size 210, scroller 10 and ratio 0.5 give 400.
    auto content = [&](CExprWords& w, int32_t size, int32_t scroller, int32_t ratio) {
        pushSlot(w, this, size);
        pushSlot(w, this, scroller, Sub);
        pushSlot(w, this, ratio, Div);
    };
    if (!isScrollable) {
        pushSlot(*fx, this, kSlotX);
        pushSlot(*fy, this, kSlotY);
        pushSlot(*fw, this, kSlotWidth);
        pushSlot(*fh, this, kSlotHeight);
    } else {
        // The offset is a fraction of the content size and moves the box backwards: with a content
        // width of 400, an offset of 0.25 starts the box 100 before x.
        pushSlot(*fx, this, kSlotX);
        pushSlot(*fx, this, kSlotOffsetX);
        content(*fx, kSlotWidth, kSlotScrollerWidth, kSlotRatioX);
        fx->push(Mul);
        fx->push(Sub);
        pushSlot(*fy, this, kSlotY);
        pushSlot(*fy, this, kSlotOffsetY);
        content(*fy, kSlotHeight, kSlotScrollerHeight, kSlotRatioY);
        fy->push(Mul);
        fy->push(Sub);
        content(*fw, kSlotWidth, kSlotScrollerWidth, kSlotRatioX);
        content(*fh, kSlotHeight, kSlotScrollerHeight, kSlotRatioY);
    }
    if (inner) {
        pushSlot(*fx, this, kSlotInnerLeft, Add);
        pushSlot(*fy, this, kSlotInnerTop, Add);
        pushSlot(*fw, this, kSlotInnerLeft, Sub);
        pushSlot(*fw, this, kSlotInnerRight, Sub);
        pushSlot(*fh, this, kSlotInnerTop, Sub);
        pushSlot(*fh, this, kSlotInnerBottom, Sub);
    }
    // At scales well away from 1 boxes would start between pixels.
    const double scale = layoutUIScale();
    // The scale is read while the formulas are built, so whether they round is fixed until the
    // next arrangement. Sizes aren't rounded here.
    if (scale < 0.9 || scale > 1.1) {
        fx->push(Round);
        fy->push(Round);
    }
}

// Pins the placement slots to their current numbers before new formulas go in. Formulas from an
// earlier arrangement may refer to siblings in a former order, and mixing them with new ones could
// make slots depend on each other in a circle. Hidden children are pinned too and keep their last
// position.
void CViewArea::resetChildPlacement() {
    static const int32_t kPlaced[] = {kSlotX,         kSlotY,          kSlotFreeX,    kSlotFreeY,
                                      kSlotFreeWidth, kSlotFreeHeight, kSlotRefWidth, kSlotRefHeight};
    for (CViewArea* c : children) {
        for (int32_t pos : kPlaced)
            c->setSlot(pos, c->value(pos));
        queue(&CExprSlots::areaUpdateList, c);
    }
}

void CViewArea::placeChildBox(CViewArea* c, const CExprWords& fx, const CExprWords& fy, const CExprWords& fw,
                              const CExprWords& fh, const CExprWords& rw, const CExprWords& rh) {
    c->setSlotExpr(kSlotFreeX, fx);
    c->setSlotExpr(kSlotFreeY, fy);
    c->setSlotExpr(kSlotFreeWidth, fw);
    c->setSlotExpr(kSlotFreeHeight, fh);
    c->setSlotExpr(kSlotRefWidth, rw);
    c->setSlotExpr(kSlotRefHeight, rh);
}

// Children take space in list order. With a box at x 0 and width 300, a left child of outer width
// 80 leaves x 80 and width 220; a right child of 50 then leaves x 80 and width 170. A full child
// takes nothing away.
void CViewArea::placeDockedChildren() {
    CExprWords refW(workExpr[2]), refH(workExpr[3]);
    int32_t lastGroup = 0, lastWidthMode = -1, lastHeightMode = -1;
    for (CViewArea* c : children) {
        if (!c->isVisibleInTree) continue;
        const int32_t k = c->placement;
        if (!isDocked(k)) continue;
        if (k == kPlaceFull) {
            refW.assign(workExpr[2]);
            refH.assign(workExpr[3]);
        } else {
            const int32_t group = (k == kPlaceTop || k == kPlaceBottom) ? 1 : 2;
            // Consecutive children on the same axis with the same size modes share one reference
            // box, so the second top child still sees the height that the first one started from,
            // while its free height has already shrunk.
            if (group != lastGroup || c->widthMode != lastWidthMode || c->heightMode != lastHeightMode) {
                lastGroup = group;
                lastWidthMode = c->widthMode;
                lastHeightMode = c->heightMode;
                refW.assign(workExpr[2]);
                refH.assign(workExpr[3]);
            }
        }
        placeChildBox(c, workExpr[0], workExpr[1], workExpr[2], workExpr[3], refW, refH);

        // The outer size of the child on each axis.
        CExprWords hSize, vSize;
        pushSlot(hSize, c, kSlotWidth);
        pushSlot(hSize, c, kSlotOuterLeft, Add);
        pushSlot(hSize, c, kSlotOuterRight, Add);
        pushSlot(vSize, c, kSlotHeight);
        pushSlot(vSize, c, kSlotOuterTop, Add);
        pushSlot(vSize, c, kSlotOuterBottom, Add);

        // The free box shrinks by the child's side, re-expressed over the child's box slots.
        for (CExprWords& w : workExpr)
            w.clear();
        // Naming the child's own free slots, just set from the old formulas, keeps each formula
        // short however many siblings came before.
        pushSlot(workExpr[0], c, kSlotFreeX);
        if (k == kPlaceLeft) {
            workExpr[0].append(hSize);
            workExpr[0].push(Add);
        }
        pushSlot(workExpr[1], c, kSlotFreeY);
        if (k == kPlaceTop) {
            workExpr[1].append(vSize);
            workExpr[1].push(Add);
        }
        pushSlot(workExpr[2], c, kSlotFreeWidth);
        if (k == kPlaceLeft || k == kPlaceRight) {
            workExpr[2].append(hSize);
            workExpr[2].push(Sub);
        }
        pushSlot(workExpr[3], c, kSlotFreeHeight);
        if (k == kPlaceTop || k == kPlaceBottom) {
            workExpr[3].append(vSize);
            workExpr[3].push(Sub);
        }

        // Position: start of the box plus the outer border, moved along the free space by the
        // side it docks to or by its alignment.
        auto position = [&](bool horizontal) {
            const int32_t align = horizontal ? c->alignmentH : c->alignmentV;
            const int32_t farSide = horizontal ? kPlaceRight : kPlaceBottom;
            // Alignment counts only on the axis the child doesn't dock along; a left child ignores
            // alignmentH.
            const bool alignable = horizontal ? (k == kPlaceFull || k == kPlaceTop || k == kPlaceBottom)
                                              : (k == kPlaceFull || k == kPlaceLeft || k == kPlaceRight);
            const CExprWords& size = horizontal ? hSize : vSize;
            CExprWords w;
            pushSlot(w, c, horizontal ? kSlotFreeX : kSlotFreeY);
            pushSlot(w, c, horizontal ? kSlotOuterLeft : kSlotOuterTop, Add);
            // Negative alignment keeps the start, 0 centres, and other values go to the end. Free
            // x 10, free width 200, outer width 100 and left border 5 give x 65 centred and 115 at
            // the end.
            if (k == farSide || (alignable && align >= 0)) {
                pushSlot(w, c, horizontal ? kSlotFreeWidth : kSlotFreeHeight);
                w.append(size);
                if (k == farSide) w.push(Round);
                w.push(Sub);
                if (k != farSide && align == 0) w.push(Half);
                w.push(Add);
            }
            w.push(Round);
            c->setSlotExpr(horizontal ? kSlotX : kSlotY, w);
        };
        position(true);
        position(false);
    }
}

// Moves the start of the rows as one block across the flow; the free size stays as it was. A
// height of 300 with rows of 40 and 60 leaves 200, so the shift is 100 centred and 200 at the end.
void CViewArea::alignInlineBlock() {
    const bool h = !isInlineVertical;
    const int32_t align = h ? inlineAlignmentV : inlineAlignmentH;
    if (align == -1) return;
    CExprWords f(h ? workExpr[3] : workExpr[2]);
    for (const InlineRow& row : inlineRows) {
        f.push(PushSlot);
        f.push(uint16_t(row.thicknessSlot));
        f.push(Sub);
    }
    if (align == 0) {
        f.push(Half);
        f.push(Round);
    }
    CExprWords& start = h ? workExpr[1] : workExpr[0];
    start.append(f);
    start.push(Add);
}

void CViewArea::placeInlineRows() {
    alignInlineBlock();
    const bool h = !isInlineVertical;
    // Copied before the rows eat into the box, so inline children of every row get the same
    // reference size.
    const CExprWords refW(workExpr[2]), refH(workExpr[3]);
    const int32_t alongAlign = h ? inlineAlignmentH : inlineAlignmentV;
    for (const InlineRow& row : inlineRows) {
        // Each row starts again from the box's start along the flow. With width 300 and row length
        // 120, centring starts the cursor at 90.
        CExprWords cursor(h ? workExpr[0] : workExpr[1]);
        if (alongAlign == 0 || alongAlign == 1) {
            cursor.append(h ? workExpr[2] : workExpr[3]);
            cursor.push(PushSlot);
            cursor.push(uint16_t(row.lengthSlot));
            cursor.push(Sub);
            if (alongAlign == 0) cursor.push(Half);
            cursor.push(Add);
        }
        CViewArea* lastPlaced = nullptr;
        for (int32_t i = row.first; i <= row.last && i < children.count(); i++) {
            CViewArea* c = children[i];
            if (!c->isVisibleInTree || c->placement != kPlaceInline) continue;
            placeChildBox(c, workExpr[0], workExpr[1], workExpr[2], workExpr[3], refW, refH);
            const int32_t posAlong = h ? kSlotX : kSlotY, posAcross = h ? kSlotY : kSlotX;
            const int32_t startAlong = h ? kSlotOuterLeft : kSlotOuterTop;
            const int32_t startAcross = h ? kSlotOuterTop : kSlotOuterLeft;
            const int32_t endAlong = h ? kSlotOuterRight : kSlotOuterBottom;
            const int32_t endAcross = h ? kSlotOuterBottom : kSlotOuterRight;
            const int32_t sizeAlong = h ? kSlotWidth : kSlotHeight, sizeAcross = h ? kSlotHeight : kSlotWidth;
            const int32_t align = h ? c->alignmentV : c->alignmentH;

            // The copy leaves the cursor itself unrounded and without this child's border; it is
            // rebuilt below from the child's final position.
            CExprWords along(cursor);
            pushSlot(along, c, startAlong, Add);
            along.push(Round);
            c->setSlotExpr(posAlong, along);

            CExprWords across;
            pushSlot(across, c, h ? kSlotFreeY : kSlotFreeX);
            pushSlot(across, c, startAcross, Add);
            // Aligns within the row's thickness, not within the remaining box: a child of outer
            // height 40 in a row of 60 moves down by 10 when centred.
            if (align >= 0) {
                across.push(PushSlot);
                across.push(uint16_t(row.thicknessSlot));
                pushSlot(across, c, sizeAcross);
                pushSlot(across, c, startAcross, Add);
                pushSlot(across, c, endAcross, Add);
                across.push(Sub);
                if (align == 0) across.push(Half);
                across.push(Add);
            }
            across.push(Round);
            c->setSlotExpr(posAcross, across);

            // The next child hangs on this one's slots, so a change in one size moves all later
            // members of the row.
            cursor.clear();
            pushSlot(cursor, c, posAlong);
            pushSlot(cursor, c, sizeAlong, Add);
            pushSlot(cursor, c, endAlong, Add);
            lastPlaced = c;
        }
        // All members of a row received the same free box, so the last one's slots can stand for
        // it when the next row's box is derived. A row without placed members leaves the box
        // unchanged.
        if (lastPlaced == nullptr) continue;
        CExprWords& start = h ? workExpr[1] : workExpr[0];
        CExprWords& size = h ? workExpr[3] : workExpr[2];
        start.clear();
        pushSlot(start, lastPlaced, h ? kSlotFreeY : kSlotFreeX);
        start.push(PushSlot);
        start.push(uint16_t(row.thicknessSlot));
        start.push(Add);
        size.clear();
        pushSlot(size, lastPlaced, h ? kSlotFreeHeight : kSlotFreeWidth);
        size.push(PushSlot);
        size.push(uint16_t(row.thicknessSlot));
        size.push(Sub);
    }
}

// Needs the box rebuilt without inner borders. None of these children reduces it, so they may
// overlap each other and the arranged ones.
void CViewArea::placeOverlayChildren() {
    for (CViewArea* c : children) {
        if (!c->isVisibleInTree) continue;
        const int32_t k = c->placement;
        if (k < kPlaceOverlay || k > kPlaceScrollerP) continue;
        CExprWords fx, fy, fw, fh;
        if (k == kPlaceOverlay) {
            fx.assign(workExpr[0]);
            fy.assign(workExpr[1]);
            fw.assign(workExpr[2]);
            fh.assign(workExpr[3]);
        } else if (k == kPlaceWindowOverlay || k == kPlaceMatch) {
            if (root == nullptr) continue;
            pushSlot(fx, root, kSlotX);
            pushSlot(fy, root, kSlotY);
            pushSlot(fw, root, kSlotWidth);
            pushSlot(fh, root, kSlotHeight);
        } else {
            if (!isScrollable) continue; // scroller strips need the scroll slots of this area
            pushSlot(fx, this, kSlotX);
            pushSlot(fy, this, kSlotY);
            pushSlot(fw, this, kSlotWidth);
            pushSlot(fh, this, kSlotHeight);
            if (k == kPlaceScrollerH) {
                pushSlot(fw, this, kSlotScrollerWidth, Sub);
            } else if (k == kPlaceScrollerV) {
                pushSlot(fh, this, kSlotScrollerHeight, Sub);
            }
        }
        placeChildBox(c, fx, fy, fw, fh, fw, fh);

        CExprWords x, y;
        if (k == kPlaceOverlay || k == kPlaceWindowOverlay) {
            pushSlot(x, c, kSlotFreeX);
            pushSlot(x, c, kSlotOuterLeft, Add);
            pushSlot(y, c, kSlotFreeY);
            pushSlot(y, c, kSlotOuterTop, Add);
        } else if (k == kPlaceMatch) {
            CViewArea* t = c->matchTarget;
            // Slot ids mean something only within one record, so a target from another tree can't
            // be used. Without a usable target the child keeps the position pinned earlier.
            if (t == nullptr || t->exprSlots != exprSlots) continue;
            CExprWords w, ht;
            pushSlot(x, t, kSlotX);
            pushSlot(y, t, kSlotY);
            pushSlot(w, t, kSlotWidth);
            pushSlot(ht, t, kSlotHeight);
            // A matching child also takes over the target's size, replacing its own width and
            // height formulas.
            c->setSlotExpr(kSlotWidth, w);
            c->setSlotExpr(kSlotHeight, ht);
        } else {
            pushSlot(x, c, kSlotFreeX);
            // The horizontal strip sits at the bottom left, the vertical one at the top right, and
            // the third kind in the bottom right corner. In an area 200 high at y 0, a horizontal
            // strip 12 high gets y 188.
            if (k != kPlaceScrollerH) {
                pushSlot(x, c, kSlotFreeWidth, Add);
                pushSlot(x, c, kSlotWidth, Sub);
            }
            pushSlot(y, c, kSlotFreeY);
            if (k != kPlaceScrollerV) {
                pushSlot(y, c, kSlotFreeHeight, Add);
                pushSlot(y, c, kSlotHeight, Sub);
            }
        }
        c->setSlotExpr(kSlotX, x);
        c->setSlotExpr(kSlotY, y);
    }
}

} // namespace mqd
