#include "Audio/Interface/CAudioInterfaceClientConnector.h"

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObjectEventBridge.h"

namespace mqd {

CAudioInterfaceClientConnector::~CAudioInterfaceClientConnector() {
    delete m_queue;
}

void CAudioInterfaceClientConnector::setupClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(
        CString("process-base-data"),
        eventThunk<CAudioInterfaceClientConnector, &CAudioInterfaceClientConnector::onProcessBaseData>);
}

CError* CAudioInterfaceClientConnector::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    listenObject(fullName(), CString("process-base-data-proxy"), CString("process-base-data"));
    return nullptr;
}

void CAudioInterfaceClientConnector::setClient(CAudioInterfaceClient* client) {
    CLockGuard guard(m_linkLock);
    m_client = client;
}

int32_t CAudioInterfaceClientConnector::queuedCount() {
    CLockGuard guard(m_queueLock);
    return m_queue ? m_queue->count() : 0;
}

void CAudioInterfaceClientConnector::queueBaseData(CByteBuffer& message) {
    if (appendBaseData(message)) deliverBaseData();
}

bool CAudioInterfaceClientConnector::appendBaseData(CByteBuffer& message) {
    {
        CLockGuard guard(m_queueLock);
        if (m_queue == nullptr) m_queue = new Queue();
        auto* entry = new CByteBuffer();
        entry->swap(message);
        m_queue->append(entry);
    }
    // From a thread other than the editor's the event is posted straight to the editor's event
    // bridge, as the notification server would post it, but without entering the server's event
    // lock: a drain on the editor's thread holds that lock while client handlers run, and an
    // audio or host thread must never wait for them.
    platform::ThreadId owner = 0;
    CObjectEventBridge* bridge = nullptr;
    if (findThreadOwner(this, &owner, &bridge) == nullptr || owner == platform::currentThreadId())
        return true;
    if (bridge == nullptr) return false;
    CAttrMap list;
    list.setText("sender", fullName());
    list.setText("event-name", CString("process-base-data-proxy"));
    list.setText("listener", fullName());
    list.setInt("listener-id", listenerId());
    list.setText("listener-proc", CString("process-base-data"));
    if (CError* e = bridge->postEvent(list)) CError::logAndDelete(e);
    return false;
}

void CAudioInterfaceClientConnector::deliverBaseData() {
    if (CError* e = fireEvent(CString("process-base-data-proxy"), false)) CError::logAndDelete(e);
}

CError* CAudioInterfaceClientConnector::onProcessBaseData() {
    Queue* taken;
    {
        CLockGuard guard(m_queueLock);
        taken = m_queue;
        m_queue = nullptr;
    }
    if (taken == nullptr) return nullptr;
    CError* error = nullptr;
    {
        CLockGuard link(m_linkLock);
        if (m_client == nullptr) {
            error = MQD_ERROR(fullName(), "@mqdstr_CAudioInterfaceClientConnector_onProcessBaseData_"
                                          "NoClientObject No client object defined.");
        } else {
            CLockGuard dispatch(m_client->dispatchLock());
            for (CByteBuffer* message : *taken) {
                CMemoryReader reader(message->data(), message->size());
                // A message that fails is logged and costs only itself: the messages behind it in
                // the batch are independent updates and still reach the client.
                if (CError* e = m_client->dispatchMessage(reader))
                    CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
            }
        }
    }
    delete taken;
    return error;
}

} // namespace mqd
