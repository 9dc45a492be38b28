// The view's pointer operations: pointer position, cursor, scroller update and key focus release.
#include <cmath>

#include "Core/CError.h"
#include "UI/Views/CHIDInfo.h"
#include "UI/Views/CViewWindow.h"
#include "UI/Views/CView.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

// --- pointer ------------------------------------------------------------------------------------

bool CView::getMousePos(double& x, double& y, bool clip) {
    // Both stay -1 when the window, its handle, the input or the area is missing. A pointer merely
    // outside the rectangle also gives false, but with its measured coordinates.
    x = y = -1.0;
    auto* window = dynamic_cast<CViewWindow*>(findWindow());
    CHIDInfo* input = window != nullptr ? getWindowSharedData() : nullptr;
    if (window == nullptr || window->viewWindowHandle() == 0 || input == nullptr || area == nullptr)
        return false;
    double windowX = 0.0, windowY = 0.0;
    // A failed read is only logged; the measurement goes on with what windowX and windowY then
    // hold.
    if (CError* e = window->readScreenPosition(windowX, windowY)) CError::logAndDelete(e);
    const CAreaRect r = clip ? area->clipRect : area->totalRect;
    x = input->x - windowX - r.x;
    y = input->y - windowY - r.y;
    // Each edge has 0.01 of slack: with a width of 100, x counts as inside from just above -0.01
    // to just below 100.01.
    return x > -0.01 && y > -0.01 && x < r.width + 0.01 && y < r.height + 0.01;
}

void CView::setScreenMousePos(double x, double y, bool suppressNextMove) {
    // Written as negated comparisons so that NaN is refused too, which x < 0.0 would let through.
    if (!(x >= 0.0) || !(y >= 0.0)) return;
    if (CHIDInfo* input = getWindowSharedData()) input->movePointer(x, y, suppressNextMove);
}

void CView::setMousePos(double x, double y, bool suppressNextMove) {
    CObject* window = findWindow();
    if (window == nullptr || area == nullptr) return;
    // Must run before actual-x and actual-y are read, so that the sums use the origin this event
    // leaves. A failure is logged and the values at hand are used.
    if (CError* e = window->runEvent(CString("update-window-origin"))) CError::logAndDelete(e);
    // View to screen: a window at 300, a view at 40 in it and x = 10 give 350.
    const double sx = window->getAttributeDouble(CString("actual-x")) + x + area->totalRect.x;
    if (!(sx >= 0.0)) return;
    const double sy = window->getAttributeDouble(CString("actual-y")) + y + area->totalRect.y;
    if (!(sy >= 0.0)) return;
    setScreenMousePos(sx, sy, suppressNextMove);
}

void CView::showMouseCursor(bool show) {
    if (CHIDInfo* input = getWindowSharedData()) input->showPointer(show);
}

CError* CView::updateScroller() {
    if (CError* e = fireEvent(CString("update-scroller"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::releaseKeyFocus() {
    CObject* window = findWindow();
    if (window == nullptr) return nullptr;
    if (CError* e = window->runEvent(CString("focus-lost"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
