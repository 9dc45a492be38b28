// One sheet of pixels of an image or glyph in a run-length coding, painted through a colour (a
// mask or a sheet of shades) or with its own colours.
//
// Pixel block (little-endian): u16 row count, a u32 offset per row from the block's start (0: a
// fully transparent row), then the runs of the rows. A run starts with a header byte; when its
// bit 2 is set the header is a u16. Type = header & 3 (0 transparent, 1 translucent, 2 opaque),
// length = header >> 3 pixels. Payload per pixel by bytes per pixel: 1 (mask): translucent alpha,
// opaque nothing; 2 (shade): shade and alpha, or shade; 4 (direct): blue, green, red and alpha,
// or blue, green, red. The runs of a row cover exactly the layer's width.
//
// Stored form: int32 colour slot, int32 bytes per pixel, int32 variant count N, N f64 scale keys,
// then per variant int32 image width and height, f64 advance, int32 left, top, width, height and
// the pixel block as a sized block. Reading keeps the variant closest to the UI scale.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/CByteBuffer.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

// Geometry of one variant of a layer.
struct CImageLayerBox {
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    double advance = 0.0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One authoring variant: its geometry and its own pixel block.
struct CImageLayerVariant {
    CImageLayerBox box;
    CByteBuffer block;
};

class CImageLayer {
public:
    static constexpr int32_t kMaxRunLength = 8191;
    static constexpr int32_t kMaxRows = 65535;

    CImageLayer() = default;
    CImageLayer(const CImageLayer&) = delete;
    CImageLayer& operator=(const CImageLayer&) = delete;

    // Reads the layer, keeping the variant of the UI scale: in place from a memory-backed stream,
    // else into the owned buffer. The block is checked once here; a block that does not decode
    // within its bounds is dropped, so the layer draws nothing.
    CError* read(CInputStream& stream);
    // Writes colour slot, bytes per pixel and the authoring variants (not the active one).
    CError* write(COutputStream& stream) const;

    // Encodes `height` rows of `width` pixels of sourceBitsPerPixel / 8 bytes each (rows without
    // gaps). With a 32-bit source byte 3 is the alpha (below 4 transparent, above 248 opaque);
    // other sources are opaque. As a variant, the block goes to the variant of `scale`; otherwise
    // it becomes the active block. False, and nothing changed, for a format other than 1, 2 or 4,
    // negative sizes, more than 65535 rows, or a source with too few bytes per pixel.
    bool encode(double scale, int32_t colorSlot, const uint8_t* pixels, int32_t width, int32_t height,
                int32_t sourceBitsPerPixel, int32_t left, int32_t top, int32_t extraWidth,
                int32_t extraHeight, double advance, int32_t bytesPerPixel, bool asVariant);

    // Drops the active block and zeroes the active geometry; slot, format, fill shade and the
    // variants stay.
    void clear();

    // The active block when it is usable (referenced memory first, else the owned buffer), else
    // null; and its size in bytes.
    const uint8_t* block() const {
        return m_valid ? (m_inPlace != nullptr ? m_inPlace : m_owned.data()) : nullptr;
    }
    int32_t blockSize() const { return m_valid ? m_blockSize : 0; }
    bool referencesMemory() const { return m_inPlace != nullptr; }
    const CByteBuffer& ownedBlock() const { return m_owned; }

    // Whether the block holds exactly `height` rows whose runs all lie inside it, cover exactly
    // `width` pixels, use no undefined type, and follow one another without overlapping.
    static bool checkBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                           int32_t bytesPerPixel);

    int32_t colorSlot = 0;
    int32_t bytesPerPixel = 0;
    int32_t fillShade = 0;
    CImageLayerBox box;
    CSortedMap<double, std::unique_ptr<CImageLayerVariant>> variants;

private:
    void sampleFillShade();
    // Checks the active block; an unusable one is released.
    void validate();

    const uint8_t* m_inPlace = nullptr;
    CByteBuffer m_owned;
    int32_t m_blockSize = 0;
    bool m_valid = false;
};

} // namespace mqd
