#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

// Values of string parameters: each value is the id of a string item in the parameter's items.
class CAudioParamConverterText : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
};

} // namespace mqd
