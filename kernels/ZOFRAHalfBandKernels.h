// Polyphase IIR half-band low-pass kernels: two parallel chains of second-order all-pass sections
// in z^2, one chain delayed by a sample, their outputs averaged:
//   H(z) = 1/2 (A(z) + z^-1 B(z)),  A(z) = prod (a_k + z^-2) / (1 + a_k z^-2), B likewise.
// The kernels ZOFRA_flthbf<2K>i / ZOFRA_flthbf<2K> run a filter with K = 1..8 coefficients per
// chain (2K coefficients in all). They change no rate. The init kernel doubles as update kernel
// and clears the filter's history. A block that carries the zeros of an interpolation by two
// (every other sample +0, from rest) runs only the lanes that carry signal, with the same bits.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

struct ZOFRACallsTogether;

#include <cstdint>

// Largest number of coefficients per chain that a kernel exists for.
constexpr int32_t ZOFRA_HALFBAND_MAX_ORDER = 8;

// State of a half-band filter with K coefficients per chain. Every level of a chain (its input,
// then each section's output) keeps its two latest values, the older first: the sections are in
// z^2, so the pair is all the history a level has, and one pair of samples is worked on at once.
// The delayed chain's output one sample back is its last level's newer value.
template <int K> struct ZOFRAHalfBandState {
    double a[K];               // coefficients of the undelayed chain
    double b[K];               // coefficients of the delayed chain
    double historyA[K + 1][2]; // undelayed chain: [level][older, newer]
    double historyB[K + 1][2]; // delayed chain, the same
};
// Bytes a module reserves for the state of a filter with K coefficients per chain (1..8).
constexpr int32_t ZOFRAHalfBandStateSize(int32_t k) {
    return 80 * k + 80;
}

static_assert(sizeof(ZOFRAHalfBandState<1>) <= ZOFRAHalfBandStateSize(1));
static_assert(sizeof(ZOFRAHalfBandState<8>) <= ZOFRAHalfBandStateSize(8));

// Kernels. Init: (state, coefficients: the K a values then the K b values); sample count ignored.
// Process: (output, state, input), sample count = frames; output may equal input.
void ZOFRA_flthbf2i(ZOFRAKernelCall* call);
void ZOFRA_flthbf4i(ZOFRAKernelCall* call);
void ZOFRA_flthbf6i(ZOFRAKernelCall* call);
void ZOFRA_flthbf8i(ZOFRAKernelCall* call);
void ZOFRA_flthbf10i(ZOFRAKernelCall* call);
void ZOFRA_flthbf12i(ZOFRAKernelCall* call);
void ZOFRA_flthbf14i(ZOFRAKernelCall* call);
void ZOFRA_flthbf16i(ZOFRAKernelCall* call);
void ZOFRA_flthbf2(ZOFRAKernelCall* call);
void ZOFRA_flthbf4(ZOFRAKernelCall* call);
void ZOFRA_flthbf6(ZOFRAKernelCall* call);
void ZOFRA_flthbf8(ZOFRAKernelCall* call);
void ZOFRA_flthbf10(ZOFRAKernelCall* call);
void ZOFRA_flthbf12(ZOFRAKernelCall* call);
void ZOFRA_flthbf14(ZOFRAKernelCall* call);
void ZOFRA_flthbf16(ZOFRAKernelCall* call);
// Two channels' filters of one order in one call: (output, state, input) of each, one block length;
// the bits of two calls of the single kernel.
void ZOFRA_flthbf2x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf4x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf6x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf8x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf10x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf12x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf14x2(ZOFRAKernelCall* call);
void ZOFRA_flthbf16x2(ZOFRAKernelCall* call);

namespace zofra {
extern const ZOFRAKernelDescriptor flthbf2i, flthbf4i, flthbf6i, flthbf8i, flthbf10i, flthbf12i, flthbf14i,
    flthbf16i;
extern const ZOFRAKernelDescriptor flthbf2, flthbf4, flthbf6, flthbf8, flthbf10, flthbf12, flthbf14, flthbf16;
extern const ZOFRAKernelDescriptor flthbf2x2, flthbf4x2, flthbf6x2, flthbf8x2, flthbf10x2, flthbf12x2,
    flthbf14x2, flthbf16x2;
// The two-channel kernel of a process kernel above, or null for any other.
const ZOFRAKernelDescriptor* flthbfPairOf(const ZOFRAKernelDescriptor* single);
// The form that runs two or three calls of a two-channel kernel above together (the stages of two
// or three channel pairs), for one or two coefficients a chain (flthbf2x2, flthbf4x2); null for
// any other kernel.
const ZOFRACallsTogether* flthbfPairTogether(const ZOFRAKernelDescriptor* descriptor);
// The init and process descriptors for K coefficients per chain (1..8), or null outside that range.
const ZOFRAKernelDescriptor* flthbfInit(int32_t k);
const ZOFRAKernelDescriptor* flthbfProcess(int32_t k);
} // namespace zofra
