/*
 * Sets up one entry of a filter generator array: init checks the parent, then resolves the
 * generator the entry refers to and reads its index.
 */
#include "Audio/Filters/CAudioFilterGenArrayItem.h"

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"

namespace mqd {

CObject* CAudioFilterGenArrayItem::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterGenArrayItem();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterGenArrayItem::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // The cast also gives null when there is no parent, so an entry outside an array is refused
    // before its attributes are read.
    if (dynamic_cast<CAudioFilterGenArray*>(parent()) == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent "
            "expected.");
    if (CError* e = findObjectByAttr<CAudioFilterGen>(generator, CString("fltgen"), true))
        return MQD_ANNOTATE(e, fullName());
    // The index is stored as read, with no range check here.
    index = getAttributeInt(CString("index"));
    return nullptr;
}

} // namespace mqd
