/*
 * Copies, writes and reads text items. The stream's own string format carries the length, so
 * nothing else is stored with the text.
 */
#include "Audio/Params/CAudioParamDataItemString.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

bool CAudioParamDataItemString::assignFrom(const CAudioParamDataItem& other) {
    if (other.getType() != getType()) return false;
    m_text.assignKeepingRoom(static_cast<const CAudioParamDataItemString&>(other).m_text);
    return true;
}

CAudioParamDataItem* CAudioParamDataItemString::clone() const {
    return new CAudioParamDataItemString(m_text);
}

CError* CAudioParamDataItemString::write(COutputStream& stream) const {
    if (CError* e = stream.writeString(m_text)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioParamDataItemString::read(CInputStream& stream) {
    CString text;
    if (CError* e = stream.readString(text)) return MQD_ANNOTATE(e, CString::emptyString);
    // Moved in only after the read succeeded, so a failed read leaves the old text in place.
    m_text = static_cast<CString&&>(text);
    return nullptr;
}

} // namespace mqd
