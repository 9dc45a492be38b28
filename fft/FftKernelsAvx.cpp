// The hot loops of the FFT engine and the spectrum products for processor level 5: AVX, four
// positions per vector. This file alone is compiled with AVX (and without fused multiply-add, so that
// every value is rounded exactly as at level 0); nothing here runs unless the processor and the
// operating system support AVX. It calls no inline function shared with other files (the linker could
// otherwise keep this file's AVX copy for everyone), only its own code and the intrinsics.

#include "fft/FftInternal.h"

#include <immintrin.h>

namespace {

struct Vec {
    using T = __m256d;
    static constexpr int W = 4;
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
    static T set1(double v) { return _mm256_set1_pd(v); }
    static T zero() { return _mm256_setzero_pd(); }
    static T join(const double* lo, const double* hi) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
    }
    static void loadSplit(const double* p, int64_t stride, T& re, T& im) {
        re = join(p, p + stride);
        im = join(p + 2, p + stride + 2);
    }
    // Split layout of width 4: four real parts, then four imaginary parts.
    static void loadNative(const double* p, T& re, T& im) {
        re = _mm256_loadu_pd(p);
        im = _mm256_loadu_pd(p + 4);
    }
    static void storeNative(double* p, T re, T im) {
        _mm256_storeu_pd(p, re);
        _mm256_storeu_pd(p + 4, im);
    }
    static void loadLanes(const double* const* addr, T& re, T& im) {
        const T a = join(addr[0], addr[2]), b = join(addr[1], addr[3]);
        re = _mm256_unpacklo_pd(a, b);
        im = _mm256_unpackhi_pd(a, b);
    }
    static void storeLanes(double* const* addr, T re, T im) {
        const T lo = _mm256_unpacklo_pd(re, im), hi = _mm256_unpackhi_pd(re, im);
        _mm_storeu_pd(addr[0], _mm256_castpd256_pd128(lo));
        _mm_storeu_pd(addr[1], _mm256_castpd256_pd128(hi));
        _mm_storeu_pd(addr[2], _mm256_extractf128_pd(lo, 1));
        _mm_storeu_pd(addr[3], _mm256_extractf128_pd(hi, 1));
    }
    // Four consecutive interleaved values: two full loads, then the lanes sorted across the halves.
    static void loadRun(const double* p, T& re, T& im) {
        const T a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4); // (v0 v1) (v2 v3)
        const T lo = _mm256_permute2f128_pd(a, b, 0x20), hi = _mm256_permute2f128_pd(a, b, 0x31);
        re = _mm256_unpacklo_pd(lo, hi);
        im = _mm256_unpackhi_pd(lo, hi);
    }
    static void storeRun(double* p, T re, T im) {
        const T lo = _mm256_unpacklo_pd(re, im), hi = _mm256_unpackhi_pd(re, im); // (v0 v2) (v1 v3)
        _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    // The same with the lanes in descending order: lane l at p + 2 (3 - l).
    static void loadRunReversed(const double* p, T& re, T& im) {
        const T a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4); // (v0 v1) (v2 v3)
        const T x = _mm256_permute2f128_pd(b, a, 0x31),
                y = _mm256_permute2f128_pd(b, a, 0x20); // (v3 v1) (v2 v0)
        re = _mm256_unpacklo_pd(x, y);
        im = _mm256_unpackhi_pd(x, y);
    }
    static void storeRunReversed(double* p, T re, T im) {
        const T lo = _mm256_unpacklo_pd(re, im), hi = _mm256_unpackhi_pd(re, im); // (w0 w2) (w1 w3)
        _mm256_storeu_pd(p, _mm256_permute2f128_pd(hi, lo, 0x31));                // (w3 w2)
        _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(hi, lo, 0x20));            // (w1 w0)
    }
    // Lane l of v[0..3] as four consecutive doubles at out[l]: a 4 x 4 transpose.
    static void transpose4(const T* v, T* out) {
        const T t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
        const T t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
        out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    static void storeTransposed(double* const* addr, const T* re, const T* im) {
        T r[4], i[4];
        transpose4(re, r);
        transpose4(im, i);
        for (int l = 0; l < 4; ++l) {
            _mm256_storeu_pd(addr[l], r[l]);
            _mm256_storeu_pd(addr[l] + 4, i[l]);
        }
    }
};

} // namespace

#include "fft/FftPasses.h"

const FftKernelSet fftKernelsL5 = kKernelSet;

// ---- spectrum products ---------------------------------------------------------------------------
// Two complex values per vector, (re, im) interleaved. addsub gives (p.re - q.re, p.im + q.im), so
// every value takes the operations of the level-0 formulas in the same order.

namespace {

template <bool Accumulate> void multiplyLoop(const double* a, const double* b, double* d, int32_t n) {
    int32_t k = 0;
    for (; k + 1 < n; k += 2) {
        const __m256d x = _mm256_loadu_pd(a + 2 * k);
        const __m256d y = _mm256_loadu_pd(b + 2 * k);
        const __m256d yr = _mm256_movedup_pd(y);      // br br
        const __m256d yi = _mm256_permute_pd(y, 0xF); // bi bi
        const __m256d xs = _mm256_permute_pd(x, 0x5); // ai ar
        __m256d p = _mm256_mul_pd(x, yr);             // ar br, ai br
        if (Accumulate) p = _mm256_add_pd(p, _mm256_loadu_pd(d + 2 * k));
        const __m256d q = _mm256_mul_pd(xs, yi); // ai bi, ar bi
        _mm256_storeu_pd(d + 2 * k, _mm256_addsub_pd(p, q));
    }
    if (k < n) {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        if (Accumulate) {
            const double dr = d[2 * k], di = d[2 * k + 1];
            d[2 * k] = (ar * br + dr) - ai * bi;
            d[2 * k + 1] = (ai * br + di) + ar * bi;
        } else {
            d[2 * k] = ar * br - ai * bi;
            d[2 * k + 1] = ai * br + ar * bi;
        }
    }
}

} // namespace

int32_t fftComplexMultiplyL5(const double* src1, const double* src2, double* dst, int32_t n) {
    if (!src1 || !src2 || !dst) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    multiplyLoop<false>(src1, src2, dst, n);
    return kFftOk;
}

int32_t fftComplexMultiplyAddL5(const double* src1, const double* src2, double* dst, int32_t n) {
    if (!src1 || !src2 || !dst) return kFftErrNullPtr;
    if (n <= 0) return kFftErrSize;
    multiplyLoop<true>(src1, src2, dst, n);
    return kFftOk;
}
