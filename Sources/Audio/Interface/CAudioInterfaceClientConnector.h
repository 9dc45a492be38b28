// The editor's end of the message transport (no tag of its own: a binding derives from it and
// registers setupClass for its tag). Client messages go to the base at once through the binding's
// send; base messages are queued here by queueBaseData, from any thread, and each queued message
// fires "process-base-data-proxy" on this connector. The connector listens to that event itself
// with its handler "process-base-data", so the notification server runs the drain at once on the
// editor's thread and posts it there from any other thread; one drain takes the whole queue.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CLock.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioInterfaceClient;

class CAudioInterfaceClientConnector : public CObject {
public:
    using Queue = CArray<CByteBuffer*, 4, true>;

    ~CAudioInterfaceClientConnector() override;

    // Class set-up of a binding's tag: the base handler and "process-base-data".
    static void setupClass(CObjectClassRecord* record);

    // CObject::init, then listens to "process-base-data-proxy" on itself.
    CError* init() override;

    // Delivers a client message to the base; true when the base handled it without error.
    // Supplied by the binding.
    virtual bool send(CByteBuffer& message) = 0;

    // Appends a base message (its bytes are moved out of the caller's buffer) and fires the
    // proxy event: appendBaseData, then deliverBaseData when it asks for it.
    void queueBaseData(CByteBuffer& message);
    // Appends a base message. From another thread than the editor's it also posts the proxy event
    // and returns false; on the editor's thread it returns true, and the caller runs
    // deliverBaseData, which drains the queue at once, when it holds no lock a client handler
    // could need.
    virtual bool appendBaseData(CByteBuffer& message);
    void deliverBaseData();

    // Handler of "process-base-data": hands every queued message to the client.
    virtual CError* onProcessBaseData();

    // Link to the client (set by its init, cleared by its release).
    void setClient(CAudioInterfaceClient* client);
    CLock& linkLock() { return m_linkLock; }

    int32_t clientIndex() const { return m_clientIndex; }
    void setClientIndex(int32_t index) { m_clientIndex = index; }
    // Number of messages waiting (for tests and diagnostics).
    int32_t queuedCount();

private:
    int32_t m_clientIndex = 0;
    CLock m_linkLock;
    CAudioInterfaceClient* m_client = nullptr;
    CLock m_queueLock;
    Queue* m_queue = nullptr;
};

} // namespace mqd
