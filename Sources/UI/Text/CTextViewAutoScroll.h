// CTextViewAutoScroll: a text view whose text may be wider than the view. While the pointer is over
// it the text slides sideways so that the part under the pointer comes into view, with two arrow
// children (".auto-scroll-arrow-left", ".auto-scroll-arrow-right") shown while text is hidden on
// that side; when the pointer leaves, the text slides back to its start. The motion is smoothed by
// a timer child ("auto-scroll-timer", made from the "timer-tag" template at 50 ticks a second)
// that lives only while the pointer is over the view or the text is still sliding back. The group
// label is the one class built on it.
#pragma once

#include "UI/Text/CTextView.h"

namespace mqd {

class CTextViewAutoScroll : public CTextView {
public:
    // Smoothing and the shift mapping of the scroll position.
    static constexpr double kKeep = 0.9;
    static constexpr double kTowards = 0.1;
    // Text clipped while an arrow shows, left and right.
    static constexpr double kLeftClip = 11.0;
    static constexpr double kRightClip = 12.0;

    CError* initChilds() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* updateCompactSize() override;
    // The text slides under the pointer, not with a caret.
    bool followsCaret() const override { return false; }
    // One tick of the timer: a scroll step; after leaving, the timer goes once the text is back.
    virtual CError* onAutoScrollTimer();

    CError* stepScroll();
    CError* updateOverflow();
    // The draw slot the text is clipped to (a slot of its own), following the shown arrows.
    void updateTextSlot();

    CView* leftArrow = nullptr;
    CView* rightArrow = nullptr;
    bool isLeftArrowShown = false;
    bool isRightArrowShown = false;
    bool isScrollingBack = false;
    double overflowWidth = 0.0;
    double scrollPosition = 0.0;
    double scrollTarget = 0.0;
    CObject* autoScrollTimer = nullptr;

private:
    CError* showArrow(CView* arrow, bool& shown, bool show, bool immediate, bool& changed);
};

} // namespace mqd
