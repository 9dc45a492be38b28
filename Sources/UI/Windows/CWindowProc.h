// The procedure of editor windows and the translation of window messages into named events.
//
// Every message of an editor window whose user data holds its window object (CUIWindowBase)
// becomes, at once and on the window's thread, one named event run on that object:
//   "activate-window", "deactivate-window", "focus-lost", "paint" ("x", "y", "width", "height"),
//   "close-app", "close-window" (on the open popup when the application loses the activation),
//   "mouse-move", "mouse-button" ("button" 76 left, 82 right, 77 middle), "mouse-xbutton"
//   ("button" 88), "mouse-wheel" ("delta" +1 or -1), "mouse-exit", "capture-lost" (the window
//   system ended the pointer capture), "key-press" and "key-release" ("keycode"). Mouse events carry "x" and
//   "y" in screen pixels and the button and modifier flags as the integers 0 and 1. Errors of the handlers go
//   to the debug log, never to the window system. The procedure runs with all floating-point exceptions
//   masked and rounding to nearest, and gives the caller's control word back.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Platform/Window.h"

namespace mqd {

class CError;
class CUIWindowBase;

// Key codes of "key-press" and "key-release" besides character codes.
enum : int32_t {
    kKeyCodeEscape = 0x7F01,
    kKeyCodeInsert = 0x7F02,
    kKeyCodeDelete = 0x7F03,
    kKeyCodeBackspace = 0x7F04,
    kKeyCodeTab = 0x7F05,
    kKeyCodeEnter = 0x7F06,
    kKeyCodeHome = 0x7F07,
    kKeyCodeEnd = 0x7F08,
    kKeyCodePageUp = 0x7F09,
    kKeyCodePageDown = 0x7F0A,
    kKeyCodeLeft = 0x7F0B,
    kKeyCodeRight = 0x7F0C,
    kKeyCodeUp = 0x7F0D,
    kKeyCodeDown = 0x7F0E,
    kKeyCodeAlt = 0x7F11,
    kKeyCodeCtrl = 0x7F12,
    kKeyCodeShift = 0x7F13,
};

// Codes of the attribute "button".
enum : int32_t {
    kButtonLeft = 'L',
    kButtonRight = 'R',
    kButtonMiddle = 'M',
    kButtonExtra = 'X',
    kButtonNone = '?',
};

class CWindowProc {
public:
    static intptr_t uiWindowProc(platform::TargetHandle window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam);

    // Turns one message into its event on the window object; `result` is what the procedure
    // returns (the default procedure's answer for messages that have no event).
    static CError* translateMessage(platform::TargetHandle window, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam, CUIWindowBase* renderer, intptr_t& result);

    // The key codes one key produces, in order (at most 16); 0 for a key that produces none.
    static int32_t keyCodes(const platform::KeyEvent& key, int32_t* codes);
};

} // namespace mqd
