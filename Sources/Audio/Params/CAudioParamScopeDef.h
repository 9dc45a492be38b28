// Overrides, for one parameter of a process, whether the process's binding follows every group
// and every element of it (tag "audio:param-scope").
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CAudioParamScopeDef : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    CString m_paramName;
    bool m_groupGiven = false;
    bool m_allGroups = false;
    bool m_elementGiven = false;
    bool m_allElements = false;
};

} // namespace mqd
