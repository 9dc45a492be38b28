/*
 * Owns the zero-filled memory block behind a window tile and copies it to the screen. A resize to
 * another size drops the old block before it allocates, so a failure ends in an empty bitmap. The
 * counter for planned failures is shared by the bitmaps of this class.
 */
#include "Gfx/CLinearBitmapDC.h"

#include <new>

#include "Core/CError.h"
#include "Core/CString.h"

namespace mqd {

namespace {

// Surfaces before the injected failure; -1 when none is planned.
int32_t g_surfacesBeforeFailure = -1;

bool surfaceAllowed() {
    if (g_surfacesBeforeFailure < 0) return true;
    if (g_surfacesBeforeFailure == 0) {
        g_surfacesBeforeFailure = -1;
        return false;
    }
    g_surfacesBeforeFailure--;
    return true;
}

} // namespace

void CLinearBitmapDC::failSurfacesAfter(int32_t count) {
    g_surfacesBeforeFailure = count;
}

CLinearBitmapDC::~CLinearBitmapDC() {
    release();
}

void CLinearBitmapDC::release() {
    // The base lets go of the block before it is deleted, so pixels() does not point at freed
    // memory.
    setPixels(nullptr, 0, 0);
    delete[] m_surface;
    m_surface = nullptr;
}

CError* CLinearBitmapDC::resize(int32_t width, int32_t height) {
    if (width == this->width() && height == this->height()) return nullptr;
    release();
    if (width == 0 || height == 0) return nullptr;
    const int64_t bytes = int64_t(width) * 4 * int64_t(height);
    uint8_t* surface = nullptr;
    // surfaceAllowed comes last, so a size refused by the other tests does not use up the count.
    // After failSurfacesAfter(2) two calls pass, the third fails and the counter returns to -1.
    if (width > 0 && height > 0 && bytes <= INT32_MAX && surfaceAllowed())
        surface = new (std::nothrow) uint8_t[size_t(bytes)](); // cleared: see CLinearBitmap::resize
    if (surface == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CLinearBitmapDC_resize_CreateSurface Unable to create a pixel surface "
                         "(width=%1, height=%2).",
                         CString::fromInt(width), CString::fromInt(height));
    m_surface = surface;
    setPixels(surface, width, height);
    return nullptr;
}

void CLinearBitmapDC::blitTo(const platform::BlitTarget& target, int32_t x, int32_t y) const {
    if (pixels() == nullptr) return;
    platform::blitPixels(target, x, y, pixels(), stride(), width(), height());
}

} // namespace mqd
