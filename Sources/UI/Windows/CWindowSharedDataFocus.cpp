// The window shared data's pointer hover, hints and key focus.
#include "Core/CError.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

namespace {

// Writes the index of the first match to `at`, and leaves it untouched when the name is absent.
bool listed(const CStringArray& list, const CString& name, int32_t* at = nullptr) {
    for (int32_t i = 0; i < list.count(); i++)
        if (*list[i] == name) {
            if (at != nullptr) *at = i;
            return true;
        }
    return false;
}

// The parent view of a view; none above a root view.
CObject* parentView(CObject* v) {
    // Stopping at "is-root-view" keeps a chain of parents inside one window, even where the root
    // view's own parent is another view.
    auto* view = dynamic_cast<CView*>(v);
    if (view == nullptr || view->getAttributeBool(CString("is-root-view"))) return nullptr;
    return dynamic_cast<CView*>(view->parent());
}

bool isDisabled(CObject* v) {
    auto* placed = dynamic_cast<CViewBasePlacement*>(v);
    return placed != nullptr && placed->isDisabledInTree();
}

// Clears a flag on every way out.
struct FlagScope {
    // Scopes on the same flag must not nest, since the inner one would clear it for the outer.
    // Both users therefore test the flag and return before making a scope.
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    bool& m_flag;
};

} // namespace

// Compares the new chain with the old one by striking shared names from hoverChain; what remains
// there was left. Moving from a button to a label in the same panel turns button, panel, root into
// label, panel, root: the button gets "mouse-exit", the label "mouse-enter", then panel and root
// "mouse-top-exit".
CError* CWindowSharedData::setMouseOverView(CObject* view) {
    if (isHoverUpdating) {
        // Only the latest nested request survives. An empty name is a valid request to leave all
        // views, so the separate flag tells it from having nothing queued.
        pendingHoverViewName = view != nullptr ? view->fullName() : CString();
        isHoverPending = true;
        return nullptr;
    }
    if (hoverChain.count() == 0 && view == nullptr) return nullptr;
    if (hoverChain.count() > 0 && findObject(*hoverChain[0]) == view) return nullptr;
    {
        FlagScope updating(isHoverUpdating);
        CStringArray chain;
        CArray<CObject*, 8> entered;
        for (CObject* v = view; v != nullptr; v = parentView(v)) {
            chain.appendNew(v->fullName());
            int32_t at = -1;
            if (listed(hoverChain, v->fullName(), &at))
                hoverChain.removeAt(at);
            else if (!isDisabled(v))
                entered.append(v);
        }
        CArray<CObject*, 8> exited;
        for (const CString* name : hoverChain) {
            CObject* v = findObject(*name);
            if (v == nullptr) continue;
            // An old name that matched no new one may still resolve to a view just entered. That
            // view was hovered all along, so its enter is cancelled and no exit is sent.
            int32_t at = entered.indexOf(v);
            if (at >= 0)
                entered.removeAt(at);
            else
                exited.append(v);
        }
        // The new chain is stored before any event runs, so handlers already see the new state.
        hoverChain.clear();
        for (const CString* name : chain)
            hoverChain.appendNew(*name);
        // Handlers may release views: each is looked up again before its event.
        CStringArray exitNames, enterNames;
        for (CObject* v : exited)
            exitNames.appendNew(v->fullName());
        for (CObject* v : entered)
            enterNames.appendNew(v->fullName());
        for (const CString* name : exitNames)
            if (CObject* v = findObject(*name))
                if (CError* e = v->runEvent(CString("mouse-exit"))) return MQD_ANNOTATE(e, fullName());
        for (const CString* name : enterNames)
            if (CObject* v = findObject(*name))
                if (CError* e = v->runEvent(CString("mouse-enter"))) return MQD_ANNOTATE(e, fullName());
        // Copied only after the exit and enter handlers ran: if one of them called clearHover, the
        // chain is empty and no "mouse-top-exit" follows.
        CStringArray now;
        for (const CString* name : hoverChain)
            now.appendNew(*name);
        for (const CString* name : now) {
            CObject* v = findObject(*name);
            if (v == nullptr || v == view) continue;
            if (CError* e = v->runEvent(CString("mouse-top-exit"))) return MQD_ANNOTATE(e, fullName());
        }
    }
    // Runs after the scope above has cleared isHoverUpdating; inside it the call would merely
    // queue itself again. A queued view that has gone resolves to null, which leaves the hovered
    // views.
    if (isHoverPending) {
        isHoverPending = false;
        CObject* next =
            pendingHoverViewName.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(pendingHoverViewName));
        pendingHoverViewName.clear();
        return setMouseOverView(next);
    }
    return nullptr;
}

namespace {

// Starts at the hinted view and climbs to the first non-empty "hint". When none is found the title
// is set to empty text, which is how an old hint disappears. A window without a root view is
// skipped, but a missing status object is an error.
CError* showHint(CWindowSharedData* shared, CUIWindowBase* renderer) {
    CObject* root = renderer->rootViewObject();
    if (root == nullptr) return nullptr;
    CString path(".");
    path.append(root->getAttributeString(CString("window-status-path")));
    CObject* status = root->findObject(path);
    if (status == nullptr)
        return MQD_ERROR(
            shared->fullName(),
            "@mqdstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
    CString text;
    CObject* v = shared->hintViewName.isEmpty()
                     ? nullptr
                     : dynamic_cast<CView*>(shared->findObject(shared->hintViewName));
    for (; v != nullptr; v = parentView(v)) {
        const CString& hint = v->getAttributeString(CString("hint"));
        if (!hint.isEmpty()) {
            text = hint;
            break;
        }
    }
    if (CError* e = status->setAttribute(CString("title"), text, true))
        return MQD_ANNOTATE(e, shared->fullName());
    return nullptr;
}

} // namespace

CError* CWindowSharedData::setHintView(CObject* view, CUIWindowBase* renderer) {
    if (!isShowHints) return nullptr;
    CObject* current = hintViewName.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(hintViewName));
    // A stale name (its view gone) is forgotten even when no view is hinted now.
    if (view == nullptr ? hintViewName.isEmpty() : current == view) return nullptr;
    hintViewName = view != nullptr ? view->fullName() : CString();
    if (renderer == nullptr && view != nullptr) renderer = CUIWindowBase::windowOf(view);
    if (renderer == nullptr) renderer = resolveWindow(hintWindowName);
    if (renderer == nullptr) return nullptr;
    // Remembered so that a later call with neither view nor renderer updates the window that shows
    // the hint.
    hintWindowName = renderer->fullName();
    return showHint(this, renderer);
}

// Shows a changed hint text of the same view, for which setHintView would return early.
CError* CWindowSharedData::refreshHint() {
    CUIWindowBase* renderer = resolveWindow(hintWindowName);
    if (renderer == nullptr) return nullptr;
    return showHint(this, renderer);
}

CError* CWindowSharedData::setKeyFocus(CUIWindowBase* renderer, CObject* view, bool isTab) {
    if (isKeyFocusUpdating) return nullptr;
    FlagScope updating(isKeyFocusUpdating);
    CUIWindowBase* oldWindow = resolveWindow(keyFocusWindowName);
    CObject* oldView =
        keyFocusViewName.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(keyFocusViewName));
    if (view == oldView) return nullptr;
    CString newWindowName = renderer != nullptr ? renderer->fullName() : CString();
    // A window can still be found by name after removeWindow has dropped it; its view then gets no
    // "blur" and its keyboard hook is not touched here.
    if (oldView != nullptr && oldWindow != nullptr && listed(windowNames(), keyFocusWindowName)) {
        if (!isDisabled(oldView))
            if (CError* e = oldView->runEvent(CString("blur"))) {
                keyFocusViewName.clear();
                keyFocusWindowName = newWindowName;
                return MQD_ANNOTATE(e, fullName());
            }
        // A popup window holds the keyboard for as long as it is shown (Escape reaches it): a view
        // of it that loses the key focus leaves the keys with it.
        CObject* oldRoot = oldWindow->rootViewObject();
        // The old hook goes before a new one is installed below. When focus moves between two
        // fields of one window, the reverse order would take away the hook just installed.
        if (oldRoot == nullptr || !oldRoot->getAttributeBool(CString("is-popup-window")))
            removeKeyboardHook(oldWindow->windowHandle);
    }
    // Cleared before the new view is checked, so a view that is disabled or not focusable leaves
    // nothing focused. An accepted view is stored before its "focus" event, and keeps the focus
    // even if that event fails.
    keyFocusViewName.clear();
    if (view != nullptr && view->getAttributeBool(CString("is-focusable")) && !isDisabled(view)) {
        keyFocusViewName = view->fullName();
        // A click takes no keys: only a field takes the keyboard (and gives it back when it
        // closes). Another focusable view (a list) has the keys when its window has them, as
        // the window manager gives a window the user clicks.
        auto* focused = dynamic_cast<CView*>(view);
        if (renderer != nullptr && focused != nullptr && focused->takesTypedText())
            installKeyboardHook(renderer->windowHandle);
        CAttrMap list;
        list.setInt("is-tab", isTab ? 1 : 0);
        if (CError* e = view->runEvent(CString("focus"), list)) {
            keyFocusWindowName = newWindowName;
            return MQD_ANNOTATE(e, fullName());
        }
    }
    keyFocusWindowName = newWindowName;
    return nullptr;
}

} // namespace mqd
