/*
 * Keeps a colour's ramps in one of two places and switches between them. Setting owned ramps
 * clears the reference, and taking a reference frees the buffer, so ramps() can tell the place
 * from the pointers alone. Reading and copying both go through these two moves.
 */
#include "Gfx/CColor.h"

#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

CColor::~CColor() {
    releaseOwned();
}

void CColor::releaseOwned() {
    if (m_owned != nullptr) CBlockAllocator::free(m_owned);
    m_owned = nullptr;
}

void CColor::setOwnedRamps(const uint8_t* bytes) {
    if (m_owned == nullptr) m_owned = static_cast<uint8_t*>(CBlockAllocator::allocate(kRampBytes));
    std::memcpy(m_owned, bytes, kRampBytes);
    m_inPlace = nullptr;
}

// The 768 entries are three runs of 0..255: index 300 is green shade 44 and gets 300 & 255 = 44.
void CColor::setGreyRamps() {
    uint8_t grey[kRampBytes];
    for (int32_t i = 0; i < kRampBytes; i++)
        grey[i] = uint8_t(i & 255);
    setOwnedRamps(grey);
}

void CColor::copyFrom(const CColor& other) {
    if (this == &other) return;
    factor = other.factor;
    if (other.m_owned != nullptr) {
        setOwnedRamps(other.m_owned);
    } else {
        releaseOwned();
        m_inPlace = other.m_inPlace;
    }
}

// New ramps replace the old only after the stream has delivered them, so a failure there keeps the
// old ramps beside the new factor.
CError* CColor::read(CInputStream& stream, bool copy) {
    if (CError* e = stream.readDouble(factor)) return MQD_ANNOTATE(e, CString::emptyString);
    const uint8_t* data = copy ? nullptr : stream.getDataPointer();
    if (data != nullptr) {
        if (CError* e = stream.consume(kRampBytes)) return MQD_ANNOTATE(e, CString::emptyString);
        releaseOwned();
        m_inPlace = data;
        return nullptr;
    }
    uint8_t bytes[kRampBytes];
    if (CError* e = stream.read(bytes, kRampBytes)) return MQD_ANNOTATE(e, CString::emptyString);
    setOwnedRamps(bytes);
    return nullptr;
}

CError* CColor::write(COutputStream& stream) const {
    if (CError* e = stream.writeDouble(factor)) return MQD_ANNOTATE(e, CString::emptyString);
    // A colour without ramps writes 768 zero bytes, which keeps the stream form at its fixed
    // length.
    uint8_t zero[kRampBytes] = {};
    const uint8_t* r = ramps();
    if (CError* e = stream.write(r != nullptr ? r : zero, kRampBytes))
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
