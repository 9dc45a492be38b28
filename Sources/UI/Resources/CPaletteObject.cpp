/*
 * Registers the palette object's creator and its "file" attribute, whose handler passes the value
 * to loadFile and returns a failure with the object's full name added.
 */
#include "UI/Resources/CPaletteObject.h"

namespace mqd {

CObject* CPaletteObject::create(CObjectClassRecord* record) {
    auto* object = new CPaletteObject();
    object->setClassRecord(record);
    return object;
}

void CPaletteObject::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("file"), &CPaletteObject::fileThunk);
}

CError* CPaletteObject::attrFile(CAttrValue& value) {
    if (CError* e = loadFile(value)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
