// Number grammars and number texts shared by the parameter converters.
//
// Parsing works on 8-bit and 16-bit texts alike. Both grammars refuse input that would overflow
// their accumulator instead of wrapping around, so a long run of digits is simply an invalid text.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

class CAudioParamText {
public:
    // Most digits accepted in the integer part of a decimal number (a signed 64-bit accumulator
    // holds every 18-digit number). Further fraction digits are checked but add nothing.
    static constexpr int32_t kMaxDecimalDigits = 18;

    // Decimal number: optional leading '-', digits, optionally '.' or ',' and more digits. The
    // empty text, "-", "." and "-." read as 0. Any other character (blank, '+', letters, a second
    // separator, a '-' not in front) makes the text invalid. Returns whether it parsed; *value is
    // set only then.
    static bool parseDecimal(const CString& text, double* value);
    // Same grammar on the characters [start, end) of a text.
    static bool parseDecimal(const CString& text, int32_t start, int32_t end, double* value);

    // Whole number: optional leading '-', then "0" alone, or "0x"/"0X"/"#"/"$" and hexadecimal
    // digits, or decimal digits (leading zeros allowed). A text that ends after the sign or the
    // prefix, that holds any other character, or whose magnitude leaves the 32-bit range is
    // invalid. Returns whether it parsed; *value is set only then.
    static bool parseInteger(const CString& text, int32_t* value);

    // x rounded half away from zero as a 32-bit integer; saturates at the 32-bit range, NaN gives 0.
    static int32_t roundToInt(double x);

    // Fixed-point text with the given decimals, rounded half away from zero. Values that cannot be
    // written that way get a fixed text: "nan", "inf", "-inf" (also for magnitudes whose scaled
    // value leaves the 64-bit integer range).
    static CString fixed(double value, int32_t decimals);

    // Clamps into the interval between a and b, whichever of the two is larger.
    static double clampBetween(double value, double a, double b);
};

// Text of a frequency in hertz: form 1 is the compact form, every other form the full one. Values
// of a kilohertz and above are written in kilohertz with a trailing 'k'.
CString formatFrequency(double value, int32_t form);

} // namespace mqd
