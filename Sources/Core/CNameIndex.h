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
//
// Lookups may run on any number of threads beside one thread that inserts (the owner keeps
// inserts to one thread at a time, under a lock of its own): an entry is published by its key,
// written last, and a table that grows is filled before it is published and stays, with the
// values it held, until the index goes, since a lookup may still be reading it. So the audio
// thread finds a name without the lock that other threads take to add names. Removal and clear
// move or drop entries: no lookup may run beside them.
#pragma once

#include <atomic>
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
    ~CNameIndex() {
        Table* t = m_table.load(std::memory_order_relaxed);
        while (t) {
            Table* next = t->retired;
            CBlockAllocator::free(t);
            t = next;
        }
    }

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
        return findWhere(hash, [&](const CString& key) { return equal(key, name); });
    }
    // The same for 8-bit text given by its characters.
    V* find(const char* name, int32_t length, uint64_t hash) const {
        return findWhere(hash, [&](const CString& key) {
            return key.length() == length &&
                   (key.isWide() ? key.compare(CString(name, length)) == 0
                                 : std::memcmp(key.narrowText(), name, size_t(length)) == 0);
        });
    }
    // Adds a key that the index does not hold yet.
    void insert(const CString* key, uint64_t hash, V value) {
        Table* t = m_table.load(std::memory_order_relaxed);
        const uint32_t count = m_count.load(std::memory_order_relaxed);
        if (t == nullptr || 4 * (count + 1) > 3 * t->capacity) t = grow(t);
        place(t, hash, key, value);
        m_count.store(count + 1, std::memory_order_relaxed);
    }
    // Removes the entry of a key equal to `name`, if there is one.
    void remove(const CString& name, uint64_t hash) {
        Table* t = m_table.load(std::memory_order_relaxed);
        if (t == nullptr) return;
        const uint32_t mask = t->mask;
        Slot* slots = t->slots;
        uint32_t i = uint32_t(hash) & mask;
        for (;; i = (i + 1) & mask) {
            if (slots[i].key == nullptr) return;
            if (slots[i].hash == hash && equal(*slots[i].key, name)) break;
        }
        // The entries behind the hole that would no longer be found past it move into it.
        for (uint32_t j = (i + 1) & mask;; j = (j + 1) & mask) {
            if (slots[j].key == nullptr) break;
            const uint32_t home = uint32_t(slots[j].hash) & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i] = Slot{};
        m_count.fetch_sub(1, std::memory_order_relaxed);
    }
    void clear() {
        if (Table* t = m_table.load(std::memory_order_relaxed))
            for (uint32_t i = 0; i < t->capacity; i++)
                t->slots[i] = Slot{};
        m_count.store(0, std::memory_order_relaxed);
    }
    int32_t count() const { return int32_t(m_count.load(std::memory_order_relaxed)); }

private:
    struct Slot {
        uint64_t hash = 0;
        const CString* key = nullptr;
        V value{};
    };
    // A table and its slots in one block; `retired` links the tables it replaced.
    struct Table {
        uint32_t capacity;
        uint32_t mask;
        Table* retired;
        Slot slots[1];
    };

    static const CString* loadKey(const Slot& s) { return __atomic_load_n(&s.key, __ATOMIC_ACQUIRE); }
    // The probe of a lookup in the table published last: the value of the first entry of the hash
    // whose key `same` accepts.
    template <class Same> V* findWhere(uint64_t hash, Same&& same) const {
        Table* t = m_table.load(std::memory_order_acquire);
        if (t == nullptr) return nullptr;
        for (uint32_t i = uint32_t(hash) & t->mask;; i = (i + 1) & t->mask) {
            Slot& s = t->slots[i];
            const CString* key = loadKey(s);
            if (key == nullptr) return nullptr;
            if (s.hash == hash && same(*key)) return &s.value;
        }
    }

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
    // Writes the entry's hash and value, then publishes it by its key.
    static void place(Table* t, uint64_t hash, const CString* key, const V& value) {
        uint32_t i = uint32_t(hash) & t->mask;
        while (t->slots[i].key != nullptr)
            i = (i + 1) & t->mask;
        t->slots[i].hash = hash;
        t->slots[i].value = value;
        __atomic_store_n(&t->slots[i].key, key, __ATOMIC_RELEASE);
    }
    static Table* makeTable(uint32_t capacity) {
        void* block = CBlockAllocator::allocate(sizeof(Table) + uint64_t(capacity - 1) * sizeof(Slot));
        Table* t = static_cast<Table*>(block);
        t->capacity = capacity;
        t->mask = capacity - 1;
        t->retired = nullptr;
        for (uint32_t i = 0; i < capacity; i++)
            new (&t->slots[i]) Slot();
        return t;
    }
    Table* grow(Table* old) {
        Table* t = makeTable(old ? 2 * old->capacity : 128);
        if (old) {
            for (uint32_t i = 0; i < old->capacity; i++)
                if (old->slots[i].key != nullptr)
                    place(t, old->slots[i].hash, old->slots[i].key, old->slots[i].value);
            t->retired = old;
        }
        m_table.store(t, std::memory_order_release);
        return t;
    }

    std::atomic<Table*> m_table{nullptr};
    std::atomic<uint32_t> m_count{0};
};

} // namespace mqd
