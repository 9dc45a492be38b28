// Object of the shared tree (tag "brushset") that owns one brush set, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Gfx/CBrushSet.h"
#include "Gfx/CDataSetObject.h"

namespace mqd {

class CBrushSetObject : public CDataSetObject<CBrushSet, CBrushSetObject> {
public:
    static constexpr const char* kTag = "brushset";

    CError* attrFile(CAttrValue& value) override;
};

} // namespace mqd
