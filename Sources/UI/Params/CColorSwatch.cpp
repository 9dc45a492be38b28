/*
 * Copies the colour names of the swatch's children into a map while the children are set up, then
 * answers lookups from that copy.
 */
#include "UI/Params/CColorSwatch.h"

#include "Core/CError.h"

namespace mqd {

CObject* CColorSwatch::create(CObjectClassRecord* record) {
    auto* o = new CColorSwatch();
    o->setClassRecord(record);
    return o;
}

CError* CColorSwatch::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    for (int32_t i = 0; i < childCount(); i++) {
        CObject* c = child(i);
        if (c == nullptr || !c->getAttributeBool(CString("is-color"))) continue;
        colors.set(c->getAttributeInt(CString("index")), c->getAttributeString(CString("color")));
    }
    return nullptr;
}

CString CColorSwatch::getColor(int32_t index) const {
    // A plain find, so asking for an unknown index does not add an empty colour to the map.
    auto* entry = colors.find(index);
    return entry != nullptr ? entry->value : CString();
}

} // namespace mqd
