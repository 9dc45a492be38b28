/*
 * Moves a window along with the pointer. A press must come first: it stores the window's position
 * and sets isPressed, without which moves return at once. Moves add the drag's offset to that
 * stored position, and the release clears isPressed before asking the window to constrain itself.
 */
#include "UI/Controls/CWinDrag.h"

#include "Core/CError.h"

namespace mqd {

CObject* CWinDrag::create(CObjectClassRecord* record) {
    auto* v = new CWinDrag();
    v->setClassRecord(record);
    return v;
}

// The drag record ends a drag still listed with the window when it is destroyed.
CWinDrag::~CWinDrag() = default;

CError* CWinDrag::init() {
    if (CError* e = CFrame::init()) return MQD_ANNOTATE(e, fullName());
    windowTarget.bind(rootView, CString("window"), true);
    windowTarget.setRequired(true);
    auto* root = dynamic_cast<CView*>(rootView);
    // A root view that is not a CView also leaves dragging off.
    isDragEnabled = root != nullptr && root->isWindowDraggable;
    return nullptr;
}

CError* CWinDrag::onMousePress(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-press"), &a)) return MQD_ANNOTATE(e, fullName());
    if (!isDragEnabled) return nullptr;
    // A window that cannot be found is only reported to the debug log.
    CObject* window = windowTarget.resolve();
    if (window == nullptr) return nullptr;
    isPressed = true;
    // The start stays fixed for the whole drag, so offsets don't accumulate: from 100, offsets of
    // 5 and then 8 put the window at 105 and then 108, not 113.
    startX = window->getAttributeDouble(CString("actual-x"));
    startY = window->getAttributeDouble(CString("actual-y"));
    if (CError* e = drag.begin(this, nullptr, false, false, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap& a) {
    if (!isPressed || !isDragEnabled) return nullptr;
    if (CError* e = runCommand(CString("mouse-move"), &a)) return MQD_ANNOTATE(e, fullName());
    drag.update(false);
    CObject* window = windowTarget.get();
    if (window == nullptr) return nullptr;
    if (CError* e = window->setAttributeDouble(CString("x"), startX + drag.offset.x, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = window->setAttributeDouble(CString("y"), startY + drag.offset.y, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-release"), &a)) return MQD_ANNOTATE(e, fullName());
    if (!isDragEnabled) return nullptr;
    // Cleared before the window lookup, so that moves stop even when the window can no longer be
    // found.
    isPressed = false;
    CObject* window = windowTarget.resolve();
    if (window == nullptr) return nullptr;
    if (CError* e = window->runEvent(CString("constrain-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
