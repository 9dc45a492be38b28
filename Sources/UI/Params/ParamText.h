// Number texts of the parameter objects: the decimal reading of value texts (a UI parameter's
// attribute value, a converter's display text), the integer notation of group indices, state
// conditions and list items, and the rounding by which parameter values become integers.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

// A value text as a number: an optional leading '-', decimal digits, optionally one '.' or ','
// followed by decimal digits, and nothing else. The empty text and "-" are 0. The whole part and
// the fraction (numerator and power of ten) are read in signed 64 bits: a text that would overflow
// them (more than 18 fraction digits, a whole part beyond 2^63 - 1) is no number. False (and 0)
// for no number.
bool parseValueText(const CString& text, double& out);

// An integer text: an optional '-', then hexadecimal digits after "0x", "0X", '#' or '$', or
// decimal digits; the whole text must be the number and its value must fit in an int32.
bool parseIntText(const CString& text, int32_t& out);

// The nearest integer, halves away from zero; values beyond the int32 range are clamped to it
// and a NaN gives 0.
int32_t roundHalfAway(double x);

} // namespace mqd
