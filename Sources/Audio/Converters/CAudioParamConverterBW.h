/*
 * Declares a parameter converter that adds no fields of its own to the base; its overrides work in
 * pairs, text with value and normalised position with value.
 */
#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

// Bandwidths in octaves, two decimals in every form; quadratic normalised scale, finer near the
// minimum.
class CAudioParamConverterBW : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    // Used by defTextToValue only, as the last argument of decimalOr.
    static constexpr double kFallback = 0.001;

    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
    // The square here must stay matched by the root in valueToNormalized.
    double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const override;
};

} // namespace mqd
