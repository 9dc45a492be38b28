/*
 * Builds a table from slot number to item, then answers generator lookups from it, with null
 * standing for no generator.
 */
#include "Filters/CAudioFilterGenArray.h"

#include "Filters/CAudioFilterGenArrayItem.h"

namespace mqd {

CObject* CAudioFilterGenArray::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterGenArray();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterGenArray::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    for (CObject* child : children()) {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(child);
        if (item == nullptr || item->index < 0) continue;
        // Grows only when needed: with 2 slots, an item of index 5 makes 6, and slots 2 to 4 stay
        // null unless claimed.
        if (item->index >= items.count()) items.resize(item->index + 1); // new slots are null
        items[item->index] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGenerator(int32_t index) const {
    CAudioFilterGenArrayItem* item = items.valueAt(index, nullptr);
    return item != nullptr ? item->generator : nullptr;
}

} // namespace mqd
