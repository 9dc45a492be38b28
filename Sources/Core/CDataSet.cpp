#include "Core/CDataSet.h"

#include "Core/CError.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

namespace mqd {

CError* CDataSet::loadResource(const CString& name) {
    // The reader releases its inner stream when it goes out of scope, whatever happened.
    CResourceReader reader;
    if (CError* e = reader.open(name)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = read(reader)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
