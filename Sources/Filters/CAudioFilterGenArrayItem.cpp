#include "Filters/CAudioFilterGenArrayItem.h"

#include "Filters/CAudioFilterGen.h"
#include "Filters/CAudioFilterGenArray.h"

namespace mqd {

CObject* CAudioFilterGenArrayItem::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterGenArrayItem();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterGenArrayItem::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    if (dynamic_cast<CAudioFilterGenArray*>(parent()) == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent "
            "expected.");
    if (CError* e = findObjectByAttr<CAudioFilterGen>(generator, CString("fltgen"), true))
        return MQD_ANNOTATE(e, fullName());
    index = getAttributeInt(CString("index"));
    // The array grows to the largest index: an absurd one would make it allocate gigabytes, or
    // overflow when it adds one for the slot count.
    if (index > kMaxIndex)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioFilterGenArrayItem_init_IndexOutOfRange Array index '%1' is out of range "
            "(at most %2).",
            getAttributeString(CString("index")), CString::fromInt(kMaxIndex));
    return nullptr;
}

} // namespace mqd
