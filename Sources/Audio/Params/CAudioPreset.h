// A preset: a named map from a parameter's short name to the bytes of its stored values (the
// definition name as a stored string, then the value storage's stored form). The preset does not
// look into the bytes; the registry fills and applies them. Files, embedded resources and host
// chunks hold a preset inside a compressed container with the id "aprs".
//
// Entries can be shared: shareEntries() freezes a preset's entries into a counted body that every
// preset assigned from it then holds instead of a copy (the factory bank that every instance's
// programs start from). A preset holds at most one such body and its own entries beside it, never
// under a name the body has: a change of an entry the body has (a value that differs, an erase)
// first copies the body's entries into the preset's own and lets go of the body; storing the bytes
// the body already holds changes nothing. What the preset reads, writes and compares is the same
// either way. Presets are changed off the audio thread only (under their registry's lock); the
// count of a body is atomic because instances on different threads hold the same one.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CBlockAllocator.h"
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

    // The entries in ascending name order, the shared body's and the preset's own merged.
    class EntryIterator {
    public:
        explicit operator bool() const { return m_own || m_shared; }
        const CString& key() const { return ownFirst() ? m_own.key() : m_shared.key(); }
        const CByteBuffer& value() const { return ownFirst() ? m_own.value() : m_shared.value(); }
        EntryIterator& operator++() {
            if (ownFirst())
                ++m_own;
            else
                ++m_shared;
            return *this;
        }

    private:
        friend class CAudioPreset;
        EntryIterator(EntryMap::Iterator own, EntryMap::Iterator shared) : m_own(own), m_shared(shared) {}
        // The names of the two never meet, so one of them comes first.
        bool ownFirst() const {
            return m_own && (!m_shared || CMapKeyTraits<CString>::compare(m_own.key(), m_shared.key()) < 0);
        }
        EntryMap::Iterator m_own, m_shared;
    };

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;
    ~CAudioPreset() { letGoOfShared(); }

    // The name and the entries of `other`; a body `other` holds is held, not copied.
    void assign(const CAudioPreset& other);
    void clearEntries();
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
    void eraseEntry(const CString& shortName);
    int32_t entryCount() const;
    EntryIterator firstEntry() const;
    // Makes the entries exactly those of `fresh` (which is left empty), keeping the shared body
    // where `fresh` holds each of its entries with the same bytes.
    void takeEntries(EntryMap& fresh);

    // --- Sharing ------------------------------------------------------------------------------
    // Freezes the entries into a body of their own that presets assigned from this one share.
    void shareEntries();
    // Whether the preset holds a shared body, and whether it holds the one `other` holds.
    bool holdsSharedEntries() const { return m_shared != nullptr; }
    bool sharesEntriesWith(const CAudioPreset& other) const {
        return m_shared != nullptr && m_shared == other.m_shared;
    }
    // The presets (and copies in flight) that hold the body this one holds, 0 without one.
    int32_t sharedHolders() const;

    const CString& name() const { return m_name; }
    void setName(const CString& name) { m_name = name; }

private:
    struct SharedEntries : CBlockAllocated {
        mutable std::atomic<int32_t> holders{1};
        EntryMap entries;
    };
    void letGoOfShared();
    // Copies the body's entries into the preset's own and lets go of the body.
    void unshare();

    EntryMap m_entries;
    const SharedEntries* m_shared = nullptr;
    CString m_name;
};

} // namespace mqd
