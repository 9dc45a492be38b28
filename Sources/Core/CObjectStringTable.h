// The strings of one loaded compiled tree, shared by the load and by every template record made
// from it (counted references; the last release deletes the table).
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CObjectStringTable {
public:
    CObjectStringTable() = default;
    CObjectStringTable(const CObjectStringTable&) = delete;
    CObjectStringTable& operator=(const CObjectStringTable&) = delete;

    // Decodes one NUL-ended UTF-8 text that lies within [text, end) into the entry, as
    // CString::appendUtf8 does: 8-bit while every character is at most 255, 16-bit from the first
    // one above; a character above U+FFFF becomes a surrogate pair, one beyond U+10FFFF U+FFFD.
    // Bytes that cannot start a character are skipped; decoding stops at the first 0 byte (also
    // one inside a sequence, whose character is then dropped), at a 0 character, or at `end`.
    static void setEntry(CString& entry, const uint8_t* text, const uint8_t* end);

    // String i, or null when i is not below the count.
    const CString* entry(uint32_t index) const {
        return index < uint32_t(entries.count()) ? entries.at(int32_t(index)) : nullptr;
    }

    void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the table.
    void releaseRef() {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    static void* operator new(std::size_t size) { return CBlockAllocator::allocate(size); }
    static void operator delete(void* block) noexcept { CBlockAllocator::free(block); }

    std::atomic<int32_t> refCount{1};
    int32_t count = 0;
    const uint8_t* stringSection = nullptr;
    bool inMemory = false;
    CStringArray entries;

private:
    ~CObjectStringTable() = default;
};

} // namespace mqd
