// The scroller bar's pointer and wheel handling: hovering the thumb's parts, dragging the middle
// (scroll) and the grips (resize), the right-button zoom, pan drags, paging on the track, the
// snapshot switch on a double click and the wheel step.
#include "Core/CError.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CHIDInfo.h"

namespace mqd {

namespace {

constexpr int32_t kButtonLeft = 76;
constexpr int32_t kButtonRight = 82;

// The right and bottom edges are left out, so a point on the border of two touching rectangles
// belongs to one of them, and a rectangle of zero size is never hit.
bool hits(const CAreaRect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

} // namespace

// The move, press and release handlers call this first, so the commands bound to the event run
// before the bar changes its own state, and an error from them ends the handler there.
CError* CScrollerBar::viewCommands(const char* event, CAttrMap& attributes) {
    if (CError* e = runCommand(CString(event), &attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The local begin starts a drag on one part; the code after it picks the part. A pan takes the
// middle wherever the pointer is, otherwise the rectangles decide. If pressedPart is still -1
// after that, the press met no part, which is the condition for paging.
CError* CScrollerBar::pressAt(double x, double y, bool rightButton, bool pan, bool pageOnTrack) {
    const double L = barLength();
    auto begin = [&](int32_t part) -> CError* {
        pressedPart = part;
        // The pointer stays visible for a plain left drag on the middle of a thumb drawn no longer
        // than the ratio, and for a drag begun by a move.
        const bool hide = rightButton || pan || part != kPartMiddle || thumbLength > ratio;
        isPointerHidden = isDragFromMove ? false : hide;
        // For a bar of 200 pixels with offset 0.25 and ratio 0.5, the range set below is -50 to 50
        // pixels from the press.
        if (CError* e = drag.begin(this, nullptr, isVertical, isPointerHidden, false)) return e;
        // The thumb stops at both ends; travel past a limit has to be made back first.
        if (!isResizeable) drag.setAxisRange(-offset * L, (1.0 - ratio) * L - offset * L);
        return nullptr;
    };
    if (pan) {
        if (pressedPart != kPartMiddle)
            if (CError* e = begin(kPartMiddle)) return MQD_ANNOTATE(e, fullName());
    } else {
        // The loop does not stop at a hit: where rectangles overlap, the higher index is begun
        // last and keeps the drag, so a grip wins over the middle.
        for (int32_t i = 0; i < 3; i++) {
            if (!hits(partRects[i], x, y) || i == pressedPart) continue;
            if (CError* e = begin(i)) return MQD_ANNOTATE(e, fullName());
        }
    }
    if (pageOnTrack && pressedPart == -1 && !rightButton) {
        const double before = isVertical ? partRects[kPartMiddle].y : partRects[kPartMiddle].x;
        // With ratio 0.2, a press before the start of the middle sends a delta of -2.0, and one
        // beyond the thumb sends 2.0.
        const double s = along(x, y) < before ? -1.0 : 1.0;
        CAttrMap start;
        start.setDouble("delta", s * 10.0 * ratio);
        if (CError* e = runEvent(CString("scroll-start"), start)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttrMap& attributes) {
    if (CError* e = viewCommands("mouse-move", attributes)) return MQD_ANNOTATE(e, fullName());
    const double L = barLength();
    // Pixel steps are divided by L below, so a bar with next to no length is left alone.
    if (L < 0.1) return nullptr;
    const double x = attributes.getDouble("x"), y = attributes.getDouble("y");
    const bool pan = attributes.getBool("is-pan");
    const int32_t button = attributes.getInt("button");
    // In a popup window a drag can begin without a press reaching the bar.
    if (button == kButtonLeft && rootCView != nullptr &&
        rootCView->getAttributeBool(CString("is-popup-window")) && !isPressed) {
        // Set before pressAt, which reads it to keep the pointer visible. It also lets a later
        // press or the pointer's exit end this drag.
        isDragFromMove = true;
        if (CError* e = pressAt(x, y, false, pan, false)) return MQD_ANNOTATE(e, fullName());
    }
    bool redraw = false, over = false;
    // With nothing pressed, the passes look for the part under the pointer; during a drag, the
    // pass of the pressed part alone does any work.
    for (int32_t i = 0; i < 3; i++) {
        if (pressedPart == -1) {
            if (hits(partRects[i], x, y) && !pan) {
                over = true;
                if (i != hoveredPart) {
                    hoveredPart = i;
                    redraw = true;
                }
            }
            continue;
        }
        if (i != pressedPart) continue;
        drag.update(attributes.getBool("is-shift"));
        // A pan puts the hidden pointer back on every tenth move, other drags once it has left the
        // range 0 to L along the axis.
        if (isPointerHidden) {
            bool putBack = false;
            if (pan)
                putBack = ++panMoveCount % 10 == 0;
            else
                putBack = along(x, y) < 0.0 || along(x, y) > L;
            if (putBack) drag.wrapCursor(true);
        }
        // The pixel step becomes a fraction of the content: 10 pixels on a bar of 200 give 0.05.
        const double delta = (isVertical ? drag.step.y : drag.step.x) / L;
        CError* e = nullptr;
        // The anchor holds the edge opposite the grip: from ratio 0.5, a delta of 0.05 gives 0.55
        // at the end grip and 0.45 at the start grip. The right-button zoom holds the centre; its
        // sign is turned on a vertical bar, so dragging towards the start widens the window there.
        if (i == kPartEndGrip)
            e = setRatio(ratio + delta, -1, true);
        else if (i == kPartStartGrip)
            e = setRatio(ratio - delta, 1, true);
        else if (isResizeable && button == kButtonRight)
            e = setRatio(isVertical ? ratio - delta : ratio + delta, 0, true);
        else
            e = setOffset(offset + delta, true, true);
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    }
    if (pressedPart == -1 && !over) {
        hoveredPart = -1;
        redraw = true;
    }
    if (redraw) invalidate();
    return nullptr;
}

CError* CScrollerBar::onMousePress(CAttrMap& attributes) {
    if (CError* e = viewCommands("mouse-press", attributes)) return MQD_ANNOTATE(e, fullName());
    // A drag begun by a move is closed first, so that pressAt starts with no part pressed.
    if (isDragFromMove) {
        drag.end();
        pressedPart = -1;
        invalidateScrolledView();
        isDragFromMove = false;
    }
    // Set ahead of the early returns: while it holds, onMouseMove begins no popup drag of its own.
    isPressed = true;
    if (scrolledView.resolve() == nullptr) return nullptr;
    const bool doubleClick = attributes.getBool("is-double-click");
    const bool pan = attributes.getBool("is-pan");
    if (doubleClick && !pan && isSnapshotsEnabled) {
        // Returning here keeps the double click from also starting a drag or paging.
        if (CError* e = switchSnapshot()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (CError* e = pressAt(attributes.getDouble("x"), attributes.getDouble("y"), false, pan, true))
        return MQD_ANNOTATE(e, fullName());
    if (pan) {
        hoveredPart = kPartMiddle;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CAttrMap& attributes) {
    if (CError* e = viewCommands("mouse-press-r", attributes)) return MQD_ANNOTATE(e, fullName());
    const bool pan = attributes.getBool("is-pan");
    if (CError* e = pressAt(attributes.getDouble("x"), attributes.getDouble("y"), true, pan, true))
        return MQD_ANNOTATE(e, fullName());
    if (pan) {
        hoveredPart = kPartMiddle;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttrMap& attributes) {
    if (CError* e = viewCommands("mouse-release", attributes)) return MQD_ANNOTATE(e, fullName());
    isPressed = false;
    const bool pan = attributes.getBool("is-pan");
    // The rectangle is looked up by pressedPart, so the pointer has to be placed before the part
    // is reset.
    CHIDInfo* input = getWindowSharedData();
    // A hidden pointer reappears on the thumb.
    if (input != nullptr && !input->isPointerShown && pressedPart >= 0)
        drag.centerCursor(partRects[pressedPart]);
    pressedPart = -1;
    if (pan) {
        hoveredPart = -1;
        invalidate();
    }
    drag.end();
    // Ends the paging a press on the track started.
    if (CError* e = runEvent(CString("scroll-stop"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttrMap& attributes) {
    if (CError* e = viewCommands("mouse-release-r", attributes)) return MQD_ANNOTATE(e, fullName());
    const bool pan = attributes.getBool("is-pan");
    // No "scroll-stop" follows in this handler, since pressAt never starts paging for the right
    // button.
    if (pressedPart >= 0) {
        if (pan) {
            hoveredPart = -1;
            invalidate();
        } else {
            drag.centerCursor(partRects[pressedPart]);
        }
        pressedPart = -1;
    }
    drag.end();
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttrMap& attributes) {
    // The wheel is ignored during a drag, so offset and ratio have one source of change at a time.
    if (pressedPart != -1) return nullptr;
    if (hoveredPart >= 0) {
        hoveredPart = -1;
        invalidate();
    }
    const double delta = attributes.getDouble("delta");
    // A delta of 1 takes offset 0.5 to 0.4, or on a resizeable bar ratio 0.5 to 0.6 about the
    // centre.
    CError* e =
        isResizeable ? setRatio(ratio + 0.1 * delta, 0, true) : setOffset(offset - 0.1 * delta, true, true);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    // The part under the pointer is found again.
    if (CError* e2 = onMouseMove(attributes)) return MQD_ANNOTATE(e2, fullName());
    return nullptr;
}

CError* CScrollerBar::onMouseExit() {
    if (hoveredPart >= 0) {
        hoveredPart = -1;
        invalidate();
    }
    // A drag begun by a move ends when the pointer leaves; one begun by a press keeps its part and
    // goes on outside the bar.
    if (isDragFromMove) {
        drag.end();
        pressedPart = -1;
        if (CView* view = scrolledView.resolve()) view->invalidate();
        isDragFromMove = false;
    }
    return nullptr;
}

} // namespace mqd
