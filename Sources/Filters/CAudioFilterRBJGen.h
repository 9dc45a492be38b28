// "audio:fltgen-rbj": one biquad section from the cookbook formulas, chosen by "type" (0..10:
// low-pass, high-pass, two band-passes, notch, all-pass, peaking, low shelf, high shelf, a
// pole-radius all-pass and a low-pass-minus-high-pass section). Parameters "freq" (Hz), "gain"
// (linear) and "bw" (octaves, or Q with "is-q").
#pragma once

#include "Filters/CAudioFilterGen.h"

namespace mqd {

class CAudioFilterRBJGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    // Reads "type", "is-q", "is-type2" and "is-inverted"; a type outside 0..10 fails.
    CError* init() override;

    // Appends one section, or none when a parameter is missing, the frequency lies above half the
    // sample rate or the coefficients would not be finite.
    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    int32_t type = 0;
    bool isQ = false;        // "bw" is a quality factor
    bool isType2 = false;    // octave bandwidth without the frequency-warping correction
    bool isInverted = false; // negates the numerator of the low-pass and high-pass
};

// Appends a biquad section of the given shape (b0, b1, b2 into the first list, a1, a2 into the
// second) with the biquad kernel set of that shape. Shared by the biquad generators.
void appendBiquadSection(ZOFRAFilterDesign* design, CZOFRAContext* context, int32_t shape,
                         const double coefficients[5]);

// Reads the "freq", "gain" and "bw" parameters of a biquad generator; false when one is missing or
// the frequency lies above half the sample rate, in which case no section is appended.
bool findBiquadParams(const CAudioFilterParamNames& paramNames, const double* params, int32_t paramCount,
                      double sampleRate, double& freq, double& gain, double& bw);

} // namespace mqd
