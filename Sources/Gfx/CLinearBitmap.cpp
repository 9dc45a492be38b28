#include "Gfx/CLinearBitmap.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Gfx/CBrush.h"
#include "Gfx/CColor.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CStrokeBuffer.h"

namespace mqd {

// The fills and blits below read and write a pixel of four bytes (blue, green, red, then the byte
// above the colour) as one 32-bit word, blue in its lowest byte.
static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

CLinearBitmap::~CLinearBitmap() {
    if (m_ownsPixels) delete[] m_pixels;
    delete m_strokeBuffer;
}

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
    return source.m_width == m_width && source.m_height == m_height;
}

void CLinearBitmap::copyFrom(const CLinearBitmap& source) {
    if (&source == this || !takeSizeOf(source) || m_pixels == nullptr) return;
    std::memcpy(m_pixels, source.m_pixels, size_t(m_height) * size_t(m_stride));
}

void CLinearBitmap::copyRect(const CLinearBitmap& source, const CPixelRect& rect) {
    if (&source == this || !takeSizeOf(source)) return;
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    for (int32_t y = r.y; y < r.y + r.height; y++)
        std::memcpy(row(y) + r.x * 4, source.row(y) + r.x * 4, size_t(r.width) * 4);
}

namespace {

// round(value) half away from zero, with the value first taken into [0, top] (not a number: 0).
int32_t roundInto(double value, int32_t top) {
    if (!(value >= 0.0)) return 0;
    if (value >= double(top)) return top;
    return int32_t(roundNearest(value));
}

int32_t clampShade(int32_t shade) {
    return shade < 0 ? 0 : (shade > 255 ? 255 : shade);
}

} // namespace

int32_t CLinearBitmap::fillRect(const CPixelRect& rect, const CColor& color, int32_t shade, double opacity) {
    const uint8_t* ramps = color.ramps();
    if (ramps == nullptr) return 0;
    const int32_t alpha = roundInto(255.0 * clampUnit(opacity) * color.factor, 255) & 255;
    if (alpha == 0) return 0;
    const CPixelRect r = rect.clippedTo(m_width, m_height);
    const int32_t s = clampShade(shade);
    const int32_t c[3] = {ramps[512 + s], ramps[256 + s], ramps[s]}; // blue, green, red
    // Each pixel is read and written as one 32-bit word (blue, green, red, then the byte above the
    // colour, which is kept): a quarter of the accesses of byte by byte, each of which the address
    // sanitizer checks in the sanitizer build.
    const uint32_t opaque =
        uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16;
    for (int32_t y = r.y; y < r.y + r.height; y++) {
        uint8_t* d = row(y) + r.x * 4;
        for (int32_t x = 0; x < r.width; x++, d += 4) {
            uint32_t dv;
            std::memcpy(&dv, d, 4);
            if (alpha == 255) {
                dv = (dv & 0xFF000000u) | opaque;
            } else {
                uint32_t mixed = dv & 0xFF000000u;
                for (int32_t k = 0; k < 3; k++) {
                    const int32_t dk = int32_t((dv >> (8 * k)) & 0xFFu);
                    mixed |= uint32_t(uint8_t((dk * 256 + (c[k] - dk) * alpha) >> 8)) << (8 * k);
                }
                dv = mixed;
            }
            std::memcpy(d, &dv, 4);
        }
    }
    return alpha;
}

namespace {

// The pixels of one run of a layer, with the run's kind and the drawing mode fixed at compile time
// so that the per-pixel loop carries no decisions: `Bpp` payload bytes a pixel of the layer,
// `Translucent` for a run with an alpha per pixel (type 1, else opaque type 2), `Plain` for the
// mode without the opacity weight.
template <int32_t Bpp, bool Translucent, bool Plain>
void drawRun(uint8_t* d, const uint8_t* s, int64_t count, const uint8_t* ramps, int32_t weight) {
    constexpr int32_t per = Translucent ? Bpp : Bpp - 1;
    // A mask takes the colour at shade 255 for every pixel.
    int32_t m0 = 0, m1 = 0, m2 = 0;
    if constexpr (Bpp == 1) {
        m0 = ramps[512 + 255];
        m1 = ramps[256 + 255];
        m2 = ramps[255];
    }
    // A destination pixel is read and written as one 32-bit word (blue, green, red, then the byte
    // above the colour, which is kept), and a translucent source pixel of four bytes is read as one:
    // the same bytes as reading them one by one, in a quarter of the accesses (each of which the
    // address sanitizer checks in the sanitizer build).
    for (int64_t i = 0; i < count; i++, s += per, d += 4) {
        int32_t c0, c1, c2; // blue, green, red
        int32_t a = 255;
        if constexpr (Bpp == 4 && Translucent) {
            uint32_t sv;
            std::memcpy(&sv, s, 4);
            c0 = int32_t(sv & 0xFFu);
            c1 = int32_t((sv >> 8) & 0xFFu);
            c2 = int32_t((sv >> 16) & 0xFFu);
            a = int32_t(sv >> 24);
        } else if constexpr (Bpp == 4) {
            c0 = s[0];
            c1 = s[1];
            c2 = s[2];
        } else if constexpr (Bpp == 2) {
            const int32_t shade = s[0];
            c0 = ramps[512 + shade];
            c1 = ramps[256 + shade];
            c2 = ramps[shade];
            if constexpr (Translucent) a = s[1];
        } else {
            c0 = m0;
            c1 = m1;
            c2 = m2;
            if constexpr (Translucent) a = s[0];
        }
        if constexpr (Translucent) {
            // A transparent pixel keeps the destination under every rule below.
            if (a == 0) continue;
        }
        uint32_t dv;
        std::memcpy(&dv, d, 4);
        const int32_t d0 = int32_t(dv & 0xFFu), d1 = int32_t((dv >> 8) & 0xFFu),
                      d2 = int32_t((dv >> 16) & 0xFFu);
        int32_t n0, n1, n2;
        if constexpr (Plain && !Translucent) {
            n0 = c0;
            n1 = c1;
            n2 = c2;
        } else if constexpr (Plain) {
            n0 = (d0 * 256 + (c0 - d0) * a) >> 8;
            n1 = (d1 * 256 + (c1 - d1) * a) >> 8;
            n2 = (d2 * 256 + (c2 - d2) * a) >> 8;
        } else if constexpr (Translucent) {
            const int32_t m = weight * a;
            n0 = (d0 * (1 << 23) + (c0 - d0) * m) >> 23;
            n1 = (d1 * (1 << 23) + (c1 - d1) * m) >> 23;
            n2 = (d2 * (1 << 23) + (c2 - d2) * m) >> 23;
        } else {
            n0 = (d0 * (1 << 15) + (c0 - d0) * weight) >> 15;
            n1 = (d1 * (1 << 15) + (c1 - d1) * weight) >> 15;
            n2 = (d2 * (1 << 15) + (c2 - d2) * weight) >> 15;
        }
        dv = (dv & 0xFF000000u) | uint32_t(uint8_t(n0)) | uint32_t(uint8_t(n1)) << 8 |
             uint32_t(uint8_t(n2)) << 16;
        std::memcpy(d, &dv, 4);
    }
}

using RunDrawer = void (*)(uint8_t*, const uint8_t*, int64_t, const uint8_t*, int32_t);

template <int32_t Bpp, bool Plain>
constexpr RunDrawer kRunDrawers[2] = {&drawRun<Bpp, true, Plain>, &drawRun<Bpp, false, Plain>};

// The drawer of a run type (1 translucent, 2 opaque) for a layer's pixel size and the mode; null
// for the pixel sizes that are not drawn.
RunDrawer runDrawer(int32_t bpp, bool plain, int32_t type) {
    const int32_t t = type == 1 ? 0 : 1;
    switch (bpp) {
    case 1:
        return plain ? kRunDrawers<1, true>[t] : kRunDrawers<1, false>[t];
    case 2:
        return plain ? kRunDrawers<2, true>[t] : kRunDrawers<2, false>[t];
    case 4:
        return plain ? kRunDrawers<4, true>[t] : kRunDrawers<4, false>[t];
    default:
        return nullptr;
    }
}

} // namespace

int32_t CLinearBitmap::imageLayerWeight(const CColor& color, double opacity, bool forceOpaque) {
    if (forceOpaque) return kOpaqueWeight;
    const double scaled = 32768.0 * color.factor * clampUnit(opacity);
    const int32_t weight = scaled >= 32768.0 ? 32768 : (scaled >= 0.0 ? int32_t(std::floor(scaled)) : 0);
    // Weights this close to opaque draw as opaque.
    return weight >= 32640 ? kOpaqueWeight : weight;
}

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

    const int32_t weight = imageLayerWeight(color, opacity, forceOpaque);
    const bool plain = weight == kOpaqueWeight;
    const RunDrawer translucent = runDrawer(bpp, plain, 1);
    const RunDrawer opaque = runDrawer(bpp, plain, 2);
    const int32_t perTranslucent = bpp, perOpaque = bpp - 1;

    for (int64_t r = firstRow; r < rowEnd; r++) {
        const uint8_t* entry = block + 2 + 4 * r;
        const uint32_t offset = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 |
                                uint32_t(entry[3]) << 24;
        if (offset == 0) continue;
        uint8_t* destRow = row(int32_t(py + r)) + px * 4;
        const uint8_t* p = block + offset;
        int64_t column = 0;
        while (column < columnEnd) {
            uint32_t header = *p++;
            if (header & 4) header |= uint32_t(*p++) << 8;
            const int32_t type = int32_t(header & 3);
            const int64_t length = header >> 3;
            const int32_t per = type == 1 ? perTranslucent : (type == 2 ? perOpaque : 0);
            const int64_t end = column + length;
            if (type != 0 && end > skip) {
                const int64_t from = column > skip ? column : skip;
                const int64_t to = end < columnEnd ? end : columnEnd;
                const RunDrawer draw = type == 1 ? translucent : (type == 2 ? opaque : nullptr);
                if (draw != nullptr && from < to)
                    draw(destRow + from * 4, p + (from - column) * per, to - from, ramps, weight);
            }
            p += length * per;
            column = end;
        }
    }
}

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
    if (m_strokeBuffer == nullptr) m_strokeBuffer = new CStrokeBuffer();
    m_strokeBuffer->prepare(m_width, m_height);
    m_strokeBuffer->rasterize(brush, points, count, double(originX), double(originY), clip);
    m_strokeBuffer->composite(*this, clip, color, clampShade(shade), clampUnit(opacity));
}

} // namespace mqd
