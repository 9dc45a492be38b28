// One live parameter of a plug-in instance. Every change of its values passes through
// setValues: it is written to the value storage, captured for undo, queued for the audio side,
// offered to the parameter's enumerating registry and reported to the bridges attached to the
// collector. Parameters live in the collector's name map and are created on the first lookup of
// their name; setInfo defines them.
//
// Locking: every operation that takes an optional lock slot enters the parameter's lock unless
// the caller passes its own CAudioParamLock; deferred calls run when the outermost holder leaves.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamChangeContext.h"
#include "Audio/Params/CAudioParamChangeQueue.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamLock.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CBridgeBase.h"
#include "Core/CByteBuffer.h"
#include "Platform/Lock.h"

namespace mqd {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamRegistryLink;
class CAudioParamUndoCapture;

// A process listening to a parameter: where its changes go and what it filters.
struct CAudioParamListenerNode {
    CAudioParam* param;
    CAudioParamChangeQueue* queue;
    CAudioParamStorage* storage;
    uint8_t* changed;
    int32_t group;                           // -1: every group
    int32_t element;                         // -1: every element
    CAudioParamListenerNode* next;           // in the parameter's list
    CAudioParamListenerNode* nextOfListener; // kept by the listening process
    uint8_t detached = 0;                    // out of the parameter's list while its process is parked
};

// What bridges receive for a change: the first two words are those every bridge base passes
// (the sender, and the key: the parameter).
struct CAudioParamChangeNotice {
    const void* sender;
    int64_t key;
    CAudioParam* param;
    const CAudioParamChange* change;
    CAudioParamLock* lock;
};

class CAudioParam {
public:
    // Listener nodes come in blocks of this many: a parameter of an instance has a few listeners
    // (up to 7 in the factory programs in stereo, most of them one to four), so one block serves it.
    static constexpr int32_t kListenerBlock = 8;

    // The audio side's copy is read for its content only (new listeners copy it), so texts written
    // into it again on the audio thread reuse its items.
    CAudioParam() { m_audioValues.setReplacesItemsInPlace(true); }
    ~CAudioParam();
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    // Bridge key of a parameter.
    int64_t bridgeKey() const { return int64_t(reinterpret_cast<intptr_t>(this)); }

    void setValues(const CAudioParamChange& change, CAudioParamLock* slot,
                   const CAudioParamChangeContext& context);
    void setInfo(const CAudioParamInfo& info, CAudioParamLock* slot, const CAudioParamChangeContext& context);
    CAudioParamListenerNode* addListener(CAudioParamChangeQueue* queue, CAudioParamStorage* storage,
                                         uint8_t* changed, int32_t group, int32_t element);
    // The same for a listener whose queue is folded into `storage` (a process's binding): the
    // current values go into the storage at once instead of through the queue, and `groups` gets
    // the bits of the groups written, as folding their records would set them. Changes delivered
    // but not yet folded are queued as addListener queues them.
    CAudioParamListenerNode* addListenerApplied(CAudioParamChangeQueue* queue, CAudioParamStorage* storage,
                                                uint8_t* changed, int32_t group, int32_t element,
                                                int32_t& groups);
    // Unlinks a listener node (detached or not) and returns it to the pool.
    void removeListener(CAudioParamListenerNode* node);
    // Takes a parked process's node out of the list that every delivered change walks, and puts it
    // back first in the list when the process takes part again (before resyncListener).
    void detachListener(CAudioParamListenerNode* node);
    void attachListener(CAudioParamListenerNode* node);
    // Brings a listener that did not listen for a while up to date on the audio thread, as
    // addListener would for a new one: its storage takes the audio side's current values
    // directly, its queue the changes delivered but not yet folded. The node's queue and flag
    // must be set again first.
    void resyncListener(CAudioParamListenerNode* node);

    // Values back to the per-group defaults (group < 0: every group; element -1: whole group).
    void resetToDefaults(int32_t group, int32_t element, CAudioParamLock* slot,
                         const CAudioParamChangeContext& context, bool firstDefault);
    // Whether resetToDefaults with the same arguments would leave the values as they are (the
    // caller holds the lock). Values that name data items count as changed: their ids say nothing.
    bool isAtDefaults(int32_t group, int32_t element, bool firstDefault) const;
    // The elements resetToDefaults with the same arguments writes, as a change's group, start
    // element and count (no values).
    CAudioParamChange resetRange(int32_t group, int32_t element) const;
    // Values back to the default rows (group < 0: every group; 9999: all groups at once).
    void resetElement(int32_t group, int32_t element, bool truncate, CAudioParamLock* slot,
                      const CAudioParamChangeContext& context);
    void setText(int32_t group, int32_t element, const CString& text, const void* sender,
                 CAudioParamUndoCapture* undo, CAudioParamChangeQueue* batch);
    CString getText(int32_t group, int32_t element) const;
    void setLinkedNamesToUser(int32_t group, CAudioParamUndoCapture* undo);
    // Reads stored values as loadValues does, into nothing: the error loadValues would meet, or
    // null (also for a parameter without a definition, whose format is not known yet).
    CError* checkValues(const uint8_t* bytes, int32_t size);
    // Stored values (definition name, then a value storage) into the parameter.
    CError* loadValues(const uint8_t* bytes, int32_t size, CAudioParamLock* slot, bool toDefaults,
                       const CAudioParamChangeContext& context, int32_t group, int32_t element,
                       bool truncate);
    void saveValues(CByteBuffer& out, CAudioParamLock* slot, int32_t group, int32_t prefixLength);

    // Linked preset-name parameters (registries that claimed this parameter).
    void addLinked(CAudioParam* param);
    void removeLinked(CAudioParam* param);

    // Used by the collector.
    void attach(CAudioParamCollector* collector, const CString* name) {
        m_collector = collector;
        m_name = name;
    }

    platform::Lock& lock() { return m_lock; }
    CAudioParamCollector* collector() const { return m_collector; }
    const CAudioParamInfo& info() const { return m_info; }
    const CString& name() const;
    const CAudioParamStorage& values() const { return m_values; }
    const CAudioParamStorage& defaults() const { return m_defaults; }
    const CAudioParamStorage& audioValues() const { return m_audioValues; }
    CAudioParamStorage& audioValuesForFold() { return m_audioValues; }
    CAudioParamChangeQueue& dueList() { return m_due; }
    CAudioParamListenerNode* listeners() const { return m_listeners; }
    CAudioParamRegistryLink* enumeratingRegistry() const { return m_registry; }

private:
    // The audio side, the registry and the bridges, for a change already applied to the values.
    void deliver(const CAudioParamChange& change, CAudioParamLock& lock,
                 const CAudioParamChangeContext& context, bool toRegistry);
    CAudioParamListenerNode* takeListenerNode();
    // addListener and addListenerApplied (appliedGroups: null to queue the current values).
    CAudioParamListenerNode* listen(CAudioParamChangeQueue* queue, CAudioParamStorage* storage,
                                    uint8_t* changed, int32_t group, int32_t element, int32_t* appliedGroups);
    void writeElementFromRow(int32_t group, int32_t element, CAudioParamLock& lock,
                             const CAudioParamChangeContext& context);
    // The steps of loadValues after the lock is taken. The whole storage (group -1) from the stored
    // form after its name; one group's stored values, read or taken from the load scope; those
    // values into the group and element asked for; one element past the defaults' elements
    // appended to every group.
    CError* loadAllGroups(CInputStream& reader, CAudioParamLock& own,
                          const CAudioParamChangeContext& context);
    CError* readGroupValues(const uint8_t* bytes, int32_t size, const CAudioParamChangeContext& context,
                            CAudioParamStorage& loaded);
    void applyLoadedGroup(CAudioParamStorage& loaded, int32_t group, int32_t element, bool truncate,
                          CAudioParamLock& own, const CAudioParamChangeContext& context);
    void appendLoadedElement(CAudioParamStorage& loaded, int32_t group, int32_t element, CAudioParamLock& own,
                             const CAudioParamChangeContext& context);

    platform::Lock m_lock;
    CAudioParamCollector* m_collector = nullptr;
    CAudioParamInfo m_info;
    const CString* m_name = nullptr;
    CAudioParamStorage m_values;
    CAudioParamStorage m_defaults;
    CArray<CAudioParamListenerNode*, 8> m_listenerBlocks;
    CAudioParamListenerNode* m_freeListeners = nullptr;
    CAudioParamListenerNode* m_listeners = nullptr;

public:
    // The collector's mark of the parameters it has listed as touched since it last folded (see
    // CAudioParamCollector::deliver); 0 is never a mark. Beside the due list's head, which a
    // delivery writes too: a block that delivers a change reads no line of the record for it alone.
    uint64_t m_touchMark = 0;

private:
    CAudioParamChangeQueue m_due;
    // After the due list, which the fold of its changes into these values reads first.
    CAudioParamStorage m_audioValues;
    CAudioParamRegistryLink* m_registry = nullptr;
    platform::Lock m_linkLock;
    CArray<CAudioParam*, 4> m_linked;
};

// The stored forms that groups' loads read while one preset is applied, kept for that time: a
// program applies each of its modes and styles to every group in turn, so a group's load meets the
// form the group before it read, and takes what that read instead of reading it again. The
// outermost application makes one on its stack and passes it on in the change context; what it
// kept is freed when it ends.
class CAudioParamLoadScope {
public:
    CAudioParamLoadScope() = default;
    CAudioParamLoadScope(const CAudioParamLoadScope&) = delete;
    CAudioParamLoadScope& operator=(const CAudioParamLoadScope&) = delete;
    ~CAudioParamLoadScope();

private:
    friend class CAudioParam;
    // Per parameter, the form its last load in the scope read and what it read.
    struct Form;
    Form* find(const CAudioParam* param) const;
    CArray<Form*, 16> m_forms;
};

} // namespace mqd
