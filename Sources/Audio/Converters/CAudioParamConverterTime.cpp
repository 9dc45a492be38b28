/*
 * Converts times between their stored value and a number in a display unit, and maps them to
 * positions on one of three curves. The scale links the two numbers: text is multiplied by it and
 * display divides by it. The logarithmic flag, then the exact flag, picks the curve, and both
 * position methods test them in the same order so that they stay inverse. The settings come from
 * init through configure.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include <cmath>

#include "Audio/Params/CAudioParamText.h"
#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamConverterTime::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterTime();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                             bool* ok) const {
    return decimalInRange(info, c, text, ok, m_scale);
}

double CAudioParamConverterTime::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const {
    return decimalOr(text, ok, m_scale, 0.0);
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t form) const {
    // The scale starts at 0, so init or configure must have succeeded before this division.
    const double d = value / m_scale;
    // The rounded size picks the format, so 9.96 counts as 10 and is shown compactly as 10, not
    // 10.0. The absolute value gives negative times the same format.
    const int32_t r = CAudioParamText::roundToInt(std::fabs(d));
    if (form == kFormCompact) {
        if (r < 10) return CAudioParamText::fixed(d, 1);
        if (r < 100) return CAudioParamText::fixed(d, 0);
        // Thousands of the display unit (seconds when the unit is milliseconds), marked by '*'.
        CString out = CAudioParamText::fixed(value * 0.001 / m_scale, 1);
        // A value of 1.5 at scale 0.001 makes d 1500 and the text 1.5*. Infinite and NaN values
        // get no mark.
        if (std::isfinite(d)) out.appendChar('*');
        return out;
    }
    int32_t decimals;
    // Decimals shrink as the number grows: 5 gets two, 50 one and 500 none, with one more for each
    // when precise is set. The exact setting keeps two, or three, at every size.
    if (m_exact || r < 10)
        decimals = 2 + m_precise;
    else if (r >= 100)
        decimals = m_precise;
    else
        decimals = 1 + m_precise;
    return CAudioParamText::fixed(d, decimals);
}

double CAudioParamConverterTime::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    const double lo = minOf(info, c);
    const double hi = maxOf(info, c);
    // The curve moves by equal ratios and needs both limits above 0: from 0.001 to 1, position 0.5
    // gives about 0.032.
    if (m_log) return std::exp(std::log(lo) + x * std::log(hi / lo));
    if (m_exact) return lo + x * (hi - lo);
    // Squaring gives the low end more of the travel: from 0 to 2, position 0.5 gives 0.5, not 1.
    return lo + x * x * (hi - lo);
}

double CAudioParamConverterTime::valueToNormalized(const CAudioParamInfo& info, int32_t c,
                                                   double value) const {
    const double lo = minOf(info, c);
    const double hi = maxOf(info, c);
    if (m_log) return std::log(value / lo) / std::log(hi / lo);
    const double t = (value - lo) / (hi - lo);
    // The square root undoes the squaring: 0.5 in a range of 0 to 2 is a quarter of the span and
    // returns to position 0.5. The absolute value avoids a NaN for values below the minimum.
    return m_exact ? t : std::sqrt(std::fabs(t));
}

CError* CAudioParamConverterTime::configure(bool logarithmic, double scale, bool exact, bool precise,
                                            const CString& context) {
    // The fields are assigned before the scale is checked, so after an error they hold the refused
    // settings.
    m_log = logarithmic;
    m_scale = scale;
    m_exact = exact;
    m_precise = precise ? 1 : 0;
    if (scale <= 0.0)
        return MQD_ERROR(context,
                         "@mqdstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                         CAudioParamText::fixed(scale, 4));
    return nullptr;
}

} // namespace mqd

namespace mqd {

CError* CAudioParamConverterTime::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    const bool logarithmic = getAttributeBool("is-log");
    const double scale = getAttributeDouble("scale");
    const bool exact = getAttributeBool("is-exact");
    const bool precise = getAttributeBool("is-precise");
    return configure(logarithmic, scale, exact, precise, fullName());
}

} // namespace mqd
