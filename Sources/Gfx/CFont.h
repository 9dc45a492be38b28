// Fonts of the editor's text views.
#pragma once

#include "Gfx/CImageSet.h"

namespace mqd {

// An image set whose image c is the glyph of character code c, with the line metrics in pixels at
// UI scale 1.
//
// Stream form: int32 version 1, the image set, int32 ascent, descent and cap offset.
class CFont : public CImageSet {
public:
    static constexpr uint32_t kTypeId = containerId("font");

    uint32_t getTypeId() const override { return kTypeId; }
    // A version other than 1 leaves the font as it was and succeeds.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t capOffset = 0;
};

// Vertical extent of a line set in several fonts (the styles of one typeface) at a UI scale: each
// metric is scaled and rounded half away from zero, then the largest taken.
struct CFontLineMetrics {
    int32_t above = 0;        // extent above the baseline: the largest scaled ascent
    int32_t below = 0;        // extent below it: the largest scaled descent
    double imageCentre = 0.0; // height of the centre of inline images: half the largest ascent - cap offset

    // Null fonts are skipped.
    static CFontLineMetrics of(const CFont* const* fonts, int32_t count, double scale);
};

} // namespace mqd
