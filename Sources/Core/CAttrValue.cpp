/*
 * Keeps one attribute value in the form it was set in and makes the other forms on demand. type
 * names the form that was set, and the form bits in flags tell which stored forms are valid.
 * Setters change the type and drop older form bits; the as... readers call convert, which derives
 * the wanted form, stores it and adds its bit. The queued and handler-known bits are not part of
 * the value and survive the setters.
 */
#include "Core/CAttrValue.h"

#include <cmath>

namespace mqd {

namespace {

// The integer syntax shared by setFromText and the text-to-integer conversion.
bool parseIntegerText(const CString& text, int32_t& out) {
    bool ok = false;
    int32_t v = text.toInt(0, &ok);
    if (!ok) return false;
    out = v;
    return true;
}

int32_t doubleToInt(double v) {
    double r = roundNearest(v);
    // NaN would fail both range tests below, and casting it to an integer is undefined, so it
    // becomes 0 first.
    if (std::isnan(r)) return 0;
    // Values beyond the 32-bit range saturate rather than wrap.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

} // namespace

// Accepts an optional minus, digits, and one '.' or ',' with further digits. Anything left over,
// such as an exponent, a blank or a plus sign, fails and leaves out at 0. For "-1,25" whole is 1,
// fraction 25 and fractionDigits 2, so 1 + 25 / 100 gives 1.25 and the sign makes it -1.25.
bool parseDecimalText(const CString& text, double& out) {
    out = 0.0;
    const int32_t n = text.length();
    int32_t i = 0;
    bool negative = false;
    if (n > 0 && text.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    // Whole digits accumulate in a double, which cannot overflow into anything worse than
    // infinity. Fraction digits beyond the 18th cannot change a double, so they are checked but
    // not accumulated; this keeps the scale finite however many there are.
    double whole = 0.0;
    for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++)
        whole = whole * 10.0 + double(text.charAt(i) - '0');
    uint64_t fraction = 0;
    int32_t fractionDigits = 0;
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        for (i++; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; i++) {
            if (fractionDigits < 18) {
                fraction = fraction * 10 + uint64_t(text.charAt(i) - '0');
                fractionDigits++;
            }
        }
    }
    if (i != n) return false;
    const double v = whole + double(fraction) / std::pow(10.0, fractionDigits);
    out = negative ? -v : v;
    return true;
}

CAttrValue::~CAttrValue() {
    delete text;
}

CAttrValue::CAttrValue(const CAttrValue& other) {
    *this = other;
}

CAttrValue& CAttrValue::operator=(const CAttrValue& other) {
    if (this == &other) return *this;
    // A copy takes the value but not its place in a queue: the link, the handler and both state
    // bits are cleared here, whereas assignValue keeps them.
    pendingNext = nullptr;
    handler = nullptr;
    flags = 0;
    copyForms(other);
    flags = other.flags & kFormFlags;
    // copyForms drops text that was derived from another type. If its bit were kept, an int 5
    // copied after asString() would claim a text form and read as an empty string.
    if (type != kTypeText) flags &= ~uint32_t(kFlagText);
    return *this;
}

void CAttrValue::dropText() {
    delete text;
    text = nullptr;
}

void CAttrValue::storeText(const CString& value) {
    if (text == &value) return;
    if (text)
        text->assign(value);
    else
        text = new CString(value);
}

// Number forms are copied whether valid or not, so the caller must set flags to match. A pointer
// is copied as a bare address; this class does not delete what it points to.
void CAttrValue::copyForms(const CAttrValue& source) {
    type = source.type;
    boolValue = source.boolValue;
    doubleValue = source.doubleValue;
    intValue = source.intValue;
    pointerValue = source.pointerValue;
    if (source.type == kTypeText && source.text)
        storeText(*source.text);
    else if (source.type == kTypeText)
        storeText(CString::emptyString);
    else
        dropText();
}

void CAttrValue::assignValue(const CAttrValue& source) {
    if (this == &source) return;
    const uint32_t keep = flags & (kFlagQueued | kFlagHandlerKnown);
    copyForms(source);
    uint32_t forms = source.flags & kFormFlags;
    if (type != kTypeText) forms &= ~uint32_t(kFlagText);
    flags = forms | keep;
}

// The order of the tests decides the type: "1" becomes an int rather than a bool, and "2.5" stays
// text until asDouble() parses it.
void CAttrValue::setFromText(const CString& value) {
    const uint32_t keep = flags & (kFlagQueued | kFlagHandlerKnown);
    int32_t number = 0;
    if (parseIntegerText(value, number)) {
        dropText();
        type = kTypeInt;
        intValue = number;
        flags = keep | kFlagInt;
    } else if (value.isEmpty()) {
        // The old text may stay allocated; it is no longer a valid form.
        type = kTypeEmpty;
        flags = keep;
    } else if (value.equals("true") || value.equals("false")) {
        dropText();
        type = kTypeBool;
        boolValue = value.equals("true");
        flags = keep | kFlagBool;
    } else {
        storeText(value);
        type = kTypeText;
        flags = keep | kFlagText;
    }
}

void CAttrValue::setBool(bool value) {
    dropText();
    type = kTypeBool;
    boolValue = value;
    flags = (flags & (kFlagQueued | kFlagHandlerKnown)) | kFlagBool;
}

// Replacing the form bits retires whatever was derived before: after setInt(5) and asString(),
// setInt(6) drops "5" and the next asString() makes "6".
void CAttrValue::setInt(int32_t value) {
    dropText();
    type = kTypeInt;
    intValue = value;
    flags = (flags & (kFlagQueued | kFlagHandlerKnown)) | kFlagInt;
}

void CAttrValue::setDouble(double value) {
    dropText();
    type = kTypeDouble;
    doubleValue = value;
    flags = (flags & (kFlagQueued | kFlagHandlerKnown)) | kFlagDouble;
}

void CAttrValue::setPointer(void* value) {
    dropText();
    type = kTypePointer;
    pointerValue = value;
    flags = (flags & (kFlagQueued | kFlagHandlerKnown)) | kFlagPointer;
}

// Unlike setFromText, this does not look for a number or a bool: "12" stays text. Empty input
// becomes kTypeEmpty, so sameValue treats it like a value cleared by setEmpty.
void CAttrValue::setText(const CString& value) {
    if (value.isEmpty()) {
        setEmpty();
        return;
    }
    storeText(value);
    type = kTypeText;
    flags = (flags & (kFlagQueued | kFlagHandlerKnown)) | kFlagText;
}

void CAttrValue::setEmpty() {
    type = kTypeEmpty;
    flags &= kFlagQueued | kFlagHandlerKnown;
}

// form must be a single form bit, since the switch compares it whole. Derivation starts from the
// form named by type, never from another derived one, so the order of reads does not matter: a
// double's text comes from the double even when its int form was made first.
bool CAttrValue::convert(uint32_t form) {
    if (flags & form) return true;
    bool ok = false;
    switch (form) {
    case kFlagBool:
        switch (type) {
        case kTypeInt:
            boolValue = intValue != 0;
            ok = true;
            break;
        case kTypeText:
            if (text && (text->equals("0") || text->equals("false"))) {
                boolValue = false;
                ok = true;
            } else if (text && (text->equals("1") || text->equals("true"))) {
                boolValue = true;
                ok = true;
            }
            break;
        case kTypeEmpty:
            boolValue = false;
            ok = true;
            break;
        default:
            break; // double and pointer do not convert
        }
        break;
    case kFlagDouble:
        switch (type) {
        case kTypeInt:
            doubleValue = double(intValue);
            ok = true;
            break;
        case kTypeText:
            ok = text && parseDecimalText(*text, doubleValue);
            break;
        case kTypeEmpty:
            doubleValue = 0.0;
            ok = true;
            break;
        default:
            break; // bool and pointer do not convert
        }
        break;
    case kFlagInt:
        switch (type) {
        case kTypeBool:
            intValue = boolValue ? 1 : 0;
            ok = true;
            break;
        case kTypeDouble:
            intValue = doubleToInt(doubleValue);
            ok = true;
            break;
        case kTypeText:
            ok = text && parseIntegerText(*text, intValue);
            break;
        case kTypeEmpty:
            intValue = 0;
            ok = true;
            break;
        default:
            break;
        }
        break;
    case kFlagText:
        switch (type) {
        case kTypeBool:
            storeText(CString(boolValue ? "true" : "false"));
            ok = true;
            break;
        case kTypeDouble:
            storeText(CString::fromDouble(doubleValue, 4));
            ok = true;
            break;
        case kTypeInt:
            storeText(CString::fromInt(intValue, 0, 10));
            ok = true;
            break;
        case kTypeEmpty:
            storeText(CString::emptyString);
            ok = true;
            break;
        default:
            break; // a text value always has its form; pointers have none
        }
        break;
    case kFlagPointer:
        break; // only a pointer value has a pointer form, and its flag is always set
    default:
        break;
    }
    if (ok) flags |= form;
    return ok;
}

// The readers cannot be const because convert may store a new form. A result of false can also
// mean that no conversion exists: a double 1.0 has no bool form and reads as false.
bool CAttrValue::asBool() {
    return convert(kFlagBool) ? boolValue : false;
}

int32_t CAttrValue::asInt() {
    return convert(kFlagInt) ? intValue : 0;
}

double CAttrValue::asDouble() {
    return convert(kFlagDouble) ? doubleValue : 0.0;
}

// The reference may point to this value's own string, so it lasts only until that text is
// replaced, dropped or destroyed. A pointer value yields the shared empty string.
const CString& CAttrValue::asString() {
    if (convert(kFlagText) && text) return *text;
    return CString::emptyString;
}

void* CAttrValue::asPointer() {
    return convert(kFlagPointer) ? pointerValue : nullptr;
}

// Compares only the form that was set: int 1 and text "1" differ although both read as "1", and a
// double NaN differs even from itself.
bool CAttrValue::sameValue(const CAttrValue& other) const {
    if (type != other.type) return false;
    switch (type) {
    case kTypeBool:
        return boolValue == other.boolValue;
    case kTypeDouble:
        return doubleValue == other.doubleValue;
    case kTypeInt:
        return intValue == other.intValue;
    case kTypeText:
        return (text ? *text : CString::emptyString) == (other.text ? *other.text : CString::emptyString);
    case kTypePointer:
        return pointerValue == other.pointerValue;
    default:
        return true;
    }
}

} // namespace mqd
