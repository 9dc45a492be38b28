// The mouse side of the control surface: presses start a gesture (point drag, selection or zoom
// rectangle, freehand stroke, sweep, view drag, popup), moves carry it on, releases end it with one
// undo step; the wheel, the extra buttons, the popup's result and the pointer leaving the surface.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Surface/SurfaceMath.h"
#include "Core/CValueList.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CUIParam.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Text/CTextView.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

using surface::clamp01;
using surface::nearest;

namespace {

// Character code that the move event's integer button attribute is compared with. A move that
// carries it counts as belonging to a left-button gesture, which the band-width drag and the fine
// slider drag both require.
constexpr int32_t kLeftCapture = 'L';

} // namespace

// Presses and strokes switch the tick on, the releases switch it off. Without a timer this does
// nothing, so callers need no check. Both branches must name the same object and the same event,
// or a later call would not undo an earlier one.
void CControlSurface::listenUpdateTimer(bool on) {
    if (updateTimer == nullptr) return;
    if (on)
        listenObject(updateTimer->fullName(), CString("tick"), CString("update-timer"));
    else
        unlistenObject(updateTimer->fullName(), CString("tick"));
}

// Shared start of a left-button and a right-button stroke. The last mouse position is set to the
// press itself, so the drawFreehand call below adds a distance of zero: in slider mode it can
// already write points, otherwise nothing changes while the path is shorter than
// freehandRightButtonDelta.
void CControlSurface::startStroke(double x, double y, bool ctrl) {
    freehandPathLength = 0.0;
    lastMouseX = x;
    lastMouseY = y;
    clearHover();
    hoverSliderLayer = -1;
    hoverSliderPoint = -1;
    isFreehandDrawing = true;
    // An empty list tells drawFreehand that no parameter has been handed to undo for this stroke
    // yet, so it must be cleared before the first draw.
    dragParams.clear();
    drawFreehand(x, y, ctrl);
    listenUpdateTimer(true);
}

// --- Press ---------------------------------------------------------------------------------------------

CError* CControlSurface::onMousePress(CAttrMap& a) {
    // The command receives the attribute map before anything is read from it, and an error it
    // returns ends the press before any gesture state has changed.
    if (CError* e = runCommand(CString("mouse-press"), &a)) return MQD_ANNOTATE(e, fullName());
    const bool dbl = a.getBool("is-double-click"), alt = a.getBool("is-alt"), ctrl = a.getBool("is-ctrl"),
               shift = a.getBool("is-shift");
    const double x = a.getDouble("x"), y = a.getDouble("y");
    // Tested before the other double clicks, so with zooming enabled Alt plus a double click
    // resets the zoom even over a point. It returns before any parameter updates are held or a
    // drag is begun.
    if (alt && isZoomingEnabled && dbl) {
        isZoomRectangle = false;
        if (CError* e = resetZoom()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    const CControlSurfaceData* current = layer(currentLayer);
    // A plain press on a freeform layer draws at once instead of selecting. With Ctrl or Shift
    // held the press goes on to the cases below, which is why the stroke can be started with ctrl
    // as false.
    if (isSimpleXyParamMode && current != nullptr && current->isFreeformDrawing && !ctrl && !shift) {
        startStroke(x, y, false);
        return nullptr;
    }
    if (dbl && isSliderMode) {
        resetSliderPoint(x, y, ctrl);
        return nullptr;
    }
    if (dbl) {
        bool handled = false;
        if (CError* e = pressDoubleClick(x, y, ctrl, handled)) return MQD_ANNOTATE(e, fullName());
        if (handled) return nullptr;
    }
    // The selection is settled first because the choice of gesture below depends on whether it
    // ends up empty.
    if (CError* e = pressSelect(x, y, shift)) return MQD_ANNOTATE(e, fullName());
    holdLayerParamUpdates();
    isPressActive = true;
    isShiftPress = shift;
    if (selection.isEmpty()) {
        // With nothing selected, a sweep begins only if Ctrl is held outside slider mode and, in
        // x/y mode, only if the sweep's filterMode is not -1. In the remaining cases the press
        // opens a rubber band.
        if (!ctrl || isSliderMode || (isSimpleXyParamMode && sweep.filterMode == -1)) {
            isSelectingArea = true;
        } else {
            isSelectingArea = false;
            if (CError* e = sweep.begin(x, y)) return MQD_ANNOTATE(e, fullName());
        }
    }
    selectionArea = Rect();
    rubberStartX = x;
    rubberStartY = y;
    clearDrawSlotRect(selectionAreaSlot);
    // Where rubber bands are disabled the press stops here, without a drag, except that an Alt
    // press with zooming enabled still needs its rectangle. isPressActive stays set on this path
    // until the release clears it.
    if (isSelectingArea && !isSelectionAreaEnabled && !(alt && isZoomingEnabled)) {
        isSelectingArea = false;
        return nullptr;
    }
    if (CError* e = pointDrag.begin(this, nullptr, axisVertical != 0, true, false))
        return MQD_ANNOTATE(e, fullName());
    isDragStarted = false;
    isSegmentReordered = false;
    // Must follow sweep.begin, since an active sweep supplies the pressed point, and pressSelect,
    // whose selection setDragBounds measures.
    notePressedTarget(x, y);
    setDragBounds();
    // onMouseMove starts a band-width drag only if hoverPairs is not empty, so the pressed
    // selection is copied there.
    hoverPairs = selection;
    isPointPressed = !isSelectingArea;
    if (isSelectingArea && alt && isZoomingEnabled) {
        isZoomRectangle = true;
        // The anchor is kept as a fraction of the graph, not in pixels: a press at x 150 in a
        // graph 600 wide gives 0.25. The release converts its own position the same way, so
        // zoomToRect can compare the two directly.
        zoomAnchorX = clamp01(x / graphRect.width);
        zoomAnchorY = clamp01(y / graphRect.height);
    }
    listenUpdateTimer(true);
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// A double click: with Ctrl it resets the selected points' y; on a point it removes the point (x/y
// mode) or switches its filter type; on empty graph it may add a point. `handled` tells whether
// the press ends here or goes on as a single one.
CError* CControlSurface::pressDoubleClick(double x, double y, bool ctrl, bool& handled) {
    handled = true;
    if (ctrl) {
        // In x/y mode a single selected point goes through resetPointY. Otherwise the y parameter
        // of every selected pair is reset, and pairs whose layer is gone or has no y parameter are
        // passed over.
        if (isSimpleXyParamMode && selection.count() == 1) {
            if (CError* e = resetPointY(selection[0])) return MQD_ANNOTATE(e, fullName());
            return nullptr;
        }
        for (const CSurfacePair& pair : selection) {
            const CControlSurfaceData* l = layer(pair.layer);
            if (l != nullptr && l->uiParamY != nullptr)
                l->uiParamY->resetToDefault(pair.point, true, false, -1, -1);
        }
        // onMouseRelease sees this flag, clears it and returns at once, so the release after this
        // reset neither changes the selection nor submits an undo step.
        isResetClick = true;
        return nullptr;
    }
    const int32_t hit = findDrawnPoint(x, y, true, false);
    if (hit >= 0) {
        const CSurfacePair pair{drawnPoints[hit]->layer, drawnPoints[hit]->point};
        if (pair.isSet()) {
            if (isSimpleXyParamMode) {
                if (CError* e = removePoint(pair, false, -1)) return MQD_ANNOTATE(e, fullName());
            } else {
                toggleFilterType(pair, false, true);
            }
            return nullptr;
        }
    } else if (isDblclickAddPoint && !layers.isEmpty()) {
        int32_t count = 0, maximum = 0;
        if (CError* e = getPointCount(editLayer(), count, maximum)) return MQD_ANNOTATE(e, fullName());
        // At the maximum the double click is used up without effect: handled is still true, so it
        // does not go on as a single press either.
        if (count >= maximum) return nullptr;
        if (CError* e = addPoint(editLayer(), x, y, false, -1)) return MQD_ANNOTATE(e, fullName());
        // addPoint is taken to have succeeded when both lastAdded indexes are set. If either is
        // still -1, the code falls through and the press continues as a single one.
        if (lastAddedLayer != -1 && lastAddedPoint != -1) return nullptr;
    }
    handled = false;
    return nullptr;
}

// The selection a press makes: on a selected point it keeps a group (or, with Shift, toggles the
// point); elsewhere it selects what is under the pointer, and a Shift press that adds nothing
// starts a rubber band.
CError* CControlSurface::pressSelect(double x, double y, bool shift) {
    // Recorded before the selection is touched, because onMouseRelease must know whether a click
    // on empty graph merely dropped a selection or found none to drop.
    pressHadSelection = !selection.isEmpty();
    isSelectingArea = false;
    if (isOverSelectedPoint(x, y)) {
        // A press on one point of a group leaves the group selected so that it can be dragged as a
        // whole. With just one point selected, the selection is cleared and made again from the
        // hit test.
        if (!shift && selection.count() > 1) {
            if (CError* e = hitTestAndSelect(x, y, false, true)) return MQD_ANNOTATE(e, fullName());
        } else if (!shift) {
            clearSelection(true);
            if (CError* e = hitTestAndSelect(x, y, false, true)) return MQD_ANNOTATE(e, fullName());
        } else if (CError* e = hitTestAndSelect(x, y, true, true)) {
            return MQD_ANNOTATE(e, fullName());
        }
        return nullptr;
    }
    const int32_t before = selection.count();
    const bool nearSegment = findSegment(x, y, true) != -1;
    if (!shift) {
        // Keeps the selection as it was before this press. onMouseRelease puts it back when the
        // gesture ends with clickedSegment set.
        prevSelection = selection;
        if (!nearSegment) clearSelection(true);
    }
    // A lone selected point is dropped when the press lands near a segment, with or without Shift.
    // Larger selections survive a press near a segment up to the hit test.
    if (nearSegment && selection.count() == 1) clearSelection(true);
    if (CError* e = hitTestAndSelect(x, y, shift, true)) return MQD_ANNOTATE(e, fullName());
    // An unchanged count is the sign that the Shift press hit nothing to add: with three points
    // selected before and three after, a rubber band starts although the selection is not empty.
    if (shift && selection.count() == before) isSelectingArea = true;
    return nullptr;
}

// What the press grabbed (the sweep's point, a point, or a segment and where along it) and how far
// from its anchor the pointer is, so that a drag keeps that offset.
void CControlSurface::notePressedTarget(double x, double y) {
    // An active sweep takes precedence over whatever is drawn under the pointer. Each branch sets
    // all three indexes, so either a point or a segment is pressed, never both, and nothing is
    // left over from an earlier press.
    if (sweep.isActive()) {
        pressedLayer = sweep.mainPoint.layer;
        pressedPoint = sweep.mainPoint.point;
        pressedSegment = -1;
    } else if (const int32_t hit = findDrawnPoint(x, y, true, false); hit >= 0) {
        pressedLayer = drawnPoints[hit]->layer;
        pressedPoint = drawnPoints[hit]->point;
        pressedSegment = -1;
    } else {
        pressedLayer = -1;
        pressedPoint = -1;
        pressedSegment = findSegment(x, y, true);
        // The array starts out as the pointer position and is handed to segmentPosition along with
        // the segment index. Without a segment the call is skipped and the fraction is 0.
        double at[2] = {x, y};
        pressedSegmentFraction = pressedSegment >= 0 ? segmentPosition(x, y, pressedSegment, at) : 0.0;
    }
    double anchorX = 0.0, anchorY = 0.0;
    // Depends on the indexes set above, so it has to come last. For a press at x 105 on an anchor
    // at 100 the offset is 5, and onMouseRelease later puts the pointer 5 pixels right of where
    // the anchor ended up. With no anchor the offset is zero.
    if (getPressedPosition(anchorX, anchorY)) {
        grabOffsetX = x - anchorX;
        grabOffsetY = y - anchorY;
    } else {
        grabOffsetX = grabOffsetY = 0.0;
    }
}

// The selected points' positions at the press, and the drag's bounds: the selection's bounding box
// may move only as far as it stays inside the graph.
void CControlSurface::setDragBounds() {
    dragStartPositions.clear();
    // The limits start inverted so that the first point replaces both of them.
    double minX = 1.0, maxX = 0.0, minY = 1.0, maxY = 0.0;
    for (const CSurfacePair& pair : selection) {
        // A pair whose point no longer exists still adds an entry. dragPoints looks up start
        // positions by selection index, so skipping one here would shift all the later points onto
        // the wrong start.
        Position start;
        if (const CControlSurfacePoint* p = getPoint(pair)) start = {clamp01(p->x), clamp01(p->y)};
        dragStartPositions.append(start);
        minX = std::min(minX, start.x);
        maxX = std::max(maxX, start.x);
        // Point values grow upwards while the rectangle grows downwards, hence the flip: a point
        // at y 0.8 lies at 0.2 from the top.
        minY = std::min(minY, 1.0 - start.y);
        maxY = std::max(maxY, 1.0 - start.y);
    }
    const CAreaRect outer{graphRect.x, graphRect.y, graphRect.width, graphRect.height};
    // The selection's box in pixels. In a graph 400 wide starting at 0, points from x 0.25 to 0.5
    // give a box that starts at 100 and is 100 wide, which leaves room to move 100 to the left and
    // 200 to the right.
    const CAreaRect inner{graphRect.x + minX * graphRect.width, graphRect.y + minY * graphRect.height,
                          (maxX - minX) * graphRect.width, (maxY - minY) * graphRect.height};
    pointDrag.setBoundsFromRects(outer, inner);
}

// The right button has three outcomes: with Alt and zooming enabled a zoom drag, otherwise a
// freehand stroke where that is allowed, or else the popup for the position. The zoom drag returns
// before parameter updates are held, and onMouseReleaseR leaves just as early for it.
CError* CControlSurface::onMousePressR(CAttrMap& a) {
    const double x = a.getDouble("x"), y = a.getDouble("y");
    const bool alt = a.getBool("is-alt"), ctrl = a.getBool("is-ctrl");
    if (CError* e = runCommand(CString("mouse-press-r"), &a)) return MQD_ANNOTATE(e, fullName());
    if (alt && isZoomingEnabled) {
        if (CError* e = pointDrag.begin(this, nullptr, axisVertical != 0, true, true))
            return MQD_ANNOTATE(e, fullName());
        isRightZoomDrag = true;
        return nullptr;
    }
    holdLayerParamUpdates();
    if (isFreehandModeAllowed) {
        startStroke(x, y, ctrl);
    } else {
        if (CViewWindowSharedData* shared = sharedData()) shared->setPressedView(nullptr);
        if (CError* e = restartUnholdTimer()) return MQD_ANNOTATE(e, fullName());
        if (CError* e = openPointPopup(x, y)) return MQD_ANNOTATE(e, fullName());
        listenUpdateTimer(true);
    }
    requestViewAreaUpdate();
    return nullptr;
}

// Offset 0 with ratio 1 shows the full extent of an axis. Either base view may be absent, in which
// case that axis is skipped. An error on the way leaves the attributes set before it as they are.
CError* CControlSurface::resetZoom() {
    if (CView* v = scrollerBaseViewX.get()) {
        if (CError* e = v->setAttr(CString("offset-x"), 0.0, true)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = v->setAttr(CString("ratio-x"), 1.0, true)) return MQD_ANNOTATE(e, fullName());
    }
    if (CView* v = scrollerBaseViewYAlt.get()) {
        if (CError* e = v->setAttr(CString("offset-y"), 0.0, true)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = v->setAttr(CString("ratio-y"), 1.0, true)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// --- Release --------------------------------------------------------------------------------------------

CError* CControlSurface::zoomToRect(double rx, double ry) {
    const double w = graphRect.width, h = graphRect.height;
    // The distance is measured in pixels, so the threshold does not depend on the zoom or the
    // graph's shape. In a graph 500 wide, fractions 0.20 and 0.21 on a level line are 5 pixels
    // apart, and the zoom stays as it was.
    if (std::hypot((rx - zoomAnchorX) * w, (ry - zoomAnchorY) * h) < 10.0) return nullptr;
    struct Axis {
        CView* view;
        double a, r;
        const char* minRatio;
        const char* ratio;
        const char* offset;
    };
    for (const Axis& axis :
         {Axis{scrollerBaseViewX.get(), zoomAnchorX, rx, "min-ratio-x", "ratio-x", "offset-x"},
          Axis{scrollerBaseViewYAlt.get(), zoomAnchorY, ry, "min-ratio-y", "ratio-y", "offset-y"}}) {
        if (axis.view == nullptr) continue;
        const double m = std::min(axis.a, axis.r);
        // The visible share is the rectangle's side, but not less than the view's minimum ratio.
        // Dragging from 0.90 to 0.97 with a minimum of 0.2 raises 0.07 to 0.2. As 0.9 + 0.2 would
        // pass the end of the content, the offset becomes 1 - 0.2 = 0.8 instead of 0.9.
        double f = std::max(axis.a, axis.r) - m;
        const double least = axis.view->getAttributeDouble(CString(axis.minRatio));
        if (f < least) f = least;
        if (CError* e = axis.view->setAttr(CString(axis.ratio), f, true)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = axis.view->setAttr(CString(axis.offset), f + m > 1.0 ? 1.0 - f : m, true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// The order matters here: the pressed position and the drag offset are read while the drag still
// exists, then the selection is settled, queued moves are written and the undo step closed, and
// only after that are the gesture's flags and indexes cleared.
CError* CControlSurface::onMouseRelease(CAttrMap& a) {
    const double x = a.getDouble("x"), y = a.getDouble("y");
    const bool alt = a.getBool("is-alt");
    isFreehandDrawing = false;
    if (isResetClick) {
        isResetClick = false;
        return nullptr;
    }
    CGlobalSettings* settings = globalSettings.get();
    bool returnPointer = false;
    double returnX = 0.0, returnY = 0.0;
    // Takes the spot where the grabbed anchor is now and adds the offset from the press, so that
    // the pointer can be put back on the point after a drag that may have wrapped it. In tablet
    // mode the pointer is left alone; missing settings count as not being in tablet mode.
    if (settings == nullptr || !settings->tabletMode) {
        double ax = 0.0, ay = 0.0;
        if (getPressedPosition(ax, ay)) {
            returnPointer = true;
            returnX = ax + grabOffsetX;
            returnY = ay + grabOffsetY;
        }
    }
    bool sweepEnded = false;
    if (sweep.isActive()) {
        if (CError* e = sweep.end()) return MQD_ANNOTATE(e, fullName());
        // Remembered separately because the undo handling further down differs for a sweep and
        // runs after the sweep has been ended.
        sweepEnded = true;
    }
    const double moved = std::hypot(pointDrag.offset.x, pointDrag.offset.y);
    // Less than one pixel of total offset makes the press a click: offsets of 0.6 and 0.6 give
    // about 0.85 and still count. dragPoints applies the same limit before moving anything. Shift
    // presses are left out, since pressSelect has already toggled their point.
    if (!isShiftPress && moved < 1.0 && !isGroupDragging) {
        const int32_t hit = findDrawnPoint(x, y, true, false);
        if (hit < 0 ||
            !containsPair(selection, CSurfacePair{drawnPoints[hit]->layer, drawnPoints[hit]->point}))
            clearSelection(true);
        // In x/y mode a point that was added during this gesture is not hit-tested again, which
        // leaves the selection as it stands.
        if (!isSimpleXyParamMode || lastAddedLayer == -1)
            if (CError* e = hitTestAndSelect(x, y, false, true)) return MQD_ANNOTATE(e, fullName());
        // A click on empty graph that found no selection and made none triggers the current
        // layer's reset parameter, if it has one. Alt is excluded, and so is a press that has
        // spanned a real rectangle in both directions.
        if (!alt && !pressHadSelection && (selectionArea.width < 1e-5 || selectionArea.height < 1e-5) &&
            selection.isEmpty() && !layers.isEmpty())
            if (const CControlSurfaceData* l = layer(currentLayer);
                l != nullptr && l->uiParamReset != nullptr)
                l->uiParamReset->setValue(0, CUIParamValue(), -1);
    }
    if (isSelectingArea && isZoomRectangle) {
        if (CError* e = zoomToRect(clamp01(x / graphRect.width), clamp01(y / graphRect.height)))
            return MQD_ANNOTATE(e, fullName());
    } else if (isSelectingArea) {
        // The rubber band rebuilds the selection from scratch out of the drawn points whose
        // centres lie inside it. Points on layers that cannot be edited are left out.
        selection.clear();
        secondarySelection.clear();
        for (const CDrawnPoint* d : drawnPoints)
            if (isInSelectionArea(d->centerX, d->centerY) && isLayerEditable(d->layer))
                selectPoint(CSurfacePair{d->layer, d->point}, true);
        // A single selected point is published only when the current layer and point do not
        // already name a valid one.
        if (selection.count() == 1 && !isValidPair(CSurfacePair{currentLayer, currentPoint}))
            publishSelection(selection[0]);
    } else if (clickedSegment != -1) {
        selection = prevSelection;
        clickedSegment = -1;
        segmentEnds.clear();
    }
    // Counted before slider mode clears the selection, because the wording of the undo step below
    // depends on whether one point or several were moved.
    const int32_t count = selection.count();
    if (isSliderMode) clearSelection(true);
    // The moves since the last update tick belong to this gesture: they are written before its
    // undo step closes, or undoing the step would leave the last part of the drag in place.
    if (!sweepEnded)
        if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
    // A sweep does not submit a step here but restarts undo, and it has also skipped the flush
    // above.
    if (sweepEnded)
        undo.restart();
    else
        undo.submit(
            CString(count > 1 ? "Control points group position change" : "Control point position change"));
    pointDrag.end();
    if (isGroupDragging) {
        isGroupDragging = false;
        groupDragInfo.end();
        pointDrag.wrapCursor(true);
    }
    isPressActive = false;
    isShiftPress = false;
    isSelectingArea = false;
    isSegmentReordered = false;
    if (isZoomRectangle) {
        isZoomRectangle = false;
        if (zoomInLabel != nullptr)
            if (CError* e = zoomInLabel->setAttr(CString("is-hidden"), int32_t(1), true))
                return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = releaseKeyFocus()) return MQD_ANNOTATE(e, fullName());
    // After a sweep this is the first flush this method makes. For the other gestures it writes
    // whatever has been queued since the flush before the undo step.
    if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
    // The pointer is moved only for a press that held a point or segment, not after a rubber band,
    // and only if a return position was found at the start.
    if (isPointPressed) {
        isPointPressed = false;
        if (returnPointer) setMousePos(returnX, returnY, true);
    }
    pressedLayer = -1;
    pressedPoint = -1;
    pressedSegment = -1;
    listenUpdateTimer(false);
    if (CError* e = restartUnholdTimer()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    refreshSliders();
    // Sorting waits until the pressed indexes have been dropped, so none of them is carried over
    // into the new order. Every layer is sorted, not just the dragged one.
    if (isSimpleXyParamMode)
        for (int32_t i = 0; i < layers.count(); i++)
            if (CError* e = sortSimpleXyLayer(i, true, -1, nullptr)) return MQD_ANNOTATE(e, fullName());
    lastAddedLayer = -1;
    lastAddedPoint = -1;
    // Runs last, so the command finds the gesture closed and its state cleared. It is not reached
    // when the release ends a Ctrl double-click reset.
    if (CError* e = runCommand(CString("mouse-release"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Closes a zoom drag, a stroke or a popup press. A zoom drag changed no points and started no
// timer, so it returns before the flush and the undo step.
CError* CControlSurface::onMouseReleaseR(CAttrMap& a) {
    const double x = a.getDouble("x"), y = a.getDouble("y");
    if (isRightZoomDrag) {
        pointDrag.end();
        isRightZoomDrag = false;
        return nullptr;
    }
    // Moves still in the queue have to be written before submit, or they would fall outside the
    // undo step.
    if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
    undo.submit(CString("Filter position change"));
    isFreehandDrawing = false;
    requestViewAreaUpdate();
    listenUpdateTimer(false);
    if (CError* e = restartUnholdTimer()) return MQD_ANNOTATE(e, fullName());
    if (isGroupDragging) {
        isGroupDragging = false;
        groupDragInfo.end();
        pointDrag.wrapCursor(true);
    }
    // A right click away from the selected points selects the whole current layer if it is
    // editable. Where freehand drawing is allowed, the stroke must have stayed shorter than
    // freehandRightButtonDelta; a longer one has drawn something and leaves the selection alone.
    if (!isOverSelectedPoint(x, y) && !isSliderMode &&
        (!isFreehandModeAllowed || freehandPathLength < freehandRightButtonDelta)) {
        selection.clear();
        secondarySelection.clear();
        if (isLayerEditable(currentLayer))
            for (const CDrawnPoint* d : drawnPoints)
                if (d->layer == currentLayer) selectPoint(CSurfacePair{d->layer, d->point}, true);
    }
    if (CError* e = runCommand(CString("mouse-release-r"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Move and drags -------------------------------------------------------------------------------------

CError* CControlSurface::onMouseEnter() {
    isPointerOutside = false;
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Leaving the surface drops the hover but none of the gesture flags, so a drag in progress goes on
// when further moves arrive.
CError* CControlSurface::onMouseExit() {
    clearHover();
    hoverSegment = -1;
    isPointerOutside = true;
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    refreshSliders();
    return nullptr;
}

CError* CControlSurface::onMouseMove(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-move"), &a)) return MQD_ANNOTATE(e, fullName());
    const double x = a.getDouble("x"), y = a.getDouble("y");
    const bool left = a.getInt("button") == kLeftCapture;
    const bool buttonL = a.getBool("is-button-l"), buttonR = a.getBool("is-button-r");
    const bool alt = a.getBool("is-alt"), ctrl = a.getBool("is-ctrl"), shift = a.getBool("is-shift");
    // Fine movement comes from Shift or, in slider mode, from pressing the right button during a
    // left-button drag. Outside slider mode that pair of buttons starts the band-width drag
    // instead.
    const bool fine = shift || (isSliderMode && left && buttonR);
    const bool sliderCtrl = isSliderMode && ctrl;
    const bool sweepActive = sweep.isActive();
    const bool groupAllowed = !isSimpleXyParamMode || sweepActive;
    // Two ways into the band-width drag: both buttons held in a left-button gesture, or the left
    // button with Alt but without Ctrl. In x/y mode it is available only during a sweep.
    const bool groupCondition =
        groupAllowed && ((buttonL && buttonR && left) || (buttonL && !buttonR && left && alt && !ctrl));
    // A view drag takes the whole move and returns. It passes the step since the last update, not
    // the total offset, because dragView adds to the view's present offset.
    if (isViewDragging) {
        pointDrag.update(fine);
        double cx = 0.0, cy = 0.0;
        if (!getMousePos(cx, cy, true)) pointDrag.wrapCursor(false);
        if (CError* e = dragView(pointDrag.step.x / graphRect.width, pointDrag.step.y / graphRect.height))
            return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    setDragLocks(ctrl, alt, sweepActive);
    // Taken before the branches below run; a freehand move sets it as well, so that both kinds of
    // change refresh the sliders.
    bool wasPressed = isPointPressed;
    // Once the buttons or keys no longer match, the band-width drag ends and the same move goes on
    // through the chain below, where a point that is still pressed can be dragged again.
    if (isGroupDragging && !groupCondition) {
        isGroupDragging = false;
        groupDragInfo.end();
        pointDrag.wrapCursor(true);
    }
    if (!isSliderMode && groupCondition && !hoverPairs.isEmpty()) {
        if (CError* e = dragBandwidths(shift)) return MQD_ANNOTATE(e, fullName());
    } else if (isGroupDragging) {
        // The band-width drag holds the point drag and the hover.
    } else if (isFreehandDrawing) {
        drawFreehand(x, y, ctrl);
        wasPressed = true;
    } else if (isSelectingArea) {
        if (CError* e = updateDragRectangle(x, y)) return MQD_ANNOTATE(e, fullName());
    } else if (isPointPressed) {
        double cx = 0.0, cy = 0.0;
        // The last argument is true when getMousePos reports failure; dragPoints then wraps the
        // cursor.
        dragPoints(sliderCtrl, fine, !getMousePos(cx, cy, true));
    } else {
        updateHover(x, y);
    }
    if (wasPressed) refreshSliders();
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The axis locks of a point drag: Ctrl holds x (with Alt: y) where neither the sliders nor a sweep
// drag. Unless Ctrl is held, a pressed segment moves only up and down, and in x/y mode with segments
// drawn, a selection of several points of a layer of more than two moves only sideways.
void CControlSurface::setDragLocks(bool ctrl, bool alt, bool sweepActive) {
    if (!isSliderMode && !sweepActive) {
        pointDrag.isLockX = ctrl && !alt;
        pointDrag.isLockY = ctrl && alt;
        // The present offset is copied into the lock on every move, so a drag that has gone 40
        // pixels sideways keeps those 40 while Ctrl is held. The rules below use 0 instead, which
        // is the position at the press.
        if (pointDrag.isLockX) pointDrag.lockOffset.x = pointDrag.offset.x;
        if (pointDrag.isLockY) pointDrag.lockOffset.y = pointDrag.offset.y;
    }
    if (!pointDrag.isActive) return;
    if (pressedSegment >= 0) {
        // Overrides the Ctrl lock set above, so for a segment the key works the other way round:
        // without Ctrl x is held, with Ctrl it is free.
        pointDrag.isLockX = !ctrl;
        pointDrag.lockOffset.x = 0.0;
    } else if (isSimpleXyParamMode && isDrawSegments && selection.count() >= 2) {
        int32_t onLayer = 0;
        for (const CDrawnPoint* d : drawnPoints)
            if (d->layer == selection[0].layer) onLayer++;
        // The count covers the drawn points on the first selected pair's layer. A layer with just
        // two points is not restricted, so both of its points can still be moved up and down
        // together.
        if (onLayer > 2) {
            pointDrag.isLockY = !ctrl;
            pointDrag.lockOffset.y = 0.0;
        }
    }
}

// The band-width drag of the selected points: the horizontal distance from its start widens or
// narrows every band from its width at the start, each held within 0..1.
CError* CControlSurface::dragBandwidths(bool fine) {
    if (CError* e = beginGroupDrag()) return MQD_ANNOTATE(e, fullName());
    groupDragInfo.update(fine);
    groupDragInfo.wrapCursor(false);
    // Measured from the start of the drag and added to the starting widths, so rounding and
    // limiting do not build up over the moves. In a graph 600 wide, 60 pixels give 0.1: a band of
    // 0.3 becomes 0.4, while one of 0.95 is held at 1.
    const double d = groupDragInfo.offset.x / graphRect.width;
    int32_t i = 0;
    for (const CSurfacePair& pair : selection) {
        CControlSurfacePoint* p = getPoint(pair);
        if (p == nullptr) continue;
        double bandwidth = (i < groupDragStartValues.count() ? groupDragStartValues[i] : p->bandwidth) + d;
        // Advances only for points that exist, just as beginGroupDrag stored a width only for
        // those; counting the missing ones would pair points with the wrong starting width.
        i++;
        // The small tolerance keeps a rounding error at 0 or 1 from counting as having passed the
        // limit.
        if (bandwidth < -0.0001 || bandwidth > 1.0001) groupDragInfo.limitAtCurrentOffset();
        p->bandwidth = clamp01(bandwidth);
        queuePointUpdate(pair);
    }
    return nullptr;
}

CError* CControlSurface::beginGroupDrag() {
    // Called on every move of the drag. Only the first call records the widths; taking them again
    // later would add the full offset to bands already changed.
    if (isGroupDragging) return nullptr;
    isGroupDragging = true;
    if (CError* e = groupDragInfo.begin(this, nullptr, false, true, true)) return MQD_ANNOTATE(e, fullName());
    groupDragStartValues.clear();
    for (const CSurfacePair& pair : selection)
        if (const CControlSurfacePoint* p = getPoint(pair)) groupDragStartValues.append(p->bandwidth);
    return nullptr;
}

// Moves the selection to its positions at the press plus the total offset, so a point held back by
// a limit follows the pointer again as soon as the pointer returns. The result is queued for
// writing and the surface marked for a rebuild.
void CControlSurface::dragPoints(bool sliderCtrl, bool fine, bool outside) {
    const double w = graphRect.width, h = graphRect.height;
    // The offsets are divided by these sizes, so a graph smaller than one pixel is not dragged at
    // all.
    if (w < 1.0 || h < 1.0) return;
    CGlobalSettings* settings = globalSettings.get();
    double cx = 0.0, cy = 0.0;
    if (settings != nullptr && settings->tabletMode && !getMousePos(cx, cy, false)) return;
    pointDrag.update(fine);
    if (pointDrag.getDistance() < 1.0) return;
    if (outside) pointDrag.wrapCursor(false);
    // Runs once per gesture, at the first movement of a pixel or more, so a plain click hands no
    // parameters to undo. The last argument of toggleFilterType is true just for the last point of
    // the selection.
    if (!isDragStarted && ((pressedLayer != -1 && pressedPoint != -1) || pressedSegment >= 0)) {
        isDragStarted = true;
        for (int32_t i = 0; i < selection.count(); i++)
            if (selection[i].isSet()) toggleFilterType(selection[i], true, i == selection.count() - 1);
        // The parameters come from the layer of the pressed segment's first point, or from the
        // pressed point's layer when no segment is found.
        const CControlSurfaceSegment* s = segments.valueAt(pressedSegment, nullptr);
        const int32_t dragLayer = s != nullptr ? s->first.layer : pressedLayer;
        if (const CControlSurfaceData* l = layer(dragLayer)) {
            dragParams.clear();
            for (CUIParam* p : {l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn}) {
                if (p == nullptr) continue;
                dragParams.append(p);
                undo.addUIParam(p);
            }
        }
    }
    // Pixels become fractions of the graph: 30 pixels in a width of 600 are 0.05. Pointer y grows
    // downwards and point y upwards, so dy is subtracted further down.
    const double dx = pointDrag.offset.x / w, dy = pointDrag.offset.y / h;
    for (int32_t i = 0; i < selection.count(); i++) {
        const CSurfacePair pair = selection[i];
        CControlSurfacePoint* p = getPoint(pair);
        if (p == nullptr) continue;
        CControlSurfaceData* l = layers[pair.layer];
        const double d = l->minDistance;
        const bool curve = isSimpleXyParamMode && !sweep.isSweepLayer(pair.layer);
        // In x/y mode the first and last point of a layer keep their x, so the curve always spans
        // the same range; they can still move in y. Layers that belong to the sweep are exempt.
        const bool fixedX = p->fixedX || (curve && (pair.point == 0 || pair.point == l->pointCount - 1));
        // The neighbours along the layer's order.
        const CControlSurfacePoint* before = nullptr;
        const CControlSurfacePoint* after = nullptr;
        const int32_t at = l->pointOrder.indexOf(pair.point);
        if (at > 0) before = l->getPoint(l->pointOrder[at - 1]);
        if (at >= 0 && at + 1 < l->pointOrder.count()) after = l->getPoint(l->pointOrder[at + 1]);
        if (!fixedX) {
            if (i < dragStartPositions.count()) p->x = dragStartPositions[i].x + dx;
            // Inner points stay 0.001 away from the end points, so they can never share an x with
            // the curve's start or end or pass them.
            if (curve && !sweep.isActive() && l->pointCount >= 2) {
                p->x = std::max(p->x, l->getPoint(0)->x + 0.001);
                p->x = std::min(p->x, l->getPoint(l->pointCount - 1)->x - 0.001);
            }
            // Keeps the layer's minimum distance to both neighbours: with d 0.05 and neighbours at
            // 0.3 and 0.5 the point stays within 0.35 to 0.45. If the gap is narrower than twice
            // d, the upper bound wins because it is applied last.
            if (!l->isVertical && d > 0.0) {
                if (before != nullptr) p->x = std::max(p->x, before->x + d);
                if (after != nullptr) p->x = std::min(p->x, after->x - d);
            }
            p->x = clamp01(p->x);
            // The converted axis ends narrow the range further. They are sorted with min and max
            // because std::clamp needs its lower bound first, and a conversion may return them in
            // falling order.
            p->x = std::clamp(p->x,
                              std::min(convertAxisValue(0, pair.layer, 0.0, false),
                                       convertAxisValue(0, pair.layer, 1.0, false)),
                              std::max(convertAxisValue(0, pair.layer, 0.0, false),
                                       convertAxisValue(0, pair.layer, 1.0, false)));
            queuePointUpdate(pair);
        }
        if (!p->fixedY) {
            if (i < dragStartPositions.count()) p->y = dragStartPositions[i].y - dy;
            // On vertical layers the minimum distance applies to y instead of x, with the same
            // neighbours and the same precedence of the upper bound.
            if (l->isVertical && d > 0.0) {
                if (before != nullptr) p->y = std::max(p->y, before->y + d);
                if (after != nullptr) p->y = std::min(p->y, after->y - d);
            }
            p->y = clamp01(p->y);
            p->y = std::clamp(p->y,
                              std::min(convertAxisValue(1, pair.layer, 0.0, false),
                                       convertAxisValue(1, pair.layer, 1.0, false)),
                              std::max(convertAxisValue(1, pair.layer, 0.0, false),
                                       convertAxisValue(1, pair.layer, 1.0, false)));
            queuePointUpdate(pair);
        }
        if (sliderCtrl) {
            const int32_t linked = findLayerByName(l->linkedLayerName);
            CSurfaceMoveEntry* entry = nullptr;
            // Looks for an entry already waiting for the linked layer's point of the same index,
            // so that moves of one point collect in one entry instead of piling up as several.
            for (CSurfaceMoveEntry& m : pendingUpdates)
                if (m.layer == linked && m.point == pair.point) entry = &m;
            if (entry == nullptr)
                entry = pendingUpdates.append(CSurfaceMoveEntry{0.0, 0.0, false, false, linked, pair.point});
            if (!p->fixedX) entry->moveX = true;
            if (!p->fixedY) entry->moveY = true;
            // Steps are added here, not the total offset, because the entry may still hold earlier
            // steps that have not been written. In x the sign is opposite to the dragged point's
            // own movement: 6 pixels to the right in a width of 300 add -0.02.
            entry->dx -= pointDrag.step.x / w;
            entry->dy -= pointDrag.step.y / h;
        }
    }
    // The order is rebuilt only after the loop, so that this method limits all selected points
    // against their neighbours before it lets the order change.
    for (const auto& [index, points] : dirtyPoints)
        rebuildPointOrder(index);
    syncBaseViewOffsets();
    if (isSimpleXyParamMode) {
        bool dragsSegments = false;
        for (const CSurfacePair& pair : selection)
            if (const CControlSurfaceData* l = layer(pair.layer); l != nullptr && l->isDragSegments)
                dragsSegments = true;
        // This method returns nothing, so a failed write is logged and the drag continues.
        if (dragsSegments)
            if (CError* e = flushPointUpdates()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    isRebuildPending = true;
    invalidate();
}

// Writes a value into each point the pointer has passed since the last call. On vertical layers
// the pointer's x picks the point and its y gives the value; on other layers it is the other way
// round.
void CControlSurface::drawFreehand(double x, double y, bool ctrl) {
    const double prevX = lastMouseX, prevY = lastMouseY;
    lastMouseX = x;
    lastMouseY = y;
    freehandPathLength += std::hypot(x - prevX, y - prevY);
    // The path and the last position are updated before this test, so when the threshold is
    // reached drawing starts from the latest move instead of reaching back to the press. Slider
    // mode has no threshold.
    if (!isSliderMode && freehandPathLength < freehandRightButtonDelta) return;
    CArray<int32_t, 16> candidates;
    for (int32_t i = 0; i < drawnPoints.count(); i++) {
        const CDrawnPoint* d = drawnPoints[i];
        const CControlSurfaceData* l = layer(d->layer);
        if (l != nullptr && l->isEditable && !l->isInactive &&
            getPoint(CSurfacePair{d->layer, d->point}) != nullptr)
            candidates.append(i);
    }
    for (int32_t k : candidates) {
        const CDrawnPoint* d = drawnPoints[k];
        CControlSurfaceData* l = layers[d->layer];
        CControlSurfacePoint* p = getPoint(CSurfacePair{d->layer, d->point});
        const bool vertical = l->isVertical;
        const double c = vertical ? d->centerX : d->centerY;
        const double cur = vertical ? x : y, old = vertical ? prevX : prevY;
        const double lo = std::min(cur, old), hi = std::max(cur, old);
        // Distance to the nearest neighbour on either side. Each point owns the strip up to
        // halfway: with centres at 100, 140 and 200 the middle one owns 120 to 170. Without a
        // neighbour the huge value stays, so the strip has no practical end on that side.
        double dLow = 1e10, dHigh = 1e10;
        for (int32_t other : candidates) {
            if (other == k) continue;
            const double c2 = vertical ? drawnPoints[other]->centerX : drawnPoints[other]->centerY;
            if (c - c2 > 0.0) dLow = std::min(dLow, c - c2);
            if (c2 - c > 0.0) dHigh = std::min(dHigh, c2 - c);
        }
        double weight = 0.0;
        if (c - dLow / 2.0 < cur && cur < c + dHigh / 2.0)
            weight = 1.0;
        else if (lo < c && c < hi)
            weight = std::fabs(cur - old) <= kEpsilon ? 1.0 : std::fabs((c - old) / (cur - old));
        else
            continue;
        // Takes the other coordinate at that fraction of the move. With y going from 50 to 150 and
        // weight 0.3 the crossing is at 80; in a graph 200 high starting at 0 the value is 1 - 0.4
        // = 0.6.
        double value = vertical ? 1.0 - ((prevY - graphRect.y) + weight * (y - prevY)) / graphRect.height
                                : ((prevX - graphRect.x) + weight * (x - prevX)) / graphRect.width;
        value = clamp01(value);
        const CSurfacePair pair{d->layer, d->point};
        if (pair.isSet()) toggleFilterType(pair, true, true);
        if (ctrl && l->uiParamY != nullptr) value = l->uiParamY->getDefaultNormalized(d->point, 0);
        (vertical ? p->y : p->x) = value;
        queuePointUpdate(pair);
        // Only the first point changed in a stroke finds the list empty and registers a parameter
        // with undo, preferring the combined x/y one over the one for the drawn axis.
        if (dragParams.isEmpty()) {
            CUIParam* param = l->uiParamXY != nullptr ? l->uiParamXY : vertical ? l->uiParamY : l->uiParamX;
            if (param != nullptr) {
                undo.addUIParam(param);
                dragParams.append(param);
            }
        }
    }
}

CError* CControlSurface::dragView(double dx, double dy) {
    // Moves one base view's offset by d, keeping its visible part inside the content.
    auto scrollBy = [](CView* v, bool vertical, double d) -> CError* {
        double o = 0.0, r = 1.0, s = 0.0;
        scrollState(v, vertical, o, r, s);
        double next = o + d;
        // The ratio is the visible share, so the offset may reach at most 1 - r. From 0.7 with
        // ratio 0.25, a step of 0.1 would end at 1.05, and the offset is set to 0.75.
        if (next < 0.0) next = 0.0;
        if (next + r > 1.0) next = 1.0 - r;
        return v->setAttr(CString(vertical ? "offset-y" : "offset-x"), next, true);
    };
    if (CView* v = scrollerBaseViewX.get())
        if (CError* e = scrollBy(v, false, dx)) return MQD_ANNOTATE(e, fullName());
    if (CView* v = scrollerBaseViewYAlt.get())
        if (CError* e = scrollBy(v, true, dy)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Wheel, extra buttons and the popup
// ---------------------------------------------------------------------

CError* CControlSurface::onMouseWheel(CAttrMap& a) {
    // Without settings the precision is 0, so the step is 0 and the wheel changes no value.
    CGlobalSettings* settings = globalSettings.get();
    const double precision = settings != nullptr ? settings->mouseWheelPrecision : 0.0;
    const double factor = a.getBool("is-shift") && settings != nullptr ? settings->shiftKeyPrecision : 1.0;
    const double step = factor * a.getDouble("delta") * precision;
    // The wheel changes a point's value in slider mode and in x/y mode without a sweep; otherwise
    // it changes the band width.
    if (isSliderMode || (isSimpleXyParamMode && !sweep.isActive())) {
        CSurfacePair target;
        if (isSimpleXyParamMode) {
            const int32_t hit = findDrawnPoint(a.getDouble("x"), a.getDouble("y"), true, true);
            // Returns before undo.begin, so a wheel turn over empty graph opens no step.
            if (hit < 0) return nullptr;
            target = CSurfacePair{drawnPoints[hit]->layer, drawnPoints[hit]->point};
        } else {
            if (hoverSliderLayer == -1 || hoverSliderPoint == -1 || isPressActive) return nullptr;
            target = CSurfacePair{hoverSliderLayer, hoverSliderPoint};
        }
        CControlSurfacePoint* p =
            isValidPair(target) && isLayerPickable(target.layer) ? getPoint(target) : nullptr;
        if (p != nullptr) {
            // Outside a press each wheel turn is an undo step of its own. During a press the
            // change is left to the step that the release closes.
            if (!isPressActive) undo.begin();
            // x/y mode and points with a fixed x take the step in y, the remaining ones in x.
            double& value = p->fixedX || isSimpleXyParamMode ? p->y : p->x;
            value = clamp01(value + step);
            queuePointUpdate(target);
            if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
            refreshSliders();
            if (!isPressActive) undo.submit(CString());
        }
    } else {
        if (!isPressActive) undo.begin();
        CSurfacePairArray targets;
        // During a press the whole selection changes, otherwise just the hovered point. With
        // nothing hovered the pair holds -1 and is expected to yield no point.
        if (isPressActive)
            targets = selection;
        else
            targets.append(CSurfacePair{hoverLayer, hoverPoint});
        bool first = true;
        for (const CSurfacePair& pair : targets) {
            CControlSurfacePoint* p = getPoint(pair);
            if (p == nullptr) continue;
            p->bandwidth = clamp01(p->bandwidth + step);
            queuePointUpdate(pair);
            if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
            // Turning the wheel over a point without a press also selects and publishes it. The
            // loop runs over its own array, so clearing the selection here does not disturb it.
            if (first && !isPressActive) {
                clearSelection(true);
                publishSelection(pair);
            }
            first = false;
        }
        if (!isPressActive) undo.submit(CString());
    }
    if (hoverLayer != -1 && hoverPoint != -1)
        if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Button 1 steps the hovered point's filter mode forward and button 2 back, going round at both
// ends. It needs a hovered point, a filter mode parameter and a value list; without any of them
// nothing happens.
CError* CControlSurface::onMouseXButtonRelease(CAttrMap& a) {
    const CSurfacePair pair{hoverLayer, hoverPoint};
    const CControlSurfaceData* l = layer(pair.layer);
    if (l == nullptr || pair.point < 0 || l->uiParamFilterMode == nullptr) return nullptr;
    auto* list = dynamic_cast<CValueList*>(findObject(l->filterModeValueList));
    if (list == nullptr) return nullptr;
    const int32_t v = nearest(l->uiParamFilterMode->getValue(pair.point)[0]);
    const int32_t button = a.getInt("xbutton");
    int32_t g = button == 1 ? v + 1 : button == 2 ? v - 1 : v;
    // The fixed entries are not filter modes and are taken off the count. With 10 entries, 2 of
    // them fixed, the last mode is 7: forward from 7 gives 0, back from 0 gives 7.
    const int32_t last = list->count() - list->fixedCount() - 1;
    if (g < 0) g = last;
    if (g > last) g = 0;
    undo.begin();
    // The parameter is handed to undo before its value is changed, and both happen between begin
    // and submit.
    undo.addUIParam(l->uiParamFilterMode);
    CUIParamValue record;
    record[0] = double(g);
    l->uiParamFilterMode->setValue(pair.point, record);
    undo.submit(CString());
    return nullptr;
}

CError* CControlSurface::onPopupResult(CAttrMap& a) {
    if (CError* e = CView::onPopupResult(a)) return MQD_ANNOTATE(e, fullName());
    if (selection.isEmpty()) {
        // The position is the one recorded when the popup opened; without it nothing is added.
        const int32_t target = popupLayer;
        // Cleared before the point is added, so a recorded popup position serves for one result
        // only, even if addPoint fails.
        popupLayer = -1;
        if (layer(target) != nullptr)
            if (CError* e = addPoint(target, popupX, popupY, false, -1)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    // A copy, because removePoint and the parameter changes may alter the selection while the loop
    // is running.
    const CSurfacePairArray targets = selection;
    for (const CSurfacePair& pair : targets) {
        if (getPoint(pair) == nullptr) continue;
        const CControlSurfaceData* l = layers[pair.layer];
        auto* list = dynamic_cast<CValueList*>(findObject(l->filterModeValueList));
        if (list == nullptr) continue;
        const int32_t item = a.getString("index").toInt(0);
        // The fixed entries come first in the list, so subtracting their number turns them
        // negative. With 3 fixed entries, item 5 is filter type 2, item 2 is -1 and item 1 is -2;
        // the removal entry is -1 in x/y mode and -2 otherwise.
        const int32_t type = item - list->fixedCount();
        if (type == (isSimpleXyParamMode ? -1 : -2)) {
            if (CError* e = removePoint(pair, false, -1)) return MQD_ANNOTATE(e, fullName());
            // Removing a point can shift the indexes that the remaining pairs refer to, so the
            // loop stops after the first removal.
            break;
        }
        if (type >= 0 && l->uiParamFilterMode != nullptr) {
            undo.addUIParam(l->uiParamFilterMode);
            CUIParamValue record;
            record[0] = double(type);
            l->uiParamFilterMode->setValue(pair.point, record);
            // Submitted inside the loop, once for each changed point rather than once for the
            // whole selection.
            undo.submit(CString());
        }
    }
    return nullptr;
}

} // namespace mqd
