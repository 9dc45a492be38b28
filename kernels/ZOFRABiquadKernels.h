// Second-order IIR section (biquad) kernels: init, cross-faded update and five process kernels,
// one general and four for the common numerator shapes.
//
// Coefficient argument of init and update: b0, b1, b2, a1, a2 with a0 = 1, i.e.
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// A coefficient change never switches abruptly: the update starts a 25 ms raised-cosine
// cross-fade from the old filter to the new one, during which the new filter's coefficients
// glide along the same curve. An update that arrives while a cross-fade runs waits for it to end;
// only the last such update is kept.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cstdint>

// Bytes a module reserves for one biquad stage's state.
constexpr int32_t ZOFRA_BIQUAD_STATE_SIZE = 200;

// Per-stage state; written by the kernels only. Feedback coefficients are kept negated.
// Coefficient groups are ordered b0, b1, b2, na1, na2.
struct ZOFRABiquadState {
    double current[5];     // coefficients in use
    double w1, w2;         // main path delay line (w1 newest)
    double fadeW1, fadeW2; // delay line of the fading-out old filter
    double target[5];      // coefficients the running cross-fade moves to
    double oscValue;       // 0.5 cos(k pi / N) at cross-fade sample k
    double oscPrevious;    // the oscillator's value one sample earlier
    double oscFactor;      // 2 cos(pi / N)
    int32_t remaining;     // cross-fade samples still to run, 0 = none
    double pending[5];     // coefficients of an update that arrived during a cross-fade
    uint8_t pendingFlag;   // nonzero: pending coefficients are waiting
    int32_t rampLength;    // cross-fade length N in samples, fixed by init
};
static_assert(sizeof(ZOFRABiquadState) <= ZOFRA_BIQUAD_STATE_SIZE, "biquad state must fit its buffer");

// Cross-fade length for a sample rate: 25 ms rounded half away from zero, at least one sample.
int32_t ZOFRABiquadRampLength(double sampleRate);

// Kernels. init/update: (state, coefficients), constant = sample rate (init only).
// Process kernels: (output, state, input), sample count = samples; output may equal input.
void ZOFRA_fltbiqi(ZOFRAKernelCall* call);
void ZOFRA_fltbiqu(ZOFRAKernelCall* call);
void ZOFRA_fltbiqcommon(ZOFRAKernelCall* call);
void ZOFRA_fltbiqlp(ZOFRAKernelCall* call);
void ZOFRA_fltbiqhp(ZOFRAKernelCall* call);
void ZOFRA_fltbiqbp(ZOFRAKernelCall* call);
void ZOFRA_fltbiqnotch(ZOFRAKernelCall* call);
// Two channels' sections of one shape in one call: (output A, state A, input A, output B,
// state B, input B), with the results of the shape's process kernel on each.
void ZOFRA_fltbiqcommonx2(ZOFRAKernelCall* call);
void ZOFRA_fltbiqlpx2(ZOFRAKernelCall* call);
void ZOFRA_fltbiqhpx2(ZOFRAKernelCall* call);
void ZOFRA_fltbiqbpx2(ZOFRAKernelCall* call);
void ZOFRA_fltbiqnotchx2(ZOFRAKernelCall* call);

// Descriptors of the kernels above, for kernel sets and modules that keep no records of their own.
namespace zofra {
extern const ZOFRAKernelDescriptor fltbiqi, fltbiqu, fltbiqcommon, fltbiqlp, fltbiqhp, fltbiqbp, fltbiqnotch;
extern const ZOFRAKernelDescriptor fltbiqcommonx2, fltbiqlpx2, fltbiqhpx2, fltbiqbpx2, fltbiqnotchx2;
} // namespace zofra

// The pair kernel of a biquad process kernel (fltbiqhp: fltbiqhpx2), or null for any other kernel.
const ZOFRAKernelDescriptor* ZOFRABiquadPairKernel(const ZOFRAKernelDescriptor* single);
