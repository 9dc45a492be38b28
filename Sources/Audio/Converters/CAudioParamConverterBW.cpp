/*
 * Converts bandwidths between text, value and a square-law normalised scale; the two scale methods
 * are inverses within the component's range.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include <cmath>

#include "Audio/Params/CAudioParamText.h"

namespace mqd {

CObject* CAudioParamConverterBW::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterBW();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                           bool* ok) const {
    return decimalInRange(info, c, text, ok, 1.0);
}

// Ignores the component's info, so a definition's number is not limited to its range here.
double CAudioParamConverterBW::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                              bool* ok) const {
    return decimalOr(text, ok, 1.0, kFallback);
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, double value,
                                            const CAudioParamData*, int32_t) const {
    return CAudioParamText::fixed(value, 2);
}

double CAudioParamConverterBW::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    double lo = minOf(info, c);
    // With a range of 0 to 4, x = 0.5 gives 0 + 0.25 * 4 = 1.
    return lo + x * x * (maxOf(info, c) - lo);
}

double CAudioParamConverterBW::valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const {
    double lo = minOf(info, c);
    // Back from 1 in 0 to 4: sqrt(0.25) = 0.5. Without fabs, a value below the minimum would give
    // NaN.
    return std::sqrt(std::fabs((value - lo) / (maxOf(info, c) - lo)));
}

} // namespace mqd
