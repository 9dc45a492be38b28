/*
 * Stores a font as version number 1, the image-set part, then ascent, descent and capOffset; read
 * and write must keep the same order, and the first error ends either one and is returned
 * annotated.
 */
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Other/CFont.h"

namespace mqd {

CError* CFont::read(CInputStream& stream) {
    int32_t version = 0;
    if (CError* e = stream.readInt(version)) return MQD_ANNOTATE(e, CString::emptyString);
    // Any other version ends the read without an error: the fields keep their earlier values and
    // the stream stands just after the version number.
    if (version != 1) return nullptr;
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

} // namespace mqd
