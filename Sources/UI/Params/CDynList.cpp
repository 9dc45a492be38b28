/*
 * Serves text lists by key through loadList and keeps a state and a value for each item in a cache
 * beside them. getList empties the cache of its key before loading, and setItemState and
 * setItemValue fill it. The state and value lookups load a key only when the cache has no entry
 * for it.
 */
#include "UI/Params/CDynList.h"

#include "Core/CError.h"

namespace mqd {

CDynList::~CDynList() = default;

int32_t CDynList::getCurrentItem(int32_t) {
    return -1;
}

CError* CDynList::getItemAttributes(int32_t, int32_t, CAttrMap& out) {
    out.clear();
    return nullptr;
}

int32_t CDynList::getSubListKey(int32_t parentKey, int32_t) {
    return parentKey == -1 ? 0 : -1;
}

// The texts are discarded; the load is made for the states and values it may leave in the cache.
void CDynList::refreshList(int32_t key) {
    CStringArray scratch;
    loadList(key, scratch);
}

void CDynList::getList(int32_t key, CStringArray& out, bool flag) {
    out.clear();
    // Drops stale states but leaves the key present, so findState does not load again even when
    // the list sets no states.
    m_cache.findOrInsert(key)->value.clear();
    // loadList does not receive the flag as an argument, so it has to be stored before the call.
    m_requestFlag = flag;
    loadList(key, out);
}

const CDynListItemState* CDynList::findState(int32_t key, int32_t index) {
    if (!m_cache.contains(key)) refreshList(key);
    auto* list = m_cache.find(key);
    if (list == nullptr) return nullptr;
    auto* item = list->value.find(index);
    return item != nullptr ? &item->value : nullptr;
}

uint8_t CDynList::getItemState(int32_t key, int32_t index) {
    const CDynListItemState* s = findState(key, index);
    return s != nullptr ? s->state : 0;
}

int32_t CDynList::getItemValue(int32_t key, int32_t index) {
    const CDynListItemState* s = findState(key, index);
    return s != nullptr ? s->value : -1;
}

// Indices are walked in ascending order, so the lowest match wins: with values 5, 7, 7 a search
// for 7 returns 1.
int32_t CDynList::findItemByValue(int32_t key, int32_t value) {
    if (!m_cache.contains(key)) refreshList(key);
    auto* list = m_cache.find(key);
    if (list == nullptr) return -1;
    for (auto it = list->value.first(); it; ++it)
        if (it.value().value == value) return it.key();
    return -1;
}

// Counting reloads the whole list and rebuilds its cached states.
int32_t CDynList::getItemCount(int32_t key) {
    CStringArray items;
    getList(key, items, false);
    return items.count();
}

CString CDynList::getItem(int32_t key, int32_t index, bool flag) {
    CStringArray items;
    getList(key, items, flag);
    const CString* text = items.valueAt(index, nullptr);
    return text != nullptr ? *text : CString();
}

CDynListItemState& CDynList::stateEntry(int32_t key, int32_t index) {
    return m_cache.findOrInsert(key)->value.findOrInsert(index)->value;
}

void CDynList::setItemState(int32_t key, int32_t index, uint8_t state) {
    stateEntry(key, index).state = state;
}

void CDynList::setItemValue(int32_t key, int32_t index, int32_t value) {
    stateEntry(key, index).value = value;
}

CError* CDynListObject::notifyListUpdated() {
    // Cleared before the event, so that handlers do not read states of the old list.
    clearItemStates();
    if (CError* e = fireEvent(CString("dynamic-list-updated"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
