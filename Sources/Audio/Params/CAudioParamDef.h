// Definition of a parameter in the shared tree (tag "audio:param"): turns its attributes into the
// parameter's information record once, while the tree loads; read-only afterwards.
#pragma once

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioParamDef : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    const CAudioParamInfo& info() const { return m_info; }

private:
    CError* fill();

    CAudioParamInfo m_info;
};

} // namespace mqd
