/*
 * Binds one chain link to its generator once, at init; the attributes are read only after the base
 * init has succeeded.
 */
#include "Filters/CAudioFilterSerialGenItem.h"

#include "Filters/CAudioFilterGen.h"
#include "Filters/FilterNumberText.h"

namespace mqd {

CObject* CAudioFilterSerialGenItem::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterSerialGenItem();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterSerialGenItem::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectByAttr<CAudioFilterGen>(generator, CString("fltgen"), true))
        return MQD_ANNOTATE(e, fullName());
    // Nothing is checked here, so a malformed multiplier cannot make init fail.
    readFilterNumberList(getAttributeString(CString("adjust")), adjust, 1.0, false);
    return nullptr;
}

} // namespace mqd
