// CControlSurface ("ui:control-surface"): the creatable control surface view. Its model is
// CControlSurfaceBase; this class adds the class handlers (crosshair, slider mode, shadow style,
// update rate, the auto-scroll, update and unhold timers, group copy, range updates, reset,
// keyboard stepping), the smoothed scrolling of the scroller base views and the rubber-band
// rectangle. Its layers are "ui:control-surface-layer" children (CControlSurfaceLayer).
//
// Timers: "auto-scroll-timer" (made by init from the run-time template "timer-tag", "fps" 60) keeps
// a rubber band or dragged points inside the visible part of scrolled base views; "update-timer"
// (rate "update-fps") writes pending point changes while a gesture runs.
#pragma once

#include "UI/Surface/CControlSurfaceBase.h"

namespace mqd {

// Mouse and command handling of the surface; no state and no virtual operations of its own.
class CControlSurfaceEvents {};
// Painting of the surface; no state and no virtual operations of its own.
class CControlSurfaceVisual {};

class CControlSurface : public CControlSurfaceVisual,
                        public CControlSurfaceEvents,
                        public CControlSurfaceBase {
public:
    static constexpr const char* kTag = "ui:control-surface";
    static constexpr double kScrollMargin = 20.0;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CControlSurface() override;
    void release() override;

    void syncBaseViewOffsets() override;
    CError* updateSliders() override;

    // --- Display and painting ------------------------------------------------------------------------
    // Lays the points of every layer out as drawn points, segments and sliders.
    CError* rebuildDisplayElements();
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    void updateRulerRanges();
    CError* updateHairlines();
    bool prepareContent(int32_t frame) override;
    void paint() override;
    // The mark drawn over a point image: selection +10 at half opacity; hover +20 (anchors 70 on)
    // at full opacity.
    static int32_t markImage(int32_t image, bool hovered, double& opacity);
    // A point's opacity: a quarter on an inactive layer, half outside 0..1.
    static double pointOpacity(bool inactive, bool inRange) {
        return (inactive ? 0.25 : 1.0) * (inRange ? 1.0 : 0.5);
    }
    // Pixel position of a normalised point as drawn: the horizontal axis spans W - 1 pixels.
    double displayX(double x) const { return x * (graphRect.width - 1.0) + graphRect.x; }
    double displayY(double y) const { return (1.0 - y) * graphRect.height + graphRect.y; }

    // --- Class handlers, in slot order -----------------------------------------------------------------
    virtual CError* attrIsCrosshairShown(CAttrValue& value);
    virtual CError* attrIsSliderMode(CAttrValue& value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    virtual CError* attrUpdateFps(CAttrValue& value);
    virtual CError* onAutoScrollTimer();
    virtual CError* onCopyGroup(CAttrMap& attributes);
    virtual CError* onMinMaxUpdate(CAttrMap& attributes);
    virtual CError* onReset(CAttrMap& attributes);
    virtual CError* onSelNext();
    virtual CError* onSelPrev();
    virtual CError* onToggleFreeformDrawing(CAttrMap& attributes);
    virtual CError* onUnholdTimer();
    virtual CError* onUpdateTimer();

    // --- Mouse ---------------------------------------------------------------------------------------------
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMousePressR(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    CError* onMouseXButtonRelease(CAttrMap& attributes) override;
    CError* onPopupResult(CAttrMap& attributes) override;

    CError* beginGroupDrag();
    void dragPoints(bool sliderCtrl, bool fine, bool outside);
    void drawFreehand(double x, double y, bool ctrl);
    CError* dragView(double dx, double dy);
    CError* resetZoom();
    // Zooms the x view and the y-alt view to the rectangle from the zoom anchor to r (normalised).
    CError* zoomToRect(double rx, double ry);

    // --- Scrolling and the rubber band ---------------------------------------------------------------------
    // One tick of the smoothed scrolling: each base view covers 15 % of the way to its target.
    CError* stepScrollOffsets();
    // The rubber-band rectangle from its start to the pointer (the pixel under it included).
    CError* updateDragRectangle(double x, double y);
    // Moves a base view's target offset so that a coordinate (0..1 of the view) stays 20 pixels
    // inside the visible part; nothing for a view smaller than 0.1 pixel.
    static void applyEdgeRule(double coordinate, double size, double offset, double ratio, double& target);

    CDragInfo groupDragInfo;
    CArray<double, 4> groupDragStartValues;
    CArray<CUIParam*, 4> dragParams;
    bool isPointPressed = false;
    // Press state between a press and its release.
    CSurfacePairArray prevSelection;
    bool pressHadSelection = false;
    bool isPressActive = false;
    bool isShiftPress = false;
    bool isResetClick = false;
    double zoomAnchorX = 0.0;
    double zoomAnchorY = 0.0;

private:
    // Switches the colour name that the point images are painted with (only when it differs).
    void setColorGroup(const CString& name);
    // Starts a freehand stroke at the press position.
    void startStroke(double x, double y, bool ctrl);
    // The parts of a left press.
    CError* pressDoubleClick(double x, double y, bool ctrl, bool& handled);
    CError* pressSelect(double x, double y, bool shift);
    void notePressedTarget(double x, double y);
    void setDragBounds();
    // The parts of a move.
    void setDragLocks(bool ctrl, bool alt, bool sweepActive);
    CError* dragBandwidths(bool fine);
    void listenUpdateTimer(bool on);
    void fillSlider(int32_t index, int32_t layer, int32_t point, int32_t imageBase, double rx, double ry,
                    int32_t imageX, int32_t imageY, bool vertical);
    // The parts of rebuildDisplayElements: the drawn point of a layer's point at `order` in its
    // drawing order (with its slider in slider mode, and the segment to the next point where the
    // layer drags segments); a segment between two points of a layer; the point-number views.
    void addDrawnPoint(int32_t layer, int32_t order, CColorSwatch* swatch);
    void addSegment(int32_t layer, int32_t from, int32_t to);
    CError* placePointNumbers();
    // The scroll offset and visible ratio of a base view's area on one axis; 0 and 1 when it does
    // not scroll.
    static void scrollState(CView* view, bool vertical, double& offset, double& ratio, double& size);
};

} // namespace mqd
