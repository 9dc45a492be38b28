// "audio:fltgen-lphp1": one first-order section from the parameter "freq" (Hz): "type" 0 low-pass,
// 1 high-pass, 2 high-pass scaled to exactly -3 dB at the frequency.
#pragma once

#include "Filters/CAudioFilterGen.h"

namespace mqd {

class CAudioFilterLPHP1Gen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    // Reads "type"; a type outside 0..2 fails.
    CError* init() override;

    // Appends one section, or none without "freq" or when its coefficients would not be finite.
    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    int32_t type = 0;
};

} // namespace mqd
