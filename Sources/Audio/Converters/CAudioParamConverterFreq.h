#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

// Frequencies in hertz; texts switch to kilohertz ("1.50k") and "k"/"K" is accepted on input.
// Logarithmic normalised scale.
class CAudioParamConverterFreq : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const override;

    // Reads a frequency text, with an optional trailing kilohertz mark.
    static bool parseFrequency(const CString& text, double* value);
};

} // namespace mqd
