/*
 * Receives the platform messages of editor windows and runs the matching named events on the
 * window object found in the window's user data. uiWindowProc guards the floating-point state,
 * finds the object and logs any error; translateMessage picks the event and leaves buttons, keys
 * and painting to helpers that build the attribute list. Nothing is queued: the handlers have
 * finished when the procedure returns. Messages without an event go to the default procedure, the
 * only source of a non-zero result.
 */
#include "UI/Windows/CWindowProc.h"

#include <cmath>

#include "Core/CError.h"
#include "Platform/FpControl.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

using namespace platform;

namespace {

// One row of the table below, which ends with Key::None; a new key must go before that row or the
// search never reaches it.
struct SpecialKey {
    Key key;
    int32_t code;
};

// Keys that produce no character, searched in this order.
const SpecialKey kSpecialKeys[] = {
    {Key::Insert, kKeyCodeInsert}, {Key::Delete, kKeyCodeDelete},
    {Key::Home, kKeyCodeHome},     {Key::End, kKeyCodeEnd},
    {Key::PageUp, kKeyCodePageUp}, {Key::PageDown, kKeyCodePageDown},
    {Key::Left, kKeyCodeLeft},     {Key::Right, kKeyCodeRight},
    {Key::Up, kKeyCodeUp},         {Key::Down, kKeyCodeDown},
    {Key::Alt, kKeyCodeAlt},       {Key::Ctrl, kKeyCodeCtrl},
    {Key::Shift, kKeyCodeShift},   {Key::None, 0},
};

int32_t codeOfUnit(uint16_t unit, bool ctrl) {
    switch (unit) {
    case 27:
        return kKeyCodeEscape;
    case 8:
        return kKeyCodeBackspace;
    case 9:
        return kKeyCodeTab;
    case 13:
        return kKeyCodeEnter;
    default:
        break;
    }
    // With Ctrl held, control characters become letters again: 3 gives 67, the code of "C". Units
    // 8, 9 and 13 were matched above, so they stay Backspace, Tab and Enter even with Ctrl.
    if (ctrl && unit >= 1 && unit <= 26) return unit + 64;
    return unit;
}

void setFlag(CAttrMap& list, const char* name, bool on) {
    list.setInt(name, on ? 1 : 0);
}

// The attributes every mouse event of the left, right and middle buttons, moves and the wheel carry.
void setPointerAttributes(CAttrMap& list, const PointerEvent& ev) {
    list.setInt("x", ev.screenX);
    list.setInt("y", ev.screenY);
    setFlag(list, "is-button-l", (ev.state & kStateLButton) != 0);
    setFlag(list, "is-button-r", (ev.state & kStateRButton) != 0);
    setFlag(list, "is-alt", (ev.state & kStateAlt) != 0);
    setFlag(list, "is-ctrl", (ev.state & kStateCtrl) != 0);
    setFlag(list, "is-shift", (ev.state & kStateShift) != 0);
}

// A null list stands for an event without attributes.
CError* runOn(CUIWindowBase* renderer, const char* name, CAttrMap* list) {
    CAttrMap empty;
    return renderer->runEvent(CString(name), list != nullptr ? *list : empty);
}

CError* onButton(uint32_t message, const PointerEvent& ev, CUIWindowBase* renderer) {
    // Left is the default, so the ranges below need to test only the other three buttons.
    int32_t button = kButtonLeft;
    if (message >= kMsgRButtonDown && message <= kMsgRButtonDblClk) button = kButtonRight;
    if (message >= kMsgMButtonDown && message <= kMsgMButtonDblClk) button = kButtonMiddle;
    if (message >= kMsgXButtonDown && message <= kMsgXButtonDblClk) button = kButtonExtra;
    const uint32_t first = button == kButtonLeft     ? kMsgLButtonDown
                           : button == kButtonRight  ? kMsgRButtonDown
                           : button == kButtonMiddle ? kMsgMButtonDown
                                                     : kMsgXButtonDown;
    // Relies on the messages of one button being numbered in the order down, up, double click.
    const bool isUp = message == first + 1;
    const bool isDouble = message == first + 2;
    CAttrMap list;
    if (button == kButtonExtra) {
        // The editor counts the extra buttons the other way round: its x button 1 is the
        // forward button, its x button 2 the back button.
        list.setInt("x", ev.screenX);
        list.setInt("y", ev.screenY);
        setFlag(list, "is-ctrl", (ev.state & kStateCtrl) != 0);
        setFlag(list, "is-shift", (ev.state & kStateShift) != 0);
        setFlag(list, "is-xbutton1", (ev.state & kStateXButton2) != 0);
        setFlag(list, "is-xbutton2", (ev.state & kStateXButton1) != 0);
        // The pressed button is swapped in the same way. For any other value the attribute
        // "xbutton" is left out.
        if (ev.xbutton == kXButtonBack) list.setInt("xbutton", 2);
        if (ev.xbutton == kXButtonForward) list.setInt("xbutton", 1);
    } else {
        setPointerAttributes(list, ev);
    }
    list.setInt("button", button);
    // A double click counts as a press too: it sends "is-button-down" 1 together with
    // "is-double-click" 1.
    setFlag(list, "is-button-down", !isUp);
    setFlag(list, "is-double-click", isDouble);
    if (button == kButtonExtra) return runOn(renderer, "mouse-xbutton", &list);
    // A press leaves the window system's input focus where it is: the host keeps its keys (its
    // shortcuts) until a field of the editor takes the key focus for its edit.
    return runOn(renderer, "mouse-button", &list);
}

CError* onKey(uint32_t message, const KeyEvent& key, CUIWindowBase* renderer) {
    // The size must match the limit of 16 in keyCodes, which writes here without knowing the
    // array's length.
    int32_t codes[16];
    const int32_t n = CWindowProc::keyCodes(key, codes);
    const char* name = message == kMsgKeyDown ? "key-press" : "key-release";
    for (int32_t i = 0; i < n; i++) {
        // A fresh list for each code, so nothing a handler leaves in one reaches the next event.
        CAttrMap list;
        list.setInt("keycode", codes[i]);
        setFlag(list, "is-alt", (key.state & kStateAlt) != 0);
        setFlag(list, "is-ctrl", (key.state & kStateCtrl) != 0);
        setFlag(list, "is-shift", (key.state & kStateShift) != 0);
        // The first failing key ends the message; the rest are dropped.
        if (CError* e = runOn(renderer, name, &list)) return e;
    }
    return nullptr;
}

CError* onPaint(const WindowRect& update, CUIWindowBase* renderer) {
    double width = 0, height = 0;
    renderer->getWindowSize(width, height);
    // Only what lies inside the window is painted.
    const int32_t w = int32_t(std::round(width)), h = int32_t(std::round(height));
    // Clips the update to the window: x -5 and width 50 in a window 40 wide become x 0 and width
    // 40.
    const int32_t x0 = std::max(update.x, 0), y0 = std::max(update.y, 0);
    const int32_t x1 = std::min(update.x + update.width, w), y1 = std::min(update.y + update.height, h);
    // An update wholly outside the window, or a window without size, sends no "paint" at all.
    if (x1 <= x0 || y1 <= y0) return nullptr;
    CAttrMap list;
    list.setInt("x", x0);
    list.setInt("y", y0);
    list.setInt("width", x1 - x0);
    list.setInt("height", y1 - y0);
    return runOn(renderer, "paint", &list);
}

// Whether the window taking the focus (or the one pressed last) is a helper window of the
// editor, which must not make the editor's window lose its focus state.
bool focusGoesToHelper(CUIWindowBase* renderer, TargetHandle taking) {
    CWindowSharedData* shared = CWindowSharedData::find(renderer);
    if (shared == nullptr) return false;
    // The pressed window is asked first; when it is a helper, the handle taking the focus no
    // longer matters.
    CUIWindowBase* pressed = shared->getPressedWindow();
    if (pressed != nullptr && pressed->isHelperWindow) return true;
    for (const CString* name : shared->windowNames()) {
        CUIWindowBase* w = shared->resolveWindow(*name);
        // The test against 0 keeps an unknown target from matching a registered window that has no
        // platform window yet.
        if (w != nullptr && w->windowHandle == taking && taking != 0) return w->isHelperWindow;
    }
    return false;
}

} // namespace

int32_t CWindowProc::keyCodes(const KeyEvent& key, int32_t* codes) {
    // Text wins over the key value: the table is searched only when the key produced no text.
    if (key.text[0] == 0) {
        for (const SpecialKey* k = kSpecialKeys; k->key != Key::None; k++) {
            if (k->key == key.key) {
                codes[0] = k->code;
                return 1;
            }
        }
        return 0;
    }
    size_t length = 0;
    // The text may fill its array without a closing zero, so the array size bounds the search as
    // well.
    while (length < sizeof(key.text) && key.text[length] != 0)
        length++;
    CString text = CString::fromUtf8(reinterpret_cast<const uint8_t*>(key.text), length);
    const bool ctrl = (key.state & kStateCtrl) != 0;
    int32_t n = 0;
    // One code per unit of the decoded string, not per key: a key that yields several characters
    // gives several codes, and those past the sixteenth are dropped.
    for (int32_t i = 0; i < text.length() && n < 16; i++)
        codes[n++] = codeOfUnit(text.charAt(i), ctrl);
    return n;
}

intptr_t CWindowProc::uiWindowProc(TargetHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Must come first: it covers every handler run below and restores the caller's state on each
    // return.
    FpGuard fpGuard;
    auto* renderer = static_cast<CUIWindowBase*>(targetUserData(window));
    // No object is attached, as during the destruction of a window: dropPlatformWindow clears the
    // user data first.
    if (renderer == nullptr) return defaultProc(window, message, wparam, lparam);
    intptr_t result = 0;
    // A failed handler still counts as a handled message; the result stays as translateMessage
    // left it.
    if (CError* e = translateMessage(window, message, wparam, lparam, renderer, result))
        CError::logAndDelete(e);
    return result;
}

CError* CWindowProc::translateMessage(TargetHandle window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam, CUIWindowBase* renderer, intptr_t& result) {
    result = 0;
    CError* e = nullptr;
    switch (message) {
    case kMsgActivate:
        e = runOn(renderer, wparam != 0 ? "activate-window" : "deactivate-window", nullptr);
        break;
    case kMsgKillFocus:
        // For this message wparam holds the handle of the window that takes the focus.
        if (!focusGoesToHelper(renderer, TargetHandle(wparam))) e = runOn(renderer, "focus-lost", nullptr);
        break;
    case kMsgPaint:
        // lparam is an address whose type depends on the message: a WindowRect here, a
        // PointerEvent for mouse messages and a KeyEvent for keys. Each case must cast to its own
        // type.
        e = onPaint(*reinterpret_cast<const WindowRect*>(lparam), renderer);
        break;
    case kMsgClose:
        e = runOn(renderer, "close-app", nullptr);
        break;
    case kMsgActivateApp:
        // Only the loss of activation matters here, and the event runs on the open popup, not on
        // the window that got the message.
        if (wparam == 0) {
            CWindowSharedData* shared = CWindowSharedData::find(renderer);
            if (CUIWindowBase* popup = shared != nullptr ? shared->getPopupWindow() : nullptr)
                e = runOn(popup, "close-window", nullptr);
        }
        break;
    case kMsgMouseMove: {
        CAttrMap list;
        setPointerAttributes(list, *reinterpret_cast<const PointerEvent*>(lparam));
        e = runOn(renderer, "mouse-move", &list);
        break;
    }
    case kMsgLButtonDown:
    case kMsgLButtonUp:
    case kMsgLButtonDblClk:
    case kMsgRButtonDown:
    case kMsgRButtonUp:
    case kMsgRButtonDblClk:
    case kMsgMButtonDown:
    case kMsgMButtonUp:
    case kMsgMButtonDblClk:
    case kMsgXButtonDown:
    case kMsgXButtonUp:
    case kMsgXButtonDblClk:
        e = onButton(message, *reinterpret_cast<const PointerEvent*>(lparam), renderer);
        break;
    case kMsgMouseWheel: {
        const auto& ev = *reinterpret_cast<const PointerEvent*>(lparam);
        CAttrMap list;
        // Only the direction is passed on: a wheel value of 3 gives 1, and any value not above
        // zero gives -1.
        list.setInt("delta", ev.wheel > 0 ? 1 : -1);
        setPointerAttributes(list, ev);
        e = runOn(renderer, "mouse-wheel", &list);
        break;
    }
    case kMsgMouseLeave:
        e = runOn(renderer, "mouse-exit", nullptr);
        break;
    case kMsgCaptureChanged:
        e = runOn(renderer, "capture-lost", nullptr);
        break;
    case kMsgKeyDown:
    case kMsgKeyUp:
        e = onKey(message, *reinterpret_cast<const KeyEvent*>(lparam), renderer);
        break;
    default:
        // Returns directly, since the default procedure reports no CError.
        result = defaultProc(window, message, wparam, lparam);
        return nullptr;
    }
    return e != nullptr ? MQD_ANNOTATE(e, renderer->fullName()) : nullptr;
}

} // namespace mqd
