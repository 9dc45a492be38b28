#include "Audio/Params/CAudioParamCollector.h"

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParamRegistryLink.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"

#include <cstring>
#include <utility>

namespace mqd {

CObject* CAudioParamCollector::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamCollector();
    o->setClassRecord(record);
    return o;
}

CAudioParamCollector::~CAudioParamCollector() {
    for (FromAudio* f = m_fromAudio.exchange(nullptr); f;) {
        FromAudio* next = f->next;
        f->change->release();
        delete f;
        f = next;
    }
    if (m_delivered) {
        m_delivered->release();
        delete m_delivered;
        m_delivered = nullptr;
    }
    m_touched.clear();
    m_remapIndex.clear();
    m_remap.clear();
    m_registryList.clear();
    m_registryMap.clear();
    m_paramIndex.clear();
    m_params.clear();
    if (CAudioParamChangeQueue* q = m_pending.exchange(nullptr)) {
        q->release();
        delete q;
    }
    for (std::atomic<CAudioParamChangeQueue*>& slot : m_spareQueues)
        delete slot.exchange(nullptr);
}

CAudioParamChangeQueue* CAudioParamCollector::takeQueueLocked() {
    for (std::atomic<CAudioParamChangeQueue*>& slot : m_spareQueues)
        if (slot.load(std::memory_order_relaxed) != nullptr)
            if (CAudioParamChangeQueue* q = slot.exchange(nullptr, std::memory_order_acquire)) {
                // Changes the audio thread left in it that no sweep has dropped yet (the callers
                // sweep before they lock; this is only the queue given back in between).
                q->release();
                return q;
            }
    return new CAudioParamChangeQueue();
}

void CAudioParamCollector::dropSpareChanges() {
    if (!m_spareHoldsChanges.load(std::memory_order_acquire) ||
        !m_spareHoldsChanges.exchange(false, std::memory_order_acq_rel))
        return;
    for (std::atomic<CAudioParamChangeQueue*>& slot : m_spareQueues) {
        CAudioParamChangeQueue* q = slot.exchange(nullptr, std::memory_order_acquire);
        if (q == nullptr) continue;
        q->release();
        CAudioParamChangeQueue* empty = nullptr;
        if (!slot.compare_exchange_strong(empty, q, std::memory_order_release, std::memory_order_relaxed))
            giveQueue(q);
    }
}

CAudioParamChangeQueue* CAudioParamCollector::takeQueue() {
    dropSpareChanges();
    if (m_env) m_env->m_lock.lock();
    CAudioParamChangeQueue* q = takeQueueLocked();
    if (m_env) m_env->m_lock.unlock();
    return q;
}

void CAudioParamCollector::giveQueue(CAudioParamChangeQueue* queue) {
    if (queue == nullptr) return;
    // Releasing the references frees the changes that nothing else holds. On the audio thread the
    // queue goes back with them still in it: a host that changes parameters block after block
    // (automation, a program switch at every block) sweeps the spare queues before it queues its
    // next changes (dropSpareChanges), so the last block's hundreds of records are freed on its
    // thread rather than in a processing call; the next block without changes sweeps what is
    // left, so nothing stays held once the host stops. A queue that finds no free slot is emptied
    // here, through the block allocator, which on the audio thread never calls the C heap.
    const bool keep = CBlockAllocator::realtimeThread() && queue->head() != nullptr;
    if (!keep) queue->release();
    for (std::atomic<CAudioParamChangeQueue*>& slot : m_spareQueues) {
        CAudioParamChangeQueue* empty = nullptr;
        if (slot.compare_exchange_strong(empty, queue, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            // Marked once it is in its slot, so that a sweep that clears the mark finds it.
            if (keep) m_spareHoldsChanges.store(true, std::memory_order_release);
            return;
        }
    }
    delete queue;
}

CAudioParamChangeQueue* CAudioParamCollector::reclaimPending() {
    // Only the threads that hold the environment's lock put a queue into the slot, so what this
    // exchange finds is either the last published queue (the audio thread has not taken it) or null.
    if (CAudioParamChangeQueue* q = m_pending.exchange(nullptr, std::memory_order_acquire)) return q;
    return takeQueueLocked();
}

void CAudioParamCollector::publishPending(CAudioParamChangeQueue* queue) {
    m_pending.store(queue, std::memory_order_release);
}

CError* CAudioParamCollector::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    CAudioEnv* env = nullptr;
    if (CError* e = findObjectByAttr(env, "env", true)) return MQD_ANNOTATE(e, fullName());
    m_env = env;
    m_registriesAssigned = false;
    m_blockSerial = 0;
    m_touched.clear();
    m_touchMark = nextTouchMark();
    return nullptr;
}

uint64_t CAudioParamCollector::nextTouchMark() {
    // Lock-free (one atomic add), so the audio thread may take a mark at every fold.
    static std::atomic<uint64_t> s_marks{0};
    return s_marks.fetch_add(1, std::memory_order_relaxed) + 1;
}

// --- Parameters by name --------------------------------------------------------------------

void CAudioParamCollector::offer(CAudioParam* param) {
    for (CAudioParamRegistryLink* r : m_registryList)
        if (r->isEnumerated() && r->claimParam(param)) return;
    for (CAudioParamRegistryLink* r : m_registryList)
        if (!r->isEnumerated()) r->claimParam(param);
}

CAudioParam* CAudioParamCollector::getParam(const CString& name) {
    return getParamHashed(name, CNameIndex<CAudioParam*>::hashOf(name));
}

CAudioParam* CAudioParamCollector::getParamHashed(const CString& name, uint64_t hash) {
    // A parameter that exists is found without the lock (the index publishes an entry only once
    // its parameter is made): the audio thread binding a part's parameters never waits for a
    // thread that holds the lock while it makes one.
    if (CAudioParam** found = m_paramIndex.find(name, hash)) return *found;
    platform::LockGuard guard(m_lock);
    if (CAudioParam** found = m_paramIndex.find(name, hash)) return *found;
    bool inserted = false;
    auto* node = m_params.findOrInsert(name, &inserted);
    if (inserted) {
        node->value.reset(new CAudioParam());
        node->value->attach(this, &node->key);
        if (m_registriesAssigned) offer(node->value.get());
    }
    m_paramIndex.insert(&node->key, hash, node->value.get());
    return node->value.get();
}

const CString* CAudioParamCollector::followRemaps(const CString& name, uint64_t hash, int32_t stepsTaken,
                                                  bool& remapped) const {
    // The walk is bounded by the number of remappings, so a cycle ends.
    remapped = false;
    const CString* current = &name;
    for (int32_t steps = stepsTaken; steps <= m_remapIndex.count(); steps++) {
        RemapEntry* const* next = m_remapIndex.find(*current, hash);
        if (next == nullptr || (*next)->to == *current) break;
        current = &(*next)->to;
        hash = CNameIndex<RemapEntry*>::hashOf(*current);
        remapped = true;
    }
    return current;
}

CAudioParam* CAudioParamCollector::getParamRemapped(const CString& name) {
    return findSharedParam(name, true);
}

CAudioParam* CAudioParamCollector::findSharedParam(const CString& name, bool shared) {
    const uint64_t hash = CNameIndex<CAudioParam*>::hashOf(name);
    bool remapped = false;
    const CString* end = followRemaps(name, hash, 0, remapped);
    if (!remapped) return shared ? getParamHashed(name, hash) : nullptr;
    return getParam(*end);
}

CAudioParam* CAudioParamCollector::findSharedParam(const char* name, int32_t length, bool shared) {
    const uint64_t hash = CNameIndex<CAudioParam*>::hashOf(name, length);
    if (RemapEntry* const* to = m_remapIndex.find(name, length, hash)) {
        // Remapped to another name: the walk goes on from there, as it would from the name.
        const CString& first = (*to)->to;
        if (first.length() != length || first.isWide() ||
            std::memcmp(first.narrowText(), name, size_t(length)) != 0) {
            bool further = false;
            return getParam(*followRemaps(first, CNameIndex<RemapEntry*>::hashOf(first), 1, further));
        }
    }
    if (!shared) return nullptr;
    if (CAudioParam** found = m_paramIndex.find(name, length, hash)) return *found;
    return getParamHashed(CString(name, length), hash);
}

bool CAudioParamCollector::isRemapped(const CString& name) const {
    RemapEntry* const* to = m_remapIndex.find(name, CNameIndex<RemapEntry*>::hashOf(name));
    return to != nullptr && (*to)->to != name;
}

// The remap table belongs to the thread that builds processes: the host's thread while nothing
// processes, the audio thread while it processes (the wrapper's process gate keeps the two
// apart), so its steps take no lock and a part built on the audio thread waits for nothing.
void CAudioParamCollector::addRemap(const CString& from, const CString& to) {
    setRemap(from, to);
}

void CAudioParamCollector::retainRemap(const CString& from, const CString& to) {
    setRemap(from, to)->uses++;
}

CAudioParamCollector::RemapEntry* CAudioParamCollector::setRemap(const CString& from, const CString& to) {
    bool inserted = false;
    auto* node = m_remap.findOrInsert(from, &inserted);
    if (node->value.to != to) node->value.to = to;
    if (inserted) m_remapIndex.insert(&node->key, CNameIndex<RemapEntry*>::hashOf(from), &node->value);
    return &node->value;
}

void CAudioParamCollector::releaseRemap(const CString& from) {
    auto* node = m_remap.find(from);
    if (node == nullptr || node->value.uses == 0) return;
    if (--node->value.uses > 0) return;
    m_remapIndex.remove(from, CNameIndex<RemapEntry*>::hashOf(from));
    m_remap.eraseKey(from);
}

int32_t CAudioParamCollector::remapUses(const CString& from) const {
    auto* node = m_remap.find(from);
    return node ? node->value.uses : 0;
}

// --- Registries ----------------------------------------------------------------------------

CAudioParamRegistryLink* CAudioParamCollector::findRegistry(const CString& name) {
    platform::LockGuard guard(m_lock);
    for (CAudioParamRegistryLink* r : m_registryList)
        if (r->registryName() == name) return r;
    return nullptr;
}

void CAudioParamCollector::rebuildRegistryList() {
    m_registryList.clear();
    for (auto it = m_registryMap.first(); it; ++it)
        for (CAudioParamRegistryLink* r : it.value())
            m_registryList.append(r);
}

void CAudioParamCollector::addRegistry(CAudioParamRegistryLink* registry) {
    platform::LockGuard guard(m_lock);
    m_registryMap.findOrInsert(registry->hierarchyPrefixLength())->value.append(registry);
    rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistryLink* registry) {
    platform::LockGuard guard(m_lock);
    auto* n = m_registryMap.find(registry->hierarchyPrefixLength());
    if (n == nullptr) return;
    n->value.removeAt(n->value.indexOf(registry));
    rebuildRegistryList();
}

void CAudioParamCollector::assignRegistries() {
    // The start-up presets are applied after the collector's lock is released: applying one takes
    // the registry's lock and then the collector's, and taking them the other way round here could
    // deadlock against a registry operation on another thread.
    CArray<CAudioParamRegistryLink*, 8> registries;
    {
        platform::LockGuard guard(m_lock);
        if (m_registriesAssigned) return;
        m_registriesAssigned = true;
        for (auto it = m_params.first(); it; ++it)
            offer(it.value().get());
        for (CAudioParamRegistryLink* r : m_registryList)
            registries.append(r);
    }
    for (CAudioParamRegistryLink* r : registries)
        r->applyStartupPreset();
}

// --- Changes for the audio side ------------------------------------------------------------

__attribute__((always_inline)) inline void CAudioParamCollector::deliver(CAudioQueuedParamChange* q) {
    CAudioParam* p = q->m_param;
    p->dueList().appendRef(q);
    // A program switch delivers hundreds of changes, many to the same parameter: the mark tells
    // whether it is listed without searching the list.
    if (p->m_touchMark != m_touchMark) {
        p->m_touchMark = m_touchMark;
        m_touched.append(p);
    }
    for (CAudioParamListenerNode* n = p->listeners(); n; n = n->next) {
        if (!CAudioQueuedParamChange::matches(q->m_change, n->group, n->element)) continue;
        if (n->queue) n->queue->appendRef(q);
        if (n->changed) *n->changed = 1;
    }
}

void CAudioParamCollector::enqueueChange(CAudioParam* param, const CAudioParamChange& change, bool immediate,
                                         double time) {
    if (!immediate) {
        dropSpareChanges();
        if (m_env) m_env->m_lock.lock();
        CAudioParamChangeQueue* pending = reclaimPending();
        const bool processing = m_env && m_env->m_processing;
        if (processing || !pending->tryMerge(param, change, time)) pending->append(param, change, time);
        publishPending(pending);
        if (m_env) m_env->m_lock.unlock();
        return;
    }
    // From the audio thread: due at once.
    CAudioQueuedParamChange* q = CAudioQueuedParamChange::create(param, change, time);
    m_immediateSinceDispatch = true;
    deliver(q);
    q->release();
}

void CAudioParamCollector::changeFromAudioThread(CAudioParam* param, const CAudioParamChange& change,
                                                 double time) {
    CAudioQueuedParamChange* q = CAudioQueuedParamChange::create(param, change, time);
    m_immediateSinceDispatch = true;
    deliver(q);
    // A host that never calls the plug-in but to process would let the records pile up: past a
    // bound the parameter's own values miss the change (the audio side has it all the same).
    if (m_fromAudioCount.fetch_add(1, std::memory_order_relaxed) >= kMaxFromAudio) {
        m_fromAudioCount.fetch_sub(1, std::memory_order_relaxed);
        q->release();
        return;
    }
    auto* record = new FromAudio{};
    record->change = q;
    record->next = m_fromAudio.load(std::memory_order_relaxed);
    while (!m_fromAudio.compare_exchange_weak(record->next, record, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

void CAudioParamCollector::flushAudioThreadChanges() {
    FromAudio* taken = m_fromAudio.exchange(nullptr, std::memory_order_acquire);
    // Oldest first.
    FromAudio* ordered = nullptr;
    int32_t count = 0;
    while (taken) {
        FromAudio* next = taken->next;
        taken->next = ordered;
        ordered = taken;
        taken = next;
        count++;
    }
    m_fromAudioCount.fetch_sub(count, std::memory_order_relaxed);
    while (ordered) {
        FromAudio* next = ordered->next;
        CAudioQueuedParamChange* q = ordered->change;
        CAudioParamChangeContext context;
        context.audioSideHasIt = 1;
        context.immediate = 1;
        context.time = q->m_time;
        q->m_param->setValues(q->m_change, nullptr, context);
        q->release();
        delete ordered;
        ordered = next;
    }
}

void CAudioParamCollector::commitChanges(CAudioParamChangeQueue*& batch) {
    if (batch == nullptr) return;
    if (m_env) m_env->m_lock.lock();
    CAudioParamChangeQueue* pending = m_pending.exchange(nullptr, std::memory_order_acquire);
    if (pending == nullptr) {
        pending = batch;
        batch = nullptr;
    } else {
        const bool processing = m_env && m_env->m_processing;
        for (CAudioParamChangeQueue::Node* n = batch->head(); n; n = n->next) {
            CAudioQueuedParamChange* q = n->change;
            if (processing || !pending->tryMerge(q->m_param, q->m_change, q->m_time)) pending->appendRef(q);
        }
    }
    publishPending(pending);
    if (m_env) m_env->m_lock.unlock();
}

int32_t CAudioParamCollector::pendingCount() {
    if (m_env) m_env->m_lock.lock();
    CAudioParamChangeQueue* pending = m_pending.exchange(nullptr, std::memory_order_acquire);
    const int32_t n = pending ? pending->count() : 0;
    if (pending) publishPending(pending);
    if (m_env) m_env->m_lock.unlock();
    return n;
}

void CAudioParamCollector::fold() {
    for (CAudioParam* p : m_touched) {
        for (CAudioParamChangeQueue::Node* n = p->dueList().head(); n; n = n->next)
            p->audioValuesForFold().applyChange(n->change->m_change);
        p->dueList().release();
    }
    m_touched.clear();
    m_touchMark = nextTouchMark();
}

void CAudioParamCollector::foldSome() {
    // Parameters are folded whole, from the end of the list, until the block's share of changes
    // is reached. A parameter folded so leaves the list while the mark stays, so its own mark is
    // cleared: an immediate change before the list is empty lists it again.
    int32_t folded = 0;
    while (!m_touched.isEmpty() && folded < kFoldPerBlock) {
        CAudioParam* p = m_touched[m_touched.count() - 1];
        m_touched.resize(m_touched.count() - 1);
        for (CAudioParamChangeQueue::Node* n = p->dueList().head(); n; n = n->next) {
            p->audioValuesForFold().applyChange(n->change->m_change);
            folded++;
        }
        p->dueList().release();
        p->m_touchMark = 0;
    }
    if (m_touched.isEmpty()) m_touchMark = nextTouchMark();
}

void CAudioParamCollector::dispatchChanges(double runningTime) {
    // No lock: the whole pending queue is taken out of its slot at once. A queue that a host
    // thread is appending to right now is not in the slot and comes with the next block.
    CAudioParamChangeQueue* taken = m_pending.exchange(nullptr, std::memory_order_acquire);
    if (taken == nullptr && !m_immediateSinceDispatch) {
        // A block without new changes folds what the last delivery left in the due lists into the
        // audio-side values: the listening processes have those changes on their own queues, and
        // only a part that starts listening later reads the lists. Folding here rather than at
        // the next delivery keeps that work out of the block that delivers many changes at once
        // (a program switch after another: hundreds of changes to fold and as many to deliver).
        // The fold itself is spread over the blocks that follow, a share in each, so that the
        // block after a switch does not carry all of it either; the queue the delivery came in
        // goes back here too.
        if (m_delivered) {
            m_delivered->release();
            giveQueue(m_delivered);
            m_delivered = nullptr;
        }
        dropSpareChanges();
        if (!m_touched.isEmpty()) foldSome();
        return;
    }
    // Immediate changes since the last dispatch are folded now too, so that the due lists cannot
    // grow without bound on the audio thread while no deferred change comes.
    m_immediateSinceDispatch = false;
    fold();
    m_blockSerial++;
    if (taken == nullptr) return;
    for (CAudioParamChangeQueue::Node* n = taken->head(); n; n = n->next) {
        n->change->m_time += runningTime;
        deliver(n->change);
    }
    if (m_delivered) giveQueue(m_delivered);
    m_delivered = taken;
}

} // namespace mqd
