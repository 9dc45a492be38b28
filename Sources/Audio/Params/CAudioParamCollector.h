// The parameters of one plug-in instance (tag "audio:param-collector"): owns every live parameter
// by name and creates it on the first lookup, follows name remappings, offers parameters to the
// registries, carries the changes bound for the audio side and dispatches them once per block.
// Bridges that want to hear of parameter changes attach to it under the parameter as key.
//
// Lock order: a parameter's lock, then the environment's lock (the pending queue), then the bridge
// base's lock. The collector's own lock guards the name map and the registry lists; a parameter
// that exists is found without it, and the remappings belong to the thread that builds processes,
// so a part the audio thread builds takes no lock for the parameters it binds.
//
// Changes cross to the audio thread without a lock it could wait on: the threads that make changes
// fill the pending queue under the environment's lock, which only they take, and publish it in
// one atomic slot; the audio thread takes the whole queue out of that slot with one exchange and
// gives it back emptied through two further slots. A change being appended while the audio thread
// looks finds the slot empty and is delivered with the next block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChangeQueue.h"
#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CBridgeBase.h"
#include "Core/CNameIndex.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Platform/Lock.h"

namespace mqd {

class CAudioEnv;
class CAudioParamRegistryLink;

class CAudioParamCollector : public CObject, public CBridgeBase {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static CObject* create(CObjectClassRecord* record);
    ~CAudioParamCollector() override;
    // Resolves the "env" attribute.
    CError* init() override;

    // The parameter of that name, created undefined on the first lookup; never null.
    CAudioParam* getParam(const CString& name);
    // The parameter at the end of the name's remap chain.
    CAudioParam* getParamRemapped(const CString& name);
    bool isRemapped(const CString& name) const;
    // What a process binds under `name`: the parameter at the end of its remap chain when the name
    // is remapped or `shared` (its definition shares it), else null (the process keeps a value of
    // its own). One hash of the name serves both questions.
    CAudioParam* findSharedParam(const CString& name, bool shared);
    // The same for an 8-bit name given by its characters: a process binding its parameters builds
    // their names on its stack, and a string is made only for a parameter seen the first time.
    CAudioParam* findSharedParam(const char* name, int32_t length, bool shared);
    // Registers a remapping (made while processes are built). The remappings are the building
    // thread's: one thread at a time builds processes (the host's while nothing processes, the
    // audio thread while it does), and these steps take no lock.
    void addRemap(const CString& from, const CString& to);
    // A remapping registered by a process: counted, so that the last process that registered a
    // name removes it again (releaseRemap).
    void retainRemap(const CString& from, const CString& to);
    void releaseRemap(const CString& from);
    int32_t remapUses(const CString& from) const;

    CAudioParamRegistryLink* findRegistry(const CString& name);
    void assignRegistries();
    void addRegistry(CAudioParamRegistryLink* registry);
    void removeRegistry(CAudioParamRegistryLink* registry);

    // Queues a change for the audio side: deferred until the next block, or (immediate, from the
    // audio thread) delivered at once.
    void enqueueChange(CAudioParam* param, const CAudioParamChange& change, bool immediate, double time);
    // A change the audio thread makes (the host's offline state, the oversampling mode it implies,
    // a latency change): the audio side takes it at once, as an immediate change, and the
    // parameter's own values, its registry and its bridges take it at the next
    // flushAudioThreadChanges on a host or editor thread, in the order made. So the audio thread
    // takes none of their locks, which those threads hold while they allocate.
    void changeFromAudioThread(CAudioParam* param, const CAudioParamChange& change, double time);
    // Writes the audio thread's changes into their parameters (a host or editor thread).
    void flushAudioThreadChanges();
    bool hasAudioThreadChanges() const { return m_fromAudio.load(std::memory_order_acquire) != nullptr; }
    // Hands a batch to the pending queue; the pointer is cleared when the batch itself was adopted,
    // otherwise the caller releases and deletes it.
    void commitChanges(CAudioParamChangeQueue*& batch);
    // The per-block step on the audio thread, before the graph runs: folds the changes delivered
    // since the last dispatch into the parameters' audio-side storages and distributes the
    // pending changes, stamped with the block's running time.
    void dispatchChanges(double runningTime);

    // Queues of pending changes, and the batches of a preset or program, are taken from here and
    // given back here; a few given back are kept with their nodes for the next, so that host
    // automation and program switches (which hosts may make on their audio thread) make no new
    // queue each time. takeQueue takes the environment's lock; giveQueue takes none. A queue the
    // audio thread gives back in a block that delivers changes keeps its references until the
    // next thread that queues changes, or the next block without changes, drops them.
    CAudioParamChangeQueue* takeQueue();
    void giveQueue(CAudioParamChangeQueue* queue);

    // Without an "env" attribute (tests, tools) an environment can be given directly.
    void setEnvironment(CAudioEnv* env) { m_env = env; }
    CAudioEnv* environment() const { return m_env; }
    // Counts the dispatches that delivered changes (or folded immediate ones); a dispatch that only
    // folds the last delivery leaves it alone.
    uint32_t blockSerial() const { return m_blockSerial; }
    bool hasPending() const { return m_pending.load(std::memory_order_acquire) != nullptr; }
    // Number of queued changes waiting for the next block (takes the environment's lock).
    int32_t pendingCount();
    int32_t touchedCount() const { return m_touched.count(); }
    int32_t paramCount() const { return m_params.count(); }
    const CArray<CAudioParamRegistryLink*, 4>& registryList() const { return m_registryList; }

private:
    void offer(CAudioParam* param);
    void rebuildRegistryList();
    // Delivers a queued change to its parameter's due list and to the matching listeners. Inline
    // in the collector's source, its only user: a program switch delivers hundreds in one block.
    inline void deliver(CAudioQueuedParamChange* change);
    void fold();
    // Folds whole parameters until about kFoldPerBlock changes are folded (a block without new
    // changes); what is left waits for the next block, or for the next delivery's whole fold.
    void foldSome();
    static constexpr int32_t kFoldPerBlock = 48;
    // takeQueue with the environment's lock held.
    CAudioParamChangeQueue* takeQueueLocked();
    // Drops the changes that queues the audio thread gave back still hold (giveQueue), without a
    // lock: the threads that queue changes call it before they lock, the audio thread in a block
    // without changes.
    void dropSpareChanges();
    // The pending queue, taken out of its slot (the caller holds the environment's lock, and puts
    // it back with publishPending), made when there was none.
    CAudioParamChangeQueue* reclaimPending();
    void publishPending(CAudioParamChangeQueue* queue);

    CAudioEnv* m_env = nullptr;
    // The changes since the last dispatch, published for the audio thread (null: none, or being
    // appended to right now).
    std::atomic<CAudioParamChangeQueue*> m_pending{nullptr};
    // The audio thread's changes waiting for their parameters' own values, newest first.
    struct FromAudio : CBlockAllocated {
        CAudioQueuedParamChange* change;
        FromAudio* next;
    };
    std::atomic<FromAudio*> m_fromAudio{nullptr};
    std::atomic<int32_t> m_fromAudioCount{0};
    static constexpr int32_t kMaxFromAudio = 4096;
    // Queues given back by any thread, without a lock; takeQueue takes them. Those the audio
    // thread gave back in a block that delivered changes may still hold the last delivery's
    // references, which m_spareHoldsChanges marks.
    std::atomic<CAudioParamChangeQueue*> m_spareQueues[2] = {};
    std::atomic<bool> m_spareHoldsChanges{false};
    // The queue the last delivery took, given back by the next dispatch (audio thread only), not in
    // the block that delivers its changes: its references are dropped there when that block
    // delivers nothing, and otherwise by the next thread that queues changes (giveQueue).
    CAudioParamChangeQueue* m_delivered = nullptr;
    platform::Lock m_lock;
    uint32_t m_blockSerial = 0;
    bool m_registriesAssigned = false;
    // Set by immediate changes (audio thread) so that the next dispatch folds them.
    bool m_immediateSinceDispatch = false;
    // A remapping's target and the processes that registered it (retainRemap).
    struct RemapEntry {
        CString to;
        int32_t uses = 0;
    };
    // Enters or changes a remapping (on the thread that builds processes).
    RemapEntry* setRemap(const CString& from, const CString& to);
    // getParam once the name's hash is known.
    CAudioParam* getParamHashed(const CString& name, uint64_t hash);
    // The remap chain's end from `name` (whose hash is given), `stepsTaken` steps into the walk;
    // `remapped` tells whether it left the name.
    const CString* followRemaps(const CString& name, uint64_t hash, int32_t stepsTaken, bool& remapped) const;

    CSortedMap<CString, std::unique_ptr<CAudioParam>> m_params;
    // The same names hashed (lookups while parts are built), and those of the remap table. The
    // parameters' index is read without the lock (a parameter that exists is found beside a
    // thread that adds another); the remap table is the building thread's alone.
    CNameIndex<CAudioParam*> m_paramIndex;
    CNameIndex<RemapEntry*> m_remapIndex;
    CSortedMap<int32_t, CArray<CAudioParamRegistryLink*, 4>> m_registryMap;
    CArray<CAudioParamRegistryLink*, 4> m_registryList;
    CSortedMap<CString, RemapEntry> m_remap;
    // The parameters with changes on their due lists since the last fold. A parameter is listed
    // exactly when its mark equals m_touchMark; the mark is renewed whenever the list is emptied,
    // from a count shared by every collector of the process, so no mark is ever used twice.
    CArray<CAudioParam*, 4> m_touched;
    uint64_t m_touchMark = nextTouchMark();
    static uint64_t nextTouchMark();
};

} // namespace mqd
