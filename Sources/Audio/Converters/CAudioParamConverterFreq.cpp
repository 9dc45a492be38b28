/*
 * Converts frequencies between text, value and a logarithmic normalised scale. Both text readers
 * share parseFrequency, so they accept the same forms and differ only in clamping.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include <cmath>

#include "Audio/Params/CAudioParamText.h"

namespace mqd {

CObject* CAudioParamConverterFreq::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterFreq();
    o->setClassRecord(record);
    return o;
}

// A final k or K means thousands: "2.5k" gives 2500. On a failed parse with the suffix, *value is
// left as it was.
bool CAudioParamConverterFreq::parseFrequency(const CString& text, double* value) {
    const int32_t n = text.length();
    if (n > 0 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K')) {
        double v = 0.0;
        // The end n - 1 keeps the suffix out of the number.
        if (!CAudioParamText::parseDecimal(text, 0, n - 1, &v)) return false;
        *value = v * 1000.0;
        return true;
    }
    return CAudioParamText::parseDecimal(text, value);
}

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                             bool* ok) const {
    double v = 0.0;
    bool parsed = parseFrequency(text, &v);
    if (ok) *ok = parsed;
    // Clamping follows the scaling by 1000, so the limits apply to the full frequency.
    return parsed ? clampTo(info, c, v) : 0.0;
}

// Returns the parsed number unclamped, or 0 with *ok false when the text does not parse.
double CAudioParamConverterFreq::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const {
    double v = 0.0;
    bool parsed = parseFrequency(text, &v);
    if (ok) *ok = parsed;
    return parsed ? v : 0.0;
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t form) const {
    return formatFrequency(value, form);
}

// Must use the counterpart of the helper in valueToNormalized, or positions would not survive a
// round trip.
double CAudioParamConverterFreq::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    return logNormalizedToValue(info, c, x);
}

double CAudioParamConverterFreq::valueToNormalized(const CAudioParamInfo& info, int32_t c,
                                                   double value) const {
    return logValueToNormalized(info, c, value);
}

} // namespace mqd
