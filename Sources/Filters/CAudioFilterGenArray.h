// "audio:fltgen-array": maps a small integer, a filter module's "index" parameter, to a filter
// generator. Its children "audio:fltgen-array-item" each name a generator and the slot it takes.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"

#include <cstdint>

namespace mqd {

class CAudioFilterGen;
class CAudioFilterGenArrayItem;

class CAudioFilterGenArray : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);

    // Collects the item children into their slots; a later item with the same index replaces an
    // earlier one, negative indices are skipped, slots no item claims stay empty.
    CError* initChilds() override;

    // The generator of the slot; null for an index outside the slots or an empty slot.
    CAudioFilterGen* getGenerator(int32_t index) const;

    int32_t slotCount() const { return items.count(); }

    // Indexed by the items' index; the items are children of the array and owned by the tree.
    CArray<CAudioFilterGenArrayItem*, 4> items;
};

} // namespace mqd
