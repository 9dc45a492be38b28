// The hot loops of the FFT engine, written once over a vector type and compiled once per processor
// level: FftKernelsSse2.cpp (level 0) and FftKernelsAvx.cpp (level 5) each define a vector type `Vec`
// and include this file, which turns it into that level's FftKernelSet.
//
// Every routine computes each value with the same operations in the same order whatever the vector
// width, and no multiply is fused with an add, so every level gives the same bits as level 0. A
// vector holds one double of W neighbouring positions (W = 2 or 4): the positions a pass handles in
// one step, or the groups of a first pass.
//
// Layouts: "interleaved" is (re, im) per complex value; "split" stores each block of W neighbouring
// values as their W real parts, then their W imaginary parts (at W = 2 the split-pair layout of the
// tables). The passes keep their data in the split layout of their own width, so W positions need two
// plain vector loads and no shuffles; the twiddle tables are in split-pair layout at every level.
//
// The inverse (conjugate) form of a routine is the forward routine with the real and imaginary parts
// exchanged on every load and store: swap(F(swap(z))) = conj(F(conj(z))) for any F built from
// additions and products by stored constants, so the mirror image needs no code of its own.
//
// The vector type supplies:
//   T, W, add, sub, mul, set1, zero
//   loadSplit(p, stride, re, im)   W positions of split-pair tables; stride = doubles between pairs
//   loadNative(p, re, im)          one block of W positions in the split layout of width W
//   storeNative(p, re, im)
//   loadLanes(addr, re, im)        lane l from the interleaved complex value at addr[l]
//   storeLanes(addr, re, im)       lane l to the interleaved complex value at addr[l]
//   loadRun(p, re, im), storeRun(p, re, im)   W consecutive interleaved complex values at p
//   loadRunReversed(p, re, im), storeRunReversed(p, re, im)   the same with lane l at p + 2 (W-1-l)
//   storeTransposed(addr, re[W], im[W])  lane l of the W values as one split block at addr[l]
//
// This file has no include guard on purpose and puts everything in an anonymous namespace: each
// including translation unit gets its own copy compiled for its own instruction set.

#include <cstdint>

namespace {

using T = Vec::T;
constexpr int W = Vec::W;

// sqrt(1/2) inside the radix-8 butterflies of the passes and leaves, one unit in the last place
// below the nearest double; the 32-point kernel and the outer (column) passes of the blocked plan use
// the nearest double.
constexpr double kPassHalf = 0.70710678118654746;
constexpr double kNearestHalf = 0.70710678118654757;

struct Cx {
    T re, im;
};

[[gnu::always_inline]] inline Cx operator+(Cx a, Cx b) {
    return {Vec::add(a.re, b.re), Vec::add(a.im, b.im)};
}
[[gnu::always_inline]] inline Cx operator-(Cx a, Cx b) {
    return {Vec::sub(a.re, b.re), Vec::sub(a.im, b.im)};
}

// x * w = (xr wr - xi wi, xi wr + xr wi)
[[gnu::always_inline]] inline Cx cmul(Cx x, Cx w) {
    return {Vec::sub(Vec::mul(x.re, w.re), Vec::mul(x.im, w.im)),
            Vec::add(Vec::mul(x.im, w.re), Vec::mul(x.re, w.im))};
}

template <bool Swap> [[gnu::always_inline]] inline Cx loadData(const double* p) {
    T re, im;
    Vec::loadNative(p, re, im);
    return Swap ? Cx{im, re} : Cx{re, im};
}
template <bool Swap> [[gnu::always_inline]] inline void storeData(double* p, Cx c) {
    if (Swap)
        Vec::storeNative(p, c.im, c.re);
    else
        Vec::storeNative(p, c.re, c.im);
}
[[gnu::always_inline]] inline Cx loadTwiddle(const double* p, int64_t stride) {
    Cx w;
    Vec::loadSplit(p, stride, w.re, w.im);
    return w;
}
template <bool Swap> [[gnu::always_inline]] inline Cx loadLanes(const double* const* addr) {
    T re, im;
    Vec::loadLanes(addr, re, im);
    return Swap ? Cx{im, re} : Cx{re, im};
}
template <bool Swap> [[gnu::always_inline]] inline Cx loadRun(const double* p) {
    T re, im;
    Vec::loadRun(p, re, im);
    return Swap ? Cx{im, re} : Cx{re, im};
}
template <bool Swap> [[gnu::always_inline]] inline void storeRun(double* p, Cx c) {
    if (Swap)
        Vec::storeRun(p, c.im, c.re);
    else
        Vec::storeRun(p, c.re, c.im);
}
// The mirrors M - k - l of a step of the real stages: W consecutive values in descending order.
[[gnu::always_inline]] inline Cx loadMirrors(const double* last) {
    Cx c;
    Vec::loadRunReversed(last, c.re, c.im);
    return c;
}
[[gnu::always_inline]] inline void storeMirrors(double* last, Cx c) {
    Vec::storeRunReversed(last, c.re, c.im);
}
template <bool Swap> [[gnu::always_inline]] inline void storeLanes(double* const* addr, Cx c) {
    if (Swap)
        Vec::storeLanes(addr, c.im, c.re);
    else
        Vec::storeLanes(addr, c.re, c.im);
}
// Values c[0..W-1], one lane per group: lane l's W values become one split block at addr[l].
template <bool Swap> [[gnu::always_inline]] inline void storeTransposed(double* const* addr, const Cx* c) {
    T re[W], im[W];
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) {
        re[i] = Swap ? c[i].im : c[i].re;
        im[i] = Swap ? c[i].re : c[i].im;
    }
    Vec::storeTransposed(addr, re, im);
}

// Natural-order 4-point forward DFT in place: y_q = sum c_k (-i)^(kq).
[[gnu::always_inline]] inline void dft4(Cx& c0, Cx& c1, Cx& c2, Cx& c3) {
    const Cx s0 = c0 + c2, d0 = c0 - c2;
    const Cx s1 = c1 + c3, d1 = c1 - c3;
    c0 = s0 + s1;
    c2 = s0 - s1;
    // d0 -+ i d1
    c1 = {Vec::add(d0.re, d1.im), Vec::sub(d0.im, d1.re)};
    c3 = {Vec::sub(d0.re, d1.im), Vec::add(d0.im, d1.re)};
}

// Natural-order 8-point forward DFT in place; `half` is sqrt(1/2) as the caller rounds it.
[[gnu::always_inline]] inline void dft8(Cx* c, T half) {
    Cx e0 = c[0], e1 = c[2], e2 = c[4], e3 = c[6];
    Cx o0 = c[1], o1 = c[3], o2 = c[5], o3 = c[7];
    dft4(e0, e1, e2, e3);
    dft4(o0, o1, o2, o3);
    // Odd half rotated by W8^q = e^(-i pi q / 4).
    const Cx r1 = {Vec::mul(half, Vec::add(o1.re, o1.im)), Vec::mul(half, Vec::sub(o1.im, o1.re))};
    const Cx r3 = {Vec::mul(half, Vec::sub(o3.im, o3.re)),
                   Vec::sub(Vec::zero(), Vec::mul(half, Vec::add(o3.re, o3.im)))};
    c[0] = e0 + o0;
    c[4] = e0 - o0;
    c[1] = e1 + r1;
    c[5] = e1 - r1;
    // e2 -+ i o2
    c[2] = {Vec::add(e2.re, o2.im), Vec::sub(e2.im, o2.re)};
    c[6] = {Vec::sub(e2.re, o2.im), Vec::add(e2.im, o2.re)};
    c[3] = e3 + r3;
    c[7] = e3 - r3;
}

template <int R> [[gnu::always_inline]] inline void dftR(Cx* c, T half) {
    if constexpr (R == 4)
        dft4(c[0], c[1], c[2], c[3]);
    else
        dft8(c, half);
}

template <int R> constexpr int revR(int p) {
    return R == 4 ? ((p & 1) << 1 | p >> 1) : ((p & 1) << 2 | (p & 2) | p >> 2);
}

// One radix-R pass of span L = R * a over `total` values in split layout: for every position j
// of a group, the input at offset p * a is rotated by W_L^(rev(p) j), then a natural-order R-point
// DFT follows. Twiddles per position pair (j, j+1): for k = 1..R-1 the split pair of W_L^(kj),
// W_L^(k(j+1)). Interleaved writes the result interleaved (the last pass of a transform). src may
// equal dst.
template <int R, bool Swap, bool Interleaved>
void radixPass(const double* src, double* dst, int64_t total, int64_t a, const double* tw, double halfValue) {
    const T half = Vec::set1(halfValue);
    constexpr int64_t record = 4 * (R - 1);
    for (int64_t base = 0; base < total; base += R * a) {
        const double* s0 = src + 2 * base;
        double* d0 = dst + 2 * base;
        for (int64_t j = 0; j < a; j += W) {
            const double* t = tw + (j >> 1) * record;
            Cx c[R];
            c[0] = loadData<Swap>(s0 + 2 * j);
#pragma GCC unroll 8
            for (int p = 1; p < R; ++p) {
                const int k = revR<R>(p);
                c[k] = cmul(loadData<Swap>(s0 + 2 * (p * a + j)), loadTwiddle(t + 4 * (k - 1), record));
            }
            dftR<R>(c, half);
#pragma GCC unroll 8
            for (int q = 0; q < R; ++q) {
                double* out = d0 + 2 * (q * a + j);
                if constexpr (Interleaved) {
                    storeRun<Swap>(out, c[q]);
                } else {
                    storeData<Swap>(out, c[q]);
                }
            }
        }
    }
}

// One step of a first pass, W groups: lane l's R inputs start at in[l], `step` doubles apart, and
// enter the DFT in natural order or (Reversed) in bit-reversed order of their residues; the R outputs
// of lane l go to out[l] in split layout.
template <int R, bool Swap, bool Reversed>
[[gnu::always_inline]] inline void firstPassStep(const double* const* in, int64_t step, double* const* out,
                                                 T half) {
    Cx c[R];
#pragma GCC unroll 8
    for (int p = 0; p < R; ++p) {
        const double* addr[W];
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l)
            addr[l] = in[l] + p * step;
        c[Reversed ? revR<R>(p) : p] = loadLanes<Swap>(addr);
    }
    dftR<R>(c, half);
#pragma GCC unroll 4
    for (int q = 0; q < R; q += W) {
        double* addr[W];
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l)
            addr[l] = out[l] + 2 * q;
        storeTransposed<Swap>(addr, c + q);
    }
}

// First pass of a transform of M points, folded with the bit reversal: group g (R outputs, split
// layout in work) is the natural-order R-point DFT of the interleaved inputs x[r + j M/R], where
// r = rev(2g) for radix 8 and rev(g) for radix 4 (b = log2(M) - 2 bits; the table holds 2 rev(i)).
// A step takes the W groups whose r are consecutive, so that every input cache line is read once:
// with r0 a multiple of 4, rev(r0 + l) = rev(r0) + (l & 1) 2^(b-1) + (l >> 1) 2^(b-2), so the groups
// are g0, g0 + G/2, g0 + G/4, g0 + 3G/4 (G = M/R groups).
template <int R, bool Swap>
void firstPassReversed(const double* src, double* work, int32_t M, const int32_t* reverse, double halfValue) {
    const T half = Vec::set1(halfValue);
    const int32_t groups = M / R;
    for (int32_t r0 = 0; r0 < groups; r0 += W) {
        const int32_t g0 = R == 8 ? reverse[r0] / 4 : reverse[r0] / 2;
        const double* in[W];
        double* out[W];
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l) {
            in[l] = src + 2 * (r0 + l);
            out[l] = work + 2 * R * (g0 + (l & 1) * (groups / 2) + (l >> 1) * (groups / 4));
        }
        firstPassStep<R, Swap, false>(in, 2 * int64_t(M / R), out, half);
    }
}

// First pass of a leaf: each R consecutive interleaved values are the inputs of one DFT in
// bit-reversed order of their residues; the outputs replace them in split layout.
template <int R, bool Swap> void firstPassContiguous(double* data, int64_t total, double halfValue) {
    const T half = Vec::set1(halfValue);
    for (int64_t base = 0; base < total; base += R * W) {
        double* group[W];
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l)
            group[l] = data + 2 * (base + R * l);
        firstPassStep<R, Swap, true>(group, 2, group, half);
    }
}

template <bool Swap>
void passRun(int32_t R, const double* src, double* dst, int64_t total, int64_t a, const double* tw,
             bool interleaved, double half) {
    if (R == 8) {
        if (interleaved)
            radixPass<8, Swap, true>(src, dst, total, a, tw, half);
        else
            radixPass<8, Swap, false>(src, dst, total, a, tw, half);
    } else {
        if (interleaved)
            radixPass<4, Swap, true>(src, dst, total, a, tw, half);
        else
            radixPass<4, Swap, false>(src, dst, total, a, tw, half);
    }
}

int32_t log2Of(int64_t n) {
    int32_t m = 0;
    while ((int64_t(1) << m) < n)
        ++m;
    return m;
}

// Complex transform of M = 2^m points (m = 5..14), interleaved natural order in and out; the first
// pass reads src into the work buffer, the last writes dst (which may be src).
template <bool Swap>
void complexTransform(const double* src, double* dst, int32_t M, const double* tw, const int32_t* reverse,
                      double* work, double half) {
    int32_t radices[8];
    const int32_t passes = fftPassPlan(log2Of(M), radices);
    if (radices[0] == 8)
        firstPassReversed<8, Swap>(src, work, M, reverse, half);
    else
        firstPassReversed<4, Swap>(src, work, M, reverse, half);
    int64_t span = radices[0];
    for (int32_t p = 1; p < passes; ++p) {
        const int32_t R = radices[p];
        const bool last = p == passes - 1;
        passRun<Swap>(R, work, last ? dst : work, M, span, tw, last, half);
        tw += 2 * span * (R - 1);
        span *= R;
    }
}

// Leaf of the blocked transform: C points in bit-reversed order, interleaved in, split out.
template <bool Swap> void leafTransform(double* block, int32_t C, const double* tw) {
    int32_t radices[8];
    const int32_t passes = fftPassPlan(log2Of(C), radices);
    if (radices[0] == 8)
        firstPassContiguous<8, Swap>(block, C, kPassHalf);
    else
        firstPassContiguous<4, Swap>(block, C, kPassHalf);
    int64_t span = radices[0];
    for (int32_t p = 1; p < passes; ++p) {
        const int32_t R = radices[p];
        passRun<Swap>(R, block, block, C, span, tw, false, kPassHalf);
        tw += 2 * span * (R - 1);
        span *= R;
    }
}

// Last radix-4 outer pass (one group of width t): twiddles stored for the first half of the positions
// only, w_j = W_L^j and e_j = W_L^(2j); the second half derives them: e = -i e_h and
// w = e^(-i pi/4) w_h = sqrt(1/2) ((a + b) + i (b - a)).
template <bool Swap> void lastRadix4Pass(double* strip, int64_t t, const double* tw) {
    const T half = Vec::set1(kNearestHalf);
    for (int64_t j = 0; j < t; j += W) {
        const bool upper = j >= t / 2;
        const int64_t h = upper ? j - t / 2 : j;
        const double* rec = tw + (h >> 1) * 8;
        Cx w = loadTwiddle(rec, 8);
        Cx e = loadTwiddle(rec + 4, 8);
        if (upper) {
            w = {Vec::mul(half, Vec::add(w.re, w.im)), Vec::mul(half, Vec::sub(w.im, w.re))};
            e = {e.im, Vec::sub(Vec::zero(), e.re)};
        }
        double* x0 = strip + 2 * j;
        double* x1 = strip + 2 * (j + t);
        double* x2 = strip + 2 * (j + 2 * t);
        double* x3 = strip + 2 * (j + 3 * t);
        const Cx u = cmul(loadData<Swap>(x1), e);
        const Cx m = cmul(loadData<Swap>(x3), e);
        const Cx c2 = loadData<Swap>(x2);
        const Cx v = c2 + m, p = c2 - m;
        const Cx wv = cmul(v, w), wp = cmul(p, w);
        const Cx c0 = loadData<Swap>(x0);
        const Cx a = c0 + u, b = c0 - u;
        storeData<Swap>(x0, a + wv);
        storeData<Swap>(x2, a - wv);
        // b -+ i wp
        storeData<Swap>(x1, Cx{Vec::add(b.re, wp.im), Vec::sub(b.im, wp.re)});
        storeData<Swap>(x3, Cx{Vec::sub(b.re, wp.im), Vec::add(b.im, wp.re)});
    }
}

template <bool Swap>
void columnPass(double* strip, int64_t width, int64_t groups, const double* table, int32_t R) {
    if (R == 8)
        radixPass<8, Swap, false>(strip, strip, groups * 8 * width, width, table, kNearestHalf);
    else if (groups == 1)
        lastRadix4Pass<Swap>(strip, width, table);
    else
        radixPass<4, Swap, false>(strip, strip, groups * 4 * width, width, table, kPassHalf);
}

// Copies rows of `cols` values from the split layout of a strip back to interleaved rows of a strided
// array (the last step of the outermost blocked level).
void interleaveRows(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r) {
        double* out = dst + 2 * r * rowStride;
        const double* in = src + 2 * int64_t(r) * cols;
        for (int32_t c = 0; c < cols; c += W) {
            storeRun<false>(out + 2 * c, loadData<false>(in + 2 * c));
        }
    }
}

// ---- the 32-point kernel: the transform above with its own constant tables ----------------------

struct Tables32 {
    int32_t reverse[9];
    double twiddles[48];
};
// Plan 8, 4: the bit-reversal table of 2^(5-2) entries, then the radix-4 pass of span 32.
consteval Tables32 makeTables32() {
    Tables32 t{};
    for (int i = 0; i < 8; ++i)
        t.reverse[i] = 2 * ((i & 1) << 2 | (i & 2) | i >> 2);
    t.reverse[8] = 0;
    int n = 0;
    for (int j = 0; j < 8; j += 2)
        for (int k = 1; k < 4; ++k) {
            t.twiddles[n++] = fftCos32(k * j);
            t.twiddles[n++] = fftCos32(k * (j + 1));
            t.twiddles[n++] = fftMinusSin32(k * j);
            t.twiddles[n++] = fftMinusSin32(k * (j + 1));
        }
    return t;
}
constexpr Tables32 kTables32 = makeTables32();

// The work area on the stack keeps at least 512 bytes (its own size and the data's) away from the
// data modulo 4 KiB: loads from one and stores to the other at the same address bits within a page
// would otherwise wait on each other, which made this kernel two to three times slower at some stack
// positions.
template <bool Swap> void complex32(const double* src, double* dst) {
    alignas(64) double area[192];
    const uintptr_t apart = (reinterpret_cast<uintptr_t>(area) - reinterpret_cast<uintptr_t>(src)) & 4095;
    double* work = apart < 512 || apart > 4096 - 512 ? area + 128 : area;
    complexTransform<Swap>(src, dst, 32, kTables32.twiddles, kTables32.reverse, work, kNearestHalf);
}

// ---- real stages (below 2^18 points) ------------------------------------------------------------

// Forward post-processing, W bins k and their mirrors M - k per step; the element M/2 is its own
// mirror and is written twice, the mirror's value last.
void forwardPost(double* data, int32_t M, const double* table) {
    for (int32_t k = 1; k <= M / 2; k += W) {
        double* mirrors = data + 2 * (M - k - (W - 1));
        const Cx A = loadRun<false>(data + 2 * k); // a + i b
        const Cx B = loadMirrors(mirrors);         // c + i d
        const Cx lh = loadTwiddle(table + 2 * (k - 1), 4);
        const T l = lh.re, h = lh.im;
        const T bd = Vec::add(A.im, B.im), ac = Vec::sub(A.re, B.re);
        const T w = Vec::add(Vec::mul(l, bd), Vec::mul(h, ac));
        const T t = Vec::sub(Vec::mul(h, bd), Vec::mul(l, ac));
        storeRun<false>(data + 2 * k, Cx{Vec::add(B.re, w), Vec::sub(t, B.im)});
        storeMirrors(mirrors, Cx{Vec::sub(A.re, w), Vec::sub(t, A.im)});
    }
}

// Inverse pre-processing: dst[k] = (X[k] + conj X[M-k]) + i e^(i theta_k) (X[k] - conj X[M-k]) and
// its mirror, W bins per step; every element of a step is read before any is written.
void inversePre(const double* src, double* dst, int32_t M, const double* table) {
    for (int32_t k = 1; k <= M / 2; k += W) {
        const int32_t mirrors = 2 * (M - k - (W - 1));
        const Cx X = loadRun<false>(src + 2 * k);
        const Cx Y = loadMirrors(src + mirrors);
        const Cx cs = loadTwiddle(table + 2 * (k - 1), 4);
        const T c = cs.re, ns = cs.im;
        const T Sr = Vec::add(X.re, Y.re), Dr = Vec::sub(X.re, Y.re);
        const T Si = Vec::sub(X.im, Y.im), Di = Vec::add(X.im, Y.im);
        const T a = Vec::sub(Vec::mul(ns, Dr), Vec::mul(c, Di));
        const T b = Vec::add(Vec::mul(c, Dr), Vec::mul(ns, Di));
        storeRun<false>(dst + 2 * k, Cx{Vec::add(Sr, a), Vec::add(b, Si)});
        storeMirrors(dst + mirrors, Cx{Vec::sub(Sr, a), Vec::sub(b, Si)});
    }
}

// ---- the kernel set ------------------------------------------------------------------------------

void kernelComplexTransform(const double* src, double* dst, int32_t M, const double* tw,
                            const int32_t* reverse, double* work, int32_t inverse) {
    if (inverse)
        complexTransform<true>(src, dst, M, tw, reverse, work, kPassHalf);
    else
        complexTransform<false>(src, dst, M, tw, reverse, work, kPassHalf);
}

void kernelComplex32(const double* src, double* dst, int32_t inverse) {
    if (inverse)
        complex32<true>(src, dst);
    else
        complex32<false>(src, dst);
}

void kernelLeaf(double* block, int32_t C, const double* tw, int32_t inverse) {
    if (inverse)
        leafTransform<true>(block, C, tw);
    else
        leafTransform<false>(block, C, tw);
}

void kernelColumnPass(double* strip, int64_t width, int64_t groups, const double* table, int32_t radix,
                      int32_t inverse) {
    if (inverse)
        columnPass<true>(strip, width, groups, table, radix);
    else
        columnPass<false>(strip, width, groups, table, radix);
}

constexpr FftKernelSet kKernelSet = {kernelComplexTransform, kernelComplex32, kernelLeaf, kernelColumnPass,
                                     interleaveRows,         forwardPost,     inversePre};

} // namespace
