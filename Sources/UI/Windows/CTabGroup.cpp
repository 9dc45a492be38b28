/*
 * Keeps the Tab order of a group in one shared value list, found by path from the root view on
 * every call rather than cached. Joining and leaving rebuild the list and store it with setValues.
 * Moving the focus treats the list as a ring: starting at the entry of the current view, it
 * resolves stored names to views until one can take the focus, then opens that member's edit box
 * or sends the window an event. Because names are stored instead of pointers, an entry that no
 * longer resolves is merely skipped.
 */
#include "UI/Windows/CTabGroup.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Views/CView.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

namespace {

// Falls back to the view itself when the attribute is empty or its path leads to no view, so the
// result is never null.
CView* ownerOf(CView* view) {
    const CString& ownerPath = view->getAttributeString(CString("temp-editbox-owner"));
    if (ownerPath.isEmpty()) return view;
    auto* owner = dynamic_cast<CView*>(view->findObject(ownerPath));
    return owner != nullptr ? owner : view;
}

// A view that has no area yet counts as hidden.
bool isShown(CView* view) {
    return view->area != nullptr && view->area->isVisibleInTree;
}

} // namespace

CString CTabGroup::listPath(const CString& group) {
    if (group.isEmpty()) return CString();
    // The leading dot makes this a path below the root view; join cuts it off again to get the
    // name of the child it creates.
    CString path(".tab-group-value-list-");
    for (int32_t i = 0; i < group.length(); i++) {
        const uint16_t c = group.charAt(i);
        if (c == '.')
            path.appendText("--");
        else
            path.appendChar(c);
    }
    return path;
}

CValueList* CTabGroup::findList(CView* view, const CString& path) {
    if (view == nullptr || path.isEmpty()) return nullptr;
    CObject* root = CUIWindowBase::rootViewOf(view);
    return root != nullptr ? dynamic_cast<CValueList*>(root->findObject(path)) : nullptr;
}

CError* CTabGroup::join(CView* view, const CString& path, const CString& listTag) {
    if (view == nullptr || path.isEmpty()) return nullptr;
    CValueList* list = findList(view, path);
    if (list == nullptr) {
        // Cannot be null here, since rootViewOf returns null only for a null view.
        CObject* root = CUIWindowBase::rootViewOf(view);
        CObject* created = nullptr;
        if (CError* e = root->createChild(created, listTag, path.substring(1), false, nullptr, nullptr))
            return MQD_ANNOTATE(e, view->fullName());
        list = dynamic_cast<CValueList*>(created);
        if (list == nullptr)
            return MQD_ERROR(
                view->fullName(),
                "@mqdstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
    }
    CStringArray values;
    for (CString* s : list->values())
        values.appendNew(*s);
    // Duplicates are not checked: a view that joins twice has two entries, and needs two calls of
    // leave to be gone.
    values.appendNew(view->fullName());
    if (CError* e = list->setValues(values)) return MQD_ANNOTATE(e, view->fullName());
    return nullptr;
}

void CTabGroup::leave(CView* view, const CString& path) {
    CValueList* list = findList(view, path);
    if (list == nullptr) return;
    CStringArray values;
    bool removed = false;
    for (CString* s : list->values()) {
        if (!removed && *s == view->fullName()) {
            removed = true;
            continue;
        }
        values.appendNew(*s);
    }
    // Without a matching entry the list is left unwritten.
    if (!removed) return;
    if (CError* e = list->setValues(values)) CError::logAndDelete(MQD_ANNOTATE(e, view->fullName()));
}

CView* CTabGroup::nextMember(CView* view, bool isBackwards) {
    if (view == nullptr) return nullptr;
    CView* owner = ownerOf(view);
    // The group is read from the owner, so a temporary edit box continues from its owner's place
    // in the order.
    CValueList* list = findList(owner, listPath(owner->getAttributeString(CString("tab-group"))));
    if (list == nullptr) return nullptr;
    const CStringArray& entries = list->values();
    const int32_t count = entries.count();
    if (count <= 1) return nullptr;
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; i++)
        if (*entries[i] == owner->fullName()) at = i;
    if (at < 0) return nullptr;
    // The bound ends the search when no member qualifies; one round of count steps already visits
    // every entry, ending at the start.
    for (int32_t tries = 0; tries < 2 * count; tries++) {
        // Adding count - 1 steps back without a negative operand: with 3 entries, going back from
        // 0 gives (0 + 2) % 3 = 2.
        at = isBackwards ? (at + count - 1) % count : (at + 1) % count;
        // An entry that names no view (or something else) is never used.
        auto* candidate = dynamic_cast<CView*>(owner->findObject(*entries[at]));
        if (candidate == nullptr || candidate == owner || candidate == view) continue;
        if (!isShown(candidate) || candidate->isDisabledInTree()) continue;
        return candidate;
    }
    return nullptr;
}

CError* CTabGroup::moveFocus(CView* view, bool isBackwards) {
    CView* next = nextMember(view, isBackwards);
    if (next == nullptr) return nullptr;
    // A member of this type whose editsInEditBox is false takes the key focus like an ordinary
    // view.
    if (auto* member = dynamic_cast<CTabEditBoxMember*>(next);
        member != nullptr && member->editsInEditBox()) {
        if (CError* e = member->beginTabEdit()) return MQD_ANNOTATE(e, view->fullName());
        return nullptr;
    }
    if (CError* e = changeKeyFocus(view, next->fullName(), true)) return MQD_ANNOTATE(e, view->fullName());
    return nullptr;
}

CError* CTabGroup::changeKeyFocus(CView* view, const CString& name, bool isTab) {
    CObject* window = view != nullptr ? view->findWindow() : nullptr;
    if (window == nullptr) return nullptr;
    CAttrMap list;
    list.get("key-focus-view").setText(name);
    list.setInt("is-tab", isTab ? 1 : 0);
    if (CError* e = window->runEvent(CString("change-key-focus"), list))
        return MQD_ANNOTATE(e, view->fullName());
    return nullptr;
}

} // namespace mqd
