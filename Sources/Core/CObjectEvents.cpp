// CObject: listening, firing, running and bubbling events.
#include "Core/CObject.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"

namespace mqd {

// Looks handlerName up in this object's own handler table and keeps a copy of the entry twice: in
// m_listens and, when there is one, in the notify server. The sender is only a name here and is
// not looked up. An unknown handler name leaves both places untouched.
void CObject::listenObject(const CString& senderFullName, const CString& eventName,
                           const CString& handlerName) {
    auto* h = m_eventHandlers ? m_eventHandlers->find(handlerName) : nullptr;
    if (h == nullptr) {
        CString shown(handlerName);
        shown.toNarrow();
        writeTraceLineFor(m_fullName, "Event handler '%s' not found in listenObject().", shown.narrowText());
        return;
    }
    const CEventHandlerEntry entry = h->value;
    // There is one entry per sender and event, so listening again to the same pair replaces the
    // handler kept here.
    m_listens.findOrInsert(senderFullName)->value.set(eventName, entry);
    if (m_notifyServer) m_notifyServer->addListener(this, entry, handlerName, senderFullName, eventName);
}

// A pair that is not in m_listens returns early, and the notify server is then not told.
void CObject::unlistenObject(const CString& senderFullName, const CString& eventName) {
    auto* sender = m_listens.find(senderFullName);
    if (sender == nullptr) return;
    auto* ev = sender->value.find(eventName);
    if (ev == nullptr) return;
    sender->value.erase(ev);
    // A sender stays in m_listens only while it has at least one event.
    if (sender->value.isEmpty()) m_listens.erase(sender);
    if (m_notifyServer) m_notifyServer->removeListener(this, senderFullName, eventName);
}

// Without a notify server the event is dropped and null comes back, so a null result does not show
// that a handler ran.
CError* CObject::fireEvent(const CString& eventName, CAttrMap& attributes, bool post) {
    if (m_notifyServer == nullptr) return nullptr;
    if (CError* e = m_notifyServer->dispatchEvent(m_fullName, eventName, attributes, post))
        return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::fireEvent(const CString& eventName, bool post) {
    if (m_notifyServer == nullptr) return nullptr;
    CAttrMap list;
    if (CError* e = m_notifyServer->dispatchEvent(m_fullName, eventName, list, post))
        return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

// Climbs from the object itself past thread-neutral ones to the first that is tied to a thread. If
// there is none, the result is null and the outputs are not written, so callers set them
// beforehand.
CObject* CObject::findThreadOwner(CObject* object, platform::ThreadId* threadId,
                                  CObjectEventBridge** bridge) {
    CObject* o = object;
    while (o != nullptr && o->m_threadNeutral)
        o = o->m_parent;
    if (o != nullptr) {
        if (threadId) *threadId = o->m_threadId;
        if (bridge) *bridge = o->m_eventBridge;
    }
    return o;
}

int32_t CObject::getTreeId() const {
    return m_notifyServer ? m_notifyServer->treeId() : 0;
}

CError* CObject::runEvent(const CString& eventName, CAttrMap& attributes) {
    auto* h = m_eventHandlers ? m_eventHandlers->find(eventName) : nullptr;
    // A missing handler is an error here, whereas bubbleEvent passes over objects without one.
    if (h == nullptr)
        return MQD_ERROR(m_fullName, "@mqdstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", eventName);
    // A copy: the handler may change this object's handler map.
    const CEventHandlerEntry entry = h->value;
    if (CError* e = entry.call(this, attributes)) return MQD_ANNOTATE(e, m_fullName);
    return nullptr;
}

CError* CObject::runEvent(const CString& eventName) {
    CAttrMap list;
    return runEvent(eventName, list); // annotated there
}

void CObject::runEventBridged(CObject* object, const CString& sender, const CString& handlerName,
                              CAttrMap& attributes) {
    CObjectEventBridge* bridge = nullptr;
    // The order of the tests matters: findThreadOwner fills bridge before the last test reads it.
    if (object == nullptr || findThreadOwner(object, nullptr, &bridge) == nullptr || bridge == nullptr)
        return;
    attributes.setText("sender", sender);
    attributes.setText("listener", object->m_fullName);
    attributes.setInt("listener-id", object->m_listenerId);
    attributes.setText("listener-proc", handlerName);
    // There is no result to carry the error, so it is logged and deleted here.
    if (CError* e = bridge->postEvent(attributes)) CError::logAndDelete(e);
}

// Handling does not end the climb: every ancestor with a handler for the event is called, and an
// error from one is logged without stopping the rest.
void CObject::bubbleEvent(CObject* object, const CString& sender, const CString& eventName,
                          CAttrMap& attributes) {
    for (CObject* o = object; o != nullptr; o = o->m_parent) {
        auto* h = o->m_eventHandlers ? o->m_eventHandlers->find(eventName) : nullptr;
        if (h == nullptr) continue;
        // Set again for each object, because all handlers share one list and an earlier one may
        // have changed these entries.
        attributes.setText("sender", sender);
        attributes.setText("event-name", eventName);
        attributes.setText("listener", o->m_fullName);
        attributes.setInt("listener-id", o->m_listenerId);
        attributes.setText("listener-proc", eventName);
        const CEventHandlerEntry entry = h->value;
        if (CError* e = entry.call(o, attributes)) CError::logAndDelete(MQD_ANNOTATE(e, o->m_fullName));
    }
}

// The "sender" text names the object to destroy. If it is no longer found, there is nothing to do
// and that counts as success.
CError* CObject::onReleaseChildBridged(CAttrMap& attributes) {
    CObject* target = findObject(attributes.getString("sender"));
    if (target == nullptr) return nullptr;
    destroyTree(target);
    return nullptr;
}

} // namespace mqd
