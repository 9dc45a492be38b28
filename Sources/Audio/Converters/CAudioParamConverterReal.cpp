/*
 * Converts plain decimal numbers, where text and stored value are the same number. Reading goes
 * through the inherited decimal helpers with a scale of 1, and display uses the number of decimals
 * that init takes from the attributes.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "Audio/Params/CAudioParamText.h"
#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamConverterReal::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterReal();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                             bool* ok) const {
    return decimalInRange(info, c, text, ok, 1.0);
}

double CAudioParamConverterReal::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const {
    return decimalOr(text, ok, 1.0, 0.0);
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t form) const {
    // With two decimals set, 3.14159 is shown as 3.14, and as 3 in the compact form, which ignores
    // the setting.
    return CAudioParamText::fixed(value, form == kFormCompact ? 0 : m_decimals);
}

CError* CAudioParamConverterReal::setDecimals(int32_t decimals, const CString& text, const CString& context) {
    // The check comes before the assignment, so an error keeps the previous count.
    if (decimals < 0 || decimals > 10)
        return MQD_ERROR(
            context, "@mqdstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
            text);
    m_decimals = decimals;
    return nullptr;
}

} // namespace mqd

namespace mqd {

CError* CAudioParamConverterReal::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // The attribute is read both as a number to check and as text, so that the message can quote
    // it as it was written.
    return setDecimals(getAttributeInt("decimals"), getAttributeString("decimals"), fullName());
}

} // namespace mqd
