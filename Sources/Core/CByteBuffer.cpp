/*
 * Keeps a byte content either in an array inside the object or in one owned heap block, with
 * m_data alone telling which is in use. Copying goes through assign, which builds a second buffer
 * and swaps it in; moving goes straight to swap. Content already held is dropped through clear, so
 * new storage is only set up in an empty buffer.
 */
#include "Core/CByteBuffer.h"

#include <cstring>
#include <utility>

#include "Core/CBlockAllocator.h"

namespace mqd {

CByteBuffer::CByteBuffer(const void* bytes, int32_t size) : CByteBuffer() {
    assign(bytes, size);
}

CByteBuffer::CByteBuffer(const CByteBuffer& other) : CByteBuffer() {
    assign(other.m_data, other.m_size);
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept : CByteBuffer() {
    swap(other);
}

CByteBuffer::~CByteBuffer() {
    clear();
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
    if (this != &other) assign(other.m_data, other.m_size);
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        swap(other);
    }
    return *this;
}

void CByteBuffer::clear() {
    if (m_data != nullptr && m_data != m_inline) CBlockAllocator::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

uint8_t* CByteBuffer::allocate(int32_t size) {
    clear();
    if (size <= 0) return nullptr;
    // The size decides the storage: 32 bytes stay inline, 33 take a heap block.
    m_data = size <= kInlineBytes ? m_inline : static_cast<uint8_t*>(CBlockAllocator::allocate(size));
    m_size = size;
    return m_data;
}

void CByteBuffer::assign(const void* bytes, int32_t size) {
    // Built aside first, so that the source may lie in this buffer's own content.
    CByteBuffer fresh;
    // With a size of 0 or less allocate returns null and bytes is never read, so it may be null
    // then.
    if (uint8_t* p = fresh.allocate(size)) std::memcpy(p, bytes, static_cast<size_t>(size));
    clear();
    swap(fresh);
}

// Ownership of the block passes in every case: it is freed here unless it becomes m_data.
void CByteBuffer::adopt(void* block, int32_t size) {
    clear();
    if (size <= 0) {
        CBlockAllocator::free(block);
        return;
    }
    if (size <= kInlineBytes) {
        std::memcpy(m_inline, block, static_cast<size_t>(size));
        CBlockAllocator::free(block);
        m_data = m_inline;
    } else {
        m_data = static_cast<uint8_t*>(block);
    }
    m_size = size;
}

void CByteBuffer::swap(CByteBuffer& other) noexcept {
    // Inline contents move by copy; heap blocks by pointer.
    uint8_t tmp[kInlineBytes];
    const bool thisInline = isInline(), otherInline = other.isInline();
    std::memcpy(tmp, m_inline, kInlineBytes);
    std::memcpy(m_inline, other.m_inline, kInlineBytes);
    std::memcpy(other.m_inline, tmp, kInlineBytes);
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    // The swapped pointer still aims at the other object's array, so it is turned to this object's
    // own copy of those bytes.
    if (otherInline) m_data = m_inline;
    if (thisInline) other.m_data = other.m_inline;
}

bool CByteBuffer::operator==(const CByteBuffer& other) const {
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

} // namespace mqd
