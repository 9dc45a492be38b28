// A (layer, point) address of a control surface; -1 means none. "Set" when neither index is -1.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace mqd {

struct CSurfacePair {
    int32_t layer = -1;
    int32_t point = -1;
    bool operator==(const CSurfacePair& o) const { return layer == o.layer && point == o.point; }
    bool isSet() const { return layer != -1 && point != -1; }
};

using CSurfacePairArray = CArray<CSurfacePair, 4>;

} // namespace mqd
