// CViewBasePlacement: the placement part of every view.
//
// It links a view to its geometry node (CViewArea), turns the view's placement attributes into
// settings of that node, and keeps the placement state that the view holds itself: own and
// cumulative opacity and draw opacity, hint, disabled flag, placement parent and root view,
// redraw flags, z-index and, in the root view, the window's sector map.
//
// The view classes derive from it (CView : CViewBase : CViewBaseCtlEvents : CViewBaseState :
// CViewBasePlacement). What the placement part needs of the rest of the view is declared here as
// pure virtual operations, which the view implements:
//   - updateVisibility: runs the layout pass of the view's tree after "is-hidden" changed (and
//     brings the window's pointer state up to date);
//   - createSectorMap: makes the empty sector map that a root view owns.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/Layout/CAreaRect.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

namespace mqd {

// What the placement part uses of the window's sector map.
class CPlacementSectorMap : public CCheckedObject {
public:
    ~CPlacementSectorMap() override;
    // Flags every sector that the rectangle (window pixels) touches as dirty.
    virtual void invalidateRect(const CAreaRect& rect) = 0;
};

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    // Both bases place their objects through the framework's allocator; one form is taken.
    using CObject::operator new;
    using CObject::operator delete;

    CViewBasePlacement();
    ~CViewBasePlacement() override;

    // Registers "release-child-bridged" and the 32 placement attributes.
    static void initClass(CObjectClassRecord* record);

    // The set-up: parents, geometry node, z-index, opacities in tree.
    CError* init() override;

    // --- Attribute handlers, in their slot order -------------------------------------------
    virtual CError* attrAlignmentH(CAttrValue& value);
    virtual CError* attrAlignmentV(CAttrValue& value);
    virtual CError* attrCompactWidth(CAttrValue& value);
    virtual CError* attrCompactHeight(CAttrValue& value);
    virtual CError* attrDrawOpacity(CAttrValue& value);
    virtual CError* attrHint(CAttrValue& value);
    virtual CError* attrInlineAlignmentH(CAttrValue& value);
    virtual CError* attrInlineAlignmentV(CAttrValue& value);
    virtual CError* attrInnerBorder(CAttrValue& value);
    virtual CError* attrIsDisabled(CAttrValue& value);
    virtual CError* attrIsHidden(CAttrValue& value);
    virtual CError* attrIsInlineVertical(CAttrValue& value);
    virtual CError* attrIsNewInlineRow(CAttrValue& value);
    virtual CError* attrIsVisible(CAttrValue& value);
    virtual CError* attrMaxWidth(CAttrValue& value);
    virtual CError* attrMaxHeight(CAttrValue& value);
    virtual CError* attrMinRatioX(CAttrValue& value);
    virtual CError* attrMinRatioY(CAttrValue& value);
    virtual CError* attrMinWidth(CAttrValue& value);
    virtual CError* attrMinHeight(CAttrValue& value);
    virtual CError* attrOffsetX(CAttrValue& value);
    virtual CError* attrOffsetY(CAttrValue& value);
    virtual CError* attrOpacity(CAttrValue& value);
    virtual CError* attrOuterBorder(CAttrValue& value);
    virtual CError* attrPlacement(CAttrValue& value);
    virtual CError* attrRatioX(CAttrValue& value);
    virtual CError* attrRatioY(CAttrValue& value);
    virtual CError* attrScrollerWidth(CAttrValue& value);
    virtual CError* attrScrollerHeight(CAttrValue& value);
    virtual CError* attrSpread(CAttrValue& value);
    virtual CError* attrWidth(CAttrValue& value);
    virtual CError* attrHeight(CAttrValue& value);

    // --- Provided by the view ----------------------------------------------------------------
    virtual CError* updateVisibility() = 0;
    virtual CPlacementSectorMap* createSectorMap() = 0;

    // --- Redraw, disabled state and opacities -----------------------------------------------
    // Flags the whole view for redraw and queues its area on the redraw list.
    void invalidate();
    // Flags a part (view coordinates, relative to the total rectangle's origin) for redraw.
    void invalidateRect(const CAreaRect& rect);
    bool isDisabledInTree() const;
    CError* setDisabled(bool disabled);
    void invalidateSubtree();
    void setOpacity(double value);
    void setDrawOpacity(double value);
    void updateOpacityInTree();
    void updateDrawOpacityInTree();
    // What the window's frame does after it redrew the view.
    void clearRedrawState();

    // Border syntax into left, top, right and bottom (all start at 0): tokens cut at blanks, each
    // the sides it names (L, T, R, B; none for all four; '*' adds to what is there) followed by a
    // number. A text with a character that no number takes is rejected and the outputs keep what
    // the tokens before it gave; readBorder then answers false, parseBorder also writes a line to
    // the debug log.
    static bool readBorder(const CString& text, double& left, double& top, double& right, double& bottom,
                           bool whole, bool scale);
    bool parseBorder(const CString& text, double& left, double& top, double& right, double& bottom,
                     bool whole, bool scale);

    // Fields.
    int32_t preparedStamp = 0;
    CPlacementSectorMap* sectorMap = nullptr;
    CArray<CAreaRect*, 4, true> dirtyRects;
    double drawOpacity = 1.0;
    double drawOpacityInTree = 1.0;
    CString hint;
    bool isDecorative = false;
    bool isDisabled = false;
    bool isDynamic = false;
    bool isDirty = false;
    bool isScrollable = false;
    double opacity = 1.0;
    double opacityInTree = 1.0;
    CViewBasePlacement* placementParent = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* area = nullptr;
    int32_t zIndex = 0;

private:
    CError* setUpRoot();
    CError* setUpChild();
    void computeZIndex(CViewBasePlacement* parentView);
    double productInTree(bool draw) const;
    void setOwnOpacity(bool draw, double value);
    void updateInTree(bool draw);
    void applyPercentOrPixels(const CString& text, bool horizontal, bool isMax);
};

} // namespace mqd
