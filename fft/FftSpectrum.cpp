// Element-wise spectrum operations: complex multiply, complex multiply-accumulate, the product of two
// packed real spectra and the in-place complex square. Complex values are (re, im) pairs of doubles.

#include "fft/FftInternal.h"

namespace {

// Both elements of a step are read before either is written, so dst may alias a source.
inline void multiplyPair(const double* a, const double* b, double* d) {
    const double ar0 = a[0], ai0 = a[1], br0 = b[0], bi0 = b[1];
    const double ar1 = a[2], ai1 = a[3], br1 = b[2], bi1 = b[3];
    d[0] = ar0 * br0 - ai0 * bi0;
    d[1] = ai0 * br0 + ar0 * bi0;
    d[2] = ar1 * br1 - ai1 * bi1;
    d[3] = ai1 * br1 + ar1 * bi1;
}

inline void multiplyOne(const double* a, const double* b, double* d) {
    const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
    d[0] = ar * br - ai * bi;
    d[1] = ai * br + ar * bi;
}

// The accumulator joins the first product before the second is applied.
inline void multiplyAddOne(const double* a, const double* b, double* d) {
    const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
    const double dr = d[0], di = d[1];
    d[0] = (ar * br + dr) - ai * bi;
    d[1] = (ai * br + di) + ar * bi;
}

void multiplyLoop(const double* a, const double* b, double* d, int32_t n) {
    int32_t k = 0;
    for (; k + 1 < n; k += 2)
        multiplyPair(a + 2 * k, b + 2 * k, d + 2 * k);
    if (k < n) multiplyOne(a + 2 * k, b + 2 * k, d + 2 * k);
}

} // namespace

int32_t fftComplexMultiplyL0(const double* src1, const double* src2, double* dst, int32_t n) {
    if (!src1 || !src2 || !dst) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    multiplyLoop(src1, src2, dst, n);
    return kFftOk;
}

int32_t fftComplexMultiplyAddL0(const double* src1, const double* src2, double* dst, int32_t n) {
    if (!src1 || !src2 || !dst) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    int32_t k = 0;
    for (; k + 1 < n; k += 2) {
        multiplyAddOne(src1 + 2 * k, src2 + 2 * k, dst + 2 * k);
        multiplyAddOne(src1 + 2 * k + 2, src2 + 2 * k + 2, dst + 2 * k + 2);
    }
    if (k < n) multiplyAddOne(src1 + 2 * k, src2 + 2 * k, dst + 2 * k);
    return kFftOk;
}

int32_t fftPackedMultiplyL0(const double* src1, const double* src2, double* dst, int32_t n) {
    if (!src1 || !src2 || !dst) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    dst[0] = src1[0] * src2[0];
    if (n % 2 == 0) {
        dst[1] = src1[1] * src2[1];
        if (n > 2) multiplyLoop(src1 + 2, src2 + 2, dst + 2, (n - 2) / 2);
    } else if (n > 1) {
        multiplyLoop(src1 + 1, src2 + 1, dst + 1, (n - 1) / 2);
    }
    return kFftOk;
}

int32_t fftComplexSquareL0(double* data, int32_t n) {
    if (!data) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    for (int32_t k = 0; k < n; ++k) {
        const double re = data[2 * k], im = data[2 * k + 1];
        data[2 * k] = re * re - im * im;
        data[2 * k + 1] = re * im + re * im;
    }
    return kFftOk;
}
