// First-order (one-pole) filter kernels: init, faded update, and the low-pass, high-pass and
// gain-normalised high-pass process kernels.
//
// Coefficient argument of init and update: three values W0, W1, W2 (the section's numerator
// followed by its feedback coefficient). The kernels use coefficient = 1 + W2 and gain = W1 / W2.
// A change never jumps: the update starts a 15 ms raised-cosine fade from the old coefficient (and
// gain) to the new one; a change arriving during a fade waits for it, and only the last one is kept.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cstdint>

// Bytes a module reserves for one one-pole stage's state.
constexpr int32_t ZOFRA_ONEPOLE_STATE_SIZE = 104;

struct ZOFRAOnePoleState {
    double coefficient;        // coefficient in force
    double gain;               // output gain in force (gain-normalised high-pass only)
    double memory;             // the low-pass value y
    double targetCoefficient;  // coefficient the running fade moves to
    double targetGain;         // gain the running fade moves to
    double fadeValue;          // fade oscillator c, from 0.5 towards -0.5
    double fadePrevious;       // its value one sample earlier
    double fadeFactor;         // 2 cos(pi / N)
    int32_t fadeRemaining;     // samples left in the running fade, 0 = none
    double pendingCoefficient; // coefficient of a change waiting for the running fade
    double pendingGain;        // gain of that change
    uint8_t pending;           // nonzero: a change waits
    int32_t fadeLength;        // fade length N in samples
};
static_assert(sizeof(ZOFRAOnePoleState) <= ZOFRA_ONEPOLE_STATE_SIZE, "one-pole state must fit its buffer");

// Fade length for a sample rate: 15 ms rounded to the nearest sample, at least one sample.
int32_t ZOFRAOnePoleFadeLength(double sampleRate);

// Kernels. init/update: (state, coefficients), constant = sample rate (init only).
// Process kernels: (output, state, input), sample count = samples; output may equal input.
void ZOFRA_fltlphp1i(ZOFRAKernelCall* call);
void ZOFRA_fltlphp1u(ZOFRAKernelCall* call);
void ZOFRA_fltlp1(ZOFRAKernelCall* call);
void ZOFRA_flthp1(ZOFRAKernelCall* call);
void ZOFRA_flthp1g(ZOFRAKernelCall* call);
// Two channels' high-pass filters in one call: output 1, state 1, input 1, output 2, state 2,
// input 2; the same results as two calls of ZOFRA_flthp1.
void ZOFRA_flthp1x2(ZOFRAKernelCall* call);

namespace zofra {
extern const ZOFRAKernelDescriptor fltlphp1i, fltlphp1u, fltlp1, flthp1, flthp1g, flthp1x2;
} // namespace zofra
