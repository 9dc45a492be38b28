/*
 * Carries visualisation records from the instance that holds a slot to other instances in the
 * process, and carries listener counts back the other way. A writer claims a slot, pushes each
 * record into the queue of its item, purges what has expired and finally releases the slot, all
 * under that slot's data lock. Listeners leave signed deltas under the separate listen lock, and
 * the writer takes them out as a whole map. Slot names and their owners sit beside this under the
 * manager lock, with a version number that moves on when names change.
 */
#include "Audio/Interface/CAudioVizSlotManager.h"

#include <mutex>

#include "Audio/Interface/CAudioVizData.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace mqd {

// --- Published records ---------------------------------------------------------------------------

CVizDataSlot::~CVizDataSlot() {
    delete record;
}

void* CVizDataSlot::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CVizDataSlot::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

void CVizDataQueue::append(CVizDataSlot* entry) {
    entry->previous = newest;
    entry->next = nullptr;
    if (newest)
        newest->next = entry;
    else
        oldest = entry;
    newest = entry;
}

// The neighbours, or the queue's ends, are joined across the entry; taking out a sole entry leaves
// both ends null. The entry stays the caller's to delete.
void CVizDataQueue::unlink(CVizDataSlot* entry) {
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        oldest = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    else
        newest = entry->previous;
    entry->next = entry->previous = nullptr;
}

void CVizDataQueue::clear() {
    while (oldest) {
        CVizDataSlot* e = oldest;
        unlink(e);
        delete e;
    }
}

int32_t CVizDataQueue::count() const {
    int32_t n = 0;
    for (const CVizDataSlot* e = oldest; e; e = e->next)
        n++;
    return n;
}

// --- One slot -----------------------------------------------------------------------------------

CAudioVizSlot::~CAudioVizSlot() {
    // A queue has no destructor of its own, so deleting the map alone would leave its entries and
    // their records allocated; each queue is emptied first.
    if (dataMap)
        for (auto it = dataMap->first(); it; ++it)
            it.value().clear();
    delete dataMap;
    delete pendingDeltas;
    delete listenerCounts;
}

namespace {

// The slot entry that carries a published record (ownership of the record passes to it).
CVizDataSlot* makeEntry(CAudioVizData* record, double time, int32_t expectedReaders) {
    auto* entry = new CVizDataSlot();
    entry->time = time;
    entry->record = record;
    entry->expectedReaders = expectedReaders;
    return entry;
}

} // namespace

void CAudioVizSlot::pushData(const CString& item, CAudioVizData* record, double time,
                             int32_t expectedReaders) {
    CVizDataSlot* entry = makeEntry(record, time, expectedReaders);
    CLockGuard guard(dataLock);
    appendLocked(item, entry);
}

bool CAudioVizSlot::tryPushData(const CString& item, CAudioVizData* record, double time,
                                int32_t expectedReaders) {
    // The entry is made before the lock is tried, as in pushData, so the lock is held only for
    // the append; both it and the record come from the block allocator and go back there when
    // the lock is busy.
    CVizDataSlot* entry = makeEntry(record, time, expectedReaders);
    if (!dataLock.tryEnter()) {
        // Deleting the entry deletes the record with it, so the caller must not touch the record
        // after either result.
        delete entry;
        return false;
    }
    appendLocked(item, entry);
    dataLock.leave();
    return true;
}

void CAudioVizSlot::appendLocked(const CString& item, CVizDataSlot* entry) {
    if (dataMap == nullptr) dataMap = new DataMap();
    dataMap->findOrInsert(item)->value.append(entry);
}

void CAudioVizSlot::purgeData(double now) {
    CLockGuard guard(dataLock);
    purgeLocked(now);
}

bool CAudioVizSlot::tryPurgeData(double now) {
    if (!dataLock.tryEnter()) return false;
    purgeLocked(now);
    dataLock.leave();
    return true;
}

void CAudioVizSlot::purgeLocked(double now) {
    if (dataMap == nullptr) return;
    // With now at 10.0 the threshold is 9.25: an entry of 9.2 goes and one of exactly 9.25 stays.
    const double threshold = now - CAudioVizSlotManager::kExpirySeconds;
    for (auto it = dataMap->first(); it; ++it) {
        CVizDataQueue& q = it.value();
        // Stops at the first entry still young enough, which relies on records being pushed in
        // ascending time. A queue that runs empty keeps its place in the map.
        while (q.oldest && q.oldest->time < threshold) {
            CVizDataSlot* e = q.oldest;
            q.unlink(e);
            delete e;
        }
    }
}

void CAudioVizSlot::release() {
    // The claim is given back and the records dropped under one hold of the lock, so the next
    // writer cannot find the old one's records.
    CLockGuard guard(dataLock);
    free = true;
    writer = -1;
    if (dataMap) {
        for (auto it = dataMap->first(); it; ++it)
            it.value().clear();
        delete dataMap;
        dataMap = nullptr;
    }
}

CAudioVizSlot::DeltaMap* CAudioVizSlot::takePendingDeltas() {
    CLockGuard guard(listenLock);
    DeltaMap* taken = pendingDeltas;
    pendingDeltas = nullptr;
    return taken;
}

CAudioVizSlot::DeltaMap* CAudioVizSlot::tryTakePendingDeltas() {
    if (!listenLock.tryEnter()) return nullptr;
    DeltaMap* taken = pendingDeltas;
    pendingDeltas = nullptr;
    listenLock.leave();
    return taken;
}

void CAudioVizSlot::addPendingDelta(const CString& item, int32_t delta) {
    CLockGuard guard(listenLock);
    if (pendingDeltas == nullptr) pendingDeltas = new DeltaMap();
    bool inserted = false;
    auto* n = pendingDeltas->findOrInsert(item, &inserted);
    if (inserted) {
        n->value = delta;
        return;
    }
    n->value += delta;
    // A listener that comes and goes before the writer looks adds +1 and -1, and the entry
    // disappears. The map itself stays, so the writer may take one that is empty.
    if (n->value == 0) pendingDeltas->erase(n);
}

// --- The manager ----------------------------------------------------------------------------------

namespace {

std::mutex& sharedLock() {
    static std::mutex lock;
    return lock;
}

CAudioVizSlotManager*& sharedManager() {
    static CAudioVizSlotManager* manager = nullptr;
    return manager;
}

} // namespace

void CAudioVizSlotManager::initOwners() {
    if (m_ownersSet) return;
    // The array starts as zeros, while -1 marks a slot without an owner. The flag keeps later
    // calls from wiping owners already recorded.
    for (int32_t& o : m_owners)
        o = -1;
    m_ownersSet = true;
}

CAudioVizSlotManager* CAudioVizSlotManager::attachInstance(int32_t& instanceNumber) {
    std::lock_guard<std::mutex> guard(sharedLock());
    CAudioVizSlotManager*& m = sharedManager();
    if (m == nullptr) {
        m = new CAudioVizSlotManager();
        m->initOwners();
    }
    // Counted up before use, so the first instance gets 1, which keeps it apart from the -1 of a
    // slot without a writer.
    instanceNumber = ++m->m_instanceCounter;
    return m;
}

CAudioVizSlotManager* CAudioVizSlotManager::shared() {
    std::lock_guard<std::mutex> guard(sharedLock());
    return sharedManager();
}

void CAudioVizSlotManager::destroyShared() {
    std::lock_guard<std::mutex> guard(sharedLock());
    delete sharedManager();
    sharedManager() = nullptr;
}

CAudioVizSlot* CAudioVizSlotManager::claimSlot(int32_t index, int32_t instanceNumber) {
    CAudioVizSlot* s = slot(index);
    if (s == nullptr) return nullptr;
    CLockGuard guard(s->dataLock);
    return claimLocked(s, instanceNumber);
}

CAudioVizSlot* CAudioVizSlotManager::tryClaimSlot(int32_t index, int32_t instanceNumber, bool& busy) {
    busy = false;
    CAudioVizSlot* s = slot(index);
    if (s == nullptr) return nullptr;
    if (!s->dataLock.tryEnter()) {
        busy = true;
        return nullptr;
    }
    CAudioVizSlot* claimed = claimLocked(s, instanceNumber);
    s->dataLock.leave();
    return claimed;
}

CAudioVizSlot* CAudioVizSlotManager::claimLocked(CAudioVizSlot* s, int32_t instanceNumber) {
    // Only the flag is checked, so an instance that holds the slot already is refused too. The
    // caller holds the data lock, which lets just one of two competing writers win.
    if (!s->free) return nullptr;
    s->free = false;
    s->writer = instanceNumber;
    return s;
}

void CAudioVizSlotManager::addSlotListener(int32_t index, const CString& item) {
    if (CAudioVizSlot* s = slot(index)) s->addPendingDelta(item, +1);
}

void CAudioVizSlotManager::removeSlotListener(int32_t index, const CString& item) {
    if (CAudioVizSlot* s = slot(index)) s->addPendingDelta(item, -1);
}

bool CAudioVizSlotManager::setSlotName(int32_t index, const CString& name, int32_t owner) {
    if (!isValidSlot(index)) return false;
    CLockGuard guard(m_lock);
    initOwners();
    // The owner is recorded before the names are compared: the same name from a new owner changes
    // the owner, yet returns false and leaves the version alone.
    m_owners[index] = owner;
    if (m_names[index] == name) return false;
    m_names[index] = name;
    m_namesVersion++;
    return true;
}

bool CAudioVizSlotManager::assignSlotNames(const CSortedMap<int32_t, CString>& names, int32_t owner) {
    CLockGuard guard(m_lock);
    initOwners();
    int32_t changes = 0;
    // Slots this owner held but no longer lists are given up first. If owner 3 has slots 2 and 5
    // and now lists only 5 under its old name, slot 2 is cleared, slot 5 is left alone and the
    // version rises by one.
    for (int32_t i = 0; i < kSlotCount; i++) {
        if (m_owners[i] == owner && !names.contains(i)) {
            m_owners[i] = -1;
            m_names[i].clear();
            changes++;
        }
    }
    for (auto it = names.first(); it; ++it) {
        const int32_t i = it.key();
        if (!isValidSlot(i)) continue;
        if (m_owners[i] == owner && m_names[i] == it.value()) continue;
        m_owners[i] = owner;
        m_names[i] = it.value();
        changes++;
    }
    if (changes == 0) return false;
    m_namesVersion++;
    return true;
}

CError* CAudioVizSlotManager::encodeSlotNames(COutputStream& stream) {
    // The lock spans both passes, so the count written first matches the names that follow.
    CLockGuard guard(m_lock);
    uint32_t named = 0;
    for (const CString& n : m_names)
        if (!n.isEmpty()) named++;
    if (CError* e = stream.writeInt(named)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < kSlotCount; i++) {
        if (m_names[i].isEmpty()) continue;
        if (CError* e = stream.writeInt(i)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeString(m_names[i])) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

CString CAudioVizSlotManager::slotName(int32_t index) {
    if (!isValidSlot(index)) return CString();
    CLockGuard guard(m_lock);
    return m_names[index];
}

int32_t CAudioVizSlotManager::slotOwner(int32_t index) {
    if (!isValidSlot(index)) return -1;
    CLockGuard guard(m_lock);
    initOwners();
    return m_owners[index];
}

} // namespace mqd
