/*
 * Turns a printf-like format with exactly one floating-point conversion into a parsed form, then
 * writes numbers with it. The parser splits the text into prefix, flags, width, precision,
 * conversion and suffix, and stores them only when the whole format is accepted. Formatting writes
 * the magnitude with std::to_chars, which ignores the locale, and adds sign, padding and '#'
 * handling itself, as to_chars has no such options.
 */
#include "Core/CNumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace mqd {

namespace {

// Room for the longest number: %.99f of the largest double has 309 digits before the mark.
constexpr int32_t kNumberRoom = 512;

// Gives the number of characters written, without a terminator, or 0 when the text does not fit.
int32_t writeChars(char* first, char* last, double value, std::chars_format form, int32_t precision) {
    const std::to_chars_result r = std::to_chars(first, last, value, form, precision);
    return r.ec == std::errc() ? int32_t(r.ptr - first) : 0;
}

// The decimal exponent %e gives a positive finite value at `digits` significant digits.
int32_t exponentOf(double value, int32_t digits) {
    // The exponent is read from the rounded text, since rounding can raise it: 9.99 at 2 digits
    // becomes 1.0e+01 and gives 1. std::from_chars accepts a minus sign but no plus, so a '+' is
    // stepped over.
    char text[kNumberRoom];
    const int32_t n = writeChars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
    const char* e = static_cast<const char*>(std::memchr(text, 'e', size_t(n)));
    if (e == nullptr) return 0;
    int32_t exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), text + n, exponent);
    return exponent;
}

// Inserts a '.' before position `at` of the text (of length n) when the text has none.
int32_t keepMark(char* text, int32_t n, int32_t at) {
    // With n as the position the mark goes at the end (5 becomes 5.); with the position of the 'e'
    // it goes before the exponent (5e+00 becomes 5.e+00). The buffer needs room for one more
    // character.
    if (std::memchr(text, '.', size_t(n)) != nullptr) return n;
    std::memmove(text + at + 1, text + at, size_t(n - at));
    text[at] = '.';
    return n + 1;
}

} // namespace

CNumberFormat::CNumberFormat() = default;

CNumberFormat::CNumberFormat(const CString& format) {
    set(format);
}

// The members are reset first and filled from a local copy last, so a refused format leaves the
// defaults with m_accepted false, never a half-parsed mix.
bool CNumberFormat::set(const CString& format) {
    *this = CNumberFormat();
    CNumberFormat parsed;
    bool seen = false;
    const int32_t n = format.length();
    for (int32_t i = 0; i < n; i++) {
        const uint16_t ch = format.charAt(i);
        CString& text = seen ? parsed.m_suffix : parsed.m_prefix;
        if (ch != '%') {
            text.appendChar(ch);
            continue;
        }
        if (i + 1 < n && format.charAt(i + 1) == '%') {
            text.appendChar('%');
            i++;
            continue;
        }
        // A second conversion is refused, since there is only one value to write.
        if (seen) return m_accepted = false;
        seen = true;
        i++;
        for (; i < n; i++) {
            const uint16_t f = format.charAt(i);
            if (f == '-')
                parsed.m_leftAlign = true;
            else if (f == '+')
                parsed.m_plus = true;
            else if (f == ' ')
                parsed.m_space = true;
            else if (f == '#')
                parsed.m_alternate = true;
            else if (f == '0')
                parsed.m_zeroPad = true;
            else
                break;
        }
        // Reads up to two digits' worth of number, so width and precision stay within 99, which
        // kNumberRoom relies on. No digits count as 0: "%.f" has precision 0.
        auto number = [&](int32_t& out) {
            int32_t digits = 0;
            out = 0;
            while (i < n && format.charAt(i) >= '0' && format.charAt(i) <= '9') {
                out = out * 10 + (format.charAt(i) - '0');
                i++;
                digits++;
            }
            return digits <= 2;
        };
        if (!number(parsed.m_width)) return m_accepted = false;
        if (i < n && format.charAt(i) == '.') {
            i++;
            if (!number(parsed.m_precision)) return m_accepted = false;
        }
        // The index stays on the conversion letter, and the outer loop steps past it. A format
        // that ends early gives 0 here and is refused, as is a length modifier such as the 'l' in
        // "%lf".
        const uint16_t c = i < n ? format.charAt(i) : 0;
        if (c != 'f' && c != 'e' && c != 'g' && c != 'E' && c != 'G') return m_accepted = false;
        parsed.m_conversion = char(c);
    }
    if (!seen) return m_accepted = false;
    *this = parsed;
    return true;
}

CString CNumberFormat::format(double value) const {
    char text[kNumberRoom + 8];
    char* body = text + 1; // room for the sign
    int32_t n = 0;
    // The sign bit is tested instead of value < 0, so that negative zero keeps its minus.
    const bool negative = std::signbit(value);
    const char lower = char(m_conversion | 0x20);
    const bool upper = m_conversion != lower;
    const bool finite = std::isfinite(value);
    const double magnitude = std::fabs(value);
    char* const end = body + kNumberRoom;
    if (!finite) {
        std::memcpy(body, std::isnan(value) ? "nan" : "inf", 3);
        n = 3;
    } else if (lower == 'f') {
        n = writeChars(body, end, magnitude, std::chars_format::fixed, m_precision);
        if (m_alternate) n = keepMark(body, n, n);
    } else if (lower == 'e') {
        n = writeChars(body, end, magnitude, std::chars_format::scientific, m_precision);
        if (m_alternate)
            n = keepMark(body, n, int32_t(static_cast<char*>(std::memchr(body, 'e', size_t(n))) - body));
    } else {
        const int32_t p = m_precision == 0 ? 1 : m_precision;
        if (!m_alternate) {
            n = writeChars(body, end, magnitude, std::chars_format::general, p);
        } else {
            // '#' keeps the trailing zeros and the mark that %g would drop.
            const int32_t x = magnitude == 0.0 ? 0 : exponentOf(magnitude, p);
            // This is the %g rule for choosing the notation. With 6 digits, 100000 has exponent 5
            // and is written fixed with no decimals, as "100000."; 1000000 has exponent 6 and
            // becomes 1.00000e+06.
            if (p > x && x >= -4) {
                n = writeChars(body, end, magnitude, std::chars_format::fixed, p - 1 - x);
                n = keepMark(body, n, n);
            } else {
                n = writeChars(body, end, magnitude, std::chars_format::scientific, p - 1);
                n = keepMark(body, n, int32_t(static_cast<char*>(std::memchr(body, 'e', size_t(n))) - body));
            }
        }
    }
    // Also raises the exponent letter and the words for infinity and NaN.
    if (upper)
        for (int32_t k = 0; k < n; k++)
            if (body[k] >= 'a' && body[k] <= 'z') body[k] = char(body[k] - 32);
    char* start = body;
    if (negative || m_plus || m_space) {
        *--start = negative ? '-' : (m_plus ? '+' : ' ');
        n++;
    }
    const int32_t signs = start < body ? 1 : 0;

    CString out(m_prefix);
    // The width covers the sign and the number, not the prefix or suffix. Zeros go between sign
    // and digits: "%+08.2f" turns 3.14159 into "+3.14", 5 characters, and 3 zeros make it
    // "+0003.14". Left alignment overrides zero padding, and infinity and NaN are padded with
    // spaces.
    const int32_t pad = m_width > n ? m_width - n : 0;
    if (pad > 0 && !m_leftAlign && !(m_zeroPad && finite))
        for (int32_t k = 0; k < pad; k++)
            out.appendChar(' ');
    out.appendText(start, signs);
    if (pad > 0 && !m_leftAlign && m_zeroPad && finite)
        for (int32_t k = 0; k < pad; k++)
            out.appendChar('0');
    out.appendText(start + signs, n - signs);
    if (pad > 0 && m_leftAlign)
        for (int32_t k = 0; k < pad; k++)
            out.appendChar(' ');
    out.append(m_suffix);
    // The cut takes characters from the end, so the suffix is lost first.
    if (out.length() > kMaxLength) out = out.substring(0, kMaxLength);
    return out;
}

// Parses the format on every call. A refused format is not reported here: the value is written
// with the default settings.
CString CNumberFormat::format(const CString& format, double value) {
    return CNumberFormat(format).format(value);
}

} // namespace mqd
