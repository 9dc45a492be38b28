// CExprWords: a list of 16-bit expression words, the first 12 held inline.
//
// Placement expressions are assembled and kept in these lists. The words live inline while the
// capacity is at most 12 and in a block of the framework's allocator above that. A list never
// holds more than 65,535 words: a push beyond that is dropped and marks the list as overflowed,
// and an overflowed list is refused by CExprSlots::setExpression.
#pragma once

#include <cstdint>

namespace mqd {

class CExprWords {
public:
    static constexpr int32_t kInlineWords = 12;
    static constexpr int32_t kMaxWords = 0xFFFF;

    CExprWords() = default;
    ~CExprWords();
    CExprWords(const CExprWords& other);
    CExprWords& operator=(const CExprWords& other);

    // Appends one word, growing the capacity first when needed.
    void push(uint16_t word);
    // Appends all words of another list, one by one.
    void append(const CExprWords& other);
    // Makes room for n words: the capacity c grows to 2c + 1 until it reaches n.
    void reserve(int32_t n);
    // Sets the capacity to exactly n words (the count is cut to n).
    void setCapacity(int32_t n);
    // Sets the capacity to exactly n, keeping the first n words.
    void resize(int32_t n) { setCapacity(n); }
    // Replaces the words by a copy of the other list's words.
    void assign(const CExprWords& other);
    // Empties the list and gives back its heap block.
    void clear() {
        m_count = 0;
        m_overflow = false;
        setCapacity(0);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    const uint16_t* words() const { return m_words; }
    uint16_t at(int32_t index) const { return m_words[index]; }
    bool isInline() const { return m_words == m_inline; }
    bool overflowed() const { return m_overflow; }

private:
    uint16_t m_count = 0;
    uint16_t m_inline[kInlineWords] = {};
    uint16_t* m_words = m_inline;
    uint16_t m_capacity = kInlineWords;
    bool m_overflow = false;
};

} // namespace mqd
