// The client connectors of one base connector, by client index, for a binding whose editors live
// in the same process as the audio side. Indexes are handed out in rising order and never twice.
// send queues a base message under the registry lock: on one connector, or for -1 on every
// connector in ascending index order, each but the last with its own copy and the last with the
// sender's bytes. A message for an index without a connector is dropped. Connectors of the
// calling thread drain after the lock is left.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CLock.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioInterfaceClientConnector;

class CAudioInterfaceClientRegistry {
public:
    // The first connector gets firstIndex, each later one the next number.
    explicit CAudioInterfaceClientRegistry(int32_t firstIndex = 0) : m_nextIndex(firstIndex) {}

    // Enters the connector under a new index, which it also gets as its client index.
    int32_t add(CAudioInterfaceClientConnector* connector);
    void remove(int32_t index);
    void send(int32_t clientIndex, CByteBuffer& message);
    int32_t count();

private:
    CLock m_lock;
    int32_t m_nextIndex;
    CSortedMap<int32_t, CAudioInterfaceClientConnector*> m_clients;
};

} // namespace mqd
