// Object of the shared tree (tag "brushset") that owns one brush set, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Other/CBrushSet.h"
#include "UI/Resources/CDataSetObject.h"

namespace mqd {

class CBrushSetObject : public CDataSetObject<CBrushSet> {
public:
    static constexpr const char* kTag = "brushset";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // Handler of "file": loads a new brush set; a failure keeps the one loaded before.
    virtual CError* attrFile(CAttrValue& value);

private:
    static CError* fileThunk(CObject* object, CAttrValue& value) {
        if (CError* e = static_cast<CBrushSetObject*>(object)->attrFile(value))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
};

} // namespace mqd
