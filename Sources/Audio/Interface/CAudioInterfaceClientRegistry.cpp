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
    // The messages are queued under the lock; a connector of the calling (editor) thread drains
    // after it is left, since its handlers may send messages whose handling takes parameter locks
    // that another thread holds while it waits for this lock to queue a change.
    CArray<int32_t, 4> drainHere;
    {
        CLockGuard guard(m_lock);
        if (clientIndex != -1) {
            if (auto* n = m_clients.find(clientIndex))
                if (n->value->appendBaseData(message)) drainHere.append(clientIndex);
        } else {
            for (auto it = m_clients.first(); it; ++it) {
                bool local;
                if (it.node() == m_clients.lastEntry()) {
                    local = it.value()->appendBaseData(message);
                } else {
                    CByteBuffer copy(message);
                    local = it.value()->appendBaseData(copy);
                }
                if (local) drainHere.append(it.key());
            }
        }
    }
    // Connectors leave the registry only on their own (this) thread, so one found again now
    // stays until its drain is over.
    for (int32_t index : drainHere) {
        CAudioInterfaceClientConnector* connector = nullptr;
        {
            CLockGuard guard(m_lock);
            if (auto* n = m_clients.find(index)) connector = n->value;
        }
        if (connector) connector->deliverBaseData();
    }
}

} // namespace mqd
