// Store of data items keyed by id, with a running id counter. Every holder of string or raw
// values owns one; ids are private to a store, so values that move between holders take their
// items along with copyItem() and get new ids.
#pragma once

#include <cstdint>
#include <memory>

#include "Audio/Params/CAudioParamDataItem.h"
#include "Core/CByteBuffer.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CAudioParamData {
public:
    using ItemMap = CSortedMap<int32_t, std::unique_ptr<CAudioParamDataItem>>;

    CAudioParamData() = default;
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;

    // Each adds an item under a new id and returns the id (never 0).
    int32_t addString(const CString& text);
    int32_t addRaw(const CByteBuffer& bytes);
    int32_t addEmptyRaw();
    // Adds a clone of the source's item `sourceId` under a new id and returns that id; returns 0
    // (and adds nothing) when the source has no such item.
    int32_t copyItem(const CAudioParamData& source, int32_t sourceId);
    // Gives the item `id` a copy of the content of the source's item `sourceId`, keeping the id;
    // false (nothing changed) when either is missing or their types differ.
    bool replaceItem(int32_t id, const CAudioParamData& source, int32_t sourceId);
    // Removes the item; nothing when there is none. The id counter stays.
    void eraseItem(int32_t id);
    // Removes every item and sets the id counter to 0.
    void clear();

    const CString& getString(int32_t id) const;
    const CByteBuffer& getRaw(int32_t id) const;
    const CAudioParamDataItem* item(int32_t id) const;
    bool hasItem(int32_t id) const { return m_items.find(id) != nullptr; }

    // Copy of the other store: the same ids, cloned items and the same id counter.
    void assign(const CAudioParamData& other);
    // Exchanges the contents of two stores.
    void swap(CAudioParamData& other);

    CError* save(COutputStream& stream) const;
    // Replaces the content by the stored store. On failure the store is unchanged.
    CError* load(CInputStream& stream);

    int32_t lastId() const { return m_lastId; }
    int32_t itemCount() const { return m_items.count(); }
    const ItemMap& items() const { return m_items; }

private:
    int32_t add(CAudioParamDataItem* item);
    int32_t newId();

    int32_t m_lastId = 0;
    ItemMap m_items;
};

// Item ids are kept in doubles; this turns such a value back into the id.
int32_t paramItemId(double value);

} // namespace mqd
