/*
 * Passes its "color" attribute to the parent view's colour table during init, under the number in
 * "slot-index", so that the name is in place when the table is next resolved.
 */
#include "UI/Views/CViewColorSlot.h"

#include "Core/CError.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColors.h"

namespace mqd {

CObject* CViewColorSlot::create(CObjectClassRecord* record) {
    auto* o = new CViewColorSlot();
    o->setClassRecord(record);
    return o;
}

CError* CViewColorSlot::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    ownerView = dynamic_cast<CView*>(parent());
    if (ownerView == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    const int32_t index = getAttributeInt(CString("slot-index"));
    if (index < 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewColorSlot_init_NegativeIndex Colour slot index %1 is negative.",
                         CString::fromInt(index));
    // A view without a table is accepted and nothing is stored. Otherwise the table grows to fit
    // the index.
    if (ownerView->colors != nullptr)
        ownerView->colors->setSlotName(index, getAttributeString(CString("color")));
    return nullptr;
}

} // namespace mqd
