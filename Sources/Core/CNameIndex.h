// CNameIndex: a hash index over strings that live elsewhere (the keys of an ordered map, whose
// nodes never move), for lookups by name on paths that run often. A lookup hashes the name once
// and compares, as a rule, one key; the ordered map walks a dozen nodes and compares long names
// that share their heads (the qualified names of a graph's parameters) at each of them.
//
// The keys are pointers: the owner removes an entry before its key goes. Open addressing with
// linear probing; removal shifts the entries behind it back, so no slot is ever marked deleted.
// The table takes its memory from the block allocator (the audio thread's reserve while it
// builds parts): 128 entries at first, doubled when three quarters are taken (a plug-in
// instance's parameter and remap names fit the first). No operation locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Core/CBlockAllocator.h"
#include "Core/CString.h"

namespace mqd {

template <class V> class CNameIndex {
public:
    CNameIndex() = default;
    CNameIndex(const CNameIndex&) = delete;
    CNameIndex& operator=(const CNameIndex&) = delete;
    ~CNameIndex() { CBlockAllocator::free(m_slots); }

    // The hash of a string's code units: an 8-bit text and a 16-bit text with the same units hash
    // alike, as they compare alike.
    static uint64_t hashOf(const CString& s) {
        const int32_t n = s.length();
        if (!s.isWide()) return hashOf(s.narrowText(), n);
        uint64_t h = 0x243F6A8885A308D3ull ^ uint64_t(n);
        const char16_t* t = s.wideText();
        uint64_t w = 0;
        int32_t k = 0;
        for (int32_t i = 0; i < n; i++) {
            const uint16_t u = uint16_t(t[i]);
            // Units above 255 occur only in 16-bit texts, which then hash among themselves.
            w |= uint64_t(u & 0xFF) << (8 * k);
            if (u > 0xFF) h = mix(h, 0x9E3779B97F4A7C15ull * u);
            if (++k == 8) {
                h = mix(h, w);
                w = 0;
                k = 0;
            }
        }
        return mix(h, w);
    }

    // The same for 8-bit text given by its characters (no terminator needed).
    static uint64_t hashOf(const char* t, int32_t n) {
        uint64_t h = 0x243F6A8885A308D3ull ^ uint64_t(n);
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, t + i, 8);
            h = mix(h, w);
        }
        uint64_t w = 0;
        for (int32_t k = 0; i < n; i++, k++)
            w |= uint64_t(uint8_t(t[i])) << (8 * k);
        return mix(h, w);
    }

    // The value kept under a key equal to `name` (hash from hashOf), null when there is none.
    V* find(const CString& name, uint64_t hash) const {
        if (m_count == 0) return nullptr;
        for (uint32_t i = uint32_t(hash) & m_mask;; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.key == nullptr) return nullptr;
            if (s.hash == hash && equal(*s.key, name)) return &s.value;
        }
    }
    // The same for 8-bit text given by its characters.
    V* find(const char* name, int32_t length, uint64_t hash) const {
        if (m_count == 0) return nullptr;
        for (uint32_t i = uint32_t(hash) & m_mask;; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.key == nullptr) return nullptr;
            if (s.hash == hash && s.key->length() == length &&
                (s.key->isWide() ? s.key->compare(CString(name, length)) == 0
                                 : std::memcmp(s.key->narrowText(), name, size_t(length)) == 0))
                return &s.value;
        }
    }
    // Adds a key that the index does not hold yet.
    void insert(const CString* key, uint64_t hash, V value) {
        if (4 * (m_count + 1) > 3 * m_capacity) grow();
        place(Slot{hash, key, value});
        m_count++;
    }
    // Removes the entry of a key equal to `name`, if there is one.
    void remove(const CString& name, uint64_t hash) {
        if (m_count == 0) return;
        uint32_t i = uint32_t(hash) & m_mask;
        for (;; i = (i + 1) & m_mask) {
            if (m_slots[i].key == nullptr) return;
            if (m_slots[i].hash == hash && equal(*m_slots[i].key, name)) break;
        }
        // The entries behind the hole that would no longer be found past it move into it.
        for (uint32_t j = (i + 1) & m_mask;; j = (j + 1) & m_mask) {
            if (m_slots[j].key == nullptr) break;
            const uint32_t home = uint32_t(m_slots[j].hash) & m_mask;
            if (((j - home) & m_mask) >= ((j - i) & m_mask)) {
                m_slots[i] = m_slots[j];
                i = j;
            }
        }
        m_slots[i] = Slot{};
        m_count--;
    }
    void clear() {
        for (uint32_t i = 0; i < m_capacity; i++)
            m_slots[i] = Slot{};
        m_count = 0;
    }
    int32_t count() const { return int32_t(m_count); }

private:
    struct Slot {
        uint64_t hash = 0;
        const CString* key = nullptr;
        V value{};
    };

    static uint64_t mix(uint64_t h, uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    static bool equal(const CString& a, const CString& b) {
        if (a.length() != b.length()) return false;
        if (!a.isWide() && !b.isWide())
            return std::memcmp(a.narrowText(), b.narrowText(), size_t(a.length())) == 0;
        return a.compare(b) == 0;
    }
    void place(const Slot& s) {
        uint32_t i = uint32_t(s.hash) & m_mask;
        while (m_slots[i].key != nullptr)
            i = (i + 1) & m_mask;
        m_slots[i] = s;
    }
    void grow() {
        Slot* old = m_slots;
        const uint32_t oldCapacity = m_capacity;
        m_capacity = oldCapacity ? 2 * oldCapacity : 128;
        m_mask = m_capacity - 1;
        m_slots = static_cast<Slot*>(CBlockAllocator::allocate(uint64_t(m_capacity) * sizeof(Slot)));
        for (uint32_t i = 0; i < m_capacity; i++)
            new (&m_slots[i]) Slot();
        for (uint32_t i = 0; i < oldCapacity; i++)
            if (old[i].key != nullptr) place(old[i]);
        CBlockAllocator::free(old);
    }

    Slot* m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_mask = 0;
    uint32_t m_count = 0;
};

} // namespace mqd
