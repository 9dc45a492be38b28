// Small number rules the control surface's files share: whole numbers from parameter values
// (nearest, halves away from zero, NaN as 0, limited to the int32 range) and limiting to 0..1.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Core/CString.h"

namespace mqd::surface {

inline int32_t nearest(double v) {
    const double r = roundNearest(v);
    if (!(r == r)) return 0;
    return int32_t(std::clamp(r, -2147483648.0, 2147483647.0));
}

inline double clamp01(double v) {
    return v < 0.0 ? 0.0 : std::min(1.0, v);
}

} // namespace mqd::surface
