// "audio:fltgen-orvath": one biquad section, a bell (types 0..2) or a band-pass (types 3..5), whose
// gain at the Nyquist frequency follows the analog prototype's instead of being forced to the
// DC gain. Types 0/3 match the prototype's gain from its lower band edge, 1/4 at both the Nyquist
// frequency and a quarter of the rate, 2/5 use a prescribed Nyquist gain. Parameters "freq" (Hz),
// "gain" (linear) and "bw" (octaves).
#pragma once

#include "Filters/CAudioFilterGen.h"

namespace mqd {

class CAudioFilterOrvathGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    // Reads "type"; a type outside 0..5 fails.
    CError* init() override;

    // Appends one section, or none when a parameter is missing, the frequency lies above half the
    // sample rate or the coefficients would not be finite.
    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    int32_t type = 0;
};

} // namespace mqd
