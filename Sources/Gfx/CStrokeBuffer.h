// Coverage buffer of brush strokes, owned by a bitmap and reused by every stroke drawn into it.
//
// The buffer is a power of two above the bitmap in each direction (a bitmap 128 wide gets 256)
// plus a margin of 8 pixels on every side: buffer column X shows bitmap column X - 8. Each of its
// H + 16 rows holds the span of columns that the current stroke covered (int32 start, -1 for an
// empty row, and int32 end, exclusive) followed by W + 16 coverage bytes; bytes outside the span
// are never read, so a stroke resets only the span starts.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Gfx/CPixelRect.h"

namespace mqd {

class CBrush;
class CColor;
class CLinearBitmap;

struct CStrokePoint {
    double x = 0.0;
    double y = 0.0;
};

class CStrokeBuffer {
public:
    // Bit length of a size (0 counts as 1): 128 gives 8.
    static int32_t bitLength(int32_t size);
    // For points sorted by x: the index from which the polyline can reach the clip. Every segment
    // before it lies wholly left of the stamp window and is dropped by rasterize anyway, so
    // stroking from there gives the same pixels. A list that is not sorted gives some index
    // within [0, count - 1].
    static int32_t firstReachingPoint(const CStrokePoint* points, int32_t count, double originX,
                                      const CBrush& brush, const CPixelRect& clip);

    // Sizes the buffer for a bitmap; the block is replaced only when a power-of-two class changes.
    void prepare(int32_t bitmapWidth, int32_t bitmapHeight);
    // Lays the brush's stamps along every segment (points plus the origin) into the coverage
    // rows, keeping the largest coverage per pixel. The clip lies inside the bitmap.
    void rasterize(const CBrush& brush, const CStrokePoint* points, int32_t count, double originX,
                   double originY, const CPixelRect& clip);
    // Blends the colour at the shade through the coverage into the bitmap inside the clip.
    void composite(CLinearBitmap& bitmap, const CPixelRect& clip, const CColor& color, int32_t shade,
                   double opacity);

    int32_t bufferWidth() const { return 1 << m_log2Width; }
    int32_t bufferHeight() const { return 1 << m_log2Height; }
    // Coverage at a bitmap pixel after the last rasterising pass (0 outside the row's span).
    uint8_t coverageAt(int32_t x, int32_t y) const;

private:
    int32_t rowStride() const { return bufferWidth() + 24; }
    uint8_t* rowAt(int32_t bufferRow) { return m_block.data() + int64_t(bufferRow) * rowStride(); }
    const uint8_t* rowAt(int32_t bufferRow) const {
        return m_block.data() + int64_t(bufferRow) * rowStride();
    }
    void stamp(int64_t x, int64_t y);

    int32_t m_log2Width = -1;
    int32_t m_log2Height = -1;
    CByteBuffer m_block;
    // Values of the brush of the current stroke.
    const uint8_t* m_stamps = nullptr;
    int32_t m_side = 0;
    int32_t m_bits = 0;
};

} // namespace mqd
