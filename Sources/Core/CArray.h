// Small-buffer array.
//
// CArray<T, N, Owned> keeps its first N elements inside the record and moves them to a block of
// the small-block allocator only when more are needed. The capacity only grows, each step to
// 2 * capacity + 1 (1, 3, 7, 15 ... from an empty array), and never shrinks.
//
// Elements are plain values relocated bytewise (numbers, pointers, plain records) or, with
// Owned = true, pointers to objects that the array owns: it deletes an element when it removes
// it and all of them, from the last to the first, when it is cleared or destroyed.
//
// No operation locks; owners used by several threads guard the array themselves. An array made
// with `new` lives in the small-block allocator, like its heap block.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CBlockAllocator.h"

namespace mqd {

template <typename T, int N = 4, bool Owned = false> class CArray : public CBlockAllocated {
    static_assert(N >= 1, "an array keeps at least one element inline");
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved bytewise");
    static_assert(!Owned || std::is_pointer_v<T>, "an owning array holds pointers");

public:
    using value_type = T;
    using Element = std::remove_pointer_t<T>;
    static constexpr int kInline = N;
    static constexpr bool kOwned = Owned;

    CArray() = default;
    ~CArray() {
        clear();
        releaseHeap();
    }

    // Plain arrays copy their elements; owning arrays are copied with copyStrings()/copyFrom().
    CArray(const CArray& other) requires(!Owned) { *this = other; }
    CArray& operator=(const CArray& other) requires(!Owned) {
        if (this == &other) return *this;
        reserve(other.m_count);
        if (other.m_count > 0) std::memcpy(m_data, other.m_data, sizeof(T) * size_t(other.m_count));
        m_count = other.m_count;
        return *this;
    }
    CArray(CArray&& other) noexcept { takeFrom(other); }
    CArray& operator=(CArray&& other) noexcept {
        if (this != &other) {
            clear();
            releaseHeap();
            takeFrom(other);
        }
        return *this;
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_count == 0; }
    // True while the elements live in the inline storage (or nowhere yet).
    bool isInline() const { return m_data == nullptr || m_data == inlineStorage(); }

    T* data() { return m_data; }
    const T* data() const { return m_data; }

    // Element at an index below count().
    T& at(int32_t index) {
        assert(index >= 0 && index < m_count);
        return m_data[index];
    }
    const T& at(int32_t index) const {
        assert(index >= 0 && index < m_count);
        return m_data[index];
    }
    T& operator[](int32_t index) { return at(index); }
    const T& operator[](int32_t index) const { return at(index); }
    // Checked access: null when the index is outside the array.
    T* ptrAt(int32_t index) { return index >= 0 && index < m_count ? m_data + index : nullptr; }
    const T* ptrAt(int32_t index) const { return index >= 0 && index < m_count ? m_data + index : nullptr; }
    // Checked read: the fallback when the index is outside the array.
    T valueAt(int32_t index, T fallback = T()) const {
        return index >= 0 && index < m_count ? m_data[index] : fallback;
    }
    T& last() { return at(m_count - 1); }
    const T& last() const { return at(m_count - 1); }

    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }
    std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
    std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }
    std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
    std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }

    // Stores the value at the end and returns its address.
    T* append(const T& value) {
        T copy = value; // the value may live in this array's storage
        if (m_count == m_capacity) grow(int64_t(m_count) + 1);
        m_data[m_count] = copy;
        return m_data + m_count++;
    }

    // Owning arrays: appends a new element built from the arguments (a copy of a given CString,
    // a zeroed record when none) and returns it.
    template <typename... Args> T appendNew(Args&&... args) requires Owned {
        T element = new Element(std::forward<Args>(args)...);
        append(element);
        return element;
    }

    // Inserts the value at the index (0..count); the later elements move up by one.
    T* insertAt(int32_t index, const T& value) {
        if (index < 0 || index > m_count) index = m_count;
        T copy = value;
        if (m_count == m_capacity) grow(int64_t(m_count) + 1);
        std::memmove(m_data + index + 1, m_data + index, sizeof(T) * size_t(m_count - index));
        m_data[index] = copy;
        m_count++;
        return m_data + index;
    }

    // Removes the element at the index; the later elements move down by one. An owning array
    // deletes the element. An index outside the array is ignored.
    void removeAt(int32_t index) {
        T removed = detachAt(index);
        if constexpr (Owned) delete removed;
    }

    // Takes the element at the index out of the array without deleting it; null/zero when the
    // index is outside the array.
    T detachAt(int32_t index) {
        if (index < 0 || index >= m_count) return T();
        T removed = m_data[index];
        std::memmove(m_data + index, m_data + index + 1, sizeof(T) * size_t(m_count - index - 1));
        m_count--;
        return removed;
    }

    // Index of the first element equal to the value, or -1.
    int32_t indexOf(const T& value) const {
        for (int32_t i = 0; i < m_count; i++)
            if (m_data[i] == value) return i;
        return -1;
    }

    // Sets the count. New elements are zero (null pointers) in plain arrays and newly made
    // default elements (empty strings, zeroed records) in owning arrays. Shrinking lowers the
    // count; an owning array deletes the surplus from the last one down.
    void resize(int32_t n) { resizeImpl(n, true); }
    // Owning arrays: like resize(), but new entries are null.
    void resizeWithNulls(int32_t n) requires Owned { resizeImpl(n, false); }

    // Grows the capacity, by the growth rule, until it holds n elements.
    void reserve(int32_t n) {
        if (n > m_capacity) grow(n);
    }

    // Removes every element (owning arrays delete them from the last to the first, lowering the
    // count before each deletion). The capacity and its storage stay.
    void clear() {
        if constexpr (Owned) {
            while (m_count > 0) {
                m_count--;
                delete m_data[m_count];
            }
        } else {
            m_count = 0;
        }
    }

    // Owning arrays: replaces the elements by copies of the other's (null stays null).
    void copyFrom(const CArray& other) requires Owned {
        if (this == &other) return;
        reserve(other.m_count);
        clear();
        for (int32_t i = 0; i < other.m_count; i++) {
            const T source = other.m_data[i];
            append(source ? new Element(*source) : nullptr);
        }
    }
    // The name the string lists use for copyFrom().
    void copyStrings(const CArray& other) requires Owned { copyFrom(other); }

private:
    T* inlineStorage() { return reinterpret_cast<T*>(m_inline); }
    const T* inlineStorage() const { return reinterpret_cast<const T*>(m_inline); }

    void resizeImpl(int32_t n, bool create) {
        if (n < 0) n = 0;
        if (n == m_count) return;
        reserve(n);
        if (n > m_count) {
            while (m_count < n) {
                T element = T();
                if constexpr (Owned) {
                    if (create) element = new Element();
                }
                m_data[m_count] = element;
                m_count++;
            }
            return;
        }
        if constexpr (Owned) {
            while (m_count > n) {
                m_count--;
                delete m_data[m_count];
            }
        } else {
            m_count = n;
        }
    }

    // Raises the capacity by steps of 2c + 1 until it holds `wanted` elements.
    void grow(int64_t wanted) {
        int64_t c = m_capacity;
        while (c < wanted)
            c = 2 * c + 1;
        if (c > INT32_MAX || uint64_t(c) > UINT64_MAX / sizeof(T)) {
            if (wanted > INT32_MAX) abortTooLarge();
            c = INT32_MAX;
        }
        setCapacity(int32_t(c));
    }

    void setCapacity(int32_t c) {
        if (m_data == nullptr) {
            m_data =
                c <= N ? inlineStorage() : static_cast<T*>(CBlockAllocator::allocate(sizeof(T) * size_t(c)));
        } else if (m_data == inlineStorage()) {
            if (c > N) {
                T* block = static_cast<T*>(CBlockAllocator::allocate(sizeof(T) * size_t(c)));
                std::memcpy(static_cast<void*>(block), m_inline, sizeof(T) * size_t(m_capacity));
                m_data = block;
            }
        } else {
            m_data = static_cast<T*>(CBlockAllocator::reallocate(m_data, sizeof(T) * size_t(c)));
        }
        m_capacity = c;
    }

    void releaseHeap() {
        if (m_data != nullptr && m_data != inlineStorage()) CBlockAllocator::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

    void takeFrom(CArray& other) {
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        if (other.m_data == other.inlineStorage()) {
            std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
            m_data = inlineStorage();
        } else {
            m_data = other.m_data;
        }
        other.m_data = nullptr;
        other.m_count = 0;
        other.m_capacity = 0;
    }

    [[noreturn]] static void abortTooLarge() { fatalError("CArray: element count beyond 2^31"); }

    // The address and the count first, beside the first inline elements: a walk over a short
    // array reads one cache line, not one at each end of the inline room.
    T* m_data = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    alignas(T) unsigned char m_inline[sizeof(T) * N];
};

// The common array of owned strings.
class CString;
using CStringArray = CArray<CString*, 4, true>;

} // namespace mqd
