// Inverse real FFT: a packed spectrum of N = 2^order points in place back into N reals. The mirror of
// the forward transform: the pre-processing unpacks the real spectrum into a complex spectrum of N/2
// points, and the conjugate form of the forward complex transform yields the samples as
// (x[2n], x[2n+1]) pairs. The loops come from the kernel set of the processor level.

#include "fft/FftInternal.h"

// From 2^18 points each twiddle is formed from a fine and a coarse table entry.
void fftRealInversePreLarge(const double* src, double* dst, int32_t M, const double* table) {
    for (int32_t k = 1; k <= M / 2; ++k) {
        double c, ns;
        fftFactoredTwiddle(table, k, &c, &ns);
        const double xr = src[2 * k], xi = src[2 * k + 1];
        const double yr = src[2 * (M - k)], yi = src[2 * (M - k) + 1];
        const double Sr = xr + yr, Dr = xr - yr, Si = xi - yi, Di = xi + yi;
        const double A = ns * Dr - c * Di;
        const double B = c * Dr + ns * Di;
        dst[2 * k] = Sr + A;
        dst[2 * k + 1] = B + Si;
        dst[2 * (M - k)] = Sr - A;
        dst[2 * (M - k) + 1] = B - Si;
    }
}

int32_t fftRealInverseWith(const FftKernelSet& kernels, const double* src, double* dst,
                           const FftRealSpec* fftSetup, uint8_t* work) {
    if (!fftSetup) return kFftErrNullPtr;
    if (fftSetup->id != kFftRealSpecId) return kFftErrContext;
    if (!src || !dst) return kFftErrNullPtr;
    const int32_t order = fftSetup->order;
    const bool scaled = fftSetup->scaleInverse == 1;
    if (order <= 5) {
        if (order <= 1) {
            if (scaled)
                fftRealForwardSmallScaled[order](src, dst, fftSetup->scale);
            else
                fftRealForwardSmall[order](src, dst);
        } else if (scaled) {
            fftRealInverseSmallScaled[order](src, dst, fftSetup->scale);
        } else {
            fftRealInverseSmall[order](src, dst);
        }
        return kFftOk;
    }
    uint8_t* allocated = nullptr;
    double* buffer = nullptr;
    if (!fftTakeWorkArea(fftSetup->workBytes, work, buffer, allocated)) return kFftErrMemAlloc;
    const int32_t N = 1 << order;
    const int32_t M = N / 2;
    const double a = src[0], b = src[1];
    if (N < (1 << 18))
        kernels.inversePre(src, dst, M, fftSetup->inversePreTable);
    else
        fftRealInversePreLarge(src, dst, M, fftSetup->inversePreTable);
    dst[0] = a + b;
    dst[1] = a - b;
    if (order == 6) {
        kernels.complex32(dst, dst, 1);
        if (scaled) fftScaleVector(fftSetup->scale, dst, N);
    } else if (order <= 15) {
        kernels.complexTransform(dst, dst, M, fftSetup->passTwiddles, fftSetup->bitReverseTable, buffer, 1);
        if (scaled) fftScaleVector(fftSetup->scale, dst, N);
    } else {
        fftComplexBlocked(kernels, fftSetup, dst, order - 1, buffer, true);
    }
    fftFreeBuffer(allocated);
    return kFftOk;
}

int32_t fftRealInverseL0(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealInverseWith(fftKernelsL0, data, data, fftSetup, work);
}

int32_t fftRealInverseL5(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealInverseWith(fftKernelsL5, data, data, fftSetup, work);
}
