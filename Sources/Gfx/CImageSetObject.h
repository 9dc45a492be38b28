// Object of the shared tree (tag "imageset") that owns one image set, loaded from the resource named by
// its "file" attribute.
#pragma once

#include "Gfx/CImageSet.h"
#include "Gfx/CDataSetObject.h"

namespace mqd {

class CImageSetObject : public CDataSetObject<CImageSet, CImageSetObject> {
public:
    static constexpr const char* kTag = "imageset";

    CError* attrFile(CAttrValue& value) override;

    // The first image of the named range of the image-set object at the path in the shared tree:
    // null without such an object or set; a missing range counts as index 0 (and is logged unless
    // its name is empty); with the fallback, image 0 when the range's image is missing. Without
    // `logMissing` a missing set or range is no message, and a missing range gives null.
    static const CImage* findImageRange(const CString& path, const CString& rangeName, bool fallback,
                                        bool logMissing = true);
};

} // namespace mqd
