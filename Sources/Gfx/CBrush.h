// A round pen stored as pre-rendered coverage stamps, one per sub-pixel phase: with B sub-pixel
// bits there are (2^B)^2 stamps of C x C coverage bytes (0..255), the stamp of phase (px, py)
// starting at byte (px + (py << B)) * C * C. Brushes keep one variant per UI scale in their
// stored form; reading keeps only the variant closest to the application's UI scale.
//
// Stream form: f64 size, int32 B, int32 variant count N, N f64 scale keys, then per variant int32
// C, f64 stamp centre and the stamps as a sized block.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/CByteBuffer.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

// One authoring variant of a brush.
struct CBrushVariant {
    int32_t stampSize = 0;
    double stampCentre = 0.0;
    CByteBuffer stamps;
};

class CBrush {
public:
    static constexpr int32_t kMaxSubpixelBits = 6;
    static constexpr int32_t kMaxStampSize = 64;

    CBrush() = default;
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // Reads the brush, keeping the variant of the UI scale. Sub-pixel bits outside 0..6, a stamp
    // side outside 1..64 or a stamp block of another length than (2^B)^2 * C * C fail the read.
    CError* read(CInputStream& stream);
    // Writes size, sub-pixel bits and the authoring variants (not the active one).
    CError* write(COutputStream& stream) const;

    // The active stamps: the referenced memory when set, else the owned buffer; null when the
    // brush kept no variant (such a brush draws nothing).
    const uint8_t* stamps() const;
    int32_t stampBytes() const { return stampSize * stampSize << (2 * subpixelBits); }

    double size = 0.0;
    int32_t subpixelBits = 0;
    int32_t stampSize = 0;
    double stampCentre = 0.0;
    CSortedMap<double, std::unique_ptr<CBrushVariant>> variants;

private:
    const uint8_t* m_inPlace = nullptr;
    CByteBuffer m_owned;
};

} // namespace mqd
