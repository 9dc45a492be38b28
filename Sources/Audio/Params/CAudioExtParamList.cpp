/*
 * Mirrors the CAudioExtParam children in an array of pointers as the tree adds and removes them; a
 * child of another class is accepted but not listed, so it takes up no host index.
 */
#include "Audio/Params/CAudioExtParamList.h"

#include "Audio/Params/CAudioExtParam.h"

namespace mqd {

CObject* CAudioExtParamList::create(CObjectClassRecord* record) {
    auto* o = new CAudioExtParamList();
    o->setClassRecord(record);
    return o;
}

CAudioExtParamList::~CAudioExtParamList() {
    m_entries.clear();
}

CError* CAudioExtParamList::onAddChild(CObject* child) {
    if (auto* e = dynamic_cast<CAudioExtParam*>(child)) m_entries.append(e);
    return nullptr;
}

void CAudioExtParamList::onRemoveChild(CObject* child) {
    auto* e = dynamic_cast<CAudioExtParam*>(child);
    const int32_t i = e ? m_entries.indexOf(e) : -1;
    if (i >= 0) m_entries.removeAt(i);
}

} // namespace mqd
