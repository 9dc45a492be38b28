// CScrollerBar ("ui:scroller-bar"): the scroll and zoom bar of a scrollable view. Along one axis
// ("is-vertical": y, else x) it shows which part of the scrolled view's content is visible: the
// thumb starts at the view's scroll offset and is as long as its visible ratio, both fractions of
// the content. Dragging the thumb scrolls; on a resizeable bar ("is-resizeable") its two grips and
// a right-button drag zoom; a press on the track pages by one ratio while it is held; the wheel
// scrolls (or zooms) by a tenth of the content.
//
// The scrolled view is named by the "scrolled-view" of the bar's parent, so a scrollable view's
// own bar is the child "bar" of its child "scroller-h" or "scroller-v". The bar follows the view
// through its "update-scroller" and writes back through its "offset-x"/"offset-y" and
// "ratio-x"/"ratio-y". Two optional UI parameters, the children "ui-param-offset" and
// "ui-param-ratio", mirror offset and ratio so that both can be stored and set from outside.
//
// The drawn thumb is at least 40 pixels long; a thumb enlarged that way moves at half speed until
// the visible window reaches its edge, and "is-show-real-range" shows the true window as an
// inverted strip inside it. Images of the bar's image set: 0 the middle (repeated along the axis),
// 1 the end cap, 2 the start cap, 3 the end grip, 4 the start grip.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CDragInfo.h"

namespace mqd {

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:scroller-bar";
    // Shortest thumb drawn, in pixels.
    static constexpr double kMinThumbPixels = 40.0;
    // Parts of the thumb: the middle and the two grips.
    static constexpr int32_t kPartMiddle = 0;
    static constexpr int32_t kPartEndGrip = 1;
    static constexpr int32_t kPartStartGrip = 2;

    struct ImagePosition {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Snapshot {
        double offset = 0.0;
        double ratio = 1.0;
    };

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then the bar's nine events.
    static void initClass(CObjectClassRecord* record);

    ~CScrollerBar() override;
    CError* init() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMousePressR(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    void paint() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override;

    // --- Events, in their table order ---------------------------------------------------------
    virtual CError* onChangeRatioBy(CAttrMap& attributes);
    virtual CError* onScroll(CAttrMap& attributes);
    virtual CError* onScrollBy(CAttrMap& attributes);
    virtual CError* onScrollStart(CAttrMap& attributes);
    virtual CError* onScrollStop();
    virtual CError* onScrollTimer();
    virtual CError* onScrolledViewChanged();
    virtual CError* onSwitchSnapshot();
    virtual CError* onUpdateScroller();

    // --- Thumb operations ------------------------------------------------------------------------
    // Reads offset and ratio from the scrolled view and places the thumb.
    CError* readScrolledView();
    // Clamps to [0, 1 - ratio] and stores; the drawn thumb follows with followThumb; writeBack
    // writes the offset to the view and the offset parameter. Nothing without a scrolled view.
    CError* setOffset(double value, bool writeBack, bool followThumb);
    // Clamps to [the view's minimum ratio, 1] and stores; the anchor keeps the start (-1), the
    // centre (0) or the end (1) of the visible window.
    CError* setRatio(double value, int32_t anchor, bool writeBack);
    // Draw slots, hit rectangles and image positions from thumbStart and thumbLength.
    void layoutParts();
    // Swaps the live view with the stored one (with "is-snapshots-enabled").
    CError* switchSnapshot();
    // Press step shared by both buttons: drags the part under the point, or pages on the track.
    CError* pressAt(double x, double y, bool rightButton, bool pan, bool pageOnTrack);

    // Bar length along the axis, in pixels.
    double barLength() const;

    int32_t imageSlots[5] = {-1, -1, -1, -1, -1};
    ImagePosition imagePositions[5];
    int32_t snapshotIndex = 0;
    int32_t panMoveCount = 0;
    int32_t hoveredPart = -1;
    CDragInfo drag;
    bool isPointerHidden = false;
    bool isDragFromMove = false;
    bool isPressed = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t pressedPart = -1;
    CAreaRect partRects[3];
    int32_t realRangeSlot = -1;
    CTarget<CView*> scrolledView;
    double offset = 0.0;
    double ratio = 1.0;
    CObject* scrollTimer = nullptr;
    int32_t scrollDelay = 0;
    // Before the first "scroll-start" a tick makes no step.
    double scrollStep = 0.0;
    Snapshot snapshots[2];
    double initTime = 0.0;
    int32_t offsetParamId = -1;
    int32_t ratioParamId = -1;
    double thumbStart = 0.0;
    double thumbLength = 1.0;

private:
    // The view's offset and ratio on the bar's axis (offset 0, ratio 1 when it does not scroll).
    static void readAxis(CView* view, bool vertical, double& offset, double& ratio);
    // Writes (value, 0, 0, 0) to a registered parameter while the handler is active.
    void writeParam(int32_t id, double value);
    // Along-axis and across-axis coordinates of a bar point.
    double along(double x, double y) const { return isVertical ? y : x; }
    CError* viewCommands(const char* event, CAttrMap& attributes);
    void invalidateScrolledView();
    void selectColorState(const char* name);
};

} // namespace mqd
