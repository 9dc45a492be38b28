#include "Audio/Params/CAudioPreset.h"

#include <utility>

#include "Audio/Params/CAudioParamStreamIO.h"
#include "Audio/Params/CAudioRecordContainer.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace mqd {

void CAudioPreset::assign(const CAudioPreset& other) {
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
        if (!e && it.value().size() > 0) e = stream.write(it.value().data(), it.value().size());
    }
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

CError* CAudioPreset::read(CInputStream& stream) {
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
    swap(loaded);
    return nullptr;
}

CError* CAudioPreset::readContainer(CInputStream& stream) {
    return CAudioRecordContainer::read(*this, stream);
}

CError* CAudioPreset::writeContainer(COutputStream& stream) const {
    return CAudioRecordContainer::write(*this, stream);
}

CError* CAudioPreset::readResource(const CString& name) {
    return CAudioRecordContainer::readResource(
        *this, name, "@mqdstr_CAudioPreset_readResource_NotFound Embedded resource '%1' not found.");
}

} // namespace mqd
