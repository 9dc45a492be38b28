// CDragInfo: the state of one mouse drag, a plain member of the control that follows the pointer
// (knob value controller, scroller bar, control surface, window-drag frame).
//
// The drag measures the pointer in screen pixels from the editor's input snapshot (the window
// shared data's CHIDInfo) and turns its movement into a step and an accumulated offset: scaled by
// the Shift fine factor of the UI settings, limited per axis (sticky limits that absorb overshoot,
// or clamping limits), held per axis by a lock, or copied from a parent drag. It can hide the
// pointer while it moves, wrap the hidden pointer around its view, put it back where the drag
// began, and centre it on a rectangle. In tablet mode the pointer is never touched.
//
// While active the drag is listed in the snapshot's active drags, so that a pointer moved by
// software restarts its measurement instead of counting as movement. Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Layout/CAreaRect.h"
#include "UI/Views/CHIDInfo.h"

namespace mqd {

class CViewBasePlacement;

class CDragInfo : public CHIDInfoUpdateHandler {
public:
    struct Point {
        double x = 0.0;
        double y = 0.0;
    };

    CDragInfo() = default;
    // Ends an active drag (list, pointer restore and show) as end() does.
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // Starts (or restarts) the drag of `view`; with a parent the drag copies the parent's steps.
    CError* begin(CViewBasePlacement* view, CDragInfo* parent, bool vertical, bool hidePointer,
                  bool restorePointer);
    // Adds the pointer movement since the last call; `fine` applies the Shift factor.
    void update(bool fine);
    void end();

    // Sticky limits on the main axis.
    void setAxisRange(double min, double max);
    // One clamping limit on the main axis at the current offset.
    void limitAtCurrentOffset();
    // Clamping limits on both axes so that `inner` moved by the offset still touches `outer`.
    void setBoundsFromRects(const CAreaRect& outer, const CAreaRect& inner);
    // Keeps the pointer inside the view (restore false) or puts it back at the start (true).
    void wrapCursor(bool restore);
    // Moves the pointer to the centre of a rectangle in the view's coordinates; that is the new start.
    void centerCursor(const CAreaRect& rect);
    // Distance of the pointer from the start point.
    double getDistance();

    void handleHIDInfoUpdate() override;

    bool hasMinX = false, hasMinY = false, hasMaxX = false, hasMaxY = false;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    bool isSticky = false;
    bool isLockX = false;
    bool isLockY = false;
    bool isHidePointer = false;
    bool isRestorePointer = false;
    bool isActive = false;
    bool isVertical = false;
    Point lastPos;
    Point step;
    CDragInfo* parent = nullptr;
    Point startPos;
    CViewBasePlacement* view = nullptr;
    Point offset;
    Point total;
    Point lockOffset;

private:
    CHIDInfo* snapshot();
    Point pointer();
    bool isTabletMode();
    double fineFactor();
    void movePointerTo(Point screen);

    CTarget<CGlobalSettings*> m_settings;
};

} // namespace mqd
