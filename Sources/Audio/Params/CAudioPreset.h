// A preset: a named map from a parameter's short name to the bytes of its stored values (the
// definition name as a stored string, then the value storage's stored form). The preset does not
// look into the bytes; the registry fills and applies them. Files, embedded resources and host
// chunks hold a preset inside a compressed container with the id "aprs".
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class COutputStream;

class CAudioPreset {
public:
    static constexpr uint32_t kContainerId = containerId("aprs");
    using EntryMap = CSortedMap<CString, CByteBuffer>;

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;

    void assign(const CAudioPreset& other);
    void clearEntries() { m_entries.clear(); }
    void swap(CAudioPreset& other);

    // The preset record: name, entry count, then per entry in ascending name order its short
    // name, byte length and bytes.
    CError* write(COutputStream& stream) const;
    // Replaces the content by a preset record. On failure the preset is unchanged.
    CError* read(CInputStream& stream);
    // Reads the preset from the embedded resource of that name (never from a file: factory data
    // is part of the library).
    CError* readResource(const CString& name);
    // The preset inside a compressed container, and the container around it.
    CError* readContainer(CInputStream& stream);
    CError* writeContainer(COutputStream& stream) const;

    // Entry access.
    const CByteBuffer* entry(const CString& shortName) const;
    void setEntry(const CString& shortName, const CByteBuffer& bytes);
    void eraseEntry(const CString& shortName) { m_entries.eraseKey(shortName); }
    int32_t entryCount() const { return m_entries.count(); }
    const EntryMap& entries() const { return m_entries; }

    const CString& name() const { return m_name; }
    void setName(const CString& name) { m_name = name; }

private:
    EntryMap m_entries;
    CString m_name;
};

} // namespace mqd
