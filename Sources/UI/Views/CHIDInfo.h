// The editor's input-state snapshot and the key focus of its windows.
//
// CHIDInfo is kept by the window shared data: the last known pointer position in screen pixels,
// the position drags measure from, the modifier keys and mouse buttons, whether the pointer is
// shown, and the active drags (CHIDInfoUpdateHandler), which hear when a view moves the pointer.
//
// Keys: while a view holds the key focus, its window takes the window system's input focus and
// receives every key (installKeyboardHook); removing it gives the focus back. Each thread has its
// own window system connection, so two editors on two threads do not share the key focus; two
// editors on one thread share it as they share the keyboard.
#pragma once

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Platform/Window.h"

namespace mqd {

// An active drag: told after a view moved the pointer, so that the jump is not taken as movement.
class CHIDInfoUpdateHandler {
public:
    virtual ~CHIDInfoUpdateHandler();
    virtual void handleHIDInfoUpdate() = 0;
};

class CHIDInfo {
public:
    double x = 0.0;
    double y = 0.0;
    double eventX = 0.0;
    double eventY = 0.0;
    bool isAlt = false;
    bool isCtrl = false;
    bool isPointerShown = true;
    bool isButtonL = false;
    bool isButtonR = false;
    bool isShift = false;
    CArray<CHIDInfoUpdateHandler*, 4> updateHandlers; // not owned

    // Refreshes the modifier and button flags from the window system; with readPointer also the
    // pointer position, and with setEventPosition then eventX and eventY.
    void update(bool readPointer, bool setEventPosition);
    // From a mouse event's attributes ("x", "y", "is-button-l", "is-button-r", "is-alt",
    // "is-ctrl", "is-shift"; missing names read as 0); eventX and eventY follow x and y.
    void readMouseAttributes(CAttrMap& attributes);
    // From a key event's attributes ("is-alt", "is-ctrl", "is-shift").
    void readKeyAttributes(CAttrMap& attributes);

    // A view moves the pointer: the snapshot takes the point, the drags are told, and the
    // pointer is moved there; with ignoreMove the move message this causes is not delivered.
    // Nothing for a negative coordinate.
    void movePointer(double screenX, double screenY, bool ignoreMove);
    // Shows or hides the pointer; only a change reaches the window system.
    void showPointer(bool shown);

    void addUpdateHandler(CHIDInfoUpdateHandler* handler);
    void removeUpdateHandler(CHIDInfoUpdateHandler* handler);
};

// The key focus of the window system for one window: keys go to it until removed. Installing for
// another window moves it. Removing for a window that does not hold it changes nothing.
void installKeyboardHook(platform::TargetHandle window);
void removeKeyboardHook(platform::TargetHandle window);

} // namespace mqd
