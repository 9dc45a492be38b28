// CWindowRenderer ("ui:window-renderer", the child "window-renderer" of a window's root view):
// one editor window. It creates and owns the platform window (the main window embedded in the
// host's window, popups and helper windows owned top-level windows), receives every translated
// window message as a named event, routes mouse and keys to the views, keeps the window placed,
// runs frames (layout, dirty sectors redrawn into the 128 x 128 sector bitmaps, only those copied
// to the screen) and closes the window in two phases through the window closer.
//
// Timer children: "render-timer" (frames), "auto-click-timer", "deactivate-timer" (popups),
// "winpos-store-timer" (windows that store their position) and "cursor-timer", which the renderer
// only keeps for its views: a focused text view blinks its caret by its ticks (3 a second in the
// editor's tree). The attribute "last-virtual-keyboard" holds the path of the virtual keyboard
// popup opened last in the window; the renderer runs no handler for it.
//
// Frames come from the window's "render-timer" child, or, for the plug-in's main window while the
// global setting "builtin-refresh" is on, from the host's editor-idle calls (onHostIdle). The
// host's mouse wheel comes through onHostMouseWheel. Everything runs on the editor's thread.
#pragma once

#include "Core/CTarget.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CHostWindowRenderer.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

class CSectorMap;
class CTimer;
class CView;

class CWindowRenderer : public CUIWindowBase, public CHostWindowRenderer {
public:
    static constexpr const char* kTag = "ui:window-renderer";

    CWindowRenderer();
    ~CWindowRenderer() override;
    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    CError* runPendingAttributes() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // --- CUIWindowBase ---------------------------------------------------------------------------
    CObject* rootViewObject() override;
    void getWindowSize(double& width, double& height) override;
    void outerBorders(double& left, double& top, double& right, double& bottom) override;
    CObject* viewAt(double x, double y, bool hintMode) override;
    CError* updateActualPosition() override;

    // --- Handlers, in their slot order ---------------------------------------------------------
    virtual CError* attrPosition(CAttrValue& value);
    virtual CError* onActivateWindow();
    virtual CError* onAutoClickTimer();
    virtual CError* onChangeKeyFocus(CAttrMap& attributes);
    virtual CError* onCloseApp();
    virtual CError* onCloseWindow();
    virtual CError* onConstrainWindow();
    virtual CError* onContentReady();
    virtual CError* onDeactivateTimer();
    virtual CError* onDeactivateWindow();
    virtual CError* onFocusLost();
    virtual CError* onKeyPress(CAttrMap& attributes);
    virtual CError* onKeyRelease(CAttrMap& attributes);
    virtual CError* onMouseButton(CAttrMap& attributes);
    virtual CError* onMouseButtonReset();
    virtual CError* onMouseExit();
    virtual CError* onMouseMove(CAttrMap& attributes);
    virtual CError* onMouseWheel(CAttrMap& attributes);
    virtual CError* onMouseXbutton(CAttrMap& attributes);
    virtual CError* onPaint(CAttrMap& attributes);
    virtual CError* onPerformCloseWindow();
    virtual CError* onPopupChanged(CAttrMap& attributes);
    virtual CError* onPopupClose();
    virtual CError* onPopupPositionTimer();
    virtual CError* onRenderTimer();
    virtual CError* onResetAutoClick();
    virtual CError* onUpdateWindowBounds(CAttrMap& attributes);
    virtual CError* onUpdateWindowOrigin();
    virtual CError* onWinposStoreTimer();
    // The mouse capture was taken away (an ungrab): the capture is reset, the pressed view gets
    // "mouse-cancel" (or "mouse-cancel-r"), active drags end and the pointer is shown again.
    virtual CError* onCaptureLost();

    // --- Host calls (the plug-in editor) ---------------------------------------------------------
    // The host's editor-idle call: a frame when this is the plug-in's main window and
    // "builtin-refresh" is on; errors go to the debug log.
    void onHostIdle() override;
    // The host's mouse wheel (isNegative: the distance is below 0), delivered at the last known
    // pointer position. Always true.
    bool onHostMouseWheel(bool isNegative) override;

    // --- Operations --------------------------------------------------------------------------------
    CError* frameUpdate();
    // First placement and window creation (when the content is ready and at least 1 x 1 pixel).
    CError* showWindow();
    CError* createWindow(double width, double height);
    void destroyWindow(bool stopTimers);
    CError* alignWindow();
    CError* updatePlacement(bool apply);
    CError* restoreWindowPosition();
    CError* constrainToWorkArea();
    // The renderer of the window this popup or helper window belongs to, or null.
    CWindowRenderer* findParentRenderer();
    // Closes the virtual keyboard named by "last-virtual-keyboard" ("close-window" on it) when
    // that object still exists; the attribute is left for the opener of the next one to set.
    CError* closeLastVirtualKeyboard();
    // Delivers a key to the key-focus view after turning the Ctrl/Shift shortcuts into commands.
    CError* dispatchKey(CAttrMap& attributes, bool isDown);
    // The command code of a key with its modifiers; 0 when the key reaches no view.
    static int32_t mapKeyCode(int32_t code, bool ctrl, bool shift);

    CWindowSharedData* sharedData() { return windowSharedData.get(); }
    CView* rootView = nullptr;
    CSectorMap* sectorMap = nullptr;

    // --- Fields ------------------------------------------------------------------------------------
    platform::TargetHandle anchorWindow = 0;
    bool isTrackingMouseLeave = false;
    double autoClickDueTime = 0.0;
    CTimer* autoClickTimer = nullptr;
    double constrainY = 0.0;
    // The child ".cursor-timer", or null when the window has none.
    CTimer* cursorTimer = nullptr;
    CTimer* deactivateTimer = nullptr;
    CTarget<CGlobalSettings*> globalSettings;
    double focusLostIgnoreUntil = 0.0;
    bool isMainWindow = false;
    bool isMouseInside = false;
    bool isPluginVst = false;
    bool isPopupWindow = false;
    bool isWindowCreated = false;
    bool isPlacementPending = false;
    bool isWindowPositionStored = false;
    bool isWindowPositionStoredGlobally = false;
    bool isPositionChanged = false;
    int32_t frameCount = 0;
    // Sectors redrawn into their tiles so far (for tests and measurements of the frames' cost).
    int64_t sectorsDrawn = 0;
    CTimer* renderTimer = nullptr;
    double initialX = 0.0, initialY = 0.0;
    double x = 0.0, y = 0.0;
    CTarget<CWindowSharedData*> windowSharedData;
    CTimer* winposStoreTimer = nullptr;

private:
    CError* routeButton(CAttrMap& attributes);
    CError* deliverButton(CView* target, CAttrMap& in, bool down, int32_t button);
    CError* redrawSector(int32_t index);
    void listenTimers();
    void dropPlatformWindow();
    bool m_childsReady = false;
};

} // namespace mqd
