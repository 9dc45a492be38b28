// CDynList: a source of text lists addressed by an integer list key, and CDynListObject, the tree
// object that publishes one. Keys form a tree: key 0 is the root list, and an item may open a
// sub-list whose key the source computes from the parent key and the item index.
//
// A consumer binds to the object, loads the texts of a key (getList), asks per item whether it is
// available (getItemState) or which number it carries (getItemValue, findItemByValue), and
// reloads when the object fires "dynamic-list-updated". The item states live in a per-key cache
// that every getList of the key empties and that loadList fills for the items that need an entry;
// a query about a key without a cache entry loads the key again first (refreshList).
//
// Editor thread only; loading reports no failure (a list shows a problem as an item of its own or
// as an empty list).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

struct CDynListItemState {
    uint8_t state = 0;  // nonzero: the item is not available
    int32_t value = -1; // a number the item carries
};

class CDynList : public CCheckedObject {
public:
    using ItemStates = CSortedMap<int32_t, CDynListItemState>;

    ~CDynList() override;

    // --- Virtual operations, in slot order ----------------------------------------------------
    // The item shown as the current one; -1 for none.
    virtual int32_t getCurrentItem(int32_t key);
    // Extra attributes a chosen item carries; the base gives none.
    virtual CError* getItemAttributes(int32_t key, int32_t index, CAttrMap& out);
    // The key of the sub-list an item opens, -1 for none; parent key -1 asks for the root (0).
    virtual int32_t getSubListKey(int32_t parentKey, int32_t parentIndex);
    // Appends the texts of a key to `out` (which the caller owns and frees).
    virtual void loadList(int32_t key, CStringArray& out) = 0;
    // Loads a key into a temporary list, so that its item states are recorded again.
    virtual void refreshList(int32_t key);

    // --- Built on them ------------------------------------------------------------------------
    // Empties `out`, empties the key's cache entry (creating it) and loads the key.
    void getList(int32_t key, CStringArray& out, bool requestFlag);
    uint8_t getItemState(int32_t key, int32_t index);
    int32_t getItemValue(int32_t key, int32_t index);
    int32_t findItemByValue(int32_t key, int32_t value);
    // The number of items of a key and the text of one (empty outside the list); each loads the
    // key afresh.
    int32_t getItemCount(int32_t key);
    CString getItem(int32_t key, int32_t index, bool requestFlag);

    // What implementations of loadList record: the entry of the item, made when missing.
    void setItemState(int32_t key, int32_t index, uint8_t state);
    void setItemValue(int32_t key, int32_t index, int32_t value);
    // Forgets every key's item states.
    void clearItemStates() { m_cache.clear(); }
    bool hasCacheEntry(int32_t key) const { return m_cache.contains(key); }
    bool requestFlag() const { return m_requestFlag; }

private:
    const CDynListItemState* findState(int32_t key, int32_t index);
    CDynListItemState& stateEntry(int32_t key, int32_t index);

    bool m_requestFlag = false;
    CSortedMap<int32_t, ItemStates> m_cache;
};

// The tree form of a list: the object part first, the list part second.
class CDynListObject : public CObject, public CDynList {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Empties the item states of every key and fires "dynamic-list-updated" (not posted).
    CError* notifyListUpdated();
};

} // namespace mqd
