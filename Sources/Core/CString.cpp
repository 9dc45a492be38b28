// The framework's text string: storage, width changes, editing, searching and number texts.
#include "Core/CString.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Core/CBlockAllocator.h"

namespace mqd {

// constinit has the value built at compile time, so static initializers elsewhere can use it
// whatever order they run in.
constinit const CString CString::emptyString;

namespace {

// Largest length whose storage need (2n + 2 plus slack) still fits an int32.
constexpr int32_t kMaxLength = (INT32_MAX - 64) / 2;

// Takes a size_t so that the sum of two int32 lengths can be checked before it is narrowed and
// could wrap.
int32_t checkedLength(std::size_t n) {
    if (n > std::size_t(kMaxLength)) fatalError("CString: text too long");
    return int32_t(n);
}

std::size_t wideLength(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

// Tab, line feed, carriage return and space. Other Unicode blanks, such as the no-break space
// (160), do not count.
inline bool isBlank(uint16_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}

} // namespace

// --- construction ----------------------------------------------------------------------------

void CString::setEmptyInline() {
    // Frees nothing: the caller must already have released the heap block or handed it over. Two
    // zero bytes end the text in either width, and a capacity of 0 goes with inline storage.
    m_text = m_inline;
    m_inline[0] = 0;
    m_inline[1] = 0;
    m_capacity = 0;
    m_length = 0;
    m_wide = 0;
}

// Bytes are taken as character values 0 to 255, with no UTF-8 decoding; fromUtf8 does that. Null
// gives an empty text.
CString::CString(const char* text) : CString() {
    if (text != nullptr) appendText(text, checkedLength(std::strlen(text)));
}

// The length is trusted as given, so the text needs no terminator and may hold zero bytes.
CString::CString(const char* text, int32_t length) : CString() {
    if (text != nullptr && length > 0) appendText(text, length);
}

CString::CString(const char16_t* text) : CString() {
    if (text != nullptr) *this = CString(text, checkedLength(wideLength(text)));
}

CString::CString(const char16_t* text, int32_t length) : CString() {
    // The width has to be set before resize, which counts bytes by it: 20 units need 42 bytes wide
    // but 21 narrow. The text stays wide even if its units would fit in 8 bits.
    m_wide = 1;
    if (text == nullptr || length < 0) length = 0;
    resize(length, false);
    if (length > 0) std::memcpy(m_text, text, std::size_t(length) * 2);
}

CString::CString(const CString& other) : CString() {
    assign(other);
}

// The default constructor runs first, so the assignment finds a valid inline string with no block
// to free.
CString::CString(CString&& other) noexcept : CString() {
    *this = std::move(other);
}

CString& CString::operator=(CString&& other) noexcept {
    if (this == &other) return *this;
    if (!isInline()) CBlockAllocator::free(m_text);
    if (other.isInline()) {
        // Inline text lives inside the other object, so its bytes are copied and the pointer is
        // aimed at this object's own buffer. A heap block simply changes owner.
        std::memcpy(m_inline, other.m_inline, kInlineBytes);
        m_text = m_inline;
        m_capacity = 0;
    } else {
        m_text = other.m_text;
        m_capacity = other.m_capacity;
    }
    m_length = other.m_length;
    m_wide = other.m_wide;
    // Without this both strings would own the same block and free it twice.
    other.setEmptyInline();
    return *this;
}

CString::~CString() {
    if (!isInline()) CBlockAllocator::free(m_text);
}

void* CString::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}
void CString::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

// --- storage -----------------------------------------------------------------------------------

void CString::resize(int32_t n, bool keep) {
    // Sets the length to n units and writes the terminator. With keep, the old text survives as
    // far as it fits; without it the contents are undefined and the caller must fill them. Units
    // added by growing are not initialised in either case.
    if (n < 0) n = 0;
    if (n > kMaxLength) fatalError("CString: text too long");
    const int32_t need = m_wide ? 2 * n + 2 : n + 1;
    const int32_t slack = m_wide ? 16 : 8;
    // Inline text moves to the heap once it no longer fits. This method does not move it back when
    // the text shrinks.
    if (isInline()) {
        if (need > kInlineBytes) {
            uint8_t* block = static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(need + slack)));
            if (keep) {
                // Counts the terminator too, and reads the old m_length, which is why the length
                // is updated last.
                const int32_t keepBytes = (m_length + 1) * (m_wide ? 2 : 1);
                std::memcpy(block, m_inline, std::size_t(keepBytes < need ? keepBytes : need));
            }
            m_text = block;
            m_capacity = need + slack;
        }
    } else {
        // Grows with slack, and shrinks once the block is at least twice the need. For a narrow
        // text with capacity 100: length 100 needs 101 and gets 109 bytes, length 50 needs 51 and
        // leaves the block alone, length 49 needs 50 and cuts it to 50.
        int32_t newSize = 0;
        if (need > m_capacity)
            newSize = need + slack;
        else if (m_capacity >= 2 * need)
            newSize = need;
        if (newSize != 0) {
            if (keep) {
                m_text = static_cast<uint8_t*>(CBlockAllocator::reallocate(m_text, uint64_t(newSize)));
            } else {
                // The old text is not wanted, so a fresh block saves copying it.
                CBlockAllocator::free(m_text);
                m_text = static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(newSize)));
            }
            m_capacity = newSize;
        }
    }
    m_length = n;
    storeUnit(n, 0);
}

// Cuts the unit to the storage width and checks no bounds. Callers widen the string first when a
// unit exceeds 255.
void CString::storeUnit(int32_t index, uint32_t unit) {
    if (m_wide)
        reinterpret_cast<uint16_t*>(m_text)[index] = uint16_t(unit);
    else
        m_text[index] = uint8_t(unit);
}

// Gives 0 outside the text, so a 0 can mean the end as well as a stored zero. The searches below
// rely on this instead of testing bounds themselves.
uint16_t CString::charAt(int32_t index) const {
    if (index < 0 || index >= m_length) return 0;
    return m_wide ? reinterpret_cast<const uint16_t*>(m_text)[index] : m_text[index];
}

// Keeps length and character values; each byte becomes a 16-bit unit of the same value. The new
// storage has no slack.
void CString::toWide() {
    if (m_wide) return;
    const int32_t n = m_length;
    const int32_t need = 2 * n + 2;
    if (isInline()) {
        if (need > kInlineBytes) {
            uint8_t* block = static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(need)));
            uint16_t* out = reinterpret_cast<uint16_t*>(block);
            // Runs to n inclusive so that the terminator is widened as well.
            for (int32_t i = 0; i <= n; i++)
                out[i] = m_inline[i];
            m_text = block;
            m_capacity = need;
            m_wide = 1;
            return;
        }
    } else if (m_capacity < need) {
        // The loop below reads the narrow bytes from this same block, so the reallocation has to
        // preserve them.
        m_text = static_cast<uint8_t*>(CBlockAllocator::reallocate(m_text, uint64_t(need)));
        m_capacity = need;
    }
    // From the back, so that no byte is overwritten before it is read.
    uint16_t* out = reinterpret_cast<uint16_t*>(m_text);
    // For "AB" the terminator goes from byte 2 to bytes 4-5, then B from byte 1 to bytes 2-3, then
    // A from byte 0 to bytes 0-1.
    for (int32_t i = n; i >= 0; i--)
        out[i] = m_text[i];
    m_wide = 1;
}

// Units above 255 lose their high byte: 0x20AC becomes 0xAC. Going forward is right here, because
// byte i is written after unit i was read and later units start at byte 2i + 2. The block keeps
// its size.
void CString::toNarrow() {
    if (!m_wide) return;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(m_text);
    for (int32_t i = 0; i <= m_length; i++)
        m_text[i] = uint8_t(in[i] & 0xFF);
    m_wide = 0;
}

// --- assignment and editing --------------------------------------------------------------------

void CString::assign(const CString& other) {
    // For the string itself, resize without keep could free the very text about to be copied.
    if (this == &other) return;
    m_wide = other.m_wide;
    resize(other.m_length, false);
    std::memcpy(m_text, other.m_text, std::size_t(other.m_length) * (m_wide ? 2 : 1));
}

void CString::assignKeepingRoom(const CString& other) {
    // Like assign, but does not shrink the block, so a string refilled over and over keeps its
    // storage. It falls back to assign when the text does not fit.
    if (this == &other) return;
    m_wide = other.m_wide;
    const int32_t bytes = other.m_length * (m_wide ? 2 : 1);
    const int32_t need = bytes + (m_wide ? 2 : 1);
    // m_capacity is 0 while the text is inline, so the inline size is the limit to test then.
    if (isInline() ? need > kInlineBytes : need > m_capacity) {
        assign(other);
        return;
    }
    std::memcpy(m_text, other.m_text, std::size_t(bytes));
    m_length = other.m_length;
    storeUnit(m_length, 0);
}

// Length and text stay as they are. The room is counted in the current width, so what is reserved
// while narrow holds about half as many units after toWide.
void CString::reserve(int32_t length) {
    const int32_t need = m_wide ? 2 * length + 2 : length + 1;
    if (isInline() ? need <= kInlineBytes : need <= m_capacity) return;
    auto* block = static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(need)));
    // The need exceeds the present storage at this point, so the old text and its terminator fit
    // in the new block.
    std::memcpy(block, m_text, std::size_t((m_length + 1) * (m_wide ? 2 : 1)));
    if (!isInline()) CBlockAllocator::free(m_text);
    m_text = block;
    m_capacity = need;
}

// The text must not point into this string's own storage, since resize may free that before the
// copy. The result is narrow, and null gives an empty text.
void CString::assignText(const char* text) {
    m_wide = 0;
    if (text == nullptr) {
        resize(0, false);
        return;
    }
    const int32_t n = checkedLength(std::strlen(text));
    resize(n, false);
    std::memcpy(m_text, text, std::size_t(n));
}

void CString::assignWide(const char16_t* text) {
    if (text == nullptr) {
        m_wide = 0;
        resize(0, false);
        return;
    }
    const int32_t n = checkedLength(wideLength(text));
    // Set after measuring and before resize, which sizes the block by it. As with assignText, the
    // source must lie outside this string.
    m_wide = 1;
    resize(n, false);
    std::memcpy(m_text, text, std::size_t(n) * 2);
}

void CString::append(const CString& other) {
    // Goes through a copy, so that the source stays put while this object's storage is resized.
    if (this == &other) {
        const CString copy(other);
        append(copy);
        return;
    }
    // Width only goes up here: wide text makes a narrow string wide, while narrow text added to a
    // wide string is widened unit by unit.
    if (!m_wide && other.m_wide) toWide();
    const int32_t old = m_length;
    const int32_t added = other.m_length;
    resize(checkedLength(std::size_t(old) + std::size_t(added)), true);
    if (m_wide) {
        uint16_t* out = reinterpret_cast<uint16_t*>(m_text) + old;
        if (other.m_wide) {
            std::memcpy(out, other.m_text, std::size_t(added) * 2);
        } else {
            for (int32_t i = 0; i < added; i++)
                out[i] = other.m_text[i];
        }
    } else {
        std::memcpy(m_text + old, other.m_text, std::size_t(added));
    }
}

void CString::appendText(const char* text) {
    if (text != nullptr) appendText(text, checkedLength(std::strlen(text)));
}

void CString::appendText(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return;
    const int32_t old = m_length;
    resize(checkedLength(std::size_t(old) + std::size_t(length)), true);
    if (m_wide) {
        uint16_t* out = reinterpret_cast<uint16_t*>(m_text) + old;
        // The cast prevents sign extension: where char is signed, byte 0xE9 would otherwise be
        // stored as 0xFFE9.
        for (int32_t i = 0; i < length; i++)
            out[i] = uint8_t(text[i]);
    } else {
        std::memcpy(m_text + old, text, std::size_t(length));
    }
}

void CString::appendChar(uint32_t unit) {
    // One 16-bit unit per call. A character beyond U+FFFF has to come as its two surrogates;
    // 0x1F600 passed whole would be cut to 0xF600.
    unit &= 0xFFFF;
    if (!m_wide && unit > 255) toWide();
    const int32_t old = m_length;
    resize(old + 1, true);
    storeUnit(old, unit);
}

// Replaces count units from start; null text just removes them. On "abcdef", replace(2, 3, "XY")
// gives head 2, tailStart 5 and tail 1, so "abXYf". A start past the end appends, and a negative
// one counts as 0.
void CString::replace(int32_t start, int32_t count, const char* text) {
    if (count < 0) count = 0;
    const int32_t head = start <= 0 ? 0 : (start < m_length ? start : m_length);
    // Summed in 64 bits, so a huge count meaning "to the end" cannot overflow.
    const int64_t tailStart = int64_t(start < 0 ? 0 : start) + count;
    const int32_t tail = tailStart >= m_length ? 0 : m_length - int32_t(tailStart);
    const int32_t middle = text == nullptr ? 0 : checkedLength(std::strlen(text));
    // The result is built apart and moved in at the end, so the source text is still intact while
    // it is read, even if it points into this string.
    CString result;
    result.m_wide = m_wide;
    result.resize(checkedLength(std::size_t(head) + std::size_t(middle) + std::size_t(tail)), false);
    const int32_t unit = m_wide ? 2 : 1;
    std::memcpy(result.m_text, m_text, std::size_t(head) * unit);
    for (int32_t i = 0; i < middle; i++)
        result.storeUnit(head + i, uint8_t(text[i]));
    if (tail > 0)
        std::memcpy(result.m_text + std::size_t(head + middle) * unit, m_text + std::size_t(tailStart) * unit,
                    std::size_t(tail) * unit);
    *this = std::move(result);
}

// --- comparison and search ---------------------------------------------------------------------

int CString::compare(const CString& other) const {
    // Two 8-bit texts (nearly every name and key) compare byte by byte as unsigned, as the loop
    // below does, a word at a time: keyed lookups spend most of their time here.
    if (!m_wide && !other.m_wide) {
        // strcmp promises just the sign of its result, so it is reduced to -1, 0 or 1 to agree
        // with the loop.
        const int c = std::strcmp(narrowText(), other.narrowText());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Needs no length test: the shorter text's terminator differs from the other's unit there, and
    // two terminators end it as equal. Text after an embedded zero is therefore ignored. Width
    // does not matter, so a narrow "A" equals a wide "A".
    for (int32_t i = 0;; i++) {
        const uint16_t a = m_wide ? reinterpret_cast<const uint16_t*>(m_text)[i] : m_text[i];
        const uint16_t b =
            other.m_wide ? reinterpret_cast<const uint16_t*>(other.m_text)[i] : other.m_text[i];
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// Bytes count as values 0 to 255, not as UTF-8, so a non-ASCII character encoded in UTF-8 is
// compared as several units. Null compares as an empty text.
int CString::compareText(const char* text) const {
    if (text == nullptr) text = "";
    for (int32_t i = 0;; i++) {
        const uint16_t a = m_wide ? reinterpret_cast<const uint16_t*>(m_text)[i] : m_text[i];
        const uint16_t b = uint8_t(text[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

int32_t CString::find(uint8_t ch, int32_t start) const {
    if (start < 0) start = 0;
    if (start >= m_length) return -1;
    for (int32_t i = start; i < m_length; i++) {
        const uint16_t c = m_wide ? reinterpret_cast<const uint16_t*>(m_text)[i] : m_text[i];
        // An embedded zero ends the search, which also means that looking for 0 gives -1.
        if (c == 0) break;
        if (c == ch) return i;
    }
    return -1;
}

// Start is the last place where a match may begin; a negative or too late one becomes the last
// place that fits. In "abcabc", "bc" is found at 4 from start -1 and at 1 from start 3. An empty
// or longer search text gives -1.
int32_t CString::findLast(const CString& s, int32_t start) const {
    const int32_t ls = s.m_length;
    if (ls == 0) return -1;
    int32_t pos = start;
    if (start < 0 || int64_t(start) + ls > m_length) pos = m_length - ls;
    for (int32_t p = pos; p >= 0; p--) {
        int32_t k = 0;
        while (k < ls && charAt(p + k) == s.charAt(k))
            k++;
        if (k == ls) return p;
    }
    return -1;
}

// Matches the text from i against the pattern from j, case-sensitively: '?' stands for one unit,
// '*' for a run that may be empty. Recursion happens just after a run of stars, so its depth is
// bounded by the number of such runs.
bool CString::matchesWildcard(const CString& pattern, int32_t i, int32_t j) const {
    const int32_t len = m_length;
    const int32_t plen = pattern.m_length;
    if (i < 0) i = 0;
    if (j < 0) j = 0;
    if (j >= plen) return i >= len;
    while (pattern.charAt(j) != '*') {
        if (i >= len) return false;
        const uint16_t p = pattern.charAt(j);
        if (p != '?' && p != charAt(i)) return false;
        i++;
        j++;
        if (j >= plen) return i >= len;
    }
    while (j < plen && pattern.charAt(j) == '*')
        j++;
    // A trailing star takes whatever is left, including nothing.
    if (j >= plen) return true;
    const uint16_t c = pattern.charAt(j);
    // What follows the star needs at least one more unit.
    if (i >= len) return false;
    for (int32_t k = i; k < len; k++) {
        // Testing the first unit here avoids a recursive call at places that cannot match. For
        // "abc" and "*bc", k = 0 is passed over and k = 1 matches the rest.
        if ((c == '?' || charAt(k) == c) && matchesWildcard(pattern, k, j)) return true;
    }
    return false;
}

// --- new strings -------------------------------------------------------------------------------

CString CString::substring(int32_t start, int32_t count) const {
    // A count of -1 means up to the end; other negative counts give an empty text. A negative
    // start moves to 0 without shortening the count, so (-2, 3) yields the first three units. The
    // result keeps the width.
    if (start < 0) start = 0;
    if (start >= m_length) return CString();
    if (count == -1 || int64_t(start) + count > m_length) count = m_length - start;
    if (count <= 0) return CString();
    CString result;
    result.m_wide = m_wide;
    result.resize(count, false);
    const int32_t unit = m_wide ? 2 : 1;
    std::memcpy(result.m_text, m_text + std::size_t(start) * unit, std::size_t(count) * unit);
    return result;
}

CString CString::trimmed() const {
    int32_t front = 0;
    while (front < m_length && isBlank(charAt(front)))
        front++;
    int32_t back = m_length;
    // Stopping at front keeps a text made of blanks from being scanned past its start; it gives
    // count 0 and so an empty result.
    while (back > front && isBlank(charAt(back - 1)))
        back--;
    return substring(front, back - front);
}

void CString::split(CStringArray& out, uint32_t separator, bool skipEmpty) const {
    // Without skipEmpty "a,,b" gives "a", "" and "b"; with it, "a" and "b". An empty text gives no
    // pieces in both cases.
    out.clear();
    int32_t p = 0;
    for (;;) {
        if (p >= m_length) {
            // Gets here with p above 0 when the text ended in a separator, which leaves one empty
            // piece after it: "a," gives "a" and "".
            if (!skipEmpty && p != 0) out.appendNew();
            return;
        }
        int32_t h = -1;
        for (int32_t i = p; i < m_length; i++) {
            if (charAt(i) == separator) {
                h = i;
                break;
            }
        }
        if (h < 0) break;
        if (h > p)
            out.appendNew(substring(p, h - p));
        else if (!skipEmpty)
            out.appendNew();
        p = h + 1;
    }
    out.appendNew(substring(p, m_length - p));
}

// --- numbers -----------------------------------------------------------------------------------

namespace {

// Accepts an optional '-', an optional "0x", "#" or "$" for hexadecimal, then digits to the end.
// Blanks, a '+' or trailing characters make it fail, and a failure returns 0.
template <typename U> int32_t parseInt(const U* t, bool* ok) {
    auto fail = [ok]() {
        if (ok) *ok = false;
        return 0;
    };
    if (t == nullptr) return fail();
    std::size_t i = 0;
    const bool negative = t[0] == '-';
    if (negative) i = 1;
    uint32_t radix = 10;
    if (t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        radix = 16;
        i += 2;
    } else if (t[i] == '#' || t[i] == '$') {
        radix = 16;
        i += 1;
    }
    // A sign or prefix without digits, such as "-" or "0x", is no number.
    if (t[i] == 0) return fail();
    // Decimal text must stay within the int32 range (up to 2147483648 in magnitude when negative):
    // beyond it the parse fails rather than wrapping to some unrelated number. Hexadecimal text
    // wraps in 32 bits, so that colours such as "#FFFFFFFF" read as -1.
    const uint64_t decimalLimit = negative ? 2147483648u : 2147483647u;
    uint64_t decimalValue = 0;
    uint32_t value = 0;
    for (; t[i] != 0; i++) {
        const uint32_t c = uint32_t(t[i]);
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return fail();
        // Rejects the letters A to F in decimal text.
        if (d >= radix) return fail();
        if (radix == 10) {
            decimalValue = decimalValue * 10 + d;
            // Checked at each digit, so the 64-bit sum cannot overflow. "2147483648" fails at its
            // last digit, while "-2147483648" just reaches its limit.
            if (decimalValue > decimalLimit) return fail();
        }
        value = value * radix + d;
    }
    // Negating as unsigned is defined even for 2147483648, which gives the lowest int32. The sign
    // applies to hexadecimal too: "-#10" is -16.
    if (negative) value = 0u - value;
    if (ok) *ok = true;
    return int32_t(value);
}

} // namespace

int32_t parseIntNarrow(const char* text, bool* ok) {
    return parseInt(reinterpret_cast<const unsigned char*>(text), ok);
}

int32_t parseIntWide(const char16_t* text, bool* ok) {
    return parseInt(text, ok);
}

int32_t CString::toInt(int32_t defaultValue, bool* ok) const {
    // The ok flag tells a number that equals the default from a failed parse.
    bool good = false;
    const int32_t v = m_wide ? parseIntWide(wideText(), &good) : parseIntNarrow(narrowText(), &good);
    if (ok) *ok = good;
    return good ? v : defaultValue;
}

// The minimum digits exclude the sign: fromInt(-5, 3) gives "-005" and fromInt(255, 4, 16) gives
// "00FF". Negative values are written as sign and magnitude in any radix; an unsupported radix
// becomes 10.
CString CString::fromInt(int32_t value, int32_t minDigits, int32_t radix) {
    if (radix < 2 || radix > 36) radix = 10;
    if (minDigits < 0) minDigits = 0;
    // Keeps the padding inside the digit buffer; the longest unpadded number is 32 binary digits.
    if (minDigits > 38) minDigits = 38;
    char digits[40];
    int32_t n = 0;
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    // Digits come out lowest first and are reversed below. The body runs at least once, so that 0
    // is written as "0".
    do {
        const uint32_t d = magnitude % uint32_t(radix);
        digits[n++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= uint32_t(radix);
    } while (magnitude != 0);
    while (n < minDigits)
        digits[n++] = '0';
    char text[42];
    int32_t k = 0;
    if (value < 0) text[k++] = '-';
    while (n > 0)
        text[k++] = digits[--n];
    return CString(text, k);
}

CString CString::fromDouble(double value, int32_t decimals, int32_t) {
    static const double kPowers[21] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10,
                                       1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    // The number is scaled to an integer, whose digits then get the point put in. Rounding sees
    // the scaled double: 1.005 times 100 lies just under 100.5, so two decimals give "1.00".
    const double r = roundNearest(value * kPowers[decimals]);
    // The magnitude's decimal digits, without sign.
    char digits[400];
    int32_t n = 0;
    bool negative = false;
    if (!std::isfinite(r)) {
        // NaN, infinity and a product that overflowed are written as zero, with the decimals asked
        // for.
        digits[n++] = '0';
    } else if (std::fabs(r) < 9223372036854775808.0) {
        const int64_t v = int64_t(r);
        // Taking the sign from the integer drops it from values that round to zero: -0.001 with
        // two decimals gives "0.00".
        negative = v < 0;
        uint64_t magnitude = negative ? 0ull - uint64_t(v) : uint64_t(v);
        char reversed[24];
        int32_t m = 0;
        do {
            reversed[m++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (m > 0)
            digits[n++] = reversed[--m];
    } else {
        // Beyond 64 bits: r is integral; "%.0f" writes its exact digits and no locale mark.
        negative = r < 0;
        // The largest double has 309 integer digits, which the buffer holds.
        n = std::snprintf(digits, sizeof(digits), "%.0f", std::fabs(r));
        if (n < 0 || n >= int32_t(sizeof(digits))) n = 0;
    }
    char text[440];
    int32_t k = 0;
    if (negative) text[k++] = '-';
    if (decimals == 0) {
        std::memcpy(text + k, digits, std::size_t(n));
        k += n;
    } else {
        // The last `decimals` digits go behind the point. 3.14159 with two decimals has digits
        // "314" and gives "3.14". 0.05 has the single digit "5", so integerDigits is 0 and the
        // loop adds one zero: "0.05".
        const int32_t integerDigits = n > decimals ? n - decimals : 0;
        if (integerDigits == 0) {
            text[k++] = '0';
        } else {
            std::memcpy(text + k, digits, std::size_t(integerDigits));
            k += integerDigits;
        }
        text[k++] = '.';
        for (int32_t z = n; z < decimals; z++)
            text[k++] = '0';
        std::memcpy(text + k, digits + integerDigits, std::size_t(n - integerDigits));
        k += n - integerDigits;
    }
    return CString(text, k);
}

double roundNearest(double x) {
    // Halves away from zero, exactly: floor(x + 0.5) would give 1 for 0.49999999999999994 and
    // step past odd integers above 2^52, because the addition itself rounds.
    return std::round(x);
}

// --- UTF-8 -------------------------------------------------------------------------------------

namespace {

// Decodes one sequence at `pos`; returns false when the bytes end inside a character. A byte that
// cannot start a character, or a lead byte whose next bytes are not all continuation bytes, gives
// code point -1 and advances by one, so that the bytes after it are read on their own.
bool decodeSequence(const uint8_t* bytes, std::size_t count, std::size_t& pos, int64_t& codePoint) {
    const uint8_t lead = bytes[pos];
    std::size_t more;
    uint32_t cp;
    if (lead < 0x80) {
        more = 0;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else {
        pos++;
        codePoint = -1;
        return true;
    }
    for (std::size_t k = 1; k <= more; k++) {
        // pos is left where it was; callers stop on false, so a character cut off at the end is
        // dropped.
        if (pos + k >= count) return false;
        if ((bytes[pos + k] & 0xC0) != 0x80) {
            pos++;
            codePoint = -1;
            return true;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (bytes[pos + k] & 0x3F);
    }
    pos += more + 1;
    codePoint = cp;
    return true;
}

// Decodes one character at `pos`, as decodeSequence. A surrogate encoded on its own is no
// character (code point -1): the text could not write it back, so keeping it would make a
// read text differ from the same text written and read again. An encoded high surrogate
// followed by an encoded low one is taken as the one character the pair stands for.
bool decodeUtf8(const uint8_t* bytes, std::size_t count, std::size_t& pos, int64_t& codePoint) {
    if (!decodeSequence(bytes, count, pos, codePoint)) return false;
    if (codePoint < 0xD800 || codePoint > 0xDFFF) return true;
    if (codePoint <= 0xDBFF && pos < count) {
        // Looks ahead on a copy: pos moves past the second sequence only if that is a low
        // surrogate, otherwise it is decoded on its own next time.
        std::size_t next = pos;
        int64_t low = 0;
        if (decodeSequence(bytes, count, next, low) && low >= 0xDC00 && low <= 0xDFFF) {
            // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            pos = next;
            return true;
        }
    }
    codePoint = -1;
    return true;
}

// The character that a decoded code point is stored as: values beyond U+10FFFF have no UTF-16
// form and become the replacement character.
inline uint32_t storableCodePoint(int64_t codePoint) {
    // Callers skip negative code points first; -1 would turn into 0xFFFFFFFF here.
    return codePoint > 0x10FFFF ? 0xFFFDu : uint32_t(codePoint);
}

// The character that starts at unit i, and how many units it takes (0: none left, or a 0 unit
// that ends the text). A high surrogate followed by a low one is one character beyond U+FFFF; a
// surrogate without its partner stands for no character and gives code point -1.
template <typename Unit>
inline int32_t characterAt(const Unit* units, int32_t length, int32_t i, int64_t& cp) {
    // Also used on 8-bit text, whose units are below the surrogates and so take one step each.
    if (i >= length || units[i] == 0) return 0;
    const uint32_t c = units[i];
    if (c < 0xD800 || c > 0xDFFF) {
        cp = c;
        return 1;
    }
    const uint32_t low = i + 1 < length ? uint32_t(units[i + 1]) : 0u;
    if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((int64_t(c) - 0xD800) << 10) + (low - 0xDC00);
        return 2;
    }
    cp = -1;
    return 1;
}

// Gives 0 for an unpaired surrogate, so that utf8Length and encodeUtf8 leave it out alike.
inline int32_t utf8Bytes(int64_t cp) {
    return cp < 0 ? 0 : cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

} // namespace

void CString::appendUtf8(const uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr) return;
    // Plain ASCII up to the end or to a NUL (where decoding stops), the common case of the texts
    // the data sets, presets and parameters store, is copied as it stands: each byte is its own
    // character.
    std::size_t ascii = 0;
    // One test for 1 to 127: a zero byte wraps to 255 and 128 becomes 127, and both fail.
    while (ascii < count && uint8_t(bytes[ascii] - 1) < 0x7F)
        ascii++;
    if (ascii == count || bytes[ascii] == 0) {
        if (ascii == 0) return;
        const int32_t at = m_length;
        resize(checkedLength(std::size_t(m_length) + ascii), true);
        if (m_wide) {
            for (std::size_t i = 0; i < ascii; i++)
                storeUnit(at + int32_t(i), bytes[i]);
        } else {
            std::memcpy(m_text + at, bytes, ascii);
        }
        return;
    }
    // First pass: how many units, and whether one needs 16 bits.
    std::size_t units = 0;
    // Both passes must stop and skip by the same rules, because the second writes without bounds
    // checks into the room the first one counted. Characters up to U+00FF leave the string narrow.
    bool needsWide = false;
    for (std::size_t pos = 0; pos < count;) {
        int64_t cp;
        if (!decodeUtf8(bytes, count, pos, cp) || cp == 0) break;
        if (cp < 0) continue;
        const uint32_t c = storableCodePoint(cp);
        units += c > 0xFFFF ? 2 : 1;
        if (c > 0xFF) needsWide = true;
    }
    if (units == 0) return;
    // Has to come before resize, which sizes the storage by the width.
    if (needsWide) toWide();
    int32_t at = m_length;
    resize(checkedLength(std::size_t(m_length) + units), true);
    for (std::size_t pos = 0; pos < count;) {
        int64_t cp;
        if (!decodeUtf8(bytes, count, pos, cp) || cp == 0) break;
        if (cp < 0) continue;
        const uint32_t c = storableCodePoint(cp);
        if (c > 0xFFFF) {
            // For 0x1F600 the remainder is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten
            // bits 0x200 give 0xDE00.
            storeUnit(at++, 0xD800 | ((c - 0x10000) >> 10));
            storeUnit(at++, 0xDC00 | ((c - 0x10000) & 0x3FF));
        } else {
            storeUnit(at++, c);
        }
    }
}

CString CString::fromUtf8(const uint8_t* bytes, std::size_t count) {
    CString s;
    s.appendUtf8(bytes, count);
    return s;
}

int32_t CString::utf8Length() const {
    // Summed in 64 bits, since a unit can take three bytes and a long text would pass the int32
    // range; the result is capped there. No terminator is counted, and a zero unit ends the count.
    int64_t n = 0;
    int64_t cp = 0;
    if (m_wide) {
        for (int32_t i = 0, k; (k = characterAt(wideText(), m_length, i, cp)) != 0; i += k)
            n += utf8Bytes(cp);
    } else {
        for (int32_t i = 0, k; (k = characterAt(m_text, m_length, i, cp)) != 0; i += k)
            n += utf8Bytes(cp);
    }
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

// Returns the bytes written and adds no terminator. Like utf8Length it stops at a zero unit.
int32_t CString::encodeUtf8(uint8_t* out, int32_t capacity) const {
    int32_t n = 0;
    int64_t cp = 0;
    for (int32_t i = 0, k;; i += k) {
        k = m_wide ? characterAt(wideText(), m_length, i, cp) : characterAt(m_text, m_length, i, cp);
        if (k == 0) break;
        const int32_t len = utf8Bytes(cp);
        if (len == 0) continue; // a surrogate without its partner is not written
        // Characters are written whole or not at all: 'a' followed by U+20AC with capacity 3
        // writes one byte. A capacity of 0 or less writes nothing.
        if (len > capacity - n) break;
        const uint32_t c = uint32_t(cp);
        uint8_t* seq = out + n;
        switch (len) {
        case 1:
            seq[0] = uint8_t(c);
            break;
        case 2:
            seq[0] = uint8_t(0xC0 | (c >> 6));
            seq[1] = uint8_t(0x80 | (c & 0x3F));
            break;
        case 3:
            // U+20AC splits into 0x2, 0x02 and 0x2C, written as E2 82 AC.
            seq[0] = uint8_t(0xE0 | (c >> 12));
            seq[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            seq[2] = uint8_t(0x80 | (c & 0x3F));
            break;
        default:
            seq[0] = uint8_t(0xF0 | (c >> 18));
            seq[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
            seq[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            seq[3] = uint8_t(0x80 | (c & 0x3F));
            break;
        }
        n += len;
    }
    return n;
}

} // namespace mqd
