// "audio:fltgen-array-item": one slot of a generator array. Attributes: "fltgen", the path of the
// generator (which must stand earlier in the tree), and "index", the slot (0 when absent).
#pragma once

#include "Core/CObject.h"

#include <cstdint>

namespace mqd {

class CAudioFilterGen;

class CAudioFilterGenArrayItem : public CObject {
public:
    // Largest slot an item may claim; negative indices are allowed and skipped by the array.
    static constexpr int32_t kMaxIndex = 65535;

    static CObject* create(CObjectClassRecord* record);

    // Checks the parent is an array, resolves "fltgen" and reads "index".
    CError* init() override;

    CAudioFilterGen* generator = nullptr;
    int32_t index = 0;
};

} // namespace mqd
