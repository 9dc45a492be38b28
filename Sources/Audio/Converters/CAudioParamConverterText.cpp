/*
 * Looks up the string that a parameter value refers to, using the value as an item id in the
 * parameter data. Text is not converted back to a value.
 */
#include "Audio/Converters/CAudioParamConverterText.h"

#include "Audio/Params/CAudioParamData.h"

namespace mqd {

CObject* CAudioParamConverterText::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterText();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&,
                                             bool* ok) const {
    // Any text is accepted and gives 0, so success here does not mean that the string was stored.
    if (ok) *ok = true;
    return 0.0;
}

double CAudioParamConverterText::defTextToValue(const CAudioParamInfo&, int32_t, const CString&,
                                                bool* ok) const {
    if (ok) *ok = true;
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData* data, int32_t) const {
    // Without the data there is nothing to look the id up in, so the text is empty.
    if (data == nullptr) return CString();
    return data->getString(paramItemId(value));
}

} // namespace mqd
