// "audio:fltgen-hbf": a half-band low-pass section for the 2x oversampling path. Its attributes
// "a" and "b" hold the all-pass coefficients of the undelayed and the delayed chain as decimal
// numbers separated by commas, 1 to 8 per chain and the same count in both.
#pragma once

#include "Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioFilterHBFGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    // Reads the two lists. A piece that is not a plain decimal number reads as 0.
    CError* init() override;

    // Appends one section carrying both lists and the kernel set of their length; the latency is
    // left unchanged.
    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    CArray<double, 4> a; // undelayed chain, in section order
    CArray<double, 4> b; // delayed chain
};

} // namespace mqd
