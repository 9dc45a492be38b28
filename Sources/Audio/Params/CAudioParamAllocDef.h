// A parameter that a process binds, under an index (tag "audio:param-alloc", child of a process
// definition).
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CAudioParamDef;
class CAudioParamScopeDef;

class CAudioParamAllocDef : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    CString m_paramName;
    int32_t m_index = 0;
    bool m_allGroups = false;
    bool m_allElements = false;
    // Set by the owning process definition.
    CAudioParamDef* m_paramDef = nullptr;
    CAudioParamScopeDef* m_scopeDef = nullptr;
};

} // namespace mqd
