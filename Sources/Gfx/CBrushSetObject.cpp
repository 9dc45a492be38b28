/*
 * Hands the file to the shared loader and names this object in errors.
 */
#include "Gfx/CBrushSetObject.h"

namespace mqd {

CError* CBrushSetObject::attrFile(CAttrValue& value) {
    if (CError* e = loadFile(value)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
