// The scroller bar's model and binding (set-up, following the scrolled view and the UI
// parameters), its thumb geometry, commands, timed scrolling and painting. The pointer handling is
// in CScrollerBarMouse.cpp.
#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CUIParam.h"
#include "UI/Views/CViewColors.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

constexpr double kEps = 2.220446049250313e-16;

// Adapts a member function to the plain function the handler table takes and adds the bar's name
// to a passing error. The unchecked cast relies on the entries being registered for this class.
template <CError* (CScrollerBar::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CScrollerBar*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (CScrollerBar::*Method)()> CError* plainEntry(CObject* o) {
    if (CError* e = (static_cast<CScrollerBar*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// The multiple of a tenth of a pixel nearest to v.
double tenth(double v) {
    return roundNearest(v * 10.0) * 0.1;
}

} // namespace

CObject* CScrollerBar::create(CObjectClassRecord* record) {
    auto* v = new CScrollerBar();
    v->setClassRecord(record);
    return v;
}

void CScrollerBar::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    // init and onScrollStart repeat some of these names as text (scroll-timer, update-scroller,
    // scrolled-view-changed), so a renamed event has to change there too.
    r->addEventHandler(CString("change-ratio-by"), &listEntry<&CScrollerBar::onChangeRatioBy>);
    r->addEventHandler(CString("scroll"), &listEntry<&CScrollerBar::onScroll>);
    r->addEventHandler(CString("scroll-by"), &listEntry<&CScrollerBar::onScrollBy>);
    r->addEventHandler(CString("scroll-start"), &listEntry<&CScrollerBar::onScrollStart>);
    r->addEventHandler(CString("scroll-stop"), &plainEntry<&CScrollerBar::onScrollStop>);
    r->addEventHandler(CString("scroll-timer"), &plainEntry<&CScrollerBar::onScrollTimer>);
    r->addEventHandler(CString("scrolled-view-changed"), &plainEntry<&CScrollerBar::onScrolledViewChanged>);
    r->addEventHandler(CString("switch-snapshot"), &plainEntry<&CScrollerBar::onSwitchSnapshot>);
    r->addEventHandler(CString("update-scroller"), &plainEntry<&CScrollerBar::onUpdateScroller>);
}

CScrollerBar::~CScrollerBar() {
    drag.end();
}

CError* CScrollerBar::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    // A bar without UI parameters stays enabled.
    m_disableWhenUnbound = false;
    offsetParamId = registerUIParam(CString(".ui-param-offset"), 1);
    ratioParamId = registerUIParam(CString(".ui-param-ratio"), 1);
    snapshotIndex = 0;
    isResizeable = getAttributeBool(CString("is-resizeable"));
    isShowRealRange = getAttributeBool(CString("is-show-real-range"));
    isSnapshotsEnabled = getAttributeBool(CString("is-snapshots-enabled"));
    isVertical = getAttributeBool(CString("is-vertical"));
    initTime = uiClock();
    // The index of a slot is the number of its image: 0 the middle piece, 1 the end piece, 2 the
    // start piece, 3 the end grip, 4 the start grip. layoutParts and paint depend on that order.
    for (int32_t& slot : imageSlots)
        slot = addDrawSlot();
    if (isShowRealRange) realRangeSlot = addDrawSlot();
    CAttrMap timerAttributes;
    timerAttributes.setDouble("fps", getAttributeDouble(CString("scroll-fps")));
    if (CError* e = createChild(scrollTimer, getAttributeString(CString("timer-tag")),
                                CString("scroll-timer"), true, nullptr, &timerAttributes))
        return MQD_ANNOTATE(e, fullName());
    if (colors != nullptr) {
        colors->setSlotName(0, CString());
        colors->setSlotName(1, CString("Edge"));
    }
    // A resizable bar is shown from the start, since its grips are of use even while the whole
    // content is visible. setRatio switches this state only for bars that cannot be resized.
    if (isResizeable && parentCView != nullptr)
        if (CError* e = parentCView->setStates(CString("shown"), true)) return MQD_ANNOTATE(e, fullName());
    CObject* owner = parent();
    // Without a parent there is no scrolled view to bind, and init still succeeds.
    if (owner == nullptr) return nullptr;
    scrolledView.bind(owner, CString("scrolled-view"), true, CString("scrolled-view-changed"), this);
    const CString path = owner->expandPath(owner->getAttributeString(CString("scrolled-view")));
    listenObject(path, CString("update-scroller"), CString("update-scroller"));
    return nullptr;
}

double CScrollerBar::barLength() const {
    // The laid-out size, already known while the scrolled view, updated before the bar in the same
    // layout pass, reports its offset and ratio.
    if (area == nullptr) return 0.0;
    return double(area->value(isVertical ? kSlotHeight : kSlotWidth));
}

void CScrollerBar::readAxis(CView* view, bool vertical, double& viewOffset, double& viewRatio) {
    // A view that has no area or cannot scroll reads as fully visible: offset 0, ratio 1.
    viewOffset = 0.0;
    viewRatio = 1.0;
    if (view->area == nullptr || !view->area->isScrollable) return;
    viewOffset = double(view->area->value(vertical ? kSlotOffsetY : kSlotOffsetX));
    viewRatio = double(view->area->value(vertical ? kSlotRatioY : kSlotRatioX));
}

void CScrollerBar::writeParam(int32_t id, double value) {
    // Offset and ratio are fractions already, so they go in as normalized values unchanged.
    // Without an active, registered parameter the write is dropped without an error.
    if (!isRegisteredMode() || !isUIParamsActive()) return;
    CUIParam* param = registeredUIParam(id);
    if (param == nullptr) return;
    CUIParamValue v;
    v[0] = value;
    param->setNormalizedValue(0, v, -1);
}

void CScrollerBar::invalidateScrolledView() {
    if (CView* view = scrolledView.lastResolved()) view->invalidate();
}

// --- following the scrolled view --------------------------------------------------------------------

CError* CScrollerBar::onUpdateScroller() {
    // The view's echo of a drag does not disturb it.
    if (pressedPart != -1) return nullptr;
    if (CError* e = readScrolledView()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::readScrolledView() {
    CView* view = scrolledView.resolve();
    if (view == nullptr) return nullptr;
    double viewOffset = 0.0, viewRatio = 1.0;
    readAxis(view, isVertical, viewOffset, viewRatio);
    // The offset goes in twice. If the bar stands at offset 0 and ratio 1 and the view at 0.5 and
    // 0.2, the first call is held at 0, the ratio change keeps the centre and gives 0.4, and the
    // last call reaches 0.5. Nothing is written back, as the values come from the view.
    if (CError* e = setOffset(viewOffset, false, true)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setRatio(viewRatio, 0, false)) return MQD_ANNOTATE(e, fullName());
    // The new ratio may have moved the offset.
    if (CError* e = setOffset(viewOffset, false, true)) return MQD_ANNOTATE(e, fullName());
    // Needed even after the calls above, which return early when their value is unchanged.
    layoutParts();
    return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged() {
    if (scrolledView.resolve() == nullptr) return nullptr;
    // With both parameters present, their stored offset and ratio are applied to the newly bound
    // view instead of its own being taken over.
    if (isRegisteredMode() && isUIParamsActive() && registeredUIParam(offsetParamId) != nullptr &&
        registeredUIParam(ratioParamId) != nullptr) {
        CUIParamChangeInfo whole;
        if (CError* e = onRegisteredUIParamChanged(whole)) return MQD_ANNOTATE(e, fullName());
    }
    if (area != nullptr) {
        area->isAreaUpdateRequested = true;
        area->requestAreaUpdate();
    }
    return nullptr;
}

CError* CScrollerBar::onRegisteredUIParamChanged(const CUIParamChangeInfo& info) {
    // Only whole-parameter changes move the view (binding, activation, groups, replacing values).
    if (info.count != 0) return nullptr;
    CView* view = scrolledView.resolve();
    if (view == nullptr) return nullptr;
    CUIParam* offsetParam = registeredUIParam(offsetParamId);
    CUIParam* ratioParam = registeredUIParam(ratioParamId);
    // Offset and ratio belong together; with either parameter missing the view is left alone.
    if (offsetParam == nullptr || ratioParam == nullptr) return nullptr;
    const double newOffset = offsetParam->getNormalizedValue(0, -1)[0];
    const double newRatio = ratioParam->getNormalizedValue(0, -1)[0];
    // The ratio first, so that the view accepts the offset that belongs to it.
    if (CError* e = view->setAttributeDouble(CString(isVertical ? "ratio-y" : "ratio-x"), newRatio, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = view->setAttributeDouble(CString(isVertical ? "offset-y" : "offset-x"), newOffset, true))
        return MQD_ANNOTATE(e, fullName());
    // The bar reads back what the view holds now instead of trusting the parameter values, which
    // the view may have limited.
    if (CError* e = readScrolledView()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    // The thumb is kept in fractions of the bar, so a new size needs new pixel rectangles but no
    // new thumb values.
    layoutParts();
    return nullptr;
}

// --- thumb geometry ---------------------------------------------------------------------------------

CError* CScrollerBar::setOffset(double value, bool writeBack, bool followThumb) {
    CView* view = scrolledView.resolve();
    if (view == nullptr || std::isnan(value)) return nullptr;
    // The window has to end within the content: with ratio 0.25 the offset runs from 0 to 0.75.
    // For this reason setRatio stores the new ratio before it calls here.
    const double n = value < 0.0 ? 0.0 : std::min(value, 1.0 - ratio);
    const double d = n - offset;
    // An unchanged offset causes no write and no repaint, so a view that reports back the value
    // just written starts no second round.
    if (std::fabs(d) <= kEps) return nullptr;
    offset = n;
    if (followThumb) {
        if (thumbLength <= ratio) {
            thumbStart += d;
        } else {
            // An enlarged thumb moves at half speed and lets the window reach its edge, no further.
            const double t = thumbStart + d - 0.5 * d;
            // With ratio 0.02, offset 0.5 and a thumb of 0.1 at 0.46, a move by 0.04 puts the
            // thumb at 0.48. A move by 0.1 would leave its end at 0.61, short of the window's end
            // at 0.62, so it starts at 0.52 instead.
            if (d < 0.0 && t > n)
                thumbStart = n;
            else if (d > 0.0 && ratio + n > thumbLength + t)
                thumbStart = ratio + n - thumbLength;
            else
                thumbStart = t;
        }
        thumbStart = thumbStart < 0.0 ? 0.0 : std::min(thumbStart, 1.0 - thumbLength);
    }
    if (writeBack) {
        if (CError* e = view->setAttributeDouble(CString(isVertical ? "offset-y" : "offset-x"), offset, true))
            return MQD_ANNOTATE(e, fullName());
        writeParam(offsetParamId, offset);
    }
    layoutParts();
    invalidate();
    view->invalidate();
    return nullptr;
}

// Resizes the visible window to `value`. The anchor names what stays in place: below 0 the start,
// 0 the centre, above 0 the end. While the bar has no length nothing is stored, because the
// smallest thumb cannot be worked out yet.
CError* CScrollerBar::setRatio(double value, int32_t anchor, bool writeBack) {
    CView* view = scrolledView.resolve();
    if (view == nullptr || std::isnan(value)) return nullptr;
    const double L = barLength();
    if (L < 0.1) return nullptr;
    // The smallest thumb as a fraction of the bar, at most 1 on a very short bar. While ratio is
    // below it, the thumb is longer than the window it stands for.
    const double m = std::min(L, kMinThumbPixels) / L;
    double lo = 1e-4;
    if (view->area != nullptr) lo = isVertical ? view->area->minRatioY : view->area->minRatioX;
    const double r = value < lo ? lo : std::min(value, 1.0);
    double d = r - ratio;
    if (std::fabs(d) <= kEps) return nullptr;
    // The old state is copied because setOffset and the assignments below overwrite the fields
    // while the branches still need it.
    const double o = offset, R0 = ratio, s0 = thumbStart, l0 = thumbLength;
    double start = s0, length = l0;
    if (anchor < 0) {
        // With a fixed start the window can grow only to the end of the content: at offset 0.7 a
        // request for 0.5 yields 0.3.
        ratio = o > 1.0 - r ? 1.0 - o : r;
        if (ratio > m) {
            start = o;
            length = ratio;
        } else {
            // The thumb's end is pushed along with the window's end.
            length = m;
            start = ratio > R0 && o - m + ratio > s0 ? o - m + ratio : s0;
        }
    } else if (anchor == 0) {
        ratio = r;
        // A window that would run past the end is pinned to it; otherwise the centre stays.
        const double target = o > 1.01 - r ? 1.0 - r : o - 0.5 * d;
        // Growing the ratio from 0.2 to 0.4 at offset 0.4 gives offset 0.3, with the centre at 0.5
        // both times. The thumb is then derived from the offset actually reached, which setOffset
        // may have clamped.
        if (CError* e = setOffset(target, writeBack, false)) return MQD_ANNOTATE(e, fullName());
        const double o2 = offset;
        if (ratio < m) {
            length = m;
            // An enlarged thumb is centred on the window and held inside the bar: a window from
            // 0.5 to 0.52 and m = 0.1 put it at 0.46.
            start = std::clamp((ratio - m) * 0.5 + o2, 0.0, 1.0 - m);
        } else {
            start = o2;
            length = ratio;
        }
    } else {
        // With a fixed end, growth stops at the start of the content: from offset 0.1 and ratio
        // 0.3 a request for 0.5 gives offset 0 and ratio 0.4, and the end stays at 0.4.
        if (o - d < 0.0) d = o;
        ratio = R0 + d;
        if (ratio > m) {
            length = ratio;
            start = o - d;
            start = start < 0.0 ? 0.0 : std::min(start, 1.0 - ratio);
        } else {
            length = m;
            start = ratio > R0 && s0 > o && s0 + l0 > ratio + o ? o : s0 + l0 - m;
        }
        if (CError* e = setOffset(o - d, writeBack, false)) return MQD_ANNOTATE(e, fullName());
    }
    // Stored after setOffset, which may have laid the parts out with the old thumb; the
    // layoutParts call below puts the final one in place.
    thumbStart = start;
    thumbLength = length;
    if (writeBack) {
        if (CError* e = view->setAttributeDouble(CString(isVertical ? "ratio-y" : "ratio-x"), ratio, true))
            return MQD_ANNOTATE(e, fullName());
        writeParam(ratioParamId, ratio);
    }
    // A bar that cannot be resized has no use while the whole content is visible, so the parent
    // loses "shown" when the ratio reaches 1.
    if (!isResizeable && parentCView != nullptr) {
        // The first layout after creation does not animate.
        const bool immediate = uiClock() - initTime < 1.0;
        CError* e = std::fabs(ratio - 1.0) > kEps ? parentCView->setStates(CString("shown"), immediate)
                                                  : parentCView->unsetStates(CString("shown"), immediate);
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    }
    layoutParts();
    invalidate();
    view->invalidate();
    return nullptr;
}

void CScrollerBar::layoutParts() {
    const double L = barLength();
    if (L < 0.1 || area == nullptr) return;
    const double thickness = double(area->value(isVertical ? kSlotWidth : kSlotHeight));
    auto extent = [&](int32_t image) {
        double w = 0.0, h = 0.0;
        getImageSize(image, true, w, h);
        return isVertical ? h : w;
    };
    // Extents are measured along the scrolling axis. The grips of a bar that cannot be resized
    // count as 0, which leaves the whole thumb to the middle part.
    const double a = extent(2), b = extent(1);
    const double g4 = isResizeable ? extent(4) : 0.0, g3 = isResizeable ? extent(3) : 0.0;
    const double P = thumbStart * L, T = thumbLength * L;
    auto place = [&](int32_t slot, double start, double length, double acrossStart, double acrossLength) {
        if (slot < 0) return;
        if (isVertical)
            setDrawSlotRect(slot, acrossStart, start, acrossLength, length);
        else
            setDrawSlotRect(slot, start, acrossStart, length, acrossLength);
    };
    // The strip shows the true window, not the enlarged thumb, in the middle fifth of the bar's
    // thickness.
    if (isShowRealRange) place(realRangeSlot, offset * L, ratio * L, 0.4 * thickness, 0.2 * thickness);
    // The start of each of the three thumb pieces is rounded on its own, 33.333 becoming 33.3,
    // while the lengths stay unrounded.
    place(imageSlots[2], tenth(P), a, 0.0, thickness);
    place(imageSlots[0], tenth(P + a), T - a - b, 0.0, thickness);
    place(imageSlots[1], tenth(P + T - b), b, 0.0, thickness);
    place(imageSlots[4], P, g4, 0.0, thickness);
    place(imageSlots[3], P + T - g3, g3, 0.0, thickness);
    auto part = [&](double start, double length) {
        return isVertical ? CAreaRect{0.0, start, thickness, length}
                          : CAreaRect{start, 0.0, length, thickness};
    };
    // These parts tile the thumb without gaps: with P = 40, T = 100 and grips of 10 they cover 40
    // to 50, 50 to 130 and 130 to 140.
    partRects[kPartStartGrip] = part(P, g4);
    partRects[kPartMiddle] = part(P + g4, T - g4 - g3);
    partRects[kPartEndGrip] = part(P + T - g3, g3);
    // The paint positions are worked out for the slots placed above, so this step comes last.
    for (int32_t i = 0; i < 5; i++)
        getAlignedImageCoords(i, true, isVertical ? 0 : -1, isVertical ? -1 : 0, imageSlots[i],
                              imagePositions[i].x, imagePositions[i].y);
}

CError* CScrollerBar::switchSnapshot() {
    if (!isSnapshotsEnabled) return nullptr;
    // Without a view nothing is read or written: the stored pairs and the index stay.
    CView* view = scrolledView.resolve();
    if (view == nullptr) return nullptr;
    // The live window is saved under the current index and the other pair is shown, so switching
    // twice leads back to the window of the first call.
    Snapshot live;
    readAxis(view, isVertical, live.offset, live.ratio);
    const int32_t i = snapshotIndex;
    snapshotIndex = 1 - i;
    snapshots[i] = live;
    const Snapshot shown = snapshots[1 - i];
    if (CError* e =
            view->setAttributeDouble(CString(isVertical ? "offset-y" : "offset-x"), shown.offset, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = view->setAttributeDouble(CString(isVertical ? "ratio-y" : "ratio-x"), shown.ratio, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = view->updateScroller()) return MQD_ANNOTATE(e, fullName());
    writeParam(offsetParamId, shown.offset);
    writeParam(ratioParamId, shown.ratio);
    // The thumb has jumped, so the remembered part may no longer lie under the pointer.
    hoveredPart = -1;
    invalidate();
    return nullptr;
}

// --- commands and timed scrolling -------------------------------------------------------------------

CError* CScrollerBar::onChangeRatioBy(CAttrMap& attributes) {
    if (!isResizeable) return nullptr;
    // Resizes about the centre: from ratio 0.5 a delta of -0.1 gives 0.4 and, away from the ends,
    // raises the offset by 0.05.
    if (CError* e = setRatio(ratio + attributes.getDouble("delta"), 0, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::onScroll(CAttrMap& attributes) {
    if (CError* e = setOffset(attributes.getDouble("offset"), true, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::onScrollBy(CAttrMap& attributes) {
    // Counts from the bar's own clamped offset, so steps beyond an end do not add up.
    if (CError* e = setOffset(offset + attributes.getDouble("delta"), true, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CAttrMap& attributes) {
    // A tick moves by a tenth of `delta`: 0.5 gives steps of 0.05.
    scrollStep = attributes.getDouble("delta") * 0.1;
    // The first step at once; a held press repeats after the delay.
    if (CError* e = onScrollTimer()) return MQD_ANNOTATE(e, fullName());
    // Set after the first step, since onScrollTimer would otherwise only count down. Four ticks
    // pass without movement and the fifth scrolls again.
    scrollDelay = 4;
    if (scrollTimer != nullptr)
        listenObject(scrollTimer->fullName(), CString("tick"), CString("scroll-timer"));
    return nullptr;
}

CError* CScrollerBar::onScrollStop() {
    if (scrollTimer != nullptr) unlistenObject(scrollTimer->fullName(), CString("tick"));
    // Clearing the delay lets the next onScrollStart make its immediate step even when the last
    // press ended during the countdown.
    scrollDelay = 0;
    return nullptr;
}

CError* CScrollerBar::onScrollTimer() {
    if (scrollDelay > 0) {
        scrollDelay--;
        return nullptr;
    }
    if (CError* e = setOffset(offset + scrollStep, true, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot() {
    if (CError* e = switchSnapshot()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- painting ----------------------------------------------------------------------------------------

void CScrollerBar::selectColorState(const char* name) {
    if (colors != nullptr) colors->selectState(CString(name));
}

void CScrollerBar::paint() {
    // Painting changes the selected colour state, so its name is kept here and selected again at
    // the end; without a valid current state that is the empty name.
    CString kept;
    if (colors != nullptr && colors->currentState >= 0 && colors->currentState < colors->stateNames.count())
        kept = *colors->stateNames[colors->currentState];
    selectColorState(hoveredPart == kPartMiddle ? "Hilite" : "");
    drawImage(0, true, imagePositions[0].x, imagePositions[0].y, imageSlots[0], 1.0, !isVertical, isVertical,
              false);
    drawImage(1, true, imagePositions[1].x, imagePositions[1].y, imageSlots[1], 1.0, false, false, false);
    drawImage(2, true, imagePositions[2].x, imagePositions[2].y, imageSlots[2], 1.0, false, false, false);
    if (isResizeable) {
        // The state is selected anew before each grip, so that only the hovered one changes its
        // look.
        selectColorState(hoveredPart == kPartEndGrip ? "Hover" : "");
        drawImage(3, true, imagePositions[3].x, imagePositions[3].y, imageSlots[3], 1.0, false, false, false);
        selectColorState(hoveredPart == kPartStartGrip ? "Hover" : "");
        drawImage(4, true, imagePositions[4].x, imagePositions[4].y, imageSlots[4], 1.0, false, false, false);
    }
    // The inversion comes after the images, as it has to act on the thumb already drawn.
    if (isShowRealRange) invertDrawSlot(realRangeSlot);
    if (colors != nullptr) colors->selectState(kept);
}

} // namespace mqd
