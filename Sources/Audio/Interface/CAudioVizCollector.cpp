#include "Audio/Interface/CAudioVizCollector.h"

#include "Core/CBlockAllocator.h"

#include <utility>

#include <cmath>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Interface/CAudioVizSlotManager.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

namespace mqd {

CObject* CAudioVizCollector::create(CObjectClassRecord* record) {
    auto* o = new CAudioVizCollector();
    o->setClassRecord(record);
    return o;
}

CAudioVizCollector::~CAudioVizCollector() {
    delete m_exportSlotListener;
    delete m_groupNamesListener;
    delete m_instanceNameListener;
    delete m_pendingExport;
    delete m_queued.load();
    delete m_spareQueued.load();
    delete m_pendingChanges.exchange(nullptr);
    delete m_spareChanges.exchange(nullptr);
    for (CAudioVizSlot::DeltaMap* carried : m_carriedDeltas)
        delete carried;
}

// --- Set-up -------------------------------------------------------------------------------------

CError* CAudioVizCollector::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(m_enableDef, CString("shared::audio.param-enable-viz")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectByAttr(m_env, CString("env"), true)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectByAttr(m_paramCollector, CString("param-collector"), true))
        return MQD_ANNOTATE(e, fullName());
    const CString slotParam = getAttributeString(CString("export-slot-param"));
    if (slotParam.isEmpty()) {
        m_slotManager = nullptr;
        return nullptr;
    }
    m_slotManager = CAudioVizSlotManager::attachInstance(m_instanceNumber);
    m_namesVersionSeen = -1;

    m_exportSlotParam = m_paramCollector->getParam(slotParam);
    delete m_exportSlotListener;
    m_exportSlotListener = new CExportSlotParamListener(this);
    CBridge::attach(m_exportSlotListener, m_paramCollector, m_exportSlotParam->bridgeKey());

    m_groupNamesParam = m_paramCollector->getParam(CString("plugin.modMain.io-params.group-names"));
    delete m_groupNamesListener;
    m_groupNamesListener = new CNameParamListener(this);
    CBridge::attach(m_groupNamesListener, m_paramCollector, m_groupNamesParam->bridgeKey());

    m_instanceNameParam = m_paramCollector->getParam(CString("plugin.modMain.instance-name"));
    delete m_instanceNameListener;
    m_instanceNameListener = new CNameParamListener(this);
    CBridge::attach(m_instanceNameListener, m_paramCollector, m_instanceNameParam->bridgeKey());

    updateExportSlots();
    return nullptr;
}

void CAudioVizCollector::release() {
    if (m_exportSlotListener) CBridge::attach(m_exportSlotListener, nullptr, 0);
    if (m_groupNamesListener) CBridge::attach(m_groupNamesListener, nullptr, 0);
    if (m_instanceNameListener) CBridge::attach(m_instanceNameListener, nullptr, 0);
    releaseBoundSlots(true);
    CObject::release();
}

void CAudioVizCollector::releaseBoundSlots(bool clearNames) {
    if (m_slotManager == nullptr || m_boundSlots <= 0) return;
    for (int32_t g = 0; g < kGroups; g++) {
        if (m_exportRecord[g] == nullptr) continue;
        if (clearNames) m_slotManager->setSlotName(m_exportSlot[g], CString(), -1);
        delete m_carriedDeltas[g];
        m_carriedDeltas[g] = nullptr;
        m_exportRecord[g]->release();
        m_exportRecord[g] = nullptr;
        m_boundSlots--;
    }
}

double CAudioVizCollector::runningTime() {
    return m_env ? m_env->m_runningTime.load() : 0.0;
}

// --- Items and listeners ------------------------------------------------------------------------

CAudioVizItem* CAudioVizCollector::registerVizItem(const CString& name) {
    return findOrMakeItem(name, true);
}

CAudioVizItem* CAudioVizCollector::tryRegisterVizItem(const CString& name) {
    return findOrMakeItem(name, false);
}

CAudioVizItem* CAudioVizCollector::findOrMakeItem(const CString& name, bool wait) {
    const uint64_t hash = CNameIndex<CAudioVizItem*>::hashOf(name);
    if (CAudioVizItem** found = m_itemIndex.find(name, hash)) return *found;
    if (wait)
        m_itemLock.enter();
    else if (!m_itemLock.tryEnter())
        return nullptr;
    CAudioVizItem* item;
    if (CAudioVizItem** found = m_itemIndex.find(name, hash)) {
        item = *found;
    } else {
        auto* n = m_items.findOrInsert(name);
        n->value.collector = this;
        n->value.name = &n->key;
        m_itemIndex.insert(&n->key, hash, &n->value);
        item = &n->value;
    }
    m_itemLock.leave();
    return item;
}

CAudioParam* CAudioVizCollector::enableParamOf(CAudioVizItem* item) {
    // Read and written whole: the audio thread may look while a listening thread defines it.
    if (CAudioParam* p = __atomic_load_n(&item->enableParam, __ATOMIC_ACQUIRE)) return p;
    if (m_paramCollector == nullptr || item->name == nullptr) return nullptr;
    CString name(*item->name);
    name.appendText("-enable");
    CAudioParam* p = m_paramCollector->getParam(name);
    CAudioParamLock lock;
    lock.enter(p->lock(), nullptr);
    if (!p->info().m_defined && m_enableDef)
        p->setInfo(m_enableDef->info(), &lock, CAudioParamChangeContext{});
    lock.release();
    __atomic_store_n(&item->enableParam, p, __ATOMIC_RELEASE);
    return p;
}

namespace {

template <class List, class Entry, class Match>
void addDelta(List& list, Match match, Entry fresh, int32_t delta) {
    for (Entry& e : list)
        if (match(e)) {
            e.delta += delta;
            return;
        }
    list.append(fresh);
}

} // namespace

void CAudioVizCollector::addListener(CAudioVizItem* item) {
    if (item == nullptr) return;
    CLockGuard guard(m_listenerLock);
    // Its enable parameter is made here, on the listening thread, before the audio thread sees
    // the listener (the hand-over of the pending list publishes it).
    enableParamOf(item);
    PendingList* pending = m_pendingChanges.exchange(nullptr, std::memory_order_acquire);
    if (pending == nullptr) pending = m_spareChanges.exchange(nullptr, std::memory_order_acquire);
    if (pending == nullptr) pending = new PendingList();
    addDelta(
        pending->items, [&](const PendingChange& p) { return p.item == item; }, PendingChange{item, +1}, +1);
    m_pendingChanges.store(pending, std::memory_order_release);
}

void CAudioVizCollector::removeListener(CAudioVizItem* item) {
    if (item == nullptr) return;
    CLockGuard guard(m_listenerLock);
    PendingList* pending = m_pendingChanges.exchange(nullptr, std::memory_order_acquire);
    if (pending == nullptr) pending = m_spareChanges.exchange(nullptr, std::memory_order_acquire);
    if (pending == nullptr) pending = new PendingList();
    addDelta(
        pending->items, [&](const PendingChange& p) { return p.item == item; }, PendingChange{item, -1}, -1);
    m_pendingChanges.store(pending, std::memory_order_release);
}

void CAudioVizCollector::addSlotItemListener(int32_t slot, const CString& name) {
    if (!CAudioVizSlotManager::isValidSlot(slot)) return;
    if (m_slotManager) m_slotManager->addSlotListener(slot, name);
    CLockGuard guard(m_exportListenerLock);
    if (m_pendingExport == nullptr) m_pendingExport = new CSortedMap<CString, SlotDeltas>();
    addDelta(
        m_pendingExport->findOrInsert(name)->value, [&](const SlotDelta& d) { return d.slot == slot; },
        SlotDelta{slot, +1}, +1);
}

void CAudioVizCollector::removeSlotItemListener(int32_t slot, const CString& name) {
    if (!CAudioVizSlotManager::isValidSlot(slot)) return;
    if (m_slotManager) m_slotManager->removeSlotListener(slot, name);
    CLockGuard guard(m_exportListenerLock);
    if (m_pendingExport == nullptr) m_pendingExport = new CSortedMap<CString, SlotDeltas>();
    addDelta(
        m_pendingExport->findOrInsert(name)->value, [&](const SlotDelta& d) { return d.slot == slot; },
        SlotDelta{slot, -1}, -1);
}

void CAudioVizCollector::applyListenerDelta(CAudioVizItem* item, int32_t delta, int32_t group) {
    const int32_t c = item->listenerCount;
    int enable = -1;
    if (c == 0 && delta >= 1)
        enable = 1;
    else if (delta != 0 && c + delta == 0)
        enable = 0;
    if (group >= 0 && group < kGroups) {
        item->exportListenerTotal += delta;
        item->exportListeners[group] += delta;
        if (item->exportListenerTotal < 0) item->exportListenerTotal = 0;
        if (item->exportListeners[group] < 0) item->exportListeners[group] = 0;
    }
    item->listenerCount = c + delta < 0 ? 0 : c + delta;
    if (enable >= 0) setEnable(item, double(enable));
}

void CAudioVizCollector::setEnable(CAudioVizItem* item, double value) {
    if (m_paramCollector == nullptr || item->name == nullptr) return;
    CAudioParam* p = __atomic_load_n(&item->enableParam, __ATOMIC_ACQUIRE);
    if (CBlockAllocator::realtimeThread() && p && p->info().m_defined) {
        // On the audio thread: the audio side takes the flag at once, the parameter's own values
        // on the next host or editor thread that flushes; no lock is taken. The flag follows the
        // parameter's definition to the audio side (the listening thread made it; it comes with
        // a block's dispatch): until then it waits for the next block.
        if (!p->audioValues().isSet() && p->dueList().head() == nullptr) {
            enableLater(item, value);
            return;
        }
        if (value > 0.5 && m_buildsAhead && item->ahead != CAudioVizItem::kLinked) {
            // The caller builds the meter's parts, then re-wires the graph for it, each at the end
            // of a block (takeBuildAhead, takeLinkAhead); the flag waits meanwhile and follows in
            // the block after the re-wiring, which then takes it without re-wiring anything.
            nameAhead(item);
            enableLater(item, value);
            return;
        }
        if (value > 0.5 && !m_buildsAhead && m_switchedOn >= kSwitchOnsPerBlock) {
            enableLater(item, value);
            return;
        }
        if (value > 0.5) m_switchedOn++;
        if (m_named == item) m_named = nullptr;
        // A meter switched on or off is named again the next time: its parts may have gone with
        // a rebuilt chain. Off undoes a re-wiring ahead too, as any change of the flag does.
        item->ahead = CAudioVizItem::kNone;
        item->pendingEnable = -1;
        m_paramCollector->changeFromAudioThread(
            p, CAudioParamChange::scalar(p->info().m_format, &value, this), runningTime());
        return;
    }
    if (CBlockAllocator::realtimeThread()) {
        // No listening thread has defined the parameter (the item's listeners are other
        // instances' editors, through an export slot). Defining it takes the parameters' locks
        // and queues its definition under the environment's lock, which host threads hold while
        // they allocate: a host or editor thread does it (defineEnableParams), and the flag waits
        // for the definition to come with a later block.
        enableLater(item, value);
        if (p == nullptr) m_enableParamsWanted.store(true, std::memory_order_release);
        return;
    }
    p = enableParamOf(item);
    CAudioParamLock lock;
    lock.enter(p->lock(), nullptr);
    CAudioParamChange change = CAudioParamChange::scalar(p->values().format(), &value, this);
    change.data = &p->values().data();
    p->setValues(change, &lock, CAudioParamChangeContext{});
    lock.release();
}

void CAudioVizCollector::defineEnableParams() {
    m_enableParamsWanted.store(false, std::memory_order_relaxed);
    // The items are listed under their lock and their parameters defined after it, so that no
    // parameter's lock is taken while the items' lock is held. Items are never removed.
    CArray<CAudioVizItem*, 8> undefined;
    {
        CLockGuard guard(m_itemLock);
        for (auto it = m_items.first(); it; ++it)
            if (__atomic_load_n(&it.value().enableParam, __ATOMIC_ACQUIRE) == nullptr)
                undefined.append(&it.value());
    }
    for (CAudioVizItem* item : undefined)
        enableParamOf(item);
}

bool CAudioVizCollector::nameAhead(CAudioVizItem* item) {
    if (item->ahead == CAudioVizItem::kToBuild || item->ahead == CAudioVizItem::kToLink) return true;
    if (m_named != nullptr) return false;
    item->ahead = item->ahead == CAudioVizItem::kBuilt ? CAudioVizItem::kToLink : CAudioVizItem::kToBuild;
    item->namedBlocks = 0;
    m_named = item;
    return true;
}

const void* CAudioVizCollector::takeNamed(uint8_t stage, bool quiet) {
    CAudioVizItem* item = m_named;
    if (item == nullptr || item->ahead != stage || !(quiet || item->namedBlocks >= kAheadWaitBlocks))
        return nullptr;
    m_named = nullptr;
    item->ahead = stage == CAudioVizItem::kToBuild ? CAudioVizItem::kBuilt : CAudioVizItem::kLinked;
    return __atomic_load_n(&item->enableParam, __ATOMIC_ACQUIRE);
}

const void* CAudioVizCollector::takeBuildAhead(bool quiet) {
    return takeNamed(CAudioVizItem::kToBuild, quiet);
}

const void* CAudioVizCollector::takeLinkAhead(bool quiet, CAudioParamChange& change) {
    const void* p = takeNamed(CAudioVizItem::kToLink, quiet);
    if (p == nullptr) return nullptr;
    // The value the flag's change will carry: the same record as the switch-on's.
    static const double kOn = 1.0;
    change = CAudioParamChange::scalar(static_cast<const CAudioParam*>(p)->info().m_format, &kOn, this);
    return p;
}

void CAudioVizCollector::enableLater(CAudioVizItem* item, double value) {
    if (item->pendingEnable < 0) m_enableLater.append(item);
    item->pendingEnable = value > 0.5 ? 1 : 0;
}

// --- Per block ----------------------------------------------------------------------------------

void CAudioVizCollector::processBlock(bool buildsAhead) {
    const bool audioThread = CBlockAllocator::realtimeThread();
    m_switchedOn = 0;
    m_buildsAhead = buildsAhead && audioThread;
    if (m_named && m_named->namedBlocks < 255) m_named->namedBlocks++;
    if (!m_enableLater.isEmpty() && audioThread) {
        // Flags that waited for their parameter's definition to reach the audio side, or for
        // their turn. Where the caller builds ahead, a meter re-wired at the end of the last block
        // takes its flag first (the graph holds it linked already), then the meters whose parts
        // are still to be built are named before those built already, so that an editor that
        // shows several has all of them built before any is linked.
        const auto passOf = [this](const CAudioVizItem* item) {
            if (!m_buildsAhead || item->pendingEnable != 1) return 1;
            if (item->ahead == CAudioVizItem::kLinked) return 0;
            return item->ahead == CAudioVizItem::kBuilt || item->ahead == CAudioVizItem::kToLink ? 2 : 1;
        };
        std::swap(m_enableLater, m_enableRetry);
        for (int32_t pass = 0; pass < 3; pass++)
            for (CAudioVizItem* item : m_enableRetry) {
                if (item->pendingEnable < 0 || passOf(item) != pass) continue;
                const double value = item->pendingEnable;
                item->pendingEnable = -1;
                setEnable(item, value);
            }
        m_enableRetry.clear();
    }
    if (m_slotManager) {
        if (m_exportChanged.exchange(false, std::memory_order_acq_rel)) updateExportSlots();
        if (m_boundSlots > 0) {
            const double now = runningTime();
            for (int32_t g = 0; g < kGroups; g++) {
                CAudioVizSlot* s = m_exportRecord[g];
                if (s == nullptr) continue;
                // The audio thread only tries the slot's locks: expired records a busy data lock
                // kept are purged by a later block, deltas a busy listen lock kept come with it.
                if (audioThread)
                    s->tryPurgeData(now);
                else
                    s->purgeData(now);
                if (m_carriedDeltas[g]) applyCarriedDeltas(g, audioThread);
                CAudioVizSlot::DeltaMap* deltas =
                    audioThread ? s->tryTakePendingDeltas() : s->takePendingDeltas();
                if (deltas == nullptr) continue;
                if (s->listenerCounts == nullptr) s->listenerCounts = new CAudioVizSlot::DeltaMap();
                for (auto it = deltas->first(); it; ++it) {
                    bool inserted = false;
                    auto* n = s->listenerCounts->findOrInsert(it.key(), &inserted);
                    if (inserted)
                        n->value = it.value();
                    else if ((n->value += it.value()) == 0)
                        s->listenerCounts->erase(n);
                    applySlotDelta(g, it.key(), it.value(), audioThread);
                }
                delete deltas;
            }
        }
    }
    // No lock: a list an editor thread is adding to right now is not in the slot and comes with
    // the next block.
    PendingList* taken = m_pendingChanges.exchange(nullptr, std::memory_order_acquire);
    if (taken == nullptr) return;
    for (const PendingChange& p : taken->items)
        applyListenerDelta(p.item, p.delta, -1);
    taken->items.clear();
    PendingList* none = nullptr;
    if (!m_spareChanges.compare_exchange_strong(none, taken, std::memory_order_release)) delete taken;
}

void CAudioVizCollector::deliverData(CAudioVizItem* item, CAudioVizData* data) {
    if (data == nullptr) return;
    if (item == nullptr || data->group >= uint32_t(kGroups)) {
        delete data;
        return;
    }
    const int32_t g = int32_t(data->group);
    CAudioVizData* copy = nullptr;
    CAudioVizSlot* slot = m_exportRecord[g];
    if (item->exportListenerTotal > 0 && item->exportListeners[g] >= 1 && slot != nullptr) {
        copy = data->create();
        copy->exportSlot = m_exportSlot[g];
        copy->time = 0.0;
    }
    {
        // The queued map is taken out of its slot while the record goes in, and put back: an
        // encoding that comes right then finds the slot empty and sends the record with its next
        // reply. A map the encoding took is replaced by the spare it gave back.
        DataMap* queued = m_queued.exchange(nullptr, std::memory_order_acquire);
        if (queued == nullptr) queued = m_spareQueued.exchange(nullptr, std::memory_order_acquire);
        if (queued == nullptr) queued = new DataMap();
        Records& records = queued->items.findOrInsert(item)->value;
        if (records.count() >= kMaxQueuedRecords) records.removeAt(0);
        records.append(data);
        data->exportSlot = -1;
        m_queued.store(queued, std::memory_order_release);
    }
    if (copy == nullptr) return;
    // On the audio thread a slot whose lock is busy does not get the record: readers show the
    // newest records, and the next comes within a few blocks.
    if (CBlockAllocator::realtimeThread())
        slot->tryPushData(*item->name, copy, runningTime(), item->exportListeners[g]);
    else
        slot->pushData(*item->name, copy, runningTime(), item->exportListeners[g]);
}

int32_t CAudioVizCollector::queuedCount(const CString& name) {
    CAudioVizItem* item = registerVizItem(name);
    const DataMap* queued = m_queued.load(std::memory_order_acquire);
    if (queued == nullptr) return 0;
    auto* n = queued->items.find(item);
    return n ? n->value.count() : 0;
}

void CAudioVizCollector::clearVizData() {
    delete m_queued.exchange(nullptr, std::memory_order_acquire);
    delete m_spareQueued.exchange(nullptr, std::memory_order_acquire);
    if (m_boundSlots <= 0) return;
    for (CAudioVizSlot* s : m_exportRecord) {
        if (s == nullptr) continue;
        CLockGuard slotGuard(s->dataLock);
        if (s->dataMap == nullptr) continue;
        for (auto it = s->dataMap->first(); it; ++it)
            it.value().clear();
        delete s->dataMap;
        s->dataMap = nullptr;
    }
}

// --- Encoding -----------------------------------------------------------------------------------

CError* CAudioVizCollector::encodeVizItem(COutputStream& stream, const CString& name,
                                          const Records& records) {
    if (CError* e = stream.writeInt(uint32_t(records.count()))) return MQD_ANNOTATE(e, fullName());
    if (CError* e = stream.writeString(name)) return MQD_ANNOTATE(e, fullName());
    if (records.count() < 1) return nullptr;
    CMemoryWriteBuffer body(CMemoryWriteBuffer::kDefaultBlockSize);
    for (const CAudioVizData* r : records) {
        body.reset();
        if (CError* e = r->write(body)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = stream.writeInt(r->kind)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = stream.writeInt(uint32_t(body.size()))) return MQD_ANNOTATE(e, fullName());
        if (CError* e = body.writeTo(stream)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CAudioVizCollector::encodeSlotRecord(COutputStream& stream, const CString& name,
                                             const CAudioVizData& record) {
    Records one;
    one.append(const_cast<CAudioVizData*>(&record));
    CError* e = encodeVizItem(stream, name, one);
    one.detachAt(0); // the record belongs to its slot entry
    return e;
}

CError* CAudioVizCollector::encodeExportSlotNames(COutputStream& stream) {
    if (m_slotManager == nullptr) {
        if (CError* e = stream.writeInt(uint32_t(0))) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (CError* e = m_slotManager->encodeSlotNames(stream)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioVizCollector::encodeVizData(COutputStream& stream) {
    DataMap* taken = m_queued.exchange(nullptr, std::memory_order_acquire);
    CError* error = stream.writeDouble(runningTime());
    if (taken && error == nullptr)
        for (auto it = taken->items.first(); it && error == nullptr; ++it)
            if (it.value().count() > 0) error = encodeVizItem(stream, *it.key()->name, it.value());
    if (taken) {
        // The records go; the map and its items' nodes are kept for the next deliveries.
        for (auto it = taken->items.first(); it; ++it)
            it.value().clear();
        DataMap* none = nullptr;
        if (m_spareQueued.compare_exchange_strong(none, taken, std::memory_order_release,
                                                  std::memory_order_relaxed))
            taken = nullptr;
        delete taken; // only when a spare was there already
    }
    if (error) return MQD_ANNOTATE(error, fullName());

    if (m_slotManager) {
        bool namesPending;
        {
            CLockGuard guard(m_flagLock);
            namesPending = m_namesPending;
            m_namesPending = false;
        }
        if (namesPending) onExportSlotParamChange(true);
        {
            CLockGuard guard(m_slotManager->lock());
            const int32_t version = m_slotManager->namesVersion();
            if (version != m_namesVersionSeen) {
                m_namesVersionSeen = version;
                notifyBridges(nullptr);
            }
        }
        CSortedMap<CString, SlotDeltas>* pending;
        {
            CLockGuard guard(m_exportListenerLock);
            pending = m_pendingExport;
            m_pendingExport = nullptr;
        }
        if (pending) {
            for (auto it = pending->first(); it; ++it) {
                auto* entry = m_exportListeners.findOrInsert(it.key());
                SlotDeltas& counts = entry->value;
                for (const SlotDelta& d : it.value()) {
                    if (d.delta == 0) continue;
                    int32_t found = -1;
                    for (int32_t i = 0; i < counts.count(); i++)
                        if (counts[i].slot == d.slot) found = i;
                    if (found >= 0) {
                        counts[found].delta += d.delta;
                        if (counts[found].delta <= 0) counts.removeAt(found);
                    } else if (d.delta >= 1) {
                        counts.append(d);
                    }
                }
                if (counts.isEmpty()) m_exportListeners.erase(entry);
            }
            delete pending;
        }
        for (auto it = m_exportListeners.first(); it && error == nullptr; ++it) {
            for (const SlotDelta& d : it.value()) {
                CAudioVizSlot* s = m_slotManager->slot(d.slot);
                if (s == nullptr) continue;
                CLockGuard guard(s->dataLock);
                if (s->dataMap == nullptr) continue;
                auto* q = s->dataMap->find(it.key());
                if (q == nullptr) continue;
                CVizDataSlot* entry = q->value.newest;
                while (entry && error == nullptr) {
                    CVizDataSlot* older = entry->previous;
                    bool read = false;
                    for (int32_t r : entry->readers)
                        if (r == m_instanceNumber) read = true;
                    if (read) break;
                    error = encodeSlotRecord(stream, it.key(), *entry->record);
                    if (entry->readers.count() + 1 >= entry->expectedReaders) {
                        q->value.unlink(entry);
                        delete entry;
                    } else {
                        entry->readers.append(m_instanceNumber);
                    }
                    entry = older;
                }
                if (error) break;
            }
        }
        if (error) return MQD_ANNOTATE(error, fullName());
    }
    if (CError* e = stream.writeInt(uint32_t(0))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Export slots -------------------------------------------------------------------------------

bool CAudioVizCollector::readSlotIndices(int32_t (&slots)[kGroups], bool wait) {
    for (int32_t& s : slots)
        s = -1;
    if (m_exportSlotParam == nullptr) return true;
    platform::Lock& lock = m_exportSlotParam->lock();
    if (wait)
        lock.lock();
    else if (!lock.tryLock())
        return false;
    const bool defined = m_exportSlotParam->info().m_defined;
    const CAudioParamStorage& v = m_exportSlotParam->values();
    for (int32_t g = 0; g < kGroups; g++) {
        double x = 0.0;
        if (defined) x = v.elementCount(g) >= 1 ? v.groupValues(g)[0] : v.defaultValue(0);
        if (!std::isfinite(x)) continue;
        const double slot = std::round(x) - 1.0;
        // Slot numbers outside 1..48 export nothing.
        if (slot >= 0.0 && slot < double(CAudioVizSlotManager::kSlotCount)) slots[g] = int32_t(slot);
    }
    lock.unlock();
    return true;
}

void CAudioVizCollector::updateExportSlots() {
    if (m_slotManager == nullptr) return;
    // The audio thread only tries each lock. What finds one busy stays as it is and the flag is
    // raised again, so that the next block does it.
    const bool tryOnly = CBlockAllocator::realtimeThread();
    int32_t slots[kGroups];
    if (!readSlotIndices(slots, !tryOnly)) {
        m_exportChanged.store(true, std::memory_order_release);
        return;
    }
    bool later = false;
    for (int32_t g = 0; g < kGroups; g++) {
        const uint32_t bit = 1u << g;
        if (slots[g] == m_exportSlot[g] && (m_claimLater & bit) == 0) continue;
        if (m_exportRecord[g] && !unbindGroup(g, tryOnly)) {
            later = true;
            continue;
        }
        m_exportSlot[g] = slots[g];
        m_claimLater &= ~bit;
        if (slots[g] == -1) continue;
        bool busy = false;
        CAudioVizSlot* s = tryOnly ? m_slotManager->tryClaimSlot(slots[g], m_instanceNumber, busy)
                                   : m_slotManager->claimSlot(slots[g], m_instanceNumber);
        if (busy) {
            // The old slot is given back already; the new one is claimed by a later block.
            m_claimLater |= bit;
            later = true;
            continue;
        }
        m_exportRecord[g] = s;
        if (s == nullptr) continue;
        m_boundSlots++;
        // Other instances' editors may now switch this instance's meters on: their parameters are
        // defined by the next host call if the start of processing did not define them.
        if (tryOnly) m_enableParamsWanted.store(true, std::memory_order_release);
        if (s->listenerCounts)
            for (auto it = s->listenerCounts->first(); it; ++it)
                applySlotDelta(g, it.key(), it.value(), tryOnly);
    }
    if (later) m_exportChanged.store(true, std::memory_order_release);
}

bool CAudioVizCollector::unbindGroup(int32_t g, bool tryOnly) {
    CAudioVizSlot* s = m_exportRecord[g];
    // The audio thread takes the slot's lock first, only when it is free, and holds it through
    // the bookkeeping: the counts are the writer's, and until the slot is given back no other
    // writer can claim it and change them while they are read here.
    if (tryOnly && !s->dataLock.tryEnter()) return false;
    m_boundSlots--;
    CAudioVizSlot::DeltaMap* carried = m_carriedDeltas[g];
    m_carriedDeltas[g] = nullptr;
    // What was applied to the items goes back out: the counts less what was still carried. Those
    // items were made when their first delta was applied, so finding them needs no lock.
    auto carriedOf = [carried](const CString& name) {
        auto* n = carried ? carried->find(name) : nullptr;
        return n ? n->value : 0;
    };
    if (s->listenerCounts)
        for (auto it = s->listenerCounts->first(); it; ++it) {
            const int32_t applied = it.value() - carriedOf(it.key());
            if (applied == 0) continue;
            if (CAudioVizItem* item = tryOnly ? tryRegisterVizItem(it.key()) : registerVizItem(it.key()))
                applyListenerDelta(item, -applied, g);
        }
    if (carried)
        for (auto it = carried->first(); it; ++it) {
            // A name whose count went to 0 while a delta of it was carried.
            if (s->listenerCounts && s->listenerCounts->find(it.key())) continue;
            if (CAudioVizItem* item = tryOnly ? tryRegisterVizItem(it.key()) : registerVizItem(it.key()))
                applyListenerDelta(item, it.value(), g);
        }
    delete carried;
    s->release(); // on the audio thread it enters again the lock held here
    if (tryOnly) s->dataLock.leave();
    m_exportRecord[g] = nullptr;
    return true;
}

void CAudioVizCollector::applySlotDelta(int32_t g, const CString& name, int32_t delta, bool tryOnly) {
    CAudioVizSlot::DeltaMap*& carried = m_carriedDeltas[g];
    CAudioVizItem* item = nullptr;
    if (carried == nullptr || carried->find(name) == nullptr)
        item = tryOnly ? tryRegisterVizItem(name) : registerVizItem(name);
    if (item) {
        applyListenerDelta(item, delta, g);
        return;
    }
    if (carried == nullptr) carried = new CAudioVizSlot::DeltaMap();
    bool inserted = false;
    auto* n = carried->findOrInsert(name, &inserted);
    if (inserted)
        n->value = delta;
    else if ((n->value += delta) == 0)
        carried->erase(n);
}

void CAudioVizCollector::applyCarriedDeltas(int32_t g, bool tryOnly) {
    // Taken whole: what still cannot be applied is carried again, in a fresh map.
    CAudioVizSlot::DeltaMap* carried = m_carriedDeltas[g];
    m_carriedDeltas[g] = nullptr;
    for (auto it = carried->first(); it; ++it)
        applySlotDelta(g, it.key(), it.value(), tryOnly);
    delete carried;
}

void CAudioVizCollector::onExportSlotParamChange(bool wait) {
    if (m_slotManager == nullptr) return;
    // The three parameters are read together. A notification arrives with one of their locks
    // held, so there it only tries the others: a thread changing another of them at the same
    // time may hold those and wait for this one. What cannot be read now is read by the next
    // "viz-data" encoding, on the editor's thread with no parameter lock held.
    CAudioParam* params[] = {m_exportSlotParam, m_instanceNameParam, m_groupNamesParam};
    int32_t entered = 0;
    for (CAudioParam* q : params) {
        if (q == nullptr) {
            entered++;
            continue;
        }
        if (wait)
            q->lock().lock();
        else if (!q->lock().tryLock())
            break;
        entered++;
    }
    if (entered == 3) {
        int32_t slots[kGroups];
        readSlotIndices(slots);
        const CString instanceName = m_instanceNameParam ? m_instanceNameParam->getText(0, 0) : CString();
        CSortedMap<int32_t, CString> names;
        for (int32_t g = 0; g < kGroups; g++) {
            if (slots[g] == -1) continue;
            CString text = CString::fromInt(slots[g] + 1);
            text.appendText(": ");
            text.append(instanceName);
            text.appendText(" (");
            if (m_groupNamesParam) text.append(m_groupNamesParam->getText(0, g));
            text.appendText(")");
            names.set(slots[g], text);
        }
        for (int32_t i = entered - 1; i >= 0; i--)
            if (params[i]) params[i]->lock().unlock();
        if (m_slotManager->assignSlotNames(names, m_instanceNumber)) notifyBridges(nullptr);
        return;
    }
    for (int32_t i = entered - 1; i >= 0; i--)
        if (params[i]) params[i]->lock().unlock();
    CLockGuard guard(m_flagLock);
    m_namesPending = true;
}

void CAudioVizCollector::CExportSlotParamListener::notify(const void*) {
    collector->m_exportChanged.store(true, std::memory_order_release);
    collector->onExportSlotParamChange(false);
}

void CAudioVizCollector::CNameParamListener::notify(const void*) {
    collector->onExportSlotParamChange(false);
}

} // namespace mqd
