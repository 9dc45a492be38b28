// Object of the shared tree (tag "palette") that owns one palette, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Gfx/CPalette.h"
#include "Gfx/CDataSetObject.h"

namespace mqd {

class CPaletteObject : public CDataSetObject<CPalette, CPaletteObject> {
public:
    static constexpr const char* kTag = "palette";

    CError* attrFile(CAttrValue& value) override;
};

} // namespace mqd
