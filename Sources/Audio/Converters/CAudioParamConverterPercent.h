#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

// Fractions shown as percent: the value 0.25 is the text 25.0; linear normalised scale.
class CAudioParamConverterPercent : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
};

} // namespace mqd
