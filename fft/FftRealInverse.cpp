// Inverse real FFT: a packed spectrum of N = 2^order points in place back into N reals. The mirror of
// the forward transform: the pre-processing unpacks the real spectrum into a complex spectrum of N/2
// points, and an inverse complex FFT yields the samples as (x[2n], x[2n+1]) pairs.

#include "fft/FftInternal.h"

namespace {

// Direct inverse of a packed spectrum of N <= 32 points:
// x[n] = X0 + (-1)^n X_N/2 + 2 sum_k (R_k cos(2 pi k n / N) - I_k sin(2 pi k n / N)).
void smallInverse(const double* src, double* dst, int32_t N, double scale, bool scaled) {
    double X[32];
    for (int32_t i = 0; i < N; ++i)
        X[i] = scaled ? src[i] * scale : src[i];
    const double P = X[0] + X[1], Q = X[0] - X[1];
    double out[32];
    for (int32_t n = 0; n < N; ++n) {
        double acc = 0.0;
        for (int32_t k = 1; k < N / 2; ++k) {
            double c, ns;
            fftTwiddle(kFftBuiltinSine, 10, N, (int64_t(k) * n) % N, &c, &ns);
            acc += X[2 * k] * c + X[2 * k + 1] * ns;
        }
        out[n] = ((n & 1) ? Q : P) + 2.0 * acc;
    }
    for (int32_t i = 0; i < N; ++i)
        dst[i] = out[i];
}

void inverse2(const double* s, double* d) {
    const double P = s[0] + s[1], Q = s[0] - s[1], R1 = s[2], I1 = s[3];
    d[0] = P + 2.0 * R1;
    d[2] = P - 2.0 * R1;
    d[1] = Q - 2.0 * I1;
    d[3] = Q + 2.0 * I1;
}
void inverse3(const double* s, double* d) {
    const double P = s[0] + s[1], Q = s[0] - s[1];
    const double R1 = s[2], I1 = s[3], R2 = s[4], I2 = s[5], R3 = s[6], I3 = s[7];
    constexpr double kSqrt2 = 1.4142135623730951;
    const double U = kSqrt2 * (R1 - R3 - (I1 + I3));
    const double V = kSqrt2 * (R1 - R3 + (I1 + I3));
    d[0] = P + 2.0 * R2 + 2.0 * (R1 + R3);
    d[4] = P + 2.0 * R2 - 2.0 * (R1 + R3);
    d[2] = P - 2.0 * R2 - 2.0 * (I1 - I3);
    d[6] = P - 2.0 * R2 + 2.0 * (I1 - I3);
    d[1] = Q - 2.0 * I2 + U;
    d[5] = Q - 2.0 * I2 - U;
    d[3] = Q + 2.0 * I2 - V;
    d[7] = Q + 2.0 * I2 + V;
}
void inverse4(const double* s, double* d) {
    smallInverse(s, d, 16, 1.0, false);
}
void inverse5(const double* s, double* d) {
    smallInverse(s, d, 32, 1.0, false);
}

void inverse2s(const double* s, double* d, double k) {
    double t[4] = {s[0] * k, s[1] * k, s[2] * k, s[3] * k};
    inverse2(t, d);
}
void inverse3s(const double* s, double* d, double k) {
    double t[8];
    for (int i = 0; i < 8; ++i)
        t[i] = s[i] * k;
    inverse3(t, d);
}
void inverse4s(const double* s, double* d, double k) {
    smallInverse(s, d, 16, k, true);
}
void inverse5s(const double* s, double* d, double k) {
    smallInverse(s, d, 32, k, true);
}

} // namespace

const FftSmallKernel fftRealInverseSmall[6] = {nullptr, nullptr, inverse2, inverse3, inverse4, inverse5};
const FftSmallScaledKernel fftRealInverseSmallScaled[6] = {nullptr,   nullptr,   inverse2s,
                                                           inverse3s, inverse4s, inverse5s};

void fftRealInversePre(const double* src, double* dst, int32_t M, const double* table) {
    const int32_t N = 2 * M;
    const double* coarse = table + 1024;
    for (int32_t k = 1; k <= M / 2; ++k) {
        double c, ns;
        if (N < (1 << 18)) {
            const double* rec = table + ((k - 1) >> 1) * 4;
            const int32_t lane = (k - 1) & 1;
            c = rec[lane];
            ns = rec[2 + lane];
        } else {
            const int32_t t = (k - 1) / 512;
            const int32_t j = k - 512 * t;
            const double* rec = table + ((j - 1) >> 1) * 4;
            const int32_t lane = (j - 1) & 1;
            const double cf = rec[lane], nsf = rec[2 + lane];
            const double ct = coarse[2 * t], nst = coarse[2 * t + 1];
            c = cf * ct - nsf * nst;
            ns = nsf * ct + cf * nst;
        }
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

int32_t fftRealInverseCore(const double* src, double* dst, const FftRealSpec* fftSetup, uint8_t* work) {
    if (!fftSetup) return kFftErrNullPtr;
    if (fftSetup->id != kFftRealSpecId) return kFftErrContext;
    if (!src || !dst) return kFftErrNullPtr;
    const int32_t order = fftSetup->order;
    if (order <= 5) {
        const bool scaled = fftSetup->scaleInverse == 1;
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
    fftRealInversePre(src, dst, M, fftSetup->inversePreTable);
    dst[0] = a + b;
    dst[1] = a - b;
    if (order == 6) {
        if (fftSetup->scaleInverse == 1)
            fftComplexInverse32Scaled(dst, dst, fftSetup->scale);
        else
            fftComplexInverse32(dst, dst);
    } else if (order <= 15) {
        fftComplexInverse(dst, dst, M, fftSetup->passTwiddles, fftSetup->bitReverseTable, buffer);
        if (fftSetup->scaleInverse == 1) fftScaleVector(fftSetup->scale, dst, N);
    } else {
        fftComplexInverseBlocked(fftSetup, dst, dst, order - 1, buffer);
    }
    fftFreeBuffer(allocated);
    return kFftOk;
}

int32_t fftRealInverseL0(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealInverseCore(data, data, fftSetup, work);
}
