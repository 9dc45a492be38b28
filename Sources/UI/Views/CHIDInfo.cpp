/*
 * Keeps one snapshot of pointer, buttons and modifier keys, filled either from the window system
 * or from the attributes of an event. A pointer jump made by a view goes through movePointer,
 * which updates the snapshot, tells the registered drags and then moves the real pointer. The key
 * focus functions pass straight to the platform.
 */
#include "UI/Views/CHIDInfo.h"

#include <cmath>

namespace mqd {

CHIDInfoUpdateHandler::~CHIDInfoUpdateHandler() = default;

void CHIDInfo::update(bool readPointer, bool setEventPosition) {
    if (readPointer) {
        int32_t px = 0, py = 0;
        // A result other than 0 leaves the last known position in place.
        if (platform::pointerPosition(px, py) == 0) {
            x = px;
            y = py;
        }
    }
    const uint32_t state = platform::inputState();
    isAlt = (state & platform::kStateAlt) != 0;
    isCtrl = (state & platform::kStateCtrl) != 0;
    isButtonL = (state & platform::kStateLButton) != 0;
    isButtonR = (state & platform::kStateRButton) != 0;
    isShift = (state & platform::kStateShift) != 0;
    if (readPointer && setEventPosition) {
        eventX = x;
        eventY = y;
    }
}

void CHIDInfo::readMouseAttributes(CAttrMap& attributes) {
    x = attributes.getDouble("x");
    y = attributes.getDouble("y");
    isButtonL = attributes.getBool("is-button-l");
    isButtonR = attributes.getBool("is-button-r");
    readKeyAttributes(attributes);
    eventX = x;
    eventY = y;
}

void CHIDInfo::readKeyAttributes(CAttrMap& attributes) {
    isAlt = attributes.getBool("is-alt");
    isCtrl = attributes.getBool("is-ctrl");
    isShift = attributes.getBool("is-shift");
}

void CHIDInfo::movePointer(double screenX, double screenY, bool ignoreMove) {
    if (screenX < 0 || screenY < 0) return;
    // Both positions change before the drags are told, so a handler that reads the snapshot
    // already measures from the new point.
    x = eventX = screenX;
    y = eventY = screenY;
    // A handler may end its drag (and leave the list) while it is told.
    for (int32_t i = 0; i < updateHandlers.count(); i++) {
        CHIDInfoUpdateHandler* h = updateHandlers[i];
        h->handleHIDInfoUpdate();
        // When a handler removed itself, the next one has slid into its place. With A, B and C
        // listed and A leaving at index 0, stepping back makes the loop visit index 0 again and
        // find B.
        if (i < updateHandlers.count() && updateHandlers[i] != h) i--;
    }
    platform::warpPointer(int32_t(std::lround(screenX)), int32_t(std::lround(screenY)), ignoreMove);
}

void CHIDInfo::showPointer(bool shown) {
    if (isPointerShown == shown) return;
    isPointerShown = shown;
    platform::showPointer(shown);
}

void CHIDInfo::addUpdateHandler(CHIDInfoUpdateHandler* handler) {
    // A drag listed twice would be told twice, and one removal would leave it listed.
    for (CHIDInfoUpdateHandler* h : updateHandlers)
        if (h == handler) return;
    updateHandlers.append(handler);
}

void CHIDInfo::removeUpdateHandler(CHIDInfoUpdateHandler* handler) {
    for (int32_t i = 0; i < updateHandlers.count(); i++) {
        if (updateHandlers[i] == handler) {
            updateHandlers.removeAt(i);
            return;
        }
    }
}

void installKeyboardHook(platform::TargetHandle window) {
    platform::takeKeyFocus(window);
}

void removeKeyboardHook(platform::TargetHandle window) {
    platform::releaseKeyFocus(window);
}

} // namespace mqd
