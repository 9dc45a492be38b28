// CViewArea: the geometry node of one view.
//
// The areas of a view tree mirror its views. Every number that says where an area is and how
// large (position, size, borders, compact, minimum and maximum sizes, the box its parent hands
// down, scroll values) is a slot of the CExprSlots record that the root area creates and all
// areas of the tree share; settings that only steer the arrangement are plain fields.
//
// Setters never lay anything out: they change slots (whose dependants follow at once) and queue
// areas on the record's request lists. The layout pass (layout) works the lists off: it arranges
// the children of every area on `arrangeList` by installing slot expressions, recomputes and
// reports the rectangles of every area on `areaUpdateList` and runs the post-layout hooks of the
// areas on `postLayoutList`; the window's frame drains `redrawList`.
//
// Lifetime: a view owns its area. The root area owns the record; when it goes while areas of its
// tree are still alive, those areas are cut off (they keep working on nothing) rather than left
// pointing into freed memory. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "UI/Layout/CAreaRect.h"
#include "UI/Layout/CExprSlots.h"
#include "UI/Layout/CExprWords.h"

namespace mqd {

class CError;
class CViewAreaUpdateHandler;

// Positions of an area's own slots.
enum AreaSlot : int32_t {
    kSlotX = 0,
    kSlotY = 1,
    kSlotWidth = 2,
    kSlotHeight = 3,
    kSlotInnerBottom = 4,
    kSlotInnerLeft = 5,
    kSlotInnerRight = 6,
    kSlotInnerTop = 7,
    kSlotOuterBottom = 8,
    kSlotOuterLeft = 9,
    kSlotOuterRight = 10,
    kSlotOuterTop = 11,
    kSlotArrangedCount = 12,
    kSlotCompactWidth = 13,
    kSlotCompactHeight = 14,
    kSlotMinWidth = 15,
    kSlotMinHeight = 16,
    kSlotMaxWidth = 17,
    kSlotMaxHeight = 18,
    kSlotFreeX = 19,
    kSlotFreeY = 20,
    kSlotFreeWidth = 21,
    kSlotFreeHeight = 22,
    kSlotRefWidth = 23,
    kSlotRefHeight = 24,
    kSlotOffsetX = 25,
    kSlotOffsetY = 26,
    kSlotRatioX = 27,
    kSlotRatioY = 28,
    kSlotScrollerWidth = 29,
    kSlotScrollerHeight = 30,
    kSlotCountPlain = 25,
    kSlotCountScrollable = 31,
};

enum PlacementKind : int32_t {
    kPlaceNone = 0,
    kPlaceInline = 1,
    kPlaceFull = 2,
    kPlaceTop = 3,
    kPlaceBottom = 4,
    kPlaceLeft = 5,
    kPlaceRight = 6,
    kPlaceOverlay = 7,
    kPlaceWindowOverlay = 8,
    kPlaceMatch = 9,
    kPlaceScrollerH = 10,
    kPlaceScrollerV = 11,
    kPlaceScrollerP = 12,
};

enum SizeMode : int32_t {
    kSizeNone = 0,
    kSizeBalanced = 1,
    kSizeCompact = 2,
    kSizeFullCompact = 3,
    kSizePixels = 4,
    kSizeRatio = 5,
};

// The UI scale that the layout works with: the value set for the layout (tests, tools), else the
// application's "ui-scale" read at start-up, else 1.
double layoutUIScale();
// Sets the layout's UI scale; 0 goes back to the application's.
void setLayoutUIScale(double scale);

class CViewArea : public CCheckedObject {
public:
    // One row of inline children and its two slots, owned by the arranging area.
    struct InlineRow {
        int32_t first = 0;
        int32_t last = 0;
        uint32_t lengthSlot = CExprSlots::kNoSlot;
        uint32_t thicknessSlot = CExprSlots::kNoSlot;
        float* lengthValue = nullptr;
        float* thicknessValue = nullptr;
    };

    // Builds an area (a root one when parent is null) with its slots. Fails, creating nothing,
    // when the record has no room for the slots.
    static CError* create(CViewArea*& out, CViewAreaUpdateHandler* handler, CViewArea* parent,
                          bool isScrollable);
    ~CViewArea() override;
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // --- Requests --------------------------------------------------------------------------
    void requestAreaUpdate();
    void requestLayout();

    // --- Plain-field setters ---------------------------------------------------------------
    void setAlignmentH(int32_t value);
    void setAlignmentV(int32_t value);
    void setInlineAlignmentH(int32_t value);
    void setInlineAlignmentV(int32_t value);
    void setInlineVertical(bool value);
    void setNewInlineRow(bool value);
    void setPlacement(int32_t kind);
    // The area whose geometry a "match" placement copies (null: none).
    void setMatchTarget(CViewArea* target);
    void setShown(bool shown);
    void setSpreadBottom(double v) { setSpread(0, v); }
    void setSpreadLeft(double v) { setSpread(1, v); }
    void setSpreadRight(double v) { setSpread(2, v); }
    void setSpreadTop(double v) { setSpread(3, v); }
    void setUnclipLevel(int32_t level);
    void setMinRatioX(double v);
    void setMinRatioY(double v);

    // --- Slot constants --------------------------------------------------------------------
    void setCompactWidth(double v);
    void setCompactHeight(double v);
    void setInnerBorderBottom(double v) { setSlot(kSlotInnerBottom, v); }
    void setInnerBorderLeft(double v) { setSlot(kSlotInnerLeft, v); }
    void setInnerBorderRight(double v) { setSlot(kSlotInnerRight, v); }
    void setInnerBorderTop(double v) { setSlot(kSlotInnerTop, v); }
    void setOuterBorderBottom(double v) { setSlot(kSlotOuterBottom, v); }
    void setOuterBorderLeft(double v) { setSlot(kSlotOuterLeft, v); }
    void setOuterBorderRight(double v) { setSlot(kSlotOuterRight, v); }
    void setOuterBorderTop(double v) { setSlot(kSlotOuterTop, v); }
    void setMinWidth(double v) { setSlot(kSlotMinWidth, v < 0.0 ? 0.0 : v); }
    void setMinHeight(double v) { setSlot(kSlotMinHeight, v < 0.0 ? 0.0 : v); }
    void setMaxWidth(double v) { setSlot(kSlotMaxWidth, v < 0.0 ? 0.0 : v); }
    void setMaxHeight(double v) { setSlot(kSlotMaxHeight, v < 0.0 ? 0.0 : v); }
    void setScrollerWidth(double v);
    void setScrollerHeight(double v);
    void setOffsetX(double v);
    void setOffsetY(double v);
    void setRatioX(double v);
    void setRatioY(double v);

    // --- Slot expressions ------------------------------------------------------------------
    void setWidth(double pixels) { setSizePixels(true, pixels); }
    void setHeight(double pixels) { setSizePixels(false, pixels); }
    void setWidthRatio(double ratio) { setSizeRatio(true, ratio); }
    void setHeightRatio(double ratio) { setSizeRatio(false, ratio); }
    void setWidthBalanced() { setSizeBalanced(true); }
    void setHeightBalanced() { setSizeBalanced(false); }
    void setWidthCompact() { setSizeCompact(true); }
    void setHeightCompact() { setSizeCompact(false); }
    void setWidthFullCompact() { setSizeFullCompact(true); }
    void setHeightFullCompact() { setSizeFullCompact(false); }
    void setMinWidthRatio(double ratio) { setBoundRatio(kSlotMinWidth, true, ratio); }
    void setMinHeightRatio(double ratio) { setBoundRatio(kSlotMinHeight, false, ratio); }
    void setMaxWidthRatio(double ratio) { setBoundRatio(kSlotMaxWidth, true, ratio); }
    void setMaxHeightRatio(double ratio) { setBoundRatio(kSlotMaxHeight, false, ratio); }
    void setMinWidthBalanced() { setMinBalanced(true); }
    void setMinHeightBalanced() { setMinBalanced(false); }
    void setMinWidthCompact() { setMinCompact(true); }
    void setMinHeightCompact() { setMinCompact(false); }

    // --- Area update (rectangles and clipping) ----------------------------------------------
    CError* updateRects();
    CError* clipByScrollers(CAreaRect& clip, bool& retry);
    CError* clipByAncestors(CAreaRect& clip, int32_t levels, bool& retry);

    // --- Layout pass -----------------------------------------------------------------------
    // Works off every request of the tree's record; any area of the tree will do.
    CError* layout();
    CError* layoutPending();
    void updateVisibleInTree();
    CError* arrange();
    CError* buildInlineRow(int32_t first, int32_t last);
    void updateCompactWidth() { updateCompact(true); }
    void updateCompactHeight() { updateCompact(false); }
    bool pushRowsAlong(CExprWords& w);
    bool pushRowsAcross(CExprWords& w);
    void initWorkBox(bool inner);
    void resetChildPlacement();
    void placeDockedChildren();
    void alignInlineBlock();
    void placeInlineRows();
    void placeOverlayChildren();

    // Most layout passes run one after the other before one call gives up (a post-layout hook
    // that keeps asking for more would otherwise never let the pass end).
    static constexpr int32_t kMaxLayoutPasses = 100;
    // Longest list of values that one MaxN takes; longer lists are folded with Max pair by pair.
    static constexpr int32_t kMaxNLimit = 64;

    // --- Reading ---------------------------------------------------------------------------
    float value(int32_t pos) const { return *slotValues[pos]; }
    uint16_t slotId(int32_t pos) const { return uint16_t(slotIds[pos]); }
    int32_t ownSlotCount() const { return isScrollable ? kSlotCountScrollable : kSlotCountPlain; }
    bool isRoot() const { return parent == nullptr; }
    bool isCutOff() const { return exprSlots == nullptr; }
    CExprSlots* record() const { return exprSlots; }

    // Fields.
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    CArray<CViewArea*, 4> children;
    CExprWords workExpr[4];
    CExprSlots* exprSlots = nullptr;
    CAreaRect clipRect;
    bool isScrollable = false;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    CArray<InlineRow, 1> inlineRows;
    bool isCompactWidthAuto = true;
    bool isCompactHeightAuto = true;
    bool isInlineVertical = false;
    bool isNewInlineRow = false;
    bool isInScroller = false;
    bool isAreaUpdateRequested = false;
    bool isAreaUpdatePending = false;
    bool isShown = true;
    bool isVisibleInTree = true;
    CViewArea* matchTarget = nullptr;
    double minRatioX = 1e-4;
    double minRatioY = 1e-4;
    CViewAreaUpdateHandler* handler = nullptr;
    CViewArea* parent = nullptr;
    int32_t placement = kPlaceNone;
    CViewArea* root = nullptr;
    int32_t widthMode = kSizeNone;
    int32_t heightMode = kSizeNone;
    float spread[4] = {0, 0, 0, 0}; // bottom, left, right, top
    CAreaRect totalRect;
    int32_t unclipLevel = 0;
    uint32_t slotIds[kSlotCountScrollable];
    float* slotValues[kSlotCountScrollable];
    // Areas whose "match" placement copies this one; cleared when this area goes.
    CArray<CViewArea*, 4> matchedBy;

private:
    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable);
    CError* allocateSlots();
    void freeRows();
    void cutOff();

    void queue(CAreaList* CExprSlots::*list, CViewArea* area);
    void setSlot(int32_t pos, double v);
    void setSpread(int32_t side, double v);
    void setSlotExpr(int32_t pos, const CExprWords& w);
    // Pushes the value of a slot of `area`, followed by the operator when one is given.
    void pushSlot(CExprWords& w, const CViewArea* area, int32_t pos, int32_t op = -1) const;
    void pushConst(CExprWords& w, double v) const;
    // Pushes the largest of `count` values that `item(i)` pushes.
    template <class F> void pushMaxOf(CExprWords& w, int32_t count, F item) const;

    void setSizePixels(bool horizontal, double pixels);
    void setSizeRatio(bool horizontal, double ratio);
    void setSizeBalanced(bool horizontal);
    void setSizeCompact(bool horizontal);
    void setSizeFullCompact(bool horizontal);
    void setBoundRatio(int32_t pos, bool horizontal, double ratio);
    void setMinBalanced(bool horizontal);
    void setMinCompact(bool horizontal);
    void pushBalancedBase(CExprWords& w, bool horizontal) const;
    void pushRatioBase(CExprWords& w, bool horizontal, double ratio) const;
    void pushContentSize(CExprWords& w, bool horizontal) const;

    void updateCompact(bool horizontal);
    void pushContribution(CExprWords& w, const CViewArea* child, bool horizontal) const;
    void placeChildBox(CViewArea* child, const CExprWords& fx, const CExprWords& fy, const CExprWords& fw,
                       const CExprWords& fh, const CExprWords& rw, const CExprWords& rh);
    CAreaRect rootClip() const;
    void narrowBy(const CViewArea* ancestor, CAreaRect& clip) const;
    CError* bringUpToDate(CViewArea* area, bool& retry);
};

} // namespace mqd
