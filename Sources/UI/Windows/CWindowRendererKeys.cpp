// The window renderer: keys, key focus and lost capture or focus.
#include "UI/Windows/CWindowRenderer.h"

#include <cmath>

#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CTimer.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowClass.h"
#include "UI/Windows/CWindowPlacement.h"
#include "UI/Windows/CWindowProc.h"
#include "UI/Views/UIClock.h"
#include "UI/Windows/CWindowRendererDetail.h"

namespace mqd {

using namespace renderer_detail;

// --- Keys ----------------------------------------------------------------------------------------------

int32_t CWindowRenderer::mapKeyCode(int32_t code, bool ctrl, bool shift) {
    // Ctrl is applied before shift, so the shift step sees the code already mapped: 90 with both
    // keys becomes 0x7F18 and then 0x7F19, the same as 89 with ctrl alone.
    if (ctrl) {
        switch (code) {
        case 65:
        case 97:
            code = 0x7F14;
            break;
        case 67:
        case 99:
            code = 0x7F16;
            break;
        case 86:
        case 118:
            code = 0x7F17;
            break;
        case 88:
        case 120:
            code = 0x7F15;
            break;
        case 89:
        case 121:
            code = 0x7F19;
            break;
        case 90:
        case 122:
            code = 0x7F18;
            break;
        case 0x7F02:
            code = 0x7F16;
            break;
        default:
            // Other codes held with ctrl become 0, which dispatchKey drops, so they reach no view
            // as plain keys.
            code = 0;
            break;
        }
    }
    if (shift) {
        // With ctrl also held, 0x7F02 has already become 0x7F16 and is not changed here.
        if (code == 0x7F02)
            code = 0x7F17;
        else if (code == 0x7F18)
            code = 0x7F19;
    }
    // These two codes are dropped whatever the modifiers are.
    if (code == 0x7F0F || code == 0x7F10) code = 0;
    return code;
}

CError* CWindowRenderer::onKeyPress(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    // Read before the blocked test, so the shared input state keeps up with the keyboard even
    // while this window ignores keys.
    if (shared != nullptr) shared->inputState.readKeyAttributes(attributes);
    if (getAttributeBool(CString("is-blocked"))) return nullptr;
    return dispatchKey(attributes, true);
}

CError* CWindowRenderer::onKeyRelease(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    // As for a press, the shared state is updated even when the window is blocked and no view
    // hears of the release.
    if (shared != nullptr) shared->inputState.readKeyAttributes(attributes);
    if (getAttributeBool(CString("is-blocked"))) return nullptr;
    return dispatchKey(attributes, false);
}

CError* CWindowRenderer::dispatchKey(CAttrMap& attributes, bool isDown) {
    const bool alt = attrFlag(attributes, "is-alt"), ctrl = attrFlag(attributes, "is-ctrl"),
               shift = attrFlag(attributes, "is-shift");
    const int32_t code = mapKeyCode(attrInt(attributes, "keycode"), ctrl, shift);
    if (code == 0) return nullptr;
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    if (shared->keyFocusViewName.isEmpty()) {
        // No view takes the keys: Escape closes a popup window (a list, a menu) unchosen.
        if (isDown && isPopupWindow && code == kKeyCodeEscape)
            if (CError* e = runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    // The focus is kept as a name and looked up for each key, so a name that no longer leads to a
    // view just drops the key.
    CView* view = asView(shared->findObject(shared->keyFocusViewName));
    if (view == nullptr || view->isDisabledInTree()) return nullptr;
    // The view gets a new list with the mapped code in place of the raw one, and the flags as 1 or
    // 0 even where the incoming list lacks them.
    CAttrMap list;
    list.setInt("is-alt", alt ? 1 : 0);
    list.setInt("is-ctrl", ctrl ? 1 : 0);
    list.setInt("is-shift", shift ? 1 : 0);
    list.setInt("keycode", code);
    if (CError* e = view->runEvent(CString(isDown ? "key-press" : "key-release"), list))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    auto* n = attributes.find(CString("key-focus-view"));
    CView* view = nullptr;
    // A missing or empty name, or one that is not a view's, leaves the view null, and setKeyFocus
    // is still called with it.
    if (n != nullptr && !n->value.asString().isEmpty()) view = asView(findObject(n->value.asString()));
    if (CError* e = shared->setKeyFocus(this, view, attrFlag(attributes, "is-tab")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCaptureLost() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // The button and the pressed view are remembered, then the shared state is cleared before any
    // event runs. A mouse-cancel handler thus finds no captured button, no interceptor and no
    // pressed view.
    const int32_t button = shared->captureButton;
    shared->captureButton = kButtonNone;
    shared->setInterceptView(nullptr);
    CView* pressed = asView(shared->getPressedView());
    shared->setPressedView(nullptr);
    // Drags leave the list as they end: end the first one until none is left.
    for (int32_t guard = 0; shared->inputState.updateHandlers.count() > 0 && guard < 64; guard++) {
        auto* drag = dynamic_cast<CDragInfo*>(shared->inputState.updateHandlers[0]);
        // An entry that is not a drag has nothing to end here and is only taken off the list.
        if (drag == nullptr) {
            shared->inputState.updateHandlers.removeAt(0);
            continue;
        }
        // After end() the pointer is only compared, not followed, as the drag may be gone. If it
        // is still first it is removed here, so each turn moves on; the limit of 64 stops the loop
        // should ending drags keep adding new ones.
        drag->end();
        if (shared->inputState.updateHandlers.count() > 0 && shared->inputState.updateHandlers[0] == drag)
            shared->inputState.updateHandlers.removeAt(0);
    }
    shared->inputState.showPointer(true);
    // Without a remembered button there was no press to cancel, so onCaptureLost may be called
    // when nothing is held. Any button but the left one is cancelled as mouse-cancel-r.
    if (pressed != nullptr && button != kButtonNone && !pressed->isDisabledInTree())
        if (CError* e = pressed->runEvent(CString(button == kButtonLeft ? "mouse-cancel" : "mouse-cancel-r")))
            return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onFocusLost() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // Losing the focus while a button is held and the window system no longer captures for us
    // is a lost capture.
    if (shared->captureButton != kButtonNone && platform::captureWindow() == 0)
        if (CError* e = onCaptureLost()) return MQD_ANNOTATE(e, fullName());
    // The grace period only protects the key focus: the lost capture above is dealt with either
    // way.
    if (uiClock() < focusLostIgnoreUntil) return nullptr; // still inside the grace period
    if (CError* e = shared->setKeyFocus(nullptr, nullptr, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
