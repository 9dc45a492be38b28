/*
 * Stores a font as an image set between its own version number and three metrics, and combines the
 * metrics of several fonts into those of a line. The stream has no field names, so read and write
 * have to keep the same order.
 */
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Gfx/CFont.h"

namespace mqd {

CError* CFont::read(CInputStream& stream) {
    bool current = false;
    if (CError* e = readVersion(stream, current)) return MQD_ANNOTATE(e, CString::emptyString);
    if (!current) return nullptr;
    if (CError* e = CImageSet::read(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.readInt(ascent)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.readInt(descent)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.readInt(capOffset)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CFont::write(COutputStream& stream) {
    if (CError* e = stream.writeInt(int32_t(1))) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = CImageSet::write(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(ascent)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(descent)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(capOffset)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// The maxima start from zero, so a list of no fonts or only null ones gives a line of no height.
CFontLineMetrics CFontLineMetrics::of(const CFont* const* fonts, int32_t count, double scale) {
    CFontLineMetrics m;
    int32_t capHeight = 0;
    for (int32_t i = 0; i < count; i++) {
        const CFont* font = fonts[i];
        if (font == nullptr) continue;
        // Rounding comes before the comparison: at scale 1.5 an ascent of 11 becomes 16.5, then
        // 17, and a cap offset of 2 becomes 3, which gives a cap height of 14 and an image centre
        // of 7.
        const int32_t ascent = int32_t(roundNearest(font->ascent * scale));
        const int32_t descent = int32_t(roundNearest(font->descent * scale));
        const int32_t cap = int32_t(roundNearest(font->capOffset * scale));
        if (ascent > m.above) m.above = ascent;
        if (descent > m.below) m.below = descent;
        // Pairs the ascent and offset of one font, since the largest of each could come from
        // different fonts.
        if (ascent - cap > capHeight) capHeight = ascent - cap;
    }
    m.imageCentre = capHeight / 2.0;
    return m;
}

} // namespace mqd
