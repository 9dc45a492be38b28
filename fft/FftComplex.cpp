// Complex transforms behind the real FFT: decimation in time on bit-reversed data with radix-8 and
// radix-4 passes, the 32-point kernel, the blocked (cache-friendly) transform of large sizes and its
// bit reversals, strip copies and column passes. Data is interleaved (re, im). The inverse direction
// is the forward routine run between two conjugations, which conjugates every rotation.

#include "fft/FftInternal.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// sqrt(1/2) of the radix-8 butterflies of the passes and leaves.
constexpr double kRadix8Half = 0.70710678118654746;
// sqrt(1/2) of the column passes.
constexpr double kSqrtHalf = 0.70710678118654757;

constexpr int32_t kRev2[4] = {0, 2, 1, 3};
constexpr int32_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Complex values as (re, im) in one SSE2 register. The operations below are the plain complex
// formulas: a - b is computed as a + (-b), which IEEE arithmetic gives exactly.
using V = __m128d;

[[gnu::always_inline]] inline V load(const double* p) {
    return _mm_loadu_pd(p);
}
[[gnu::always_inline]] inline void store(double* p, V v) {
    _mm_storeu_pd(p, v);
}
[[gnu::always_inline]] inline V swapHalves(V v) {
    return _mm_shuffle_pd(v, v, 1);
}
[[gnu::always_inline]] inline V negateLow(V v) {
    return _mm_xor_pd(v, _mm_set_pd(0.0, -0.0));
}
[[gnu::always_inline]] inline V negateHigh(V v) {
    return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0));
}

// x * (wr + i wi) = (xr wr - xi wi, xi wr + xr wi)
[[gnu::always_inline]] inline V cmul(V x, double wr, double wi) {
    const V a = _mm_mul_pd(x, _mm_set1_pd(wr));
    const V b = _mm_mul_pd(swapHalves(x), _mm_set1_pd(wi));
    return _mm_add_pd(a, negateLow(b));
}

// -i * d = (d.im, -d.re)
[[gnu::always_inline]] inline V mulMinusI(V d) {
    return negateHigh(swapHalves(d));
}

// Natural-order 4-point forward DFT in place: y_q = sum c_k (-i)^(kq).
[[gnu::always_inline]] inline void dft4(V* c) {
    const V s0 = _mm_add_pd(c[0], c[2]), d0 = _mm_sub_pd(c[0], c[2]);
    const V s1 = _mm_add_pd(c[1], c[3]);
    const V m = mulMinusI(_mm_sub_pd(c[1], c[3]));
    c[0] = _mm_add_pd(s0, s1);
    c[2] = _mm_sub_pd(s0, s1);
    c[1] = _mm_add_pd(d0, m);
    c[3] = _mm_sub_pd(d0, m);
}

// Natural-order 8-point forward DFT in place.
[[gnu::always_inline]] inline void dft8(V* c) {
    V e[4] = {c[0], c[2], c[4], c[6]};
    V o[4] = {c[1], c[3], c[5], c[7]};
    dft4(e);
    dft4(o);
    // Rotate the odd half by W8^q = e^(-i pi q / 4).
    const V k = _mm_set1_pd(kRadix8Half);
    const V sw1 = swapHalves(o[1]);
    const V r1 = _mm_mul_pd(k, _mm_unpacklo_pd(_mm_add_pd(o[1], sw1), _mm_sub_pd(sw1, o[1])));
    const V r2 = mulMinusI(o[2]);
    const V sw3 = swapHalves(o[3]);
    const V t3 = _mm_mul_pd(k, _mm_unpacklo_pd(_mm_sub_pd(sw3, o[3]), _mm_add_pd(o[3], sw3)));
    const V r3 = _mm_shuffle_pd(t3, _mm_sub_pd(_mm_setzero_pd(), t3), 2);
    c[0] = _mm_add_pd(e[0], o[0]);
    c[4] = _mm_sub_pd(e[0], o[0]);
    c[1] = _mm_add_pd(e[1], r1);
    c[5] = _mm_sub_pd(e[1], r1);
    c[2] = _mm_add_pd(e[2], r2);
    c[6] = _mm_sub_pd(e[2], r2);
    c[3] = _mm_add_pd(e[3], r3);
    c[7] = _mm_sub_pd(e[3], r3);
}

template <int R> [[gnu::always_inline]] inline void dftR(V* c) {
    if constexpr (R == 4)
        dft4(c);
    else
        dft8(c);
}

template <int R> constexpr int32_t revR(int32_t p) {
    return R == 4 ? kRev2[p] : kRev3[p];
}

// One radix-R pass of span L = R * a over `total` complex values: for every position j of a group,
// the input at offset p * a is rotated by W_L^(rev(p) j) and a natural-order R-point DFT follows.
// Twiddles are in split-pair layout, per position pair (j, j+1) and k = 1..R-1 the four doubles
// re w_j, re w_j+1, im w_j, im w_j+1. src may equal dst.
template <int R> void radixPass(const double* src, double* dst, int64_t total, int64_t a, const double* tw) {
    for (int64_t base = 0; base < total; base += R * a) {
        const double* s0 = src + 2 * base;
        double* d0 = dst + 2 * base;
        for (int64_t j = 0; j < a; ++j) {
            const double* t = tw + (j >> 1) * 4 * (R - 1) + (j & 1);
            V c[R];
            c[0] = load(s0 + 2 * j);
#pragma GCC unroll 8
            for (int32_t p = 1; p < R; ++p) {
                const int32_t k = revR<R>(p);
                c[k] = cmul(load(s0 + 2 * (p * a + j)), t[(k - 1) * 4], t[(k - 1) * 4 + 2]);
            }
            dftR<R>(c);
#pragma GCC unroll 8
            for (int32_t q = 0; q < R; ++q)
                store(d0 + 2 * (q * a + j), c[q]);
        }
    }
}

// First pass of a leaf: each R consecutive values are the inputs of one DFT, in bit-reversed order
// of their residues; no twiddles.
template <int R> void firstPassContiguous(double* data, int64_t total) {
    for (int64_t base = 0; base < total; base += R) {
        V c[R];
#pragma GCC unroll 8
        for (int32_t p = 0; p < R; ++p)
            c[revR<R>(p)] = load(data + 2 * (base + p));
        dftR<R>(c);
#pragma GCC unroll 8
        for (int32_t q = 0; q < R; ++q)
            store(data + 2 * (base + q), c[q]);
    }
}

// Last radix-4 outer pass (one group of width t): twiddles stored for the first half of the
// positions only, w_j = W_L^j and e_j = W_L^(2j); the second half derives them by rotation.
void lastRadix4Pass(double* strip, int64_t t, const double* tw) {
    for (int64_t j = 0; j < t; ++j) {
        const int64_t h = j < t / 2 ? j : j - t / 2;
        const double* rec = tw + (h >> 1) * 8;
        const int64_t lane = h & 1;
        double wr = rec[lane], wi = rec[2 + lane];
        double er = rec[4 + lane], ei = rec[6 + lane];
        if (j >= t / 2) {
            // e = -i e_h; w = e^(-i pi/4) w_h = sqrt(1/2) ((a + b) + i (b - a))
            const double a = wr, b = wi;
            wr = kSqrtHalf * (a + b);
            wi = kSqrtHalf * (b - a);
            const double e0 = er;
            er = ei;
            ei = 0.0 - e0;
        }
        double* x0 = strip + 2 * j;
        double* x1 = strip + 2 * (j + t);
        double* x2 = strip + 2 * (j + 2 * t);
        double* x3 = strip + 2 * (j + 3 * t);
        const double ur = x1[0] * er - x1[1] * ei, ui = x1[1] * er + x1[0] * ei;
        const double mr = x3[0] * er - x3[1] * ei, mi = x3[1] * er + x3[0] * ei;
        const double vr = x2[0] + mr, vi = x2[1] + mi;
        const double pr = x2[0] - mr, pi = x2[1] - mi;
        const double wvr = wr * vr - wi * vi, wvi = wr * vi + wi * vr;
        const double wpr = wr * pr - wi * pi, wpi = wr * pi + wi * pr;
        const double ar = x0[0] + ur, ai = x0[1] + ui;
        const double br = x0[0] - ur, bi = x0[1] - ui;
        x0[0] = ar + wvr;
        x0[1] = ai + wvi;
        x2[0] = ar - wvr;
        x2[1] = ai - wvi;
        // -i * wp = (wpi, -wpr)
        x1[0] = br + wpi;
        x1[1] = bi - wpr;
        x3[0] = br - wpi;
        x3[1] = bi + wpr;
    }
}

void runPass(int32_t R, const double* src, double* dst, int64_t total, int64_t a, const double* tw) {
    if (R == 8)
        radixPass<8>(src, dst, total, a, tw);
    else
        radixPass<4>(src, dst, total, a, tw);
}

// Blocked transform of a block of 2^k points already in bit-reversed order, at nesting depth d.
void blockedLevel(const FftRealSpec* fftSetup, double* block, int32_t k, int32_t depth, double* work,
                  bool scaled) {
    const int32_t n = fftOuterExponent(k);
    const int32_t c = k - n;
    const int64_t C = int64_t(1) << c;
    const int64_t rows = int64_t(1) << n;
    for (int64_t r = 0; r < rows; ++r) {
        double* leaf = block + 2 * r * C;
        if (c > 14) {
            blockedLevel(fftSetup, leaf, c, depth + 1, work, scaled);
        } else {
            fftComplexForwardLeaf(leaf, int32_t(C), fftSetup->passTwiddles);
            if (scaled) fftScaleVector(fftSetup->scale, leaf, 2 * C);
        }
    }
    const int64_t B = int64_t(1) << (fftBlockExponent(k) - n);
    int32_t radices[4];
    const int32_t passes = fftOuterPlan(n, radices);
    const double* tw = fftSetup->outerTwiddles[depth];
    for (int64_t o = 0; o < C; o += B) {
        fftGatherRows(block + 2 * o, work, C, int32_t(rows), int32_t(B));
        int64_t width = B;
        for (int32_t p = 0; p < passes; ++p) {
            const int32_t R = radices[p];
            const int64_t groups = rows * B / (R * width);
            if (R == 8)
                fftColumnPassRadix8(work, width, groups, tw);
            else
                fftColumnPassRadix4(work, width, groups, tw);
            tw += p == passes - 1 ? 2 * width : 2 * (R - 1) * width;
            width *= R;
        }
        fftScatterRows(block + 2 * o, work, C, int32_t(rows), int32_t(B), 0);
    }
}

// Tiled bit reversal for 2^m points, m >= 19: 64 rows of 2^(m-6) values, tiles of 64 x 64.
void tileBitReverse(double* data, int32_t m, const int32_t* tileTable, double* work) {
    const int32_t tiles = 1 << (m - 12);
    const int64_t stride = int64_t(1) << (m - 6);
    const int32_t* swapList = tileTable + tiles;
    double* a = work;
    double* b = work + 2 * 4096;
    for (int32_t i = 0; i < tiles; ++i) {
        const int64_t col = int64_t(64) * i;
        const int64_t f = tileTable[i];
        if (col < f) {
            fftGatherRows(data + 2 * col, a, stride, 64, 64);
            fftGatherRows(data + 2 * f, b, stride, 64, 64);
            fftTilePermute(a, 4096, swapList);
            fftTilePermute(b, 4096, swapList);
            fftScatterRows(data + 2 * f, a, stride, 64, 64, 0);
            fftScatterRows(data + 2 * col, b, stride, 64, 64, 0);
        } else if (col == f) {
            fftGatherRows(data + 2 * col, a, stride, 64, 64);
            fftTilePermute(a, 4096, swapList);
            fftScatterRows(data + 2 * col, a, stride, 64, 64, 0);
        }
    }
}

inline void swapComplex(double* data, int64_t i, int64_t j) {
    const double r = data[2 * i], im = data[2 * i + 1];
    data[2 * i] = data[2 * j];
    data[2 * i + 1] = data[2 * j + 1];
    data[2 * j] = r;
    data[2 * j + 1] = im;
}

// Twiddles W_32^j (cos, -sin) for j = 0..15, read once from the built-in quarter-wave table.
struct Twiddles32 {
    double c[16], s[16];
    Twiddles32() {
        for (int32_t j = 0; j < 16; ++j)
            fftTwiddle(kFftBuiltinSine, 10, 32, j, &c[j], &s[j]);
    }
};

// 32-point forward DFT: bit reversal, then radix-2 stages.
void complex32(const double* src, double* dst, double scale, bool scaled) {
    static const Twiddles32 tw;
    static constexpr int8_t kRev5[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                         1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
    double re[32], im[32];
    for (int32_t i = 0; i < 32; ++i) {
        re[kRev5[i]] = src[2 * i];
        im[kRev5[i]] = src[2 * i + 1];
    }
    for (int32_t half = 1; half < 32; half *= 2) {
        const int32_t L = 2 * half;
        const int32_t step = 32 / L;
        for (int32_t j = 0; j < half; ++j) {
            const double wr = tw.c[j * step], wi = tw.s[j * step];
            for (int32_t base = 0; base < 32; base += L) {
                const int32_t u = base + j, v = base + j + half;
                const double tr = re[v] * wr - im[v] * wi, ti = im[v] * wr + re[v] * wi;
                re[v] = re[u] - tr;
                im[v] = im[u] - ti;
                re[u] = re[u] + tr;
                im[u] = im[u] + ti;
            }
        }
    }
    if (scaled) {
        for (int32_t i = 0; i < 32; ++i) {
            dst[2 * i] = re[i] * scale;
            dst[2 * i + 1] = im[i] * scale;
        }
    } else {
        for (int32_t i = 0; i < 32; ++i) {
            dst[2 * i] = re[i];
            dst[2 * i + 1] = im[i];
        }
    }
}

} // namespace

void fftColumnPassRadix8(double* strip, int64_t width, int64_t groups, const double* table) {
    radixPass<8>(strip, strip, groups * 8 * width, width, table);
}

void fftColumnPassRadix4(double* strip, int64_t width, int64_t groups, const double* table) {
    if (groups == 1)
        lastRadix4Pass(strip, width, table);
    else
        radixPass<4>(strip, strip, groups * 4 * width, width, table);
}

void fftConjugate(double* data, int64_t complexCount) {
    for (int64_t i = 0; i < complexCount; ++i)
        data[2 * i + 1] = 0.0 - data[2 * i + 1];
}

void fftComplexForward32(const double* src, double* dst) {
    complex32(src, dst, 1.0, false);
}

void fftComplexForward32Scaled(const double* src, double* dst, double scale) {
    complex32(src, dst, scale, true);
}

void fftComplexInverse32(const double* src, double* dst) {
    if (dst != src) std::memcpy(dst, src, 64 * sizeof(double));
    fftConjugate(dst, 32);
    complex32(dst, dst, 1.0, false);
    fftConjugate(dst, 32);
}

void fftComplexInverse32Scaled(const double* src, double* dst, double scale) {
    if (dst != src) std::memcpy(dst, src, 64 * sizeof(double));
    fftConjugate(dst, 32);
    complex32(dst, dst, scale, true);
    fftConjugate(dst, 32);
}

void fftComplexForward(const double* src, double* dst, int32_t M, const double* passTwiddles,
                       const int32_t* bitReverseTable, double* work) {
    int32_t m = 0;
    while ((int32_t(1) << m) < M)
        ++m;
    int32_t radices[8];
    const int32_t passes = fftPassPlan(m, radices);
    // First pass folded with the bit reversal: from src into the work buffer, no twiddles.
    if (radices[0] == 8) {
        const int32_t stride = M / 8;
        for (int32_t g = 0; g < M / 8; ++g) {
            const int32_t r0 = bitReverseTable[2 * g] / 2;
            V c[8];
            for (int32_t j = 0; j < 8; ++j)
                c[j] = load(src + 2 * (r0 + j * stride));
            dft8(c);
            for (int32_t q = 0; q < 8; ++q)
                store(work + 2 * (8 * g + q), c[q]);
        }
    } else {
        const int32_t stride = M / 4;
        for (int32_t i = 0; i < M / 4; ++i) {
            const int32_t r = bitReverseTable[i] / 2;
            V c[4];
            for (int32_t j = 0; j < 4; ++j)
                c[j] = load(src + 2 * (r + j * stride));
            dft4(c);
            for (int32_t q = 0; q < 4; ++q)
                store(work + 2 * (4 * i + q), c[q]);
        }
    }
    int64_t span = radices[0];
    const double* tw = passTwiddles;
    for (int32_t p = 1; p < passes; ++p) {
        const int32_t R = radices[p];
        runPass(R, work, p == passes - 1 ? dst : work, M, span, tw);
        tw += 2 * span * (R - 1);
        span *= R;
    }
}

void fftComplexInverse(const double* src, double* dst, int32_t M, const double* passTwiddles,
                       const int32_t* bitReverseTable, double* work) {
    if (dst != src) std::memcpy(dst, src, sizeof(double) * 2 * size_t(M));
    fftConjugate(dst, M);
    fftComplexForward(dst, dst, M, passTwiddles, bitReverseTable, work);
    fftConjugate(dst, M);
}

void fftComplexForwardLeaf(double* block, int32_t C, const double* passTwiddles) {
    int32_t c = 0;
    while ((int32_t(1) << c) < C)
        ++c;
    int32_t radices[8];
    const int32_t passes = fftPassPlan(c, radices);
    if (radices[0] == 8)
        firstPassContiguous<8>(block, C);
    else
        firstPassContiguous<4>(block, C);
    int64_t span = radices[0];
    const double* tw = passTwiddles;
    for (int32_t p = 1; p < passes; ++p) {
        const int32_t R = radices[p];
        runPass(R, block, block, C, span, tw);
        tw += 2 * span * (R - 1);
        span *= R;
    }
}

void fftBitReverseInPlace(double* data, int32_t M, const int32_t* bitReverseTable) {
    const int64_t quarter = M / 4;
    const int32_t groups = M / 16;
    double a[32], b[32];
    for (int32_t c = groups - 1; c >= 0; --c) {
        const int32_t r = bitReverseTable[c] / 8;
        if (c > r) continue;
        // element (quarter h, group c, lane l) goes to (quarter rev2(l), group r, lane rev2(h))
        for (int32_t h = 0; h < 4; ++h)
            for (int32_t l = 0; l < 4; ++l) {
                std::memcpy(&a[2 * (4 * h + l)], &data[2 * (h * quarter + 4 * c + l)], 16);
                std::memcpy(&b[2 * (4 * h + l)], &data[2 * (h * quarter + 4 * r + l)], 16);
            }
        for (int32_t h = 0; h < 4; ++h)
            for (int32_t l = 0; l < 4; ++l) {
                std::memcpy(&data[2 * (kRev2[l] * quarter + 4 * r + kRev2[h])], &a[2 * (4 * h + l)], 16);
                if (c != r)
                    std::memcpy(&data[2 * (kRev2[l] * quarter + 4 * c + kRev2[h])], &b[2 * (4 * h + l)], 16);
            }
    }
}

void fftTilePermute(double* tile, int32_t count, const int32_t* swapList) {
    // Groups of four: (top bit t, middle k, low bit l) -> (l, rev(k), t), with half = count / 2.
    const int64_t half = count / 2;
    const int32_t groups = count / 4;
    int32_t pos = 0;
    while (swapList[pos] != 0) {
        const int64_t k2 = swapList[pos] / 2, r2 = swapList[pos + 1] / 2; // complex element 2k, 2r
        double g[8], h[8];
        const int64_t gi[4] = {k2, k2 + 1, k2 + half, k2 + half + 1};
        const int64_t hi[4] = {r2, r2 + 1, r2 + half, r2 + half + 1};
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&g[2 * i], &tile[2 * gi[i]], 16);
            std::memcpy(&h[2 * i], &tile[2 * hi[i]], 16);
        }
        // old (t, k, l) at index t*2 + l  ->  new (l, r, t) at index l*2 + t
        const int perm[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&tile[2 * hi[perm[i]]], &g[2 * i], 16);
            std::memcpy(&tile[2 * gi[perm[i]]], &h[2 * i], 16);
        }
        pos += 2;
    }
    for (int32_t back = groups; back > pos; --back) {
        const int64_t k2 = swapList[back] / 2;
        swapComplex(tile, k2 + 1, k2 + half);
    }
}

void fftGatherRows(const double* src, double* dst, int64_t rowStride, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * int64_t(r) * cols, src + 2 * r * rowStride, sizeof(double) * 2 * size_t(cols));
}

void fftScatterRows(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols,
                    int32_t mode) {
    for (int32_t r = 0; r < rows; ++r) {
        double* out = dst + 2 * r * rowStride;
        const double* in = src + 2 * int64_t(r) * cols;
        if (mode == 0) {
            std::memcpy(out, in, sizeof(double) * 2 * size_t(cols));
        } else {
            // split pairs (re a, re b, im a, im b) back to (re a, im a, re b, im b)
            for (int32_t c = 0; c < cols; c += 2) {
                const double ra = in[2 * c], rb = in[2 * c + 1], ia = in[2 * c + 2], ib = in[2 * c + 3];
                out[2 * c] = ra;
                out[2 * c + 1] = ia;
                out[2 * c + 2] = rb;
                out[2 * c + 3] = ib;
            }
        }
    }
}

void fftComplexForwardBlocked(const FftRealSpec* fftSetup, const double* src, double* dst, int32_t m,
                              double* work) {
    const int64_t M = int64_t(1) << m;
    if (dst != src) std::memcpy(dst, src, sizeof(double) * 2 * size_t(M));
    if (m < 19)
        fftBitReverseInPlace(dst, int32_t(M), fftSetup->bitReverseTable);
    else
        tileBitReverse(dst, m, fftSetup->bitReverseTable, work);
    blockedLevel(fftSetup, dst, m, 0, work, fftSetup->scaleForward == 1);
}

void fftComplexInverseBlocked(const FftRealSpec* fftSetup, const double* src, double* dst, int32_t m,
                              double* work) {
    const int64_t M = int64_t(1) << m;
    if (dst != src) std::memcpy(dst, src, sizeof(double) * 2 * size_t(M));
    fftConjugate(dst, M);
    if (m < 19)
        fftBitReverseInPlace(dst, int32_t(M), fftSetup->bitReverseTable);
    else
        tileBitReverse(dst, m, fftSetup->bitReverseTable, work);
    blockedLevel(fftSetup, dst, m, 0, work, fftSetup->scaleInverse == 1);
    fftConjugate(dst, M);
}

int32_t fftScaleVector(double scale, double* data, int64_t count) {
    if (!data) return kFftErrNullPtr;
    if (count < 1) return kFftErrSize;
    if (scale == 1.0) return kFftOk;
    if (scale == 0.0) return fftZeroDoubles(data, count);
    fftScaleArray(scale, data, count);
    return kFftOk;
}

void fftScaleArray(double scale, double* data, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        data[i] *= scale;
}

int32_t fftZeroDoubles(double* data, int64_t count) {
    if (!data) return kFftErrNullPtr;
    if (count <= 0) return kFftErrSize;
    fftZeroBytes(data, count * 8);
    return kFftOk;
}
