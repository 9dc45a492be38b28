/*
 * Turns texts into numbers and doubles into integers without overflowing on the way. Both parsers
 * walk the text once, test the range as each digit is taken in, and accept only when the walk
 * reaches the end. On failure the output stays at the 0 stored at the start.
 */
#include "UI/Params/ParamText.h"

#include <cmath>

namespace mqd {

bool parseValueText(const CString& text, double& out) {
    out = 0.0;
    const int32_t n = text.length();
    int32_t i = 0;
    const bool negative = n > 0 && text.charAt(0) == '-';
    if (negative) i = 1;
    // The integer part, the fraction's numerator and its denominator are signed 64-bit counts; a
    // text whose digits would carry any of them past that range is no number.
    constexpr int64_t kMax = INT64_MAX;
    int64_t whole = 0;
    for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++) {
        const int64_t d = int64_t(text.charAt(i) - '0');
        // Tests whole * 10 + d > kMax without computing it: after 922337203685477580 a 7 still
        // fits, an 8 fails.
        if (whole > (kMax - d) / 10) return false;
        whole = whole * 10 + d;
    }
    int64_t numerator = 0, denominator = 1;
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        for (i++; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++) {
            const int64_t d = int64_t(text.charAt(i) - '0');
            if (numerator > (kMax - d) / 10 || denominator > kMax / 10) return false;
            numerator = numerator * 10 + d;
            denominator *= 10;
        }
    }
    if (i != n) return false;
    // "-1,25" arrives as whole 1, numerator 25, denominator 100 and leaves as -1.25.
    const double v = double(whole) + double(numerator) / double(denominator);
    out = negative ? -v : v;
    return true;
}

bool parseIntText(const CString& text, int32_t& out) {
    out = 0;
    const int32_t n = text.length();
    int32_t i = 0;
    const bool negative = n > 0 && text.charAt(0) == '-';
    if (negative) i = 1;
    uint32_t radix = 10;
    if (i + 1 < n && text.charAt(i) == '0' && (text.charAt(i + 1) == 'x' || text.charAt(i + 1) == 'X')) {
        radix = 16;
        i += 2;
    } else if (i < n && (text.charAt(i) == '#' || text.charAt(i) == '$')) {
        radix = 16;
        i += 1;
    }
    // Catches a sign or prefix without digits, such as "-" or "0x".
    if (i >= n) return false;
    // The negative side reaches one further, so "-2147483648" passes and "2147483648" does not.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t value = 0;
    for (; i < n; i++) {
        const uint16_t c = text.charAt(i);
        // 99 exceeds both radixes, so any other character fails the test below.
        uint32_t d = 99;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d >= radix) return false;
        value = value * radix + d;
        if (value > limit) return false;
    }
    out = negative ? int32_t(-int64_t(value)) : int32_t(value);
    return true;
}

int32_t roundHalfAway(double x) {
    if (std::isnan(x)) return 0;
    // 2.5 gives floor(3.0) = 3 and -2.5 gives -floor(3.0) = -3. The clamps come before the cast,
    // which is undefined for values outside int32.
    const double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

} // namespace mqd
