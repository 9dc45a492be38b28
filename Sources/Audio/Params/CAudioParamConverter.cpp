/*
 * Holds what the converters share: lookup by object path, loading of the two common attributes,
 * and the range arithmetic that subclasses build their conversions from. The component's bounds
 * are fetched from the information record on every call and no member is read by that arithmetic,
 * so nothing about a parameter is kept between calls.
 */
#include "Audio/Params/CAudioParamConverter.h"

#include <cmath>

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamText.h"
#include "Core/CError.h"

namespace mqd {

CAudioParamConverter::~CAudioParamConverter() = default;

CAudioParamConverter* CAudioParamConverter::findShared(const CString& path) {
    CObject* root = CObject::sharedRoot();
    // The cast also gives null for an object that is no converter, so callers have one result to
    // test.
    return root ? dynamic_cast<CAudioParamConverter*>(root->findObject(path)) : nullptr;
}

CError* CAudioParamConverter::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    m_label = getAttributeString("label");
    m_discrete = getAttributeBool("is-discrete");
    return nullptr;
}

double CAudioParamConverter::minOf(const CAudioParamInfo& info, int32_t c) {
    return info.minValue(c);
}

double CAudioParamConverter::maxOf(const CAudioParamInfo& info, int32_t c) {
    return info.maxValue(c);
}

double CAudioParamConverter::clampTo(const CAudioParamInfo& info, int32_t c, double value) {
    return CAudioParamText::clampBetween(value, info.minValue(c), info.maxValue(c));
}

// Nothing is clamped, and reversed bounds work: for 10 to 0, x = 0.25 gives 10 + 0.25 * (0 - 10) =
// 7.5.
double CAudioParamConverter::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    double lo = minOf(info, c);
    return lo + x * (maxOf(info, c) - lo);
}

double CAudioParamConverter::valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const {
    double lo = minOf(info, c);
    return (value - lo) / (maxOf(info, c) - lo);
}

double CAudioParamConverter::logNormalizedToValue(const CAudioParamInfo& info, int32_t c, double x) {
    double lo = minOf(info, c);
    return std::exp(std::log(lo) + x * std::log(maxOf(info, c) / lo));
}

double CAudioParamConverter::logValueToNormalized(const CAudioParamInfo& info, int32_t c, double value) {
    double lo = minOf(info, c);
    return std::log(value / lo) / std::log(maxOf(info, c) / lo);
}

double CAudioParamConverter::decimalInRange(const CAudioParamInfo& info, int32_t c, const CString& text,
                                            bool* ok, double scale) {
    double v = 0.0;
    bool parsed = CAudioParamText::parseDecimal(text, &v);
    if (ok) *ok = parsed;
    // Scaling comes before the clamp: 250 with scale 0.01 in a range of 0 to 1 becomes 2.5, then
    // 1.
    return parsed ? clampTo(info, c, v * scale) : 0.0;
}

double CAudioParamConverter::decimalOr(const CString& text, bool* ok, double scale, double fallback) {
    double v = 0.0;
    bool parsed = CAudioParamText::parseDecimal(text, &v);
    if (ok) *ok = parsed;
    return parsed ? v * scale : fallback;
}

} // namespace mqd
