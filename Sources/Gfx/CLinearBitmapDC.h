// A bitmap whose pixels form the tile a window shows: a plain 32-bit top-down BGRX block in
// memory (stride = width * 4) that the window layer copies to the screen with blitTo. Every
// 128 x 128 sector of an editor window is one.
#pragma once

#include <cstdint>

#include "Platform/BlitTarget.h"
#include "Gfx/CLinearBitmap.h"

namespace mqd {

class CLinearBitmapDC : public CLinearBitmap {
public:
    CLinearBitmapDC() = default;
    ~CLinearBitmapDC() override;

    // The same size keeps the pixels; otherwise the old surface is released first, a zero side
    // leaves the bitmap empty, and a new surface (all pixels 0) is made. A surface that
    // cannot be had fails and leaves the bitmap empty. The stroke buffer survives.
    CError* resize(int32_t width, int32_t height) override;
    // Copies the tile into the target with its top-left corner at (x, y); an empty bitmap copies
    // nothing.
    void blitTo(const platform::BlitTarget& target, int32_t x, int32_t y) const;

    // For tests of the callers' failure paths: the resize after `count` more successful ones
    // fails (a negative count: none fails).
    static void failSurfacesAfter(int32_t count);

private:
    void release();

    uint8_t* m_surface = nullptr;
};

} // namespace mqd
