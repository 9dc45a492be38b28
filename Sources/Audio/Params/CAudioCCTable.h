// The controller table of an instance (tag "audio:cctable"): 128 slots, one per MIDI controller
// number, each naming the parameter the controller drives. Loaded once from the user's
// application-data record "ccmap" (container id "adat") when the instance is built:
//   u32 count, then per mapping u32 controller number and a stored string (the object path of
//   the parameter, resolved from the table).
// A damaged record gives the mappings read before the damage; numbers of 128 and above are
// skipped.
#pragma once

#include <cstdint>

#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/Lock.h"

namespace mqd {

class CAudioParam;

class CAudioCCTable : public CObject, public CApplicationDataBridge<CObject> {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr int32_t kSlotCount = 128;

    static CObject* create(CObjectClassRecord* record);
    ~CAudioCCTable() override;
    CError* initChilds() override;
    void release() override;
    // Changes of the stored record while the instance lives are not picked up.
    void notify(const void*) override {}

    // Loads the slots from a record's content (what initChilds reads from the store).
    void load(const uint8_t* bytes, int32_t size);
    CAudioParam* slot(int32_t controller);
    // The path a slot was mapped to (empty when none).
    CString slotPath(int32_t controller);

private:
    void clearSlots();

    platform::Lock m_lock;
    CAudioParam* m_slots[kSlotCount] = {};
    // The paths of the mapped slots only (most instances map none): a string each would hold
    // 8 KB in every instance.
    CString* m_paths[kSlotCount] = {};
};

} // namespace mqd
