/*
 * Copies a rectangle of 32-bit pixels into a target surface, clipped to its edges.
 */
#include "Platform/BlitTarget.h"

#include <algorithm>
#include <cstring>

namespace mqd::platform {

void blitPixels(const BlitTarget& target, int32_t x, int32_t y, const uint8_t* source, int32_t sourceStride,
                int32_t width, int32_t height) {
    if (target.pixels == nullptr || source == nullptr) return;
    // The sums are 64-bit so that x + width cannot overflow. With x = -3, width 10 and a target 8
    // wide, columns 0 to 6 are filled from source pixel 3 on.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, target.width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, target.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t row = y0; row < y1; row++) {
        const uint8_t* from = source + (row - y) * sourceStride + (x0 - x) * 4;
        std::memcpy(target.pixels + row * target.stride + x0 * 4, from, size_t(x1 - x0) * 4);
    }
}

} // namespace mqd::platform
