// The five kernels of the partitioned FFT convolution and their descriptors.

#include "kernels/ZOFRAConvolutionKernels.h"

#include "fft/FftEngine.h"

#include <cmath>

namespace {

// The mask also drops the sign, so the result stays within 0 .. 16777215 even when the exponent
// byte makes the word negative. The word 0x0A000200 gives count 512 here and exponent 10 below.
inline int32_t countOf(const ZOFRAKernelCall* call) {
    return call->sampleCount & 0xFFFFFF;
}
// The shift is done unsigned, so a top byte of 128 or more comes out as 128 .. 255, not as a
// negative exponent.
inline int32_t exponentOf(const ZOFRAKernelCall* call) {
    return static_cast<int32_t>(static_cast<uint32_t>(call->sampleCount) >> 24);
}

// Product of packed spectra over elements k0 .. k0 + n - 1 (DC and Nyquist handled as reals).
void spectrumProduct(ZOFRAKernelCall* call, bool accumulate) {
    double* dst = ZOFRAArg<double>(call, 0);
    const double* a = ZOFRAArg<const double>(call, 1);
    const double* b = ZOFRAArg<const double>(call, 2);
    int32_t n = countOf(call);
    // Up to 30, both 2^s and half + 1 below fit an int32_t.
    if (exponentOf(call) > 30) return; // no spectrum of that size exists
    const int32_t half = int32_t(1) << exponentOf(call);
    // The first element travels as a double; rounding to nearest turns 2.9999 into 3.
    int32_t k = static_cast<int32_t>(std::floor(call->constant + 0.5));
    if (n <= 0 || k < 0 || k > half) return;
    // With s = 3 (half = 8), k = 6 and n = 5 are cut to n = 3: elements 6, 7 and 8.
    if (k + n > half + 1) n = half + 1 - k; // never beyond the Nyquist element
    if (k == 0) {
        dst[0] = accumulate ? dst[0] + a[0] * b[0] : a[0] * b[0];
        --n;
        k = 1;
    }
    if (n == 0) return;
    // Nyquist is the range's last element but sits at position 1, so it is taken off the end and k
    // stays. For s = 3, k = 0, n = 9, DC and Nyquist go first and bins 1 .. 7 remain, doubles 2 ..
    // 15.
    if (k + n == half + 1) {
        dst[1] = accumulate ? dst[1] + a[1] * b[1] : a[1] * b[1];
        --n;
    }
    if (n == 0) return;
    if (accumulate)
        fftComplexMultiplyAdd(a + 2 * k, b + 2 * k, dst + 2 * k, n);
    else
        fftComplexMultiply(a + 2 * k, b + 2 * k, dst + 2 * k, n);
}

} // namespace

void ZOFRA_convacquire(ZOFRAKernelCall* call) {
    double* block = ZOFRAArg<double>(call, 0);
    double* history = ZOFRAArg<double>(call, 1);
    const double* input = ZOFRAArg<const double>(call, 2);
    const int32_t n = countOf(call);
    if (exponentOf(call) > 30) return; // no block of that size exists
    const int32_t half = int32_t(1) << exponentOf(call);
    const double c = call->constant;
    for (int32_t i = 0; i < n; ++i) {
        // The old history must be read before it is overwritten below. The caller keeps n <= half,
        // as the block has only half doubles after this offset.
        block[half + i] = history[i];
        const double v = c * input[i];
        history[i] = v;
        block[i] = v;
    }
}

void ZOFRA_convmult(ZOFRAKernelCall* call) {
    spectrumProduct(call, false);
}

void ZOFRA_convmultadd(ZOFRAKernelCall* call) {
    spectrumProduct(call, true);
}

void ZOFRA_rdftf(ZOFRAKernelCall* call) {
    fftRealForward(ZOFRAArg<double>(call, 0), ZOFRAArg<const FftRealSpec>(call, 1),
                   ZOFRAArg<uint8_t>(call, 2));
}

void ZOFRA_rdfti(ZOFRAKernelCall* call) {
    fftRealInverse(ZOFRAArg<double>(call, 0), ZOFRAArg<const FftRealSpec>(call, 1),
                   ZOFRAArg<uint8_t>(call, 2));
}

namespace zofra {
// Mask 3 sets bits 0 and 1: block and history are written, the input is only read.
const ZOFRAKernelDescriptor convacquire = {ZOFRA_convacquire, 3, 3, "ZOFRA_convacquire"};
const ZOFRAKernelDescriptor convmult = {ZOFRA_convmult, 3, 1, "ZOFRA_convmult"};
const ZOFRAKernelDescriptor convmultadd = {ZOFRA_convmultadd, 3, 1, "ZOFRA_convmultadd"};
const ZOFRAKernelDescriptor rdftf = {ZOFRA_rdftf, 3, 7, "ZOFRA_rdftf"};
const ZOFRAKernelDescriptor rdfti = {ZOFRA_rdfti, 3, 7, "ZOFRA_rdfti"};
} // namespace zofra
