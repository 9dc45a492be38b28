#include "Audio/Interface/CAudioInterfaceClientRegistry.h"

#include "Audio/Interface/CAudioInterfaceClientConnector.h"

namespace mqd {

int32_t CAudioInterfaceClientRegistry::add(CAudioInterfaceClientConnector* connector) {
    CLockGuard guard(m_lock);
    const int32_t index = m_nextIndex++;
    m_clients.set(index, connector);
    connector->setClientIndex(index);
    return index;
}

void CAudioInterfaceClientRegistry::remove(int32_t index) {
    CLockGuard guard(m_lock);
    m_clients.eraseKey(index);
}

int32_t CAudioInterfaceClientRegistry::count() {
    CLockGuard guard(m_lock);
    return m_clients.count();
}

void CAudioInterfaceClientRegistry::send(int32_t clientIndex, CByteBuffer& message) {
    CLockGuard guard(m_lock);
    if (clientIndex != -1) {
        if (auto* n = m_clients.find(clientIndex)) n->value->queueBaseData(message);
        return;
    }
    for (auto it = m_clients.first(); it; ++it) {
        if (it.node() == m_clients.lastEntry()) {
            it.value()->queueBaseData(message);
        } else {
            CByteBuffer copy(message);
            it.value()->queueBaseData(copy);
        }
    }
}

} // namespace mqd
