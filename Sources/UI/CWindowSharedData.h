// CWindowSharedData ("ui:window-shared-data", the object "ui.window-shared-data" of an editor's
// tree): what all windows of one editor share: the windows in order of opening, the main window,
// the open popup and its opener, the window and view pressed last, the modal blocking of windows,
// the input snapshot, and the names of the hover, hint, capture and key-focus views.
//
// Windows, views and other objects are remembered by their full names and looked up again at
// each use; a name whose object went away, or is of another class, yields nothing. Only the
// editor's thread uses the object.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CHIDInfo.h"

namespace mqd {

class CUIWindowBase;
class CWindowCloser;
class CWindowOpener;

class CWindowSharedData : public CObject {
public:
    static constexpr const char* kTag = "ui:window-shared-data";
    static constexpr const char* kPath = "ui.window-shared-data";

    CWindowSharedData();
    ~CWindowSharedData() override;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    // The shared data of the tree of `from` ("ui.window-shared-data"), or null when the tree has
    // none: callers then do nothing.
    static CWindowSharedData* find(CObject* from);

    // Handler of "is-show-hints".
    virtual CError* attrIsShowHints(CAttrValue& value);

    // --- Windows -------------------------------------------------------------------------------
    // Registers a window (its renderer) and recomputes the blocking.
    CError* addWindow(CUIWindowBase* renderer);
    // Forgets a window and recomputes the blocking. When it was the stand-alone main window, the
    // editor's other windows are asked to close ("close-window"); nothing ends the host's loop.
    CError* removeWindow(CUIWindowBase* renderer);
    const CStringArray& windowNames() const { return m_windowNames; }
    // The window object of a full name, or null.
    CUIWindowBase* resolveWindow(const CString& name);

    void setMainWindow(CUIWindowBase* renderer);
    CUIWindowBase* getMainWindow();
    void setPopup(CObject* opener, CUIWindowBase* popup);
    CUIWindowBase* getPopupWindow();
    CObject* getPopupRootView();
    CObject* getPopupOpener();
    void setPressedWindow(CUIWindowBase* renderer);
    CUIWindowBase* getPressedWindow();

    // The view under the screen point in the topmost window that is not blocked (hintMode: the
    // nearest view with a hint); null when there is none or the point lies on a window's border.
    CObject* findWindowAt(double x, double y, bool hintMode);
    // Recomputes "is-blocked" of every window's root view from their "is-modal-window".
    CError* updateBlocking();

    // --- Closing -------------------------------------------------------------------------------
    // The children "window-closer" and "window-opener", or null (with a debug-log line).
    CWindowCloser* windowCloser();
    CWindowOpener* windowOpener();
    // Opens and starts a close request for the window and every window inside it (their root
    // views lie inside its root view): modal windows first, each group newest first. Without a
    // closer nothing happens.
    CError* closeWindow(CUIWindowBase* renderer);

    // Forgets the hinted view and leaves the hovered views ("mouse-exit" to each, innermost first).
    void clearHint();
    CError* clearHover();

    // --- Fields --------------------------------------------------------------------------------
    CString pressedViewName;
    CString keyFocusViewName;
    CString keyFocusWindowName;
    CHIDInfo inputState;
    CString hintViewName;
    CString hintWindowName;
    CStringArray hoverChain; // innermost first
    CString interceptViewName;
    bool isHoverUpdating = false;
    bool isHoverPending = false;
    bool isKeyFocusUpdating = false;
    bool isShowHints = true;
    int32_t captureButton = 63;
    CString mainWindowName;
    int32_t popupSerial = 0;
    CString popupOpenerName;
    CString popupWindowName;
    CString pendingHoverViewName;
    CString pressedWindowName;

private:
    CStringArray m_windowNames;
};

} // namespace mqd
