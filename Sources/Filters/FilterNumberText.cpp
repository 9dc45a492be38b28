/*
 * Turns attribute text into doubles by its own digit loop, so the result does not depend on a
 * locale. Both overloads run one template, which gives 8-bit and 16-bit text the same rules. The
 * list reader splits its text first, then sends each piece to the overload that fits its character
 * width.
 */
#include "Filters/FilterNumberText.h"

namespace mqd {

namespace {

constexpr int kMaxFractionDigits = 18; // 10^18 still fits a signed 64-bit integer

// A lone '-', a lone point and an empty text all pass as zero, since neither digit run has to hold
// a digit.
template <typename Ch> bool parse(const Ch* text, int32_t length, bool commaIsPoint, double& value) {
    value = 0.0;
    int32_t i = 0;
    const bool negative = length > 0 && text[0] == Ch('-');
    if (negative) ++i;

    int64_t integer = 0;
    double integerOverflow = -1.0; // >= 0 once the integer part has left 64-bit range
    for (; i < length && text[i] >= Ch('0') && text[i] <= Ch('9'); ++i) {
        const int digit = static_cast<int>(text[i] - Ch('0'));
        // The limit is tested before the multiplication, as signed overflow is undefined. After
        // 922337203685477580 a 7 still fits, while an 8 lowers the limit to 922337203685477579 and
        // moves the value to floating point.
        if (integerOverflow >= 0.0) {
            integerOverflow = integerOverflow * 10.0 + digit;
        } else if (integer > (INT64_MAX - digit) / 10) {
            integerOverflow = static_cast<double>(integer) * 10.0 + digit;
        } else {
            integer = integer * 10 + digit;
        }
    }

    // "2.50" gives fraction 50 and scale 100, so 2 + 50 / 100 = 2.5.
    int64_t fraction = 0;
    int64_t scale = 1;
    if (i < length && (text[i] == Ch('.') || (commaIsPoint && text[i] == Ch(',')))) {
        ++i;
        int digits = 0;
        for (; i < length && text[i] >= Ch('0') && text[i] <= Ch('9'); ++i) {
            if (digits++ < kMaxFractionDigits) {
                fraction = fraction * 10 + static_cast<int64_t>(text[i] - Ch('0'));
                scale *= 10;
            }
        }
    }
    // Anything left over, such as a blank or a second point, fails here while value is still 0.
    if (i != length) return false;

    const double whole = integerOverflow >= 0.0 ? integerOverflow : static_cast<double>(integer);
    const double result = whole + static_cast<double>(fraction) / static_cast<double>(scale);
    value = negative ? -result : result;
    return true;
}

} // namespace

bool parseFilterNumber(const char* text, int32_t length, bool commaIsPoint, double& value) {
    return parse(text, length, commaIsPoint, value);
}

bool parseFilterNumber(const char16_t* text, int32_t length, bool commaIsPoint, double& value) {
    return parse(text, length, commaIsPoint, value);
}

int32_t readFilterNumberList(const CString& text, CArray<double, 4>& out, double malformedValue,
                             bool commaIsPoint) {
    CStringArray pieces;
    text.split(pieces, ',', true);
    out.resize(pieces.count());
    for (int32_t i = 0; i < pieces.count(); ++i) {
        const CString& piece = *pieces[i];
        double value = 0.0;
        const bool ok = piece.isWide()
                            ? parseFilterNumber(piece.wideText(), piece.length(), commaIsPoint, value)
                            : parseFilterNumber(piece.narrowText(), piece.length(), commaIsPoint, value);
        out[i] = ok ? value : malformedValue;
    }
    return pieces.count();
}

} // namespace mqd
