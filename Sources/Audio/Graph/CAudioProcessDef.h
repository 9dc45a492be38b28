// A container definition (tag "audio:process-def"): its children are the child process
// definitions, the link definitions (grouped by state id) and the bypass-state definitions; its
// process is a CAudioProcess.
#pragma once

#include <cstdint>

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;

class CAudioProcessDef : public CAudioProcessDefBase {
public:
    using LinkList = CArray<CAudioProcessLinkDef*, 4>;

    static CObject* create(CObjectClassRecord* record);
    CError* initChilds() override;
    CAudioProcessBase* createProcess() override;
    // Its own remaps first, then those of the child definition whose process the name lies in.
    bool remapStep(const CString& processName, const CString& paramName, CString& out) const override;

    bool m_autoLinks = false;
    CArray<CAudioProcessDefBase*, 4> m_childDefs;
    CSortedMap<int32_t, LinkList> m_linksByState;
    CArray<CAudioProcessBypassStateDef*, 4> m_bypassStates;
};

} // namespace mqd
