#include "Core/CDataSet.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

namespace mqd {

CError* CDataSet::readVersion(CInputStream& stream, bool& current) {
    int32_t version = 0;
    current = false;
    if (CError* e = stream.readInt(version)) return MQD_ANNOTATE(e, CString::emptyString);
    current = version == 1;
    return nullptr;
}

CError* CDataSet::loadResource(const CString& name) {
    // The reader releases its inner stream when it goes out of scope, whatever happened.
    CResourceReader reader;
    if (CError* e = reader.open(name)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = read(reader)) return MQD_ANNOTATE(e, CString::emptyString);
    // The editor's drawing data are read at start-up whether an editor opens or not: what the set
    // keeps in place is read again from the library's file when it is drawn.
    reader.releaseResidentPages();
    return nullptr;
}

} // namespace mqd
