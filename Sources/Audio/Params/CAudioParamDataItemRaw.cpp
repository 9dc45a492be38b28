/*
 * Copies, writes and reads byte-block items. Writing puts the size ahead of the bytes, and reading
 * takes them in that order into a local buffer that is swapped in once both steps succeed.
 */
#include "Audio/Params/CAudioParamDataItemRaw.h"

#include "Audio/Params/CAudioParamStreamIO.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

bool CAudioParamDataItemRaw::assignFrom(const CAudioParamDataItem& other) {
    // Must come before the cast below, which is valid only for an item of the raw type.
    if (other.getType() != getType()) return false;
    m_bytes = static_cast<const CAudioParamDataItemRaw&>(other).m_bytes;
    return true;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
    return new CAudioParamDataItemRaw(m_bytes);
}

CError* CAudioParamDataItemRaw::write(COutputStream& stream) const {
    CError* e = stream.writeInt(m_bytes.size());
    // An empty block is stored as its size alone, without a write of no bytes.
    if (!e && m_bytes.size() > 0) e = stream.write(m_bytes.data(), m_bytes.size());
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

CError* CAudioParamDataItemRaw::read(CInputStream& stream) {
    int32_t size = 0;
    CByteBuffer bytes;
    if (CError* e = CAudioParamStreamIO::readCount(stream, size))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = CAudioParamStreamIO::readBytes(stream, bytes, size))
        return MQD_ANNOTATE(e, CString::emptyString);
    m_bytes.swap(bytes);
    return nullptr;
}

} // namespace mqd
