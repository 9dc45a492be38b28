// Object of the shared tree (tag "palette") that owns one palette, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Other/CPalette.h"
#include "UI/Resources/CDataSetObject.h"

namespace mqd {

class CPaletteObject : public CDataSetObject<CPalette> {
public:
    static constexpr const char* kTag = "palette";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // Handler of "file": loads a new palette; a failure keeps the one loaded before.
    virtual CError* attrFile(CAttrValue& value);

private:
    static CError* fileThunk(CObject* object, CAttrValue& value) {
        if (CError* e = static_cast<CPaletteObject*>(object)->attrFile(value))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
};

} // namespace mqd
