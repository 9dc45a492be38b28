// The audio side's store of display data of one plug-in instance (tag "audio:viz-collector").
//
// It keeps the instance's viz items by name (the producing module's name), counts their listeners
// and switches "<item>-enable" to 1.0 when an item gets its first listener and to 0.0 when it
// loses its last, at the next processBlock, so a meter runs only while an editor shows it (on the
// audio thread one at a time, its parts built and linked at the ends of earlier blocks). It
// queues the records modules deliver per item (at most 1024, the oldest dropped) until an editor
// asks with "request-viz-data", and writes them into the reply. With "export-slot-param" naming a
// parameter it also publishes each channel group's records in one of the 48 process-wide export
// slots, names the slots, reads the slots its editors listen to, and brings the listener counts of
// other instances' editors back into its own items.
//
// Threads: processBlock and deliverData run on the audio thread; listener operations and the
// encoders on the editor's thread. Queues that one thread fills and another consumes are handed
// over whole under short locks or by atomic exchange, so the audio thread never waits for editor
// work: of the locks it shares with other threads (an export slot's, the export slot parameter's,
// the items') it only tries each, and what finds one busy is left for the
// next block, except a record for an export slot, which is dropped (the next follows soon).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/Interface/CAudioVizSlotManager.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CBridgeBase.h"
#include "Core/CLock.h"
#include "Core/CObject.h"
#include "Core/CNameIndex.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Audio/Params/CAudioParamChange.h"

namespace mqd {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizCollector;
class CAudioVizData;
class COutputStream;

struct CAudioVizItem {
    static constexpr int32_t kGroups = 8;
    CAudioVizCollector* collector = nullptr;
    const CString* name = nullptr;
    int32_t listenerCount = 0;
    int32_t exportListenerTotal = 0;
    int32_t exportListeners[kGroups] = {};
    // The item's "-enable" parameter, defined by the thread that first listens to the item, so
    // that the audio thread switching it finds it ready.
    CAudioParam* enableParam = nullptr;
    // A flag the audio thread set before the parameter's definition reached the audio side (-1:
    // none); it goes with the next block.
    int32_t pendingEnable = -1;
    // Where its switch-on from the audio thread stands, where the caller builds and links ahead
    // (see CAudioVizCollector::processBlock): kNone; kToBuild (named for the build of its parts);
    // kBuilt; kToLink (named for its re-wiring); kLinked (re-wired: its flag goes with the next
    // block). Audio thread only.
    enum Ahead : uint8_t { kNone, kToBuild, kBuilt, kToLink, kLinked };
    uint8_t ahead = kNone;
    // The blocks it has been named for so far (audio thread).
    uint8_t namedBlocks = 0;
};

class CAudioVizCollector : public CObject, public CBridgeBase {
public:
    using CObject::operator new;
    using CObject::operator delete;
    using Records = CArray<CAudioVizData*, 4, true>;

    static constexpr int32_t kGroups = CAudioVizItem::kGroups;
    static constexpr int32_t kMaxQueuedRecords = 1024;

    class CExportSlotParamListener : public CBridge {
    public:
        explicit CExportSlotParamListener(CAudioVizCollector* c) : collector(c) {}
        void notify(const void* record) override;
        CAudioVizCollector* collector;
    };
    class CNameParamListener : public CBridge {
    public:
        explicit CNameParamListener(CAudioVizCollector* c) : collector(c) {}
        void notify(const void* record) override;
        CAudioVizCollector* collector;
    };

    static CObject* create(CObjectClassRecord* record);
    ~CAudioVizCollector() override;
    CError* init() override;
    void release() override;

    // Defines the enable parameter of every item that has none yet (a host or editor thread: the
    // start of processing of an instance that exports, after the graph has made its meters'
    // items, and the host's calls when the audio thread asks for it). The audio thread never
    // defines one: a flag it sets for an item without a defined parameter waits until one of
    // these has defined it.
    void defineEnableParams();
    bool wantsEnableParams() const { return m_enableParamsWanted.load(std::memory_order_acquire); }
    // The item of that name, made on first use; the same name always gives the same item.
    CAudioVizItem* registerVizItem(const CString& name);
    // The same without waiting (audio thread): null when the item has to be made and another
    // thread holds the items' lock.
    CAudioVizItem* tryRegisterVizItem(const CString& name);
    // A listener of this instance's item comes or goes (applied at the next processBlock).
    void addListener(CAudioVizItem* item);
    void removeListener(CAudioVizItem* item);
    // A listener of an item of an export slot (0..47) comes or goes; other slots are ignored.
    void addSlotItemListener(int32_t slot, const CString& name);
    void removeSlotItemListener(int32_t slot, const CString& name);

    // Once per host processing call, before parameter changes are dispatched (audio thread).
    // With buildsAhead the caller builds and links a meter's parts at the end of a block
    // (takeBuildAhead, takeLinkAhead): a meter switched on from the audio thread is first named
    // for the build of its parts, then for its re-wiring, and its flag goes with the block after
    // that, which finds it linked already; the caller does each of these at the end of a quiet
    // block (one that ran from its plan, or would where plans are off: a block that walked the
    // graph has cost enough), or of any block once the name has waited kAheadWaitBlocks blocks.
    // One meter is named at a time, and every meter waiting is built before any is linked.
    void processBlock(bool buildsAhead = false);
    static constexpr int32_t kAheadWaitBlocks = 16;
    // The enable parameter of the meter whose parts are to be built now, at the end of this block
    // (null: none, or not in this block: `quiet` says whether the block was). Taken, the meter
    // counts as built.
    const void* takeBuildAhead(bool quiet);
    // The same for the meter to be re-wired now: the change of its flag that the next block
    // brings (its values the collector's), for the graph to take ahead (linkAheadFor).
    const void* takeLinkAhead(bool quiet, CAudioParamChange& change);
    // Whether a meter is named for its build or re-wiring (audio thread).
    bool namesAhead() const { return m_named != nullptr; }
    // A record for an item (ownership passes); its time and channel group (0..7) are set. A
    // record of another group is dropped.
    void deliverData(CAudioVizItem* item, CAudioVizData* data);
    // The payload of one "viz-data" reply (editor thread).
    CError* encodeVizData(COutputStream& stream);
    // One viz item block: u32 count, the name, then per record u32 kind, u32 length, body.
    CError* encodeVizItem(COutputStream& stream, const CString& name, const Records& records);
    // A block of one record taken from an export slot.
    CError* encodeSlotRecord(COutputStream& stream, const CString& name, const CAudioVizData& record);
    // The "export-slot-names" payload (u32 0 with export off).
    CError* encodeExportSlotNames(COutputStream& stream);
    // Drops every queued record (and the data of the claimed export slots).
    void clearVizData();
    // Claims and releases export slots as the export slot parameter chooses them. On the audio
    // thread a group whose lock is busy is left as it is (or, its old slot released, with its new
    // slot still to be claimed) and the next block tries again.
    void updateExportSlots();
    // Rebuilds the names of this instance's slots; without wait it only tries the parameters'
    // locks and leaves the names to the next encoding when one is taken.
    void onExportSlotParamChange(bool wait = true);

    // --- For callers and tests --------------------------------------------------------------
    bool exportsEnabled() const { return m_slotManager != nullptr; }
    CAudioVizSlotManager* slotManager() const { return m_slotManager; }
    int32_t instanceNumber() const { return m_instanceNumber; }
    int32_t exportSlotOfGroup(int32_t g) const { return g >= 0 && g < kGroups ? m_exportSlot[g] : -1; }
    int32_t boundSlotCount() const { return m_boundSlots; }
    bool isGroupBound(int32_t g) const { return g >= 0 && g < kGroups && m_exportRecord[g] != nullptr; }
    // Records queued for the item of that name (while no delivery runs).
    int32_t queuedCount(const CString& name);
    // The lock that making an item takes (a test holds it to stand for a thread making one).
    CLock& itemLock() { return m_itemLock; }
    CAudioEnv* environment() const { return m_env; }

private:
    struct PendingChange {
        CAudioVizItem* item;
        int32_t delta;
    };
    struct SlotDelta {
        int32_t slot;
        int32_t delta;
    };
    // The records of each item since the last encoding. The map lives in the block allocator and
    // is kept between encodings (its items emptied, their nodes kept), so that the audio thread's
    // deliveries make no new map and, once each item has a node, no new node.
    struct DataMap : CBlockAllocated {
        CSortedMap<CAudioVizItem*, Records> items;
    };
    using SlotDeltas = CArray<SlotDelta, 2>;

    // The listener-count rule; with a group >= 0 the export counts of that group change too.
    void applyListenerDelta(CAudioVizItem* item, int32_t delta, int32_t group);
    void setEnable(CAudioVizItem* item, double value);
    // Keeps an item's flag for the next block (audio thread).
    void enableLater(CAudioVizItem* item, double value);
    CAudioVizItem* findOrMakeItem(const CString& name, bool wait);
    // The slot numbers the parameter chooses per group; without wait false, and nothing read,
    // when another thread holds the parameter's lock.
    bool readSlotIndices(int32_t (&slots)[kGroups], bool wait = true);
    // A listener delta of group g's slot for the item of that name; with tryOnly it is carried to
    // the next block when the item cannot be made without waiting (see m_carriedDeltas).
    void applySlotDelta(int32_t g, const CString& name, int32_t delta, bool tryOnly);
    void applyCarriedDeltas(int32_t g, bool tryOnly);
    // Takes group g's slot listeners back out of the items and gives the slot back; with tryOnly
    // false, and nothing changed, when the slot's lock is busy.
    bool unbindGroup(int32_t g, bool tryOnly);
    double runningTime();
    void releaseBoundSlots(bool clearNames);

    CAudioVizSlotManager* m_slotManager = nullptr;
    int32_t m_namesVersionSeen = -1;
    CAudioParamDef* m_enableDef = nullptr;
    int32_t m_exportSlot[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CAudioVizSlot* m_exportRecord[kGroups] = {};
    int32_t m_boundSlots = 0;
    // Per group, the deltas of its slot's listener counts not yet applied to the items: the audio
    // thread could not make their item without waiting, or an earlier delta of the same name
    // waits already (so they apply in order). Applied first at the next block; dropped when the
    // group leaves its slot. Audio thread only.
    CAudioVizSlot::DeltaMap* m_carriedDeltas[kGroups] = {};
    // Bit g: group g has released its old slot but could not claim the new one yet (its lock was
    // busy); the next update claims it even though the slot number has not changed.
    uint32_t m_claimLater = 0;
    // Raised by the export slot parameter's listener and by an update that left work for later;
    // the audio thread takes it with an exchange, without a lock.
    std::atomic<bool> m_exportChanged{false};
    CLock m_flagLock;
    bool m_namesPending = false;
    int32_t m_instanceNumber = 0;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_paramCollector = nullptr;
    // Listener changes cross to the audio thread without a lock it could wait on: the editor's
    // threads add them under m_listenerLock (which only they take) to the list in m_pendingChanges,
    // taken out of the slot while they add; the audio thread takes the whole list with one exchange
    // and gives it back emptied through m_spareChanges.
    struct PendingList : CBlockAllocated {
        CArray<PendingChange, 2> items;
    };
    CLock m_listenerLock;
    std::atomic<PendingList*> m_pendingChanges{nullptr};
    std::atomic<PendingList*> m_spareChanges{nullptr};
    CLock m_itemLock;
    CSortedMap<CString, CAudioVizItem> m_items;
    // The items by name, read without the lock (a meter built on the audio thread finds the item
    // of its name, which the meters of other groups registered before).
    CNameIndex<CAudioVizItem*> m_itemIndex;
    // The items whose flag waits for the next block (audio thread), and the list being retried.
    CArray<CAudioVizItem*, 8> m_enableLater;
    CArray<CAudioVizItem*, 8> m_enableRetry;
    // Meters the audio thread has switched on in this block. Switching one on where the caller
    // does not build ahead builds and links its parts in that processing call, so an editor that
    // shows several at once has them switched on one a block, and no single call builds or links
    // them all.
    int32_t m_switchedOn = 0;
    static constexpr int32_t kSwitchOnsPerBlock = 1;
    // Whether this block's caller builds ahead, and the meter named for its build or re-wiring
    // (one at a time, kept from block to block until the caller takes it).
    bool m_buildsAhead = false;
    CAudioVizItem* m_named = nullptr;
    // Names the item for its next step ahead (the audio thread switching it on); false when
    // another is named.
    bool nameAhead(CAudioVizItem* item);
    const void* takeNamed(uint8_t stage, bool quiet);
    // The item's enable parameter, defined (see CAudioVizItem::enableParam); host and editor
    // threads only.
    CAudioParam* enableParamOf(CAudioVizItem* item);
    // Raised by the audio thread for a flag whose parameter is still to be defined.
    std::atomic<bool> m_enableParamsWanted{false};
    // The records delivered since the last encoding, in a map that crosses between the audio
    // thread and the encoding thread without a lock: the audio thread takes it out of the slot for
    // each record and puts it back, the encoding takes it with one exchange and gives it back
    // emptied as the spare.
    std::atomic<DataMap*> m_queued{nullptr};
    std::atomic<DataMap*> m_spareQueued{nullptr};
    CLock m_exportListenerLock;
    CSortedMap<CString, SlotDeltas>* m_pendingExport = nullptr;
    CSortedMap<CString, SlotDeltas> m_exportListeners;
    CExportSlotParamListener* m_exportSlotListener = nullptr;
    CAudioParam* m_exportSlotParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParam* m_instanceNameParam = nullptr;
    CNameParamListener* m_groupNamesListener = nullptr;
    CNameParamListener* m_instanceNameListener = nullptr;
};

} // namespace mqd
