/*
 * Loads an image set through the file attribute and looks up images in it by object path and range
 * name. The lookup goes from the shared tree to the object, its set, the range and finally the
 * slot, and returns a pointer the set still owns.
 */
#include "Gfx/CImageSetObject.h"

namespace mqd {

CError* CImageSetObject::attrFile(CAttrValue& value) {
    if (CError* e = loadFile(value)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd

namespace mqd {

const CImage* CImageSetObject::findImageRange(const CString& path, const CString& rangeName, bool fallback,
                                              bool logMissing) {
    CObject* root = CObject::sharedRoot();
    // The cast also gives null for an object of another type, which then counts as a missing set.
    auto* object = root != nullptr ? dynamic_cast<CImageSetObject*>(root->findObject(path)) : nullptr;
    const CImageSet* set = object != nullptr ? object->dataSet() : nullptr;
    if (set == nullptr) {
        // A missing set draws nothing; the log says so, as for a missing range.
        if (logMissing) {
            CString line("Image set not found <");
            line.append(path);
            line.appendChar('>');
            writeDebugLog(line);
        }
        return nullptr;
    }
    // Stays 0 when a missing range is tolerated, so image 0 is tried even without the fallback.
    int32_t index = 0;
    if (auto* node = set->ranges.find(rangeName)) {
        index = node->value.first;
    } else if (!logMissing) {
        return nullptr;
    } else if (!rangeName.isEmpty()) {
        CString line("Range not found <");
        line.append(rangeName);
        line.appendChar('>');
        writeDebugLog(line);
    }
    // A range with a negative first index has no image of its own and can only get the fallback.
    if (index >= 0) {
        if (const CImage* image = set->imageAt(index)) return image;
    }
    if (fallback && set->images.count() > 0) return set->images[0];
    return nullptr;
}

} // namespace mqd
