// The window renderer: mouse buttons, moves, wheel and auto-click.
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

// --- Mouse -------------------------------------------------------------------------------------------

namespace {

// The view's own coordinates of a screen point, in the view's window.
void toView(CView* view, CWindowRenderer* window, double sx, double sy, CAttrMap& list) {
    // Takes off the window's origin, then the view's: screen x 500 with the window at 300 and the
    // view at 50 gives 150. The origin is the stored actualX and actualY, so callers refresh it
    // with updateActualPosition first. A view without an area gets window coordinates.
    double ax = view->area != nullptr ? view->area->totalRect.x : 0.0;
    double ay = view->area != nullptr ? view->area->totalRect.y : 0.0;
    list.setDouble("x", sx - window->actualX - ax);
    list.setDouble("y", sy - window->actualY - ay);
}

// Text views are known by their tag: their class lives above the window layer.
bool isTextView(CObject* o) {
    return o != nullptr && o->tag() == "ui:textview";
}

// Climbs to the nearest ancestor that takes clicks itself. The result is null if there is none, or
// if v was null.
CView* clickThroughTarget(CView* v) {
    while (v != nullptr && v->isClickThrough)
        v = v->parentCView;
    return v;
}

} // namespace

// Extra buttons follow the same capture and target rules as the others; deliverButton picks their
// event names from the xbutton attribute.
CError* CWindowRenderer::onMouseXbutton(CAttrMap& attributes) {
    return onMouseButton(attributes);
}

CError* CWindowRenderer::onMouseButtonReset() {
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer() {
    return nullptr;
}

// Settles the capture first, then finds the target, then either presses it or decides whether a
// release belongs to the earlier press. The order matters, since a button that does not hold the
// capture must change neither the pressed view nor the popup.
CError* CWindowRenderer::onMouseButton(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    shared->inputState.readMouseAttributes(attributes);
    const int32_t button = attrInt(attributes, "button");
    const bool down = attrFlag(attributes, "is-button-down");
    if (CError* e = updateActualPosition()) return MQD_ANNOTATE(e, fullName());
    const double px = attrDouble(attributes, "x"), py = attrDouble(attributes, "y");

    // Capture: one button holds it from its press to its release.
    if (down) {
        // A second press of the button that holds the capture means its release was not seen here.
        // The old capture is let go and a new one is taken below.
        if (button == shared->captureButton) {
            shared->captureButton = kButtonNone;
            platform::releaseCapture();
        }
        // A second button is ignored while the first is held, and so is its release below. With
        // left held, a right click does nothing and only the left release ends the capture.
        if (shared->captureButton != kButtonNone) return nullptr;
        shared->captureButton = button;
        platform::setCapture(windowHandle);
    } else {
        if (button != shared->captureButton) {
            // With nothing captured, a stray release still drops the interceptor, which would
            // otherwise go on taking the mouse.
            if (shared->captureButton == kButtonNone) shared->setInterceptView(nullptr);
            return nullptr;
        }
        // Cleared before the call: if the window system reports the lost capture from within it,
        // onCaptureLost finds no button and sends no cancel event for a normal release.
        shared->captureButton = kButtonNone;
        platform::releaseCapture();
    }

    CView* under = asView(shared->findWindowAt(px, py, false));
    // Copied now because the shared interceptor and pressed view are reset further down, while the
    // rest of the release still depends on both.
    CView* intercept = asView(shared->getInterceptView());
    CView* pressed = asView(shared->getPressedView());
    CObject* opener = shared->getPopupOpener();
    CView* popupRoot = asView(shared->getPopupRootView());

    CView* target = nullptr;
    bool fromIntercept = false;
    if (intercept != nullptr) {
        fromIntercept = true;
        // An interceptor that allows children leaves the click to a view inside itself and takes
        // clicks on views outside; a point over no view gives no target. Other interceptors take
        // the click wherever it falls.
        if (intercept->isInterceptingAllowChilds)
            target = under == nullptr ? nullptr : (isWithin(under, intercept) ? under : intercept);
        else
            target = intercept;
        // Interception lasts until the release, which itself still goes by the interceptor found
        // above.
        if (!down) shared->setInterceptView(nullptr);
    } else {
        target = clickThroughTarget(under);
    }

    if (down) {
        if (target == nullptr) {
            // A press that an interceptor turned into no target must not close the popup.
            if (fromIntercept) return nullptr;
            if (popupRoot != nullptr)
                if (CError* e = popupRoot->runEvent(CString("close-window")))
                    return MQD_ANNOTATE(e, fullName());
            return nullptr;
        }
        // A press outside the popup closes it and is still delivered, so one click both closes a
        // list and acts on the view beneath.
        if (popupRoot != nullptr && opener != nullptr && !isWithin(target, popupRoot))
            if (CError* e = popupRoot->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
        return deliverButton(target, attributes, true, button);
    }

    // Release. A release over a view inside the pressed one (same window, no popup) goes to the
    // pressed view, which is then not cancelled first.
    const bool toPressedParent =
        popupRoot == nullptr && pressed != nullptr && target != nullptr &&
        target->isBelowName(pressed->fullName()) &&
        CUIWindowBase::rootViewOf(target)->getAttributeString(CString("window")) ==
            CUIWindowBase::rootViewOf(pressed)->getAttributeString(CString("window"));
    // The pressed view hears a cancel when the release lands elsewhere, so it does not stay drawn
    // as pressed. It is spared when the release is inside it, or inside the popup it opened.
    if (pressed != nullptr) {
        if (target != pressed && !toPressedParent && !pressed->isDisabledInTree() &&
            !(opener == pressed && popupRoot != nullptr && isWithin(target, popupRoot)))
            if (CError* e =
                    pressed->runEvent(CString(button == kButtonLeft ? "mouse-cancel" : "mouse-cancel-r")))
                return MQD_ANNOTATE(e, fullName());
        // Reset even for a disabled view that got no cancel. The checks below use the local copy.
        shared->setPressedView(nullptr);
    }
    // A release on the opener while its popup is open is the end of the click on the opener, so it
    // is swallowed unless the opener has switched this behaviour off.
    if (popupRoot != nullptr && opener != nullptr && target == opener &&
        !opener->getAttributeBool(CString("is-drop-down-behavior-disabled")))
        return nullptr;
    if (target == nullptr) return nullptr;
    bool deliver = false;
    // The target is not null here, so this cannot match when nothing was pressed.
    if (target == pressed) {
        deliver = true;
    } else if (popupRoot != nullptr && opener != nullptr && pressed != nullptr && isWithin(pressed, opener) &&
               isWithin(target, popupRoot)) {
        deliver = true; // a drag from a drop-down opener into its popup
    } else if (popupRoot == nullptr && pressed != nullptr && target->isBelowName(pressed->fullName())) {
        CObject* a = CUIWindowBase::rootViewOf(target);
        CObject* b = CUIWindowBase::rootViewOf(pressed);
        if (a != nullptr && b != nullptr &&
            a->getAttributeString(CString("window")) == b->getAttributeString(CString("window"))) {
            // The pressed view gets the release in place of the view inside it, and deliverButton
            // then works out the coordinates for the pressed view.
            target = pressed;
            deliver = true;
        }
    }
    if (!deliver) return nullptr;
    return deliverButton(target, attributes, false, button);
}

CError* CWindowRenderer::deliverButton(CView* target, CAttrMap& in, bool down, int32_t button) {
    CWindowSharedData* shared = windowSharedData.get();
    // The target may belong to another window than the one that got the message, for instance
    // while the capture is held. Blocking and coordinates go by the target's window, whose
    // position is therefore refreshed; a failure there is only logged and the last known position
    // serves.
    CWindowRenderer* window = windowOfView(target);
    if (window == nullptr || window->getAttributeBool(CString("is-blocked"))) return nullptr;
    if (window != this)
        if (CError* e = window->updateActualPosition()) CError::logAndDelete(e);
    CAttrMap list;
    toView(target, window, attrDouble(in, "x"), attrDouble(in, "y"), list);
    copyAttr(in, list, "is-alt");
    copyAttr(in, list, "is-ctrl");
    copyAttr(in, list, "is-shift");
    if (down) {
        // Recorded before the disabled test below, so a disabled view also counts as pressed, and
        // a release over another view is not taken for a click there.
        shared->setPressedView(target);
        // A right press on a text view leaves the key focus and the pressed window as they are.
        // Buttons other than left and right do so on any view.
        if (button == kButtonLeft || (button == kButtonRight && !isTextView(target))) {
            if (!isHelperWindow)
                if (CError* e = shared->setKeyFocus(this, target, false)) return MQD_ANNOTATE(e, fullName());
            shared->setPressedWindow(this);
        }
        // From now on onMouseMove and onMouseButton steer towards this view until the release or a
        // lost capture.
        if (target->isIntercepting) shared->setInterceptView(target);
        copyAttr(in, list, "is-double-click");
    }
    CString name(button == kButtonLeft ? (down ? "mouse-press" : "mouse-release")
                                       : (down ? "mouse-press-r" : "mouse-release-r"));
    // An extra button replaces the name chosen above, which would otherwise be that of a right
    // button.
    if (int32_t xb = attrInt(in, "xbutton"); xb > 0) {
        list.setInt("xbutton", xb);
        copyAttr(in, list, "is-xbutton1");
        copyAttr(in, list, "is-xbutton2");
        name = CString(attrFlag(in, "is-button-down") ? "mouse-xbutton-press" : "mouse-xbutton-release");
    }
    if (target->isDisabledInTree()) return nullptr;
    if (CError* e = target->runEvent(name, list)) return MQD_ANNOTATE(e, fullName());
    // Laid out at once, so the searches below work on the areas as the handler left them.
    if (target->area != nullptr)
        if (CError* e = target->area->layout()) return MQD_ANNOTATE(e, target->fullName());
    // A handler may have moved the pointer: the snapshot is read again.
    const double px = shared->inputState.x, py = shared->inputState.y;
    // The handler may have opened, closed or moved something under a resting pointer. Without this
    // search the highlight would stay on the old view until the next move.
    CView* now = asView(shared->findWindowAt(px, py, false));
    if (now != target)
        if (CError* e = shared->setMouseOverView(now)) return MQD_ANNOTATE(e, fullName());
    CView* hinted = asView(shared->findWindowAt(px, py, true));
    if (hinted != target) {
        if (CError* e = shared->setHintView(hinted, nullptr)) return MQD_ANNOTATE(e, fullName());
        // onMouseExit does nothing while this is false, and the next move over the window sets it
        // again.
        window->isMouseInside = false;
    }
    return nullptr;
}

// Wheel turns share the path of moves; a delta other than 0 makes onMouseMove send mouse-wheel
// instead.
CError* CWindowRenderer::onMouseWheel(CAttrMap& attributes) {
    return onMouseMove(attributes);
}

CError* CWindowRenderer::onMouseMove(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    shared->inputState.readMouseAttributes(attributes);
    if (CError* e = updateActualPosition()) return MQD_ANNOTATE(e, fullName());
    const double px = attrDouble(attributes, "x"), py = attrDouble(attributes, "y");
    CView* intercept = asView(shared->getInterceptView());
    CView* view = asView(shared->findWindowAt(px, py, false));
    CView* hint = asView(shared->findWindowAt(px, py, true));
    // The interceptor takes the move unless it allows children and the pointer is over one of them
    // or over no view. In the last case the view stays null and onMouseExit returns without
    // effect, as an interceptor is set.
    if (intercept != nullptr &&
        (!intercept->isInterceptingAllowChilds || (view != nullptr && !isWithin(view, intercept)))) {
        view = intercept;
        // While the pointer is hidden, the hint belongs to the interceptor and not to whatever
        // lies under the unseen position.
        if (!shared->inputState.isPointerShown) hint = intercept;
    }
    if (view == nullptr) return onMouseExit();
    // Decorative views pass the move on to their parent. If no other view is found up the chain,
    // the move is dropped.
    while (view != nullptr && view->isDecorative)
        view = view->parentCView;
    if (view == nullptr) return nullptr;
    CWindowRenderer* window = windowOfView(view);
    if (window != nullptr && window->getAttributeBool(CString("is-blocked"))) return nullptr;
    CUIWindowBase* popup = shared->getPopupWindow();
    CObject* opener = shared->getPopupOpener();
    if (popup != nullptr && popup != window && !(opener != nullptr && isWithin(view, opener))) {
        if (CError* e = shared->setMouseOverView(view)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = shared->setHintView(hint, nullptr)) return MQD_ANNOTATE(e, fullName());
    }
    if (window == nullptr) return nullptr;
    // Set on the view's own window, which may not be this one, since onMouseExit tests the flag of
    // the window being left.
    window->isMouseInside = true;
    if (!view->isDisabledInTree()) {
        if (window != this)
            if (CError* e = window->updateActualPosition()) CError::logAndDelete(e);
        CAttrMap list;
        // This is the button that holds the capture; the is-button flags below carry the state
        // sent with the message.
        list.setInt("button", shared->captureButton);
        copyAttr(attributes, list, "is-button-l");
        copyAttr(attributes, list, "is-button-r");
        copyAttr(attributes, list, "is-alt");
        copyAttr(attributes, list, "is-ctrl");
        copyAttr(attributes, list, "is-shift");
        toView(view, window, px, py, list);
        const int32_t delta = attrInt(attributes, "delta");
        CError* e = nullptr;
        if (delta != 0) {
            // Only the direction is passed on: a delta of -240 arrives as -1.
            list.setInt("delta", delta < 0 ? -1 : 1);
            e = view->runEvent(CString("mouse-wheel"), list);
        } else {
            e = view->runEvent(CString("mouse-move"), list);
        }
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    }
    // Reached for disabled views too: they get no move event, but can still be the view under the
    // mouse and show a hint.
    if (CError* e = shared->setMouseOverView(view)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = shared->setHintView(hint, nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onMouseExit() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr || !isMouseInside || getAttributeBool(CString("is-blocked"))) return nullptr;
    // A view that intercepts keeps following the mouse outside the window, so leaving is ignored
    // until it lets go.
    if (shared->getInterceptView() != nullptr) return nullptr;
    isMouseInside = false;
    if (CError* e = shared->setMouseOverView(nullptr)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = shared->setHintView(nullptr, this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

bool CWindowRenderer::onHostMouseWheel(bool isNegative) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return true;
    // The caller gives only a direction, so the shared state is refreshed first and then supplies
    // the position, buttons and modifier keys.
    shared->inputState.update(false, false);
    CAttrMap list;
    list.setInt("delta", isNegative ? -1 : 1);
    list.setDouble("x", shared->inputState.x);
    list.setDouble("y", shared->inputState.y);
    list.setInt("is-button-l", shared->inputState.isButtonL ? 1 : 0);
    list.setInt("is-button-r", shared->inputState.isButtonR ? 1 : 0);
    list.setInt("is-alt", shared->inputState.isAlt ? 1 : 0);
    list.setInt("is-ctrl", shared->inputState.isCtrl ? 1 : 0);
    list.setInt("is-shift", shared->inputState.isShift ? 1 : 0);
    if (CError* e = runEvent(CString("mouse-wheel"), list)) CError::logAndDelete(e);
    // The wheel is reported as handled in all cases, even when the event failed and was logged.
    return true;
}

CError* CWindowRenderer::onAutoClickTimer() {
    const double timeout = rootView->getAttributeDouble(CString("auto-click-timeout"));
    const double now = uiClock();
    // A due time below 1 counts as not set, so the first tick only starts the wait and clicks
    // nothing.
    if (autoClickDueTime < 1.0) {
        autoClickDueTime = now + timeout;
        return nullptr;
    }
    if (autoClickDueTime > now) return nullptr;
    // Set again before the checks below, so a tick that finds no suitable view also waits a full
    // timeout. A tick at 50 with a timeout of 2 makes the next one due at 52.
    autoClickDueTime = now + timeout;
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    CView* v =
        clickThroughTarget(asView(shared->findWindowAt(shared->inputState.x, shared->inputState.y, false)));
    // Only an enabled text view of this very window is clicked, so a pointer resting over another
    // window has no effect here.
    if (v == nullptr || !isTextView(v) || v->isDisabledInTree() || windowOfView(v) != this ||
        getAttributeBool(CString("is-blocked")))
        return nullptr;
    // The click still goes ahead after a failure, with the coordinates worked out from the last
    // known window position.
    if (CError* e = updateActualPosition()) CError::logAndDelete(e);
    CAttrMap list;
    toView(v, this, shared->inputState.x, shared->inputState.y, list);
    if (CError* e = v->runEvent(CString("auto-click"), list)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick() {
    // Counts a full timeout from now, so repeated calls closer together than the timeout keep the
    // auto-click from firing.
    autoClickDueTime = uiClock() + rootView->getAttributeDouble(CString("auto-click-timeout"));
    return nullptr;
}

} // namespace mqd
