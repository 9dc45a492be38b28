/*
 * Connects named attributes and events to the control surface's handlers and scrolls its base
 * views so that what the user drags stays in sight. On an auto-scroll tick, applyEdgeRule sets the
 * target offsets and stepScrollOffsets moves the views part of the way there;
 * isBaseViewOffsetChanged stays set until a step finds nothing left to move. Group copy, reset and
 * range updates run over the layers list that the base class keeps. Handlers return an error with
 * the surface's name added, or null on success.
 */
#include "UI/Surface/CControlSurface.h"

#include <cmath>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "UI/Views/UpdateTimer.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "UI/Text/CTextView.h"

namespace mqd {

namespace {

// Dispatch of the handlers that take the event's attributes: the surface's name joins an error.
template <CError* (CControlSurface::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& attributes) {
    if (CError* e = (static_cast<CControlSurface*>(o)->*Method)(attributes))
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// The handler is a template argument, so each one gets its own plain function whose address
// initClass can register. The cast needs o to be a CControlSurface, which holds as long as these
// entries are registered for this class alone.
template <CError* (CControlSurface::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& value) {
    if (CError* e = (static_cast<CControlSurface*>(o)->*Method)(value)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// A value that cannot be converted reads as false, so a bad attribute switches its option off
// instead of raising an error.
bool readBool(CAttrValue& value) {
    return value.convert(CAttrValue::kFlagBool) && value.asBool();
}

} // namespace

CObject* CControlSurface::create(CObjectClassRecord* record) {
    auto* v = new CControlSurface();
    v->setClassRecord(record);
    return v;
}

void CControlSurface::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addAttributeHandler(CString("is-crosshair-shown"),
                                &attrEntry<&CControlSurface::attrIsCrosshairShown>);
    record->addAttributeHandler(CString("is-slider-mode"), &attrEntry<&CControlSurface::attrIsSliderMode>);
    record->addAttributeHandler(CString("ui-style-shadow-hidden"),
                                &attrEntry<&CControlSurface::attrUiStyleShadowHidden>);
    record->addAttributeHandler(CString("update-fps"), &attrEntry<&CControlSurface::attrUpdateFps>);
    // The base class's init listens to the timer's tick under this same name; if the two strings
    // differ, the surface no longer scrolls by itself.
    record->addEventHandler(CString("auto-scroll-timer"),
                            &namedEventThunk<CControlSurface, &CControlSurface::onAutoScrollTimer>);
    record->addEventHandler(CString("copy-group"), &listEntry<&CControlSurface::onCopyGroup>);
    // setLayerMinMaxX and setLayerMinMaxY listen to their ranges under this name.
    record->addEventHandler(CString("min-max-update"), &listEntry<&CControlSurface::onMinMaxUpdate>);
    record->addEventHandler(CString("reset"), &listEntry<&CControlSurface::onReset>);
    record->addEventHandler(CString("sel-next"),
                            &namedEventThunk<CControlSurface, &CControlSurface::onSelNext>);
    record->addEventHandler(CString("sel-prev"),
                            &namedEventThunk<CControlSurface, &CControlSurface::onSelPrev>);
    record->addEventHandler(CString("toggle-freeform-drawing"),
                            &listEntry<&CControlSurface::onToggleFreeformDrawing>);
    record->addEventHandler(CString("unhold-timer"),
                            &namedEventThunk<CControlSurface, &CControlSurface::onUnholdTimer>);
    record->addEventHandler(CString("update-timer"),
                            &namedEventThunk<CControlSurface, &CControlSurface::onUpdateTimer>);
}

CControlSurface::~CControlSurface() = default;

void CControlSurface::release() {
    groupDragInfo.end();
    CControlSurfaceBase::release();
}

// --- Scroller base views ------------------------------------------------------------------------------

void CControlSurface::scrollState(CView* view, bool vertical, double& offset, double& ratio, double& size) {
    // The outputs are set before the checks, so a missing view gives size 0, which makes
    // applyEdgeRule do nothing. A view that does not scroll still reports its size, with offset 0
    // and ratio 1, and the limits in applyEdgeRule then hold its target at 0.
    offset = 0.0;
    ratio = 1.0;
    size = 0.0;
    if (view == nullptr || view->area == nullptr) return;
    size = vertical ? view->area->totalRect.height : view->area->totalRect.width;
    if (!view->area->isScrollable) return;
    offset = double(view->area->value(vertical ? kSlotOffsetY : kSlotOffsetX));
    ratio = double(view->area->value(vertical ? kSlotRatioY : kSlotRatioX));
}

// Makes the present scroll positions the targets, so the next step starts from where the views are
// and not from an old goal. The flag makes the auto-scroll timer look at the dragged points again;
// stepScrollOffsets clears it.
void CControlSurface::syncBaseViewOffsets() {
    if (!isBuilt) return;
    double ratio = 1.0, size = 0.0;
    scrollState(scrollerBaseViewX.get(), false, baseViewOffsetX, ratio, size);
    scrollState(scrollerBaseViewY.get(), true, baseViewOffsetY, ratio, size);
    isBaseViewOffsetChanged = true;
}

void CControlSurface::applyEdgeRule(double coordinate, double size, double offset, double ratio,
                                    double& target) {
    if (size < 0.1) return;
    // All three are pixels of the whole view: p is where the visible part starts, v its length and
    // m the coordinate. With size 1000, offset 0.2 and ratio 0.5 the visible part is 200 to 700. A
    // coordinate of 0.75 lies at 750, past 680, so moved is 270 and the new offset is 0.2 + 70 /
    // 1000 = 0.27.
    const double p = size * offset, v = size * ratio, m = coordinate * size;
    double moved = 0.0;
    if (m > p + v - kScrollMargin)
        moved = m + kScrollMargin - v;
    else if (m < p + kScrollMargin)
        moved = m - kScrollMargin;
    else
        return;
    double next = offset + (moved - p) / size;
    // The limits keep the visible part within the view, so a point nearer than the margin to the
    // view's own edge scrolls just to that edge.
    if (next < 0.0) next = 0.0;
    if (next + ratio > 1.0) next = 1.0 - ratio;
    target = next;
}

CError* CControlSurface::stepScrollOffsets() {
    bool moving = false;
    struct Axis {
        CTarget<CView*>* view;
        const char* attribute;
        double target;
        bool vertical;
    };
    for (const Axis& axis : {Axis{&scrollerBaseViewX, "offset-x", baseViewOffsetX, false},
                             Axis{&scrollerBaseViewY, "offset-y", baseViewOffsetY, true}}) {
        CView* view = axis.view->get();
        if (view == nullptr) continue;
        // The new offset is 15 % target and 85 % present value. From 0.2 towards 0.6 the first
        // tick gives 0.26 and the second 0.311, so the steps shrink as the view nears its goal.
        double next = 0.15 * axis.target;
        if (view->area != nullptr && view->area->isScrollable)
            next += 0.85 * double(view->area->value(axis.vertical ? kSlotOffsetY : kSlotOffsetX));
        const double current = view->getAttributeDouble(CString(axis.attribute));
        // A step no larger than kEpsilon counts as arrived; without this the ever smaller steps
        // would keep setting the attribute.
        if (std::fabs(current - next) > kEpsilon) {
            moving = true;
            if (CError* e = view->setAttr(CString(axis.attribute), next, true))
                return MQD_ANNOTATE(e, fullName());
        }
    }
    // Cleared only when neither axis moved. A failed step returns earlier and leaves the flag set,
    // so the next tick tries again.
    if (!moving) isBaseViewOffsetChanged = false;
    return nullptr;
}

CError* CControlSurface::updateDragRectangle(double x, double y) {
    // The end lies one pixel past the pointer when it is right of or below the start. From start
    // 10, a pointer at 15 gives end 16 and width 6, while a pointer at 5 gives end 5 and width 5.
    rubberEndX = x > rubberStartX ? x + 1.0 : x;
    rubberEndY = y > rubberStartY ? y + 1.0 : y;
    selectionArea.x = std::min(rubberStartX, rubberEndX);
    selectionArea.y = std::min(rubberStartY, rubberEndY);
    selectionArea.width = std::fabs(rubberEndX - rubberStartX);
    selectionArea.height = std::fabs(rubberEndY - rubberStartY);
    setDrawSlotRect(selectionAreaSlot, selectionArea.x, selectionArea.y, selectionArea.width,
                    selectionArea.height);
    // The corner images are placed relative to the slot, so its rectangle has to be set before
    // these calls.
    getAlignedImageCoords(50, true, -1, -1, selectionAreaSlot, cornerImageX[0], cornerImageY[0]);
    getAlignedImageCoords(60, true, -1, -1, selectionAreaSlot, cornerImageX[1], cornerImageY[1]);
    getAlignedImageCoords(50, true, 1, 1, selectionAreaSlot, cornerImageX[2], cornerImageY[2]);
    getAlignedImageCoords(60, true, 1, 1, selectionAreaSlot, cornerImageX[3], cornerImageY[3]);
    if (!isZoomRectangle || zoomInLabel == nullptr) return nullptr;
    const bool hidden = std::sqrt(2.0 * selectionArea.width * selectionArea.width) < 10.0;
    if (CError* e = zoomInLabel->setAttr(CString("is-hidden"), int32_t(hidden ? 1 : 0), true))
        return MQD_ANNOTATE(e, fullName());
    if (!hidden && zoomInLabel->area != nullptr) {
        const double scale = layoutUIScale();
        zoomInLabel->area->setOuterBorderLeft(selectionArea.x + 4.0 * scale);
        zoomInLabel->area->setOuterBorderTop(selectionArea.y + 1.0 * scale);
    }
    return nullptr;
}

// --- Class handlers --------------------------------------------------------------------------------------

CError* CControlSurface::attrIsCrosshairShown(CAttrValue& value) {
    const bool on = readBool(value);
    if (on == isCrosshairShown) return nullptr;
    isCrosshairShown = on;
    invalidate();
    return nullptr;
}

CError* CControlSurface::attrIsSliderMode(CAttrValue& value) {
    const bool on = readBool(value);
    if (on == isSliderMode) return nullptr;
    isSliderMode = on;
    // Slider mode changes the layout and not just the painting, so an area update is asked for
    // where the crosshair needs only a repaint.
    requestViewAreaUpdate();
    return nullptr;
}

CError* CControlSurface::attrUiStyleShadowHidden(CAttrValue& value) {
    isStyleShadowHidden = readBool(value);
    invalidate();
    return nullptr;
}

CError* CControlSurface::attrUpdateFps(CAttrValue& value) {
    // The rate stays 0 when the value is no number.
    int32_t fps = 0;
    if (value.convert(CAttrValue::kFlagInt)) fps = value.asInt();
    return setUpdateTimerFps(*this, updateTimer, fps);
}

CError* CControlSurface::onAutoScrollTimer() {
    // In slider mode, during a group drag and during a freehand stroke the base views stay where
    // they are.
    if (isSliderMode || isGroupDragging || isFreehandDrawing) return nullptr;
    if (area == nullptr) return nullptr;
    const double w = area->totalRect.width, h = area->totalRect.height;
    // The pointer position is divided by these sizes below.
    if (w < 0.1 || h < 0.1) return nullptr;
    double o = 0.0, r = 1.0, s = 0.0;
    if (isSelectingArea) {
        double px = -1.0, py = -1.0;
        getMousePos(px, py, false);
        // Each tick starts from the present offsets. applyEdgeRule leaves a target alone when the
        // pointer is inside the margins, so without this call the views would keep moving towards
        // the goal of an earlier tick.
        syncBaseViewOffsets();
        scrollState(scrollerBaseViewX.get(), false, o, r, s);
        applyEdgeRule(px / w, s, o, r, baseViewOffsetX);
        scrollState(scrollerBaseViewY.get(), true, o, r, s);
        applyEdgeRule(py / h, s, o, r, baseViewOffsetY);
        if (CError* e = stepScrollOffsets()) return MQD_ANNOTATE(e, fullName());
        if (CError* e = updateDragRectangle(px, py)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (!isBaseViewOffsetChanged) return nullptr;
    bool first = true;
    // The first point is measured against the real offset, later ones against the target that the
    // points before them left, so each point shifts the target further only if it would still be
    // out of sight. Point y grows upwards while the area's offset grows downwards, hence 1 - y.
    auto follow = [&](const CControlSurfacePoint* p) {
        scrollState(scrollerBaseViewX.get(), false, o, r, s);
        applyEdgeRule(p->x, s, first ? o : baseViewOffsetX, r, baseViewOffsetX);
        scrollState(scrollerBaseViewY.get(), true, o, r, s);
        applyEdgeRule(1.0 - p->y, s, first ? o : baseViewOffsetY, r, baseViewOffsetY);
        first = false;
    };
    for (const CSurfacePair& pair : selection)
        if (const CControlSurfacePoint* p = getPoint(pair)) follow(p);
    // The current point comes last, so when the points do not all fit into the visible part, this
    // is the one kept in view.
    if (const CControlSurfacePoint* p = getPoint(CSurfacePair{currentLayer, currentPoint})) follow(p);
    if (CError* e = stepScrollOffsets()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CControlSurface::onCopyGroup(CAttrMap& attributes) {
    // The text counts groups from 1 and copyToGroup gets them from 0: "3" is passed on as 2.
    const int32_t group = attributes.get("text").asString().toInt(0) - 1;
    for (const CControlSurfaceData* l : layers) {
        if (!l->isEditable || l->isInactive) continue;
        // The break ends the search at the first parameter the layer has, in this order, so one
        // parameter makes the copy for the whole layer.
        for (CUIParam* p : {l->uiParamCount, l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW,
                            l->uiParamDyn, l->uiParamFilterMode, l->uiParamPrevFilterMode})
            if (p != nullptr) {
                p->copyToGroup(group);
                break;
            }
    }
    return nullptr;
}

CError* CControlSurface::onMinMaxUpdate(CAttrMap& attributes) {
    const CString& sender = attributes.get("sender").asString();
    // A sender that is empty, unknown or no min/max object is written to the debug log and is not
    // an error for the caller.
    auto* range = dynamic_cast<CMinMax*>(sender.isEmpty() ? nullptr : findObject(sender));
    if (range == nullptr) {
        CString text("Unable to find min/max object: ");
        text.append(sender);
        if (!name().isEmpty()) {
            text.append(CString(" // "));
            text.append(name());
        }
        writeDebugLog(text);
        return nullptr;
    }
    for (int32_t i = 0; i < layers.count(); i++) {
        CControlSurfaceData* l = layers[i];
        // The count of 0 makes onLayerParamChanged read all points again, because a new range
        // moves each of them. A layer with an xy parameter is read once, even if both axes use the
        // same range.
        if (l->uiParamXY != nullptr) {
            if (range != l->minMaxX && range != l->minMaxY) continue;
            if (CError* e = onLayerParamChanged(i, l->uiParamXY, 0, 0)) return MQD_ANNOTATE(e, fullName());
        }
        if (range == l->minMaxX && l->uiParamX != nullptr)
            if (CError* e = onLayerParamChanged(i, l->uiParamX, 0, 0)) return MQD_ANNOTATE(e, fullName());
        if (range == l->minMaxY && l->uiParamY != nullptr)
            if (CError* e = onLayerParamChanged(i, l->uiParamY, 0, 0)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CControlSurface::onReset(CAttrMap& attributes) {
    CAudioInterfaceClient* client = interfaceClient.get();
    const CString title = attributes.get("title").asString();
    CString label("Control surface reset");
    // With title "Band" and a group named "Left" the label becomes "Band (Left) reset".
    if (!title.isEmpty()) {
        label = title;
        label.append(CString(" ("));
        CString groupName;
        if (client != nullptr) client->getGroupName(groupName, attributes.get("group").asString().toInt(0));
        label.append(groupName);
        label.append(CString(") reset"));
    }
    // One undo id is passed to all the resets, so they belong to a single record. Without a client
    // the id is -1, and createUndo is then true for each call.
    const int32_t id = client != nullptr ? int32_t(client->createUndoData(label, false, uint32_t(-1))) : -1;
    const bool createUndo = id == -1;
    for (const CControlSurfaceData* l : layers) {
        // Inactive layers keep their values.
        if (l->isInactive) continue;
        if (l->uiParamFreeformDrawing != nullptr)
            l->uiParamFreeformDrawing->resetToDefault(0, createUndo, false, -1, id);
        for (CUIParam* p : {l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn,
                            l->uiParamFilterMode, l->uiParamPrevFilterMode, l->uiParamCount})
            if (p != nullptr) p->resetToDefault(-1, createUndo, false, -1, id);
    }
    if (client != nullptr) client->submitUndoData(uint32_t(id), CString());
    return nullptr;
}

CError* CControlSurface::onSelNext() {
    // Stepping does nothing in simple xy mode.
    if (!isSimpleXyParamMode) selectNeighbour(1);
    return nullptr;
}

CError* CControlSurface::onSelPrev() {
    if (!isSimpleXyParamMode) selectNeighbour(-1);
    return nullptr;
}

CError* CControlSurface::onToggleFreeformDrawing(CAttrMap&) {
    // A surface whose active layer is no layer has nothing to switch.
    const CControlSurfaceData* l = layer(activeLayer);
    // The new state is the opposite of the layer's own flag, which onLayerParamChanged keeps equal
    // to the parameter.
    if (l == nullptr) return nullptr;
    if (CError* e = setFreeformDrawing(activeLayer, !l->isFreeformDrawing))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CControlSurface::onUnholdTimer() {
    if (CError* e = releaseHeldUpdates()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CControlSurface::onUpdateTimer() {
    // Writes what has gathered since the last tick, so the timer's rate limits how often a gesture
    // writes to the parameters.
    if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
