// Pairs of parameter names (tag "audio:param-remap"): a name as a process knows it and the name of
// the parameter it uses instead, from "orig"/"new" or from the "value" texts of "content" children
// ("a=b c=^d"). Read once the children exist.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioParamRemapDef : public CObject {
public:
    struct Pair {
        CString orig;
        CString replacement;
    };

    static CObject* create(CObjectClassRecord* record);
    ~CAudioParamRemapDef() override;
    CError* initChilds() override;

    int32_t pairCount() const { return m_pairs.count(); }
    const Pair& pair(int32_t i) const { return *m_pairs[i]; }

private:
    CArray<Pair*, 4, true> m_pairs;
};

} // namespace mqd
