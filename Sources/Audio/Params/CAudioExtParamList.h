// The host-exposed parameters of an instance (tag "audio:ext-param-list"): its
// "audio:ext-param" children in tree order; an entry's position is its host index.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioExtParam;

class CAudioExtParamList : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    ~CAudioExtParamList() override;
    CError* onAddChild(CObject* child) override;
    void onRemoveChild(CObject* child) override;

    int32_t count() const { return m_entries.count(); }
    // The entry of a host index, or null outside the list.
    CAudioExtParam* entry(int32_t index) const { return m_entries.valueAt(index, nullptr); }

private:
    CArray<CAudioExtParam*, 4> m_entries;
};

} // namespace mqd
