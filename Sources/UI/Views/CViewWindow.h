// What a view asks of its window, the object its root view's "window" attribute names: the
// platform window and where the window lies on the screen. Every editor window of the window
// folder (CUIWindowBase) answers it; the windows lie above the views, so a view reaches its window
// only through this interface.
#pragma once

#include "Platform/Window.h"

namespace mqd {

class CError;

class CViewWindow {
public:
    virtual ~CViewWindow() = default;
    // The platform window (0 before it is made and after it is destroyed).
    virtual platform::TargetHandle viewWindowHandle() = 0;
    // Reads the window's position on the screen again into x and y (its top-left corner in screen
    // pixels); when reading fails, x and y keep the position read last and the error is returned.
    virtual CError* readScreenPosition(double& x, double& y) = 0;
};

} // namespace mqd
