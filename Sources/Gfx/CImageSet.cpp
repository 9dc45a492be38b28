/*
 * Keeps a set's images in pages that come into being on the first write to one of their slots, and
 * carries the whole set through a stream. The slot table owns the images: shrinking it deletes
 * them, and clearing is a shrink to zero. Reading empties the set first, then fills the ranges and
 * after them the images, growing the table as higher indices arrive. Writing follows the same
 * order, so its output can be read back. A read that fails midway leaves what was stored up to
 * then.
 */
#include "Gfx/CImageSet.h"

#include <algorithm>
#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace mqd {

void CImageSlots::resizeWithNulls(int32_t n) {
    if (n < 0) n = 0;
    // The images past the new count go, the last first; pages never made hold none.
    while (m_count > n) {
        // Each pass handles the page of the last slot, down to its start or to n. From 600 slots
        // to 300, the first pass stops at 512, the second at 300.
        CImage** page = m_pages[(m_count - 1) >> kPageBits];
        const int32_t pageStart = ((m_count - 1) >> kPageBits) << kPageBits;
        const int32_t stop = std::max(n, pageStart);
        if (page == nullptr) {
            m_count = stop;
            continue;
        }
        while (m_count > stop) {
            m_count--;
            CImage*& slot = page[m_count & (kPageSlots - 1)];
            delete slot;
            // A page that stays must hold null here, or growing again would expose a deleted
            // image.
            slot = nullptr;
        }
    }
    // Rounded up, so a partly used last page stays: 300 slots need 2 pages. The pages beyond are
    // freed before the resize drops their pointers.
    const int32_t pages = (n + kPageSlots - 1) >> kPageBits;
    for (int32_t i = pages; i < m_pages.count(); i++)
        CBlockAllocator::free(m_pages[i]);
    m_pages.resize(pages);
    m_count = n;
}

CImage** CImageSlots::pageOf(int32_t index) {
    CImage**& page = m_pages[index >> kPageBits];
    if (page == nullptr) {
        page = static_cast<CImage**>(CBlockAllocator::allocate(sizeof(CImage*) * kPageSlots));
        // Null marks an empty slot, and read() deletes a slot's old content before storing, so raw
        // memory must not show through.
        std::memset(page, 0, sizeof(CImage*) * kPageSlots);
    }
    return page;
}

CImageSet::~CImageSet() {
    clear();
}

void CImageSet::clear() {
    images.clear();
    ranges.clear();
}

CImageRange& CImageSet::insertRange(const CString& name) {
    return ranges.findOrInsert(name)->value;
}

CError* CImageSet::read(CInputStream& stream) {
    clear();
    bool current = false;
    if (CError* e = readVersion(stream, current)) return MQD_ANNOTATE(e, CString::emptyString);
    // Another version ends the read without an error, with the set already emptied.
    if (!current) return nullptr;

    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < count; i++) {
        CString name;
        CImageRange range;
        if (CError* e = stream.readString(name)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readInt(range.first)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readInt(range.last)) return MQD_ANNOTATE(e, CString::emptyString);
        // A repeated name overwrites the earlier range.
        insertRange(name) = range;
    }

    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < count; i++) {
        int32_t index = 0;
        if (CError* e = stream.readInt(index)) return MQD_ANNOTATE(e, CString::emptyString);
        if (index < 0 || index > kMaxIndex)
            return MQD_ERROR(CString::emptyString, "@mqdstr_CImageSet_read_Index Invalid image index %1.",
                             CString::fromInt(index));
        // The image enters the table only after it has been read whole; until then this function
        // has to delete it.
        auto* image = new CImage();
        if (CError* e = image->read(stream)) {
            delete image;
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        // Indices may come in any order, so the table only grows here: index 700 gives 701 slots,
        // and a later 20 leaves that count.
        if (index >= images.count()) images.resizeWithNulls(index + 1);
        // A repeated index replaces the earlier image, which would otherwise leak.
        delete images[index];
        images[index] = image;
    }
    return nullptr;
}

CError* CImageSet::write(COutputStream& stream) {
    if (CError* e = stream.writeInt(int32_t(1))) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(ranges.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = ranges.first(); it; ++it) {
        if (CError* e = stream.writeString(it.key())) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeInt(it.value().first)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeInt(it.value().last)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    // The stream holds the number of images ahead of them, so the filled slots are counted first.
    // With images at 0 and 65 only, it is 2, not 66.
    int32_t count = 0;
    for (const CImage* image : images)
        count += image != nullptr ? 1 : 0;
    if (CError* e = stream.writeInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (int32_t i = 0; i < images.count(); i++) {
        if (images[i] == nullptr) continue;
        if (CError* e = stream.writeInt(i)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = images[i]->write(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

} // namespace mqd
