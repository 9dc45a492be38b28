/*
 * Fills a table from MIDI controller number to parameter out of one stored record and answers
 * lookups in it. Building the instance attaches the table to the store, reads the record and hands
 * its bytes to load, which replaces the slots under the same lock that the lookups take. Release
 * detaches from the store before the base class lets the object go.
 */
#include "Audio/Params/CAudioCCTable.h"

#include <utility>

#include "Audio/Params/CAudioParam.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CPermanent.h"

namespace mqd {

namespace {

// The address of this string also identifies the attachment made in initChilds, so the same object
// has to come back on each call.
const CString& recordKey() {
    static CPermanent<const CString> keyHeld("ccmap");
    const CString& key = *keyHeld;
    return key;
}

} // namespace

CObject* CAudioCCTable::create(CObjectClassRecord* record) {
    auto* o = new CAudioCCTable();
    o->setClassRecord(record);
    o->owner = o;
    return o;
}

CAudioCCTable::~CAudioCCTable() {
    clearSlots();
}

void CAudioCCTable::clearSlots() {
    // The parameters are only pointed to, whereas the path strings belong to the table and are
    // deleted.
    for (int32_t i = 0; i < kSlotCount; i++) {
        m_slots[i] = nullptr;
        delete m_paths[i];
        m_paths[i] = nullptr;
    }
}

CError* CAudioCCTable::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    CApplicationData* store = CApplicationData::localStore();
    CBridge::attach(this, store, int64_t(reinterpret_cast<intptr_t>(&recordKey())));
    CByteBuffer data;
    store->read(recordKey(), data, containerId("adat"), false);
    load(data.data(), data.size());
    return nullptr;
}

void CAudioCCTable::release() {
    CBridge::attach(this, nullptr, 0);
    CObject::release();
}

void CAudioCCTable::load(const uint8_t* bytes, int32_t size) {
    platform::LockGuard guard(m_lock);
    clearSlots();
    if (size <= 0) return;
    CMemoryReader reader(bytes, size);
    uint32_t count = 0;
    CError* error = reader.readInt(count);
    // The count is only an upper limit: if it says 10 and the data ends after three mappings,
    // reading the fourth fails and ends the loop.
    for (uint32_t i = 0; error == nullptr && i < count; i++) {
        uint32_t controller = 0;
        CString path;
        error = reader.readInt(controller);
        if (error == nullptr) error = reader.readString(path);
        if (error != nullptr) break;
        // Only numbers 0 to 127 have a slot; a mapping for any other number is skipped.
        if (controller >= uint32_t(kSlotCount)) continue;
        // Parameters live in the collector, not in the tree: a path finds one only where a tree
        // object is a parameter, so most slots keep just their path.
        m_slots[controller] = dynamic_cast<CAudioParam*>(findObject(path));
        // A controller listed twice ends up with its later mapping, and the string of the earlier
        // one is reused.
        if (m_paths[controller] == nullptr)
            m_paths[controller] = new CString(std::move(path));
        else
            *m_paths[controller] = std::move(path);
    }
    if (error) CError::logAndDelete(MQD_ANNOTATE(error, fullName()));
}

CAudioParam* CAudioCCTable::slot(int32_t controller) {
    platform::LockGuard guard(m_lock);
    return controller >= 0 && controller < kSlotCount ? m_slots[controller] : nullptr;
}

CString CAudioCCTable::slotPath(int32_t controller) {
    platform::LockGuard guard(m_lock);
    const CString* path = controller >= 0 && controller < kSlotCount ? m_paths[controller] : nullptr;
    return path ? *path : CString();
}

} // namespace mqd
