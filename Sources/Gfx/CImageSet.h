// Images addressed by index (slots may be empty), with named index ranges. The empty name is a
// valid range name.
//
// Stream form: int32 version 1, int32 range count, per range a stored-string name and int32
// first and last, int32 image count, per image an int32 index (0..65535) and the image.
#pragma once

#include <cassert>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CInputStream.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Gfx/CImage.h"

namespace mqd {

struct CImageRange {
    int32_t first = 0;
    int32_t last = 0;
};

// The images of a set by index, owned, with empty slots. Kept in pages of 256 slots made as a
// slot in them is written: a font's character codes reach into the thousands for a few hundred
// glyphs, and a flat array wrote (and kept resident) a null for every code below the highest.
// Reads as an array of `count()` slots (an empty or unmade slot is null); the non-const index
// makes the slot's page.
class CImageSlots {
public:
    static constexpr int32_t kPageBits = 8;
    static constexpr int32_t kPageSlots = 1 << kPageBits;

    CImageSlots() = default;
    CImageSlots(const CImageSlots&) = delete;
    CImageSlots& operator=(const CImageSlots&) = delete;
    ~CImageSlots() { clear(); }

    int32_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Indices from 0 to count() - 1, as an array's (checked in builds with assertions).
    CImage* operator[](int32_t index) const {
        assert(index >= 0 && index < m_count);
        CImage* const* page = m_pages[index >> kPageBits];
        return page ? page[index & (kPageSlots - 1)] : nullptr;
    }
    CImage*& operator[](int32_t index) {
        assert(index >= 0 && index < m_count);
        return pageOf(index)[index & (kPageSlots - 1)];
    }
    CImage* valueAt(int32_t index, CImage* fallback = nullptr) const {
        return index >= 0 && index < m_count ? (*this)[index] : fallback;
    }
    // Grows with empty slots, or deletes the images past the new count (the last first).
    void resizeWithNulls(int32_t n);
    void append(CImage* image) {
        resizeWithNulls(m_count + 1);
        (*this)[m_count - 1] = image;
    }
    // Deletes the images, the last first.
    void clear() { resizeWithNulls(0); }

    class Iterator {
    public:
        Iterator(const CImageSlots* slots, int32_t index) : m_slots(slots), m_index(index) {}
        CImage* operator*() const { return (*m_slots)[m_index]; }
        Iterator& operator++() {
            m_index++;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

    private:
        const CImageSlots* m_slots;
        int32_t m_index;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, m_count); }
    // Pages of slots made (each holds 256 slots): what the table keeps in memory.
    int32_t pagesMade() const {
        int32_t n = 0;
        for (CImage* const* page : m_pages)
            n += page != nullptr ? 1 : 0;
        return n;
    }

private:
    CImage** pageOf(int32_t index);

    CArray<CImage**, 4> m_pages; // null for a page no slot of which was written
    int32_t m_count = 0;
};

class CImageSet : public CDataSet {
public:
    static constexpr uint32_t kTypeId = containerId("imgs");
    static constexpr int32_t kMaxIndex = 65535;

    ~CImageSet() override;

    uint32_t getTypeId() const override { return kTypeId; }
    // Replaces images and ranges. An index outside 0..65535 fails the read; an image that fails
    // to read is not stored, those before it stay. Another version than 1 leaves the set empty.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The range of that name, inserted (0, 0) when missing.
    CImageRange& insertRange(const CString& name);
    // Deletes the images (last index first) and empties the ranges.
    void clear();
    // The image at the index, or null.
    const CImage* imageAt(int32_t index) const { return images.valueAt(index, nullptr); }

    CImageSlots images;
    CSortedMap<CString, CImageRange> ranges;
};
} // namespace mqd
