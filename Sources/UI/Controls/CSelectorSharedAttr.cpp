/*
 * Maps an integer setting to a button index by a fixed offset, valueIncrement, subtracted on the
 * way in and added on the way out. Values arrive at the start or through "value" and are passed to
 * "active-button"; a click is stored by selectButton through the shared attribute.
 */
#include "UI/Controls/CSelectorSharedAttr.h"

#include "Core/CError.h"
#include "UI/Controls/CSelectorPalette.h"

namespace mqd {

namespace {

CError* attrValueEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CSelectorSharedAttr*>(o);
    if (CError* e = s->attrValue(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

} // namespace

CObject* CSelectorSharedAttr::create(CObjectClassRecord* record) {
    auto* v = new CSelectorSharedAttr();
    v->setClassRecord(record);
    return v;
}

void CSelectorSharedAttr::initClass(CObjectClassRecord* r) {
    CSelector::initClass(r);
    r->addAttributeHandler(CString("value"), &attrValueEntry);
}

CSelectorSharedAttr::~CSelectorSharedAttr() = default;

CError* CSelectorSharedAttr::initChilds() {
    if (CError* e = CSelector::initChilds()) return MQD_ANNOTATE(e, fullName());
    sharedAttribute.bind(this, CString("shared-attribute"), true);
    // Read before the index is worked out. A "value" that came earlier was shifted by 0, so it is
    // computed again here: with an increment of 1, the value 3 makes button 2 active.
    valueIncrement = getAttributeInt(CString("value-incr"));
    const int32_t index = getAttributeInt(CString("value")) - valueIncrement;
    if (CError* e = setAttributeInt(CString("active-button"), index, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue& value) {
    const int32_t index = value.asInt() - valueIncrement;
    if (CError* e = setAttributeInt(CString("active-button"), index, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorSharedAttr::selectButton(int32_t index, bool apply) {
    const int32_t old = activeButton;
    if (CError* e = setActiveButton(index)) return MQD_ANNOTATE(e, fullName());
    // A value merely reported back, or a click on the active button, ends here and is not stored
    // again.
    if (activeButton == old || !apply) return nullptr;
    return storeSelectorValue(this, sharedAttribute, CString::fromInt(index + valueIncrement));
}

} // namespace mqd
