/*
 * Keeps the words in one array that starts as the inline buffer and moves to a heap block for
 * larger capacities. setCapacity makes every such move, in both directions, while push and assign
 * reach it when room is short. m_words always points at the array in use, and comparing it with
 * m_inline tells whether there is a block to free.
 */
#include "UI/Layout/CExprWords.h"

#include <cstring>

#include "Core/CBlockAllocator.h"

namespace mqd {

CExprWords::~CExprWords() {
    if (!isInline()) CBlockAllocator::free(m_words);
}

CExprWords::CExprWords(const CExprWords& other) {
    assign(other);
}

CExprWords& CExprWords::operator=(const CExprWords& other) {
    if (this != &other) assign(other);
    return *this;
}

void CExprWords::setCapacity(int32_t n) {
    if (n < 0) n = 0;
    if (n > kMaxWords) n = kMaxWords;
    // Cut first, so the copies below never move more words than the new capacity holds.
    if (n < m_count) m_count = uint16_t(n);
    const bool wantInline = n <= kInlineWords;
    if (wantInline) {
        if (!isInline()) {
            std::memcpy(m_inline, m_words, sizeof(uint16_t) * size_t(m_count));
            CBlockAllocator::free(m_words);
            m_words = m_inline;
        }
    } else if (isInline()) {
        auto* block = static_cast<uint16_t*>(CBlockAllocator::allocate(sizeof(uint16_t) * size_t(n)));
        std::memcpy(block, m_inline, sizeof(uint16_t) * size_t(m_count));
        m_words = block;
    } else {
        m_words = static_cast<uint16_t*>(CBlockAllocator::reallocate(m_words, sizeof(uint16_t) * size_t(n)));
    }
    m_capacity = uint16_t(n);
}

void CExprWords::reserve(int32_t n) {
    if (n > kMaxWords) n = kMaxWords;
    if (n <= m_capacity) return;
    int64_t c = m_capacity;
    // From 12 the steps are 25, 51 and 103; the added 1 also lets a list cleared to capacity 0
    // grow.
    while (c < n)
        c = 2 * c + 1;
    if (c > kMaxWords) c = kMaxWords;
    setCapacity(int32_t(c));
}

void CExprWords::push(uint16_t word) {
    if (m_count >= kMaxWords) {
        m_overflow = true;
        return;
    }
    if (m_count == m_capacity) reserve(int32_t(m_count) + 1);
    m_words[m_count++] = word;
}

void CExprWords::append(const CExprWords& other) {
    if (other.m_overflow) m_overflow = true;
    // Read once up front, so that appending a list to itself ends.
    const int32_t n = other.m_count;
    for (int32_t i = 0; i < n; i++)
        push(other.m_words[i]);
}

void CExprWords::assign(const CExprWords& other) {
    if (this == &other) return;
    m_count = 0;
    m_overflow = other.m_overflow;
    if (m_capacity < other.m_count) setCapacity(other.m_count);
    std::memcpy(m_words, other.m_words, sizeof(uint16_t) * size_t(other.m_count));
    m_count = other.m_count;
}

} // namespace mqd
