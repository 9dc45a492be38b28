// A surface that finished raster tiles are copied into: 32-bit pixels, rows top-down, byte 0
// blue, 1 green, 2 red, byte 3 unused. The window backends point one at the image of an X11
// window (then shown with XPutImage) or at a headless window's framebuffer.
#pragma once

#include <cstdint>

namespace mqd::platform {

struct BlitTarget {
    uint8_t* pixels = nullptr;
    int32_t stride = 0; // bytes from one row to the next
    int32_t width = 0;
    int32_t height = 0;
};

// Copies width x height pixels (rows sourceStride bytes apart) into the target with their top-left
// corner at (x, y); the part outside the target is left out.
void blitPixels(const BlitTarget& target, int32_t x, int32_t y, const uint8_t* source, int32_t sourceStride,
                int32_t width, int32_t height);

} // namespace mqd::platform
