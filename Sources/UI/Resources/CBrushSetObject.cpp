/*
 * Creates brush-set objects and routes their "file" attribute through a static thunk to the
 * virtual attrFile, which adds the object's name to a load error.
 */
#include "UI/Resources/CBrushSetObject.h"

namespace mqd {

CObject* CBrushSetObject::create(CObjectClassRecord* record) {
    auto* object = new CBrushSetObject();
    object->setClassRecord(record);
    return object;
}

void CBrushSetObject::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("file"), &CBrushSetObject::fileThunk);
}

CError* CBrushSetObject::attrFile(CAttrValue& value) {
    if (CError* e = loadFile(value)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
