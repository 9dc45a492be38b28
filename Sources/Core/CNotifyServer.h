// Notification server: the registry of event listeners of one object tree.
//
// A listener registers for (sender full name, event name) with one of its class's event handlers.
// Registrations go by the sender's name, not its identity: they hold while the sender is destroyed
// and made again. A dispatch calls the listeners of the firing sender in ascending order of their
// addresses; listeners owned by another thread (or all of them, with the post flag) get the event
// posted through their thread owner's event bridge instead, with "listener", "listener-id" and
// "listener-proc" written into the list.
//
// Locks: the process-wide registry lock (tree ids), the server's id lock, its event-map lock
// (never held while an event lock is taken) and one lock per event, held for a whole dispatch of
// that event. The locks re-enter, so handlers may fire events and change listeners freely.
//
// Servers are counted: the root that owns one holds a reference, and code on another thread that
// knows only a tree id takes one for the time of its dispatch (dispatchToTree), so that the
// registry lock is never held while an event lock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Platform/Lock.h"

namespace mqd {

class CObject;
class CError;

class CNotifyServer {
public:
    // A new server with the next tree id, registered.
    CNotifyServer();
    CNotifyServer(const CNotifyServer&) = delete;
    CNotifyServer& operator=(const CNotifyServer&) = delete;

    // The owner's end of the server: takes it out of the registry and drops the owner's
    // reference.
    void destroy();

    // A counted reference to the live server of that tree id, or null; release with releaseRef.
    static CNotifyServer* acquire(int32_t treeId);
    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void releaseRef();

    // Dispatch from a thread that knows only the tree id: looks the server up under the registry
    // lock, releases the lock, dispatches with the post flag set. Success when the tree is gone.
    static CError* dispatchToTree(int32_t treeId, const CString& senderFullName, const CString& eventName,
                                  CAttrMap& attributes);

    int32_t treeId() const { return m_treeId; }
    // The next listener id of the tree (0 for the first object, the root).
    int32_t takeListenerId();

    void addListener(CObject* listener, const CEventHandlerEntry& entry, const CString& handlerName,
                     const CString& senderFullName, const CString& eventName);
    void removeListener(CObject* listener, const CString& senderFullName, const CString& eventName);
    CError* dispatchEvent(const CString& senderFullName, const CString& eventName, CAttrMap& attributes,
                          bool post);

    // Inspection for tests: listeners of (sender, event), and dispatches of the event in progress.
    int32_t listenerCount(const CString& senderFullName, const CString& eventName);
    int32_t dispatchDepth(const CString& eventName);
    // Last tree id handed out in the process.
    static int32_t lastTreeId();

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

private:
    struct ListenerRecord {
        CEventHandlerEntry entry;
        CString handlerName;
    };
    using SenderRecord = CSortedMap<CObject*, ListenerRecord>;
    struct DispatchEntry {
        CObject* listener;
        CEventHandlerEntry entry;
    };
    struct DispatchRecord {
        CArray<DispatchEntry, 16> entries;
        int32_t next = 0;
        static void* operator new(std::size_t size) { return CBlockAllocator::allocate(size); }
        static void operator delete(void* block) noexcept { CBlockAllocator::free(block); }
    };
    struct EventRecord {
        platform::Lock lock;
        CSortedMap<CString, SenderRecord> senders;
        CArray<DispatchRecord*, 4> stack;
        ~EventRecord();
        static void* operator new(std::size_t size);
        static void operator delete(void* block) noexcept;
    };

    ~CNotifyServer();
    EventRecord* findEvent(const CString& eventName, bool insert);

    int32_t m_treeId = 0;
    platform::Lock m_idLock;
    int32_t m_nextListenerId = 0;
    platform::Lock m_eventMapLock;
    CSortedMap<CString, std::unique_ptr<EventRecord>> m_events;
    std::atomic<int32_t> m_refs{1};
    bool m_registered = false;
};

} // namespace mqd
