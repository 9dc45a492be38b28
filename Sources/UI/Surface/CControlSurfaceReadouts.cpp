// The surface's cursor read-outs (published as its own attributes, which read-out views follow),
// the current band, the point labels, the selection kept per editing context, the point popup and
// the timer that releases the parameters' held updates after an edit.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Surface/SurfaceMath.h"
#include "Core/CValueList.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "UI/Views/CHIDInfo.h"

namespace mqd {

using surface::clamp01;
using surface::nearest;

namespace {

// Maps a position of 0 to 1 onto the range, undoing its power curve first. With min 0, max 10 and
// power 2, position 0.25 becomes 0.5 and gives 5. The range must not be null, and a logarithmic
// one needs min and max above 0.
double valueAtPosition(const CMinMax* range, double position) {
    // A power that is zero, negative or not finite counts as 1, which keeps the division below
    // defined.
    const double power =
        std::isfinite(range->scalePower) && range->scalePower > 0.0 ? range->scalePower : 1.0;
    if (std::fabs(power - 1.0) > CControlSurfaceBase::kEpsilon) position = std::pow(position, 1.0 / power);
    if (!range->isLog) return range->min + (range->max - range->min) * position;
    // Interpolates between the logarithms of the ends, so equal steps multiply the value equally:
    // from 20 to 20000, position 0.5 gives about 632.5, the geometric mean.
    return std::exp(std::log(range->max / range->min) * position + std::log(range->min));
}

CString oneDecimal(double v) {
    char text[64];
    // snprintf bounds the write, so a huge value is cut to the buffer instead of overrunning it.
    std::snprintf(text, sizeof text, "%.1f", v);
    return CString(text);
}

} // namespace

void CControlSurfaceBase::noteOf(double frequency, CString& name, int32_t& cents) {
    // A frequency of no note (zero, negative, not a number: a read-out at the edge of a range that
    // starts at 0, or a parameter that shows no frequency) names none; its note number would lie
    // outside the int32 range.
    if (!(frequency > 1e-6) || !std::isfinite(frequency)) {
        name = CString();
        cents = 0;
        return;
    }
    // The factor is 12 / ln 2, which makes s the distance from A4 (440 Hz) in semitones: 880 gives
    // 12 and 220 gives -12.
    const double s = std::log(frequency / 440.0) * 17.312340490667562;
    const int32_t n = nearest(s);
    // Brings n into 0 to 11 counted from A. C++ remainders take the sign of the dividend, so
    // negative notes need their own form: n = -1 gives 0 + 11 = 11, which is G#.
    const int32_t k = n >= 0 ? n % 12 : ((n + 1) % 12) + 11;
    static const char kLetters[] = "AABCCDDEFFGG";
    static const char kSharps[] = " #  # #  # #";
    char text[16];
    // Octave numbers change at C, three semitones above A, while integer division rounds toward
    // zero, hence the two offsets. n = 3 gives 12 / 12 + 4, so C5; n = -9 gives -11 / 12 + 4 = 4,
    // so C4; n = -10 gives -12 / 12 + 4 = 3, so B3.
    const int32_t octave = (n < 0 ? n - 2 : n + 9) / 12 + 4;
    std::snprintf(text, sizeof text, "%c%s%d", kLetters[k], kSharps[k] == '#' ? "#" : "", int(octave));
    name = CString(text);
    // What rounding to a note left over, from about -50 to 50: 442 Hz lies 0.0785 semitones above
    // A4 and reads as 8 cents.
    cents = nearest((s - n) * 100.0);
}

// Only the success of the position query matters here; the coordinates are thrown away.
bool CControlSurfaceBase::areReadoutsSuppressed() {
    double x = 0.0, y = 0.0;
    return isPointerOutside || !getMousePos(x, y, true) || isViewDragging;
}

// Gathers in a ReadoutSpot what the pointer refers to, then lets the three exporters publish from
// it. The order matters: the exporters move the cross-hairs and yield the height that
// alignReadouts needs, so the rectangles can be handed to the draw slots only at the end.
CError* CControlSurfaceBase::updateCursorReadouts() {
    // With no read-out wanted or no layers, the cross-hairs go and the attributes keep their last
    // values.
    if ((!isExportX && !isExportY && !isExportBw) || layers.isEmpty()) {
        clearDrawSlotRect(crosshairSlotV);
        clearDrawSlotRect(crosshairSlotH);
        return nullptr;
    }
    const CAreaRect total = area != nullptr ? area->totalRect : CAreaRect{};
    // Both lines start one pixel outside the area and are one pixel thick, so a line that no
    // exporter moves stays out of view.
    crosshairH = {0.0, -1.0, total.width, 1.0};
    crosshairV = {-1.0, 0.0, 1.0, total.height};
    ReadoutSpot spot;
    // The result may be ignored because areReadoutsSuppressed makes its own query and decides
    // whether the position is used.
    getMousePos(spot.x, spot.y, false);
    const bool suppressed = areReadoutsSuppressed();
    // Pixel centres run from 0 to size - 1, so a graph 201 pixels wide has a scale of 200. The
    // lower bound of 1.1 leaves at least 0.1 and keeps the later divisions away from zero.
    spot.scaleX = std::max(graphRect.width, 1.1) - 1.0;
    spot.scaleY = std::max(graphRect.height, 1.1) - 1.0;
    // A pressed segment outranks a hovered one, so a drag keeps reading its own position while the
    // pointer crosses other segments.
    if (pressedSegment >= 0) {
        double gx = 0.0, gy = 0.0;
        if (getPressedPosition(gx, gy)) {
            spot.x = gx;
            spot.y = gy;
            spot.scaleY += 1.0;
        }
    } else if (const CControlSurfaceSegment* s = segments.valueAt(hoverSegment, nullptr)) {
        // Over a segment the read-outs follow the pointer's foot on it.
        const double ax = s->x1 - total.x, ay = s->y1 - total.y;
        // Projects the pointer onto the segment. t stays multiplied by the squared length, so the
        // range test needs no division. For a segment from (0, 0) to (10, 0) and the pointer at
        // (4, 3), t is 40 of 100 and the foot is (4, 0).
        const double dx = s->x2 - s->x1, dy = s->y2 - s->y1;
        const double t = (spot.x - ax) * dx + (spot.y - ay) * dy, length2 = dx * dx + dy * dy;
        // A foot beyond either end, or a segment too short to divide by, gives the position (0, 0)
        // instead.
        if (t <= 0.0 || t >= length2 || length2 <= kEpsilon) {
            spot.x = 0.0;
            spot.y = 0.0;
        } else {
            spot.x = ax + dx * t / length2;
            spot.y = ay + dy * t / length2;
        }
    }
    // Picks the band by priority: the main point of an active sweep, then the point under the
    // pointer, then the current point, but that one only during a point drag.
    CSurfacePair band;
    if (sweep.isActive())
        band = sweep.mainPoint;
    else if (hoverLayer != -1 && hoverPoint != -1)
        band = {hoverLayer, hoverPoint};
    else if (currentLayer != -1 && currentPoint != -1 && pointDrag.isActive)
        band = {currentLayer, currentPoint};
    spot.hasBand = band.isSet();
    // Without a band the read-outs still need a layer for units and ranges, and take the active
    // one.
    spot.layerIndex = spot.hasBand ? band.layer : activeLayer;
    spot.layer = layer(spot.layerIndex);
    spot.point = spot.hasBand && spot.layer != nullptr ? spot.layer->getPoint(band.point) : nullptr;
    // While suppressed the exporters are skipped and the texts keep their last values; the hide
    // attributes written below tell the views not to show them.
    if (isExportX && !suppressed)
        if (CError* err = exportReadoutX(spot)) return MQD_ANNOTATE(err, fullName());
    // Filled by exportReadoutY and used by alignReadouts. Both calls stand under the same
    // condition, so the alignment never works from the initial 0.
    double e = 0.0;
    if (isExportY && !suppressed)
        if (CError* err = exportReadoutY(spot, total, e)) return MQD_ANNOTATE(err, fullName());
    if (isExportBw && !suppressed)
        if (CError* err = exportReadoutBw(spot)) return MQD_ANNOTATE(err, fullName());
    if (isExportY && !suppressed)
        if (CError* err = alignReadouts(e, total)) return MQD_ANNOTATE(err, fullName());
    for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum"})
        if (CError* err = setAttr(CString(name), int32_t(suppressed ? 1 : 0), true))
            return MQD_ANNOTATE(err, fullName());
    if (CError* err = exportCurrentBandReadouts()) return MQD_ANNOTATE(err, fullName());
    setDrawSlotRect(crosshairSlotV, crosshairH.x, crosshairH.y, crosshairH.width, crosshairH.height);
    setDrawSlotRect(crosshairSlotH, crosshairV.x, crosshairV.y, crosshairV.width, crosshairV.height);
    return nullptr;
}

// The x read-out: the vertical cross-hair, the value as the x parameter shows it (or in the
// layer's range), and the note of that value with its distance in cents.
CError* CControlSurfaceBase::exportReadoutX(const ReadoutSpot& spot) {
    CControlSurfaceData* l = spot.layer;
    // A band reports its stored position rather than the pointer's, so the read-out matches the
    // point even when the pointer is slightly off it.
    const double dx = spot.point != nullptr ? spot.point->x : (spot.x - graphRect.x) / spot.scaleX;
    crosshairV.x = graphRect.x + spot.scaleX * dx;
    double v = convertAxisValue(0, spot.layerIndex, dx, true);
    // Only a band's value is held to 0 to 1; that of a free pointer passes on as converted.
    if (spot.hasBand) v = clamp01(v);
    CString text;
    double f = 0.0;
    // The combined parameter comes before the separate one, and either counts only with a bridge,
    // since the bridge does the formatting. If neither qualifies, the layer's range is the
    // fallback.
    CUIParam* p = l == nullptr                                                      ? nullptr
                  : l->uiParamXY != nullptr && l->uiParamXY->getBridge() != nullptr ? l->uiParamXY
                  : l->uiParamX != nullptr && l->uiParamX->getBridge() != nullptr   ? l->uiParamX
                                                                                    : nullptr;
    if (p != nullptr) {
        p->getBridge()->formatNormalized(text, v, 0, -1);
        // The note needs a plain number, not the formatted text. Without parameter or range f
        // stays 0, for which noteOf gives an empty name and 0 cents.
        f = p->getDisplayNumber(v, 0);
    } else if (l != nullptr && l->minMaxX != nullptr) {
        f = valueAtPosition(l->minMaxX, v);
        text = oneDecimal(f);
    }
    CString note;
    int32_t cents = 0;
    noteOf(f, note, cents);
    if (CError* err = setAttribute(CString("curpos-x"), text, true)) return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttribute(CString("curpos-note"), note, true)) return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttribute(CString("curpos-detone"), CString::fromInt(cents), true))
        return MQD_ANNOTATE(err, fullName());
    return nullptr;
}

// The y read-out: the horizontal cross-hair, the value as the y parameter shows it (only while
// gains are shown or Ctrl is held), and the value on the alternative y scale. `e` is the height
// read (0 at the bottom, 1 at the top).
CError* CControlSurfaceBase::exportReadoutY(const ReadoutSpot& spot, const CAreaRect& total, double& e) {
    CControlSurfaceData* l = spot.layer;
    const CControlSurfacePoint* point = spot.point;
    const double sy = spot.scaleY;
    // Pixels grow downward and values upward, hence the inversion. With the graph at y = 10 and a
    // scale of 200, a pointer at 60 reads 1 - 50 / 200 = 0.75.
    e = point != nullptr ? point->y : 1.0 - (spot.y - graphRect.y) / sy;
    // An anchor point's line sits at a fixed 15 layout units above the graph's lower edge,
    // whatever its y value: 30 pixels at a UI scale of 2. For other points the line is the inverse
    // of the formula above.
    crosshairH.y = point != nullptr && point->kind == CControlSurfacePoint::kKindAnchor
                       ? graphRect.y - 15.0 * layoutUIScale() + sy
                       : graphRect.y + (1.0 - e) * sy;
    double v = convertAxisValue(1, spot.layerIndex, e, true);
    if (spot.hasBand) v = clamp01(v);
    CString text;
    // In the combined parameter y is component 1, while a separate y parameter has its value in
    // component 0.
    if (l != nullptr && l->uiParamXY != nullptr && l->uiParamXY->getBridge() != nullptr)
        l->uiParamXY->getBridge()->formatNormalized(text, v, 1, -1);
    else if (l != nullptr && l->uiParamY != nullptr && l->uiParamY->getBridge() != nullptr)
        l->uiParamY->getBridge()->formatNormalized(text, v, 0, -1);
    else if (l != nullptr && l->minMaxY != nullptr)
        text = oneDecimal(valueAtPosition(l->minMaxY, v));
    CString alt;
    CView* altView = scrollerBaseViewYAlt.get();
    // The second scale belongs to another view that may be gone or have no area yet; the text then
    // stays empty.
    if (l != nullptr && l->minMaxYAlt != nullptr && altView != nullptr && altView->area != nullptr) {
        const CAreaRect& at = altView->area->totalRect;
        double h = 0.0;
        if (point != nullptr) {
            // Moves the point's height from this view's coordinates into the other view's. A point
            // at 50 here, with the areas starting at 100 and 120, lies at 50 + 100 - 120 = 30
            // there. A free pointer is asked for in that view directly.
            h = graphRect.y + sy * (1.0 - point->y) + total.y - at.y;
        } else {
            double ax = 0.0;
            altView->getMousePos(ax, h, false);
        }
        const double height = at.height - 1.0;
        // A view one pixel high would divide by zero and reads as position 0. Heights above or
        // below the view are held to the ends of the scale.
        const double position = std::fabs(height) <= kEpsilon ? 0.0 : clamp01(1.0 - h / height);
        alt = oneDecimal(valueAtPosition(l->minMaxYAlt, position));
    }
    const CHIDInfo* hid = getWindowSharedData();
    const bool shown = isGainShown || (hid != nullptr && hid->isCtrl);
    // Blanking the text also drives the opacity below to 0. The alternative value is not affected
    // by this switch.
    if (!shown) text = CString();
    if (CError* err = setAttribute(CString("curpos-y"), text, true)) return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttr(CString("curpos-y-opacity"), text.isEmpty() ? 0.0 : 1.0, true))
        return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttribute(CString("curpos-y-alt"), alt, true)) return MQD_ANNOTATE(err, fullName());
    return nullptr;
}

// The band-width read-out of the band under the pointer.
CError* CControlSurfaceBase::exportReadoutBw(const ReadoutSpot& spot) {
    CString text;
    // spot.point is set only when spot.layer is, so the layer needs no test of its own. Without a
    // band the text stays empty and the opacity becomes 0.
    if (spot.point != nullptr && spot.layer->uiParamBW != nullptr &&
        spot.layer->uiParamBW->getBridge() != nullptr)
        spot.layer->uiParamBW->getBridge()->formatNormalized(text, spot.point->bandwidth, 0, -1);
    if (CError* err = setAttribute(CString("curpos-bw"), text, true)) return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttr(CString("curpos-bw-opacity"), text.isEmpty() ? 0.0 : 1.0, true))
        return MQD_ANNOTATE(err, fullName());
    return nullptr;
}

// The read-outs flip between above and below the pointer when they come within 30 pixels of the
// visible part's edge at height `e`.
CError* CControlSurfaceBase::alignReadouts(double e, const CAreaRect& total) {
    // Any alignment other than "bottom" is treated as top.
    const bool bottom = getAttributeString(CString("curpos-alignment")) == "bottom";
    const double m = (1.0 - e) * total.height + total.y;
    const CAreaRect clip = lastClipRect;
    const char* next = nullptr;
    // Each side has its own threshold, so between them the present alignment holds and does not
    // flicker. With a visible part from 0 to 400, "bottom" turns to "top" beyond 370 and goes back
    // only below 30.
    if (bottom && m > clip.y - 30.0 + clip.height)
        next = "top";
    else if (!bottom && m < clip.y + 30.0)
        next = "bottom";
    if (next != nullptr)
        if (CError* err = setAttribute(CString("curpos-alignment"), CString(next), true))
            return MQD_ANNOTATE(err, fullName());
    return nullptr;
}

// Which values the read-out views show for the current band (those of the active layer, or those
// of another layer) and its label colour.
CError* CControlSurfaceBase::exportCurrentBandReadouts() {
    // The count is asked for afresh because the current point may outlast a reduction of the
    // layer's points. An invalid band hides both groups of values.
    bool valid = false;
    if (currentLayer != -1 && currentPoint != -1 && layer(currentLayer) != nullptr) {
        int32_t count = 0, maximum = 0;
        if (CError* err = getPointCount(currentLayer, count, maximum)) return MQD_ANNOTATE(err, fullName());
        valid = currentPoint < count;
    }
    const bool active = valid && currentLayer == activeLayer;
    const bool other = valid && currentLayer != activeLayer;
    if (CError* err = setAttr(CString("curpos-hide-values"), int32_t(active ? 0 : 1), true))
        return MQD_ANNOTATE(err, fullName());
    if (CError* err = setAttr(CString("curpos-hide-td-values"), int32_t(other ? 0 : 1), true))
        return MQD_ANNOTATE(err, fullName());
    // The colour comes from the first drawn point that matches. If the band is not drawn, the
    // attribute keeps its previous colour.
    if (active || other)
        for (const CDrawnPoint* d : drawnPoints)
            if (d->layer == currentLayer && d->point == currentPoint) {
                if (CError* err = setAttribute(CString("curpos-active-color"), d->label, true))
                    return MQD_ANNOTATE(err, fullName());
                break;
            }
    return nullptr;
}

// Makes the pair current, publishes its point index and selects it; an invalid pair clears the
// band and publishes -1. Redrawing is requested only when the band really changed, though a valid
// pair is selected again each time.
CError* CControlSurfaceBase::setCurrentBand(const CSurfacePair& pair) {
    const CSurfacePair before{currentLayer, currentPoint};
    if (isValidPair(pair)) {
        currentLayer = pair.layer;
        currentPoint = pair.point;
        if (CError* e = setAttr(CString("curpos-band-sel"), pair.point, true))
            return MQD_ANNOTATE(e, fullName());
        selectPoint(pair, false);
    } else {
        if (CError* e = setAttr(CString("curpos-band-sel"), int32_t(-1), true))
            return MQD_ANNOTATE(e, fullName());
        currentLayer = -1;
        currentPoint = -1;
    }
    if (!(before == CSurfacePair{currentLayer, currentPoint})) requestViewAreaUpdate();
    return nullptr;
}

// Publishes the hovered point, or else the current one, if its filter mode rounds to more than 0,
// and -1 otherwise. `force` skips the mode test only: an invalid pair or a layer without a filter
// mode parameter still gives -1.
CError* CControlSurfaceBase::updateCurrentGraphPoint(bool force) {
    const CSurfacePair pair = hoverLayer != -1 && hoverPoint != -1 ? CSurfacePair{hoverLayer, hoverPoint}
                                                                   : CSurfacePair{currentLayer, currentPoint};
    int32_t value = -1;
    if (isValidPair(pair) && layers[pair.layer]->uiParamFilterMode != nullptr) {
        const int32_t mode = nearest(layers[pair.layer]->uiParamFilterMode->getValue(pair.point)[0]);
        if (mode > 0 || force) value = pair.point;
    }
    if (CError* e = setAttr(CString("current-graph-point"), value, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CString CControlSurfaceBase::getPointLabel(const CSurfacePair& pair) {
    if (sweep.holds(pair)) return CString();
    if (!isValidPair(pair)) return CString();
    CControlSurfaceData* l = layers[pair.layer];
    // Whichever position parameter exists supplies the group. Points outside the group limit or
    // the point limit get no label.
    CUIParam* p = l->uiParamX != nullptr ? l->uiParamX : l->uiParamY != nullptr ? l->uiParamY : l->uiParamXY;
    if (p == nullptr || p->currentGroup() < 0 || p->currentGroup() >= maxPointNumberShownGroups ||
        pair.point >= maxPointNumberShown)
        return CString();
    // Labels are consecutive characters from the layer's base: base 65 with point 3 gives "D".
    const char text[2] = {char(l->getPoint(pair.point)->labelBase + pair.point), 0};
    return CString(text);
}

void CControlSurfaceBase::switchSelectionContext() {
    if (readoutGroupText == selectionContextText) return;
    // The outgoing selection is saved under the old key before the key changes; swapping these
    // steps would store it under the new context. A context seen for the first time starts with
    // empty lists.
    selectionContexts[selectionContextText] = selection;
    secondarySelectionContexts[selectionContextText] = secondarySelection;
    selectionContextText = readoutGroupText;
    auto it = selectionContexts.find(selectionContextText);
    selection = it != selectionContexts.end() ? it->second : CSurfacePairArray();
    auto it2 = secondarySelectionContexts.find(selectionContextText);
    secondarySelection = it2 != secondarySelectionContexts.end() ? it2->second : CSurfacePairArray();
    // Points may have gone while the context was away, so pairs that are no longer valid are
    // dropped. Going backwards keeps the indexes still to be visited right after a removal.
    for (CSurfacePairArray* list : {&selection, &secondarySelection})
        for (int32_t i = list->count() - 1; i >= 0; i--)
            if (!isValidPair((*list)[i])) list->removeAt(i);
}

// --- Point popup and held updates ----------------------------------------------------------------------

CError* CControlSurfaceBase::openPointPopup(double x, double y) {
    if (isSliderMode || isSimpleXyParamMode || drawnPoints.isEmpty()) return nullptr;
    // Everything that can refuse the popup is tested before the selection is touched, so a click
    // that opens nothing leaves it as it was.
    const int32_t hit = findDrawnPoint(x, y, true, false);
    if (hit < 0) return nullptr;
    CControlSurfaceData* picked = layers[drawnPoints[hit]->layer];
    if (picked->filterModeValueList.isEmpty()) return nullptr;
    // Emptied first so that the hit test below decides alone what the popup applies to.
    selection.clear();
    secondarySelection.clear();
    if (CControlSurfaceData* cur = layer(currentLayer);
        cur != nullptr && cur->uiParamSel != nullptr && cur->uiParamSel->getBridge() != nullptr)
        setSelParam(cur->uiParamSel, 0.0);
    isReadoutDirty = true;
    invalidate();
    // Must come before the popup attributes are filled in, since the preselected item is read from
    // the resulting selection.
    if (CError* e = hitTestAndSelect(x, y, false, true)) return MQD_ANNOTATE(e, fullName());
    isPopupOpening = true;
    popupX = x;
    popupY = y;
    popupLayer = drawnPoints[hit]->layer;
    const CAreaRect total = area != nullptr ? area->totalRect : CAreaRect{};
    const double scale = layoutUIScale();
    CAttrMap a;
    a.setText("popup-tag", getAttributeString(CString("popup-list-tag")));
    a.setInt("is-manual-coords", 1);
    a.setInt("is-popup-toggle-always-create", 1);
    // Adds the area's origin and converts pixels to layout units: x = 150 in an area starting at
    // 50, with a scale of 2, gives 100.
    a.setDouble("shift-x", (x + total.x) / scale);
    a.setDouble("shift-y", (y + total.y) / scale);
    a.setText("popup-inner-border", CString("LR6"));
    a.setText("popup-text-source", picked->filterModeValueList);
    // An item is preselected only for exactly one point, as several could have different modes.
    if (selection.count() == 1) {
        const CSurfacePair& s = selection[0];
        CControlSurfaceData* l = layer(s.layer);
        auto* list = l != nullptr && l->uiParamFilterMode != nullptr
                         ? dynamic_cast<CValueList*>(findObject(l->filterModeValueList))
                         : nullptr;
        if (list != nullptr)
            a.setInt("selected-item",
                     nearest(l->uiParamFilterMode->getValue(s.point)[0]) + list->fixedCount());
    }
    if (CError* e = runEvent(CString("popup-toggle"), a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Creates a fresh timer child each time and listens for its tick. The old one is released first,
// which also frees the child name before it is used again.
CError* CControlSurfaceBase::restartUnholdTimer() {
    // A restart within the interval releases what the parameters held at once.
    if (unholdTimer != nullptr)
        if (CError* e = releaseHeldUpdates()) return MQD_ANNOTATE(e, fullName());
    CAttrMap initial;
    initial.setDouble("interval", 0.2);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("unhold-timer"),
                                true, &initial))
        return MQD_ANNOTATE(e, fullName());
    unholdTimer = timer;
    listenObject(unholdTimer->fullName(), CString("tick"), CString("unhold-timer"));
    return nullptr;
}

// Also works without a timer, when it only flushes. The listener is removed while the timer still
// exists, because its full name is needed for that, and the pointer is cleared before the flushing
// starts.
CError* CControlSurfaceBase::releaseHeldUpdates() {
    if (unholdTimer != nullptr) {
        unlistenObject(unholdTimer->fullName(), CString("tick"));
        unholdTimer->notifyReleaseChildBridged();
        unholdTimer = nullptr;
    }
    for (const CControlSurfaceData* l : layers) {
        // Layers that can't be edited are skipped. An error stops the loop, leaving the parameters
        // after it unflushed with the timer already gone.
        if (!l->isEditable) continue;
        for (int32_t i = 0; i < CControlSurfaceData::kValueParamCount; i++)
            if (CUIParam* p = l->valueParam(i))
                if (CError* e = p->flushHeldUpdates()) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

} // namespace mqd
