/*
 * Reads and writes the brushes one after another and picks one by size. The set owns the brushes
 * it has appended; one that fails to read is deleted by hand, as it has not reached the array yet.
 */
#include "Gfx/CBrushSet.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace mqd {

CError* CBrushSet::read(CInputStream& stream) {
    brushes.clear();
    bool current = false;
    if (CError* e = readVersion(stream, current)) return MQD_ANNOTATE(e, CString::emptyString);
    if (!current) return nullptr;
    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < count; i++) {
        auto* brush = new CBrush();
        if (CError* e = brush->read(stream)) {
            delete brush;
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        brushes.append(brush);
    }
    return nullptr;
}

CError* CBrushSet::write(COutputStream& stream) {
    if (CError* e = stream.writeInt(int32_t(1))) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(brushes.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (const CBrush* brush : brushes)
        if (CError* e = brush->write(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// The strict comparison keeps the first of equals: sizes 1 and 3 both lie 1 from a width of 2, and
// the earlier wins. A brush 99999 or more away is not picked, so even a filled set can give null.
const CBrush* CBrushSet::findBrush(double width) const {
    const CBrush* best = nullptr;
    double bestDistance = 99999.0;
    for (const CBrush* brush : brushes) {
        const double d = std::fabs(brush->size - width);
        if (d < bestDistance) {
            bestDistance = d;
            best = brush;
        }
    }
    return best;
}

} // namespace mqd
