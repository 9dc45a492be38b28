/*
 * Loads the palette named by the attribute; a failure carries the object's full name.
 */
#include "Gfx/CPaletteObject.h"

namespace mqd {

CError* CPaletteObject::attrFile(CAttrValue& value) {
    if (CError* e = loadFile(value)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
