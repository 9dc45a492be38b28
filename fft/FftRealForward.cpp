// Forward real FFT: N = 2^order doubles in place into the packed spectrum. Orders 0 to 5 run direct
// kernels; from order 6 the N reals are read as N/2 complex values, transformed by a complex FFT and
// turned into the real spectrum by the post-processing.

#include "fft/FftInternal.h"

namespace {

// Direct forward real DFT of N <= 32 points with twiddles from the built-in table.
void smallForward(const double* src, double* dst, int32_t N, double scale, bool scaled) {
    double x[32];
    for (int32_t i = 0; i < N; ++i)
        x[i] = scaled ? src[i] * scale : src[i];
    double out[32];
    double dc = 0.0, ny = 0.0;
    for (int32_t n = 0; n < N; ++n) {
        dc += x[n];
        ny += (n & 1) ? 0.0 - x[n] : x[n];
    }
    out[0] = dc;
    out[1] = ny;
    for (int32_t k = 1; k < N / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int32_t n = 0; n < N; ++n) {
            double c, ns;
            fftTwiddle(kFftBuiltinSine, 10, N, (int64_t(k) * n) % N, &c, &ns);
            re += x[n] * c;
            im += x[n] * ns;
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    for (int32_t i = 0; i < N; ++i)
        dst[i] = out[i];
}

void forward0(const double* s, double* d) {
    d[0] = s[0];
}
void forward1(const double* s, double* d) {
    const double a = s[0], b = s[1];
    d[0] = a + b;
    d[1] = a - b;
}
void forward2(const double* s, double* d) {
    const double s02 = s[0] + s[2], s13 = s[1] + s[3], d02 = s[0] - s[2], d31 = s[3] - s[1];
    d[0] = s02 + s13;
    d[1] = s02 - s13;
    d[2] = d02;
    d[3] = d31;
}
void forward3(const double* s, double* d) {
    smallForward(s, d, 8, 1.0, false);
}
void forward4(const double* s, double* d) {
    smallForward(s, d, 16, 1.0, false);
}
void forward5(const double* s, double* d) {
    smallForward(s, d, 32, 1.0, false);
}

void forward0s(const double* s, double* d, double k) {
    d[0] = k * s[0];
}
void forward1s(const double* s, double* d, double k) {
    const double a = s[0], b = s[1];
    d[0] = (a + b) * k;
    d[1] = (a - b) * k;
}
void forward2s(const double* s, double* d, double k) {
    const double s02 = (s[0] + s[2]) * k, s13 = (s[1] + s[3]) * k;
    const double d02 = (s[0] - s[2]) * k, d31 = (s[3] - s[1]) * k;
    d[0] = s02 + s13;
    d[1] = s02 - s13;
    d[2] = d02;
    d[3] = d31;
}
void forward3s(const double* s, double* d, double k) {
    smallForward(s, d, 8, k, true);
}
void forward4s(const double* s, double* d, double k) {
    smallForward(s, d, 16, k, true);
}
void forward5s(const double* s, double* d, double k) {
    smallForward(s, d, 32, k, true);
}

} // namespace

const FftSmallKernel fftRealForwardSmall[6] = {forward0, forward1, forward2, forward3, forward4, forward5};
const FftSmallScaledKernel fftRealForwardSmallScaled[6] = {forward0s, forward1s, forward2s,
                                                           forward3s, forward4s, forward5s};

void fftRealForwardPost(double* data, int32_t M, const double* table) {
    const int32_t N = 2 * M;
    if (N < (1 << 18)) {
        for (int32_t k = 1; k <= M / 2; ++k) {
            const double* rec = table + ((k - 1) >> 1) * 4;
            const int32_t lane = (k - 1) & 1;
            const double l = rec[lane], h = rec[2 + lane];
            double* A = data + 2 * k;
            double* B = data + 2 * (M - k);
            const double a = A[0], b = A[1], c = B[0], d = B[1];
            const double w = l * (b + d) + h * (a - c);
            const double t = h * (b + d) - l * (a - c);
            A[0] = c + w;
            A[1] = t - d;
            B[0] = a - w;
            B[1] = t - b;
        }
        return;
    }
    const double* coarse = table + 1024;
    for (int32_t k = 1; k <= M / 2; ++k) {
        const int32_t t = (k - 1) / 512;
        const int32_t j = k - 512 * t;
        const double* rec = table + ((j - 1) >> 1) * 4;
        const int32_t lane = (j - 1) & 1;
        const double cf = rec[lane], nsf = rec[2 + lane];
        const double ct = coarse[2 * t], nst = coarse[2 * t + 1];
        const double cs = cf * ct - nsf * nst; // cos(theta_k)
        const double ns = nsf * ct + cf * nst; // -sin(theta_k)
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

int32_t fftRealForwardCore(const double* src, double* dst, const FftRealSpec* fftSetup, uint8_t* work) {
    if (!fftSetup) return kFftErrNullPtr;
    if (fftSetup->id != kFftRealSpecId) return kFftErrContext;
    if (!src || !dst) return kFftErrNullPtr;
    const int32_t order = fftSetup->order;
    if (order <= 5) {
        if (fftSetup->scaleForward == 1)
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
        if (fftSetup->scaleForward == 1)
            fftComplexForward32Scaled(src, dst, fftSetup->scale);
        else
            fftComplexForward32(src, dst);
    } else if (order <= 15) {
        fftComplexForward(src, dst, M, fftSetup->passTwiddles, fftSetup->bitReverseTable, buffer);
        if (fftSetup->scaleForward == 1) fftScaleVector(fftSetup->scale, dst, N);
    } else {
        fftComplexForwardBlocked(fftSetup, src, dst, m, buffer);
    }
    const double a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    fftRealForwardPost(dst, M, fftSetup->forwardPostTable);
    fftFreeBuffer(allocated);
    return kFftOk;
}

int32_t fftRealForwardL0(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return fftRealForwardCore(data, data, fftSetup, work);
}
