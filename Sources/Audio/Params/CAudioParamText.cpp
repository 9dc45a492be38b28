/*
 * Converts between parameter numbers and their texts. The parsers walk the characters once, gather
 * digits in 64-bit integers and write the result only on success. formatFrequency picks unit and
 * decimals from values rounded by roundToInt, then leaves the digits to fixed, so the choice of
 * format follows the rounded number. Nothing here keeps state.
 */
#include "Audio/Params/CAudioParamText.h"

#include <cmath>

namespace mqd {

namespace {

int digitValue(uint32_t ch, int base) {
    int d = -1;
    if (ch >= '0' && ch <= '9')
        d = int(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
        d = int(ch - 'a') + 10;
    else if (ch >= 'A' && ch <= 'F')
        d = int(ch - 'A') + 10;
    // A letter digit is refused in base 10 here: 'a' gives 10, which is not below the base, so the
    // result is -1.
    return d < base ? d : -1;
}

} // namespace

bool CAudioParamText::parseDecimal(const CString& text, double* value) {
    return parseDecimal(text, 0, text.length(), value);
}

bool CAudioParamText::parseDecimal(const CString& text, int32_t start, int32_t end, double* value) {
    int32_t i = start;
    bool negative = false;
    if (i < end && text.charAt(i) == '-') {
        negative = true;
        i++;
    }
    int64_t whole = 0;
    int32_t wholeDigits = 0; // significant digits, leading zeros not counted
    int64_t fraction = 0;
    int64_t divisor = 1;
    int32_t fractionDigits = 0;
    bool inFraction = false;
    for (; i < end; i++) {
        uint32_t ch = text.charAt(i);
        if (ch >= '0' && ch <= '9') {
            int d = int(ch - '0');
            if (!inFraction) {
                // Leading zeros are free: "00012" counts as 2 digits, so padding never uses up the
                // limit.
                if (whole != 0 || d != 0) wholeDigits++;
                if (wholeDigits > kMaxDecimalDigits) return false;
                whole = whole * 10 + d;
            } else if (fractionDigits < kMaxDecimalDigits) {
                fraction = fraction * 10 + d;
                divisor *= 10;
                fractionDigits++;
            }
            continue;
        }
        if ((ch == '.' || ch == ',') && !inFraction) {
            inFraction = true;
            continue;
        }
        return false;
    }
    // For "-3,25" this is 3 + 25 / 100, negated afterwards to -3.25.
    double v = double(whole) + double(fraction) / double(divisor);
    *value = negative ? -v : v;
    return true;
}

bool CAudioParamText::parseInteger(const CString& text, int32_t* value) {
    const int32_t n = text.length();
    int32_t i = 0;
    bool negative = false;
    if (i < n && text.charAt(i) == '-') {
        negative = true;
        i++;
    }
    int base = 10;
    if (n - i == 1 && text.charAt(i) == '0') {
        *value = 0;
        return true;
    }
    if (n - i >= 2 && text.charAt(i) == '0' && (text.charAt(i + 1) == 'x' || text.charAt(i + 1) == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (text.charAt(i) == '#' || text.charAt(i) == '$')) {
        base = 16;
        i += 1;
    }
    if (i >= n) return false;
    // The negative side reaches one further, so "-2147483648" parses and "2147483648" does not.
    // Hexadecimal is a magnitude too, not a bit pattern: "0xFFFFFFFF" is refused.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t acc = 0;
    for (; i < n; i++) {
        int d = digitValue(text.charAt(i), base);
        if (d < 0) return false;
        acc = acc * base + d;
        if (acc > limit) return false;
    }
    *value = int32_t(negative ? -acc : acc);
    return true;
}

int32_t CAudioParamText::roundToInt(double x) {
    if (std::isnan(x)) return 0;
    // Negative values are mirrored to round away from zero: -2.5 gives -floor(3.0) = -3, where
    // floor(x + 0.5) would give -2.
    double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    // Saturation comes before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

CString CAudioParamText::fixed(double value, int32_t decimals) {
    if (std::isnan(value)) return CString("nan");
    double scaled = value * std::pow(10.0, double(decimals < 0 ? 0 : decimals));
    if (std::isinf(value) || !(std::fabs(scaled) < 9.2e18)) return CString(value < 0.0 ? "-inf" : "inf");
    return CString::fromDouble(value, decimals);
}

double CAudioParamText::clampBetween(double value, double a, double b) {
    // Reversed bounds: with a = 10 and b = 0, a value of 12 gives 10 and -1 gives 0.
    if (a > b) {
        if (value < b) return b;
        if (value > a) return a;
        return value;
    }
    if (value < a) return a;
    if (value > b) return b;
    return value;
}

CString formatFrequency(double value, int32_t form) {
    using T = CAudioParamText;
    CString out;
    if (form == 1) {
        // Works in tenths of a hertz: 440 gives "440", 2500 (r = 25000) gives "2.5k" and 12000 (r
        // = 120000) gives "12k".
        int32_t r = T::roundToInt(10.0 * value);
        if (r < 10000) return T::fixed(value, 0);
        out = T::fixed(value * 0.001, r >= 100000 ? 0 : 1);
    } else {
        // Comparing rounded values keeps the width steady at the borders: 99.97 becomes "100", not
        // "100.0", and 999.6 becomes "1.00k". Further up, 2500 gives "2.50k" and 12000 gives
        // "12.0k".
        if (T::roundToInt(10.0 * value) < 1000) return T::fixed(value, 1);
        if (T::roundToInt(value) < 1000) return T::fixed(value, 0);
        out = T::fixed(value * 0.001, T::roundToInt(0.1 * value) >= 1000 ? 1 : 2);
    }
    // Positive infinity gets this far and stays "inf" without a unit; NaN and negative infinity
    // have returned above.
    if (std::isfinite(value)) out.appendChar('k');
    return out;
}

} // namespace mqd
