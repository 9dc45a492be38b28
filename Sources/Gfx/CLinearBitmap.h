// The software raster every editor view paints into: 32-bit pixels, rows top-down with no
// padding (stride = width * 4), byte 0 blue, 1 green, 2 red and byte 3 with no role in drawing
// (fills, image layers and strokes keep it; copies and blends carry it; XOR marks it).
//
// Drawing is integer-exact. Every operation clips its rectangles to the bitmap; opacities and
// weights are taken into 0..1 (a colour factor outside 0..1 cannot push an alpha out of range).
#pragma once

#include <cstdint>

#include "Gfx/CPixelRect.h"

namespace mqd {

class CBrush;
class CColor;
class CError;
class CImageLayer;
class CStrokeBuffer;
struct CStrokePoint;

class CLinearBitmap {
public:
    CLinearBitmap() = default;
    virtual ~CLinearBitmap();
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;

    // Another size discards the pixels (the new ones are all 0); a zero or negative side
    // empties the bitmap; the same size keeps them. The base never fails.
    virtual CError* resize(int32_t width, int32_t height);

    // Copies all pixels, resizing to the source's size first; a failed resize copies nothing.
    void copyFrom(const CLinearBitmap& source);
    // Same resize rule, then copies the rectangle to the same place.
    void copyRect(const CLinearBitmap& source, const CPixelRect& rect);
    // Fills with the colour at the shade; alpha = round(255 * opacity * factor) (low 8 bits).
    // Returns the alpha used; 0 draws nothing.
    int32_t fillRect(const CPixelRect& rect, const CColor& color, int32_t shade, double opacity);
    // Draws a run-length layer with its origin at (x, y), inside the clip.
    void drawImageLayer(const CImageLayer& layer, int32_t x, int32_t y, const CPixelRect& clip,
                        const CColor& color, double opacity, bool forceOpaque);
    // XORs bytes 3, 2, 1 and 0 of every pixel with the four values.
    void xorRect(const CPixelRect& rect, uint8_t byte3, uint8_t byte2, uint8_t byte1, uint8_t byte0);
    // Moves the rectangle toward the same rectangle of a source of the same size, by the weight.
    void blendRect(const CLinearBitmap& source, double weight, const CPixelRect& rect);
    // Strokes the polyline (points plus the origin) with the brush inside the clip, in the colour
    // at the shade. Segments with a coordinate that is not finite are left out; a brush without
    // stamps draws nothing.
    void strokePolyline(const CStrokePoint* points, int32_t count, int32_t originX, int32_t originY,
                        const CBrush& brush, const CPixelRect& clip, const CColor& color, int32_t shade,
                        double opacity);

    uint8_t* pixels() { return m_pixels; }
    const uint8_t* pixels() const { return m_pixels; }
    uint8_t* row(int32_t y) { return m_pixels + int64_t(y) * m_stride; }
    const uint8_t* row(int32_t y) const { return m_pixels + int64_t(y) * m_stride; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t stride() const { return m_stride; }
    const CStrokeBuffer* strokeBuffer() const { return m_strokeBuffer; }

    // The weight (0..32768) an image layer is drawn with in the colour at the opacity; weights from
    // 32640 up draw as opaque and are given as kOpaqueWeight. Two draws of one layer at one place
    // with equal weights and colours give the same pixels.
    static constexpr int32_t kOpaqueWeight = 32768;
    static int32_t imageLayerWeight(const CColor& color, double opacity, bool forceOpaque);

    // Opacity or weight taken into 0..1 (not a number: 0).
    static double clampUnit(double value) { return value >= 0.0 ? (value <= 1.0 ? value : 1.0) : 0.0; }

protected:
    // Sets the geometry of a pixel block owned by the derived class (or null and zeros).
    void setPixels(uint8_t* pixels, int32_t width, int32_t height) {
        m_pixels = pixels;
        m_width = width;
        m_height = height;
        m_stride = width * 4;
    }

private:
    bool takeSizeOf(const CLinearBitmap& source);

    uint8_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
    bool m_ownsPixels = false;
    CStrokeBuffer* m_strokeBuffer = nullptr;
};

} // namespace mqd
