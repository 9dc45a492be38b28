/*
 * Gives the creating thread an event queue, registers both as thread owner, and turns an attribute
 * list posted to that queue into a call on the listener it names. A constructor cannot return an
 * error, so init reports a queue that came up without a target.
 */
#include "Core/CStdEventBridge.h"

#include "Core/CUIEventBridge.h"

namespace mqd {

CStdEventBridge::CStdEventBridge() {
    m_uiEventBridge = new CUIEventBridge(this);
    setThreadOwner(platform::currentThreadId(), m_uiEventBridge);
}

CStdEventBridge::~CStdEventBridge() {
    // The queue goes first: events not yet run are dropped with it.
    delete m_uiEventBridge;
    m_uiEventBridge = nullptr;
    // Keeps the recorded thread id and clears the owner's pointer to the queue just deleted.
    setThreadOwner(threadId(), nullptr);
}

CObject* CStdEventBridge::create(CObjectClassRecord* record) {
    CStdEventBridge* o = new CStdEventBridge();
    o->setClassRecord(record);
    return o;
}

CError* CStdEventBridge::init() {
    if (m_uiEventBridge->target() == 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CStdEventBridge_init_NoBridgeWindow Unable to create the event bridge of "
                         "this thread (error %1).",
                         CString::fromInt(m_uiEventBridge->creationError()));
    return CObject::init();
}

CError* CStdEventBridge::handleEvent(CAttrMap& attributes) {
    const CString listenerName(attributes.getString("listener"));
    CObject* listener = findObject(listenerName);
    // A missing listener is an expected outcome, not an error; a failing procedure is passed up
    // annotated.
    if (listener == nullptr) return nullptr;
    if (attributes.getInt("listener-id") != listener->listenerId()) return nullptr;
    const CString proc(attributes.getString("listener-proc"));
    if (CError* e = listener->runEvent(proc, attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
