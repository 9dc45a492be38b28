/*
 * Shows stored fractions as percent numbers and reads them back through the inherited decimal
 * helpers with a scale of 0.01.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Audio/Params/CAudioParamText.h"

namespace mqd {

CObject* CAudioParamConverterPercent::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterPercent();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                                bool* ok) const {
    return decimalInRange(info, c, text, ok, 0.01);
}

double CAudioParamConverterPercent::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                   bool* ok) const {
    // The parameter's range plays no part here, unlike in textToValue, which passes it on.
    return decimalOr(text, ok, 0.01, 0.0);
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo&, int32_t, double value,
                                                 const CAudioParamData*, int32_t form) const {
    // 0.256 is shown as 25.6, or as 26 in the compact form.
    return CAudioParamText::fixed(value * 100.0, form == kFormCompact ? 0 : 1);
}

} // namespace mqd
