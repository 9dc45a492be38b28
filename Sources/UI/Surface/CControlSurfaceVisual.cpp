// The painting side of the control surface: the display lists rebuilt from the layers (drawn
// points with their images and hit rectangles, segments, the slider table and the point-number
// views), the margins of slider mode, the ranges of the attached rulers and the slider hairlines,
// the per-frame preparation and the paint routine. Paint computes no positions: it draws what the
// rebuild prepared.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Surface/SurfaceMath.h"
#include "UI/Controls/CRuler.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CColorSwatch.h"
#include "UI/Params/CUIParam.h"
#include "Gfx/CStrokeBuffer.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Views/CViewColors.h"

namespace mqd {

using surface::clamp01;
using surface::nearest;

// The early return keeps isDirty untouched when the name is already set, so only a real change
// marks the colours dirty. Colours that are shared are never switched from here.
void CControlSurface::setColorGroup(const CString& name) {
    if (colors == nullptr || sharesColors || name == colors->groupName) return;
    colors->groupName = name;
    colors->isDirty = true;
}

// --- Display lists ----------------------------------------------------------------------------------

void CControlSurface::fillSlider(int32_t n, int32_t layerIndex, int32_t point, int32_t base, double rx,
                                 double ry, int32_t imageX, int32_t imageY, bool vertical) {
    // The caller vouches for n lying inside the table and for area being set; neither is checked
    // here.
    CSurfaceSliderEntry& s = sliderTable[n];
    const double ax = area->totalRect.x, ay = area->totalRect.y;
    const double x0 = graphRect.x, y0 = graphRect.y, w = graphRect.width, h = graphRect.height;
    double w2 = 0.0, h2 = 0.0, w4 = 0.0, h4 = 0.0;
    // These are the images paint draws at the two ends of the slider. Their sizes decide how much
    // is cut from the body's clip below.
    getImageSize(base + 2, true, w2, h2);
    getImageSize(base + 4, true, w4, h4);
    s.imageBase = base;
    s.pair = CSurfacePair{layerIndex, point};
    // All three images start out at the knob's position. Each branch then replaces only the
    // coordinate along the direction of travel, so the ends stay in line with the knob across it.
    s.knobX = s.startX = s.endX = imageX;
    s.knobY = s.startY = s.endY = imageY;
    CAreaRect clip{0.0, 0.0, area->totalRect.width, area->totalRect.height};
    if (vertical) {
        s.x = rx - w2 / 2.0;
        s.y = y0;
        s.width = w2;
        s.height = h;
        // Image positions include the area's origin, while the entry's rectangle and the clip are
        // relative to the area.
        s.endY = nearest(ay + y0 + h);
        s.startY = nearest(ay + y0);
        clip.y = y0 + h2 / 2.0;
        // The clip runs from the middle of the start image to the middle of the end image. With y0
        // = 10, h = 200, h2 = 12 and h4 = 8 it begins at 16 and is 190 high, so it stops at 206,
        // half an end image short of 210.
        clip.height = h - (h4 + h2) / 2.0;
    } else {
        s.x = x0;
        s.y = ry - h2 / 2.0;
        s.width = w;
        s.height = h2;
        s.endX = nearest(ax + x0 + w);
        s.startX = nearest(ax + x0);
        clip.x = x0 + w2 / 2.0;
        clip.width = w - (w4 + w2) / 2.0;
    }
    // A table entry gets its slot once and keeps it over later rebuilds, 0 meaning that it has
    // none yet. Only the rectangle is set anew each time.
    if (s.bodyClipSlot == 0) s.bodyClipSlot = addDrawSlot();
    setDrawSlotRect(s.bodyClipSlot, clip.x, clip.y, clip.width, clip.height);
}

namespace {

// A point image's pixel on one axis, rounded from its centre (`at`, in the view, plus the view's
// `offset`): where the centre lies more than a quarter pixel off it, the image is the one drawn
// half a pixel over (`step` more), moved a pixel back where the centre lies before the pixel.
// Returns what the image number gains.
int32_t snapPointPixel(int32_t& pixel, double at, double offset, int32_t step) {
    // With no offset, a centre at 10.3 and pixel 10 give -0.3: the pixel stays and the shifted
    // image is used. A centre at 10.6 and pixel 11 give 0.4: the pixel goes back to 10, also with
    // the shifted image. A centre at 10.1 changes nothing.
    const double d = pixel - at - offset;
    if (d > 0.25) {
        pixel--;
        return step;
    }
    return d < -0.25 ? step : 0;
}

} // namespace

CError* CControlSurface::rebuildDisplayElements() {
    if (colors != nullptr) {
        colors->resolve();
        // prepareContent compares this palette with the current one to find out whether the lists
        // are out of date.
        segmentPalette = colors->resolvedPalette;
    }
    const int32_t sliderCountBefore = sliderCount;
    sliderCount = 0;
    drawnPoints.clear();
    segments.clear();
    // Layers are walked from last to first, and paint draws in list order, so the points of layer
    // 0 end up on top.
    for (int32_t li = layers.count() - 1; li >= 0; li--) {
        CControlSurfaceData* l = layers[li];
        CColorSwatch* swatch = l->colorSwatch != nullptr ? l->colorSwatch : colorSwatch.resolve();
        // This test comes before the visibility test, so a hidden layer without any swatch also
        // ends the rebuild with an error, the lists being cleared by then.
        if (swatch == nullptr) return MQD_ERROR(fullName(), "Unable to locate color swatch");
        if (!l->isVisible) continue;
        for (int32_t j = 0; j < l->pointOrder.count(); j++)
            addDrawnPoint(li, j, swatch);
    }
    // The number views take their positions from drawnPoints, so they can only be placed once the
    // loop has filled it.
    if (maxPointNumberShown >= 1)
        if (CError* e = placePointNumbers()) return e;
    // The event tells of a changed count only, not of every rebuild. It waits until the table is
    // complete, so a handler sees the new sliders.
    if (sliderCount != sliderCountBefore)
        if (CError* e = fireEvent(CString("slider-count-changed"), false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateCursorReadouts()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The parameter order is a place in pointOrder, while m is the point's own index. With an order of
// 2, 0, 1, place 0 handles point 2 and its segment leads to point 0; the last place has no next
// point.
void CControlSurface::addDrawnPoint(int32_t li, int32_t order, CColorSwatch* swatch) {
    CControlSurfaceData* l = layers[li];
    const int32_t m = l->pointOrder[order];
    const int32_t next = order + 1 < l->pointOrder.count() ? l->pointOrder[order + 1] : -1;
    const CControlSurfacePoint* p = l->getPoint(m);
    if (p == nullptr) return;
    const double ax = area != nullptr ? area->totalRect.x : 0.0,
                 ay = area != nullptr ? area->totalRect.y : 0.0;
    // Slider images start at 100 or 200 by direction; other points take ten numbers for each kind,
    // so kind 3 starts at 30.
    const int32_t base = isSliderMode ? (l->isVertical ? 100 : 200) : p->kind * 10;
    axisVertical = l->isVertical ? 1 : 0;
    // The hit box: the image, narrowed across the slider's axis in slider mode.
    double hw = 0.0, hh = 0.0;
    getImageSize(base, true, hw, hh);
    if (isSliderMode) {
        if (l->isVertical)
            hw *= 0.65;
        else
            hh *= 0.65;
    } else {
        // Outside slider mode the box shrinks both ways, so an image 20 wide is hit over 17,
        // centred on the point.
        hw *= 0.85;
        hh *= 0.85;
    }
    CDrawnPoint* d = drawnPoints.appendNew();
    // The test uses the unclamped values and allows a tiny rounding error. The position below is
    // clamped, so a point outside the range is still drawn, at the edge, and paint lets this flag
    // affect its opacity.
    d->isOpaque = p->x > -0.00001 && p->y > -0.00001 && p->x < 1.00001 && p->y < 1.00001;
    double px = displayX(clamp01(p->x)), py = displayY(clamp01(p->y));
    if (p->kind == CControlSurfacePoint::kKindAnchor) {
        d->drawsCurrentLine = true;
        // An anchor with a fixed height ignores its y value and sits 15 scaled units above the
        // bottom of the graph.
        if (p->fixedY) py = graphRect.y + graphRect.height - 15.0 * layoutUIScale();
    }
    d->centerX = px;
    d->centerY = py;
    d->label = swatch->getColor(p->color);
    // A filter mode of zero overrides the point's own colour with swatch colour 0.
    if (l->uiParamFilterMode != nullptr && std::fabs(l->uiParamFilterMode->getValue(m)[0]) <= kEpsilon)
        d->label = swatch->getColor(0);
    // Pixels and hit box come from positions rounded to tenths, so 12.34 counts as 12.3. centerX
    // and centerY keep the exact values.
    const double rx = nearest(px * 10.0) / 10.0, ry = nearest(py * 10.0) / 10.0;
    int32_t imageX = nearest(rx + ax), imageY = nearest(ry + ay);
    int32_t image = base;
    // The steps 1 and 2 add up without clashing: a shift in x gains 1, in y 2, and in both 3.
    // Slider images are not shifted, as their numbers have other meanings.
    if (!isSliderMode) image += snapPointPixel(imageX, rx, ax, 1) + snapPointPixel(imageY, ry, ay, 2);
    // The slider table holds 30 sliders; further editable points get none.
    if (isSliderMode && l->isEditable && sliderCount < kMaxSliders && area != nullptr)
        fillSlider(sliderCount++, li, m, base, rx, ry, imageX, imageY, l->isVertical);
    d->pixelX = imageX;
    d->pixelY = imageY;
    d->image = image;
    d->layer = li;
    d->point = m;
    d->hitX = rx - hw / 2.0;
    d->hitY = ry - hh / 2.0;
    d->hitWidth = hw;
    d->hitHeight = hh;
    // The bounds test on next is what lets addSegment use the second point without checking it for
    // null.
    if (l->isDragSegments && next >= 0 && next < l->pointCount) addSegment(li, m, next);
}

// Both points must exist, which the caller has checked. Unlike drawn points, the ends are not
// clamped to the graph, and they include the area's origin, so paint can pass them on unchanged.
void CControlSurface::addSegment(int32_t li, int32_t from, int32_t to) {
    CControlSurfaceData* l = layers[li];
    const CControlSurfacePoint* p = l->getPoint(from);
    const CControlSurfacePoint* q = l->getPoint(to);
    const double ax = area != nullptr ? area->totalRect.x : 0.0,
                 ay = area != nullptr ? area->totalRect.y : 0.0;
    const double x0 = graphRect.x, y0 = graphRect.y, w = graphRect.width, h = graphRect.height;
    CControlSurfaceSegment* s = segments.appendNew();
    s->color = getColor(l->isEditable ? 2 : 3);
    s->first = CSurfacePair{li, from};
    s->second = CSurfacePair{li, to};
    s->x1 = ax + x0 + p->x * (w - 1.0);
    // Values grow upwards while pixels grow downwards: in a graph 200 high, a value of 0.25 lies
    // 150 below the top.
    s->y1 = ay + y0 + (1.0 - p->y) * h;
    s->x2 = ax + x0 + q->x * (w - 1.0);
    s->y2 = ay + y0 + (1.0 - q->y) * h;
}

// The views form a pool that only grows. When fewer points are drawn, the surplus is hidden and
// used again later instead of being released.
CError* CControlSurface::placePointNumbers() {
    while (pointNumberViews.count() < drawnPoints.count()) {
        CObject* child = nullptr;
        if (CError* e =
                createChild(child, getAttributeString(CString("point-num-tag")), CString("point-num"), false))
            return MQD_ANNOTATE(e, fullName());
        // A child that is no view is stored as null. The count still rises, so the loop ends and
        // each index keeps matching its drawn point.
        pointNumberViews.append(dynamic_cast<CView*>(child));
    }
    const double scale = layoutUIScale();
    for (int32_t i = 0; i < pointNumberViews.count(); i++) {
        CView* v = pointNumberViews[i];
        if (v == nullptr) continue;
        // Views beyond the drawn points, and those of points without a label, are hidden.
        const CDrawnPoint* d = i < drawnPoints.count() ? drawnPoints[i] : nullptr;
        const CString title = d != nullptr ? getPointLabel(CSurfacePair{d->layer, d->point}) : CString();
        if (title.isEmpty()) {
            if (CError* e = v->setAttr(CString("is-hidden"), int32_t(1), true))
                return MQD_ANNOTATE(e, fullName());
            continue;
        }
        if (CError* e = v->setAttribute(CString("title"), title, true)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = v->setAttr(CString("is-hidden"), int32_t(0), true))
            return MQD_ANNOTATE(e, fullName());
        if (v->area != nullptr) {
            // The view's corner lies 10 scaled units left of and above the centre: at scale 2, a
            // centre at 100 puts the edge at 80.
            v->area->setOuterBorderLeft(d->centerX - 10.0 * scale);
            v->area->setOuterBorderTop(d->centerY - 10.0 * scale);
        }
    }
    return nullptr;
}

// Nothing is rebuilt here. The flag makes prepareContent do it, so several calls before the next
// frame cost one rebuild.
CError* CControlSurface::updateSliders() {
    isRebuildPending = true;
    invalidate();
    return nullptr;
}

// --- Area update, rulers and hairlines ---------------------------------------------------------------------

CError* CControlSurface::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    bool needX = false, needY = false;
    double halfW = 0.0, halfH = 0.0;
    if (isSliderMode) {
        for (const CControlSurfaceData* l : layers) {
            // Several sliders in a layer are spread across their direction of travel, so the
            // outermost knobs need half an image of margin on that axis: x for vertical sliders, y
            // for horizontal ones.
            if (l->pointCount > 1) (l->isVertical ? needX : needY) = true;
            for (int32_t i = 0; i < l->pointCount; i++) {
                double w = 0.0, h = 0.0;
                getImageSize(l->isVertical ? 100 : 200, true, w, h);
                if (w / 2.0 > halfW) {
                    halfW = w / 2.0;
                    if (!l->isVertical) needX = true;
                }
                if (h / 2.0 > halfH) {
                    halfH = h / 2.0;
                    // Along the direction of travel even a single slider needs the margin, or its
                    // knob would be cut off at the end positions. One vertical slider with a 20 by
                    // 30 image gives margins of 0 in x and 15 in y, so an area 100 high leaves a
                    // graph 70 high.
                    if (l->isVertical) needY = true;
                }
            }
        }
    }
    const Rect before = graphRect;
    const double width = area != nullptr ? area->totalRect.width : 0.0;
    const double height = area != nullptr ? area->totalRect.height : 0.0;
    graphRect.x = needX ? halfW : 0.0;
    graphRect.y = needY ? halfH : 0.0;
    // The lower bound keeps the graph's size positive when the margins use up the whole area or
    // there is none.
    graphRect.width = std::max(0.001, width - 2.0 * graphRect.x);
    graphRect.height = std::max(0.001, height - 2.0 * graphRect.y);
    const bool changed = std::fabs(before.x - graphRect.x) > kEpsilon ||
                         std::fabs(before.y - graphRect.y) > kEpsilon ||
                         std::fabs(before.width - graphRect.width) > kEpsilon ||
                         std::fabs(before.height - graphRect.height) > kEpsilon;
    if (changed && !rulers.isEmpty()) updateRulerRanges();
    // The rebuild follows at once, so a request still pending would only make prepareContent
    // repeat it.
    isRebuildPending = false;
    if (CError* e = rebuildDisplayElements()) return MQD_ANNOTATE(e, fullName());
    // The hairlines read sliderCount and sliderTable, so they must come after the rebuild that
    // fills them.
    if (CError* e = updateHairlines()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CControlSurface::updateRulerRanges() {
    for (CRuler* ruler : rulers) {
        // As the ruler lays itself out: the maximum at the top of a vertical ruler and at the right
        // end of a horizontal one, so that the surface's values and the ruler's scale agree.
        if (ruler->isVertical) {
            ruler->scale.maxPos = graphRect.y;
            // The last pixel belongs to the range, hence the 1 taken off: a graph at 15 with
            // height 70 ends at 84.
            ruler->scale.minPos = graphRect.y + graphRect.height - 1.0;
        } else {
            ruler->scale.maxPos = graphRect.x + graphRect.width - 1.0;
            ruler->scale.minPos = graphRect.x;
        }
        ruler->isRangeExternal = true;
        ruler->requestUpdate();
    }
}

// Keeps one hairline view for each slider and the rulers inside those views in the rulers list.
// Views are created or released only when the slider count has changed, but all are positioned on
// every call.
CError* CControlSurface::updateHairlines() {
    if (!isSliderMode) return nullptr;
    const int32_t n = sliderCount, k = hairlineViews.count();
    const double scale = layoutUIScale();
    auto rulersOf = [](CView* v, CRuler*& r1, CRuler*& r2) {
        r1 = dynamic_cast<CRuler*>(v->findObject(CString(".ruler1")));
        r2 = dynamic_cast<CRuler*>(v->findObject(CString(".ruler2")));
    };
    if (k < n) {
        hairlineViews.resize(n);
        for (int32_t i = k; i < n; i++) {
            CAttrMap attributes;
            attributes.setText("min-max", getAttributeString(CString("min-max")));
            // The attribute takes the width with the UI scale divided out: 30 at scale 1.5 becomes
            // 20.
            attributes.setDouble("width", sliderTable[i].width / scale);
            CObject* child = nullptr;
            if (CError* e = createChild(child, getAttributeString(CString("hairlines-tag")),
                                        CString("hairlines"), false, nullptr, &attributes))
                return MQD_ANNOTATE(e, fullName());
            auto* view = dynamic_cast<CView*>(child);
            // A child of the wrong type is logged and passed over without failing the update. The
            // later loops test for null entries for this reason.
            if (view == nullptr) {
                CString text("Unable to create hairlines object // ");
                text.append(name());
                writeDebugLog(text);
                continue;
            }
            hairlineViews[i] = view;
            CRuler *r1 = nullptr, *r2 = nullptr;
            rulersOf(view, r1, r2);
            for (CRuler* r : {r1, r2})
                if (r != nullptr) rulers.append(r);
        }
        // The new rulers need their range now, because handleViewAreaUpdate sends it only when the
        // graph rectangle changes.
        updateRulerRanges();
    } else if (k > n) {
        for (int32_t i = n; i < k; i++) {
            CView* view = hairlineViews[i];
            if (view == nullptr) continue;
            CRuler *r1 = nullptr, *r2 = nullptr;
            rulersOf(view, r1, r2);
            // The rulers leave the list before their view is released. The list holds plain
            // pointers, and updateRulerRanges below goes through all of them.
            for (CRuler* r : {r1, r2})
                if (const int32_t at = r != nullptr ? rulers.indexOf(r) : -1; at >= 0) rulers.removeAt(at);
            view->notifyReleaseChildBridged();
        }
        hairlineViews.resize(n);
        updateRulerRanges();
    }
    for (int32_t i = 0; i < n && i < hairlineViews.count(); i++) {
        CView* view = hairlineViews[i];
        if (view == nullptr || view->area == nullptr || area == nullptr) continue;
        // knobX includes the area's origin, which is taken off again for a border inside the area.
        // With knobX 120, origin 10 and width 20 the border is 99.5.
        view->area->setOuterBorderLeft(sliderTable[i].knobX - 0.5 - area->totalRect.x -
                                       sliderTable[i].width / 2.0);
    }
    return nullptr;
}

// --- Per-frame preparation and painting
// ---------------------------------------------------------------------

bool CControlSurface::prepareContent(int32_t) {
    // The segments hold the colours of the palette they were built in: another palette (the user
    // chose another colour scheme) builds them again.
    if (colors != nullptr) {
        colors->resolve();
        if (colors->resolvedPalette != segmentPalette) isRebuildPending = true;
    }
    if (isRebuildPending) {
        // The flag is cleared first, so a request raised during the rebuild survives for the next
        // frame and a failing rebuild is not retried on each one. Errors are logged here because
        // the method can only return a bool.
        isRebuildPending = false;
        if (CError* e = rebuildDisplayElements()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    // An opening popup uses up the pending readout update, so none is made for it in this frame.
    if (isPopupOpening) {
        isPopupOpening = false;
        isReadoutDirty = false;
    } else if (isReadoutDirty) {
        isReadoutDirty = false;
        if (CError* e = updateCurrentGraphPoint(false)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    switchSelectionContext();
    // Both numbers must be set for a pending selection to count. They are reset afterwards even if
    // a step failed, so it is applied once.
    if (pendingSelLayer != -1 && pendingSelPoint != -1) {
        if (CError* e = setCurrentBand(CSurfacePair{pendingSelLayer, pendingSelPoint}))
            CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        if (CError* e = updateCursorReadouts()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        if (CError* e = updateCurrentGraphPoint(false)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        pendingSelLayer = -1;
        pendingSelPoint = -1;
    }
    // updateSliders raises isRebuildPending after the check above has passed, so this rebuild
    // takes place in the next frame.
    if (isSliderCountDirty) {
        isSliderCountDirty = false;
        if (CError* e = updateSliders()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    return isSliderMode || isSelectingArea || !segments.isEmpty() || isSimpleXyParamMode ||
           !drawnPoints.isEmpty() || isCrosshairShown;
}

// A plain mark is ten above its image: image 3 gives 13 at half opacity. Under the pointer, marks
// 10 to 19 move up by ten, so 13 becomes 23, and marks 40 to 49 by thirty, so image 33 gives 73.
// Other marks keep their number, and all hovered ones are fully opaque.
int32_t CControlSurface::markImage(int32_t image, bool hovered, double& opacity) {
    int32_t mark = image + 10;
    opacity = 0.5;
    if (!hovered) return mark;
    if (mark >= 10 && mark <= 19) mark = image + 20;
    if (mark >= 40 && mark <= 49) mark += 30;
    opacity = 1.0;
    return mark;
}

void CControlSurface::paint() {
    // The return comes before the colour group is touched, so there is nothing to restore on this
    // path.
    if (isSimpleXyParamMode && sweep.isActive()) return;
    const CString remembered = colors != nullptr ? colors->groupName : CString();
    const double ax = area != nullptr ? area->totalRect.x : 0.0,
                 ay = area != nullptr ? area->totalRect.y : 0.0;
    const CSurfacePair sweepPoint = sweep.mainPoint;
    // Leaves out the sweep's main point and the points of freeform layers. It also rejects layers
    // that no longer exist, so the loops must call it before they index layers directly.
    auto skipped = [&](const CDrawnPoint* d) {
        const CControlSurfaceData* l = layer(d->layer);
        return (sweepPoint.isSet() && sweepPoint == CSurfacePair{d->layer, d->point}) || l == nullptr ||
               l->isFreeformDrawing;
    };
    if (isSliderMode) {
        setColorGroup(CString("CSSliderBarPit"));
        for (int32_t i = 0; i < sliderCount; i++) {
            const CSurfaceSliderEntry& s = sliderTable[i];
            drawImage(s.imageBase + 2, true, s.startX, s.startY, contentSlot, 1.0, false, false, false);
            // The body is drawn from the start position too, but through its own clip slot, which
            // limits it to the stretch between the end images.
            drawImage(s.imageBase + 3, true, s.startX, s.startY, s.bodyClipSlot, 1.0, false, false, false);
            drawImage(s.imageBase + 4, true, s.endX, s.endY, contentSlot, 1.0, false, false, false);
        }
    } else {
        if (isCrosshairShown && !isRightZoomDrag) {
            fillDrawSlot(crosshairSlotV, *getColor(4), 255);
            fillDrawSlot(crosshairSlotH, *getColor(4), 255);
        }
        if (isDrawSegments) {
            for (int32_t i = 0; i < segments.count(); i++) {
                const CControlSurfaceSegment* s = segments[i];
                // The width must be set before pickBrush, which is called anew for each segment
                // because the hovered one is thicker.
                brushWidth = i == hoverSegment && !isSegmentReordered ? 4.5 : 3.0;
                pickBrush();
                const CStrokePoint line[2] = {{s->x1, s->y1}, {s->x2, s->y2}};
                if (s->color != nullptr) fillPolygon(line, 2, 1.0, *s->color, 255, false);
            }
            const CControlSurfaceData* cur = layer(currentLayer);
            // With no segments to show, a bridged XY parameter gets a level line at half the
            // graph's height instead.
            if (isSimpleXyParamMode && segments.isEmpty() && cur != nullptr && cur->uiParamXY != nullptr &&
                cur->uiParamXY->getBridge() != nullptr) {
                const double my = ay + graphRect.y + graphRect.height / 2.0;
                const CStrokePoint line[2] = {{ax + graphRect.x, my},
                                              {ax + graphRect.x + graphRect.width, my}};
                fillPolygon(line, 2, 1.0, *getColor(2), 255, false);
            }
        }
    }
    for (const CDrawnPoint* d : drawnPoints) {
        if (skipped(d) || layers[d->layer]->arePointsHidden) continue;
        const CControlSurfaceData* l = layers[d->layer];
        if (d->drawsCurrentLine && area != nullptr) {
            // One slot serves every such line: it is moved to the point and filled at once, before
            // the next point moves it again.
            setDrawSlotRect(currentLineSlot, d->centerX, 0.0, 1.0, area->totalRect.height);
            fillDrawSlot(currentLineSlot, *getColor(5), 255);
        }
        const CSurfacePair pair{d->layer, d->point};
        // During freehand drawing all points of a pickable layer look hovered, not just those in
        // hoverPairs.
        const bool hover = (isFreehandDrawing && l->isPickable()) || containsPair(hoverPairs, pair);
        CString name = d->label;
        if (hover) name.append(CString("_Hover"));
        setColorGroup(name);
        int32_t image = d->image;
        // A selected knob uses the next image. An unselected one gets a faint shadow instead,
        // drawn first so that it lies beneath the knob.
        if (isSliderMode) {
            if (containsPair(selection, pair))
                image += 1;
            else if (!isStyleShadowHidden)
                drawImage(image + 5, true, d->pixelX, d->pixelY, contentSlot, 0.33, false, false, false);
        }
        const double opacity = pointOpacity(l->isInactive, d->isOpaque);
        drawImage(image, true, d->pixelX, d->pixelY, contentSlot, opacity, false, false, false);
    }
    // Marks have a pass of their own, so they lie over all points and the colour group is switched
    // once for the whole pass.
    if (!isSliderMode) {
        setColorGroup(CString("CSSelectLine"));
        for (const CDrawnPoint* d : drawnPoints) {
            if (skipped(d)) continue;
            const CControlSurfaceData* l = layers[d->layer];
            const CSurfacePair pair{d->layer, d->point};
            bool selected = containsPair(selection, pair);
            const bool hovered = pair == CSurfacePair{hoverLayer, hoverPoint};
            // Points inside the rectangle being dragged are shown as selected without a change to
            // the selection itself. Those of inactive or hidden layers lose their selected look
            // while they are inside it, and a zoom rectangle marks nothing.
            if (isSelectingArea && !isZoomRectangle && isInSelectionArea(d->centerX, d->centerY)) {
                if (l->isEditable) selected = true;
                if (l->isInactive || l->arePointsHidden) selected = false;
            }
            if (!selected && !hovered) continue;
            double opacity = 0.5;
            const int32_t mark = markImage(d->image, hovered, opacity);
            drawImage(mark, true, d->pixelX, d->pixelY, contentSlot, opacity, false, false, false);
        }
        if (isSelectingArea) {
            // The fill comes first, so the four corner images stay visible on top of it.
            fillDrawSlot(selectionAreaSlot, *getColor(0), 255);
            drawImage(50, true, cornerImageX[0], cornerImageY[0], selectionAreaSlot, 1.0, true, false, false);
            drawImage(50, true, cornerImageX[2], cornerImageY[2], selectionAreaSlot, 1.0, true, false, false);
            drawImage(60, true, cornerImageX[1], cornerImageY[1], selectionAreaSlot, 1.0, false, true, false);
            drawImage(60, true, cornerImageX[3], cornerImageY[3], selectionAreaSlot, 1.0, false, true, false);
        }
    }
    // The group in use before painting is put back, since the calls above change it on the shared
    // member.
    setColorGroup(remembered);
}

} // namespace mqd
