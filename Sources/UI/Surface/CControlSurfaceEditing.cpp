// The surface's edits that change the number or the kind of a layer's points: adding, removing,
// resetting a simple-xy point's height, switching a band's filter off and on, and switching a layer
// between point editing and freeform drawing. Each edit writes the layer's UI parameters and names
// its undo step; the points follow from the parameters.
#include <algorithm>
#include <cmath>

#include "Filters/CSplineTable.h"
#include "Core/CError.h"
#include "UI/Surface/SurfaceMath.h"
#include "UI/Params/CUIParam.h"
#include "UI/Surface/CControlSurfaceBase.h"

namespace mqd {

using surface::clamp01;
using surface::nearest;

namespace {

// Single-value parameters use element 0 only; the x and y pair of uiParamXY sits in elements 0 and
// 1.
CUIParamValue record(double v0, double v1 = 0.0) {
    CUIParamValue v;
    v[0] = v0;
    v[1] = v1;
    return v;
}

} // namespace

// Drops the point hover only; hoverSegment and the slider hover keep their values.
void CControlSurfaceBase::clearHover() {
    hoverPairs.clear();
    hoverLayer = -1;
    hoverPoint = -1;
    isReadoutDirty = true;
    invalidate();
}

int32_t CControlSurfaceBase::autoFilterType(int32_t index, double x) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return 0;
    CUIParam* p = isSimpleXyParamMode ? l->uiParamXY : l->uiParamX;
    if (p == nullptr) return 0;
    const int32_t n = nearest(p->getDisplayNumber(convertAxisValue(0, index, x, true), 0));
    for (const CSurfaceAutoType* t : addBandAutoTypes)
        if (t->from <= n && n <= t->to) return t->type;
    return 0;
}

// x and y are view pixels here, not display positions. Hover and selection are cleared before the
// remaining checks, so they are lost even when the point is then refused.
CError* CControlSurfaceBase::addPoint(int32_t index, double x, double y, bool forSweep, int32_t group) {
    lastAddedLayer = -1;
    lastAddedPoint = -1;
    CControlSurfaceData* l = layer(index);
    if (l == nullptr) return nullptr;
    if (l->uiParamCount == nullptr && !isSimpleXyParamMode) return nullptr;
    clearHover();
    clearSelection(true);
    const double nx = fromPixelX(x), ny = fromPixelY(y);
    int32_t n = 0;
    if (isSimpleXyParamMode && !forSweep) {
        // Points go strictly between the first and the last point; a layer needs two of them.
        if (l->pointCount < 2 || l->uiParamXY == nullptr) return nullptr;
        const double firstX = l->getPoint(0)->x, lastX = l->getPoint(l->pointCount - 1)->x;
        // The margin keeps the new point off both ends: with ends at 0 and 1, a click at 0.0005 is
        // refused and one at 0.5 is accepted.
        if (nx < firstX + 0.001 || nx > lastX - 0.001) return nullptr;
        int32_t maximum = 0;
        if (CError* e = getPointCount(index, n, maximum, group)) return MQD_ANNOTATE(e, fullName());
        const double extra[2] = {clamp01(convertAxisValue(0, index, nx, true)),
                                 clamp01(convertAxisValue(1, index, ny, true))};
        undo.addUIParam(l->uiParamXY);
        if (CError* e = sortSimpleXyLayer(index, true, group, extra)) return MQD_ANNOTATE(e, fullName());
    } else {
        if (l->uiParamCount == nullptr) return nullptr;
        // The old count is the index of the new element: with 3 points, the values go to element 3
        // and the count becomes 4.
        n = nearest(l->uiParamCount->getValue(0, group)[0]);
        // The count comes last, so the new element's values are written before the count includes
        // it.
        for (CUIParam* p : {l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn, l->uiParamFilterMode,
                            l->uiParamPrevFilterMode, l->uiParamCount}) {
            if (p == nullptr) continue;
            if (!forSweep) undo.addUIParam(p);
            if (p == l->uiParamCount) {
                p->setValue(0, record(p->getValue(0, group)[0] + 1.0), group);
            } else if (p == l->uiParamX) {
                p->setNormalizedValue(n, record(clamp01(convertAxisValue(0, index, nx, true))), group);
            } else if (p == l->uiParamY) {
                p->setNormalizedValue(n, record(clamp01(convertAxisValue(1, index, ny, true))), group);
            } else if (p == l->uiParamFilterMode && l->uiParamX != nullptr) {
                // A sweep with its own filter mode imposes it on the band; -1 means it has none,
                // and the band's position decides as for a normal add.
                const int32_t type =
                    forSweep && sweep.filterMode != -1 ? sweep.filterMode : autoFilterType(index, nx);
                p->setValue(n, record(double(type)), group);
            } else if (p == l->uiParamBW && forSweep) {
                p->setValue(n, record(sweep.rememberedBandwidth), group);
            } else {
                p->setNormalizedValue(n, record(p->getDefaultNormalized(n, 0)), group);
            }
        }
        if (!forSweep) {
            undo.submit(CString("Control point add"));
            if (l->uiParamBW != nullptr) l->uiParamBW->resetToDefault(n, false, true, -1, -1);
        }
        if (l->uiParamDyn != nullptr) l->uiParamDyn->resetToDefault(n, false, true, -1, -1);
    }
    // Only parameters were written above; this brings the layer's points in line with them before
    // the new point is selected.
    reloadLayer(index);
    if (!isSimpleXyParamMode) publishSelection(CSurfacePair{index, n});
    if (CError* e = updateSliders()) return MQD_ANNOTATE(e, fullName());
    // Set only at the very end, so after any refusal or error both fields still read -1.
    lastAddedLayer = index;
    lastAddedPoint = n;
    return nullptr;
}

// Simple-xy layers close the gap by shifting the later points down. Other layers copy the last
// element into the gap, so the former last point takes over the removed index: removing 1 of 4
// points moves element 3 to index 1 and leaves a count of 3.
CError* CControlSurfaceBase::removePoint(const CSurfacePair& pair, bool forSweep, int32_t group) {
    clearHover();
    clearSelection(true);
    CControlSurfaceData* l = layer(pair.layer);
    if (l == nullptr || pair.point < 0) return nullptr;
    // A sweep layer is handled by its count parameter even in simple-xy mode.
    const bool simple = isSimpleXyParamMode && !sweep.isSweepLayer(pair.layer);
    int32_t count = 0;
    if (simple) {
        // The end points are never removed, as addPoint needs both to place points between; they
        // get their default height back instead.
        if (pair.point == 0 || pair.point == l->pointCount - 1) {
            if (CError* e = resetPointY(pair)) return MQD_ANNOTATE(e, fullName());
            return nullptr;
        }
        int32_t maximum = 0;
        if (CError* e = getPointCount(pair.layer, count, maximum, group)) return MQD_ANNOTATE(e, fullName());
    } else {
        if (l->uiParamCount == nullptr) return nullptr;
        count = nearest(l->uiParamCount->getValue(0, group)[0]);
    }
    // Rejects an outdated index, and also an empty layer, so count - 1 below cannot be negative.
    if (pair.point >= count) return nullptr;
    // A sweep with a set filter mode removes a band only while the band still has that mode.
    if (forSweep && sweep.filterMode != -1 && l->uiParamFilterMode != nullptr &&
        nearest(l->uiParamFilterMode->getValue(pair.point, group)[0]) != sweep.filterMode)
        return nullptr;
    CArray<CUIParamValue, 8> records;
    for (CUIParam* p : {l->uiParamXY, l->uiParamX, l->uiParamY, l->uiParamBW, l->uiParamDyn,
                        l->uiParamFilterMode, l->uiParamPrevFilterMode, l->uiParamCount}) {
        if (p == nullptr) continue;
        if (!forSweep) undo.addUIParam(p);
        if (simple) {
            records.clear();
            // With 5 points and index 2 removed, old elements 0, 1, 3, 4 are written to 0..3,
            // which keeps their order.
            for (int32_t i = 0; i < count; i++)
                if (i != pair.point) records.append(p->getNormalizedValue(i, group));
            p->setNormalizedValues(0, count - 1, records.data(), true, group);
        } else if (p == l->uiParamCount) {
            p->setValue(0, record(double(std::max(0, count - 1))), group);
        } else {
            p->setNormalizedValue(pair.point, p->getNormalizedValue(count - 1, group), group);
        }
    }
    if (!forSweep) undo.submit(CString("Control point remove"));
    reloadLayer(pair.layer);
    return nullptr;
}

CError* CControlSurfaceBase::resetPointY(const CSurfacePair& pair) {
    if (!isSimpleXyParamMode || !isValidPair(pair) || layers[pair.layer]->uiParamXY == nullptr)
        return nullptr;
    CControlSurfaceData* l = layers[pair.layer];
    // Element 1 is the height. The default is in parameter units, so it is converted back to a
    // display position before it is stored in the point.
    const double d = l->uiParamXY->getDefaultNormalized(pair.point, 1);
    l->getPoint(pair.point)->y = clamp01(convertAxisValue(1, pair.layer, d, false));
    queuePointUpdate(pair);
    if (CError* e = flushPointUpdates()) return MQD_ANNOTATE(e, fullName());
    clearSelection(true);
    clearHover();
    requestViewAreaUpdate();
    return nullptr;
}

void CControlSurfaceBase::queuePointUpdate(const CSurfacePair& pair) {
    // The set absorbs repeats: a point queued several times before a flush is held once.
    dirtyPoints[pair.layer].insert(pair.point);
}

// Switching off saves the type in the previous-mode parameter and writes 0; switching on restores
// it. Type 3 becomes 0 with 3 remembered, and the next toggle brings 3 back. With onlyEnable, a
// band that is already on keeps its type.
void CControlSurfaceBase::toggleFilterType(const CSurfacePair& pair, bool onlyEnable, bool submitUndo) {
    CControlSurfaceData* l = layer(pair.layer);
    if (l == nullptr || pair.point < 0 || l->uiParamFilterMode == nullptr ||
        l->uiParamPrevFilterMode == nullptr)
        return;
    CUIParam* f = l->uiParamFilterMode;
    CUIParam* p = l->uiParamPrevFilterMode;
    const int32_t type = nearest(f->getValue(pair.point)[0]);
    const int32_t previous = nearest(p->getValue(pair.point)[0]);
    undo.addUIParam(f);
    if (type != 0) {
        if (onlyEnable) return;
        undo.addUIParam(p);
        // The type must be saved before the next line overwrites it with 0.
        p->setValue(pair.point, record(f->getValue(pair.point)[0]));
        f->setValue(pair.point, record(0.0));
    } else {
        // Without a remembered type the band's position chooses one; if no range matches, that is
        // 0 and the band stays off.
        if (previous != 0)
            f->setValue(pair.point, record(p->getValue(pair.point)[0]));
        else
            f->setValue(pair.point, record(double(autoFilterType(pair.layer, l->getPoint(pair.point)->x))));
        if (CError* e = updateCurrentGraphPoint(true)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    // Without submitUndo the parameters stay joined to the open transaction, and submitting is
    // left to the caller.
    if (submitUndo) undo.submit(CString("Filter type change"));
}

// Turning it on resamples the curve to evenly spaced points; turning it off thins them out. The
// round trip does not bring back the original points.
CError* CControlSurfaceBase::setFreeformDrawing(int32_t index, bool on) {
    CControlSurfaceData* l = layer(index);
    if (l == nullptr || l->isFreeformDrawing == on) return nullptr;
    // Set before the parameter is written, so a nested call with the same value returns at the
    // check above.
    l->isFreeformDrawing = on;
    requestViewAreaUpdate();
    clearSelection(true);
    if (l->uiParamXY != nullptr) undo.addUIParam(l->uiParamXY);
    if (l->uiParamFreeformDrawing != nullptr) {
        undo.addUIParam(l->uiParamFreeformDrawing);
        l->uiParamFreeformDrawing->setValue(0, record(on ? 1.0 : 0.0));
    }
    int32_t count = 0, maximum = 0;
    if (CError* e = getPointCount(index, count, maximum)) return MQD_ANNOTATE(e, fullName());
    if (l->uiParamXY != nullptr) {
        CArray<double, 8> xs, ys;
        for (int32_t i = 0; i < count; i++) {
            const CUIParamValue v = l->uiParamXY->getNormalizedValue(i);
            xs.append(v[0]);
            ys.append(v[1]);
        }
        CArray<CUIParamValue, 8> records;
        if (on) {
            // At least two rows, so the spacing i / (m - 1) is defined.
            const int32_t m = std::max(2, l->freeformPointCount);
            CSplineTable table;
            table.build(m, 0.5, false);
            CArray<double, 8> heights;
            heights.resize(m);
            // Only heights are taken from the old curve; x is generated anew in even steps, so m =
            // 5 gives 0, 0.25, 0.5, 0.75 and 1.
            table.resample(xs.data(), ys.data(), count, heights.data(), m, 0.0);
            for (int32_t i = 0; i < m; i++)
                records.append(record(double(i) / double(m - 1), heights[i]));
        } else {
            int32_t j = 0;
            while (j + 2 < xs.count()) {
                const double x0 = xs[j], y0 = ys[j], x1 = xs[j + 1], y1 = ys[j + 1], x2 = xs[j + 2],
                             y2 = ys[j + 2];
                // Distance of the middle point from the straight line through its neighbours. For
                // (0, 0), (0.5, 0.02), (1, 0) it is 0.02, below the default threshold of 0.05, so
                // the middle point goes. If both neighbours coincide the result is NaN, the
                // comparison fails and the point is kept.
                const double distance =
                    std::fabs((x2 - x0) * (y0 - y1) - (y2 - y0) * (x0 - x1)) / std::hypot(x2 - x0, y2 - y0);
                if (l->freeformDistanceThreshold > distance) {
                    // j stays put after a removal, so the same left point is tested against the
                    // next pair. The first and last points are never candidates.
                    xs.removeAt(j + 1);
                    ys.removeAt(j + 1);
                } else {
                    j++;
                }
            }
            for (int32_t i = 0; i < xs.count(); i++)
                records.append(record(xs[i], ys[i]));
        }
        l->uiParamXY->setNormalizedValues(0, records.count(), records.data(), true);
    }
    undo.submit(CString("Freeform drawing mode toggle"));
    return nullptr;
}

} // namespace mqd
