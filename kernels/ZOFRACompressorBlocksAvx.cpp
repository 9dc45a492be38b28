// The compressor's block passes for processor level 5: AVX, four samples per vector. The code of
// this file (and only it: the library headers come before the target switch) is compiled for AVX
// without fused multiply-add, so every value rounds exactly as in the baseline set; it runs only
// when the processor and the operating system support AVX. It calls only its own code and the
// intrinsics (the passes and vector helpers have internal linkage).

#include "kernels/ZOFRACompressorBlocks.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx,no-fma")
#endif

#include "kernels/ZOFRACompressorPasses.h"

namespace {

struct VecAvx {
    using T = __m256d;
    static constexpr int W = 4;
    // The release stage steps on a guessed row (see ZOFRABrakkPasses::release).
    static constexpr bool kOverlappedRelease = true;
    static T load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, T v) { _mm256_storeu_pd(p, v); }
    static T set1(double v) { return _mm256_set1_pd(v); }
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
    static T div(T a, T b) { return _mm256_div_pd(a, b); }
    static T sqrt(T a) { return _mm256_sqrt_pd(a); }
    static T min(T a, T b) { return _mm256_min_pd(a, b); }
    static T max(T a, T b) { return _mm256_max_pd(a, b); }
    static T bitAnd(T a, T b) { return _mm256_and_pd(a, b); }
    static T bitAndNot(T a, T b) { return _mm256_andnot_pd(a, b); }
    static T bitOr(T a, T b) { return _mm256_or_pd(a, b); }
    static T less(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
    static T lessEqual(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
    static T equal(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static int mask(T m) { return _mm256_movemask_pd(m); }
    // The four smoothers in two 128-bit halves, (y0, y1) and (y2, y3): one step moves every value
    // towards the one before it (the first towards the input). The values move between halves
    // with an in-lane shuffle of one cycle; a 256-bit form would need a shuffle across the halves
    // on every step, three cycles on the chain that each sample waits for.
    struct Pipe {
        __m128d lo, hi, cLo, cHi;
        Pipe(const double* y, const double* c)
            : lo(_mm_loadu_pd(y)), hi(_mm_loadu_pd(y + 2)), cLo(_mm_loadu_pd(c)), cHi(_mm_loadu_pd(c + 2)) {}
        void step(double x) {
            // x in both lanes, of which the unpack reads the low one: the same (x, y0) as from a
            // zeroed upper lane, without the register form of VEX movq that the compiler emits
            // for that and that valgrind (the instruction counts) cannot decode.
            const __m128d inLo = _mm_unpacklo_pd(_mm_set1_pd(x), lo); // (x, y0)
            const __m128d inHi = _mm_shuffle_pd(lo, hi, 1);           // (y1, y2)
            lo = _mm_add_pd(lo, _mm_mul_pd(_mm_sub_pd(inLo, lo), cLo));
            hi = _mm_add_pd(hi, _mm_mul_pd(_mm_sub_pd(inHi, hi), cHi));
        }
        double last() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)); }
        void store(double* y) const {
            _mm_storeu_pd(y, lo);
            _mm_storeu_pd(y + 2, hi);
        }
    };
    // Two such pipes, A and B, in the two 128-bit halves of 256-bit vectors: lo = (y0, y1) of A and
    // of B, hi = (y2, y3) of A and of B. The shuffles of Pipe stay within each half, so one step of
    // both takes the operations of one, and every value rounds as in Pipe (the same operations on
    // the same operands).
    struct PipePair {
        __m256d lo, hi, cLo, cHi;
        static __m256d halves(const double* a, const double* b) {
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(b), 1);
        }
        PipePair(const double* ya, const double* ca, const double* yb, const double* cb)
            : lo(halves(ya, yb)), hi(halves(ya + 2, yb + 2)), cLo(halves(ca, cb)),
              cHi(halves(ca + 2, cb + 2)) {}
        void step(double xa, double xb) {
            const __m256d x = _mm256_setr_pd(xa, xa, xb, xb);
            const __m256d inLo = _mm256_unpacklo_pd(x, lo);      // (xa, y0 of A | xb, y0 of B)
            const __m256d inHi = _mm256_shuffle_pd(lo, hi, 0x5); // (y1, y2 of A | y1, y2 of B)
            lo = _mm256_add_pd(lo, _mm256_mul_pd(_mm256_sub_pd(inLo, lo), cLo));
            hi = _mm256_add_pd(hi, _mm256_mul_pd(_mm256_sub_pd(inHi, hi), cHi));
        }
        double lastA() const {
            return _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_castpd256_pd128(hi), _mm256_castpd256_pd128(hi)));
        }
        double lastB() const {
            const __m128d h = _mm256_extractf128_pd(hi, 1);
            return _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
        }
        void store(double* ya, double* yb) const {
            _mm_storeu_pd(ya, _mm256_castpd256_pd128(lo));
            _mm_storeu_pd(ya + 2, _mm256_castpd256_pd128(hi));
            _mm_storeu_pd(yb, _mm256_extractf128_pd(lo, 1));
            _mm_storeu_pd(yb + 2, _mm256_extractf128_pd(hi, 1));
        }
    };
    // 1 when every in[i] has the bits of in[0]: the differences of the bits (exclusive or) of
    // sixteen samples at a time, tested for all zero, stopping at the first stretch that differs.
    static int32_t allSameBits(const double* in, int32_t n) {
        const __m256d first = _mm256_broadcast_sd(in);
        auto differs = [&](int32_t i) { return _mm256_xor_pd(_mm256_loadu_pd(in + i), first); };
        auto zero = [](__m256d d) {
            return _mm256_testz_si256(_mm256_castpd_si256(d), _mm256_castpd_si256(d));
        };
        int32_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (!zero(_mm256_or_pd(_mm256_or_pd(differs(i), differs(i + 4)),
                                   _mm256_or_pd(differs(i + 8), differs(i + 12)))))
                return 0;
        for (; i + 4 <= n; i += 4)
            if (!zero(differs(i))) return 0;
        for (; i < n; ++i)
            if (std::memcmp(in + i, in, sizeof(double)) != 0) return 0;
        return 1;
    }
    // The integer steps of the baseline on each 128-bit half (AVX has no 256-bit integer forms).
    static void splitHalf(__m128i ix, __m128i& z, __m128i& k) {
        const __m128i tmp = _mm_sub_epi64(ix, _mm_set1_epi64x(0x3fe6a09e667f3bcdLL));
        k = _mm_srli_epi64(tmp, 52);
        z = _mm_sub_epi64(ix,
                          _mm_and_si128(tmp, _mm_set1_epi64x(static_cast<long long>(0xfff0000000000000ULL))));
    }
    static void splitExponent(T y, T& z, T& k) {
        __m128i zLo, zHi, kLo, kHi;
        splitHalf(_mm_castpd_si128(_mm256_castpd256_pd128(y)), zLo, kLo);
        splitHalf(_mm_castpd_si128(_mm256_extractf128_pd(y, 1)), zHi, kHi);
        z = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_castsi128_pd(zLo)), _mm_castsi128_pd(zHi), 1);
        const T kq =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_castsi128_pd(kLo)), _mm_castsi128_pd(kHi), 1);
        const T magic = _mm256_set1_pd(4503599627370496.0);
        k = _mm256_sub_pd(_mm256_or_pd(kq, magic), magic);
    }
    // As the baseline's: the biased exponents of the four lanes as doubles, and the entries their
    // mantissas pick, with the upper halves of the lanes in one 128-bit integer vector.
    static void exponentAndRow(T y, const double* rows, T& exponent, T& logarithm) {
        const __m128i high = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(y)),
                                                             _mm_castpd_ps(_mm256_extractf128_pd(y, 1)),
                                                             _MM_SHUFFLE(3, 1, 3, 1)));
        exponent = _mm256_cvtepi32_pd(_mm_srli_epi32(high, 20));
        const __m128i j = _mm_and_si128(_mm_srli_epi32(high, 13), _mm_set1_epi32(127));
        auto pair = [&](int32_t lo, int32_t hi) { return _mm_loadh_pd(_mm_load_sd(&rows[lo]), &rows[hi]); };
        logarithm =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(_mm_cvtsi128_si32(j), _mm_extract_epi16(j, 2))),
                                 pair(_mm_extract_epi16(j, 4), _mm_extract_epi16(j, 6)), 1);
    }
};

} // namespace

extern const ZOFRABrakkBlocks kZOFRABrakkBlocksAvx;
const ZOFRABrakkBlocks kZOFRABrakkBlocksAvx = ZOFRABrakkPasses<VecAvx>::table();

#if defined(__clang__)
#pragma clang attribute pop
#endif
