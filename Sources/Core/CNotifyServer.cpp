/*
 * Delivers named events to the listeners registered under a sender's full name. An event name
 * leads to an event record, whose sorted map leads from the sender to its listeners. A dispatch
 * first walks those listeners, posting to the ones owned by other threads and collecting its own
 * thread's, and only then calls the collected handlers. The collected lists stay on the event
 * record's stack, so that removeListener can strike out calls still to come. A process-wide
 * registry finds servers by tree id, and a reference count keeps a found server alive while it is
 * used.
 */
#include "Core/CNotifyServer.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CPermanent.h"
#include "Platform/Thread.h"

namespace mqd {

namespace {

// One lock covers the counter and the map, so an id is taken and its server entered in a single
// step. The constructor increments before it reads, so the first tree gets id 1.
struct ServerRegistry {
    platform::Lock lock;
    int32_t lastTreeId = 0;
    CSortedMap<int32_t, CNotifyServer*> servers;
};

ServerRegistry& registry() {
    static CPermanent<ServerRegistry> r;
    return *r;
}

} // namespace

void* CNotifyServer::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}
void CNotifyServer::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}
void* CNotifyServer::EventRecord::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}
void CNotifyServer::EventRecord::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

// A dispatch takes its own record off the stack when it ends; this frees whatever is still there,
// since the stack holds plain pointers that free nothing themselves.
CNotifyServer::EventRecord::~EventRecord() {
    while (!stack.isEmpty()) {
        DispatchRecord* d = stack.last();
        stack.removeAt(stack.count() - 1);
        delete d;
    }
}

CNotifyServer::CNotifyServer() {
    ServerRegistry& r = registry();
    platform::LockGuard g(r.lock);
    m_treeId = ++r.lastTreeId;
    r.servers.set(m_treeId, this);
    m_registered = true;
}

CNotifyServer::~CNotifyServer() {
    // Event records free their dispatch records, senders and listeners with themselves.
    m_events.clear();
}

// The registry entry goes before the reference. While the entry exists the owner's reference is
// still held, so acquire, which works under the same lock, can never pick up a server whose count
// has reached zero.
void CNotifyServer::destroy() {
    if (m_registered) {
        ServerRegistry& r = registry();
        platform::LockGuard g(r.lock);
        CSortedMap<int32_t, CNotifyServer*>::Node* n = r.servers.find(m_treeId);
        if (n && n->value == this) r.servers.erase(n);
        m_registered = false;
    }
    releaseRef();
}

// The thread that drops the last reference deletes the server. The acquire-release order makes the
// other threads' earlier writes to the server visible to that thread before the destructor runs.
void CNotifyServer::releaseRef() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CNotifyServer* CNotifyServer::acquire(int32_t treeId) {
    ServerRegistry& r = registry();
    platform::LockGuard g(r.lock);
    CSortedMap<int32_t, CNotifyServer*>::Node* n = r.servers.find(treeId);
    if (n == nullptr) return nullptr;
    n->value->addRef();
    return n->value;
}

CError* CNotifyServer::dispatchToTree(int32_t treeId, const CString& senderFullName, const CString& eventName,
                                      CAttrMap& attributes) {
    // This reference spans the dispatch: if the owner calls destroy meanwhile, the server lives on
    // until the releaseRef below.
    CNotifyServer* server = acquire(treeId);
    if (server == nullptr) return nullptr;
    CError* e = server->dispatchEvent(senderFullName, eventName, attributes, true);
    server->releaseRef();
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

int32_t CNotifyServer::lastTreeId() {
    ServerRegistry& r = registry();
    platform::LockGuard g(r.lock);
    return r.lastTreeId;
}

int32_t CNotifyServer::takeListenerId() {
    platform::LockGuard g(m_idLock);
    return m_nextListenerId++;
}

CNotifyServer::EventRecord* CNotifyServer::findEvent(const CString& eventName, bool insert) {
    // Event records are never removed while the server lives, so the record can be used after
    // the event-map lock is released.
    platform::LockGuard g(m_eventMapLock);
    if (!insert) {
        auto* n = m_events.find(eventName);
        return n ? n->value.get() : nullptr;
    }
    auto* n = m_events.findOrInsert(eventName);
    // A name seen for the first time has an empty pointer here. The record is allocated on its
    // own, so callers can keep its plain address while the map takes in other names.
    if (!n->value) n->value.reset(new EventRecord());
    return n->value.get();
}

// A listener has one handler per sender and event: registering it again replaces the entry and the
// handler name instead of adding a second call. A dispatch that has already collected its calls
// does not pick up the new registration.
void CNotifyServer::addListener(CObject* listener, const CEventHandlerEntry& entry,
                                const CString& handlerName, const CString& senderFullName,
                                const CString& eventName) {
    EventRecord* ev = findEvent(eventName, true);
    platform::LockGuard g(ev->lock);
    SenderRecord& sender = ev->senders.findOrInsert(senderFullName)->value;
    ListenerRecord& rec = sender.findOrInsert(listener)->value;
    rec.entry = entry;
    rec.handlerName.assign(handlerName);
}

void CNotifyServer::removeListener(CObject* listener, const CString& senderFullName,
                                   const CString& eventName) {
    EventRecord* ev = findEvent(eventName, false);
    if (ev == nullptr) return;
    platform::LockGuard g(ev->lock);
    auto* senderNode = ev->senders.find(senderFullName);
    if (senderNode == nullptr) return;
    auto* listenerNode = senderNode->value.find(listener);
    if (listenerNode == nullptr) return;
    const CEventHandlerEntry removed = listenerNode->value.entry;
    // Dispatches in progress must not call this listener any more.
    for (DispatchRecord* d : ev->stack) {
        // Entries before next have been called or are being called, so the search starts at next.
        // Removing only from there on also keeps next valid: with four entries and next at 2,
        // dropping entry 3 leaves entry 2 as the next call.
        int32_t i = d->next;
        while (i < d->entries.count()) {
            const DispatchEntry& de = d->entries.at(i);
            if (de.listener == listener && de.entry.sameHandler(removed))
                d->entries.removeAt(i);
            else
                i++;
        }
    }
    senderNode->value.erase(listenerNode);
    // An empty sender record goes, but the event record stays, because other callers may hold its
    // address without the event-map lock.
    if (senderNode->value.isEmpty()) ev->senders.erase(senderNode);
}

CError* CNotifyServer::dispatchEvent(const CString& senderFullName, const CString& eventName,
                                     CAttrMap& attributes, bool post) {
    EventRecord* ev = findEvent(eventName, false);
    if (ev == nullptr) return nullptr;
    // The caller's list is changed from here on, even if the sender turns out to have no
    // listeners; an event name that was never registered leaves it untouched.
    attributes.get("sender").setFromText(senderFullName);
    attributes.get("event-name").setFromText(eventName);

    platform::LockGuard g(ev->lock);
    auto* senderNode = ev->senders.find(senderFullName);
    if (senderNode == nullptr) return nullptr;
    const platform::ThreadId self = platform::currentThreadId();
    DispatchRecord* record = new DispatchRecord();
    ev->stack.append(record);
    CError* error = nullptr;

    // This walk ends before the first handler is called. A handler may erase listeners or the
    // whole sender node, which would pull the map out from under the iterator.
    for (auto it = senderNode->value.first(); it; ++it) {
        CObject* listener = it.key();
        platform::ThreadId ownerThread = 0;
        CObjectEventBridge* bridge = nullptr;
        if (CObject::findThreadOwner(listener, &ownerThread, &bridge) == nullptr)
            continue; // no thread owner: the listener gets nothing
        // The three listener attributes are overwritten for each posted listener, so the list
        // holds the right values only during that listener's postEvent. A failed post ends the
        // walk, and the collected handlers are then not called at all.
        if (post || ownerThread != self) {
            attributes.get("listener").setFromText(listener->fullName());
            attributes.get("listener-id").setInt(listener->listenerId());
            attributes.get("listener-proc").setFromText(it.value().handlerName);
            if (bridge == nullptr) continue;
            if (CError* e = bridge->postEvent(attributes)) {
                error = MQD_ANNOTATE(e, CString::emptyString);
                break;
            }
        } else {
            record->entries.append(DispatchEntry{listener, it.value().entry});
        }
    }

    // Calls; the count and the next index are read afresh after each call, because a handler may
    // remove listeners of this event (removeListener drops their entries).
    while (error == nullptr && record->next < record->entries.count()) {
        // The entry is copied and next moved on before the call, because the handler may remove
        // entries from this array or fire the same event again. The first error ends the loop,
        // leaving later listeners uncalled.
        const DispatchEntry de = record->entries.at(record->next);
        record->next++;
        if (CError* e = de.entry.call(de.listener, attributes)) error = MQD_ANNOTATE(e, CString::emptyString);
    }

    int32_t at = ev->stack.indexOf(record);
    if (at >= 0) ev->stack.removeAt(at);
    delete record;
    return error;
}

int32_t CNotifyServer::listenerCount(const CString& senderFullName, const CString& eventName) {
    EventRecord* ev = findEvent(eventName, false);
    if (ev == nullptr) return 0;
    platform::LockGuard g(ev->lock);
    auto* senderNode = ev->senders.find(senderFullName);
    return senderNode ? senderNode->value.count() : 0;
}

// The event lock is held for a whole dispatch, so a call from another thread waits until it is
// over. A count above 0 is therefore seen from inside a handler, and nested dispatches of the same
// event each add one.
int32_t CNotifyServer::dispatchDepth(const CString& eventName) {
    EventRecord* ev = findEvent(eventName, false);
    if (ev == nullptr) return 0;
    platform::LockGuard g(ev->lock);
    return ev->stack.count();
}

} // namespace mqd
