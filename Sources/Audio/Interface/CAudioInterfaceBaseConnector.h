// The audio side's end of the message transport (no tag of its own: a binding derives from it).
// Client messages reach the interface base through processClientData at once, on the caller's
// thread, under the connector lock and the base's dispatch lock; base messages go out through the
// binding's send, which queues them on the addressed client connectors (-1: every client).
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CLock.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioInterfaceBase;
class CMemoryReader;

class CAudioInterfaceBaseConnector : public CObject {
public:
    // Stores the base that receives client messages (null detaches).
    void setBase(CAudioInterfaceBase* base);
    CAudioInterfaceBase* base() const { return m_base; }

    // Delivers a base message to one client connector or, for -1, to every one; the connector may
    // take the bytes over. Supplied by the binding.
    virtual void send(int32_t clientIndex, CByteBuffer& message) = 0;
    // Dispatches one client message; the reader stands at the message name.
    virtual CError* processClientData(CMemoryReader& reader);

    CLock& connectorLock() { return m_connectorLock; }

private:
    CLock m_connectorLock;
    CAudioInterfaceBase* m_base = nullptr;
};

} // namespace mqd
