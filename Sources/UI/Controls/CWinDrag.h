// CWinDrag ("ui:window-drag"): a frame that moves its window when the user drags it. It is the
// root view of the editor's windows (and the base of the error window and the preset manager) and
// an inner grip area of pop-up windows. Dragging is on when the root view's "is-window-draggable"
// is true (read once by init; the editor's main window and the virtual keyboards turn it off).
//
// A press reads the window's position ("actual-x", "actual-y" of the window object named by the
// root view's "window") and starts a drag; every move writes start + pointer offset to the
// window's "x" and "y" (whose handlers move it); the release has the window bring itself back into
// its permitted area ("constrain-window"). Press and release run their view commands first; moves
// run theirs only during a drag.
//
// Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"
#include "UI/Windows/CDragInfo.h"

namespace mqd {

class CWinDrag : public CFrame {
public:
    static constexpr const char* kTag = "ui:window-drag";

    static CObject* create(CObjectClassRecord* record);
    ~CWinDrag() override;

    CError* init() override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;

    CDragInfo drag;
    CTarget<CObject*> windowTarget;
    bool isDragEnabled = false;
    bool isPressed = false;
    double startX = 0.0;
    double startY = 0.0;
};

} // namespace mqd
