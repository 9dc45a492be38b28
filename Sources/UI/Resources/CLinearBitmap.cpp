/*
 * Draws in software into a block of 4-byte pixels whose first three bytes are blue, green and red.
 * Each drawing method first clips its rectangle to the bitmap, and the loops rely on that instead
 * of testing each pixel. A bitmap without pixels has size 0 by 0, so clipping leaves nothing to
 * draw. Blending uses integer fixed point, with the scale chosen per method.
 */
#include "UI/Resources/CLinearBitmap.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/Resources/CStrokeBuffer.h"

namespace mqd {

// The pixel block is freed only when resize allocated it; one set from elsewhere stays with its
// owner. The stroke buffer is always this object's own.
CLinearBitmap::~CLinearBitmap() {
    if (m_ownsPixels) delete[] m_pixels;
    delete m_strokeBuffer;
}

// An unchanged size keeps the block and its contents; any other size drops them. An empty size or
// a failed allocation leaves a 0 by 0 bitmap and still returns null, so callers have to compare
// sizes to learn the outcome.
CError* CLinearBitmap::resize(int32_t width, int32_t height) {
    if (width == m_width && height == m_height) return nullptr;
    if (m_ownsPixels) delete[] m_pixels;
    m_ownsPixels = false;
    setPixels(nullptr, 0, 0);
    if (width <= 0 || height <= 0) return nullptr;
    // Cleared: what no drawing reaches must not show old heap bytes.
    uint8_t* block = new (std::nothrow) uint8_t[size_t(width) * 4 * size_t(height)]();
    if (block == nullptr) return nullptr;
    m_ownsPixels = true;
    setPixels(block, width, height);
    return nullptr;
}

bool CLinearBitmap::takeSizeOf(const CLinearBitmap& source) {
    if (source.m_width == m_width && source.m_height == m_height) return true;
    if (CError* e = resize(source.m_width, source.m_height)) {
        delete e;
        return false;
    }
    // Checked again because resize reports no error when the allocation fails.
    return source.m_width == m_width && source.m_height == m_height;
}

void CLinearBitmap::copyFrom(const CLinearBitmap& source) {
    if (&source == this || !takeSizeOf(source) || m_pixels == nullptr) return;
    std::memcpy(m_pixels, source.m_pixels, size_t(m_height) * size_t(m_stride));
}

// When the sizes differ, the bitmap is reallocated first, so everything outside the rectangle is
// then zero and not the earlier picture.
void CLinearBitmap::copyRect(const CLinearBitmap& source, const CPixelRect& rect) {
    if (&source == this || !takeSizeOf(source)) return;
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    for (int32_t y = r.y; y < r.y + r.height; y++)
        std::memcpy(row(y) + r.x * 4, source.row(y) + r.x * 4, size_t(r.width) * 4);
}

namespace {

// round(value) half away from zero, with the value first taken into [0, top] (not a number: 0).
int32_t roundInto(double value, int32_t top) {
    // Written as a negated comparison so that a NaN is caught here too.
    if (!(value >= 0.0)) return 0;
    if (value >= double(top)) return top;
    return int32_t(roundNearest(value));
}

int32_t clampShade(int32_t shade) {
    return shade < 0 ? 0 : (shade > 255 ? 255 : shade);
}

} // namespace

// Returns the alpha used, from 0 to 255, even when clipping left no pixels; 0 means that nothing
// was drawn. Opacity 0.5 with factor 1 gives 127.5, rounded to 128. The fourth byte of each pixel
// is left alone.
int32_t CLinearBitmap::fillRect(const CPixelRect& rect, const CColor& color, int32_t shade, double opacity) {
    const uint8_t* ramps = color.ramps();
    if (ramps == nullptr) return 0;
    const int32_t alpha = roundInto(255.0 * clampUnit(opacity) * color.factor, 255) & 255;
    if (alpha == 0) return 0;
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    const int32_t s = clampShade(shade);
    // The ramps are three tables of 256 entries, red, green and blue in that order, while pixels
    // start with blue.
    const int32_t c[3] = {ramps[512 + s], ramps[256 + s], ramps[s]}; // blue, green, red
    for (int32_t y = r.y; y < r.y + r.height; y++) {
        uint8_t* d = row(y) + r.x * 4;
        for (int32_t x = 0; x < r.width; x++, d += 4) {
            // Full alpha needs its own branch because the blend divides by 256: 255 over 0 would
            // give 255 * 255 >> 8 = 254.
            if (alpha == 255) {
                d[0] = uint8_t(c[0]);
                d[1] = uint8_t(c[1]);
                d[2] = uint8_t(c[2]);
            } else {
                for (int32_t k = 0; k < 3; k++)
                    d[k] = uint8_t((d[k] * 256 + (c[k] - d[k]) * alpha) >> 8);
            }
        }
    }
    return alpha;
}

// Draws a run-length coded layer. After 2 bytes the block holds one 4-byte little-endian offset
// per row, counted from the block's start, and each row is a chain of runs. One-byte and two-byte
// pixels take their colour from the ramps, four-byte pixels carry their own and need none.
void CLinearBitmap::drawImageLayer(const CImageLayer& layer, int32_t x, int32_t y, const CPixelRect& clipRect,
                                   const CColor& color, double opacity, bool forceOpaque) {
    const CPixelRect clip = clipRect.clippedTo(m_width, m_height);
    const uint8_t* block = layer.block();
    const uint8_t* ramps = color.ramps();
    if (clip.isEmpty() || block == nullptr) return;
    const int32_t bpp = layer.bytesPerPixel;
    if (bpp != 4 && ramps == nullptr) return;
    const int64_t width = layer.box.width;
    const int64_t height = layer.box.height;

    // Positions are 64-bit so that adding the box offset cannot overflow. With px = -5, width 20
    // and a clip from 0 to 10, skip is 5 and columnEnd is 15, so columns 5 to 14 land on pixels 0
    // to 9.
    const int64_t px = int64_t(x) + layer.box.left;
    const int64_t py = int64_t(y) + layer.box.top;
    const int64_t skip = px < clip.x ? clip.x - px : 0;
    if (skip >= width) return;
    const int64_t over = px + width - (int64_t(clip.x) + clip.width);
    const int64_t columnEnd = over > 0 ? width - over : width;
    if (columnEnd < 1) return;
    const int64_t firstRow = py < clip.y ? clip.y - py : 0;
    if (firstRow >= height) return;
    const int64_t overRows = py + height - (int64_t(clip.y) + clip.height);
    const int64_t rowEnd = overRows > 0 ? height - overRows : height;
    if (rowEnd < 1 || firstRow >= rowEnd) return;

    int32_t weight = 0;
    {
        const double scaled = 32768.0 * color.factor * clampUnit(opacity);
        weight = scaled >= 32768.0 ? 32768 : (scaled >= 0.0 ? int32_t(std::floor(scaled)) : 0);
    }
    if (forceOpaque) weight = 32768;
    // From 32640 on, which is 255/256 of full weight, the layer's weight is ignored and the
    // shorter formulas are used.
    const bool plain = weight >= 32640;
    const bool drawable = bpp == 1 || bpp == 2 || bpp == 4;

    for (int64_t r = firstRow; r < rowEnd; r++) {
        const uint8_t* entry = block + 2 + 4 * r;
        const uint32_t offset = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 |
                                uint32_t(entry[3]) << 24;
        // Offset 0 marks a row without any runs.
        if (offset == 0) continue;
        uint8_t* destRow = row(int32_t(py + r));
        const uint8_t* p = block + offset;
        int64_t column = 0;
        while (column < columnEnd) {
            // Bits 0 and 1 give the type, bit 2 announces a second byte, and the rest is the
            // length: up to 31 in one byte, up to 8191 in two. The byte 0x29 is type 1 with length
            // 5.
            uint32_t header = *p++;
            if (header & 4) header |= uint32_t(*p++) << 8;
            const int32_t type = int32_t(header & 3);
            const int64_t length = header >> 3;
            // Type 1 stores alpha with each pixel, type 2 is opaque and saves that byte, and type
            // 0 is a gap without data.
            const int32_t per = type == 1 ? bpp : (type == 2 ? bpp - 1 : 0);
            const int64_t from = column > skip ? column : skip;
            const int64_t to = column + length < columnEnd ? column + length : columnEnd;
            if (type != 0 && drawable && from < to) {
                const uint8_t* s = p + (from - column) * per;
                uint8_t* d = destRow + (px + from) * 4;
                for (int64_t i = from; i < to; i++, s += per, d += 4) {
                    int32_t c0, c1, c2; // blue, green, red
                    int32_t a = 255;
                    if (bpp == 4) {
                        c0 = s[0];
                        c1 = s[1];
                        c2 = s[2];
                        if (type == 1) a = s[3];
                    } else {
                        // One-byte pixels hold only alpha and are drawn in the ramps' top shade;
                        // two-byte pixels hold shade, then alpha.
                        const int32_t shade = bpp == 1 ? 255 : s[0];
                        c0 = ramps[512 + shade];
                        c1 = ramps[256 + shade];
                        c2 = ramps[shade];
                        if (type == 1) a = bpp == 1 ? s[0] : s[1];
                    }
                    const int32_t c[3] = {c0, c1, c2};
                    for (int32_t k = 0; k < 3; k++) {
                        const int32_t dv = d[k];
                        // The weighted alpha blend works at scale 2^23, that is 32768 * 256. Its
                        // largest sum, 255 * 2^23, still fits into 32 signed bits, so a finer
                        // scale would overflow.
                        if (plain)
                            d[k] = uint8_t(type == 1 ? (dv * 256 + (c[k] - dv) * a) >> 8 : c[k]);
                        else if (type == 1)
                            d[k] = uint8_t((dv * (1 << 23) + (c[k] - dv) * (weight * a)) >> 23);
                        else
                            d[k] = uint8_t((dv * (1 << 15) + (c[k] - dv) * weight) >> 15);
                    }
                }
            }
            // Runs outside the clip are stepped over as well, since the next header is found only
            // by passing this run's data.
            p += length * per;
            column += length;
        }
    }
}

// The bytes are given from the highest to the lowest. A second call with the same values restores
// the pixels.
void CLinearBitmap::xorRect(const CPixelRect& rect, uint8_t byte3, uint8_t byte2, uint8_t byte1,
                            uint8_t byte0) {
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    for (int32_t y = r.y; y < r.y + r.height; y++) {
        uint8_t* d = row(y) + r.x * 4;
        for (int32_t x = 0; x < r.width; x++, d += 4) {
            d[0] ^= byte0;
            d[1] ^= byte1;
            d[2] ^= byte2;
            d[3] ^= byte3;
        }
    }
}

// Mixes all four bytes, and does nothing when the sizes differ. Weight 1 gives w = 65536 and
// copies the source exactly. The added 32768 rounds to nearest: 10 and 21 at weight 0.5 make 15.5,
// stored as 16.
void CLinearBitmap::blendRect(const CLinearBitmap& source, double weight, const CPixelRect& rect) {
    if (source.m_width != m_width || source.m_height != m_height) return;
    const int32_t w = int32_t(roundNearest(clampUnit(weight) * 65536.0));
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    for (int32_t y = r.y; y < r.y + r.height; y++) {
        uint8_t* d = row(y) + r.x * 4;
        const uint8_t* s = source.row(y) + r.x * 4;
        for (int32_t i = 0; i < r.width * 4; i++)
            d[i] = uint8_t((d[i] * 65536 + (s[i] - d[i]) * w + 32768) >> 16);
    }
}

void CLinearBitmap::strokePolyline(const CStrokePoint* points, int32_t count, int32_t originX,
                                   int32_t originY, const CBrush& brush, const CPixelRect& clipRect,
                                   const CColor& color, int32_t shade, double opacity) {
    const CPixelRect clip = clipRect.clippedTo(m_width, m_height);
    if (clip.isEmpty() || points == nullptr || count < 2 || color.ramps() == nullptr) return;
    if (brush.stamps() == nullptr || brush.stampSize < 1 || brush.stampSize > CBrush::kMaxStampSize ||
        brush.subpixelBits < 0 || brush.subpixelBits > CBrush::kMaxSubpixelBits)
        return;
    // Created at the first stroke that passes the checks, then kept for later ones. The order is
    // fixed: prepare fits the buffer to the bitmap, rasterize collects the whole line in it, and
    // composite colours the result once onto the pixels.
    if (m_strokeBuffer == nullptr) m_strokeBuffer = new CStrokeBuffer();
    m_strokeBuffer->prepare(m_width, m_height);
    m_strokeBuffer->rasterize(brush, points, count, double(originX), double(originY), clip);
    m_strokeBuffer->composite(*this, clip, color, clampShade(shade), clampUnit(opacity));
}

} // namespace mqd
