/*
 * Slides text that is too wide for its view sideways after the pointer. The pointer handlers only
 * set scrollTarget, a fraction of the view's width; stepScroll moves scrollPosition a tenth of the
 * remaining way and turns it into textOffsetX and the state of the two arrows. Layout and size
 * changes go through updateOverflow, which measures how much text is hidden and resets the motion
 * when all of it fits. Each override runs the CTextView handler first and stops on its error.
 */
#include "UI/Text/CTextViewAutoScroll.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

CError* CTextViewAutoScroll::initChilds() {
    if (CError* e = CTextView::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(leftArrow, CString(".auto-scroll-arrow-left")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(rightArrow, CString(".auto-scroll-arrow-right")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseEnter() {
    if (CError* e = CTextView::onMouseEnter()) return MQD_ANNOTATE(e, fullName());
    // Coming back while the text still slides back: it follows the pointer again, and the timer
    // stays until the pointer leaves and the text is back at its start.
    isScrollingBack = false;
    // A timer left from a visit whose text is still sliding back is kept, so a second one is not
    // created.
    if (autoScrollTimer != nullptr) return nullptr;
    CAttrMap attributes;
    attributes.setInt("fps", 50);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("auto-scroll-timer"),
                                true, nullptr, &attributes)) {
        // autoScrollTimer does not hold the child yet, so one that createChild made before failing
        // has to be destroyed here.
        if (timer != nullptr) CObject::destroyTree(timer);
        return MQD_ANNOTATE(e, fullName());
    }
    autoScrollTimer = timer;
    listenObject(timer->fullName(), CString("tick"), CString("auto-scroll-timer"));
    if (CError* e = stepScroll()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseExit() {
    if (CError* e = CTextView::onMouseExit()) return MQD_ANNOTATE(e, fullName());
    // The timer keeps running: its ticks carry the text back, and onAutoScrollTimer drops it at
    // the end.
    isScrollingBack = true;
    scrollTarget = 0.0;
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseMove(CAttrMap& attributes) {
    if (CError* e = CTextView::onMouseMove(attributes)) return MQD_ANNOTATE(e, fullName());
    if (area != nullptr && area->totalRect.width > 1.0)
        scrollTarget = attributes.getDouble("x") / area->totalRect.width;
    return nullptr;
}

CError* CTextViewAutoScroll::onAutoScrollTimer() {
    if (CError* e = stepScroll()) return MQD_ANNOTATE(e, fullName());
    // The position shrinks by a tenth per tick and never quite reaches 0, hence the threshold:
    // from 1.0 it takes 66 ticks.
    if (isScrollingBack && scrollPosition < 0.001) {
        isScrollingBack = false;
        if (autoScrollTimer != nullptr) {
            unlistenObject(autoScrollTimer->fullName(), CString("tick"));
            autoScrollTimer->notifyReleaseChildBridged();
            autoScrollTimer = nullptr;
        }
    }
    return nullptr;
}

CError* CTextViewAutoScroll::showArrow(CView* arrow, bool& shown, bool show, bool immediate, bool& changed) {
    // A null arrow never counts as shown, so updateTextSlot takes no room off for it. The flag
    // changed is only set, not cleared, which lets one flag gather both arrows.
    if (show == shown || arrow == nullptr) return nullptr;
    shown = show;
    changed = true;
    if (CError* e = show ? arrow->setStates(CString("show"), immediate)
                         : arrow->unsetStates(CString("show"), immediate))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextViewAutoScroll::stepScroll() {
    scrollPosition = scrollPosition * kKeep + scrollTarget * kTowards;
    // The middle of the range is stretched so that both ends are reached before the pointer is at
    // the edge: up to 0.1875 gives 0, 0.5 gives 0.5, from 0.8125 on gives 1. With 100 hidden,
    // position 0.5 shifts the text by -50.
    const double v = std::clamp(1.6 * scrollPosition - 0.3, 0.0, 1.0);
    const double shift = -v * overflowWidth;
    const double old = textOffsetX;
    textOffsetX = shift;
    if (std::fabs(shift - old) > 0.1) invalidate();
    bool changed = false;
    const bool overflows = overflowWidth > 1.0;
    if (CError* e = showArrow(leftArrow, isLeftArrowShown, scrollPosition > 0.3 && overflows, false, changed))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e =
            showArrow(rightArrow, isRightArrowShown, scrollPosition < 0.7 && overflows, false, changed))
        return MQD_ANNOTATE(e, fullName());
    if (changed) {
        updateTextSlot();
        invalidate();
    }
    return nullptr;
}

void CTextViewAutoScroll::updateTextSlot() {
    if (area == nullptr) return;
    // Taken once: after this the text no longer shares contentSlot, so clipping it leaves the rest
    // of the view's drawing alone.
    if (textDrawSlot == contentSlot) textDrawSlot = addDrawSlot();
    const double left = isLeftArrowShown ? kLeftClip : 0.0;
    const double width = area->totalRect.width - left - (isRightArrowShown ? kRightClip : 0.0);
    setDrawSlotRect(textDrawSlot, left, 0.0, width, area->totalRect.height);
}

CError* CTextViewAutoScroll::updateOverflow() {
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    if (area == nullptr || width < 1.0 || area->totalRect.width < 1.0) return nullptr;
    if (width > area->totalRect.width) {
        overflowWidth = width - area->totalRect.width;
        // Applies the new overflow to the shift at once instead of waiting for a tick; it also
        // advances the motion by one step.
        if (CError* e = stepScroll()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    overflowWidth = scrollPosition = scrollTarget = 0.0;
    if (std::fabs(textOffsetX) > 0.4) {
        textOffsetX = 0.0;
        invalidate();
    }
    bool changed = false;
    if (CError* e = showArrow(leftArrow, isLeftArrowShown, false, true, changed))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = showArrow(rightArrow, isRightArrowShown, false, true, changed))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextViewAutoScroll::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CTextView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateOverflow()) return MQD_ANNOTATE(e, fullName());
    // Runs after updateOverflow because the clip depends on which arrows are shown.
    updateTextSlot();
    invalidate();
    return nullptr;
}

CError* CTextViewAutoScroll::updateCompactSize() {
    if (CError* e = CTextView::updateCompactSize()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateOverflow()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
