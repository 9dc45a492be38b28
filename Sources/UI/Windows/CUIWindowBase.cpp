/*
 * Ties a window object to its platform window and leads from a view to its root view and on to its
 * window. The platform window is destroyed together with the object, and its last position read is
 * cached in actualX and actualY. The root lookup also works during set-up, by climbing the parents
 * while rootView is still null.
 */
#include "UI/Windows/CUIWindowBase.h"

#include "UI/Layout/CViewBasePlacement.h"

namespace mqd {

CUIWindowBase::~CUIWindowBase() {
    if (windowHandle == 0) return;
    // Messages sent while it goes find no object any more.
    platform::setTargetUserData(windowHandle, nullptr);
    platform::destroyWindow(windowHandle);
    windowHandle = 0;
}

void CUIWindowBase::outerBorders(double& left, double& top, double& right, double& bottom) {
    left = top = right = bottom = 0.0;
}

CError* CUIWindowBase::updateActualPosition() {
    if (windowHandle == 0) return nullptr;
    platform::WindowRect r;
    if (int rc = platform::getWindowRect(windowHandle, r))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CUIWindowBase_updateActualPosition_NoRect Unable to read the window's "
                         "position (error %1).",
                         CString::fromInt(rc));
    actualX = r.x;
    actualY = r.y;
    return nullptr;
}

CError* CUIWindowBase::readScreenPosition(double& x, double& y) {
    // When reading fails, the caller gets the error together with the previously cached position,
    // because updateActualPosition changes the fields only on success.
    CError* e = updateActualPosition();
    x = actualX;
    y = actualY;
    return e;
}

bool CUIWindowBase::isBelow(CUIWindowBase* other) {
    if (other == nullptr) return false;
    return platform::isWindowBelow(windowHandle, other->windowHandle);
}

CObject* CUIWindowBase::rootViewOf(CObject* view) {
    if (view == nullptr) return nullptr;
    if (auto* placed = dynamic_cast<CViewBasePlacement*>(view);
        placed != nullptr && placed->rootView != nullptr)
        return placed->rootView;
    // Not set up yet: the nearest view marked as a root, else the top of the chain of views.
    CObject* top = view;
    // The climb ends at a marked root or where the parent is no placed view, so top never becomes
    // null.
    while (!top->getAttributeBool(CString("is-root-view")) &&
           dynamic_cast<CViewBasePlacement*>(top->parent()) != nullptr)
        top = top->parent();
    return top;
}

CUIWindowBase* CUIWindowBase::windowOf(CObject* view) {
    CObject* root = rootViewOf(view);
    if (root == nullptr) return nullptr;
    // The name is stored on the root view but resolved from the view passed in; an object of
    // another type gives null.
    const CString& name = root->getAttributeString(CString("window"));
    if (name.isEmpty()) return nullptr;
    return dynamic_cast<CUIWindowBase*>(view->findObject(name));
}

} // namespace mqd
