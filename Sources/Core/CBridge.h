// The observing end of a bridge (see CBridgeBase.h). An owner builds its bridge detached,
// attaches it when it learns what to watch and detaches it (attach with a null base) in its
// release step. Destroying a bridge files it out of a base that is still alive.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Platform/Lock.h"

namespace mqd {

class CBridgeBase;

class CBridge : public CCheckedObject {
public:
    CBridge() = default;
    ~CBridge() override;
    CBridge(const CBridge&) = delete;
    CBridge& operator=(const CBridge&) = delete;

    // Moves the bridge from its current base to `base` under `key`; a null base only detaches.
    // A base that is not alive files the bridge nowhere (it stays detached).
    static void attach(CBridge* bridge, CBridgeBase* base, int64_t key);

    // Called by the base for every change under the bridge's key, on the changing thread with the
    // base's lock held. The record may be null.
    virtual void notify(const void* record) = 0;

    // The base the bridge is filed in (null when detached) and its filing key.
    CBridgeBase* base();
    int64_t key();

private:
    friend class CBridgeBase;
    // Leaves the current base; with the bridge lock held (it may be released and taken again
    // while a base that is being destroyed finishes with this bridge).
    void leaveBaseLocked();

    platform::Lock m_lock;
    CBridgeBase* m_base = nullptr;
    int64_t m_key = 0;
};

// A bridge that acts on an owner, which the owner sets to itself when it builds the bridge.
template <class T> class COwnedBridge : public CBridge {
public:
    T* owner = nullptr;
};

// A bridge that its owner attaches to an application-data store under a record key.
template <class T> class CApplicationDataBridge : public COwnedBridge<T> {};

} // namespace mqd
