// What the window layer needs of the object of one editor window (its renderer): the platform
// window it owns, where that window is and how large, its stacking against other windows, its
// root view and the view at a point. The message translation runs the window's events on this
// object; the window shared data orders and hit-tests the editor's windows through it.
#pragma once

#include "Core/CObject.h"
#include "Platform/Window.h"
#include "UI/Views/CViewWindow.h"

namespace mqd {

// Its views reach it through CViewWindow.
class CUIWindowBase : public CObject, public CViewWindow {
public:
    // The platform window never outlives its object: it is destroyed here when still there.
    ~CUIWindowBase() override;

    // The platform window (0 before it is made and after it is destroyed).
    platform::TargetHandle windowHandle = 0;
    // A helper window (a hidden or tool window of the editor) that must not take the focus away.
    bool isHelperWindow = false;
    // The main window inside the host's window.
    bool isChildWindow = false;
    // The window's position on the screen, as updateActualPosition last read it.
    double actualX = 0.0;
    double actualY = 0.0;

    // The window's root view (the top of its view tree), or null.
    virtual CObject* rootViewObject() = 0;
    // The window's size: its root view area's width and height.
    virtual void getWindowSize(double& width, double& height) = 0;
    // The outer borders of the root view (left, top, right, bottom), pixels kept free of input.
    virtual void outerBorders(double& left, double& top, double& right, double& bottom);
    // The view at a point in window coordinates (hintMode: the nearest view carrying a hint).
    virtual CObject* viewAt(double x, double y, bool hintMode) = 0;
    // Reads the platform window's screen position into actualX and actualY.
    virtual CError* updateActualPosition();
    // True when this window lies below `other` in the stacking order, or the order cannot tell.
    virtual bool isBelow(CUIWindowBase* other);

    // CViewWindow: windowHandle, and the position updateActualPosition reads.
    platform::TargetHandle viewWindowHandle() override { return windowHandle; }
    CError* readScreenPosition(double& x, double& y) override;

    // The root view of `view`: the top of its view tree (a view with "is-root-view"; popups'
    // root views lie below the views that opened them).
    static CObject* rootViewOf(CObject* view);
    // The window of a view: the object named by the "window" attribute of its root view, looked
    // up from the view; null when there is none.
    static CUIWindowBase* windowOf(CObject* view);
};

} // namespace mqd
