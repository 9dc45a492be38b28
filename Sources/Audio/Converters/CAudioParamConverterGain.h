#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

class CError;

// Gains: values are linear amplitude factors, texts and definition ranges are decibels, and the
// normalised scale is linear in decibels.
class CAudioParamConverterGain : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    // Reads and checks the converter's own settings.
    CError* init() override;
    // 20 / ln 10: decibels per natural-log unit of amplitude.
    static constexpr double kDbPerNeper = 8.685889638065037;

    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const override;

    // Decimals of the full text, 0 to 10; the text is the attribute as written, for the message.
    CError* setDecimals(int32_t decimals, const CString& text, const CString& context);
    int32_t decimals() const { return m_decimals; }

private:
    int32_t m_decimals = 0;
};

} // namespace mqd
