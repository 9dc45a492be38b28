// Direct kernels of the real transforms of orders 0 to 5 (1 to 32 points), forward and inverse,
// unscaled and scaled. They are straight-line code once compiled: orders 3 to 5 run the same steps
// as the large transforms (a complex DFT of N/2 points on the even/odd pairs, then the real post-
// processing; or the pre-processing, then the inverse complex DFT), with every loop unrolled over
// compile-time constants and the twiddles taken from the constants of the 32-point DFT.

#include "fft/FftInternal.h"

namespace {

// ---- orders 0 to 2 and the inverse of order 3, written out -------------------------------------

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
void inverse2s(const double* s, double* d, double k) {
    const double t[4] = {s[0] * k, s[1] * k, s[2] * k, s[3] * k};
    inverse2(t, d);
}
void inverse3s(const double* s, double* d, double k) {
    double t[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        t[i] = s[i] * k;
    inverse3(t, d);
}

// ---- orders 3 to 5 ------------------------------------------------------------------------------

// Twiddles W_N^k = (cos, -sin)(2 pi k / N), k < N/2, for N <= 32.
template <int N> struct Twiddles { double c[N / 2 > 0 ? N / 2 : 1], s[N / 2 > 0 ? N / 2 : 1]; };
template <int N> consteval Twiddles<N> makeTwiddles() {
    Twiddles<N> t{};
    for (int k = 0; k < N / 2; ++k) {
        t.c[k] = fftCos32(k * (32 / N));
        t.s[k] = fftMinusSin32(k * (32 / N));
    }
    return t;
}
template <int N> constexpr Twiddles<N> kTwiddles = makeTwiddles<N>();

// Complex DFT of N points (natural order in at stride S, natural order out) by radix-2 decimation in
// time; the recursion and the loops unfold completely at compile time.
template <int N, int S>
[[gnu::always_inline]] inline void smallDft(const double* re, const double* im, double* outRe,
                                            double* outIm) {
    if constexpr (N == 1) {
        outRe[0] = re[0];
        outIm[0] = im[0];
    } else {
        double er[N / 2], ei[N / 2], orr[N / 2], oi[N / 2];
        smallDft<N / 2, 2 * S>(re, im, er, ei);
        smallDft<N / 2, 2 * S>(re + S, im + S, orr, oi);
#pragma GCC unroll 16
        for (int k = 0; k < N / 2; ++k) {
            const double wr = kTwiddles<N>.c[k], wi = kTwiddles<N>.s[k];
            const double tr = orr[k] * wr - oi[k] * wi, ti = oi[k] * wr + orr[k] * wi;
            outRe[k] = er[k] + tr;
            outIm[k] = ei[k] + ti;
            outRe[k + N / 2] = er[k] - tr;
            outIm[k + N / 2] = ei[k] - ti;
        }
    }
}

// Forward real DFT of N points: z_n = x_2n + i x_2n+1, Z = DFT_M(z), then X from Z_k and Z_(M-k).
template <int N, bool Scaled> void forwardDirect(const double* src, double* dst, double scale) {
    constexpr int M = N / 2;
    double x[N];
#pragma GCC unroll 32
    for (int i = 0; i < N; ++i)
        x[i] = Scaled ? src[i] * scale : src[i];
    double zr[M], zi[M];
    smallDft<M, 2>(x, x + 1, zr, zi);
    dst[0] = zr[0] + zi[0];
    dst[1] = zr[0] - zi[0];
#pragma GCC unroll 16
    for (int k = 1; k < M; ++k) {
        const double a = zr[k], b = zi[k], c = zr[M - k], d = zi[M - k];
        const double cs = kTwiddles<N>.c[k], ns = kTwiddles<N>.s[k];
        dst[2 * k] = 0.5 * ((a + c) + (cs * (b + d) + ns * (a - c)));
        dst[2 * k + 1] = 0.5 * ((b - d) + (ns * (b + d) - cs * (a - c)));
    }
}

// Inverse of a packed spectrum of N points: the pre-processing gives 2 Z, the inverse complex DFT of
// M points (the forward one with real and imaginary parts exchanged) gives N z_n = N (x_2n + i x_2n+1).
template <int N, bool Scaled> void inverseDirect(const double* src, double* dst, double scale) {
    constexpr int M = N / 2;
    double X[N];
#pragma GCC unroll 32
    for (int i = 0; i < N; ++i)
        X[i] = Scaled ? src[i] * scale : src[i];
    double zr[M], zi[M];
    zr[0] = X[0] + X[1];
    zi[0] = X[0] - X[1];
#pragma GCC unroll 16
    for (int k = 1; k < M; ++k) {
        const double xr = X[2 * k], xi = X[2 * k + 1], yr = X[2 * (M - k)], yi = X[2 * (M - k) + 1];
        const double c = kTwiddles<N>.c[k], ns = kTwiddles<N>.s[k];
        const double Sr = xr + yr, Dr = xr - yr, Si = xi - yi, Di = xi + yi;
        zr[k] = Sr + (ns * Dr - c * Di);
        zi[k] = (c * Dr + ns * Di) + Si;
    }
    double outRe[M], outIm[M];
    smallDft<M, 1>(zi, zr, outIm, outRe);
#pragma GCC unroll 16
    for (int n = 0; n < M; ++n) {
        dst[2 * n] = outRe[n];
        dst[2 * n + 1] = outIm[n];
    }
}

void forward3(const double* s, double* d) {
    forwardDirect<8, false>(s, d, 1.0);
}
void forward4(const double* s, double* d) {
    forwardDirect<16, false>(s, d, 1.0);
}
void forward5(const double* s, double* d) {
    forwardDirect<32, false>(s, d, 1.0);
}
void forward3s(const double* s, double* d, double k) {
    forwardDirect<8, true>(s, d, k);
}
void forward4s(const double* s, double* d, double k) {
    forwardDirect<16, true>(s, d, k);
}
void forward5s(const double* s, double* d, double k) {
    forwardDirect<32, true>(s, d, k);
}
void inverse4(const double* s, double* d) {
    inverseDirect<16, false>(s, d, 1.0);
}
void inverse5(const double* s, double* d) {
    inverseDirect<32, false>(s, d, 1.0);
}
void inverse4s(const double* s, double* d, double k) {
    inverseDirect<16, true>(s, d, k);
}
void inverse5s(const double* s, double* d, double k) {
    inverseDirect<32, true>(s, d, k);
}

} // namespace

const FftSmallKernel fftRealForwardSmall[6] = {forward0, forward1, forward2, forward3, forward4, forward5};
const FftSmallScaledKernel fftRealForwardSmallScaled[6] = {forward0s, forward1s, forward2s,
                                                           forward3s, forward4s, forward5s};
const FftSmallKernel fftRealInverseSmall[6] = {nullptr, nullptr, inverse2, inverse3, inverse4, inverse5};
const FftSmallScaledKernel fftRealInverseSmallScaled[6] = {nullptr,   nullptr,   inverse2s,
                                                           inverse3s, inverse4s, inverse5s};
