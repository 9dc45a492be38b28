// The framework's text string.
//
// A CString holds either 8-bit characters (ISO 8859-1) or 16-bit characters (UTF-16 code units;
// only the UTF-8 conversion treats a surrogate pair as one character, every other operation works
// on units) and changes between the two in place. Texts whose characters and terminator fit into
// 36 bytes (35 8-bit or 17 16-bit characters) live inside the object; longer ones in a block of
// the small-block allocator, which the string owns (copies never share text). The characters are
// always followed by a 0 of the string's width.
//
// Widening zero-extends every character; narrowing keeps the low byte of every unit. Comparison
// goes by unsigned code units across the two widths, so an 8-bit and a 16-bit text with the same
// characters are equal. Numbers are read and written without locale.
//
// CString::emptyString is the shared empty string passed wherever an optional text is absent;
// nobody modifies it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CArray.h"

namespace mqd {

class CString {
public:
    static constexpr int32_t kInlineBytes = 36;

    static const CString emptyString;

    constexpr CString() : m_inline{}, m_text(m_inline), m_capacity(0), m_length(0), m_wide(0) {}
    // 8-bit copy of a zero-terminated text; null gives the empty string.
    CString(const char* text);
    // 8-bit copy of `length` bytes (which must hold no 0).
    CString(const char* text, int32_t length);
    // 16-bit string holding the units of a zero-terminated text; null gives the empty string.
    CString(const char16_t* text);
    CString(const char16_t* text, int32_t length);
    // Same width and characters as the source.
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) {
        assign(other);
        return *this;
    }
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text) {
        assignText(text);
        return *this;
    }

    // Strings allocated on their own (elements of owning arrays) live in the small-block allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // This string takes the other's width and characters.
    void assign(const CString& other);
    // The same, keeping a heap block that has the room even when it is much larger than needed
    // (a string written again and again with texts of changing length grows once and then stays).
    void assignKeepingRoom(const CString& other);
    // Makes room for a text of `length` units of the string's width, the text unchanged.
    void reserve(int32_t length);
    // This string becomes the 8-bit copy of the text (null: empty).
    void assignText(const char* text);
    // This string becomes the 16-bit copy of the text (null: empty, 8-bit).
    void assignWide(const char16_t* text);
    // Clears the text (length 0), keeping the width and the storage.
    void clear() { resize(0, false); }

    int32_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    bool isWide() const { return m_wide != 0; }
    // The zero-terminated characters, of the string's width.
    const void* text() const { return m_text; }
    // The 8-bit characters; meaningful while !isWide().
    const char* narrowText() const { return static_cast<const char*>(static_cast<const void*>(m_text)); }
    // The 16-bit units; meaningful while isWide().
    const char16_t* wideText() const {
        return static_cast<const char16_t*>(static_cast<const void*>(m_text));
    }
    // The code unit at an index; 0 outside the text (the terminator and beyond).
    uint16_t charAt(int32_t index) const;
    // Heap block size in bytes (0 while the text is inline), and whether it is inline.
    int32_t capacity() const { return isInline() ? 0 : m_capacity; }
    bool isInline() const { return m_text == m_inline; }

    // Length becomes n (negative: 0) and the terminator is written; with keep the first
    // characters survive. The storage grows with slack (8 bytes for 8-bit, 16 for 16-bit text)
    // and a heap block at least twice as large as needed is replaced by one of the exact size.
    void resize(int32_t n, bool keep);
    // 8-bit to 16-bit in place (zero extension).
    void toWide();
    // 16-bit to 8-bit in place (low bytes).
    void toNarrow();

    void append(const CString& other);
    void appendText(const char* text);
    void appendText(const char* text, int32_t length);
    // Appends one code unit; an 8-bit string is widened first for units above 255.
    void appendChar(uint32_t unit);
    // Replaces count characters at start by the 8-bit text; the width stays.
    void replace(int32_t start, int32_t count, const char* text);

    // -1, 0 or 1 by unsigned code units; a text that ends first is the smaller.
    int compare(const CString& other) const;
    int compareText(const char* text) const;
    bool equals(const char* text) const { return compareText(text) == 0; }
    bool operator==(const CString& other) const { return compare(other) == 0; }
    bool operator!=(const CString& other) const { return compare(other) != 0; }
    bool operator<(const CString& other) const { return compare(other) < 0; }
    bool operator==(const char* text) const { return equals(text); }

    // Index of the first character equal to the 8-bit code at or after start, or -1.
    int32_t find(uint8_t ch, int32_t start = 0) const;
    // Index of the last occurrence of s beginning at or before start (-1: from the end), or -1.
    int32_t findLast(const CString& s, int32_t start = -1) const;
    // '*' matches any run of characters, '?' one character; case-sensitive. Callers pass 0, 0.
    bool matchesWildcard(const CString& pattern, int32_t i = 0, int32_t j = 0) const;

    // count characters from start (-1 or past the end: the rest); empty 8-bit when none remain.
    CString substring(int32_t start, int32_t count = -1) const;
    // Copy without leading and trailing tab, line feed, carriage return and space.
    CString trimmed() const;
    // Clears `out` (deleting its strings last first) and fills it with the pieces between
    // separators; with skipEmpty empty pieces are left out. An empty string gives no pieces.
    void split(CStringArray& out, uint32_t separator, bool skipEmpty) const;

    // The whole string as a 32-bit integer ("-", then decimal, or hexadecimal after "0x", "0X",
    // "#", "$"); the default and ok = false when it is not one. Decimal text outside the int32
    // range is not a number; hexadecimal text wraps in 32 bits ("#FFFFFFFF" is -1).
    int32_t toInt(int32_t defaultValue, bool* ok = nullptr) const;
    // The text of the value in the radix (2..36, digits 0-9 then A-Z), zero-padded to minDigits
    // (at most 38), "-" in front of negatives.
    static CString fromInt(int32_t value, int32_t minDigits = 0, int32_t radix = 10);
    // Fixed-point text with `decimals` decimals (0..20): value * 10^decimals rounded half away
    // from zero, "." inserted; no exponent, no grouping, no locale. The third argument is
    // accepted and ignored. Values whose scaled magnitude reaches 2^63 and NaN give "0" with the
    // decimals; decimals outside 0..20 are clamped.
    static CString fromDouble(double value, int32_t decimals, int32_t unused = 0);

    // UTF-8, the form of stored strings, file names and system texts. An 8-bit character is the
    // code point of its value (ISO 8859-1), a 16-bit unit the code point of its value, except that
    // a high surrogate followed by a low one is one character beyond U+FFFF.
    //
    // appendUtf8 decodes bytes and appends them: an 8-bit string is widened when a character above
    // 255 comes; a character above U+FFFF becomes a surrogate pair (so it widens the string too),
    // one beyond U+10FFFF the replacement character U+FFFD. Bytes that cannot start a character
    // are skipped, continuation bytes are taken as they are, and a truncated sequence or a 0
    // character ends the decoding.
    void appendUtf8(const uint8_t* bytes, std::size_t count);
    static CString fromUtf8(const uint8_t* bytes, std::size_t count);
    // Number of UTF-8 bytes of the characters before the first 0: a surrogate pair counts as the
    // 4 bytes of its character; a surrogate unit without its partner (alone, or low before high)
    // is left out.
    int32_t utf8Length() const;
    // Writes the UTF-8 bytes of whole characters (at most `capacity` bytes) and returns how many
    // were written; pass a capacity of utf8Length() to get all of them.
    int32_t encodeUtf8(uint8_t* out, int32_t capacity) const;

private:
    void setEmptyInline();
    void storeUnit(int32_t index, uint32_t unit);
    void reserveForAppend(int32_t added);

    alignas(8) uint8_t m_inline[kInlineBytes];
    uint8_t* m_text;
    int32_t m_capacity;
    int32_t m_length;
    uint8_t m_wide;
};

// The text read as a 32-bit integer with the rules of CString::toInt; 0 when it is not one.
int32_t parseIntNarrow(const char* text, bool* ok = nullptr);
int32_t parseIntWide(const char16_t* text, bool* ok = nullptr);
// Nearest integral value, halves away from zero (NaN as for non-negative values).
double roundNearest(double x);

} // namespace mqd
