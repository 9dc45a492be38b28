// Object of the shared tree (tag "imageset") that owns one image set, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CDataSetObject.h"

namespace mqd {

class CImageSetObject : public CDataSetObject<CImageSet> {
public:
    static constexpr const char* kTag = "imageset";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // Handler of "file": loads a new image set; a failure keeps the one loaded before.
    virtual CError* attrFile(CAttrValue& value);

    // The first image of the named range of the image-set object at the path in the shared tree:
    // null without such an object or set; a missing range counts as index 0 (and is logged unless
    // its name is empty); with the fallback, image 0 when the range's image is missing.
    static const CImage* findImageRange(const CString& path, const CString& rangeName, bool fallback);

private:
    static CError* fileThunk(CObject* object, CAttrValue& value) {
        if (CError* e = static_cast<CImageSetObject*>(object)->attrFile(value))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
};

} // namespace mqd
