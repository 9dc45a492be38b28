/*
 * Links the windows of one editor through names kept in a shared tree object. Adding or removing a
 * window recomputes which root views carry "is-blocked", and the hit test reads that mark to pass
 * over windows held back by a modal one. Closing gathers a window and those inside it into a
 * request for the closer child, while popup requests go to the opener child. An empty stored name
 * stands for none, so setters take null to clear and getters then return null.
 */
#include "UI/Windows/CWindowSharedData.h"

#include "Core/CError.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"

namespace mqd {

namespace {

const CString kIsModalWindow("is-modal-window");
const CString kIsBlocked("is-blocked");

// Handlers are registered as plain functions, so this one forwards to the virtual method. The
// unchecked static_cast holds because initClass registers it on this class's own record.
CError* attrIsShowHintsEntry(CObject* object, CAttrValue& value) {
    if (CError* e = static_cast<CWindowSharedData*>(object)->attrIsShowHints(value))
        return MQD_ANNOTATE(e, object->fullName());
    return nullptr;
}

bool isModal(CObject* rootView) {
    return rootView != nullptr && rootView->getAttributeBool(kIsModalWindow);
}

} // namespace

CWindowSharedData::CWindowSharedData() = default;

CWindowSharedData::~CWindowSharedData() = default;

CObject* CWindowSharedData::create(CObjectClassRecord* record) {
    auto* o = new CWindowSharedData();
    o->setClassRecord(record);
    return o;
}

void CWindowSharedData::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("is-show-hints"), &attrIsShowHintsEntry);
}

CWindowSharedData* CWindowSharedData::find(CObject* from) {
    if (from == nullptr) return nullptr;
    return dynamic_cast<CWindowSharedData*>(from->findObject(CString(kPath)));
}

CError* CWindowSharedData::attrIsShowHints(CAttrValue& value) {
    isShowHints = value.asBool();
    return nullptr;
}

CUIWindowBase* CWindowSharedData::resolveWindow(const CString& name) {
    if (name.isEmpty()) return nullptr;
    return dynamic_cast<CUIWindowBase*>(findObject(name));
}

CError* CWindowSharedData::addWindow(CUIWindowBase* renderer) {
    // The name goes in first so that the new window takes part in the recomputation.
    // updateBlocking looks up each listed name, so the window must already be reachable by its
    // full name.
    m_windowNames.appendNew(renderer->fullName());
    if (CError* e = updateBlocking()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowSharedData::removeWindow(CUIWindowBase* renderer) {
    for (int32_t i = 0; i < m_windowNames.count(); i++) {
        if (*m_windowNames[i] == renderer->fullName()) {
            m_windowNames.removeAt(i);
            break;
        }
    }
    if (CError* e = updateBlocking()) return MQD_ANNOTATE(e, fullName());
    if (getMainWindow() != renderer) return nullptr;
    // Cleared before the others close so that this does not repeat: a removeWindow call made from
    // a "close-window" handler then finds no main window and returns at the test above.
    mainWindowName.clear();
    if (renderer->isChildWindow) return nullptr;
    // The stand-alone main window went: the editor's other windows close with it. The loop that
    // pumps them belongs to the host, and is never ended from here.
    CError* first = nullptr;
    // Works on a copy because a closing window may lead to removeWindow, which would change
    // m_windowNames under the loop. Each name is resolved late since an earlier close may have
    // taken its window away.
    CStringArray names;
    for (const CString* name : m_windowNames)
        names.appendNew(*name);
    for (const CString* name : names) {
        CUIWindowBase* w = resolveWindow(*name);
        if (w == nullptr || w == renderer) continue;
        // A failure does not keep the remaining windows from being asked: the first error goes to
        // the caller, later ones are logged and deleted.
        if (CError* e = w->runEvent(CString("close-window"))) {
            if (first == nullptr)
                first = MQD_ANNOTATE(e, fullName());
            else
                CError::logAndDelete(e);
        }
    }
    return first;
}

void CWindowSharedData::setMainWindow(CUIWindowBase* renderer) {
    mainWindowName = renderer != nullptr ? renderer->fullName() : CString();
}

CUIWindowBase* CWindowSharedData::getMainWindow() {
    return resolveWindow(mainWindowName);
}

void CWindowSharedData::setPopup(CObject* opener, CUIWindowBase* popup) {
    popupOpenerName = opener != nullptr ? opener->fullName() : CString();
    popupWindowName = popup != nullptr ? popup->fullName() : CString();
}

CUIWindowBase* CWindowSharedData::getPopupWindow() {
    return resolveWindow(popupWindowName);
}

CObject* CWindowSharedData::getPopupRootView() {
    CUIWindowBase* popup = getPopupWindow();
    return popup != nullptr ? popup->rootViewObject() : nullptr;
}

CObject* CWindowSharedData::getPopupOpener() {
    return popupOpenerName.isEmpty() ? nullptr : findObject(popupOpenerName);
}

void CWindowSharedData::setPressedWindow(CUIWindowBase* renderer) {
    pressedWindowName = renderer != nullptr ? renderer->fullName() : CString();
}

CUIWindowBase* CWindowSharedData::getPressedWindow() {
    return resolveWindow(pressedWindowName);
}

void CWindowSharedData::setPressedView(CObject* view) {
    pressedViewName = view != nullptr ? view->fullName() : CString();
}

CObject* CWindowSharedData::getPressedView() {
    return pressedViewName.isEmpty() ? nullptr : findObject(pressedViewName);
}

void CWindowSharedData::setInterceptView(CObject* view) {
    interceptViewName = view != nullptr ? view->fullName() : CString();
}

CObject* CWindowSharedData::getInterceptView() {
    return interceptViewName.isEmpty() ? nullptr : findObject(interceptViewName);
}

// Picks the topmost window whose rectangle holds the point and only then tests that window's
// borders. A point on the top window's border therefore gives null and does not fall through to a
// window underneath.
CObject* CWindowSharedData::findWindowAt(double x, double y, bool hintMode) {
    CUIWindowBase* candidate = nullptr;
    double width = 0, height = 0;
    for (const CString* name : m_windowNames) {
        CUIWindowBase* w = resolveWindow(*name);
        if (w == nullptr) continue;
        // The window's own "is-blocked" mirrors its root view's in the tree; either one counts.
        CObject* root = w->rootViewObject();
        if (w->getAttributeBool(kIsBlocked) || (root != nullptr && root->getAttributeBool(kIsBlocked)))
            continue;
        if (CError* e = w->updateActualPosition()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        double ww = 0, wh = 0;
        w->getWindowSize(ww, wh);
        // The right and bottom edges are exclusive: at actualX 100 with width 200, x runs from 100
        // up to but not including 300, so two windows sharing an edge do not both claim it.
        const bool contains =
            w->actualX <= x && x < w->actualX + ww && w->actualY <= y && y < w->actualY + wh;
        if (!contains) continue;
        if (candidate == nullptr || candidate->isBelow(w)) {
            candidate = w;
            width = ww;
            height = wh;
        }
    }
    if (candidate == nullptr) return nullptr;
    const double dx = x - candidate->actualX, dy = y - candidate->actualY;
    double left = 0, top = 0, right = 0, bottom = 0;
    candidate->outerBorders(left, top, right, bottom);
    // One more unit is kept clear inside each border. With width 200 and left and right borders of
    // 4, dx must lie from 5 to 195.
    if (!(left + 1 <= dx && top + 1 <= dy && dx <= width - 1 - right && dy <= height - 1 - bottom))
        return nullptr;
    return candidate->viewAt(dx, dy, hintMode);
}

// Collects the root views first and marks them afterwards, because the modal window may come last
// in the list. The last modal one listed decides: with a plain window A and a modal B, A gets 1,
// while B and a window whose root lies below B's get 0. Other modal windows stay unblocked too.
// With no modal window each root gets 0, which lifts an earlier block.
CError* CWindowSharedData::updateBlocking() {
    CArray<CObject*, 8> roots;
    CObject* modal = nullptr;
    for (const CString* name : m_windowNames) {
        CUIWindowBase* w = nullptr;
        if (CError* e = findObjectChecked(w, *name)) return MQD_ANNOTATE(e, fullName());
        CObject* root = w->rootViewObject();
        roots.append(root);
        if (isModal(root)) modal = root;
    }
    for (CObject* root : roots) {
        if (root == nullptr) continue;
        const bool blocked = modal != nullptr && !isModal(root) && !root->isBelowName(modal->fullName());
        if (CError* e = root->setAttr(kIsBlocked, int32_t(blocked ? 1 : 0), true))
            return MQD_ANNOTATE(e, fullName());
    }
    // With a modal window listed, a view in a window that is now blocked must not stay hinted or
    // hovered, so both are dropped.
    if (modal == nullptr) return nullptr;
    if (CError* e = setHintView(nullptr, nullptr)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setMouseOverView(nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Forgets the names but leaves the status title as it is; setHintView with a null view is the way
// to update the title too.
void CWindowSharedData::clearHint() {
    hintViewName.clear();
    hintWindowName.clear();
}

CError* CWindowSharedData::clearHover() {
    // The chain is copied and the hover state reset before the first event, so handlers see no
    // hovered view. Dropping the pending name also cancels a change that a running
    // setMouseOverView had queued.
    CStringArray left;
    for (const CString* name : hoverChain)
        left.appendNew(*name);
    hoverChain.clear();
    pendingHoverViewName.clear();
    isHoverPending = false;
    for (const CString* name : left) {
        CObject* view = findObject(*name);
        if (view == nullptr) continue;
        if (view->classRecord() == nullptr ||
            view->classRecord()->eventHandlers.find(CString("mouse-exit")) == nullptr)
            continue;
        if (CError* e = view->runEvent(CString("mouse-exit"))) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CWindowCloser* CWindowSharedData::windowCloser() {
    auto* closer = dynamic_cast<CWindowCloser*>(findObject(CString(".window-closer")));
    if (closer == nullptr) writeTraceLineFor(fullName(), "Target object not found: .window-closer");
    return closer;
}

CWindowOpener* CWindowSharedData::windowOpener() {
    auto* opener = dynamic_cast<CWindowOpener*>(findObject(CString(".window-opener")));
    if (opener == nullptr) writeTraceLineFor(fullName(), "Target object not found: .window-opener");
    return opener;
}

// Walks the list backwards twice, modal windows in the first pass and the others in the second.
// With main, tool and a modal dialog opened in that order, the last two inside main, closing main
// adds dialog, tool, main. If the closing window has no root view, the request starts empty.
CError* CWindowSharedData::closeWindow(CUIWindowBase* renderer) {
    CWindowCloser* closer = windowCloser();
    if (closer == nullptr || renderer == nullptr) return nullptr;
    CObject* closing = renderer->rootViewObject();
    int32_t id = closer->createRequest(renderer->fullName());
    for (int pass = 0; pass < 2; pass++) {
        const bool modalPass = pass == 0;
        for (int32_t i = m_windowNames.count() - 1; i >= 0; i--) {
            CUIWindowBase* w = nullptr;
            if (CError* e = findObjectChecked(w, *m_windowNames[i])) return MQD_ANNOTATE(e, fullName());
            CObject* root = w->rootViewObject();
            if (root == nullptr || closing == nullptr) continue;
            if (root != closing && !root->isBelowName(closing->fullName())) continue;
            if (isModal(root) != modalPass) continue;
            closer->addWindow(id, root->fullName());
        }
    }
    if (CError* e = closer->startRequest(id)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CPopupOpener::~CPopupOpener() = default;

CError* CWindowSharedData::openPopup(const CString& openerName, const CString& popupTag,
                                     const CString& popupName, const CAttrMap& request,
                                     const CString& closedPopupName, bool showError) {
    // Casts to the CPopupOpener interface, so a child of that name need not be a CWindowOpener.
    // Without one the caller gets null, the same as for success.
    auto* opener = dynamic_cast<CPopupOpener*>(findObject(CString(".window-opener")));
    if (opener == nullptr) {
        writeTraceLineFor(fullName(), "Target object not found: .window-opener");
        return nullptr;
    }
    if (CError* e = opener->requestOpen(openerName, popupTag, popupName, request, closedPopupName, showError))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
