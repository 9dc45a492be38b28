// Reader of the plain decimal numbers in filter generator attributes ("a", "b", "adjust"): an
// optional leading '-', integer digits, optionally a decimal point and fraction digits, nothing
// else (no blanks, no '+', no exponent). Either digit run may be empty.
#pragma once

#include "Core/CArray.h"
#include "Core/CString.h"

#include <cstdint>

namespace mqd {

// Parses length characters of 8-bit or 16-bit text. The value is I + F / 10^n (I the integer
// digits, F the n fraction digits), negated after a '-'. Returns false, leaving value 0, when the
// text is not of that form. With commaIsPoint a ',' serves as the decimal point too.
//
// Long digit runs do not overflow: integer digits beyond 64-bit range carry on in floating point,
// and fraction digits after the 18th, which lie below double precision, are ignored.
bool parseFilterNumber(const char* text, int32_t length, bool commaIsPoint, double& value);
bool parseFilterNumber(const char16_t* text, int32_t length, bool commaIsPoint, double& value);

// Reads a comma-separated list of such numbers into `out`, empty pieces skipped; a piece that is
// not of that form becomes `malformedValue`. Returns the number of pieces (0 for an empty text or
// one of commas only).
int32_t readFilterNumberList(const CString& text, CArray<double, 4>& out, double malformedValue,
                             bool commaIsPoint);

} // namespace mqd
