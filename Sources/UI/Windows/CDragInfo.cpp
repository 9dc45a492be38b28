/*
 * Turns the pointer positions of the input snapshot into a step per update and a running offset.
 * begin records the start, clears limits and locks and joins the snapshot's handler list, so
 * limits and locks are set after it. Each update measures from lastPos, and end leaves the list
 * and puts the pointer back as asked. A child drag copies its parent's step, so the parent has to
 * be updated first.
 */
#include "UI/Windows/CDragInfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CError.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewBasePlacement.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

CDragInfo::~CDragInfo() {
    // The snapshot's handler list would otherwise keep a pointer to a destroyed drag.
    end();
}

CHIDInfo* CDragInfo::snapshot() {
    CWindowSharedData* shared = CWindowSharedData::find(view);
    return shared != nullptr ? &shared->inputState : nullptr;
}

CDragInfo::Point CDragInfo::pointer() {
    CHIDInfo* s = snapshot();
    if (s == nullptr) return {};
    return {s->eventX, s->eventY};
}

// Without a settings object the drag is neutral: tablet mode off, fine factor 1.
bool CDragInfo::isTabletMode() {
    CGlobalSettings* s = m_settings.get();
    return s != nullptr && s->tabletMode;
}

double CDragInfo::fineFactor() {
    CGlobalSettings* s = m_settings.get();
    return s != nullptr ? s->shiftKeyPrecision : 1.0;
}

void CDragInfo::movePointerTo(Point screen) {
    if (CHIDInfo* s = snapshot()) s->movePointer(screen.x, screen.y, true);
}

CError* CDragInfo::begin(CViewBasePlacement* dragView, CDragInfo* parentDrag, bool vertical, bool hidePointer,
                         bool restorePointer) {
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    step = offset = total = Point{};
    isSticky = isLockX = isLockY = false;
    parent = parentDrag;
    view = dragView;
    isVertical = vertical;
    isHidePointer = hidePointer;
    isRestorePointer = restorePointer;
    m_settings.bind(view, CString(CGlobalSettings::kPath), false);
    m_settings.setRequired(true);
    // A child shares its parent's start, so restoring the pointer from either leads to the same
    // point.
    startPos = parent != nullptr ? parent->startPos : pointer();
    if (CHIDInfo* s = snapshot()) s->addUpdateHandler(this);
    lastPos = startPos;
    isActive = true;
    return nullptr;
}

void CDragInfo::update(bool fine) {
    if (!isActive) return;
    if (parent != nullptr) {
        // The parent's step already carries its fine factor, so the fine argument has no effect on
        // a child.
        step = parent->step;
        lastPos = parent->lastPos;
    } else {
        double factor = fine ? fineFactor() : 1.0;
        Point p = pointer();
        step = {(p.x - lastPos.x) * factor, (p.y - lastPos.y) * factor};
        // The full pointer position is kept even when the step is scaled: at factor 0.1 a move of
        // 10 pixels gives a step of 1, and the other 9 are not made up later.
        lastPos = p;
    }
    // total adds up the steps before this drag's limits and locks, so it remembers overshoot that
    // offset does not show.
    total.x += step.x;
    total.y += step.y;

    Point next{offset.x + step.x, offset.y + step.y};
    bool fixedX = false, fixedY = false;
    // Sticky limits test total, not offset. With maxX 100 and both at 95, a step of 10 takes total
    // to 105, offset to 100 and the step to 5. Offset then stays at 100 until total is no longer
    // above it.
    if (isSticky) {
        // Maximum x, maximum y, minimum x, minimum y: a later limit overrides an earlier one.
        if (hasMaxX && total.x > maxX) {
            step.x = std::max(0.0, maxX - offset.x);
            next.x = maxX;
            fixedX = true;
        }
        if (hasMaxY && total.y > maxY) {
            step.y = std::max(0.0, maxY - offset.y);
            next.y = maxY;
            fixedY = true;
        }
        if (hasMinX && total.x < minX) {
            step.x = std::min(0.0, minX - offset.x);
            next.x = minX;
            fixedX = true;
        }
        if (hasMinY && total.y < minY) {
            step.y = std::min(0.0, minY - offset.y);
            next.y = minY;
            fixedY = true;
        }
    }
    // A lock is applied after the sticky limits and overrides them; its fixed flag also keeps the
    // clamping below from moving the held offset.
    if (isLockX) {
        step.x = 0.0;
        next.x = lockOffset.x;
        fixedX = true;
    }
    if (isLockY) {
        step.y = 0.0;
        next.y = lockOffset.y;
        fixedY = true;
    }
    // Clamping bounds offset, leaves step as measured and forgets overshoot. With maxX 100 and
    // offset 95, a step of 10 gives offset 100, and a step back of 3 gives 97 at once.
    if (!isSticky) {
        if (!fixedX) {
            if (hasMinX) next.x = std::max(minX, next.x);
            if (hasMaxX) next.x = std::min(maxX, next.x);
        }
        if (!fixedY) {
            if (hasMinY) next.y = std::max(minY, next.y);
            if (hasMaxY) next.y = std::min(maxY, next.y);
        }
    }
    offset = next;
    // Hiding happens here and not in begin, so a press without an update leaves the pointer
    // visible.
    if (isHidePointer && !isTabletMode())
        if (CHIDInfo* s = snapshot()) s->showPointer(false);
}

void CDragInfo::end() {
    // A second call, such as the destructor's, does nothing, so the pointer is not moved back
    // twice.
    if (!isActive) return;
    CHIDInfo* s = snapshot();
    if (s != nullptr) s->removeUpdateHandler(this);
    parent = nullptr;
    // The offset is gone after this, so a caller that needs it reads it before end; total is kept
    // until the next begin.
    step = offset = Point{};
    bool tablet = isTabletMode();
    // The pointer goes back before it is shown again, so it reappears at the start point.
    if (isRestorePointer && !tablet) movePointerTo(startPos);
    if (isHidePointer && !tablet && s != nullptr) s->showPointer(true);
    isActive = false;
}

void CDragInfo::setAxisRange(double min, double max) {
    isSticky = true;
    // Limits left on the other axis are dropped too, so that axis runs free.
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    if (isVertical) {
        minY = min;
        maxY = max;
        hasMinY = hasMaxY = true;
    } else {
        minX = min;
        maxX = max;
        hasMinX = hasMaxX = true;
    }
}

void CDragInfo::limitAtCurrentOffset() {
    double v = isVertical ? offset.y : offset.x;
    isSticky = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    // Only the side already reached is closed: an offset of 30 sets a maximum of 30 and no
    // minimum, and -30 sets a minimum of -30. Zero counts as a minimum, so only positive offsets
    // remain.
    if (v > 0) {
        (isVertical ? maxY : maxX) = v;
        (isVertical ? hasMaxY : hasMaxX) = true;
    } else {
        (isVertical ? minY : minX) = v;
        (isVertical ? hasMinY : hasMinX) = true;
    }
}

void CDragInfo::setBoundsFromRects(const CAreaRect& outer, const CAreaRect& inner) {
    isSticky = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = true;
    // The extremes leave the edges touching. With outer x 0 and width 100, inner x 20 and width
    // 30, the offset runs from -50 (right edge at 0) to 80 (left edge at 100).
    minX = outer.x - inner.x - inner.width;
    minY = outer.y - inner.y - inner.height;
    maxX = outer.x + outer.width - inner.x;
    maxY = outer.y + outer.height - inner.y;
}

void CDragInfo::wrapCursor(bool restore) {
    if (!isActive || isTabletMode()) return;
    if (restore) {
        movePointerTo(startPos);
        return;
    }
    CUIWindowBase* window = CUIWindowBase::windowOf(view);
    if (window == nullptr || view->area == nullptr) return;
    if (CError* e = window->runEvent(CString("update-window-origin"))) CError::logAndDelete(e);
    double originX = window->getAttributeDouble(CString("actual-x"));
    double originY = window->getAttributeDouble(CString("actual-y"));
    const CAreaRect& r = view->area->totalRect;
    double left = r.x + originX, right = left + r.width;
    double top = r.y + originY, bottom = top + r.height;
    // Leaving by one edge brings the pointer in at the opposite one: with left 100 and right 200,
    // x = 203 becomes 100. The test uses the position of the last update.
    Point p = lastPos;
    if (left > p.x)
        p.x = right;
    else if (p.x > right)
        p.x = left;
    if (top > p.y)
        p.y = bottom;
    else if (p.y > bottom)
        p.y = top;
    if (std::fabs(p.x - lastPos.x) <= DBL_EPSILON && std::fabs(p.y - lastPos.y) <= DBL_EPSILON) return;
    movePointerTo(p);
    // Set after the move because handleHIDInfoUpdate sets lastPos to startPos. The next update
    // then measures from the wrapped point, and the jump is not counted as a step.
    lastPos = p;
}

void CDragInfo::centerCursor(const CAreaRect& rect) {
    if (view == nullptr || isTabletMode()) return;
    CUIWindowBase* window = CUIWindowBase::windowOf(view);
    double originX = 0.0, originY = 0.0;
    if (window != nullptr) {
        if (CError* e = window->updateActualPosition()) CError::logAndDelete(e);
        originX = window->actualX;
        originY = window->actualY;
    }
    double areaX = view->area != nullptr ? view->area->totalRect.x : 0.0;
    double areaY = view->area != nullptr ? view->area->totalRect.y : 0.0;
    movePointerTo(
        {originX + areaX + rect.x + rect.width * 0.5, originY + areaY + rect.y + rect.height * 0.5});
    // Read back from the snapshot, so a later restore and getDistance both refer to the new
    // position.
    startPos = pointer();
}

double CDragInfo::getDistance() {
    if (view == nullptr) return 0.0;
    // Measured on the raw pointer, so limits, locks and the fine factor do not change the
    // distance.
    Point p = pointer();
    return std::sqrt((startPos.x - p.x) * (startPos.x - p.x) + (startPos.y - p.y) * (startPos.y - p.y));
}

void CDragInfo::handleHIDInfoUpdate() {
    lastPos = startPos;
}

} // namespace mqd
