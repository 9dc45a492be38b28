// Export slots: the one place where plug-in instances of one process share visualisation data.
// An exporting collector claims a slot for a channel group and publishes copies of that group's
// records there; the collector of any instance whose editor listens to an item of the slot reads
// them into its own "viz-data" replies and counts its listeners in the slot, so that the writer
// keeps its meters running. The manager also keeps a display name per slot.
//
// Locks, none held while another of them is taken: the manager lock (names, owners, names
// version), each slot's data lock (free flag, writer, published records) and each slot's listen
// lock (pending listener deltas). A process-wide lock guards creating the manager and handing out
// instance numbers. The writer's audio thread never waits for a slot's locks: it uses the try...
// calls, which leave their work undone when another thread holds the lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CLock.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CAudioVizData;
class CError;
class COutputStream;

// One published record.
struct CVizDataSlot {
    double time = 0.0;               // the writer's running time when it was published
    CAudioVizData* record = nullptr; // owned
    CArray<int32_t, 8> readers;      // instance numbers that have read it
    int32_t expectedReaders = 0;
    CVizDataSlot* next = nullptr;     // newer
    CVizDataSlot* previous = nullptr; // older
    ~CVizDataSlot();
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
};

// The records of one item, oldest first.
struct CVizDataQueue {
    CVizDataSlot* oldest = nullptr;
    CVizDataSlot* newest = nullptr;
    void append(CVizDataSlot* entry);
    void unlink(CVizDataSlot* entry);
    void clear();
    int32_t count() const;
};

class CAudioVizSlot {
public:
    // Both maps are made and dropped on the writer's audio thread as well as on editors' threads
    // (pending deltas are made by a listening editor and dropped by the writer), so they live in
    // the block allocator, as their nodes do: an audio thread takes them from its pools and
    // reserve and never calls the C heap for them.
    struct DeltaMap : CSortedMap<CString, int32_t>, CBlockAllocated {};
    struct DataMap : CSortedMap<CString, CVizDataQueue>, CBlockAllocated {};

    CAudioVizSlot() = default;
    ~CAudioVizSlot();
    CAudioVizSlot(const CAudioVizSlot&) = delete;
    CAudioVizSlot& operator=(const CAudioVizSlot&) = delete;

    // Publishes a record (ownership passes) for an item; the writer's audio thread.
    void pushData(const CString& item, CAudioVizData* record, double time, int32_t expectedReaders);
    // Drops the records published before now - 0.75 s.
    void purgeData(double now);
    // Gives the slot back and drops every published record; listener deltas and counts stay.
    void release();
    // Takes the pending listener deltas out (null when none); the caller owns the map.
    DeltaMap* takePendingDeltas();
    // Adds +1 or -1 to an item's pending delta; an entry that reaches 0 is erased.
    void addPendingDelta(const CString& item, int32_t delta);

    // The writer's audio thread: the same without waiting for the lock. pushData's record (its
    // ownership passes either way) is dropped when the data lock is busy; purging is left for the
    // next call; the deltas stay pending (null) when the listen lock is busy. False: lock busy.
    bool tryPushData(const CString& item, CAudioVizData* record, double time, int32_t expectedReaders);
    bool tryPurgeData(double now);
    DeltaMap* tryTakePendingDeltas();

    CLock dataLock;
    bool free = true;
    int32_t writer = -1;
    CLock listenLock;
    DeltaMap* pendingDeltas = nullptr;
    // Kept by the writer's audio thread only.
    DeltaMap* listenerCounts = nullptr;
    DataMap* dataMap = nullptr;

private:
    // The parts of pushData and purgeData done with the data lock held.
    void appendLocked(const CString& item, CVizDataSlot* entry);
    void purgeLocked(double now);
};

class CAudioVizSlotManager {
public:
    static constexpr int32_t kSlotCount = 48;
    static constexpr double kExpirySeconds = 0.75;

    CAudioVizSlotManager() = default;
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    // The process-wide manager, created on first use, with the next instance number.
    static CAudioVizSlotManager* attachInstance(int32_t& instanceNumber);
    // The process-wide manager or null.
    static CAudioVizSlotManager* shared();
    // Destroys the process-wide manager (library unload; tests).
    static void destroyShared();

    static bool isValidSlot(int32_t index) { return index >= 0 && index < kSlotCount; }

    // The slot for the writer, or null when it is taken (or the index is outside 0..47).
    CAudioVizSlot* claimSlot(int32_t index, int32_t instanceNumber);
    // The same for the writer's audio thread, without waiting: when another thread holds the
    // slot's data lock, `busy` is set and null returned (the claim is still to be made).
    CAudioVizSlot* tryClaimSlot(int32_t index, int32_t instanceNumber, bool& busy);
    CAudioVizSlot* slot(int32_t index) { return isValidSlot(index) ? &m_slots[index] : nullptr; }
    void addSlotListener(int32_t index, const CString& item);
    void removeSlotListener(int32_t index, const CString& item);
    // Records the owner; true when the name changed.
    bool setSlotName(int32_t index, const CString& name, int32_t owner);
    // The owner's names now (slot index -> name); true when any name or owner changed.
    bool assignSlotNames(const CSortedMap<int32_t, CString>& names, int32_t owner);
    // u32 count of named slots, then per named slot u32 index and the stored name.
    CError* encodeSlotNames(COutputStream& stream);

    CLock& lock() { return m_lock; }
    int32_t namesVersion() const { return m_namesVersion; }
    CString slotName(int32_t index);
    int32_t slotOwner(int32_t index);
    int32_t instanceCounter() const { return m_instanceCounter; }

private:
    CLock m_lock;
    int32_t m_namesVersion = 0;
    CString m_names[kSlotCount];
    int32_t m_owners[kSlotCount] = {};
    bool m_ownersSet = false;
    CAudioVizSlot m_slots[kSlotCount];
    int32_t m_instanceCounter = 0;

    void initOwners();
    static CAudioVizSlot* claimLocked(CAudioVizSlot* s, int32_t instanceNumber);
};

} // namespace mqd
