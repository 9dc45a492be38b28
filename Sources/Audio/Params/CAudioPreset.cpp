/*
 * Keeps a preset's entries in two maps, its own and a counted body that other presets may hold
 * too, and hides the split from callers. Lookups, counts and iteration cover both maps, while
 * changes go to the own map, after unshare() has copied the body into it if the name belongs to
 * the body. Counting and merged iteration rest on the two maps having no name in common. Reading
 * fills a separate preset and swaps it in at the end.
 */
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
    // With the same body on both sides the hold this preset already has is enough, so the count
    // stays. The increment can be relaxed because `other` holds the body, which keeps the count
    // above zero meanwhile.
    if (m_shared != other.m_shared) {
        letGoOfShared();
        m_shared = other.m_shared;
        if (m_shared) m_shared->holders.fetch_add(1, std::memory_order_relaxed);
    }
}

void CAudioPreset::clearEntries() {
    letGoOfShared();
    m_entries.clear();
}

// The holder counts stay untouched: the two body pointers trade places, so each body has as many
// holders as before.
void CAudioPreset::swap(CAudioPreset& other) {
    EntryMap tmp(std::move(m_entries));
    m_entries = std::move(other.m_entries);
    other.m_entries = std::move(tmp);
    std::swap(m_shared, other.m_shared);
    CString name(std::move(m_name));
    m_name = std::move(other.m_name);
    other.m_name = std::move(name);
}

void CAudioPreset::letGoOfShared() {
    const SharedEntries* shared = m_shared;
    m_shared = nullptr;
    // fetch_sub returns the count from before the call: with two holders the first to leave sees
    // 2, the second sees 1 and deletes the body. The acquire-release order puts the other holders'
    // reads before the delete.
    if (shared && shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

void CAudioPreset::unshare() {
    if (m_shared == nullptr) return;
    for (auto it = m_shared->entries.first(); it; ++it)
        m_entries.findOrInsert(it.key())->value = it.value();
    letGoOfShared();
}

void CAudioPreset::shareEntries() {
    // A body held so far is merged in first, so the new one gets the complete set of entries and
    // the own map ends up empty.
    unshare();
    auto* body = new SharedEntries();
    body->entries = std::move(m_entries);
    m_entries.clear();
    m_shared = body;
}

int32_t CAudioPreset::sharedHolders() const {
    return m_shared ? m_shared->holders.load(std::memory_order_relaxed) : 0;
}

const CByteBuffer* CAudioPreset::entry(const CString& shortName) const {
    if (EntryMap::Node* n = m_entries.find(shortName)) return &n->value;
    EntryMap::Node* n = m_shared ? m_shared->entries.find(shortName) : nullptr;
    return n ? &n->value : nullptr;
}

void CAudioPreset::setEntry(const CString& shortName, const CByteBuffer& bytes) {
    if (m_shared) {
        if (EntryMap::Node* n = m_shared->entries.find(shortName)) {
            // Equal bytes return early, which spares the copy of the whole body and keeps it
            // shared.
            if (n->value == bytes) return;
            unshare();
        }
    }
    m_entries.findOrInsert(shortName)->value = bytes;
}

void CAudioPreset::eraseEntry(const CString& shortName) {
    // An entry of the body cannot be erased in place, as other holders still read it; after
    // unshare() the name is in the own map, where the next line removes it.
    if (m_shared && m_shared->entries.find(shortName)) unshare();
    m_entries.eraseKey(shortName);
}

int32_t CAudioPreset::entryCount() const {
    return m_entries.count() + (m_shared ? m_shared->entries.count() : 0);
}

CAudioPreset::EntryIterator CAudioPreset::firstEntry() const {
    return EntryIterator(m_entries.first(), m_shared ? m_shared->entries.first() : EntryMap::Iterator());
}

void CAudioPreset::takeEntries(EntryMap& fresh) {
    // The body stays only where every one of its entries comes again with the same bytes; those
    // entries then leave `fresh`, so that the preset's own never repeat a name of the body.
    bool keep = m_shared != nullptr;
    for (auto it = keep ? m_shared->entries.first() : EntryMap::Iterator(); it && keep; ++it) {
        EntryMap::Node* n = fresh.find(it.key());
        keep = n != nullptr && n->value == it.value();
    }
    if (keep) {
        for (auto it = m_shared->entries.first(); it; ++it)
            fresh.eraseKey(it.key());
    } else {
        letGoOfShared();
    }
    m_entries = std::move(fresh);
    fresh.clear();
}

CError* CAudioPreset::write(COutputStream& stream) const {
    CError* e = stream.writeString(m_name);
    // The count is the sum over both maps and matches the number of records the merged loop
    // writes, because no name is in both.
    if (!e) e = stream.writeInt(entryCount());
    for (auto it = firstEntry(); it && !e; ++it) {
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
    // The old content, with its hold on a body, moves into `loaded` and is released when that goes
    // out of scope. A count of zero or less gives a preset without entries.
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
