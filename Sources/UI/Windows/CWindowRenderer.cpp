// The window renderer: set-up, placement, window creation, activation and closing.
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
#include "UI/Views/UIClock.h"
#include "UI/Windows/CWindowRendererDetail.h"

namespace mqd {

using namespace renderer_detail;

CWindowRenderer::CWindowRenderer() = default;

CWindowRenderer::~CWindowRenderer() = default;

CObject* CWindowRenderer::create(CObjectClassRecord* record) {
    auto* o = new CWindowRenderer();
    o->setClassRecord(record);
    return o;
}

void CWindowRenderer::initClass(CObjectClassRecord* r) {
    using R = CWindowRenderer;
    r->addBaseHandler();
    // Both coordinates share one entry, because moving the window needs the two together.
    r->addAttributeHandler(CString("x"), &positionEntry);
    r->addAttributeHandler(CString("y"), &positionEntry);
    // The event names are a contract with the window procedure, the window opener and the
    // listenObject calls in this class, which use the same strings. A name changed on one side
    // only would no longer reach its method.
    r->addEventHandler(CString("activate-window"), &valueEntry<&R::onActivateWindow>);
    r->addEventHandler(CString("auto-click-timer"), &valueEntry<&R::onAutoClickTimer>);
    r->addEventHandler(CString("change-key-focus"), &listEntry<&R::onChangeKeyFocus>);
    r->addEventHandler(CString("close-app"), &valueEntry<&R::onCloseApp>);
    r->addEventHandler(CString("close-window"), &valueEntry<&R::onCloseWindow>);
    r->addEventHandler(CString("constrain-window"), &valueEntry<&R::onConstrainWindow>);
    r->addEventHandler(CString("content-ready"), &valueEntry<&R::onContentReady>);
    r->addEventHandler(CString("deactivate-timer"), &valueEntry<&R::onDeactivateTimer>);
    r->addEventHandler(CString("deactivate-window"), &valueEntry<&R::onDeactivateWindow>);
    r->addEventHandler(CString("focus-lost"), &valueEntry<&R::onFocusLost>);
    r->addEventHandler(CString("key-press"), &listEntry<&R::onKeyPress>);
    r->addEventHandler(CString("key-release"), &listEntry<&R::onKeyRelease>);
    r->addEventHandler(CString("mouse-button"), &listEntry<&R::onMouseButton>);
    r->addEventHandler(CString("mouse-button-reset"), &valueEntry<&R::onMouseButtonReset>);
    r->addEventHandler(CString("mouse-exit"), &valueEntry<&R::onMouseExit>);
    r->addEventHandler(CString("mouse-move"), &listEntry<&R::onMouseMove>);
    r->addEventHandler(CString("mouse-wheel"), &listEntry<&R::onMouseWheel>);
    r->addEventHandler(CString("mouse-xbutton"), &listEntry<&R::onMouseXbutton>);
    r->addEventHandler(CString("paint"), &listEntry<&R::onPaint>);
    r->addEventHandler(CString("perform-close-window"), &valueEntry<&R::onPerformCloseWindow>);
    r->addEventHandler(CString("popup-changed"), &listEntry<&R::onPopupChanged>);
    r->addEventHandler(CString("popup-close"), &valueEntry<&R::onPopupClose>);
    r->addEventHandler(CString("popup-position-timer"), &valueEntry<&R::onPopupPositionTimer>);
    r->addEventHandler(CString("render-timer"), &valueEntry<&R::onRenderTimer>);
    r->addEventHandler(CString("reset-auto-click"), &valueEntry<&R::onResetAutoClick>);
    r->addEventHandler(CString("update-window-bounds"), &listEntry<&R::onUpdateWindowBounds>);
    r->addEventHandler(CString("update-window-origin"), &valueEntry<&R::onUpdateWindowOrigin>);
    r->addEventHandler(CString("winpos-store-timer"), &valueEntry<&R::onWinposStoreTimer>);
    r->addEventHandler(CString("capture-lost"), &valueEntry<&R::onCaptureLost>);
}

// --- Set-up ------------------------------------------------------------------------------------------

CError* CWindowRenderer::init() {
    // Each step below relies on the earlier ones: the root view is the source of most settings,
    // and the sector map and the shared registration must stand before a window can be shown.
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    frameCount = 0;
    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    globalSettings.setRequired(true);
    windowSharedData.bind(this, CString(CWindowSharedData::kPath), false);
    windowSharedData.setRequired(true);
    isMouseInside = false;
    isPluginVst = getAttributeBool(CString("is-plugin-vst"));
    isPlacementPending = false;
    isMainWindow = getAttributeBool(CString("is-main-window"));
    // The renderer must be a direct child of the view whose window it manages.
    rootView = asView(parent());
    if (rootView == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CWindow_init_NoRootView Unable to find root view.");
    // Other code finds the window through this attribute: createPopup of the window opener and
    // onPopupChanged both read "window" from a view and look the name up.
    if (CError* e = rootView->setAttribute(CString("window"), fullName(), true))
        return MQD_ANNOTATE(e, fullName());
    // Zero or more switches the popup constraint on; a negative value means there is none.
    constrainY = rootView->getAttributeDouble(CString("constrain-y"));
    sectorMap = rootView->windowSectorMap();
    if (sectorMap == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CWindow_init_NoSectorMap Unable to find sector map.");
    if (CWindowSharedData* shared = windowSharedData.get())
        if (CError* e = shared->addWindow(this)) return MQD_ANNOTATE(e, fullName());
    // A window's messages run on the thread that made it, so set-up is refused unless the current
    // thread is the one that owns this object.
    platform::ThreadId owner = 0;
    if (CObject::findThreadOwner(this, &owner) == nullptr || owner != platform::currentThreadId())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    // The opener gives the position as numbers ("82.5" below a view at a fractional offset), the
    // tree's templates as text: both are read as whole pixels.
    initialX = rootView->getAttributeInt(CString("window-x"));
    initialY = rootView->getAttributeInt(CString("window-y"));
    // Stored with the last argument false, so that the position handler does not run: there is no
    // window to move yet.
    if (CError* e = setAttributeDouble(CString("x"), initialX, false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), initialY, false)) return MQD_ANNOTATE(e, fullName());
    isHelperWindow = rootView->getAttributeBool(CString("is-helper-window"));
    isPopupWindow = rootView->getAttributeBool(CString("is-popup-window"));
    // The popup enters itself as the open one together with its opener. An opener that cannot be
    // found is passed as null.
    if (isPopupWindow) {
        const CString& openerPath = rootView->getAttributeString(CString("opener"));
        CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
        if (CWindowSharedData* shared = windowSharedData.get()) shared->setPopup(opener, this);
    }
    isWindowPositionStored = rootView->getAttributeBool(CString("is-window-position-stored"));
    isWindowPositionStoredGlobally =
        rootView->getAttributeBool(CString("is-window-position-stored-globally"));
    return nullptr;
}

CError* CWindowRenderer::runPendingAttributes() {
    if (CError* e = CObject::runPendingAttributes()) return MQD_ANNOTATE(e, fullName());
    // The shared data learns of the main window only after its pending attributes have run without
    // error.
    if (isMainWindow)
        if (CWindowSharedData* shared = windowSharedData.get()) shared->setMainWindow(this);
    return nullptr;
}

// Looks up the timers once the children exist. The auto-click timer is required only with a
// timeout above zero and the deactivate timer only for popups, while the render timer is always
// required. The cursor and position timers may be absent, which leaves just a trace line.
CError* CWindowRenderer::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (rootView->getAttributeDouble(CString("auto-click-timeout")) > 0)
        if (CError* e = findObjectChecked(autoClickTimer, CString(".auto-click-timer")))
            return MQD_ANNOTATE(e, fullName());
    if (isPopupWindow)
        if (CError* e = findObjectChecked(deactivateTimer, CString(".deactivate-timer")))
            return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(renderTimer, CString(".render-timer")))
        return MQD_ANNOTATE(e, fullName());
    cursorTimer = dynamic_cast<CTimer*>(findObject(CString(".cursor-timer")));
    if (cursorTimer == nullptr) writeTraceLineFor(fullName(), "Target object not found: .cursor-timer");
    if (isWindowPositionStored) {
        winposStoreTimer = dynamic_cast<CTimer*>(findObject(CString(".winpos-store-timer")));
        // This timer is listened to at once, unlike those in listenTimers, which wait until the
        // window has been created.
        if (winposStoreTimer != nullptr)
            listenObject(winposStoreTimer->fullName(), kTick, CString("winpos-store-timer"));
        else
            writeTraceLineFor(fullName(), "Target object not found: .winpos-store-timer");
    }
    // Opens the gate for updatePlacement and showWindow; until now both return without doing
    // anything.
    m_childsReady = true;
    return nullptr;
}

CObject* CWindowRenderer::rootViewObject() {
    return rootView;
}

void CWindowRenderer::getWindowSize(double& width, double& height) {
    // Zero by zero stands for "no size yet"; callers treat any side below 1 as a reason to do
    // nothing.
    width = height = 0.0;
    if (rootView == nullptr || rootView->area == nullptr) return;
    width = rootView->area->totalRect.width;
    height = rootView->area->totalRect.height;
}

void CWindowRenderer::outerBorders(double& left, double& top, double& right, double& bottom) {
    left = top = right = bottom = 0.0;
    if (rootView == nullptr) return;
    const CString& text = rootView->getAttributeString(CString("outer-border"));
    if (!text.isEmpty()) rootView->parseBorder(text, left, top, right, bottom, true, true);
}

CObject* CWindowRenderer::viewAt(double px, double py, bool hintMode) {
    if (sectorMap == nullptr) return nullptr;
    return dynamic_cast<CView*>(sectorMap->getViewAt(px, py, hintMode));
}

// --- Placement ------------------------------------------------------------------------------------

CError* CWindowRenderer::updateActualPosition() {
    // Without a window, or when the platform cannot tell, the last known position stays and no
    // error is raised.
    if (windowHandle == 0) return nullptr;
    platform::WindowRect r;
    if (platform::getWindowRect(windowHandle, r) != 0) return nullptr;
    // The wanted position is replaced too, so x and y follow a window that the user or the window
    // system has moved.
    x = actualX = r.x;
    y = actualY = r.y;
    // All four attributes are set without running handlers. Running them would place the window
    // again in answer to merely reading where it is.
    if (CError* e = setAttributeDouble(CString("actual-x"), actualX, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("actual-y"), actualY, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("x"), x, false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), y, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The passed value is ignored: both coordinates are read from the attributes, so one call serves a
// change of either.
CError* CWindowRenderer::attrPosition(CAttrValue&) {
    x = getAttributeDouble(CString("x"));
    y = getAttributeDouble(CString("y"));
    // Cuts towards zero, to whole pixels: 82.5 becomes 82 and -3.7 becomes -3.
    x = std::trunc(x);
    y = std::trunc(y);
    if (CError* e = updatePlacement(true)) return MQD_ANNOTATE(e, fullName());
    // Picked up by onWinposStoreTimer, which stores the position at its next tick instead of at
    // every step of a drag.
    isPositionChanged = true;
    return nullptr;
}

// Climbs from this window's root view to the view above it and takes the window that view belongs
// to. The result is null when no view lies above.
CWindowRenderer* CWindowRenderer::findParentRenderer() {
    if (rootView == nullptr) return nullptr;
    CObject* root = CUIWindowBase::rootViewOf(rootView);
    CView* above = root != nullptr ? asView(root->parent()) : nullptr;
    if (above == nullptr) return nullptr;
    return windowOfView(above);
}

// An empty path or a keyboard that has already gone counts as done, not as an error.
CError* CWindowRenderer::closeLastVirtualKeyboard() {
    const CString& path = getAttributeString(CString("last-virtual-keyboard"));
    CObject* keyboard = path.isEmpty() ? nullptr : findObject(path);
    if (keyboard == nullptr) return nullptr;
    if (CError* e = keyboard->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Gathers the sizes, the opener's place, the work area, the pointer and the desktop into one
// input, lets computeWindowAlignment decide and takes over the result. It needs a root view, so
// init must have succeeded.
CError* CWindowRenderer::alignWindow() {
    CWindowAlignInput in;
    getWindowSize(in.width, in.height);
    if (rootView->area != nullptr) {
        in.visibleWidth = rootView->area->clipRect.width;
        in.visibleHeight = rootView->area->clipRect.height;
    }
    in.initialX = initialX;
    in.initialY = initialY;
    const CString& openerPath = rootView->getAttributeString(CString("opener"));
    CView* opener = openerPath.isEmpty() ? nullptr : asView(findObject(openerPath));
    // Without an opener that has an area, hasOpener stays false and the modes relative to an
    // opener leave the window at its initial position.
    if (opener != nullptr && opener->area != nullptr) {
        in.hasOpener = true;
        in.openerX = opener->area->clipRect.x;
        in.openerY = opener->area->clipRect.y;
        in.openerWidth = opener->area->clipRect.width;
        in.openerHeight = opener->area->clipRect.height;
        auto* openerRoot = asView(CUIWindowBase::rootViewOf(opener));
        if (openerRoot != nullptr && openerRoot->area != nullptr) {
            in.openerWindowWidth = openerRoot->area->clipRect.width;
            in.openerWindowHeight = openerRoot->area->clipRect.height;
        }
        // Where the opener is on the screen, and the room around it.
        if (CUIWindowBase* openerWindow = CUIWindowBase::windowOf(opener)) {
            // A failure is only logged, since the opener window's last known position is still
            // good enough to align by.
            if (CError* e = openerWindow->updateActualPosition())
                CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
            // Window coordinates become screen coordinates: an opener window at 200 and a view 40
            // below its top give 240.
            in.openerScreenTop = openerWindow->actualY + in.openerY;
            in.hasOpenerWindowLeft = true;
            in.openerWindowLeft = openerWindow->actualX;
            // The work area is asked for around the opener rather than the new window, whose place
            // is not decided yet.
            const platform::WindowRect near{roundInt(openerWindow->actualX + in.openerX),
                                            roundInt(in.openerScreenTop), roundInt(in.openerWidth),
                                            roundInt(in.openerHeight)};
            platform::WindowRect work;
            if (platform::workArea(near, work) == 0) {
                in.hasWorkArea = true;
                in.workTop = work.y;
                in.workBottom = work.y + work.height;
                in.workLeft = work.x;
                in.workRight = work.x + work.width;
            }
        }
    }
    if (CWindowSharedData* shared = windowSharedData.get()) {
        // Used by the "cursor" mode: the last pointer position in the shared input state.
        in.pointerX = shared->inputState.x;
        in.pointerY = shared->inputState.y;
    }
    in.isPopup = isPopupWindow;
    in.constrainY = constrainY;
    // The main window outside a host (no parent window given at editor open).
    in.isStandaloneMain = isMainWindow && getRootVariable(CString("ParentWindow")) == nullptr;
    platform::WindowRect desktop;
    if (in.isStandaloneMain && platform::desktopRect(desktop) == 0) {
        in.desktopRight = desktop.x + desktop.width;
        in.desktopBottom = desktop.y + desktop.height;
    }
    CWindowAlignResult out;
    if (CError* e = computeWindowAlignment(rootView->getAttributeString(CString("window-alignment")), in, out,
                                           fullName()))
        return MQD_ANNOTATE(e, fullName());
    if (!out.changed) return nullptr;
    // The members take both coordinates, but only those marked by the alignment reach the
    // attributes. They are set without the handler, which would lead back here through
    // updatePlacement.
    x = out.x;
    y = out.y;
    if (out.storeX)
        if (CError* e = setAttributeDouble(CString("x"), x, false)) return MQD_ANNOTATE(e, fullName());
    if (out.storeY)
        if (CError* e = setAttributeDouble(CString("y"), y, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Brings the sector map and the position in line with the root view's size. With "apply" the
// window moves at once; without it the move is only marked as pending.
CError* CWindowRenderer::updatePlacement(bool apply) {
    if (!m_childsReady) return nullptr;
    double w = 0, h = 0;
    getWindowSize(w, h);
    if (w < 1 || h < 1) return nullptr;
    if (CError* e = sectorMap->resize(rootView, w, h)) return MQD_ANNOTATE(e, fullName());
    // The host decides where a child window sits, so only its sector map follows the new size.
    if (isChildWindow) return nullptr;
    // Keeps the popup's bottom edge on the constraint as its height changes: constraint 600 and
    // height 200 give y 400.
    if (isPopupWindow && constrainY >= 0) y = constrainY - h;
    // Runs after the constraint and may replace the position. Without this attribute, a window is
    // aligned only when it is first shown.
    if (rootView->getAttributeBool(CString("is-window-alignment-auto")))
        if (CError* e = alignWindow()) return MQD_ANNOTATE(e, fullName());
    if (!apply) {
        isPlacementPending = true;
        return nullptr;
    }
    isPlacementPending = false;
    // Before creation there is nothing to move; x and y are kept and createWindow uses them.
    if (windowHandle != 0)
        platform::setWindowRect(windowHandle, {roundInt(x), roundInt(y), roundInt(w), roundInt(h)});
    return nullptr;
}

// Reads the offset stored by onWinposStoreTimer and adds it to the parent window's current
// position. Each early return leaves the window where alignment put it.
CError* CWindowRenderer::restoreWindowPosition() {
    if (!isWindowPositionStored) return nullptr;
    if (!rootView->getAttributeBool(CString("is-window-position-storing-enabled"))) return nullptr;
    CWindowRenderer* opener = findParentRenderer();
    CString openerId;
    if (opener != nullptr) {
        openerId = opener->rootView->getAttributeString(CString("window-position-id"));
        // The identifier is part of the record's key; without it, windows opened from different
        // parents would share one record.
        if (openerId.isEmpty()) {
            writeTraceLineFor(fullName(), "Parent window position ID is empty.");
            return nullptr;
        }
    }
    const CString& ownId = rootView->getAttributeString(CString("window-position-id"));
    if (ownId.isEmpty()) {
        // Nothing to restore from; the window opens at its computed position.
        writeTraceLineFor(fullName(),
                          "Window position ID is empty: the position is neither restored nor stored.");
        return nullptr;
    }
    CApplicationData* store =
        isWindowPositionStoredGlobally ? CApplicationData::globalStore() : CApplicationData::localStore();
    CString text =
        CApplicationData::readString(store, windowPositionKey(opener != nullptr, openerId, ownId), CString());
    int32_t dx = 0, dy = 0;
    // A missing or malformed record is treated as no record.
    if (text.isEmpty() || !parseWindowPosition(text, dx, dy)) return nullptr;
    double baseX = 0, baseY = 0;
    if (opener != nullptr) {
        // Asked afresh, because the parent window may have moved since its position was last read.
        if (CError* e = opener->updateActualPosition()) CError::logAndDelete(e);
        baseX = opener->actualX;
        baseY = opener->actualY;
    }
    const double scale = uiScale() > 0 ? uiScale() : 1.0;
    // Only the second call runs the position handler, so the window is placed once, with both new
    // values. A parent at 200, an offset of 40 and a scale of 1.5 give 260.
    if (CError* e = setAttributeDouble(CString("x"), baseX + dx * scale, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), baseY + dy * scale, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onWinposStoreTimer() {
    if (!isPositionChanged) return nullptr;
    // Cleared before the work, so a position that cannot be stored is not tried again at each
    // tick, only after the next change.
    isPositionChanged = false;
    if (!isWindowPositionStored) return nullptr;
    CWindowRenderer* opener = findParentRenderer();
    CString openerId =
        opener != nullptr ? opener->rootView->getAttributeString(CString("window-position-id")) : CString();
    const CString& ownId = rootView->getAttributeString(CString("window-position-id"));
    // Stores under the same conditions on the identifiers as restoreWindowPosition reads, so both
    // build the same key.
    if (ownId.isEmpty() || (opener != nullptr && openerId.isEmpty())) {
        writeTraceLineFor(fullName(), "Window position ID is empty: the position is not stored.");
        return nullptr;
    }
    // Both windows are measured now, since the stored value is the distance between them.
    if (opener != nullptr)
        if (CError* e = opener->updateActualPosition()) CError::logAndDelete(e);
    if (CError* e = updateActualPosition()) CError::logAndDelete(e);
    const double scale = uiScale() > 0 ? uiScale() : 1.0;
    // The reverse of restoring: (260 - 200) / 1.5 gives 40. Without a parent window the offset
    // counts from the screen's origin.
    CString text = formatWindowPosition(actualX - (opener ? opener->actualX : 0.0),
                                        actualY - (opener ? opener->actualY : 0.0), scale);
    CMemoryWriteBuffer buffer;
    // The text is stored in the buffer's string format, with a matching container type, and not as
    // bare characters.
    if (CError* e = buffer.writeString(text)) {
        CError::logAndDelete(e);
        return nullptr;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, false);
    CApplicationData* store =
        isWindowPositionStoredGlobally ? CApplicationData::globalStore() : CApplicationData::localStore();
    // When there is no store the position is silently not kept.
    if (store != nullptr)
        store->write(windowPositionKey(opener != nullptr, openerId, ownId), bytes, this, containerId("dstr"));
    return nullptr;
}

CError* CWindowRenderer::constrainToWorkArea() {
    // A child window lives in its host's coordinates, so the screen's work area does not apply to
    // it.
    if (isChildWindow || windowHandle == 0) return nullptr;
    platform::WindowRect r, work;
    if (platform::getWindowRect(windowHandle, r) != 0) return nullptr;
    if (platform::workArea(r, work) != 0) return nullptr;
    // The far edge is limited first and the near edge last. With a work area from 0 to 1920, a
    // window 400 wide at 1700 moves to 1520, while one 2000 wide goes to 0 and keeps its left edge
    // visible.
    double nx = std::max(double(work.x), std::min(double(r.x), double(work.x + work.width - r.width)));
    double ny = std::max(double(work.y), std::min(double(r.y), double(work.y + work.height - r.height)));
    // Both values are whole pixels, so the tolerance lets through real differences only. Here the
    // handler is meant to run, because it moves the window.
    if (std::fabs(r.x - nx) > 2.220446049250313e-16)
        if (CError* e = setAttributeDouble(CString("x"), nx, true)) return MQD_ANNOTATE(e, fullName());
    if (std::fabs(r.y - ny) > 2.220446049250313e-16)
        if (CError* e = setAttributeDouble(CString("y"), ny, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Window creation and the content-ready handling --------------------------------------------------

CError* CWindowRenderer::showWindow() {
    if (!m_childsReady) return nullptr;
    double w = 0, h = 0;
    getWindowSize(w, h);
    // No size yet is no error: the window is simply not created in this call.
    if (w < 1 || h < 1) return nullptr;
    if (isWindowCreated) return updatePlacement(false);
    if (isPopupWindow)
        if (CWindowSharedData* shared = windowSharedData.get())
            if (CError* e = shared->setKeyFocus(nullptr, nullptr, false)) return MQD_ANNOTATE(e, fullName());
    // The order decides who wins: a stored position is applied after the alignment and replaces
    // it, and createWindow then uses the outcome.
    if (CError* e = alignWindow()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = restoreWindowPosition()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = sectorMap->resize(rootView, w, h)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = createWindow(w, h)) return MQD_ANNOTATE(e, fullName());
    listenTimers();
    isWindowCreated = true;
    return nullptr;
}

// Timers that initChilds did not look for are null and are skipped.
void CWindowRenderer::listenTimers() {
    if (autoClickTimer != nullptr)
        listenObject(autoClickTimer->fullName(), kTick, CString("auto-click-timer"));
    if (deactivateTimer != nullptr)
        listenObject(deactivateTimer->fullName(), kTick, CString("deactivate-timer"));
    if (renderTimer != nullptr) listenObject(renderTimer->fullName(), kTick, CString("render-timer"));
}

CError* CWindowRenderer::createWindow(double width, double height) {
    // A window left by an earlier attempt that failed half-way goes first: never two windows.
    if (windowHandle != 0) {
        dropPlatformWindow();
    }
    const CString& titleText = getAttributeString(CString("title"));
    // Sized by the computed UTF-8 length, then cut to the number of bytes really written.
    std::string title(std::size_t(titleText.utf8Length()), '\0');
    title.resize(
        std::size_t(titleText.encodeUtf8(reinterpret_cast<uint8_t*>(title.data()), int32_t(title.size()))));
    const bool isTaskbar = getAttributeBool(CString("is-taskbar"));
    isChildWindow = false;
    platform::WindowParams params;
    // Stays 0 until the window is complete, so a popup cannot take a half-made window as its
    // owner.
    anchorWindow = 0;
    if (isMainWindow) {
        // The host's window handle is kept as a pointer value in a root variable; 0 means the
        // editor has no host and gets a top-level window.
        auto parentId = reinterpret_cast<std::uintptr_t>(getRootVariable(CString("ParentWindow")));
        if (parentId != 0) {
            isChildWindow = true;
            params.kind = platform::WindowKind::Child;
            params.foreignParent = parentId;
        } else {
            params.kind = platform::WindowKind::TopLevel;
            params.inTaskbar = isTaskbar;
        }
    } else {
        CWindowRenderer* owner = findParentRenderer();
        // Any window other than the main one needs a finished owner window, so the parent must
        // have been shown first.
        if (owner == nullptr || owner->anchorWindow == 0)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CWindow_createWindow_NoParentWindow Unable to locate parent window.");
        params.kind = platform::WindowKind::Popup;
        params.owner = owner->anchorWindow;
        params.inTaskbar = isTaskbar;
    }
    // A child window fills its host from the corner, whatever position was computed.
    params.rect = {isChildWindow ? 0 : roundInt(x), isChildWindow ? 0 : roundInt(y), roundInt(width),
                   roundInt(height)};
    // Points into the local string, which must therefore live until the window has been created.
    params.title = title.c_str();
    platform::TargetHandle handle = 0;
    if (int rc = platform::createWindow(CWindowClass::uiClassName().c_str(), this, params, handle))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CWindow_createWindow_CreateError Unable to create window (error %1).",
                         CString::fromInt(rc));
    // Set before the position is read, as updateActualPosition does nothing without a handle.
    windowHandle = handle;
    if (CError* e = updateActualPosition()) {
        // Nothing of a window that failed half-way stays behind.
        dropPlatformWindow();
        return MQD_ANNOTATE(e, fullName());
    }
    anchorWindow = windowHandle;
    // A main window inside a host is shown without activation, which leaves the focus with the
    // host.
    const bool activate = (isMainWindow && !isChildWindow) || isPopupWindow;
    platform::showWindow(windowHandle, true, activate);
    // A popup window takes the keyboard while it is shown, so that Escape reaches it; when it
    // goes, the keys go back to the window that had them (the host's, as a rule).
    if (isPopupWindow) installKeyboardHook(windowHandle);
    return nullptr;
}

// Needs a non-zero handle, which callers check. It leaves isWindowCreated alone, so it also suits
// a window whose creation did not finish.
void CWindowRenderer::dropPlatformWindow() {
    // Messages sent while it goes find no object any more.
    platform::setTargetUserData(windowHandle, nullptr);
    platform::destroyWindow(windowHandle);
    windowHandle = 0;
}

// Undoes showWindow, and does nothing if that never completed. With "stopTimers" the listeners are
// removed as well, which keeps a late tick from reaching a window that is closing.
void CWindowRenderer::destroyWindow(bool stopTimers) {
    if (!isWindowCreated) return;
    if (stopTimers) {
        // Goes through the addresses of the members, so that the pointers themselves can be
        // cleared.
        for (CTimer** t : {&autoClickTimer, &deactivateTimer, &renderTimer}) {
            if (*t == nullptr) continue;
            unlistenObject((*t)->fullName(), kTick);
            *t = nullptr;
        }
    }
    if (windowHandle != 0) {
        // The hook is tied to the handle, so it is removed while the handle is still valid.
        if (!isHelperWindow) removeKeyboardHook(windowHandle);
        dropPlatformWindow();
    }
    isWindowCreated = false;
}

// Leaves the shared data first, so that it no longer lists this window while it is taken down; the
// base class comes last. Errors are logged, because this method cannot return them.
void CWindowRenderer::detachFromParent() {
    if (CWindowSharedData* shared = CWindowSharedData::find(this))
        if (CError* e = shared->removeWindow(this)) CError::logAndDelete(e);
    destroyWindow(false);
    // A window that failed before its set-up ended may still have one.
    if (windowHandle != 0) {
        dropPlatformWindow();
    }
    CObject::detachFromParent();
}

CError* CWindowRenderer::onContentReady() {
    // The steps build on one another: the window must exist before a frame is drawn, and its final
    // size must be known before it is moved into the work area.
    if (CError* e = showWindow()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = frameUpdate()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = constrainToWorkArea()) return MQD_ANNOTATE(e, fullName());
    if (CWindowSharedData* shared = windowSharedData.get()) {
        // Replays the last known pointer position as a move, so that what lies under a resting
        // pointer reacts to the new content without waiting for real movement.
        CAttrMap list;
        list.setDouble("x", shared->inputState.x);
        list.setDouble("y", shared->inputState.y);
        if (CError* e = onMouseMove(list)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap& attributes) {
    if (CError* e = updatePlacement(false)) return MQD_ANNOTATE(e, fullName());
    // Unless the caller asks for the window size to follow at once, the change stays pending.
    if (!attrFlag(attributes, "is-winsize")) return nullptr;
    // Set again because updatePlacement returns early for a child window, which still has to be
    // resized.
    isPlacementPending = true;
    if (CError* e = frameUpdate()) return MQD_ANNOTATE(e, fullName());
    // If the frame update has not dealt with the placement, it is done here, so the window has its
    // new size before it is constrained.
    if (isPlacementPending) {
        isPlacementPending = false;
        double w = 0, h = 0;
        getWindowSize(w, h);
        if (windowHandle != 0)
            platform::setWindowRect(
                windowHandle,
                {isChildWindow ? 0 : roundInt(x), isChildWindow ? 0 : roundInt(y), roundInt(w), roundInt(h)});
    }
    if (CError* e = constrainToWorkArea()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin() {
    return updateActualPosition();
}

CError* CWindowRenderer::onConstrainWindow() {
    return constrainToWorkArea();
}

// --- Activation and closing -------------------------------------------------------------------------

CError* CWindowRenderer::onActivateWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    CObject* popupRoot = shared->getPopupRootView();
    CUIWindowBase* popup = shared->getPopupWindow();
    CObject* mine = parent();
    if (popupRoot == nullptr || popup == nullptr || mine == nullptr) return nullptr;
    // Counts only when this window is the popup's own or lies below it in the tree. Moving from a
    // popup to a window it opened thus clears the mark before the timer acts on it; activating
    // another window does not.
    if (!isWithin(mine, popupRoot)) return nullptr;
    if (CError* e = popup->setAttributeInt(CString("popup-deactivated"), 0, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onDeactivateWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    // Deactivating any window other than the open popup has no effect.
    if (shared == nullptr || shared->getPopupWindow() != this) return nullptr;
    if (CError* e = setAttributeInt(CString("popup-deactivated"), 1, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Closing waits for a tick instead of following the deactivation directly, which gives
// onActivateWindow time to take the mark back.
CError* CWindowRenderer::onDeactivateTimer() {
    if (!getAttributeBool(CString("popup-deactivated"))) return nullptr;
    if (CError* e = runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // Hands the request to the shared data; the window itself is taken down in
    // onPerformCloseWindow.
    if (CError* e = shared->closeWindow(this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCloseApp() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    auto* main = dynamic_cast<CWindowRenderer*>(shared->getMainWindow());
    // Whichever window received the event, the main window's root view is asked to close. Inside a
    // host nothing happens, since the host owns the editor's lifetime.
    if (main == nullptr || main->isChildWindow || main->rootView == nullptr) return nullptr;
    if (CError* e = main->rootView->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (isPopupWindow && shared != nullptr) {
        // Looked up by name rather than kept as a pointer, since the opener may have gone while
        // its popup was open.
        CObject* opener =
            shared->popupOpenerName.isEmpty() ? nullptr : shared->findObject(shared->popupOpenerName);
        if (opener != nullptr)
            if (CError* e = opener->runEvent(CString("popup-closed"))) return MQD_ANNOTATE(e, fullName());
        // The record is cleared only after the opener has heard "popup-closed", so its handler
        // still finds the popup registered.
        shared->setPopup(nullptr, nullptr);
    }
    destroyWindow(true);
    // Comes last: the renderer is a child of this view, so its own end may follow from the
    // release. The platform window is already gone by then.
    if (rootView != nullptr) rootView->notifyReleaseChildBridged();
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // A missing attribute reads as an empty text, which the lines below treat as "none".
    auto text = [&attributes](const char* name) {
        auto* n = attributes.find(CString(name));
        return n != nullptr ? n->value.asString() : CString();
    };
    CString openerPath = text("opener"), popupPath = text("popup");
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CObject* popupView = popupPath.isEmpty() ? nullptr : findObject(popupPath);
    CUIWindowBase* popupWindow = nullptr;
    if (popupView != nullptr) {
        const CString& windowName = popupView->getAttributeString(CString("window"));
        popupWindow = windowName.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(windowName));
    }
    // Names that resolve to nothing are passed as null, so the event can also clear the record.
    shared->setPopup(opener, popupWindow);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose() {
    CWindowSharedData* shared = windowSharedData.get();
    CUIWindowBase* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
    // Any window may receive this event; it acts on the popup in the shared data and does nothing
    // when none is open.
    if (popup == nullptr) return nullptr;
    if (CError* e = popup->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
