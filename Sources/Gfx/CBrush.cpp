/*
 * Loads and stores brushes whose stamps exist once per UI scale. Reading checks the header, lets
 * CScaleChoice pick a variant from the scale keys, then walks all the blocks, since the stream has
 * to move past those it does not keep. The kept stamps are either a pointer into the stream's
 * memory or a copy in the owned buffer, and stamps() hides which. Writing draws on the variants
 * map instead, which reading leaves untouched.
 */
#include "Gfx/CBrush.h"

#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Gfx/CScaleChoice.h"

namespace mqd {

const uint8_t* CBrush::stamps() const {
    if (m_inPlace != nullptr) return m_inPlace;
    return m_owned.isEmpty() ? nullptr : m_owned.data();
}

// The old stamps and sizes go before the first read, so a failure can't leave a previous brush's
// pixels beside new header values.
CError* CBrush::read(CInputStream& stream) {
    m_owned.clear();
    m_inPlace = nullptr;
    stampSize = 0;
    stampCentre = 0.0;
    size = 0.0;
    subpixelBits = 0;

    int32_t count = 0;
    if (CError* e = stream.readDouble(size)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.readInt(subpixelBits)) return MQD_ANNOTATE(e, CString::emptyString);
    // Checked before its use as a shift count: with 6 bits and a side of 64 the block size peaks
    // at 64 * 64 << 12 = 16777216, which fits 32 bits.
    if (subpixelBits < 0 || subpixelBits > kMaxSubpixelBits) {
        const int32_t bits = subpixelBits;
        subpixelBits = 0;
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CBrush_read_SubpixelBits Invalid brush sub-pixel bits %1.",
                         CString::fromInt(bits));
    }
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    CScaleChoice choice(uiScale());
    if (CError* e = choice.readKeys(stream, count)) return MQD_ANNOTATE(e, CString::emptyString);

    for (int32_t i = 0; i < count; i++) {
        int32_t side = 0;
        double centre = 0.0;
        int32_t blockBytes = 0;
        if (CError* e = stream.readInt(side)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readDouble(centre)) return MQD_ANNOTATE(e, CString::emptyString);
        if (side < 1 || side > kMaxStampSize)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CBrush_read_StampSize Invalid brush stamp size %1.",
                             CString::fromInt(side));
        // A side of 5 with 2 sub-pixel bits needs 25 << 4 = 400 bytes. Variants that are passed
        // over are checked too.
        const int32_t expected = side * side << (2 * subpixelBits);
        if (CError* e = stream.readInt(blockBytes)) return MQD_ANNOTATE(e, CString::emptyString);
        if (blockBytes != expected)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CBrush_read_StampBlock Brush stamp block of %1 bytes, %2 expected.",
                             CString::fromInt(blockBytes), CString::fromInt(expected));
        if (i != choice.chosen()) {
            if (CError* e = stream.skip(blockBytes)) return MQD_ANNOTATE(e, CString::emptyString);
            continue;
        }
        // The pointer is taken before consume moves the stream on. Stamps referenced this way are
        // not copied, so the memory behind the stream has to outlive the brush.
        const uint8_t* data = stream.getDataPointer();
        if (data != nullptr) {
            if (CError* e = stream.consume(blockBytes)) return MQD_ANNOTATE(e, CString::emptyString);
            m_inPlace = data;
        } else {
            uint8_t* bytes = m_owned.allocate(blockBytes);
            if (CError* e = stream.read(bytes, blockBytes)) {
                m_owned.clear();
                return MQD_ANNOTATE(e, CString::emptyString);
            }
        }
        // Set only once the pixels are in place, so a chosen block that fails leaves the side at
        // 0.
        stampSize = side;
        stampCentre = centre;
    }
    return nullptr;
}

CError* CBrush::write(COutputStream& stream) const {
    if (CError* e = stream.writeDouble(size)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(subpixelBits)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(variants.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = variants.first(); it; ++it)
        if (CError* e = stream.writeDouble(it.key())) return MQD_ANNOTATE(e, CString::emptyString);
    // Walks the map in the same order as the key loop, because read pairs the i-th key with the
    // i-th block.
    for (auto it = variants.first(); it; ++it) {
        const CBrushVariant& v = *it.value();
        if (CError* e = stream.writeInt(v.stampSize)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeDouble(v.stampCentre)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeInt(v.stamps.size())) return MQD_ANNOTATE(e, CString::emptyString);
        if (v.stamps.size() > 0)
            if (CError* e = stream.write(v.stamps.data(), v.stamps.size()))
                return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

} // namespace mqd
