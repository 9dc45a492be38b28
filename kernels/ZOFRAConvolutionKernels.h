// Kernels and tap lists of the partitioned FFT convolution.
//
// The sample-count word of convacquire, convmult and convmultadd holds the count in its low 24 bits
// and the size exponent s in its top 8 bits (ZOFRAConvCount). Spectra are packed real spectra of
// 2^(s+1) doubles: position 0 the DC value, position 1 the Nyquist value, then bins 1 .. 2^s - 1;
// as an element range the Nyquist value counts as element 2^s.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cstdint>

class CZOFRAContext;

// A run of filter taps in one context buffer.
struct ZOFRATapChunk {
    CZOFRAContext* context;
    ZOFRABufferHandle handle; // the chunk's first tap
    int32_t count;            // taps in the chunk
    ZOFRATapChunk* next;
};

// The taps of a filter: the chunks' values in list order.
struct ZOFRATapList {
    int32_t total;
    ZOFRATapChunk* first;
};

inline int32_t ZOFRAConvCount(int32_t count, int32_t sizeExponent) {
    return static_cast<int32_t>((static_cast<uint32_t>(sizeExponent) << 24) |
                                (static_cast<uint32_t>(count) & 0xFFFFFFu));
}

// block (2^(s+1) doubles), history, input: for i < count, block[2^s + i] = history[i], then
// history[i] = block[i] = constant * input[i].
void ZOFRA_convacquire(ZOFRAKernelCall* call);
// destination, spectrum 1, spectrum 2: destination = product over count elements from element
// floor(constant + 0.5).
void ZOFRA_convmult(ZOFRAKernelCall* call);
// destination, spectrum 1, spectrum 2: destination += product over the same range.
void ZOFRA_convmultadd(ZOFRAKernelCall* call);
// data, FftRealSpec record, work buffer: forward real FFT in place.
void ZOFRA_rdftf(ZOFRAKernelCall* call);
// data, FftRealSpec record, work buffer: inverse real FFT in place.
void ZOFRA_rdfti(ZOFRAKernelCall* call);

namespace zofra {
extern const ZOFRAKernelDescriptor convacquire, convmult, convmultadd, rdftf, rdfti;
} // namespace zofra
