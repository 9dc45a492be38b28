// Bridges: observer links from objects to things that change.
//
// A bridge base (the changing side: an application-data store, a parameter registry, a collector)
// files bridges (the observing side) by an int64 key and, when the item of a key changes, calls
// every bridge of that key synchronously on the changing thread, under the base's lock. Either end
// may be destroyed first: a process-wide registry of live bases, split into 64 slots with a lock
// each, keeps a bridge from calling into a base that is gone, and a base that is destroyed cuts
// its bridges loose.
//
// Lock order: bridge lock, then the pool lock of a base's slot, then the base lock.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CSortedMap.h"
#include "Platform/Lock.h"

namespace mqd {

class CBridge;

// What a base passes to its bridges: first word the base's own (for example the origin of the
// change), second word the key of the changed item; a base may append fields of its own.
struct CBridgeNotification {
    void* origin;
    int64_t key;
};

class CBridgeBase : public CCheckedObject {
public:
    static constexpr int32_t kPoolSlots = 64;

    // Registers the base as alive.
    CBridgeBase();
    // Takes the base out of the live set, then cuts every filed bridge loose (its base becomes
    // null); the bridges are neither notified nor freed.
    ~CBridgeBase() override;
    CBridgeBase(const CBridgeBase&) = delete;
    CBridgeBase& operator=(const CBridgeBase&) = delete;

    // The key under which a bridge attached with `key` is filed. The base keeps it unchanged.
    virtual int64_t resolveKey(int64_t key);

    // Calls every bridge filed under the record's key (0 for a null record), in ascending address
    // order, with the record. A bridge that a notify detaches or destroys is not called after.
    void notifyBridges(const void* record);

    // Files the bridge out of the key's set (used by CBridge).
    void removeBridge(CBridge* bridge, int64_t key);

    // Bridges filed under a key, and keys with bridges; for tests and diagnostics.
    int32_t bridgeCount(int64_t key);
    int32_t keyCount();

    // The pool slot of a base address, and whether a base is alive.
    static int32_t slotOf(const CBridgeBase* base);
    static bool isAlive(const CBridgeBase* base);

private:
    friend class CBridge;
    // With the pool lock of the base's slot held: whether the base is in the live set.
    static bool isAliveLocked(const CBridgeBase* base);
    static platform::Lock& poolLock(const CBridgeBase* base);
    void fileBridge(CBridge* bridge, int64_t key);

    platform::Lock m_lock;
    CSortedMap<int64_t, CSortedSet<CBridge*>> m_bridges;
};

} // namespace mqd
