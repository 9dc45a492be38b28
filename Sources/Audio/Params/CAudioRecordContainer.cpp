/*
 * Moves a record to and from a compressed block tagged with an id. Reading unpacks the whole block
 * into memory and parses it there; writing takes the opposite path. The record travels as an
 * untyped pointer beside a function that knows its class, so this code serves every record class
 * without being a template. A null result means success.
 */
#include "Audio/Params/CAudioRecordContainer.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"
#include "Core/CResourceTable.h"

namespace mqd {

CError* CAudioRecordContainer::read(CInputStream& stream, uint32_t id, void* record, Reader reader) {
    CByteBuffer bytes;
    if (CError* e = stream.readCompressedData(bytes, id)) return MQD_ANNOTATE(e, CString::emptyString);
    CMemoryReader content(bytes.data(), bytes.size());
    if (CError* e = reader(record, content)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioRecordContainer::write(COutputStream& stream, uint32_t id, const void* record, Writer writer) {
    CMemoryWriteBuffer buffer;
    CByteBuffer bytes;
    // The record is serialised in full before the stream is touched, so a failing writer leaves
    // nothing in it.
    if (CError* e = writer(record, buffer)) return MQD_ANNOTATE(e, CString::emptyString);
    buffer.takeData(bytes, true);
    if (CError* e = stream.writeCompressedData(bytes, id)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioRecordContainer::readResource(const CString& name, const char* notFound, void* record,
                                            Reader reader) {
    SResourceEntry entry;
    if (!CResourceTable::find(name, entry)) return MQD_ERROR(CString::emptyString, notFound, name);
    // The payload is still the compressed container: the reader passed in calls the record's
    // readContainer, not its read.
    CMemoryReader content(entry.payload, int32_t(entry.size));
    if (CError* e = reader(record, content)) return MQD_ANNOTATE(e, name);
    return nullptr;
}

} // namespace mqd
