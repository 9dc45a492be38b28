// "audio:fltgen-firlp": a linear-phase low-pass FIR filter, a Blackman-windowed sinc whose length
// grows with the requested duration and with the ratio of sample rate to cut-off, optionally
// convolved with itself so that its response is raised to the power 2^n.
//
// Parameters (by name): "length" (seconds: the filter's duration at a cut-off of a quarter of the
// sample rate), "freq" (cut-off, Hz), "power" (rounded to n; the response is raised to 2^n).
// generate appends one FIR tap section (no kernel set) and adds the delay of the taps' centre to
// the design's latency. It runs on the audio thread when a parameter changes, so the design is
// bounded: at most kMaxHalfWidth taps on each side of the centre before the power, and at most
// kMaxTaps taps after it (the power is lowered until the taps fit).
#pragma once

#include "Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

#include <cstdint>

namespace mqd {

class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    static constexpr int32_t kMaxHalfWidth = 32767; // 2 * 32767 + 1 < 2^16 taps before the power
    static constexpr int32_t kMaxTaps = 1 << 18;    // taps after the power

    static CObject* create(CObjectClassRecord* record);

    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    // The design itself. length in seconds, freq in Hz; hasPower says whether "power" was given.
    // Fills taps (index 0 the earliest) and the latency in samples, and returns true; returns false,
    // leaving both untouched, when the sample rate or the cut-off is not a positive finite number or
    // the length is not a positive finite number.
    static bool design(double sampleRate, double length, double freq, bool hasPower, double power,
                       CArray<double, 4>& taps, int32_t* latency);
};

} // namespace mqd
