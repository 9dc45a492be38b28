// Integer rectangle in the pixels of a bitmap.
#pragma once

#include <algorithm>
#include <cstdint>

namespace mqd {

struct CPixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    // The part of this rectangle inside (0, 0, width, height); empty rectangles become (0, 0, 0, 0).
    CPixelRect clippedTo(int32_t boundsWidth, int32_t boundsHeight) const {
        const int64_t x0 = std::max<int64_t>(x, 0);
        const int64_t y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + width, boundsWidth);
        const int64_t y1 = std::min<int64_t>(int64_t(y) + height, boundsHeight);
        if (width <= 0 || height <= 0 || x0 >= x1 || y0 >= y1) return CPixelRect();
        return CPixelRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    }
};

} // namespace mqd
