/*
 * Converts between stored amplitude factors and decibel texts. Text is parsed as decibels and
 * raised through the exponential, and display takes the logarithm back, with both directions
 * sharing kDbPerNeper so that they invert each other. Normalised positions go to the inherited
 * logarithmic helpers. The full text uses m_decimals, which stays 0 until init has read the
 * attribute.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include <cmath>

#include "Audio/Params/CAudioParamText.h"
#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamConverterGain::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterGain();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                             bool* ok) const {
    double db = 0.0;
    bool parsed = CAudioParamText::parseDecimal(text, &db);
    if (ok) *ok = parsed;
    if (!parsed) return 0.0;
    // The clamp applies to the factor, after the conversion: "6" becomes exp(6 / 8.686), about
    // 1.995, and that number is held to the range.
    return clampTo(info, c, std::exp(db / kDbPerNeper));
}

double CAudioParamConverterGain::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const {
    double db = 0.0;
    bool parsed = CAudioParamText::parseDecimal(text, &db);
    if (ok) *ok = parsed;
    // Unreadable text counts as 0 dB and gives a factor of 1, whereas textToValue returns 0. No
    // range is applied here.
    return std::exp((parsed ? db : 0.0) / kDbPerNeper);
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t form) const {
    // The logarithm of a factor of 0 or below, or of a non-finite factor, has no number text.
    if (!(value > 0.0)) return CString("-inf");
    if (std::isinf(value)) return CString("inf");
    // A factor of 0.5 gives about -6.02 with two decimals and -6 in the compact form.
    return CAudioParamText::fixed(std::log(value) * kDbPerNeper, form == kFormCompact ? 0 : m_decimals);
}

double CAudioParamConverterGain::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    return logNormalizedToValue(info, c, x);
}

double CAudioParamConverterGain::valueToNormalized(const CAudioParamInfo& info, int32_t c,
                                                   double value) const {
    return logValueToNormalized(info, c, value);
}

CError* CAudioParamConverterGain::setDecimals(int32_t decimals, const CString& text, const CString& context) {
    // Both limits are allowed, and a refused count leaves the earlier m_decimals in place.
    if (decimals < 0 || decimals > 10)
        return MQD_ERROR(
            context, "@mqdstr_CAudioParamConverterGain_init_InvalidDecimals Invalid decimals %1 specified.",
            text);
    m_decimals = decimals;
    return nullptr;
}

} // namespace mqd

namespace mqd {

CError* CAudioParamConverterGain::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    return setDecimals(getAttributeInt("decimals"), getAttributeString("decimals"), fullName());
}

} // namespace mqd
