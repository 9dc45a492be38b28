/*
 * Reads a condition on a parameter from a definition's attributes: a required parameter name with
 * a range or else a single value, the same choice for a second parameter, and a few flags. A range
 * is text in interval notation, with an optional third piece that gives the step. Parsing turns
 * its bounds into whole step counts, and the later test rounds a value to the same grid, so small
 * floating-point differences do not decide whether a bound is met. The attributes are read in
 * init, not in create, and the first bad one ends init with an error.
 */
#include "Audio/Graph/CAudioProcessBypassStateDef.h"

#include <cmath>

#include "Core/CError.h"

namespace mqd {

namespace {

// Optional "-", digits, optionally "." or "," and digits.
bool parseDecimal(const CString& text, double& out) {
    // The result is written only on success, so a caller's default survives a failure. "-0,25"
    // gives -0.25, while ".5", "5." and "+1" fail.
    const int32_t n = text.length();
    int32_t i = 0;
    bool negative = false;
    if (text.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    double value = 0.0;
    int32_t digits = 0;
    while (i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9') {
        value = value * 10.0 + (text.charAt(i) - '0');
        i++;
        digits++;
    }
    if (digits == 0) return false;
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        i++;
        double scale = 0.1;
        int32_t fraction = 0;
        while (i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9') {
            value += (text.charAt(i) - '0') * scale;
            scale *= 0.1;
            i++;
            fraction++;
        }
        if (fraction == 0) return false;
    }
    if (i != n) return false;
    out = negative ? -value : value;
    return true;
}

// Rounds because a quotient can land just below a whole number, which the cast alone would cut to
// the one under.
int32_t inSteps(double v, double step) {
    return int32_t(roundNearest(v / step));
}

} // namespace

// A failed parse leaves the default range, not the previous one. The shortest text that passes is
// "[*;*]", where "*" leaves a side open.
bool CAudioBypassRange::parse(const CString& text) {
    *this = CAudioBypassRange();
    const int32_t n = text.length();
    if (n < 5) return false;
    const uint16_t open = text.charAt(0);
    const uint16_t close = text.charAt(n - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')')) return false;
    CStringArray pieces;
    text.substring(1, n - 2).split(pieces, ';', true);
    if (pieces.count() != 2 && pieces.count() != 3) return false;
    // The step is settled before the bounds because they are divided by it; zero or less is
    // refused.
    double s = 0.01;
    if (pieces.count() == 3 && (!parseDecimal(pieces[2]->trimmed(), s) || !(s > 0.0))) return false;
    CAudioBypassRange r;
    r.step = s;
    r.lowInclusive = open == '[';
    r.highInclusive = close == ']';
    const CString lo = pieces[0]->trimmed();
    const CString hi = pieces[1]->trimmed();
    double v = 0.0;
    if (lo.equals("*")) {
        r.noLow = true;
    } else {
        if (!parseDecimal(lo, v)) return false;
        r.low = inSteps(v, s);
    }
    if (hi.equals("*")) {
        r.noHigh = true;
    } else {
        if (!parseDecimal(hi, v)) return false;
        r.high = inSteps(v, s);
    }
    // Compares step counts, so bounds that round to the same step pass.
    if (!r.noLow && !r.noHigh && r.high < r.low) return false;
    r.valid = true;
    *this = r;
    return true;
}

bool CAudioBypassRange::contains(double value) const {
    const double k = roundNearest(value / step);
    const bool aboveLow = noLow || (lowInclusive ? k >= low : k > low);
    const bool belowHigh = noHigh || (highInclusive ? k <= high : k < high);
    return aboveLow && belowHigh;
}

CObject* CAudioProcessBypassStateDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioProcessBypassStateDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioProcessBypassStateDef::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_id = getAttributeInt("id");
    m_param = getAttributeString("param");
    if (m_param.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
    const CString range = getAttributeString("range");
    // The single value is read only when there is no range text.
    if (range.isEmpty()) {
        m_range = CAudioBypassRange();
        m_value = getAttributeDouble("value");
    } else if (!m_range.parse(range)) {
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value "
            "'%1' specified.",
            range);
    }
    // Checked even when no second parameter is named, so a malformed text here still fails init.
    const CString andRange = getAttributeString("and-range");
    if (andRange.isEmpty()) {
        m_andRange = CAudioBypassRange();
        m_andValue = getAttributeDouble("and-value");
    } else if (!m_andRange.parse(andRange)) {
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute "
            "value '%1' specified.",
            andRange);
    }
    m_andParam = getAttributeString("and-param");
    m_isMultiband = getAttributeBool("is-multiband");
    m_isInverted = getAttributeBool("is-inverted");
    m_isGroup0 = getAttributeBool("is-group0");
    m_isAndGroup0 = getAttributeBool("is-and-group0");
    return nullptr;
}

} // namespace mqd
