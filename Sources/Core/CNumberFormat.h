// CNumberFormat: a printf-style format for one number, as object trees give them (the "format" of
// scale labels, a meter's "out-format", the label format of a ruler).
//
// A format is text around exactly one floating conversion %[flags][width][.precision] followed by
// f, e, g, E or G; the flags are '-', '+', ' ', '#' and '0', width and precision have at most two
// digits, and "%%" stands for a '%' anywhere in the text. Anything else (no conversion, two of them,
// another conversion letter, a length modifier, '*') is refused, and the number is then written as
// "%g" would write it. Trees are outside data: a format never reaches printf.
//
// The number is written with std::to_chars, digit for digit what printf gives in the "C" locale:
// the decimal mark is '.' whatever the process's locale is (hosts often switch it). A formatted text
// never exceeds kMaxLength characters; a longer one is cut there.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

class CNumberFormat {
public:
    static constexpr int32_t kMaxLength = 127;

    // "%g".
    CNumberFormat();
    // set(format), whatever it answers.
    explicit CNumberFormat(const CString& format);

    // Takes a format; a refused one leaves "%g" and answers false.
    bool set(const CString& format);
    bool isAccepted() const { return m_accepted; }

    // The text of a number in this format.
    CString format(double value) const;
    // The text of a number in a format given once.
    static CString format(const CString& format, double value);

private:
    CString m_prefix;
    CString m_suffix;
    char m_conversion = 'g';
    bool m_leftAlign = false;
    bool m_plus = false;
    bool m_space = false;
    bool m_alternate = false;
    bool m_zeroPad = false;
    int32_t m_width = 0;
    int32_t m_precision = 6;
    bool m_accepted = true;
};

} // namespace mqd
