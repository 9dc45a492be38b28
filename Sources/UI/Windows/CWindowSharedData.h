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
#include "UI/Views/CHIDInfo.h"
#include "UI/Views/CViewWindowSharedData.h"
#include "Gfx/CLinearBitmap.h"

namespace mqd {

class CUIWindowBase;
class CWindowCloser;
class CWindowOpener;

// What the window shared data needs of the editor's window opener (its child "window-opener"):
// a request to create a popup under the owner view, once no object of the full name `waitPath`
// exists any more.
class CPopupOpener {
public:
    virtual ~CPopupOpener();
    virtual CError* requestOpen(const CString& ownerPath, const CString& templateTag,
                                const CString& popupName, const CAttrMap& attributes, const CString& waitPath,
                                bool isErrorShown) = 0;
};

// The views reach it through CViewWindowSharedData.
class CWindowSharedData : public CObject, public CViewWindowSharedData {
public:
    static constexpr const char* kTag = "ui:window-shared-data";
    static constexpr const char* kPath = CViewWindowSharedData::kPath;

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
    // The view that took the last press and gets the matching release (null: none). A view that
    // hands the press on, say to a popup it opens, clears it, so the release is not routed back.
    void setPressedView(CObject* view) override;
    CObject* getPressedView();
    // The view that takes the mouse from its press to the release (null: none).
    void setInterceptView(CObject* view);
    CObject* getInterceptView();

    // The view under the screen point in the topmost window that is not blocked (hintMode: the
    // nearest view with a hint); null when there is none or the point lies on a window's border.
    CObject* findWindowAt(double x, double y, bool hintMode) override;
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
    // --- Hover, hints and key focus ---------------------------------------------------------------
    // Makes the view (null: none) the hovered one: the chain is the view and its parent views up
    // to the root view, innermost first. Views left get "mouse-exit" (innermost first), views
    // entered "mouse-enter" (the view first, then outward; disabled views get none), and every
    // hovered ancestor "mouse-top-exit". A call made while one runs is applied when it ends.
    CError* setMouseOverView(CObject* view) override;
    // Makes the view the hinted one and shows its hint (or its nearest ancestor's) as the "title"
    // of the status object of the window (`renderer`, else the view's window, else the last one).
    CError* setHintView(CObject* view, CUIWindowBase* renderer);
    // Shows the hinted view's hint again in the last hint window.
    CError* refreshHint() override;
    // Gives the key focus to a focusable, enabled view in the renderer's window: "blur" to the
    // view that loses it, "focus" ("is-tab") to the one that gains it; the window takes the keys.
    // Changes made from inside "blur" or "focus" are ignored.
    CError* setKeyFocus(CUIWindowBase* renderer, CObject* view, bool isTab);

    // --- Popups --------------------------------------------------------------------------------
    // Hands a popup request of a view to the window opener ("window-opener" child). Without an
    // opener the request is dropped with debug-log lines.
    CError* openPopup(const CString& openerName, const CString& popupTag, const CString& popupName,
                      const CAttrMap& request, const CString& closedPopupName, bool showError) override;
    int32_t nextPopupSerial() override { return ++popupSerial; }
    CHIDInfo* inputSnapshot() override { return &inputState; }
    CLinearBitmap* scratchSurface(int32_t index) override { return &scratchSurfaces[index]; }

    // Scratch surfaces of the views' paint pass, shared by every view of the editor: the opacity
    // layer and the two layers of a colour morph.
    CLinearBitmap scratchSurfaces[3];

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
    int32_t captureButton = 63; // kButtonNone (CWindowProc.h): no button holds the pointer capture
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
