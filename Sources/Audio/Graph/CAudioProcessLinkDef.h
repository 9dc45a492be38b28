// One link of a container definition (tag "audio:process-link"): from a port of a child (or of
// the container's input, "*") to a port of a child (or of the container's output, "*"), in a link
// state, cut while any of its bypass states holds.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioProcessLinkDef : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    int32_t m_stateId = -1;
    CArray<int32_t, 8> m_bypassStateIds;
    CString m_srcName;
    int32_t m_srcPort = 0;
    CString m_dstName;
    int32_t m_dstPort = 0;
};

} // namespace mqd
