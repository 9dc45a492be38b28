/*
 * Keeps a named set of byte entries and moves it to and from streams, compressed containers and
 * embedded resources. A record is the name, the entry count, then a short name, length and bytes
 * for each entry; write and read must agree on this order. readResource goes through
 * readContainer, which unpacks the data and calls read, while writeContainer packs what write
 * produced.
 */
#include "Audio/CAudioPreset.h"

#include <utility>

#include "Audio/CAudioParamStreamIO.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"
#include "Core/CResourceTable.h"

namespace mqd {

void CAudioPreset::assign(const CAudioPreset& other) {
    // Without this check, assigning a preset to itself would clear the entries before they are
    // copied.
    if (this == &other) return;
    m_name = other.m_name;
    m_entries.clear();
    for (auto it = other.m_entries.first(); it; ++it)
        m_entries.findOrInsert(it.key())->value = it.value();
}

void CAudioPreset::swap(CAudioPreset& other) {
    EntryMap tmp(std::move(m_entries));
    m_entries = std::move(other.m_entries);
    other.m_entries = std::move(tmp);
    CString name(std::move(m_name));
    m_name = std::move(other.m_name);
    other.m_name = std::move(name);
}

// Null means no such entry, while an entry without data gives a pointer to an empty buffer. The
// pointer leads into the map's own node, so a later setEntry of that name changes what it shows.
const CByteBuffer* CAudioPreset::entry(const CString& shortName) const {
    EntryMap::Node* n = m_entries.find(shortName);
    return n ? &n->value : nullptr;
}

void CAudioPreset::setEntry(const CString& shortName, const CByteBuffer& bytes) {
    m_entries.findOrInsert(shortName)->value = bytes;
}

CError* CAudioPreset::write(COutputStream& stream) const {
    CError* e = stream.writeString(m_name);
    if (!e) e = stream.writeInt(m_entries.count());
    for (auto it = m_entries.first(); it && !e; ++it) {
        e = stream.writeString(it.key());
        if (!e) e = stream.writeInt(it.value().size());
        // An empty entry is just its name and a length of 0.
        if (!e && it.value().size() > 0) e = stream.write(it.value().data(), it.value().size());
    }
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

CError* CAudioPreset::read(CInputStream& stream) {
    // Everything is read into a separate preset, so an error partway leaves this one as it was.
    CAudioPreset loaded;
    int32_t count = 0;
    CError* e = stream.readString(loaded.m_name);
    if (!e) e = stream.readInt(count);
    // Entries are read one at a time: a count beyond the data ends at the end of the data.
    for (int32_t i = 0; i < count && !e; i++) {
        CString shortName;
        int32_t length = 0;
        CByteBuffer bytes;
        e = stream.readString(shortName);
        if (!e) e = CAudioParamStreamIO::readCount(stream, length);
        if (!e) e = CAudioParamStreamIO::readBytes(stream, bytes, length);
        if (!e) loaded.m_entries.findOrInsert(shortName)->value.swap(bytes); // a later entry of a name wins
    }
    if (e) return MQD_ANNOTATE(e, CString::emptyString);
    // The old contents go to the local preset and are freed with it on return.
    swap(loaded);
    return nullptr;
}

CError* CAudioPreset::readContainer(CInputStream& stream) {
    CByteBuffer bytes;
    if (CError* e = stream.readCompressedData(bytes, kContainerId))
        return MQD_ANNOTATE(e, CString::emptyString);
    CMemoryReader reader(bytes.data(), bytes.size());
    if (CError* e = read(reader)) // bytes after the record are ignored
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioPreset::writeContainer(COutputStream& stream) const {
    CMemoryWriteBuffer buffer;
    CByteBuffer bytes;
    // The whole record is built in memory first, so if that fails nothing has reached the stream.
    if (CError* e = write(buffer)) return MQD_ANNOTATE(e, CString::emptyString);
    buffer.takeData(bytes, true);
    if (CError* e = stream.writeCompressedData(bytes, kContainerId))
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioPreset::readResource(const CString& name) {
    SResourceEntry entry;
    if (!CResourceTable::find(name, entry))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioPreset_readResource_NotFound Embedded resource '%1' not found.",
                         name);
    CMemoryReader reader(entry.payload, int32_t(entry.size));
    // The payload is a compressed container, not a bare record. The error carries the resource's
    // name to show which one failed.
    if (CError* e = readContainer(reader)) return MQD_ANNOTATE(e, name);
    return nullptr;
}

} // namespace mqd
