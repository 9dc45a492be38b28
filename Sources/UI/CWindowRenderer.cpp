/*
 * Connects one UI root view with one platform window. Events arrive by name through the handlers
 * registered in initClass, and CWindowSharedData holds what the windows share: pointer snapshot,
 * button capture, pressed and intercepting views, key focus and open popup. Set-up runs init, then
 * initChilds; a content-ready event then creates the window and draws the first frame. Later
 * frames redraw dirty 128-pixel sectors into tiles, and paint requests copy those tiles out. Mouse
 * and key events are matched to a view and passed on in that view's coordinates, while position
 * changes are applied, kept within the work area and optionally stored.
 */
#include "UI/CWindowRenderer.h"

#include <cmath>

#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CTimer.h"
#include "UI/CDragInfo.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowPlacement.h"
#include "UI/UIClock.h"

namespace mqd {

namespace {

// Adapts a member handler without arguments to the plain function pointer kept in the class
// record. The static_cast is unchecked, so these entries may be registered for CWindowRenderer
// objects only. A returned error gets this object's full name added on its way up.
template <CError* (CWindowRenderer::*Handler)()> CError* valueEntry(CObject* o) {
    if (CError* e = (static_cast<CWindowRenderer*>(o)->*Handler)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// The same adapter for handlers that need the event's attribute list. The list is passed by
// reference, so the handler works on the caller's own list.
template <CError* (CWindowRenderer::*Handler)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CWindowRenderer*>(o)->*Handler)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// Serves both "x" and "y": attrPosition ignores the value it is handed and reads both attributes
// again, so one entry is enough for the pair.
CError* positionEntry(CObject* o, CAttrValue& v) {
    if (CError* e = static_cast<CWindowRenderer*>(o)->attrPosition(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

int32_t roundInt(double v) {
    return int32_t(std::lround(v));
}

CView* asView(CObject* o) {
    // Gives null both for a null object and for an object that is not a view, so callers can chain
    // it onto a lookup and test once.
    return dynamic_cast<CView*>(o);
}

// The window of a view: the renderer named by its root view's "window".
CWindowRenderer* windowOfView(CView* view) {
    return view != nullptr ? dynamic_cast<CWindowRenderer*>(view->findWindow()) : nullptr;
}

// A view counts as within itself. A null on either side answers false, so the negated tests
// further down treat a missing view as being outside.
bool isWithin(CObject* a, CObject* b) {
    return a != nullptr && b != nullptr && (a == b || a->isWithinName(b->fullName()));
}

bool attrFlag(CAttrMap& list, const char* name) {
    // A missing attribute reads as false. The two number readers below follow the same rule with
    // 0, which is why handlers can be run with partly filled lists.
    auto* n = list.find(CString(name));
    return n != nullptr && n->value.asBool();
}

int32_t attrInt(CAttrMap& list, const char* name) {
    auto* n = list.find(CString(name));
    return n != nullptr ? n->value.asInt() : 0;
}

double attrDouble(CAttrMap& list, const char* name) {
    auto* n = list.find(CString(name));
    return n != nullptr ? n->value.asDouble() : 0.0;
}

// Copies an attribute unchanged (value and type) when the list has it.
void copyAttr(CAttrMap& from, CAttrMap& to, const char* name) {
    // An attribute the source lacks stays absent in the target instead of turning up there with a
    // default value.
    if (auto* n = from.find(CString(name))) to.get(name) = n->value;
}

const CString kRender("render");
const CString kTick("tick");

} // namespace

CWindowRenderer::CWindowRenderer() = default;

CWindowRenderer::~CWindowRenderer() = default;

CObject* CWindowRenderer::create(CObjectClassRecord* record) {
    // The caller receives the new object. It has a class record but no bindings, root view or
    // window yet; those come with init, initChilds and showWindow.
    auto* o = new CWindowRenderer();
    o->setClassRecord(record);
    return o;
}

void CWindowRenderer::initClass(CObjectClassRecord* r) {
    using R = CWindowRenderer;
    // The base handlers are added first, then this class's own. Events bound through valueEntry
    // drop their attribute list, so a handler that starts to need attributes must move to
    // listEntry and change its signature.
    r->addBaseHandler();
    r->addAttributeHandler(CString("x"), &positionEntry);
    r->addAttributeHandler(CString("y"), &positionEntry);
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
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    frameCount = 0;
    // Both shared objects are bound before anything below asks for them. Even though they are
    // marked as required, the code tests get() for null at each use.
    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    globalSettings.setRequired(true);
    windowSharedData.bind(this, CString(CWindowSharedData::kPath), false);
    windowSharedData.setRequired(true);
    isMouseInside = false;
    isPluginVst = getAttributeBool(CString("is-plugin-vst"));
    isPlacementPending = false;
    isMainWindow = getAttributeBool(CString("is-main-window"));
    // The renderer must be a direct child of its root view; init fails if the parent is not a
    // view.
    rootView = asView(parent());
    if (rootView == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CWindow_init_NoRootView Unable to find root view.");
    // Publishes this renderer's name on the root view. windowOfView depends on it to get from a
    // view to its window, and onMouseButton compares these names to tell whether two views share a
    // window.
    if (CError* e = rootView->setAttribute(CString("window"), fullName(), true))
        return MQD_ANNOTATE(e, fullName());
    constrainY = rootView->getAttributeDouble(CString("constrain-y"));
    sectorMap = rootView->windowSectorMap();
    if (sectorMap == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CWindow_init_NoSectorMap Unable to find sector map.");
    if (CWindowSharedData* shared = windowSharedData.get())
        if (CError* e = shared->addWindow(this)) return MQD_ANNOTATE(e, fullName());
    // Set-up is refused unless findThreadOwner finds an owner for this object and that owner is
    // the current thread.
    platform::ThreadId owner = 0;
    if (CObject::findThreadOwner(this, &owner) == nullptr || owner != platform::currentThreadId())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    // The start position is written before initChilds sets m_childsReady. Until then
    // updatePlacement returns at once, so nothing is moved or sized on the strength of these
    // values.
    initialX = rootView->getAttributeString(CString("window-x")).toInt(0);
    initialY = rootView->getAttributeString(CString("window-y")).toInt(0);
    if (CError* e = setAttributeDouble(CString("x"), initialX, false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), initialY, false)) return MQD_ANNOTATE(e, fullName());
    isHelperWindow = rootView->getAttributeBool(CString("is-helper-window"));
    isPopupWindow = rootView->getAttributeBool(CString("is-popup-window"));
    // A popup registers itself as the current popup together with its opener. The opener may be
    // null, when the path is empty or finds nothing; the mouse code then does not close the popup
    // on a press in another view.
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
    // The main window announces itself after the base class has worked through the pending
    // attributes. onCloseApp later finds it through this registration.
    if (isMainWindow)
        if (CWindowSharedData* shared = windowSharedData.get()) shared->setMainWindow(this);
    return nullptr;
}

CError* CWindowRenderer::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Timers are children looked up by relative name, and only where they are needed: auto-click
    // for a positive timeout, deactivation for popups, rendering in every window. A missing one is
    // an error here, and a pointer left null is skipped by listenTimers.
    if (rootView->getAttributeDouble(CString("auto-click-timeout")) > 0)
        if (CError* e = findObjectChecked(autoClickTimer, CString(".auto-click-timer")))
            return MQD_ANNOTATE(e, fullName());
    if (isPopupWindow)
        if (CError* e = findObjectChecked(deactivateTimer, CString(".deactivate-timer")))
            return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(renderTimer, CString(".render-timer")))
        return MQD_ANNOTATE(e, fullName());
    // This timer is optional: when it is missing a trace line is written and set-up goes on. It is
    // listened to here and not in listenTimers, so ticks can come before the window exists;
    // onWinposStoreTimer ignores them until a position has changed.
    if (isWindowPositionStored) {
        winposStoreTimer = dynamic_cast<CTimer*>(findObject(CString(".winpos-store-timer")));
        if (winposStoreTimer != nullptr)
            listenObject(winposStoreTimer->fullName(), kTick, CString("winpos-store-timer"));
        else
            writeTraceLineFor(fullName(), "Target object not found: .winpos-store-timer");
    }
    // Opens the gate for updatePlacement and showWindow, which do nothing before this point.
    m_childsReady = true;
    return nullptr;
}

CObject* CWindowRenderer::rootViewObject() {
    return rootView;
}

void CWindowRenderer::getWindowSize(double& width, double& height) {
    // Without a root view or area the size stays 0 by 0. Callers take a side below 1 as "no layout
    // yet" and return without an error.
    width = height = 0.0;
    if (rootView == nullptr || rootView->area == nullptr) return;
    width = rootView->area->totalRect.width;
    height = rootView->area->totalRect.height;
}

void CWindowRenderer::outerBorders(double& left, double& top, double& right, double& bottom) {
    // All four borders are 0 unless the root view has a non-empty "outer-border" text, which the
    // view itself parses.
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
    // Reads back where the platform really put the window. With no window, or when the query
    // fails, the last known values stay and no error is reported.
    if (windowHandle == 0) return nullptr;
    platform::WindowRect r;
    if (platform::getWindowRect(windowHandle, r) != 0) return nullptr;
    // The requested position is overwritten too, so x and y follow a window that was moved from
    // outside. Mouse code needs actualX and actualY to be current, because toView subtracts them
    // from screen coordinates.
    x = actualX = r.x;
    y = actualY = r.y;
    if (CError* e = setAttributeDouble(CString("actual-x"), actualX, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("actual-y"), actualY, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("x"), x, false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), y, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::attrPosition(CAttrValue&) {
    // Both attributes are read again whichever of them changed. trunc then cuts towards zero, so
    // 10.9 becomes 10 and -10.9 becomes -10, and the window gets whole pixels.
    x = getAttributeDouble(CString("x"));
    y = getAttributeDouble(CString("y"));
    x = std::trunc(x);
    y = std::trunc(y);
    // Passing true moves an existing window at once instead of waiting for the next frame.
    if (CError* e = updatePlacement(true)) return MQD_ANNOTATE(e, fullName());
    // Marks the position for onWinposStoreTimer. Storing on the timer means that a series of moves
    // between two ticks costs one write.
    isPositionChanged = true;
    return nullptr;
}

CWindowRenderer* CWindowRenderer::findParentRenderer() {
    if (rootView == nullptr) return nullptr;
    // Climbs from this window's root view to the view above it, which belongs to the enclosing
    // window. The answer is null when there is no such view.
    CObject* root = CUIWindowBase::rootViewOf(rootView);
    CView* above = root != nullptr ? asView(root->parent()) : nullptr;
    if (above == nullptr) return nullptr;
    return windowOfView(above);
}

CError* CWindowRenderer::alignWindow() {
    CWindowAlignInput in;
    // Collects sizes, opener, pointer and desktop into one input record and leaves the calculation
    // to computeWindowAlignment. Fields whose source is missing keep the defaults of
    // CWindowAlignInput.
    getWindowSize(in.width, in.height);
    if (rootView->area != nullptr) {
        in.visibleWidth = rootView->area->clipRect.width;
        in.visibleHeight = rootView->area->clipRect.height;
    }
    in.initialX = initialX;
    in.initialY = initialY;
    const CString& openerPath = rootView->getAttributeString(CString("opener"));
    CView* opener = openerPath.isEmpty() ? nullptr : asView(findObject(openerPath));
    // The opener's rectangle comes from its clip area, and the size of the window it sits in from
    // the root view above it. hasOpener tells the calculation whether these fields were filled.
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
    }
    if (CWindowSharedData* shared = windowSharedData.get()) {
        in.pointerX = shared->inputState.x;
        in.pointerY = shared->inputState.y;
    }
    in.isPopup = isPopupWindow;
    in.constrainY = constrainY;
    // The main window outside a host (no parent window given at editor open).
    in.isStandaloneMain = isMainWindow && getRootVariable(CString("ParentWindow")) == nullptr;
    platform::WindowRect desktop;
    // The desktop size is queried only for a main window without a "ParentWindow". If the query
    // fails the window is still aligned, with the default limits of the record.
    if (in.isStandaloneMain && platform::desktopRect(desktop) == 0) {
        in.desktopRight = desktop.x + desktop.width;
        in.desktopBottom = desktop.y + desktop.height;
    }
    CWindowAlignResult out;
    if (CError* e = computeWindowAlignment(rootView->getAttributeString(CString("window-alignment")), in, out,
                                           fullName()))
        return MQD_ANNOTATE(e, fullName());
    // When the alignment changes nothing, x and y keep the values they had, including a position
    // set through the attributes.
    if (!out.changed) return nullptr;
    x = out.x;
    y = out.y;
    // The members take both coordinates, but each attribute is written only where the result asks
    // for it. A member and its attribute may therefore differ after this.
    if (out.storeX)
        if (CError* e = setAttributeDouble(CString("x"), x, false)) return MQD_ANNOTATE(e, fullName());
    if (out.storeY)
        if (CError* e = setAttributeDouble(CString("y"), y, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::updatePlacement(bool apply) {
    if (!m_childsReady) return nullptr;
    double w = 0, h = 0;
    getWindowSize(w, h);
    if (w < 1 || h < 1) return nullptr;
    // The sector map follows the new size before the child-window test, because a window embedded
    // in a host needs sectors of the right size too.
    if (CError* e = sectorMap->resize(rootView, w, h)) return MQD_ANNOTATE(e, fullName());
    // A window inside a foreign parent has no position of its own to compute, so the steps below
    // are skipped. onUpdateWindowBounds resizes such a window itself.
    if (isChildWindow) return nullptr;
    // For popups constrainY is the line the bottom edge rests on, and a negative value switches
    // this off. With constrainY 300 and height 120, y becomes 180.
    if (isPopupWindow && constrainY >= 0) y = constrainY - h;
    if (rootView->getAttributeBool(CString("is-window-alignment-auto")))
        if (CError* e = alignWindow()) return MQD_ANNOTATE(e, fullName());
    // Without apply the move is only noted. frameUpdate carries it out after redrawing the
    // sectors, so the window takes its new size when the content for it is ready.
    if (!apply) {
        isPlacementPending = true;
        return nullptr;
    }
    isPlacementPending = false;
    if (windowHandle != 0)
        platform::setWindowRect(windowHandle, {roundInt(x), roundInt(y), roundInt(w), roundInt(h)});
    return nullptr;
}

CError* CWindowRenderer::restoreWindowPosition() {
    // A window that does not store its position, has storing disabled or lacks a usable ID keeps
    // its computed position. None of these cases is an error.
    if (!isWindowPositionStored) return nullptr;
    if (!rootView->getAttributeBool(CString("is-window-position-storing-enabled"))) return nullptr;
    CWindowRenderer* opener = findParentRenderer();
    CString openerId;
    if (opener != nullptr) {
        // An enclosing window's ID becomes part of the key, because the stored position is
        // relative to that window. Without that ID there is no key to look under.
        openerId = opener->rootView->getAttributeString(CString("window-position-id"));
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
    // The key must be built from the same three parts as in onWinposStoreTimer, and the store
    // chosen by the same flag, or a stored position is not found again.
    CString text =
        CApplicationData::readString(store, windowPositionKey(opener != nullptr, openerId, ownId), CString());
    int32_t dx = 0, dy = 0;
    // Missing or unreadable text leaves the computed position in place.
    if (text.isEmpty() || !parseWindowPosition(text, dx, dy)) return nullptr;
    double baseX = 0, baseY = 0;
    if (opener != nullptr) {
        // The stored offset counts from where the opener is now, so its position is read again
        // first. A failure is logged and the last known position used.
        if (CError* e = opener->updateActualPosition()) CError::logAndDelete(e);
        baseX = opener->actualX;
        baseY = opener->actualY;
    }
    // The stored offset is multiplied by the current scale; a scale of 0 or less counts as 1. With
    // the opener at 200, a stored 40 and scale 1.5, x becomes 260.
    const double scale = uiScale() > 0 ? uiScale() : 1.0;
    // x is written first, so by the time y is written both attributes hold the restored position.
    // That matters because attrPosition reads the two together.
    if (CError* e = setAttributeDouble(CString("x"), baseX + dx * scale, false))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("y"), baseY + dy * scale, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onWinposStoreTimer() {
    // Most ticks end here. The flag is cleared before the checks and the write, so a position that
    // could not be stored is not tried again until the next change.
    if (!isPositionChanged) return nullptr;
    isPositionChanged = false;
    if (!isWindowPositionStored) return nullptr;
    CWindowRenderer* opener = findParentRenderer();
    CString openerId =
        opener != nullptr ? opener->rootView->getAttributeString(CString("window-position-id")) : CString();
    const CString& ownId = rootView->getAttributeString(CString("window-position-id"));
    if (ownId.isEmpty() || (opener != nullptr && openerId.isEmpty())) {
        writeTraceLineFor(fullName(), "Window position ID is empty: the position is not stored.");
        return nullptr;
    }
    // Both windows are measured now, since the offset is the difference of two real positions and
    // either window may have been moved since.
    if (opener != nullptr)
        if (CError* e = opener->updateActualPosition()) CError::logAndDelete(e);
    if (CError* e = updateActualPosition()) CError::logAndDelete(e);
    const double scale = uiScale() > 0 ? uiScale() : 1.0;
    // With an opener the stored text describes the distance to it, otherwise the screen position.
    // Opener at 200 and window at 260 gives a difference of 60, handed over together with the
    // scale.
    CString text = formatWindowPosition(actualX - (opener ? opener->actualX : 0.0),
                                        actualY - (opener ? opener->actualY : 0.0), scale);
    // The text is serialised through a buffer whose bytes are then handed to the store. A failure
    // is only logged: losing a window position should not break the event that ran this timer.
    CMemoryWriteBuffer buffer;
    if (CError* e = buffer.writeString(text)) {
        CError::logAndDelete(e);
        return nullptr;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, false);
    CApplicationData* store =
        isWindowPositionStoredGlobally ? CApplicationData::globalStore() : CApplicationData::localStore();
    if (store != nullptr)
        store->write(windowPositionKey(opener != nullptr, openerId, ownId), bytes, this, containerId("dstr"));
    return nullptr;
}

CError* CWindowRenderer::constrainToWorkArea() {
    // A child window is positioned inside its parent, so the work area does not apply to it.
    if (isChildWindow || windowHandle == 0) return nullptr;
    platform::WindowRect r, work;
    if (platform::getWindowRect(windowHandle, r) != 0) return nullptr;
    if (platform::workArea(r, work) != 0) return nullptr;
    // The right limit is applied first and the left one last, so the left edge wins when the
    // window is too wide. In a work area from 0 to 1920, a 400 wide window at 1700 moves to 1520,
    // while a 2000 wide one gets min(x, -80) and then 0. The same holds vertically for the top
    // edge.
    double nx = std::max(double(work.x), std::min(double(r.x), double(work.x + work.width - r.width)));
    double ny = std::max(double(work.y), std::min(double(r.y), double(work.y + work.height - r.height)));
    // Both sides are whole numbers, so a difference is at least 1 and the tiny threshold just
    // means "not equal". An attribute is written only when its coordinate has to move.
    if (std::fabs(r.x - nx) > 2.220446049250313e-16)
        if (CError* e = setAttributeDouble(CString("x"), nx, true)) return MQD_ANNOTATE(e, fullName());
    if (std::fabs(r.y - ny) > 2.220446049250313e-16)
        if (CError* e = setAttributeDouble(CString("y"), ny, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Window creation and the content-ready handling --------------------------------------------------

CError* CWindowRenderer::showWindow() {
    // Without children or a size there is nothing to show yet. The call returns without an error
    // and isWindowCreated stays false, so a later content-ready event can try again.
    if (!m_childsReady) return nullptr;
    double w = 0, h = 0;
    getWindowSize(w, h);
    if (w < 1 || h < 1) return nullptr;
    // When the window already exists, the call turns into a pending placement for the next frame.
    if (isWindowCreated) return updatePlacement(false);
    // Opening a popup takes the key focus away from whichever view had it.
    if (isPopupWindow)
        if (CWindowSharedData* shared = windowSharedData.get())
            if (CError* e = shared->setKeyFocus(nullptr, nullptr, false)) return MQD_ANNOTATE(e, fullName());
    // The computed position comes first and the stored one second, so a stored position replaces
    // the alignment and the alignment remains the fallback.
    if (CError* e = alignWindow()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = restoreWindowPosition()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = sectorMap->resize(rootView, w, h)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = createWindow(w, h)) return MQD_ANNOTATE(e, fullName());
    // The timers are connected only once the window exists, and isWindowCreated is set last. After
    // a failure in createWindow the next attempt therefore starts from the beginning.
    listenTimers();
    isWindowCreated = true;
    return nullptr;
}

void CWindowRenderer::listenTimers() {
    // Timers this kind of window does not use are null and are skipped. destroyWindow undoes these
    // connections when it is asked to stop the timers.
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
    // The string is first sized to the full UTF-8 length, filled in place, and then cut to the
    // number of bytes really written.
    std::string title(std::size_t(titleText.utf8Length()), '\0');
    title.resize(
        std::size_t(titleText.encodeUtf8(reinterpret_cast<uint8_t*>(title.data()), int32_t(title.size()))));
    const bool isTaskbar = getAttributeBool(CString("is-taskbar"));
    isChildWindow = false;
    platform::WindowParams params;
    // Stays 0 until the new window is complete. Windows that want this one as their owner test it
    // and fail instead of attaching to a half-made window.
    anchorWindow = 0;
    // Three cases: a main window with a "ParentWindow" becomes a child of that foreign window, a
    // main window without one becomes top-level, and any other window becomes a popup owned by its
    // enclosing renderer's window.
    if (isMainWindow) {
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
        // The enclosing window must have been created first; its anchorWindow is the owner handle
        // needed here.
        if (owner == nullptr || owner->anchorWindow == 0)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CWindow_createWindow_NoParentWindow Unable to locate parent window.");
        params.kind = platform::WindowKind::Popup;
        params.owner = owner->anchorWindow;
        params.inTaskbar = isTaskbar;
    }
    // A child is placed at 0, 0 of its parent, so x and y are not used for it.
    params.rect = {isChildWindow ? 0 : roundInt(x), isChildWindow ? 0 : roundInt(y), roundInt(width),
                   roundInt(height)};
    // Only a pointer is passed, so the title string has to live until the platform call below has
    // returned.
    params.title = title.c_str();
    platform::TargetHandle handle = 0;
    if (int rc = platform::createWindow(CWindowClass::uiClassName().c_str(), this, params, handle))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CWindow_createWindow_CreateError Unable to create window (error %1).",
                         CString::fromInt(rc));
    // The handle is stored before the position is read, because updateActualPosition does nothing
    // while windowHandle is 0.
    windowHandle = handle;
    if (CError* e = updateActualPosition()) {
        // Nothing of a window that failed half-way stays behind.
        dropPlatformWindow();
        return MQD_ANNOTATE(e, fullName());
    }
    anchorWindow = windowHandle;
    // A standalone main window and popups are activated when shown. An embedded main window and
    // other secondary windows appear without taking the activation.
    const bool activate = (isMainWindow && !isChildWindow) || isPopupWindow;
    platform::showWindow(windowHandle, true, activate);
    return nullptr;
}

void CWindowRenderer::dropPlatformWindow() {
    // Messages sent while it goes find no object any more.
    platform::setTargetUserData(windowHandle, nullptr);
    platform::destroyWindow(windowHandle);
    // With the handle at 0, painting, position queries and the work-area check return early, so
    // they do not use a handle that is gone.
    windowHandle = 0;
}

void CWindowRenderer::destroyWindow(bool stopTimers) {
    // Acts only on a window whose creation was completed, so a second call does nothing. Remains
    // of an incomplete one are left to createWindow and detachFromParent.
    if (!isWindowCreated) return;
    // Closing passes true and cuts the timer connections; detaching passes false and leaves them
    // alone. The pointers are cleared as well, so a timer is not unlistened twice.
    if (stopTimers) {
        for (CTimer** t : {&autoClickTimer, &deactivateTimer, &renderTimer}) {
            if (*t == nullptr) continue;
            unlistenObject((*t)->fullName(), kTick);
            *t = nullptr;
        }
    }
    if (windowHandle != 0) {
        // The keyboard hook is identified by the window handle, so it has to go before
        // dropPlatformWindow resets that handle. Helper windows skip this step.
        if (!isHelperWindow) removeKeyboardHook(windowHandle);
        dropPlatformWindow();
    }
    isWindowCreated = false;
}

void CWindowRenderer::detachFromParent() {
    // The shared data is looked up again here instead of through the binding made in init. This
    // method returns nothing, so an error is logged and the teardown goes on.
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
    // The order matters: the window is created, then drawn, and only then pushed into the work
    // area, which needs an existing window to measure.
    if (CError* e = showWindow()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = frameUpdate()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = constrainToWorkArea()) return MQD_ANNOTATE(e, fullName());
    if (CWindowSharedData* shared = windowSharedData.get()) {
        // Replays the last known pointer position as a mouse move, so that hover and hint state
        // fit the new window even if the pointer rests. The list has no "delta", so it is handled
        // as a move and not as a wheel turn.
        CAttrMap list;
        list.setDouble("x", shared->inputState.x);
        list.setDouble("y", shared->inputState.y);
        if (CError* e = onMouseMove(list)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap& attributes) {
    // An ordinary change of bounds ends here and waits for the next frame. Only with "is-winsize"
    // are drawing and resizing done at once.
    if (CError* e = updatePlacement(false)) return MQD_ANNOTATE(e, fullName());
    if (!attrFlag(attributes, "is-winsize")) return nullptr;
    // Set again because updatePlacement returns before setting it for a child window, which must
    // be resized below as well.
    isPlacementPending = true;
    if (CError* e = frameUpdate()) return MQD_ANNOTATE(e, fullName());
    // frameUpdate clears the flag when it has moved the window itself. It is still set for a child
    // window, or when the sector map was resizing and the frame stopped early; the size is then
    // applied here, with a child kept at 0, 0.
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

// --- Frames ------------------------------------------------------------------------------------------

CError* CWindowRenderer::frameUpdate() {
    // The frame number is what prepareContentOnce receives to tell a new frame from a repeated
    // call in the same one.
    frameCount++;
    CAttrMap none;
    // The render event runs before layout and drawing, so changes its listeners make to views are
    // part of this frame.
    if (CError* e = fireEvent(kRender, none, false)) return MQD_ANNOTATE(e, fullName());
    updateUIClock();
    CWindowSharedData* shared = windowSharedData.get();
    if (shared != nullptr) {
        // Records the pointer position as it stands at the start of this frame's drawing work.
        shared->inputState.eventX = shared->inputState.x;
        shared->inputState.eventY = shared->inputState.y;
    }
    // While the sector map is resizing, the event and the clock still run, but nothing is drawn
    // and a pending placement stays pending.
    if (sectorMap == nullptr || sectorMap->isResizing()) return nullptr;
    CArray<int32_t, 16>& drawn = sectorMap->updatedSectors();
    // The list is emptied at the end of a completed frame. If it still holds sectors, layout and
    // invalidation are skipped this time and those sectors are sent to the window together with
    // the new ones.
    if (drawn.count() == 0) {
        if (rootView->area != nullptr)
            if (CError* e = rootView->area->layout()) return MQD_ANNOTATE(e, fullName());
        CView::invalidateRedrawList(rootView->area, sectorMap);
    }
    CArray<int32_t, 16>& dirty = sectorMap->dirtyList();
    const int32_t count = sectorMap->sectorCount();
    // Each view is prepared once per frame, whatever the number of sectors it covers.
    for (int32_t index : dirty) {
        // Indices outside the present sector count are skipped here and in the drawing loop, so an
        // entry that no longer fits the map does no harm.
        if (index < 0 || index >= count) continue;
        CSector* s = sectorMap->sector(index);
        // Rebuilds the sector's drawing list in layer order. Only views that are visible and
        // report prepared content get in.
        s->drawList.clear();
        for (auto layer = s->layers.first(); layer; ++layer)
            for (CSectorView* sv : layer.value()) {
                auto* v = static_cast<CView*>(sv);
                if (v->sectorAreaVisible() && v->prepareContentOnce(frameCount)) s->drawList.append(sv);
            }
    }
    // Drawing is a second pass, so the lists of all dirty sectors are complete before the first
    // tile is touched.
    for (int32_t index : dirty) {
        if (index < 0 || index >= count) continue;
        if (CError* e = redrawSector(index)) return MQD_ANNOTATE(e, fullName());
    }
    // A noted move or resize happens here, after the tiles are drawn and before the window is told
    // to repaint.
    if (!isChildWindow && isPlacementPending && windowHandle != 0) {
        isPlacementPending = false;
        double w = 0, h = 0;
        getWindowSize(w, h);
        platform::setWindowRect(windowHandle, {roundInt(x), roundInt(y), roundInt(w), roundInt(h)});
    }
    const int32_t columns = sectorMap->columns();
    if (windowHandle != 0)
        for (int32_t index : drawn) {
            // Turns a sector index into window pixels. With 10 columns, index 23 is column 3, row
            // 2, so the rectangle starts at 384, 256.
            platform::WindowRect r{128 * (index % columns), 128 * (index / columns), 128, 128};
            platform::invalidateWindow(windowHandle, &r);
        }
    // Both lists are emptied only when the frame got this far. An error above leaves them filled
    // for the next frame.
    drawn.clear();
    dirty.clear();
    return nullptr;
}

CError* CWindowRenderer::redrawSector(int32_t index) {
    CSector* s = sectorMap->sector(index);
    // A sector with nothing to draw keeps its dirty rectangle and is not reported.
    if (s->drawList.count() == 0) return nullptr;
    const int32_t c = index % sectorMap->columns(), r = index / sectorMap->columns();
    // Without a stored background the whole tile is drawn; otherwise the clip shrinks to the dirty
    // part.
    CPixelRect clip{0, 0, 128, 128};
    bool skipping = false;
    // The background holds the tile as it was below the first dynamic view. Restoring it makes
    // drawing the static views beneath unnecessary. For static A, dynamic B, static C, the first
    // pass draws all three and stores the tile after A; the next restores that, skips A and draws
    // B and C.
    if (s->backgroundValid) {
        auto clamp = [](int32_t v) { return std::max(0, std::min(128, v)); };
        // Converts the dirty rectangle from window to tile coordinates. In column 1, a dirty x of
        // 130 with width 20 gives left 2 and right 2 + 20 + 1 = 23, so 21 pixel columns are
        // redrawn. The clamp keeps the part outside this tile out of the clip.
        int32_t left = int32_t(std::floor(s->dirty.x)) - 128 * c;
        int32_t top = int32_t(std::floor(s->dirty.y)) - 128 * r;
        int32_t right = left + int32_t(std::floor(s->dirty.width)) + 1;
        int32_t bottom = top + int32_t(std::floor(s->dirty.height)) + 1;
        left = clamp(left);
        top = clamp(top);
        right = clamp(right);
        bottom = clamp(bottom);
        clip = {left, top, right - left, bottom - top};
        s->tile.copyRect(s->background, clip);
        skipping = true;
    }
    for (CSectorView* sv : s->drawList) {
        auto* v = static_cast<CView*>(sv);
        if (v->isDynamic) {
            // The copy has to be taken just before the first dynamic view is drawn, or that view's
            // changing content would be frozen into the background.
            if (!s->backgroundValid) {
                s->background.copyFrom(s->tile);
                s->backgroundValid = true;
            }
            // From here on every view is drawn, static ones too, because they lie above content
            // that has just changed.
            skipping = false;
            v->drawToSector(s->tile, index, clip);
        } else if (!skipping) {
            v->drawToSector(s->tile, index, clip);
        }
    }
    // No dynamic view was met, so the finished tile is itself the background. While it stays
    // valid, a redraw of static views alone is just the copy above.
    if (!s->backgroundValid) {
        s->background.copyFrom(s->tile);
        s->backgroundValid = true;
    }
    // The sector is clean again and is reported to frameUpdate, which invalidates its part of the
    // window.
    s->dirty = CAreaRect();
    s->drawList.clear();
    sectorMap->updatedSectors().append(index);
    return nullptr;
}

CError* CWindowRenderer::onRenderTimer() {
    // The main plug-in window has exactly one source of frames. With builtinRefresh set the timer
    // does nothing and onHostIdle draws; without it, or without settings, the timer draws. The two
    // conditions mirror each other and must be changed together.
    if (isMainWindow && isPluginVst) {
        CGlobalSettings* settings = globalSettings.get();
        if (settings != nullptr && settings->builtinRefresh) return nullptr;
    }
    return frameUpdate();
}

void CWindowRenderer::onHostIdle() {
    // Counterpart of onRenderTimer for the main plug-in window. Nobody receives an error from
    // here, so it is logged.
    if (!isMainWindow || !isPluginVst) return;
    CGlobalSettings* settings = globalSettings.get();
    if (settings == nullptr || !settings->builtinRefresh) return;
    if (CError* e = frameUpdate()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

CError* CWindowRenderer::onPaint(CAttrMap& attributes) {
    // Painting draws no views; it copies finished tiles. While the map is resizing the request is
    // dropped, and the window gets its content with a later frame.
    if (sectorMap == nullptr || sectorMap->isResizing() || windowHandle == 0) return nullptr;
    CAreaRect rect{attrDouble(attributes, "x"), attrDouble(attributes, "y"), attrDouble(attributes, "width"),
                   attrDouble(attributes, "height")};
    CSectorRange range = sectorMap->getSectorRange(rect);
    for (int32_t c = range.firstColumn; c <= range.lastColumn; c++)
        for (int32_t r = range.firstRow; r <= range.lastRow; r++) {
            // The requested rectangle may reach past the map, so sectors outside it are left out.
            // Those whose tile has no pixels yet are skipped below.
            if (c < 0 || r < 0 || c >= sectorMap->columns() || r >= sectorMap->rows()) continue;
            CSector* s = sectorMap->sectorAt(c, r);
            if (s == nullptr || s->tile.pixels() == nullptr) continue;
            // Whole tiles are copied, even if only a part was asked for. The stride is divided by
            // 4 because pixels are passed as 32-bit values: a stride of 512 bytes is 128 pixels.
            platform::blitToWindow(windowHandle, 128 * c, 128 * r, s->tile.width(), s->tile.height(),
                                   reinterpret_cast<const std::uint32_t*>(s->tile.pixels()),
                                   s->tile.stride() / 4);
        }
    return nullptr;
}

// --- Mouse -------------------------------------------------------------------------------------------

namespace {

// The view's own coordinates of a screen point, in the view's window.
void toView(CView* view, CWindowRenderer* window, double sx, double sy, CAttrMap& list) {
    // Subtracts the window's origin and then the view's. Screen x 500, window at 300 and view at
    // 50 give 150. The window's actual position must be up to date, so callers refresh it first.
    double ax = view->area != nullptr ? view->area->totalRect.x : 0.0;
    double ay = view->area != nullptr ? view->area->totalRect.y : 0.0;
    list.setDouble("x", sx - window->actualX - ax);
    list.setDouble("y", sy - window->actualY - ay);
}

// Text views are known by their tag: their class lives above the window layer.
bool isTextView(CObject* o) {
    return o != nullptr && o->tag() == "ui:textview";
}

CView* clickThroughTarget(CView* v) {
    // Climbs until a view accepts clicks; the result is null when the whole chain lets them
    // through.
    while (v != nullptr && v->isClickThrough)
        v = v->parentCView;
    return v;
}

} // namespace

CError* CWindowRenderer::onMouseXbutton(CAttrMap& attributes) {
    // Extra buttons take the normal route; deliverButton sees the "xbutton" attribute and picks
    // other event names.
    return onMouseButton(attributes);
}

CError* CWindowRenderer::onMouseButtonReset() {
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer() {
    return nullptr;
}

CError* CWindowRenderer::onMouseButton(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // The shared snapshot is updated before any test, so it is current even when the event itself
    // is dropped below.
    shared->inputState.readMouseAttributes(attributes);
    const int32_t button = attrInt(attributes, "button");
    const bool down = attrFlag(attributes, "is-button-down");
    if (CError* e = updateActualPosition()) return MQD_ANNOTATE(e, fullName());
    const double px = attrDouble(attributes, "x"), py = attrDouble(attributes, "y");

    // Capture: one button holds it from its press to its release.
    if (down) {
        // 63 stands for "no button holds the capture". A press of the button already holding it
        // means its release never arrived, so the old capture is dropped and taken anew.
        if (button == shared->captureButton) {
            shared->captureButton = 63;
            platform::releaseCapture();
        }
        // A second button is ignored while the first is held. Press 76, press 82, release 82,
        // release 76: only the first and last event get past this block.
        if (shared->captureButton != 63) return nullptr;
        shared->captureButton = button;
        platform::setCapture(windowHandle);
    } else {
        if (button != shared->captureButton) {
            // A release with no button held also clears an intercepting view left over from
            // earlier.
            if (shared->captureButton == 63) shared->interceptViewName.clear();
            return nullptr;
        }
        shared->captureButton = 63;
        platform::releaseCapture();
    }

    CView* under = asView(shared->findWindowAt(px, py, false));
    // Views are remembered by name and looked up for each event, so one that was removed in the
    // meantime comes back as null instead of a stale pointer.
    CView* intercept =
        asView(shared->interceptViewName.isEmpty() ? nullptr : shared->findObject(shared->interceptViewName));
    CView* pressed =
        asView(shared->pressedViewName.isEmpty() ? nullptr : shared->findObject(shared->pressedViewName));
    CObject* opener = shared->getPopupOpener();
    CView* popupRoot = asView(shared->getPopupRootView());

    CView* target = nullptr;
    bool fromIntercept = false;
    // An intercepting view takes the event wherever the pointer is. If it allows its children, a
    // view inside it is used directly, and a point over no view has no target.
    if (intercept != nullptr) {
        fromIntercept = true;
        if (intercept->isInterceptingAllowChilds)
            target = under == nullptr ? nullptr : (isWithin(under, intercept) ? under : intercept);
        else
            target = intercept;
        // The interception ends with the release, but the target was already chosen, so this
        // release still reaches the intercepting view.
        if (!down) shared->interceptViewName.clear();
    } else {
        target = clickThroughTarget(under);
    }

    if (down) {
        // A press over nothing closes the open popup, unless a view is intercepting; then the
        // press is simply swallowed.
        if (target == nullptr) {
            if (fromIntercept) return nullptr;
            if (popupRoot != nullptr)
                if (CError* e = popupRoot->runEvent(CString("close-window")))
                    return MQD_ANNOTATE(e, fullName());
            return nullptr;
        }
        // A press outside the popup closes it and is still delivered to the view under the
        // pointer. A popup without an opener is left open.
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
    if (pressed != nullptr) {
        // The pressed view must learn that its press will not be completed. It is not cancelled
        // when the release goes to it anyway, when it is disabled, or when it is the opener and
        // the drag ended inside its own popup.
        if (target != pressed && !toPressedParent && !pressed->isDisabledInTree() &&
            !(opener == pressed && popupRoot != nullptr && isWithin(target, popupRoot)))
            if (CError* e = pressed->runEvent(CString(button == 76 ? "mouse-cancel" : "mouse-cancel-r")))
                return MQD_ANNOTATE(e, fullName());
        shared->pressedViewName.clear();
    }
    // The release of the click that opened a drop-down lands on the opener while the popup is
    // open; it is dropped unless the opener turns this behaviour off.
    if (popupRoot != nullptr && opener != nullptr && target == opener &&
        !opener->getAttributeBool(CString("is-drop-down-behavior-disabled")))
        return nullptr;
    if (target == nullptr) return nullptr;
    // A release is delivered only if it belongs to a press: on the pressed view itself, in the
    // popup after a drag from its opener, or on a view below the pressed one in the same window,
    // in which case the pressed view gets it.
    bool deliver = false;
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
            target = pressed;
            deliver = true;
        }
    }
    if (!deliver) return nullptr;
    return deliverButton(target, attributes, false, button);
}

CError* CWindowRenderer::deliverButton(CView* target, CAttrMap& in, bool down, int32_t button) {
    // Used without a null test: onMouseButton has already checked the shared data and must remain
    // the one to do so.
    CWindowSharedData* shared = windowSharedData.get();
    // The target may belong to a different window than the one that received the event, so
    // coordinates and the blocked state are taken from the target's window.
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
        // The pressed state is recorded before the handler runs and before the disabled test
        // below, so a press on a disabled view is remembered as well.
        shared->pressedViewName = target->fullName();
        // Button 76 moves the key focus to the target. Button 82 does too, except over a text
        // view, where focus and pressed window stay as they are.
        if (button == 76 || (button == 82 && !isTextView(target))) {
            if (!isHelperWindow)
                if (CError* e = shared->setKeyFocus(this, target, false)) return MQD_ANNOTATE(e, fullName());
            shared->setPressedWindow(this);
        }
        // From now until the release or a lost capture, the mouse code above looks for this view
        // first.
        if (target->isIntercepting) shared->interceptViewName = target->fullName();
        copyAttr(in, list, "is-double-click");
    }
    CString name(button == 76 ? (down ? "mouse-press" : "mouse-release")
                              : (down ? "mouse-press-r" : "mouse-release-r"));
    // An extra button replaces the name chosen above, whatever "button" holds.
    if (int32_t xb = attrInt(in, "xbutton"); xb > 0) {
        list.setInt("xbutton", xb);
        copyAttr(in, list, "is-xbutton1");
        copyAttr(in, list, "is-xbutton2");
        name = CString(attrFlag(in, "is-button-down") ? "mouse-xbutton-press" : "mouse-xbutton-release");
    }
    // Focus, pressed and intercepting state were updated above, but a disabled view gets no event.
    if (target->isDisabledInTree()) return nullptr;
    if (CError* e = target->runEvent(name, list)) return MQD_ANNOTATE(e, fullName());
    // Layout runs right after the handler, so the hit tests below work with the geometry the
    // handler left behind.
    if (target->area != nullptr)
        if (CError* e = target->area->layout()) return MQD_ANNOTATE(e, target->fullName());
    // A handler may have moved the pointer: the snapshot is read again.
    const double px = shared->inputState.x, py = shared->inputState.y;
    // The handler may also have moved, shown or closed something under the pointer. Hover and hint
    // are changed only if a view other than the target is there now.
    CView* now = asView(shared->findWindowAt(px, py, false));
    if (now != target)
        if (CError* e = shared->setMouseOverView(now)) return MQD_ANNOTATE(e, fullName());
    CView* hinted = asView(shared->findWindowAt(px, py, true));
    if (hinted != target) {
        if (CError* e = shared->setHintView(hinted, nullptr)) return MQD_ANNOTATE(e, fullName());
        window->isMouseInside = false;
    }
    return nullptr;
}

CError* CWindowRenderer::onMouseWheel(CAttrMap& attributes) {
    // Wheel turns share the move path, which tells them apart by a "delta" other than 0.
    return onMouseMove(attributes);
}

CError* CWindowRenderer::onMouseMove(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    shared->inputState.readMouseAttributes(attributes);
    if (CError* e = updateActualPosition()) return MQD_ANNOTATE(e, fullName());
    const double px = attrDouble(attributes, "x"), py = attrDouble(attributes, "y");
    CView* intercept =
        asView(shared->interceptViewName.isEmpty() ? nullptr : shared->findObject(shared->interceptViewName));
    CView* view = asView(shared->findWindowAt(px, py, false));
    CView* hint = asView(shared->findWindowAt(px, py, true));
    // An intercepting view also gets moves outside it. If it allows children, a view inside it is
    // kept, and a point over no view goes on to onMouseExit, which returns while the intercepting
    // view exists.
    if (intercept != nullptr &&
        (!intercept->isInterceptingAllowChilds || (view != nullptr && !isWithin(view, intercept)))) {
        view = intercept;
        // The hint follows the intercepting view only while the pointer is hidden, as the place
        // under a hidden pointer means nothing to the user.
        if (!shared->inputState.isPointerShown) hint = intercept;
    }
    if (view == nullptr) return onMouseExit();
    // Decorative views do not take part in mouse handling, so the event goes to the nearest parent
    // that does.
    while (view != nullptr && view->isDecorative)
        view = view->parentCView;
    if (view == nullptr) return nullptr;
    CWindowRenderer* window = windowOfView(view);
    if (window != nullptr && window->getAttributeBool(CString("is-blocked"))) return nullptr;
    CUIWindowBase* popup = shared->getPopupWindow();
    CObject* opener = shared->getPopupOpener();
    // With a popup open, a view outside both popup and opener gets its hover and hint state before
    // the event runs, in addition to the update at the end.
    if (popup != nullptr && popup != window && !(opener != nullptr && isWithin(view, opener))) {
        if (CError* e = shared->setMouseOverView(view)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = shared->setHintView(hint, nullptr)) return MQD_ANNOTATE(e, fullName());
    }
    if (window == nullptr) return nullptr;
    // Set on the window that owns the view, which need not be this one. onMouseExit later tests
    // the flag of its own window.
    window->isMouseInside = true;
    // A disabled view gets no event but still becomes the hovered view, so its hint can be shown.
    if (!view->isDisabledInTree()) {
        if (window != this)
            if (CError* e = window->updateActualPosition()) CError::logAndDelete(e);
        CAttrMap list;
        // The list names the button holding the capture, 63 when there is none, so a view can tell
        // a drag from a plain move.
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
            // Only the direction is passed on: 120 becomes 1 and -360 becomes -1.
            list.setInt("delta", delta < 0 ? -1 : 1);
            e = view->runEvent(CString("mouse-wheel"), list);
        } else {
            e = view->runEvent(CString("mouse-move"), list);
        }
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = shared->setMouseOverView(view)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = shared->setHintView(hint, nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onMouseExit() {
    CWindowSharedData* shared = windowSharedData.get();
    // Leaving counts once: after isMouseInside is cleared, further exits do nothing until a move
    // sets it again.
    if (shared == nullptr || !isMouseInside || getAttributeBool(CString("is-blocked"))) return nullptr;
    // While an intercepting view exists a drag is still running, so hover and hint are kept even
    // though the pointer has left the window.
    if (!shared->interceptViewName.isEmpty() && shared->findObject(shared->interceptViewName) != nullptr)
        return nullptr;
    isMouseInside = false;
    if (CError* e = shared->setMouseOverView(nullptr)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = shared->setHintView(nullptr, this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

bool CWindowRenderer::onHostMouseWheel(bool isNegative) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return true;
    // The host supplies nothing but a direction. Position, buttons and modifier keys are taken
    // from the refreshed shared snapshot, and the list is then sent as an ordinary "mouse-wheel"
    // event.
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
    // Answers true in every case, even without shared data or after a logged error.
    return true;
}

CError* CWindowRenderer::onAutoClickTimer() {
    const double timeout = rootView->getAttributeDouble(CString("auto-click-timeout"));
    const double now = uiClock();
    // A due time below 1 means "not started", so the first tick only sets it. With timeout 2 and a
    // first tick at 100 it is due at 102: a tick at 101 does nothing, one at 102.5 fires and sets
    // 104.5.
    if (autoClickDueTime < 1.0) {
        autoClickDueTime = now + timeout;
        return nullptr;
    }
    if (autoClickDueTime > now) return nullptr;
    // The next due time is set before the target is examined, so a moment without a suitable view
    // uses up the period instead of firing as soon as one appears.
    autoClickDueTime = now + timeout;
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    CView* v =
        clickThroughTarget(asView(shared->findWindowAt(shared->inputState.x, shared->inputState.y, false)));
    // Only an enabled text view of this very window is clicked, and not while the window is
    // blocked.
    if (v == nullptr || !isTextView(v) || v->isDisabledInTree() || windowOfView(v) != this ||
        getAttributeBool(CString("is-blocked")))
        return nullptr;
    if (CError* e = updateActualPosition()) CError::logAndDelete(e);
    CAttrMap list;
    toView(v, this, shared->inputState.x, shared->inputState.y, list);
    if (CError* e = v->runEvent(CString("auto-click"), list)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick() {
    // Starts the waiting time over in full, so the next automatic click is at least one timeout
    // away.
    autoClickDueTime = uiClock() + rootView->getAttributeDouble(CString("auto-click-timeout"));
    return nullptr;
}

// --- Keys ----------------------------------------------------------------------------------------------

int32_t CWindowRenderer::mapKeyCode(int32_t code, bool ctrl, bool shift) {
    // With ctrl, the listed codes turn into command codes; each pair differs by 32 and gives the
    // same command. Any other code becomes 0, which dispatchKey drops.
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
            code = 0;
            break;
        }
    }
    // Shift works on the result of the ctrl step. Ctrl and shift with 90 go to 0x7F18 and then
    // 0x7F19, the same as ctrl with 89. Shift alone turns 0x7F02 into 0x7F17.
    if (shift) {
        if (code == 0x7F02)
            code = 0x7F17;
        else if (code == 0x7F18)
            code = 0x7F19;
    }
    // These two codes are dropped with any modifiers, so no view receives them.
    if (code == 0x7F0F || code == 0x7F10) code = 0;
    return code;
}

CError* CWindowRenderer::onKeyPress(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    // The key state is recorded before the blocked test, so it stays current while this window
    // refuses input.
    if (shared != nullptr) shared->inputState.readKeyAttributes(attributes);
    if (getAttributeBool(CString("is-blocked"))) return nullptr;
    return dispatchKey(attributes, true);
}

CError* CWindowRenderer::onKeyRelease(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared != nullptr) shared->inputState.readKeyAttributes(attributes);
    if (getAttributeBool(CString("is-blocked"))) return nullptr;
    return dispatchKey(attributes, false);
}

CError* CWindowRenderer::dispatchKey(CAttrMap& attributes, bool isDown) {
    const bool alt = attrFlag(attributes, "is-alt"), ctrl = attrFlag(attributes, "is-ctrl"),
               shift = attrFlag(attributes, "is-shift");
    // Views receive the mapped code and not the raw one, and a result of 0 ends the event here.
    const int32_t code = mapKeyCode(attrInt(attributes, "keycode"), ctrl, shift);
    if (code == 0) return nullptr;
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr || shared->keyFocusViewName.isEmpty()) return nullptr;
    // Keys go to the view that has the shared key focus, not to a view chosen by this window. The
    // name is looked up each time, so a removed view simply gets nothing.
    CView* view = asView(shared->findObject(shared->keyFocusViewName));
    if (view == nullptr || view->isDisabledInTree()) return nullptr;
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
    // A missing, empty or unknown name leaves the view null, and setKeyFocus is then called with
    // this window but no view.
    if (n != nullptr && !n->value.asString().isEmpty()) view = asView(findObject(n->value.asString()));
    if (CError* e = shared->setKeyFocus(this, view, attrFlag(attributes, "is-tab")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCaptureLost() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // The shared state is read out and cleared before drags end and the view is told, so code they
    // run already sees that no button is held.
    const int32_t button = shared->captureButton;
    shared->captureButton = 63;
    shared->interceptViewName.clear();
    CView* pressed =
        shared->pressedViewName.isEmpty() ? nullptr : asView(shared->findObject(shared->pressedViewName));
    shared->pressedViewName.clear();
    // Drags leave the list as they end: end the first one until none is left.
    for (int32_t guard = 0; shared->inputState.updateHandlers.count() > 0 && guard < 64; guard++) {
        auto* drag = dynamic_cast<CDragInfo*>(shared->inputState.updateHandlers[0]);
        if (drag == nullptr) {
            shared->inputState.updateHandlers.removeAt(0);
            continue;
        }
        drag->end();
        if (shared->inputState.updateHandlers.count() > 0 && shared->inputState.updateHandlers[0] == drag)
            shared->inputState.updateHandlers.removeAt(0);
    }
    // A drag may have hidden the pointer, so it is shown again whether or not a view is still
    // pressed.
    shared->inputState.showPointer(true);
    // The cancel event is sent only if a button was really held, and its name depends on that
    // button as in onMouseButton.
    if (pressed != nullptr && button != 63 && !pressed->isDisabledInTree())
        if (CError* e = pressed->runEvent(CString(button == 76 ? "mouse-cancel" : "mouse-cancel-r")))
            return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onFocusLost() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // Losing the focus while a button is held and the window system no longer captures for us
    // is a lost capture.
    if (shared->captureButton != 63 && platform::captureWindow() == 0)
        if (CError* e = onCaptureLost()) return MQD_ANNOTATE(e, fullName());
    // Within the grace period the key focus stays. The test for a lost capture above comes first,
    // so it is made during that period as well.
    if (uiClock() < focusLostIgnoreUntil) return nullptr; // still inside the grace period
    if (CError* e = shared->setKeyFocus(nullptr, nullptr, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Activation and closing -------------------------------------------------------------------------

CError* CWindowRenderer::onActivateWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // Works together with onDeactivateWindow and the timer. Losing activation only marks the
    // popup; if the popup or a window inside it is activated before the next tick, the mark is
    // removed here and the popup stays open.
    CObject* popupRoot = shared->getPopupRootView();
    CUIWindowBase* popup = shared->getPopupWindow();
    CObject* mine = parent();
    if (popupRoot == nullptr || popup == nullptr || mine == nullptr) return nullptr;
    if (!isWithin(mine, popupRoot)) return nullptr;
    if (CError* e = popup->setAttributeInt(CString("popup-deactivated"), 0, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onDeactivateWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    // Only the current popup is marked. For other windows, losing the activation has no effect
    // here.
    if (shared == nullptr || shared->getPopupWindow() != this) return nullptr;
    if (CError* e = setAttributeInt(CString("popup-deactivated"), 1, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer() {
    // Closes the popup if it is still marked when the timer ticks; the delay gives
    // onActivateWindow its chance to clear the mark.
    if (!getAttributeBool(CString("popup-deactivated"))) return nullptr;
    if (CError* e = runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    if (CError* e = shared->closeWindow(this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onCloseApp() {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    auto* main = dynamic_cast<CWindowRenderer*>(shared->getMainWindow());
    // An embedded main window is not closed from here, since it lives inside the host's window.
    // Otherwise the request goes to the main window's root view, whichever window received it.
    if (main == nullptr || main->isChildWindow || main->rootView == nullptr) return nullptr;
    if (CError* e = main->rootView->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow() {
    CWindowSharedData* shared = windowSharedData.get();
    if (isPopupWindow && shared != nullptr) {
        // The opener hears "popup-closed" while the popup is still registered, and the
        // registration is cleared afterwards. If its handler fails, the method returns before the
        // window is destroyed.
        CObject* opener =
            shared->popupOpenerName.isEmpty() ? nullptr : shared->findObject(shared->popupOpenerName);
        if (opener != nullptr)
            if (CError* e = opener->runEvent(CString("popup-closed"))) return MQD_ANNOTATE(e, fullName());
        shared->setPopup(nullptr, nullptr);
    }
    // The platform window and the timer connections go first; the root view is released last
    // because the renderer is its child.
    destroyWindow(true);
    if (rootView != nullptr) rootView->notifyReleaseChildBridged();
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CAttrMap& attributes) {
    CWindowSharedData* shared = windowSharedData.get();
    if (shared == nullptr) return nullptr;
    // Returns a copy, empty when the attribute is missing, so absent and empty paths are treated
    // alike.
    auto text = [&attributes](const char* name) {
        auto* n = attributes.find(CString(name));
        return n != nullptr ? n->value.asString() : CString();
    };
    CString openerPath = text("opener"), popupPath = text("popup");
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CObject* popupView = popupPath.isEmpty() ? nullptr : findObject(popupPath);
    CUIWindowBase* popupWindow = nullptr;
    // The event names the popup's view, while the shared data wants its window, so the view's
    // "window" attribute is followed to the renderer. Whatever cannot be found is passed as null,
    // and empty paths clear the registration.
    if (popupView != nullptr) {
        const CString& windowName = popupView->getAttributeString(CString("window"));
        popupWindow = windowName.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(windowName));
    }
    shared->setPopup(opener, popupWindow);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose() {
    CWindowSharedData* shared = windowSharedData.get();
    // The request goes to the registered popup, whichever window received the event; with no popup
    // open nothing happens.
    CUIWindowBase* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
    if (popup == nullptr) return nullptr;
    if (CError* e = popup->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
