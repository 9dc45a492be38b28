/*
 * Lets client messages through to the interface base while holding the lock that setBase also
 * takes, so a detach from another thread waits until a running handler has returned.
 */
#include "Audio/Interface/CAudioInterfaceBaseConnector.h"

#include "Audio/Interface/CAudioInterfaceBase.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace mqd {

void CAudioInterfaceBaseConnector::setBase(CAudioInterfaceBase* base) {
    CLockGuard guard(m_connectorLock);
    m_base = base;
}

CError* CAudioInterfaceBaseConnector::processClientData(CMemoryReader& reader) {
    CLockGuard guard(m_connectorLock);
    // Tested under the lock, so m_base can't change before the dispatch below.
    if (m_base == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioInterfaceBaseConnector_processClientData_NoBaseObject No base object "
                         "defined.");
    CLockGuard dispatch(m_base->dispatchLock());
    CError* e = m_base->dispatchMessage(reader);
    return e ? MQD_ANNOTATE(e, fullName()) : nullptr;
}

} // namespace mqd
