/*
 * Keeps string and raw items under integer ids and saves and loads them as a whole. New items
 * enter through add(), which takes an id from newId(), while assign() and load() insert under the
 * ids they are given and carry the counter along, so that later additions do not hit an id in use.
 * The map owns the items; copies between stores are made by cloning, and load() works in a
 * temporary store that it swaps in at the end.
 */
#include "Audio/Params/CAudioParamData.h"

#include <cmath>

#include "Audio/Params/CAudioParamDataItemRaw.h"
#include "Audio/Params/CAudioParamDataItemString.h"
#include "Audio/Params/CAudioParamStreamIO.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

namespace {
const CByteBuffer kEmptyBytes;
}

int32_t paramItemId(double value) {
    if (std::isnan(value)) return 0;
    // Rounds to the nearest integer with halves away from zero, so 2.5 gives 3 and -2.5 gives -3;
    // results beyond the 32-bit range are limited before the cast, which would be undefined for
    // them.
    double r = value >= 0.0 ? std::floor(value + 0.5) : -std::floor(0.5 - value);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

int32_t CAudioParamData::newId() {
    // Counting up keeps the id of an erased item from being given out again, so an old value does
    // not suddenly refer to a new item; this ends once the counter is exhausted or clear() resets
    // it.
    if (m_lastId < INT32_MAX) {
        m_lastId++;
        return m_lastId;
    }
    // The counter is exhausted (only reachable through stored ids near the top of the range):
    // take the smallest free positive id instead of wrapping around.
    int32_t id = 1;
    // With items 1, 2 and 2147483647 present this gives 3. The counter stays at its top, so each
    // later call searches from 1 again.
    while (m_items.find(id) != nullptr)
        id++;
    return id;
}

int32_t CAudioParamData::add(CAudioParamDataItem* item) {
    int32_t id = newId();
    m_items.findOrInsert(id)->value.reset(item);
    return id;
}

int32_t CAudioParamData::addString(const CString& text) {
    return add(new CAudioParamDataItemString(text));
}

int32_t CAudioParamData::addRaw(const CByteBuffer& bytes) {
    return add(new CAudioParamDataItemRaw(bytes));
}

int32_t CAudioParamData::addEmptyRaw() {
    return add(new CAudioParamDataItemRaw());
}

int32_t CAudioParamData::copyItem(const CAudioParamData& source, int32_t sourceId) {
    const CAudioParamDataItem* it = source.item(sourceId);
    if (it == nullptr) return 0;
    return add(it->clone());
}

bool CAudioParamData::replaceItem(int32_t id, const CAudioParamData& source, int32_t sourceId) {
    ItemMap::Node* n = m_items.find(id);
    const CAudioParamDataItem* from = source.item(sourceId);
    // A source that is this same store is refused too, even when both ids exist.
    if (n == nullptr || from == nullptr || &source == this) return false;
    return n->value->assignFrom(*from);
}

void CAudioParamData::eraseItem(int32_t id) {
    m_items.eraseKey(id);
}

void CAudioParamData::clear() {
    m_items.clear();
    m_lastId = 0;
}

const CAudioParamDataItem* CAudioParamData::item(int32_t id) const {
    ItemMap::Node* n = m_items.find(id);
    return n ? n->value.get() : nullptr;
}

const CString& CAudioParamData::getString(int32_t id) const {
    const CAudioParamDataItem* it = item(id);
    // The type number is what makes the static cast valid; a missing item and one of another type
    // both give the shared empty string.
    if (it != nullptr && it->getType() == 1) return static_cast<const CAudioParamDataItemString*>(it)->m_text;
    return CString::emptyString;
}

const CByteBuffer& CAudioParamData::getRaw(int32_t id) const {
    const CAudioParamDataItem* it = item(id);
    if (it != nullptr && it->getType() == 2) return static_cast<const CAudioParamDataItemRaw*>(it)->m_bytes;
    return kEmptyBytes;
}

void CAudioParamData::assign(const CAudioParamData& other) {
    if (this == &other) return;
    m_items.clear();
    for (auto it = other.m_items.first(); it; ++it)
        m_items.findOrInsert(it.key())->value.reset(it.value()->clone());
    // Taken from the other store rather than worked out from the ids, as its last items may have
    // been erased.
    m_lastId = other.m_lastId;
}

void CAudioParamData::swap(CAudioParamData& other) {
    ItemMap tmp(static_cast<ItemMap&&>(m_items));
    m_items = static_cast<ItemMap&&>(other.m_items);
    other.m_items = static_cast<ItemMap&&>(tmp);
    int32_t id = m_lastId;
    m_lastId = other.m_lastId;
    other.m_lastId = id;
}

CError* CAudioParamData::save(COutputStream& stream) const {
    if (CError* e = stream.writeInt(m_items.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = m_items.first(); it; ++it) {
        CError* e = stream.writeInt(it.key());
        if (!e) e = stream.writeInt(it.value()->getType());
        if (!e) e = it.value()->write(stream);
        if (e) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& stream) {
    CAudioParamData loaded;
    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    // Items are read one at a time, so a damaged count ends at the end of the data.
    for (int32_t i = 0; i < count; i++) {
        int32_t id = 0;
        int32_t type = 0;
        CError* e = stream.readInt(id);
        if (!e) e = stream.readInt(type);
        if (e) return MQD_ANNOTATE(e, CString::emptyString);
        std::unique_ptr<CAudioParamDataItem> item;
        if (type == 1)
            item.reset(new CAudioParamDataItemString());
        else if (type == 2)
            item.reset(new CAudioParamDataItemRaw());
        else
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                             CString::fromInt(type));
        if (CError* re = item->read(stream)) return MQD_ANNOTATE(re, CString::emptyString);
        // Keeps the counter at or above the highest id read: ids 3 and 7 leave it at 7, and the
        // next new item gets 8.
        if (id > loaded.m_lastId) loaded.m_lastId = id;
        loaded.m_items.findOrInsert(id)->value = static_cast<std::unique_ptr<CAudioParamDataItem>&&>(item);
    }
    swap(loaded);
    return nullptr;
}

} // namespace mqd
