// The part that the brush-set, palette and image-set objects share: one data set of their class,
// loaded from the resource named by their "file" attribute.
#pragma once

#include <memory>

#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

template <class TSet> class CDataSetObject : public CObject {
public:
    // The loaded set, or null before the first successful load.
    TSet* dataSet() const { return m_set.get(); }

protected:
    // Loads a new set from the value's resource name. Frozen attributes and an empty name change
    // nothing; a failed load keeps the previous set and returns the load's error for the class to
    // annotate.
    CError* loadFile(CAttrValue& value) {
        if (readOnly()) return nullptr;
        const CString& name = value.asString();
        if (name.isEmpty()) return nullptr;
        auto fresh = std::make_unique<TSet>();
        if (CError* e = fresh->loadResource(name)) return e;
        m_set = std::move(fresh);
        return nullptr;
    }

private:
    std::unique_ptr<TSet> m_set;
};

} // namespace mqd
