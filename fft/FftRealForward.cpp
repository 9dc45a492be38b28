// Forward real FFT: N = 2^order doubles in place into the packed spectrum. Orders 0 to 5 run direct
// kernels; from order 6 the N reals are read as N/2 complex values, transformed by a complex FFT and
// turned into the real spectrum by the post-processing. The loops come from the kernel set of the
// processor level; the steps around them are the same at every level.

#include "fft/FftInternal.h"

#include <cstring>

// From 2^18 points the post-processing halves the data and forms each twiddle from a fine and a
// coarse table entry.
void fftRealForwardPostLarge(double* data, int32_t M, const double* table) {
    for (int32_t k = 1; k <= M / 2; ++k) {
        double cs, ns; // cos(theta_k), -sin(theta_k)
        fftFactoredTwiddle(table, k, &cs, &ns);
        double* A = data + 2 * k;
        double* B = data + 2 * (M - k);
        const double a = 0.5 * A[0], b = 0.5 * A[1], c = 0.5 * B[0], d = 0.5 * B[1];
        const double sum = a + c, dif = a - c, bs = b + d, bd = b - d;
        const double rot = cs * bs + ns * dif;  // cos (b+d) - sin (a-c)
        const double rot2 = ns * bs - cs * dif; // -sin (b+d) - cos (a-c)
        A[0] = sum + rot;
        A[1] = bd + rot2;
        B[0] = sum - rot;
        B[1] = rot2 - bd;
    }
}

int32_t fftRealForwardWith(const FftKernelSet& kernels, const double* src, double* dst,
                           const FftRealSpec* fftSetup, uint8_t* work) {
    if (!fftSetup) return kFftErrNullPtr;
    if (fftSetup->id != kFftRealSpecId) return kFftErrContext;
    if (!src || !dst) return kFftErrNullPtr;
    const int32_t order = fftSetup->order;
    const bool scaled = fftSetup->scaleForward == 1;
    if (order <= 5) {
        if (scaled)
            fftRealForwardSmallScaled[order](src, dst, fftSetup->scale);
        else
            fftRealForwardSmall[order](src, dst);
        return kFftOk;
    }
    uint8_t* allocated = nullptr;
    double* buffer = nullptr;
    if (!fftTakeWorkArea(fftSetup->workBytes, work, buffer, allocated)) return kFftErrMemAlloc;
    const int32_t N = 1 << order;
    const int32_t m = order - 1;
    const int32_t M = N / 2;
    if (order == 6) {
        kernels.complex32(src, dst, 0);
        if (scaled) fftScaleVector(fftSetup->scale, dst, N);
    } else if (order <= 15) {
        kernels.complexTransform(src, dst, M, fftSetup->passTwiddles, fftSetup->bitReverseTable, buffer, 0);
        if (scaled) fftScaleVector(fftSetup->scale, dst, N);
    } else {
        if (dst != src) std::memcpy(dst, src, sizeof(double) * size_t(N));
        fftComplexBlocked(kernels, fftSetup, dst, m, buffer, false);
    }
    const double a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    if (N < (1 << 18))
        kernels.forwardPost(dst, M, fftSetup->forwardPostTable);
    else
        fftRealForwardPostLarge(dst, M, fftSetup->forwardPostTable);
    fftFreeBuffer(allocated);
    return kFftOk;
}

int32_t fftRealForwardL0(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealForwardWith(fftKernelsL0, data, data, fftSetup, work);
}

int32_t fftRealForwardL5(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealForwardWith(fftKernelsL5, data, data, fftSetup, work);
}
