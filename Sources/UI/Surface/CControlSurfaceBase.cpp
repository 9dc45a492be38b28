/*
 * Keeps the layers of a control surface in step with their parameters and turns pointer positions
 * into selections. A parameter change enters at onLayerParamChanged, which converts normalised
 * values with convertAxisValue, stores them in the layer's points and asks for a new display.
 * Edits travel the other way: they gather in pendingUpdates and dirtyPoints until
 * flushPointUpdates writes them. Hit testing reads the drawn points and segments of the last
 * layout, not the layers, so a pair found there can be out of date until the next layout.
 */
#include "UI/Surface/CControlSurfaceBase.h"

#include <algorithm>
#include <cmath>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "UI/Surface/SurfaceMath.h"
#include "UI/Controls/CRuler.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CColorSwatch.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "UI/Text/CTextView.h"

namespace mqd {

using surface::clamp01;
using surface::nearest;

namespace {

// A range's scale power; a power that is not a positive number means none.
double powerOf(const CMinMax* range) {
    const double p = range->scalePower;
    return std::isfinite(p) && p > 0.0 ? p : 1.0;
}

// For callers that have no error to return: the error is logged and deleted here, and null is
// accepted so that a call's result can be passed straight in.
void logError(CError* e, const CString& context) {
    if (e != nullptr) CError::logAndDelete(MQD_ANNOTATE(e, context));
}

} // namespace

// --- Layer records ---------------------------------------------------------------------------------

void resizePoints(CControlSurfacePointArray& points, int32_t count) {
    // A negative count empties the list. Points added by growing hold default values;
    // CControlSurfaceData::getPoint replaces them with the layer's template.
    if (count < 0) count = 0;
    const int32_t old = points.count();
    if (count <= old) {
        points.resize(count);
        return;
    }
    points.reserve(count);
    for (int32_t i = old; i < count; i++)
        points.append(CControlSurfacePoint());
}

// Grows the list on demand, so any index from 0 up gives a point; only a negative one gives null.
// pointCount is not changed, so points can exist before they count as part of the layer. The
// result points into the list and must not be kept across a call that may resize it.
CControlSurfacePoint* CControlSurfaceData::getPoint(int32_t index) {
    if (index < 0) return nullptr;
    if (index >= points.count()) {
        const int32_t old = points.count();
        resizePoints(points, index + 1);
        // Fills the whole gap and not just the requested point: asking for index 5 in a list of 2
        // sets points 2 to 5 from the template.
        for (int32_t i = old; i <= index; i++)
            points[i] = pointTemplate;
    }
    return &points[index];
}

// Gives the parameters numbers so that callers can loop up to kValueParamCount. The count,
// selection, freeform and hide-points parameters are not among them, so those loops leave them
// alone. A result can be null for a valid number, since a layer need not have every parameter.
CUIParam* CControlSurfaceData::valueParam(int32_t i) const {
    switch (i) {
    case 0:
        return uiParamXY;
    case 1:
        return uiParamX;
    case 2:
        return uiParamY;
    case 3:
        return uiParamBW;
    case 4:
        return uiParamDyn;
    case 5:
        return uiParamFilterMode;
    case 6:
        return uiParamPrevFilterMode;
    default:
        return nullptr;
    }
}

// --- Construction ----------------------------------------------------------------------------------

CControlSurfaceBase::CControlSurfaceBase() = default;

CControlSurfaceBase::~CControlSurfaceBase() = default;

void CControlSurfaceBase::release() {
    // The open undo record names parameters that are children of the layers: it goes before them.
    undo.release();
    pointDrag.end();
    CView::release();
}

// Reads the text as groups of three numbers whose third becomes the first field: "10,200,3" gives
// the entry {3, 10, 200}. Earlier entries are dropped even when the text is empty.
void CControlSurfaceBase::parseAutoTypes(const CString& text, CArray<CSurfaceAutoType*, 4, true>& out) {
    out.clear();
    if (text.isEmpty()) return;
    CStringArray pieces;
    text.split(pieces, ',', true);
    CArray<int32_t, 8> numbers;
    for (const CString* piece : pieces) {
        bool ok = false;
        const int32_t v = piece->trimmed().toInt(0, &ok);
        // A piece that is no number still takes its place as 0, so the numbers after it stay in
        // the right group.
        numbers.append(ok ? v : 0);
    }
    // An incomplete group at the end is ignored: seven numbers give two entries.
    for (int32_t i = 0; i + 2 < numbers.count(); i += 3)
        out.appendNew(CSurfaceAutoType{numbers[i + 2], numbers[i], numbers[i + 1]});
}

CError* CControlSurfaceBase::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    globalSettings.setRequired(true);
    interfaceClient.bind(this, CString("interface-client"), true);
    interfaceClient.setRequired(true);
    colorSwatch.bind(this, CString("color-swatch"), true);
    colorSwatch.setRequired(true);
    // The undo record takes its client from the binding above, so it has to come after it.
    undo.init(interfaceClient.get());

    CStringArray paths;
    getAttributeString(CString("ruler")).split(paths, ' ', true);
    // Paths that lead to no ruler are skipped without an error.
    for (const CString* path : paths)
        if (auto* ruler = dynamic_cast<CRuler*>(findObject(*path))) rulers.append(ruler);

    freehandRightButtonDelta = getAttributeDouble(CString("freehand-right-button-delta"));
    isDblclickAddPoint = getAttributeBool(CString("is-dblclick-add-point"));
    isDrawSegments = getAttributeBool(CString("is-draw-segments"));
    isExportX = getAttributeBool(CString("is-export-x"));
    isExportY = getAttributeBool(CString("is-export-y"));
    isExportBw = getAttributeBool(CString("is-export-bw"));
    isFreehandModeAllowed = getAttributeBool(CString("is-freehand-mode-allowed"));
    isGainShown = getAttributeBool(CString("is-gain-shown"));
    isSelectionAreaEnabled = getAttributeBool(CString("is-selection-area-enabled"));
    isSimpleXyIgnoreMinmax = getAttributeBool(CString("is-simple-xy-ignore-minmax"));
    isSimpleXyParamMode = getAttributeBool(CString("is-simple-xy-param-mode"));
    isZoomingEnabled = getAttributeBool(CString("is-zooming-enabled"));
    maxPointNumberShown = getAttributeInt(CString("max-point-number-shown"));
    maxPointNumberShownGroups = getAttributeInt(CString("max-point-number-shown-groups"));
    // Simple xy mode allows freehand drawing whatever the attribute read above says.
    if (isSimpleXyParamMode) isFreehandModeAllowed = true;
    isReadoutDirty = true;

    // The read-out views follow these; the surface's own values replace the tree's.
    if (CError* e = setAttribute(CString("curpos-active-color"), CString("Default"), false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttribute(CString("curpos-alignment"), CString("bottom"), false))
        return MQD_ANNOTATE(e, fullName());
    for (const auto& [name, value] :
         {std::pair{"curpos-band-sel", -1}, std::pair{"curpos-hide-labels", 1},
          std::pair{"curpos-hide-spectrum", 1}, std::pair{"curpos-hide-values", 1},
          std::pair{"curpos-hide-td-values", 1}})
        if (CError* e = setAttributeInt(CString(name), value, false)) return MQD_ANNOTATE(e, fullName());

    graphRect.width = 0.001;
    graphRect.height = 0.001;
    selectionAreaSlot = addDrawSlot();
    crosshairSlotV = addDrawSlot();
    crosshairSlotH = addDrawSlot();
    isCrosshairShown = false;
    currentLineSlot = addDrawSlot();
    isShowHairlines = getAttributeBool(CString("is-show-hairlines"));

    setColorName(0, CString("/CSSelectBG"));
    setColorName(1, CString("/CSSelectLine"));
    setColorName(2, CString("/CSSegment"));
    setColorName(3, getAttributeString(CString("segment-underlay-color")));
    setColorName(4, CString("/CrosshairLine"));
    setColorName(5, CString("/GraphCurrentLines"));

    parseAutoTypes(getAttributeString(CString("add-band-auto-types")), addBandAutoTypes);

    scrollerBaseViewX.bind(this, CString("scroller-base-view-x"), true);
    scrollerBaseViewY.bind(this, CString("scroller-base-view-y"), true);
    scrollerBaseViewYAlt.bind(this, CString("scroller-base-view-y-alt"), true);

    CAttrMap initial;
    // Starting attributes for the timer, which is created from the run-time template named by
    // "timer-tag".
    initial.setInt("fps", 60);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("auto-scroll-timer"),
                                true, &initial))
        return MQD_ANNOTATE(e, fullName());
    autoScrollTimer = timer;
    // The tick reaches the surface as the event "auto-scroll-timer", under which the derived class
    // registers its handler.
    listenObject(autoScrollTimer->fullName(), CString("tick"), CString("auto-scroll-timer"));
    return nullptr;
}

CError* CControlSurfaceBase::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = sweep.init(this)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    // The label is looked up only when zooming is on, so code that uses zoomInLabel has to accept
    // null.
    if (isZoomingEnabled)
        if (CError* e = findObjectByAttr(zoomInLabel, CString("zoom-in-label"), true))
            return MQD_ANNOTATE(e, fullName());
    // syncBaseViewOffsets does nothing until this is set. It is set before the event, so a
    // listener of "control-surface-ready" finds the surface usable.
    isBuilt = true;
    if (CError* e = fireEvent(CString("control-surface-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Layers ------------------------------------------------------------------------------------------

int32_t CControlSurfaceBase::addLayer(const CString& name) {
    CControlSurfaceData* record = layers.appendNew();
    record->name = name;
    return layers.count() - 1;
}

void CControlSurfaceBase::onLayerParamActive(int32_t index, CUIParam*) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    // One parameter becoming active is not enough, so all value parameters are checked again and
    // the layer stays inactive while one of them is. Missing parameters do not count.
    bool inactive = false;
    for (int32_t i = 0; i < CControlSurfaceData::kValueParamCount; i++)
        if (CUIParam* p = l->valueParam(i); p != nullptr && !p->isActive()) inactive = true;
    l->isInactive = inactive;
    invalidate();
}

void CControlSurfaceBase::onLayerParamInactive(int32_t index, CUIParam*) {
    // A single inactive parameter makes the layer inactive, so nothing else needs checking here.
    if (CControlSurfaceData* l = layer(index)) l->isInactive = true;
    invalidate();
}

void CControlSurfaceBase::setLayerColorSwatch(int32_t index, CColorSwatch* swatch) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->colorSwatch == swatch) return;
    l->colorSwatch = swatch;
    invalidate();
}

void CControlSurfaceBase::setLayerFreeformDistanceThreshold(int32_t index, double value) {
    if (CControlSurfaceData* l = layer(index)) l->freeformDistanceThreshold = value;
}

void CControlSurfaceBase::setLayerFreeformPointCount(int32_t index, int32_t value) {
    if (CControlSurfaceData* l = layer(index)) l->freeformPointCount = value;
}

void CControlSurfaceBase::setLayerDragSegments(int32_t index, bool value) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isDragSegments == value) return;
    l->isDragSegments = value;
    invalidate();
}

void CControlSurfaceBase::setLayerEditable(int32_t index, bool value) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isEditable == value) return;
    l->isEditable = value;
    invalidate();
}

void CControlSurfaceBase::setLayerSorted(int32_t index, bool value) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isSorted == value) return;
    l->isSorted = value;
    if (value) rebuildPointOrder(index);
}

void CControlSurfaceBase::setLayerVertical(int32_t index, bool value) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isVertical == value) return;
    l->isVertical = value;
    // The direction decides whether points are sorted by x or by y, so a sorted layer needs a new
    // order; an unsorted one keeps index order either way.
    if (l->isSorted) rebuildPointOrder(index);
}

void CControlSurfaceBase::setLayerVisible(int32_t index, bool value) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isVisible == value) return;
    l->isVisible = value;
    invalidate();
}

void CControlSurfaceBase::setLayerLinkedLayer(int32_t index, const CString& name) {
    if (CControlSurfaceData* l = layer(index)) l->linkedLayerName = name;
}

void CControlSurfaceBase::setLayerMinMaxX(int32_t index, CMinMax* range) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    if (l->minMaxX != nullptr) unlistenObject(l->minMaxX->fullName(), CString("min-max-update"));
    l->minMaxX = range;
    // The event leads to onMinMaxUpdate, which finds the layers using the range by comparing
    // pointers and converts their points again.
    if (range != nullptr)
        listenObject(range->fullName(), CString("min-max-update"), CString("min-max-update"));
}

void CControlSurfaceBase::setLayerMinMaxY(int32_t index, CMinMax* range) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    if (l->minMaxY != nullptr) unlistenObject(l->minMaxY->fullName(), CString("min-max-update"));
    l->minMaxY = range;
    if (range != nullptr)
        listenObject(range->fullName(), CString("min-max-update"), CString("min-max-update"));
}

// Both outputs are set to 0 first, so a missing layer gives 0 and 0 without an error. A count
// parameter decides when there is one. Without it only simple xy mode has an answer, the element
// count of the layer's position parameter; in other modes the missing parameter is an error.
CError* CControlSurfaceBase::getPointCount(int32_t index, int32_t& count, int32_t& maximum, int32_t group) {
    count = 0;
    maximum = 0;
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return nullptr;
    if (l->uiParamCount != nullptr) {
        count = nearest(l->uiParamCount->getValue(0, group)[0]);
        maximum = nearest(l->uiParamCount->getMaxValue(0));
        return nullptr;
    }
    if (!isSimpleXyParamMode)
        return MQD_ERROR(
            fullName(), "@mqdstr_CControlSurfaceBase_getPointCount_NoUIParamCount UIParamCount not defined.");
    // The xy parameter is preferred, then x, then y. A layer with none of them has no points,
    // which is not an error.
    CUIParam* p = l->uiParamXY != nullptr ? l->uiParamXY : l->uiParamX != nullptr ? l->uiParamX : l->uiParamY;
    if (p == nullptr) return nullptr;
    count = p->getElementCount(group);
    maximum = 999;
    return nullptr;
}

// Takes the group from the first of x, y and xy that exists; -1 means that there is no layer or no
// position parameter.
int32_t CControlSurfaceBase::getLayerGroup(int32_t index) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return -1;
    CUIParam* p = l->uiParamX != nullptr ? l->uiParamX : l->uiParamY != nullptr ? l->uiParamY : l->uiParamXY;
    return p != nullptr ? p->currentGroup() : -1;
}

// --- Parameter changes -----------------------------------------------------------------------------

CError* CControlSurfaceBase::onLayerParamChanged(int32_t index, CUIParam* param, int32_t first,
                                                 int32_t count) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || param == nullptr) return nullptr;
    // No point data is taken from this parameter, so its changes end here.
    if (param == l->uiParamDyn) return nullptr;
    if (param == l->uiParamFreeformDrawing) {
        l->isFreeformDrawing = param->getValue(0)[0] > 0.5;
        requestViewAreaUpdate();
        return nullptr;
    }
    if (param == l->uiParamHidePoints) {
        const bool hidden = param->getValue(0)[0] > 0.5;
        // Only the change from shown to hidden clears the selection, because hidden points cannot
        // be selected. A repeated message with the same value leaves it alone.
        if (hidden && !l->arePointsHidden) {
            l->arePointsHidden = true;
            selection.clear();
            secondarySelection.clear();
            if (CControlSurfaceData* cur = layer(currentLayer);
                cur != nullptr && cur->uiParamSel != nullptr && cur->uiParamSel->getBridge() != nullptr)
                setSelParam(cur->uiParamSel, 0.0);
            isReadoutDirty = true;
            invalidate();
        }
        l->arePointsHidden = hidden;
        requestViewAreaUpdate();
        return nullptr;
    }
    if (l->isEditable && index == activeLayer) {
        CUIParam* position = isSimpleXyParamMode ? l->uiParamXY : l->uiParamX;
        if (position != nullptr && position->getBridge() != nullptr) {
            CString text("Group=");
            text.append(CString::fromInt(position->currentGroup()));
            text.append(CString(",Bridge="));
            text.append(position->getBridge()->fullName());
            readoutGroupText = text;
        }
    }
    if (param == l->uiParamCount) {
        // setPointCount calls back into this method for the values of added points, so nothing
        // more is needed here.
        if (CError* e = setPointCount(index, nearest(param->getValue(0)[0])))
            return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (isSimpleXyParamMode) {
        // In this mode the number of points can follow the element count, so it is brought up to
        // date before any values are read. The nested calls that setPointCount makes come through
        // here too and stop because the count is then already equal.
        int32_t n = 0, maximum = 0;
        if (CError* e = getPointCount(index, n, maximum)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = setPointCount(index, n)) return MQD_ANNOTATE(e, fullName());
    }
    if (param == l->uiParamSel) {
        // The selection parameter counts from 1 and 0 means none: value 3 is point 2, value 0
        // gives -1. A point is only noted as pending here, while a cleared selection takes effect
        // at once.
        const int32_t point = nearest(param->getValue(0)[0]) - 1;
        if (point != -1) {
            pendingSelLayer = index;
            pendingSelPoint = point;
        } else if (CError* e = setCurrentBand(CSurfacePair{index, -1})) {
            return MQD_ANNOTATE(e, fullName());
        }
        return nullptr;
    }
    int32_t last = 0;
    // Asking for all points covers the larger of the two counts. With 4 points and 8 elements, 0
    // to 7 are read, so the 4 extra points already hold values if the count grows later.
    if (count < 1) {
        first = 0;
        // A range that does not fit is replaced by all points and not cut: first 6 with count 4 on
        // 8 points reads 0 to 7.
        last = std::max(l->pointCount, param->getElementCount()) - 1;
    } else if (first < 0 || first + count > l->pointCount) {
        first = 0;
        last = l->pointCount - 1;
    } else {
        last = first + count - 1;
    }
    if (param == l->uiParamFilterMode) {
        // Listeners get one event for each point in the range, after the current graph point has
        // been updated.
        if (CError* e = updateCurrentGraphPoint(false)) return MQD_ANNOTATE(e, fullName());
        for (int32_t i = first; i <= last; i++) {
            CAttrMap a;
            a.setInt("index", i);
            if (CError* e = fireEvent(CString("band-mode-changed"), a, false))
                return MQD_ANNOTATE(e, fullName());
        }
    }
    // A simple-xy layer takes its points from the xy parameter's elements, one by one like every
    // other layer; the parameter's own value list is not read, so edits are written back point by
    // point as well (there is no whole-layer write-back).
    for (int32_t i = first; i <= last; i++) {
        // Parameter values are normalised to the parameter's own range and points to the range the
        // surface shows, hence the conversion on both axes. The bandwidth has no such range and is
        // stored as it is.
        if (param == l->uiParamXY) {
            const CUIParamValue v = param->getNormalizedValue(i);
            CControlSurfacePoint* p = l->getPoint(i);
            p->x = convertAxisValue(0, index, v[0], false);
            p->y = convertAxisValue(1, index, v[1], false);
        } else if (param == l->uiParamX) {
            l->getPoint(i)->x = convertAxisValue(0, index, param->getNormalizedValue(i)[0], false);
        } else if (param == l->uiParamY) {
            l->getPoint(i)->y = convertAxisValue(1, index, param->getNormalizedValue(i)[0], false);
        } else if (param == l->uiParamBW) {
            l->getPoint(i)->bandwidth = param->getNormalizedValue(i)[0];
        }
    }
    // The steps below read the points stored above, so they must follow the loop: refreshSliders
    // compares them with the slider states and rebuildPointOrder sorts by them.
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    refreshSliders();
    rebuildPointOrder(index);
    requestDisplayRebuild();
    syncBaseViewOffsets();
    return nullptr;
}

// Adding points reads the values of just the new ones. Removing points lowers the count and leaves
// the stored points in the list, so growing again finds them there.
CError* CControlSurfaceBase::setPointCount(int32_t index, int32_t n) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || n == l->pointCount) return nullptr;
    const int32_t old = l->pointCount;
    // Set before the calls below, which need the new count: with the old one their range would not
    // fit, and the old points would be read in place of the new. In simple xy mode the equal count
    // is also what ends the recursion.
    l->pointCount = n;
    if (n > old) {
        for (CUIParam* p : {l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn}) {
            if (p == nullptr) continue;
            if (CError* e = onLayerParamChanged(index, p, old, n - old)) return MQD_ANNOTATE(e, fullName());
        }
    }
    rebuildPointOrder(index);
    requestDisplayRebuild();
    return nullptr;
}

void CControlSurfaceBase::setLayerPoints(int32_t index, const CControlSurfacePointArray& points) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    // The old list is copied because the definition replaces it, and coordinates it does not fix
    // are taken back from the copy. A new point at 0.3 with fixedX false keeps the x it had
    // before.
    const CControlSurfacePointArray old = l->points;
    l->points = points;
    const int32_t both = std::min(old.count(), points.count());
    for (int32_t i = 0; i < both; i++) {
        if (!l->points[i].fixedX) l->points[i].x = old[i].x;
        if (!l->points[i].fixedY) l->points[i].y = old[i].y;
    }
    clearHover();
    CSurfacePair current{currentLayer, currentPoint};
    // Puts the current point back into the selection if it still exists; selectPoint adds no
    // duplicate.
    if (isValidPair(current)) selectPoint(current, false);
    // The parameters' values win over the definition wherever they exist.
    reloadLayer(index);
}

void CControlSurfaceBase::reloadLayer(int32_t index) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    // The order is built for the present points first, then each parameter is read in full. The
    // count comes first in the list so that the others find the right number of points. An error
    // is logged and the remaining parameters are still read.
    rebuildPointOrder(index);
    for (CUIParam* p : {l->uiParamCount, l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn,
                        l->uiParamFilterMode, l->uiParamPrevFilterMode})
        if (p != nullptr) logError(onLayerParamChanged(index, p, 0, 0), fullName());
    requestDisplayRebuild();
}

void CControlSurfaceBase::requestViewAreaUpdate() {
    if (area == nullptr) return;
    // The flag marks this area as needing the update that the call then requests. Without an area
    // there is no layout to update.
    area->isAreaUpdateRequested = true;
    area->requestAreaUpdate();
}

void CControlSurfaceBase::requestDisplayRebuild() {
    // The next frame lays the points out again; a geometry change does it in the area update.
    isRebuildPending = true;
    invalidate();
    requestViewAreaUpdate();
}

// --- Coordinates -------------------------------------------------------------------------------------

bool CControlSurfaceBase::isValidPair(const CSurfacePair& p) const {
    const CControlSurfaceData* l = layer(p.layer);
    return l != nullptr && p.point >= 0 && p.point < l->pointCount;
}

// Converts between a parameter's normalised value and a surface coordinate; direction true goes
// from surface to parameter. Both ways pass through the real value. With a parameter of 0 to 100
// and a shown range of 0 to 50, parameter value 0.25 is 25 and lands at 0.5. Without a scale
// power, results outside 0 to 1 are kept, since the parameter may reach beyond the shown range.
double CControlSurfaceBase::convertAxisValue(int32_t axis, int32_t index, double value, bool direction) {
    if (isSimpleXyParamMode && isSimpleXyIgnoreMinmax) return value;
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return value;
    CUIParam* param = l->uiParamXY != nullptr ? l->uiParamXY : axis == 0 ? l->uiParamX : l->uiParamY;
    CMinMax* range = axis == 0 ? l->minMaxX : l->minMaxY;
    if (param == nullptr || range == nullptr) return value;
    const int32_t component = param == l->uiParamXY && axis == 1 ? 1 : 0;
    // The ends of the parameter's range are read as display numbers, so they have the same unit as
    // the min/max range.
    const double pmin = param->getDisplayNumber(0.0, component);
    const double pmax = param->getDisplayNumber(1.0, component);
    const double mmin = range->min, mmax = range->max;
    const double power = powerOf(range);
    const bool powered = std::fabs(power - 1.0) > kEpsilon;
    if (direction) {
        // Undoes the power first, as the other direction applies it last. With power 2, real
        // position 0.5 is shown at 0.25, and 0.25 leads back to 0.5.
        if (powered) value = std::pow(value, 1.0 / power);
        if (!range->isLog) return (mmin + (mmax - mmin) * value - pmin) / (pmax - pmin);
        // A logarithmic scale cannot start at 0, so the result is 0 instead of a division by an
        // infinite logarithm.
        if (std::fabs(pmin) <= kEpsilon) return 0.0;
        const double real = std::exp(std::log(mmax / mmin) * value + std::log(mmin));
        return (std::log(real) - std::log(pmin)) / std::log(pmax / pmin);
    }
    double result = 0.0;
    if (!range->isLog) {
        const double real = pmin + (pmax - pmin) * value;
        result = (real - mmin) / (mmax - mmin);
    } else {
        // Equal steps of value are equal ratios of the real one. For a parameter of 20 to 20000
        // shown on 20 to 2000, value 0.5 is about 632.5, which lies 1.5 of 2 decades up and gives
        // 0.75.
        const double real = std::exp(std::log(pmax / pmin) * value + std::log(pmin));
        result =
            std::fabs(mmin) <= kEpsilon ? 0.0 : (std::log(real) - std::log(mmin)) / std::log(mmax / mmin);
    }
    if (!powered) return result;
    // A negative base with a fractional power has no real result, so positions below the range
    // become 0.
    return result < 0.0 ? 0.0 : std::pow(result, power);
}

// Gives the pixel position of what was pressed, recomputed from the present points so that it
// follows them while they move. For a segment this is the pressed fraction of the way between its
// ends. If nothing is found the outputs hold the pixel of coordinate 0, 0 and the result is false.
bool CControlSurfaceBase::getPressedPosition(double& x, double& y) {
    double px = 0.0, py = 0.0;
    bool found = false;
    if (pressedSegment >= 0 && segmentEnds.count() == 2) {
        CControlSurfacePoint* a = getPoint(segmentEnds[0]);
        CControlSurfacePoint* b = getPoint(segmentEnds[1]);
        if (a != nullptr && b != nullptr) {
            double f = pressedSegmentFraction;
            if (pressedSegment < segments.count()) {
                const CControlSurfaceSegment* s = segments[pressedSegment];
                // The fraction was measured along the drawn segment. If neither end matches
                // segmentEnds, the two run in opposite directions, as after sorting, and the
                // fraction is turned round: 0.25 becomes 0.75.
                if (!(s->first == segmentEnds[0]) && !(s->second == segmentEnds[1]))
                    f = 1.0 - pressedSegmentFraction;
            }
            px = a->x + (b->x - a->x) * f;
            py = a->y + (b->y - a->y) * f;
            found = true;
        }
    } else if (CControlSurfacePoint* p = getPoint(CSurfacePair{pressedLayer, pressedPoint})) {
        px = p->x;
        py = p->y;
        found = true;
    }
    x = toPixelX(clamp01(px));
    y = toPixelY(clamp01(py));
    return found;
}

// pointOrder lists the layer's point indices in drawing order; the points themselves are not
// moved. It has to be rebuilt whenever the count or a sort coordinate changes.
void CControlSurfaceBase::rebuildPointOrder(int32_t index) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return;
    l->pointOrder.clear();
    if (!l->isSorted) {
        for (int32_t i = 0; i < l->pointCount; i++)
            l->pointOrder.append(i);
        return;
    }
    // The map sorts by coordinate, and points sharing one stay in index order. The x values 0.5,
    // 0.2, 0.5 give the order 1, 0, 2.
    std::map<double, CArray<int32_t, 4>> byKey;
    for (int32_t i = 0; i < l->pointCount; i++) {
        const CControlSurfacePoint* p = l->getPoint(i);
        byKey[l->isVertical ? p->y : p->x].append(i);
    }
    for (const auto& [key, indices] : byKey)
        for (int32_t i : indices)
            l->pointOrder.append(i);
}

// With equal names the first layer wins; -1 means none.
int32_t CControlSurfaceBase::findLayerByName(const CString& name) const {
    for (int32_t i = 0; i < layers.count(); i++)
        if (layers[i]->name == name) return i;
    return -1;
}

// --- Writing points ------------------------------------------------------------------------------------

void CControlSurfaceBase::writePointToParams(int32_t index, int32_t point,
                                             std::map<CUIParam*, std::map<int32_t, CUIParamValue>>& map,
                                             std::set<int32_t>& layerSet) {
    // The layer must exist; flushPointUpdates checks that before calling. Values are collected in
    // the map and written later, and layerSet notes the layers whose x may have changed, which are
    // the ones that may need sorting.
    CControlSurfaceData* l = layer(index);
    const CControlSurfacePoint* p = l->getPoint(point);
    const double vx = convertAxisValue(0, index, p->x, true);
    const double vy = convertAxisValue(1, index, p->y, true);
    if (l->uiParamXY != nullptr) {
        CUIParamValue& r = map[l->uiParamXY][point];
        r[0] = vx;
        r[1] = vy;
        layerSet.insert(index);
    }
    if (l->uiParamX != nullptr) {
        map[l->uiParamX][point][0] = vx;
        layerSet.insert(index);
    }
    if (l->uiParamY != nullptr) map[l->uiParamY][point][0] = vy;
    if (l->uiParamBW != nullptr) map[l->uiParamBW][point][0] = p->bandwidth;
}

// Collects all changes by parameter and element before writing, so an element is written once per
// flush however many entries name it. Pending moves are offsets added to the parameter's present
// value; dirty points are whole positions and replace a move of the same element because they are
// entered later.
CError* CControlSurfaceBase::flushPointUpdates() {
    std::map<CUIParam*, std::map<int32_t, CUIParamValue>> map;
    std::set<int32_t> layerSet;
    for (const CSurfaceMoveEntry& m : pendingUpdates) {
        CControlSurfaceData* l = layer(m.layer);
        if (l == nullptr || m.point < 0 || m.point >= l->pointCount || (!m.moveX && !m.moveY)) continue;
        if (l->uiParamXY != nullptr) {
            // Starts from the parameter's own value and not from the surface point. The result is
            // limited to 0 to 1, so a move past the end stops there.
            CUIParamValue r = l->uiParamXY->getNormalizedValue(m.point);
            r[0] = clamp01(r[0] + m.dx);
            r[1] = clamp01(r[1] + m.dy);
            map[l->uiParamXY][m.point] = r;
        }
        if (m.moveX && l->uiParamX != nullptr)
            map[l->uiParamX][m.point][0] = clamp01(l->uiParamX->getNormalizedValue(m.point)[0] + m.dx);
        if (m.moveY && l->uiParamY != nullptr)
            map[l->uiParamY][m.point][0] = clamp01(l->uiParamY->getNormalizedValue(m.point)[0] + m.dy);
    }
    pendingUpdates.clear();
    for (const auto& [index, points] : dirtyPoints) {
        if (layer(index) == nullptr) continue;
        for (int32_t point : points)
            if (point >= 0) writePointToParams(index, point, map, layerSet);
    }
    dirtyPoints.clear();
    CArray<CUIParamValue, 8> run;
    for (auto& [param, elements] : map) {
        // The parameter joins the undo record before its values change.
        undo.addUIParam(param);
        auto it = elements.begin();
        while (it != elements.end()) {
            // Elements come out of the map in rising order, so neighbours are joined into one
            // write. Elements 2, 3, 4 and 7 become a write of three values at 2 and a write of one
            // value at 7.
            const int32_t first = it->first;
            run.clear();
            int32_t next = first;
            while (it != elements.end() && it->first == next) {
                run.append(it->second);
                ++it;
                next++;
            }
            param->setNormalizedValues(first, run.count(), run.data(), false);
        }
    }
    // Sorting reads the parameter's values back, so it can only follow the writes above.
    if (isSimpleXyParamMode)
        for (int32_t index : layerSet)
            if (CError* e = sortSimpleXyLayer(index, true, -1, nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Puts the elements of a simple xy layer into order of x, with extraPoint inserted if given, and
// makes everything that names points by index follow them. Other modes, and layers without an xy
// parameter, are left alone.
CError* CControlSurfaceBase::sortSimpleXyLayer(int32_t index, bool sort, int32_t group,
                                               const double* extraPoint) {
    CControlSurfaceData* l = layer(index);
    if (!isSimpleXyParamMode || l == nullptr || l->uiParamXY == nullptr || !sort) return nullptr;
    int32_t count = 0, maximum = 0;
    if (CError* e = getPointCount(index, count, maximum, group)) return MQD_ANNOTATE(e, fullName());
    struct Entry {
        double x, y;
        int32_t old;
    };
    std::map<int64_t, Entry> byKey;
    auto enter = [&](double x, double y, int32_t old) {
        // The key is x in steps of 1/10000, and a taken key moves to the next free one, so no
        // point is lost when several share an x. Two points at 0.5 get 5000 and 5001 and keep
        // their order.
        int64_t key = int64_t(roundNearest(x * 10000.0));
        while (byKey.count(key) != 0)
            key++;
        byKey[key] = Entry{x, y, old};
    };
    for (int32_t k = 0; k < count; k++) {
        const CUIParamValue v = l->uiParamXY->getNormalizedValue(k, group);
        enter(v[0], v[1], k);
    }
    if (extraPoint != nullptr) {
        // The index -1 marks the extra point as new. It never equals a position in the list, so
        // adding it always counts as a change.
        enter(extraPoint[0], extraPoint[1], -1);
        count++;
    }
    // The new indices are worked out in copies. If pressedPoint were changed inside the loop, a
    // later entry whose old index equals the new value would move it a second time.
    CSurfacePairArray hover = hoverPairs, selected = selection, ends = segmentEnds;
    int32_t pressed = pressedPoint, hovered = hoverPoint;
    bool changed = false;
    std::map<int32_t, int32_t> moved; // old index -> new index
    CArray<CUIParamValue, 8> records;
    int32_t k = 0;
    for (const auto& [key, e] : byKey) {
        CUIParamValue r;
        r[0] = e.x;
        r[1] = e.y;
        records.append(r);
        CControlSurfacePoint* p = l->getPoint(k);
        p->x = convertAxisValue(0, index, e.x, false);
        p->y = convertAxisValue(1, index, e.y, false);
        if (e.old != k) changed = true;
        // Points at x 0.8 and 0.2 swap places, so moved holds 0 to 1 and 1 to 0. The pressed and
        // hovered point follow only during a point drag.
        if (e.old != -1 && e.old != k) {
            moved[e.old] = k;
            if (pointDrag.isActive) {
                if (pressedLayer == index && pressedPoint == e.old) pressed = k;
                if (hoverLayer == index && hoverPoint == e.old) hovered = k;
            }
        }
        k++;
    }
    // Runs after the loop, when the table of moves is complete, so each pair is translated exactly
    // once.
    for (CSurfacePairArray* list : {&hover, &selected, &ends})
        for (CSurfacePair& pair : *list)
            if (pair.layer == index)
                if (auto it = moved.find(pair.point); it != moved.end()) pair.point = it->second;
    // The layer's points have been refreshed by now, but with the order unchanged there is nothing
    // to write back to the parameter.
    if (!changed) return nullptr;
    pressedPoint = pressed;
    hoverPoint = hovered;
    hoverPairs = hover;
    selection = selected;
    segmentEnds = ends;
    if (pressedSegment >= 0 && pressedSegment < segments.count() && segmentEnds.count() == 2) {
        const CControlSurfaceSegment* s = segments[pressedSegment];
        // Remembers that the drawn segment, which dates from the last layout, no longer lists its
        // ends in the order of segmentEnds.
        isSegmentReordered = !(s->first == segmentEnds[0]) || !(s->second == segmentEnds[1]);
    }
    l->uiParamXY->setNormalizedValues(0, count, records.data(), true, group);
    return nullptr;
}

// --- Selection and hit testing ------------------------------------------------------------------------

bool CControlSurfaceBase::isLayerPickable(int32_t index) const {
    const CControlSurfaceData* l = layer(index);
    return l != nullptr && l->isPickable();
}

// Unlike the layer's own getPoint this one does not grow the list: a pair outside the layer's
// point count gives null, so it can be called with unchecked or outdated pairs.
CControlSurfacePoint* CControlSurfaceBase::getPoint(const CSurfacePair& pair) {
    if (!isValidPair(pair)) return nullptr;
    return layers[pair.layer]->getPoint(pair.point);
}

bool CControlSurfaceBase::isParamElementSelected(CUIParam* param, int32_t element) {
    // An empty selection counts as everything being selected.
    if (selection.isEmpty()) return true;
    for (int32_t i = 0; i < layers.count(); i++) {
        const CControlSurfaceData* l = layers[i];
        if ((l->uiParamXY == param || l->uiParamY == param) &&
            containsPair(selection, CSurfacePair{i, element}))
            return true;
    }
    return false;
}

void CControlSurfaceBase::setSelParam(CUIParam* param, double value) {
    CUIParamValue v;
    v[0] = value;
    param->setValue(0, v, -1);
}

// Empties both lists. With publish set, the current layer's selection parameter gets 0, which
// stands for no point, provided that it has a bridge.
void CControlSurfaceBase::clearSelection(bool publish) {
    selection.clear();
    secondarySelection.clear();
    if (publish)
        if (CControlSurfaceData* cur = layer(currentLayer);
            cur != nullptr && cur->uiParamSel != nullptr && cur->uiParamSel->getBridge() != nullptr)
            setSelParam(cur->uiParamSel, 0.0);
    isReadoutDirty = true;
    invalidate();
}

// Writes the selected point to the selection parameters. The current layer's parameter is set to 0
// only if the target layer does not use the same bridge; with a shared bridge the one write below
// already replaces the old value. The parameter counts from 1, so point 4 is written as 5.
void CControlSurfaceBase::publishSelection(const CSurfacePair& pair) {
    CControlSurfaceData* target = layer(pair.layer);
    CUIParam* targetSel = target != nullptr ? target->uiParamSel : nullptr;
    if (CControlSurfaceData* cur = layer(currentLayer); cur != nullptr && cur->uiParamSel != nullptr) {
        CParamBridge* bridge = cur->uiParamSel->getBridge();
        if (bridge != nullptr && (targetSel == nullptr || targetSel->getBridge() != bridge))
            setSelParam(cur->uiParamSel, 0.0);
    }
    if (targetSel != nullptr) setSelParam(targetSel, double(pair.point + 1));
}

void CControlSurfaceBase::selectPoint(const CSurfacePair& pair, bool clicked) {
    const CControlSurfaceData* l = layer(pair.layer);
    // Points of inactive layers and hidden points cannot be selected; the call then changes
    // nothing.
    if (l == nullptr || pair.point < 0 || pair.point >= l->pointCount || l->isInactive || l->arePointsHidden)
        return;
    if (!containsPair(selection, pair)) selection.append(pair);
    const int32_t at = secondarySelection.indexOf(pair);
    // secondarySelection holds the selected points that were clicked themselves. Selecting a point
    // in another way, such as through its segment, takes it out of that list but keeps it
    // selected.
    if (!clicked) {
        if (at >= 0) secondarySelection.removeAt(at);
    } else if (at < 0) {
        secondarySelection.append(pair);
    }
}

int32_t CControlSurfaceBase::findDrawnPoint(double x, double y, bool editableOnly, bool byXOnly) {
    int32_t best = -1;
    double bestDistance = 1e10;
    // Runs from the last drawn point to the first and accepts only a smaller distance, so at equal
    // distance the later one wins. The result is an index into drawnPoints, not a point number.
    for (int32_t i = drawnPoints.count() - 1; i >= 0; i--) {
        const CDrawnPoint* d = drawnPoints[i];
        if (editableOnly && !isLayerPickable(d->layer)) continue;
        double distance = 0.0;
        if (byXOnly) {
            // Searching by x alone ignores the hit rectangles, so it finds the nearest point at
            // any distance.
            distance = std::fabs(d->centerX - x);
        } else {
            if (!(x >= d->hitX && x < d->hitX + d->hitWidth && y >= d->hitY && y < d->hitY + d->hitHeight))
                continue;
            distance = std::hypot(x - d->centerX, y - d->centerY);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int32_t CControlSurfaceBase::findSegment(double x, double y, bool editableOnly) {
    // The segments are stored with the area's origin included and the pointer comes relative to
    // it, so the origin is added here.
    const double px = x + (area != nullptr ? area->totalRect.x : 0.0);
    const double py = y + (area != nullptr ? area->totalRect.y : 0.0);
    int32_t best = -1;
    // A segment is hit only closer than 6 pixels, and at equal distance the first one wins.
    double bestDistance = 6.0;
    for (int32_t i = 0; i < segments.count(); i++) {
        const CControlSurfaceSegment* s = segments[i];
        if (editableOnly && !isLayerPickable(s->first.layer)) continue;
        const double ax = px - s->x1, ay = py - s->y1;
        const double bx = px - s->x2, by = py - s->y2;
        const double dx = s->x2 - s->x1, dy = s->y2 - s->y1;
        double distance = 1e10;
        const double toA = std::hypot(ax, ay);
        // Within 12 pixels of either end the segment cannot be hit, which leaves that space to the
        // points. Beyond the ends the distance is at least 12 and never beats the limit of 6, so
        // only the perpendicular case can win.
        if (toA >= 12.0 && std::hypot(bx, by) >= 12.0) {
            const double t = ax * dx + ay * dy;
            const double length2 = dx * dx + dy * dy;
            if (t <= 0.0)
                distance = toA;
            else if (t >= length2)
                distance = std::hypot(bx, by);
            else if (length2 > kEpsilon)
                distance = std::fabs(ax * dy - ay * dx) / std::sqrt(length2);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Returns how far along the segment a position lies, from 0 at the first end to 1 at the second,
// and stores the nearest point on it. On a segment from (0, 0) to (100, 0) in an area at the
// origin, (30, 5) gives the point (30, 0) and the result 0.3.
double CControlSurfaceBase::segmentPosition(double x, double y, int32_t index, double* point) {
    const CControlSurfaceSegment* s = segments.valueAt(index, nullptr);
    if (s == nullptr) return 0.0;
    const double ox = area != nullptr ? area->totalRect.x : 0.0;
    const double oy = area != nullptr ? area->totalRect.y : 0.0;
    const double ax = s->x1 - ox, ay = s->y1 - oy;
    const double dx = s->x2 - s->x1, dy = s->y2 - s->y1;
    const double t = (x - ax) * dx + (y - ay) * dy;
    const double length2 = dx * dx + dy * dy;
    // Beside the segment's ends the point is left as the caller passed it and the fraction is
    // measured from there, so the caller has to fill it in beforehand.
    if (t > 0.0 && t < length2 && length2 > kEpsilon && point != nullptr) {
        point[0] = ax + dx * (t / length2);
        point[1] = ay + dy * (t / length2);
    }
    const double length = std::sqrt(length2);
    if (length < 0.001 || point == nullptr) return 0.0;
    return std::hypot(point[0] - ax, point[1] - ay) / length;
}

// Selects the point under the pointer or, where there is none, the segment with both its ends.
// Nothing here clears the selection, so a hit is added to what is already selected. Without drawn
// points the segments are not tested either.
CError* CControlSurfaceBase::hitTestAndSelect(double x, double y, bool toggle, bool editableOnly) {
    isReadoutDirty = true;
    invalidate();
    if (drawnPoints.isEmpty()) return nullptr;
    const int32_t hit = findDrawnPoint(x, y, editableOnly, false);
    if (hit >= 0) {
        const CSurfacePair pair{drawnPoints[hit]->layer, drawnPoints[hit]->point};
        // Toggling a selected point removes it from both lists. If it is the current point, its
        // selection parameter is set to 0 as well, so that the parameter does not go on naming it.
        if (toggle && containsPair(selection, pair)) {
            if (pair.layer == currentLayer && pair.point == currentPoint)
                if (CControlSurfaceData* cur = layer(currentLayer);
                    cur != nullptr && cur->uiParamSel != nullptr && cur->uiParamSel->getBridge() != nullptr)
                    setSelParam(cur->uiParamSel, 0.0);
            selection.removeAt(selection.indexOf(pair));
            if (const int32_t at = secondarySelection.indexOf(pair); at >= 0) secondarySelection.removeAt(at);
            refreshSliders();
            return nullptr;
        }
        publishSelection(pair);
        selectPoint(pair, true);
        refreshSliders();
        return nullptr;
    }
    clickedSegment = findSegment(x, y, editableOnly);
    if (clickedSegment >= 0) {
        const CControlSurfaceSegment* s = segments[clickedSegment];
        // A segment drag starts with x locked at the offset the drag has now.
        pointDrag.isLockX = true;
        pointDrag.lockOffset.x = pointDrag.offset.x;
        selectPoint(s->first, false);
        selectPoint(s->second, false);
        // Keeps the ends in the direction of the drawn segment; getPressedPosition and
        // sortSimpleXyLayer compare against that order.
        segmentEnds.clear();
        segmentEnds.append(s->first);
        segmentEnds.append(s->second);
    }
    refreshSliders();
    return nullptr;
}

bool CControlSurfaceBase::isOverSelectedPoint(double x, double y) {
    // Each hit rectangle is tested, not just the nearest point, so a selected point counts even
    // when another lies over it.
    for (const CDrawnPoint* d : drawnPoints)
        if (x >= d->hitX && x < d->hitX + d->hitWidth && y >= d->hitY && y < d->hitY + d->hitHeight &&
            containsPair(selection, CSurfacePair{d->layer, d->point}))
            return true;
    return false;
}

void CControlSurfaceBase::updateHover(double x, double y) {
    hoverSegment = -1;
    const int32_t hit = findDrawnPoint(x, y, true, false);
    hoverPairs.clear();
    if (hit >= 0) {
        hoverLayer = drawnPoints[hit]->layer;
        hoverPoint = drawnPoints[hit]->point;
        hoverPairs.append(CSurfacePair{hoverLayer, hoverPoint});
    } else {
        hoverLayer = -1;
        hoverPoint = -1;
    }
    isReadoutDirty = true;
    invalidate();
    // A segment is looked for only where no point is hovered, so points take precedence. Slider
    // hover is worked out separately and can be set together with either.
    if (hoverPairs.isEmpty()) hoverSegment = findSegment(x, y, true);
    hoverSliderLayer = -1;
    hoverSliderPoint = -1;
    // The table has room for kMaxSliders entries while sliderCount may be larger, so the loop
    // stops at the smaller of the two.
    for (int32_t i = 0; i < std::min(sliderCount, int32_t(kMaxSliders)); i++) {
        const CSurfaceSliderEntry& s = sliderTable[i];
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) {
            hoverSliderLayer = s.pair.layer;
            hoverSliderPoint = s.pair.point;
            break;
        }
    }
}

bool CControlSurfaceBase::isInSelectionArea(double x, double y) const {
    Rect r = selectionArea;
    // The rectangle reaches 7 pixels further on each side, so 20 pixels of width count as 34. One
    // without any size is not enlarged, as it would otherwise catch the pointer in a 14 pixel
    // square.
    if (r.width >= 1e-5 && r.height >= 1e-5) {
        r.x -= 7.0;
        r.y -= 7.0;
        r.width += 14.0;
        r.height += 14.0;
    }
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Moves the selection one drawn point to the right or left across all layers, wrapping at both
// ends. Without a current point it starts with point 0 of the active layer.
void CControlSurfaceBase::selectNeighbour(int32_t step) {
    if (layers.isEmpty()) return;
    CSurfacePair target{activeLayer, 0};
    if (currentLayer != -1 && currentPoint != -1) {
        std::map<int64_t, CSurfacePair> byKey;
        for (const CDrawnPoint* d : drawnPoints) {
            // Points are sorted by whole pixel, and those in the same column take the next free
            // key: pixels 10, 10 and 40 give 10000, 10001 and 40000. The factor leaves 1000 places
            // before the next column.
            int64_t key = int64_t(d->pixelX) * 1000;
            while (byKey.count(key) != 0)
                key++;
            byKey[key] = CSurfacePair{d->layer, d->point};
        }
        CSurfacePairArray order;
        for (const auto& [key, pair] : byKey)
            order.append(pair);
        target = CSurfacePair{currentLayer, currentPoint};
        if (!order.isEmpty()) {
            // If the current point is not drawn, e stays -1: a step forward then gives 0, the
            // first point, and a step back gives -2, which wraps to the last.
            int32_t e = -1;
            for (int32_t i = 0; i < order.count(); i++)
                if (order[i] == target) e = i;
            e += step;
            if (e < 0) e = order.count() - 1;
            if (e >= order.count()) e = 0;
            target = order[e];
            if (!isValidPair(target)) {
                const CControlSurfaceData* active = layer(activeLayer);
                target.point = step < 1 ? (active != nullptr ? active->pointCount - 1 : -1) : 0;
            }
        }
    }
    selection.clear();
    secondarySelection.clear();
    isReadoutDirty = true;
    invalidate();
    selectPoint(target, false);
    publishSelection(target);
}

void CControlSurfaceBase::resetSliderPoint(double x, double y, bool withLinked) {
    // The reset applies to slider mode alone; in other modes the hover state is kept too.
    if (!isSliderMode) return;
    const int32_t hit = findDrawnPoint(x, y, true, false);
    if (hit >= 0) {
        const CSurfacePair pair{drawnPoints[hit]->layer, drawnPoints[hit]->point};
        if (isValidPair(pair)) {
            auto resetLayer = [&](const CControlSurfaceData* l) {
                for (int32_t i = 0; i < CControlSurfaceData::kValueParamCount; i++)
                    if (CUIParam* p = l->valueParam(i)) p->resetToDefault(pair.point, false, false, -1, 0);
            };
            const CControlSurfaceData* l = layers[pair.layer];
            resetLayer(l);
            if (withLinked) {
                const CControlSurfaceData* linked = layer(findLayerByName(l->linkedLayerName));
                // The linked layer resets the point with the same index, and only if it has that
                // many points.
                if (linked != nullptr && pair.point < linked->pointCount) resetLayer(linked);
            }
        }
    }
    // Done even when no point was hit.
    clearHover();
    hoverSliderLayer = -1;
    hoverSliderPoint = -1;
}

// Brings the stored slider states up to date with points, hover and selection. Outside slider mode
// this is just a request for a new layout.
void CControlSurfaceBase::refreshSliders() {
    if (!isSliderMode) {
        requestViewAreaUpdate();
        return;
    }
    // With equal counts the states are taken to belong to the same points, and only the sliders
    // that changed are repainted. A different count means that the set of points changed, so the
    // states are built anew and the area is laid out again.
    if (sliders.count() == drawnPoints.count()) {
        for (CSurfaceSliderState* s : sliders) {
            const CSurfacePair pair{s->layer, s->point};
            CControlSurfacePoint* p = getPoint(pair);
            if (p == nullptr) continue;
            const bool hovered = containsPair(hoverPairs, pair);
            const bool selected = containsPair(selection, pair);
            // A slider whose position and marks are unchanged is skipped, which avoids repainting
            // it.
            if (std::fabs(p->x - s->x) <= kEpsilon && std::fabs(p->y - s->y) <= kEpsilon &&
                hovered == s->isHovered && selected == s->isSelected)
                continue;
            s->isHovered = hovered;
            s->isSelected = selected;
            s->x = p->x;
            s->y = p->y;
            if (pair.point < sliderCount && pair.point < kMaxSliders) {
                isSliderCountDirty = true;
                const CSurfaceSliderEntry& e = sliderTable[pair.point];
                const double w = area != nullptr ? area->totalRect.width : 0.0;
                const double h = area != nullptr ? area->totalRect.height : 0.0;
                // The strip covers the slider's whole travel, from edge to edge of the area, so
                // both its old and its new place are repainted.
                if (layers[pair.layer]->isVertical)
                    invalidateRect(CAreaRect{e.x, 0.0, e.width, h});
                else
                    invalidateRect(CAreaRect{0.0, e.y, w, e.height});
            }
        }
        return;
    }
    sliders.clear();
    for (const CDrawnPoint* d : drawnPoints) {
        CSurfaceSliderState* s = sliders.appendNew();
        const CSurfacePair pair{d->layer, d->point};
        s->layer = pair.layer;
        s->point = pair.point;
        s->isHovered = containsPair(hoverPairs, pair);
        s->isSelected = containsPair(selection, pair);
        if (CControlSurfacePoint* p = getPoint(pair)) {
            s->x = p->x;
            s->y = p->y;
        }
    }
    requestViewAreaUpdate();
}

// Holds the updates of the value parameters of all editable layers. The isHolding check keeps a
// parameter from being held twice, for example when two layers share it or a second gesture starts
// before the first hold ends.
void CControlSurfaceBase::holdLayerParamUpdates() {
    for (const CControlSurfaceData* l : layers) {
        if (!l->isEditable) continue;
        for (int32_t i = 0; i < CControlSurfaceData::kValueParamCount; i++)
            if (CUIParam* p = l->valueParam(i); p != nullptr && !p->isHolding()) p->holdUpdates();
    }
}

} // namespace mqd
