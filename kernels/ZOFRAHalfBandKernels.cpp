#include "kernels/ZOFRAHalfBandKernels.h"

#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

template <int K> void initHalfBand(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRAHalfBandState<K>>(call, 0);
    const double* coefficients = ZOFRAArg<const double>(call, 1);
    for (int k = 0; k < K; ++k) {
        s->a[k] = coefficients[k];
        s->b[k] = coefficients[K + k];
    }
    for (int k = 0; k <= K; ++k) {
        for (int j = 0; j < 2; ++j) {
            s->historyA[k][j] = 0.0;
            s->historyB[k][j] = 0.0;
        }
    }
}

// A non-finite sample enters as 0, so that it cannot latch the histories: |x| <= DBL_MAX fails
// for infinities and NaN, and the mask keeps the finite values bit for bit.
inline __m128d finiteOrZero(__m128d x) {
    const __m128d magnitude = _mm_set1_pd(-0.0);
    const __m128d largest = _mm_set1_pd(1.7976931348623157e308);
    return _mm_and_pd(x, _mm_cmple_pd(_mm_andnot_pd(magnitude, x), largest));
}

// One sample through one chain, for a block that does not split into whole pairs. Each section:
// y[n] = (v[n] - y[n-2]) * c + v[n-2], the same expression the paired loop evaluates per lane.
template <int K> inline double stepChain(const double* c, double (*history)[2], double x) {
    double v = x;
    for (int k = 1; k <= K; ++k) {
        const double y = (v - history[k][0]) * c[k - 1] + history[k - 1][0];
        history[k - 1][0] = history[k - 1][1];
        history[k - 1][1] = v;
        v = y;
    }
    history[K][0] = history[K][1];
    history[K][1] = v;
    return v;
}

// How a block's pairs can be run: with every odd sample +0 (its exact bits) and so the odd-lane
// history of both chains (the newer value of every level), the input of an interpolation by two
// with zeros stuffed between the samples, the odd lanes only ever see +0 and stay +0 (a difference
// of zeros is +0, its product with a coefficient +0 or -0, and +0 plus either is +0), so they need
// not be computed; where, besides, every even sample is finite, none needs the check. The wide
// forms also tell a full block whose samples are all finite.
enum class PairsForm { Full, FullFinite, ZeroStuffed, ZeroStuffedFinite };

// Whether the odd-lane history of both chains is +0.
template <int K> bool oddHistoryZero(const ZOFRAHalfBandState<K>* s) {
    uint64_t bits = 0;
    for (int k = 0; k <= K; ++k) {
        uint64_t a, b;
        std::memcpy(&a, &s->historyA[k][1], sizeof(a));
        std::memcpy(&b, &s->historyB[k][1], sizeof(b));
        bits |= a | b;
    }
    return bits == 0;
}

template <int K> PairsForm pairsForm(const ZOFRAHalfBandState<K>* s, const double* in, int32_t pairs) {
    if (!oddHistoryZero(s)) return PairsForm::Full;
    // A stretch at a time, so that an ordinary signal is told apart after its first samples. The
    // even samples are finite where their products with 0 sum to 0 (an infinity or NaN gives NaN).
    constexpr int32_t kStretch = 16;
    const __m128i odd = _mm_set_epi64x(-1, 0);
    const __m128d zero = _mm_setzero_pd();
    __m128d products = zero;
    for (int32_t start = 0; start < pairs; start += kStretch) {
        const int32_t end = std::min(pairs, start + kStretch);
        __m128d any = zero;
#pragma GCC unroll 4
        for (int32_t p = start; p < end; ++p) {
            const __m128d x = _mm_loadu_pd(in + 2 * p);
            any = _mm_or_pd(any, x);
            products = _mm_add_pd(products, _mm_mul_pd(x, zero));
        }
        const __m128i oddBits = _mm_and_si128(_mm_castpd_si128(any), odd);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(oddBits, _mm_setzero_si128())) != 0xFFFF)
            return PairsForm::Full;
    }
    return (_mm_movemask_pd(_mm_cmpeq_pd(products, zero)) & 1) ? PairsForm::ZeroStuffedFinite
                                                               : PairsForm::ZeroStuffed;
}

// The same at processor level 5, two pairs per step (for the blocks that may be zero-stuffed, and
// those filtered in place; `oddZero`: the odd-lane history is +0); a block that is not
// zero-stuffed is scanned on for finiteness, so that the full form can leave out the per-sample
// check. Finiteness is read from the lanes' sums, one operation per four samples: an infinity or
// NaN makes its lane's sum infinite or NaN, and a sum of finite samples that overflows only sends
// the block to the checked form, which gives the same bits. A zero-stuffed block is told finite
// from the same bitwise or that finds its odd samples +0: no even sample can have the all-ones
// exponent of an infinity or NaN where the or of them all has not; only where it has are the sums
// taken.
__attribute__((target("avx"))) PairsForm pairsFormWide(const double* in, int32_t pairs, bool oddZero) {
    const __m256d zero = _mm256_setzero_pd();
    // The last pair of an odd count, in the low half of a register whose high half is +0.
    const __m256d last = pairs & 1 ? _mm256_insertf128_pd(zero, _mm_loadu_pd(in + 2 * (pairs - 1)), 0) : zero;
    const int32_t quads = pairs >> 1;
    bool stuffed = oddZero;
    if (stuffed) {
        constexpr int32_t kStretch = 32;
        const __m256i odd = _mm256_set_epi64x(-1, 0, -1, 0);
        __m256d any = last;
        stuffed = _mm256_testz_si256(_mm256_castpd_si256(last), odd) != 0;
        // Whole stretches in one straight run each, then the rest.
        int32_t q = 0;
        for (; q + kStretch <= quads && stuffed; q += kStretch) {
#pragma GCC unroll 32
            for (int j = 0; j < kStretch; ++j)
                any = _mm256_or_pd(any, _mm256_loadu_pd(in + 4 * (q + j)));
            stuffed = _mm256_testz_si256(_mm256_castpd_si256(any), odd) != 0;
        }
        if (stuffed && q < quads) {
            for (; q < quads; ++q)
                any = _mm256_or_pd(any, _mm256_loadu_pd(in + 4 * q));
            stuffed = _mm256_testz_si256(_mm256_castpd_si256(any), odd) != 0;
        }
        if (stuffed) {
            uint64_t lanes[4];
            _mm256_storeu_pd(reinterpret_cast<double*>(lanes), any);
            constexpr uint64_t kExponent = 0x7FF0000000000000;
            if ((lanes[0] & kExponent) != kExponent && (lanes[2] & kExponent) != kExponent)
                return PairsForm::ZeroStuffedFinite;
        }
    }
    __m256d sum = last, sum2 = zero;
    int32_t q = 0;
    for (; q + 8 <= quads; q += 8) {
#pragma GCC unroll 4
        for (int j = 0; j < 8; j += 2) {
            sum = _mm256_add_pd(sum, _mm256_loadu_pd(in + 4 * (q + j)));
            sum2 = _mm256_add_pd(sum2, _mm256_loadu_pd(in + 4 * (q + j) + 4));
        }
    }
    for (; q < quads; ++q)
        sum = _mm256_add_pd(sum, _mm256_loadu_pd(in + 4 * q));
    sum = _mm256_add_pd(sum, sum2);
    const bool finite = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(sum, zero), zero, _CMP_EQ_OQ)) == 0xF;
    if (stuffed) return finite ? PairsForm::ZeroStuffedFinite : PairsForm::ZeroStuffed;
    return finite ? PairsForm::FullFinite : PairsForm::Full;
}

// One step of a chain's sections on a register of lanes, reading the levels' history from `from`
// and writing the advanced history to `to`: each section y = history[k-1] + (v - history[k]) * c.
// A loop alternates the two sets, so that no value is copied between registers. `v` enters as
// the chain's input and leaves as its output. The sets are small arrays of the caller's, each access
// to which the address sanitizer checks; the sanitizer's check of the address arithmetic before it
// is left out, as it finds nothing more here and made every section an exit of the calling loop,
// whose analysis by the optimiser was most of the time this file took to compile in that build.
template <int K>
__attribute__((always_inline, no_sanitize("pointer-overflow"))) inline void
sectionsStep(const __m128d* c, const __m128d* from, __m128d* to, __m128d& v) {
#pragma GCC unroll 8
    for (int k = 1; k <= K; ++k) {
        const __m128d y = _mm_add_pd(from[k - 1], _mm_mul_pd(_mm_sub_pd(v, from[k]), c[k - 1]));
        to[k - 1] = v;
        v = y;
    }
    to[K] = v;
}

// The same on the four lanes of processor level 5.
template <int K>
__attribute__((always_inline, no_sanitize("pointer-overflow"), target("avx"))) inline void
sectionsStep(const __m256d* c, const __m256d* from, __m256d* to, __m256d& v) {
#pragma GCC unroll 8
    for (int k = 1; k <= K; ++k) {
        const __m256d y = _mm256_add_pd(from[k - 1], _mm256_mul_pd(_mm256_sub_pd(v, from[k]), c[k - 1]));
        to[k - 1] = v;
        v = y;
    }
    to[K] = v;
}

// A pair of input samples in both halves of a register, checked for finiteness unless the block is
// known to be finite.
template <bool Finite>
__attribute__((always_inline, target("avx"))) inline __m256d pairTwice(const double* in) {
    if constexpr (Finite) {
        return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(in));
    } else {
        const __m128d x = finiteOrZero(_mm_loadu_pd(in));
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(x), x, 1);
    }
}

// The zero-stuffed form: only the even lanes, the undelayed chain's in the low and the delayed
// chain's in the high lane of one register, one step per pair. The output pair is then
// (A[n] + 0, 0 + B[n]) / 2 = ((A[n], B[n]) + 0) / 2, with the very operations of the paired form.
// How the loop stores the outputs of two successive pairs, (v0 + 0) / 2 and (v1 + 0) / 2: with two
// stores of two samples, or at processor level 5 with one of four.
struct PairStores {
    static void two(double* out, __m128d v0, __m128d v1) {
        const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
        _mm_storeu_pd(out, _mm_mul_pd(_mm_add_pd(v0, zero), half));
        _mm_storeu_pd(out + 2, _mm_mul_pd(_mm_add_pd(v1, zero), half));
    }
};
struct PairStoresWide {
    __attribute__((target("avx"))) static void two(double* out, __m128d v0, __m128d v1) {
        const __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(v0), v1, 1);
        _mm256_storeu_pd(out, _mm256_mul_pd(_mm256_add_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(0.5)));
    }
};

template <int K, bool Finite, class Stores>
__attribute__((always_inline)) inline void zeroStuffedLoop(ZOFRAHalfBandState<K>* s, double* out,
                                                           const double* in, int32_t pairs) {
    __m128d c[K], h[K + 1], g[K + 1];
#pragma GCC unroll 9
    for (int k = 0; k < K; ++k)
        c[k] = _mm_set_pd(s->b[k], s->a[k]);
#pragma GCC unroll 9
    for (int k = 0; k <= K; ++k)
        h[k] = _mm_set_pd(s->historyB[k][0], s->historyA[k][0]);
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    auto input = [&](int32_t p) {
        const __m128d v = _mm_set1_pd(in[2 * p]);
        if constexpr (Finite)
            return v;
        else
            return finiteOrZero(v);
    };
    int32_t p = 0;
#pragma GCC unroll 2
    for (; p + 2 <= pairs; p += 2) {
        __m128d v0 = input(p);
        sectionsStep<K>(c, h, g, v0);
        __m128d v1 = input(p + 1);
        sectionsStep<K>(c, g, h, v1);
        Stores::two(out + 2 * p, v0, v1);
    }
    if (p < pairs) {
        __m128d v = input(p);
        sectionsStep<K>(c, h, g, v);
        _mm_storeu_pd(out + 2 * p, _mm_mul_pd(_mm_add_pd(v, zero), half));
    }
    // (the history is stored from the set the last step wrote, so that neither set needs memory)
    const bool odd = p < pairs;
#pragma GCC unroll 9
    for (int k = 0; k <= K; ++k) {
        _mm_storel_pd(&s->historyA[k][0], odd ? g[k] : h[k]);
        _mm_storeh_pd(&s->historyB[k][0], odd ? g[k] : h[k]);
    }
}

template <int K, bool Finite>
void processZeroStuffed(ZOFRAHalfBandState<K>* s, double* out, const double* in, int32_t pairs) {
    zeroStuffedLoop<K, Finite, PairStores>(s, out, in, pairs);
}

// The zero-stuffed form at processor level 5 on a skewed schedule, two sections per register: at
// step t, section k (1..K) works on pair t - k + 1, so that every section reads only values of the
// previous step (its input, the output of section k - 1, its own last input and its last output)
// and all sections advance at once. Register j of J holds sections j + 1 and j + 1 + J, so that the
// inputs of register j > 0 are the outputs of register j - 1 as they stand, and only register 0
// takes a move: the pair's sample beside the output of section J. Each lane still performs the
// operations of the pair-by-pair form in the same order, so the bits are the same. The first and
// the last K - 1 steps, where only some sections have a pair to work on, run section by section,
// the later ones first.
template <int K, bool Finite, int Ch>
__attribute__((target("avx"))) void processZeroStuffedSkewedN(ZOFRAHalfBandState<K>* const* s,
                                                              double* const* out, const double* const* in,
                                                              int32_t pairs) {
    constexpr int J = (K + 1) / 2; // registers; an odd K leaves a section without coefficient
    // Per channel and section (index k - 1): coefficients, last input p and last output q,
    // (undelayed, delayed).
    __m128d c[Ch][2 * J], p[Ch][2 * J], q[Ch][2 * J];
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 8
        for (int k = 0; k < 2 * J; ++k) {
            const bool real = k < K;
            c[ch][k] = real ? _mm_set_pd(s[ch]->b[k], s[ch]->a[k]) : _mm_setzero_pd();
            p[ch][k] = real ? _mm_set_pd(s[ch]->historyB[k][0], s[ch]->historyA[k][0]) : _mm_setzero_pd();
            q[ch][k] =
                real ? _mm_set_pd(s[ch]->historyB[k + 1][0], s[ch]->historyA[k + 1][0]) : _mm_setzero_pd();
        }
    }
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    auto input = [&](int ch, int32_t t) __attribute__((always_inline)) {
        const __m128d v = _mm_set1_pd(in[ch][2 * t]);
        if constexpr (Finite)
            return v;
        else
            return finiteOrZero(v);
    };
    // Section k (index k - 1) of a channel on the value before it, the input at step t for the first.
    auto section = [&](int ch, int32_t t, int k) __attribute__((always_inline)) {
        const __m128d v = k == 1 ? input(ch, t) : q[ch][k - 2];
        const __m128d y = _mm_add_pd(p[ch][k - 1], _mm_mul_pd(_mm_sub_pd(v, q[ch][k - 1]), c[ch][k - 1]));
        p[ch][k - 1] = v;
        q[ch][k - 1] = y;
    };
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 8
        for (int t = 0; t < K - 1; ++t) {
            // The first steps: at step t, sections t + 1 down to 1 (none reaches section K).
#pragma GCC unroll 8
            for (int k = t + 1; k >= 1; --k)
                section(ch, t, k);
        }
    }
    // The steps with every section working, two at a time between two sets of registers.
    __m256d C[Ch][J], P[Ch][J], Q[Ch][J], P2[Ch][J], Q2[Ch][J];
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) {
            C[ch][j] = _mm256_insertf128_pd(_mm256_castpd128_pd256(c[ch][j]), c[ch][j + J], 1);
            P[ch][j] = _mm256_insertf128_pd(_mm256_castpd128_pd256(p[ch][j]), p[ch][j + J], 1);
            Q[ch][j] = _mm256_insertf128_pd(_mm256_castpd128_pd256(q[ch][j]), q[ch][j + J], 1);
        }
    }
    auto step = [&](int ch, int32_t u, const __m256d* pIn, const __m256d* qIn, __m256d* pOut, __m256d* qOut)
        __attribute__((always_inline, target("avx"))) {
        __m256d v[J];
        // (the sample in both lanes of the low half, the output of section J in the high half)
        v[0] =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(input(ch, u)), _mm256_castpd256_pd128(qIn[J - 1]), 1);
#pragma GCC unroll 4
        for (int j = 1; j < J; ++j)
            v[j] = qIn[j - 1]; // the outputs of sections j and j + J
#pragma GCC unroll 4
        for (int j = J - 1; j >= 0; --j) {
            qOut[j] = _mm256_add_pd(pIn[j], _mm256_mul_pd(_mm256_sub_pd(v[j], qIn[j]), C[ch][j]));
            pOut[j] = v[j];
        }
    };
    // Section K is the high half of register R.
    constexpr int R = (K & 1) ? J - 2 : J - 1;
    const __m256d half4 = _mm256_set1_pd(0.5), zero4 = _mm256_setzero_pd();
    int32_t t = K - 1;
#pragma GCC unroll 4
    for (; t + 2 <= pairs; t += 2) {
#pragma GCC unroll 2
        for (int ch = 0; ch < Ch; ++ch)
            step(ch, t, P[ch], Q[ch], P2[ch], Q2[ch]);
#pragma GCC unroll 2
        for (int ch = 0; ch < Ch; ++ch) {
            step(ch, t + 1, P2[ch], Q2[ch], P[ch], Q[ch]);
            // section K's outputs of the two steps: pairs t - K + 1 and t - K + 2
            const __m256d y = _mm256_permute2f128_pd(Q2[ch][R], Q[ch][R], 0x31);
            _mm256_storeu_pd(out[ch] + 2 * (t - K + 1), _mm256_mul_pd(_mm256_add_pd(y, zero4), half4));
        }
    }
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) {
            p[ch][j] = _mm256_castpd256_pd128(P[ch][j]);
            p[ch][j + J] = _mm256_extractf128_pd(P[ch][j], 1);
            q[ch][j] = _mm256_castpd256_pd128(Q[ch][j]);
            q[ch][j + J] = _mm256_extractf128_pd(Q[ch][j], 1);
        }
    }
    auto store = [&](int ch, int32_t pair) __attribute__((always_inline)) {
        _mm_storeu_pd(out[ch] + 2 * pair, _mm_mul_pd(_mm_add_pd(q[ch][K - 1], zero), half));
    };
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
        // A step with every section working that the paired loop left, then the last steps: at
        // step pairs + e, sections K down to e + 2.
        if (t < pairs) {
#pragma GCC unroll 8
            for (int k = K; k >= 1; --k)
                section(ch, t, k);
            store(ch, t - K + 1);
        }
#pragma GCC unroll 8
        for (int e = 0; e < K - 1; ++e) {
#pragma GCC unroll 8
            for (int k = K; k >= e + 2; --k)
                section(ch, 0, k);
            store(ch, pairs + e - K + 1);
        }
        for (int k = 0; k < K; ++k) {
            _mm_storel_pd(&s[ch]->historyA[k][0], p[ch][k]);
            _mm_storeh_pd(&s[ch]->historyB[k][0], p[ch][k]);
        }
        _mm_storel_pd(&s[ch]->historyA[K][0], q[ch][K - 1]);
        _mm_storeh_pd(&s[ch]->historyB[K][0], q[ch][K - 1]);
    }
}

// What the scan of a loop on blocks not yet known to be zero-stuffed found: the bitwise or of every
// pair it read (each lane the or of one channel's even or odd samples) shows no odd sample other
// than +0 and no even one with the all-ones exponent of an infinity or NaN.
__attribute__((always_inline, target("avx"))) inline bool scannedStuffedAndFinite(__m256d any) {
    uint64_t lanes[4];
    _mm256_storeu_pd(reinterpret_cast<double*>(lanes), any);
    constexpr uint64_t kExponent = 0x7FF0000000000000;
    return (lanes[1] | lanes[3]) == 0 && (lanes[0] & kExponent) != kExponent &&
           (lanes[2] & kExponent) != kExponent;
}

// Two channels' zero-stuffed blocks whose even samples are all finite at processor level 5, both
// channels in one register per section, (A, B) of the first channel in the low half and of the
// second in the high half, on the skewed schedule of processZeroStuffedSkewedN (at step t, section
// k works on pair t - k + 1): every section of a step depends only on the step before, and a
// section's input is the output of the one before in the same lanes, so no value crosses the
// halves of a register on the way. A step then takes the time of one section's recurrence
// however many sections there are; each lane performs the operations of the pair-by-pair form,
// y = p + (v - q) * c and the output (y + 0) / 2, in the same order, so the bits are the same.
// Output is written behind the input read, so a block filtered in place gives the same. (As in
// sectionsStep, the sanitizer's check of the address arithmetic is left out of this form and the
// skewed paired one: every access is still checked, and the check made the sanitized build of this
// file take a third longer.)
// `Scan`: the blocks are not yet known to be zero-stuffed and finite, and each is written to other
// memory than it reads. The loop then takes the bitwise or of every pair it reads, both samples, and
// where that finds an odd sample that is not +0, or an even one with the all-ones exponent of an
// infinity or NaN (pairsFormWide's test on the same or), it leaves the histories as they were and
// returns false, for the caller to run the blocks again by the form that fits them: the scan of the
// input before the run (pairsFormWide) is left out for the blocks it would have found stuffed.
template <int K, bool Scan = false>
__attribute__((no_sanitize("pointer-overflow"), target("avx"))) bool
processZeroStuffedPacked(ZOFRAHalfBandState<K>* const* s, double* const* out, const double* const* in,
                         int32_t pairs) {
    // (as in processPairsSkewedN: the last inputs in memory where the registers would not hold all)
    constexpr bool kInputsInMemory = K >= 6;
    __m256d c[K], p[K], q[K];
    alignas(32) double held[kInputsInMemory ? K : 1][4];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        c[k] = _mm256_set_pd(s[1]->b[k], s[1]->a[k], s[0]->b[k], s[0]->a[k]);
        p[k] = _mm256_set_pd(s[1]->historyB[k][0], s[1]->historyA[k][0], s[0]->historyB[k][0],
                             s[0]->historyA[k][0]);
        q[k] = _mm256_set_pd(s[1]->historyB[k + 1][0], s[1]->historyA[k + 1][0], s[0]->historyB[k + 1][0],
                             s[0]->historyA[k + 1][0]);
        if constexpr (kInputsInMemory) _mm256_store_pd(held[k], p[k]);
    }
    if constexpr (kInputsInMemory) asm volatile("" : : "r"(&held[0][0]) : "memory");
    // (the or of the pairs read: the first channel's even and odd sample in the low half, the
    // second's in the high half)
    __m256d any = _mm256_setzero_pd();
    auto sections = [&](int32_t t, int last, int first)
        __attribute__((always_inline, no_sanitize("pointer-overflow"), target("avx"))) {
#pragma GCC unroll 8
        for (int k = last; k >= first; --k) {
            if constexpr (Scan) {
                if (k == 1)
                    any = _mm256_or_pd(
                        any, _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in[0] + 2 * t)),
                                                  _mm_loadu_pd(in[1] + 2 * t), 1));
            }
            const __m256d v = k == 1 ? _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set1_pd(in[0][2 * t])),
                                                            _mm_set1_pd(in[1][2 * t]), 1)
                                     : q[k - 2];
            if constexpr (kInputsInMemory) {
                q[k - 1] = _mm256_add_pd(_mm256_load_pd(held[k - 1]),
                                         _mm256_mul_pd(_mm256_sub_pd(v, q[k - 1]), c[k - 1]));
                _mm256_store_pd(held[k - 1], v);
            } else {
                q[k - 1] = _mm256_add_pd(p[k - 1], _mm256_mul_pd(_mm256_sub_pd(v, q[k - 1]), c[k - 1]));
                p[k - 1] = v;
            }
        }
    };
    const __m256d half4 = _mm256_set1_pd(0.5), zero4 = _mm256_setzero_pd();
    auto store = [&](int32_t m) __attribute__((always_inline, target("avx"))) {
        const __m256d y = _mm256_mul_pd(_mm256_add_pd(q[K - 1], zero4), half4);
        _mm_storeu_pd(out[0] + 2 * m, _mm256_castpd256_pd128(y));
        _mm_storeu_pd(out[1] + 2 * m, _mm256_extractf128_pd(y, 1));
    };
#pragma GCC unroll 8
    for (int t = 0; t < K - 1; ++t)
        sections(t, t + 1, 1);
#pragma GCC unroll 4
    for (int32_t t = K - 1; t < pairs; ++t) {
        sections(t, K, 1);
        store(t - K + 1);
    }
    // The last steps: at step pairs + e, sections K down to e + 2.
#pragma GCC unroll 8
    for (int e = 0; e < K - 1; ++e) {
        sections(0, K, e + 2);
        store(pairs + e - K + 1);
    }
    if constexpr (Scan)
        if (!scannedStuffedAndFinite(any)) return false;
    if constexpr (kInputsInMemory) {
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            p[k] = _mm256_load_pd(held[k]);
    }
    // (level k's values of the first channel in the low half, of the second in the high half)
    auto keep = [&](int k, __m256d v) __attribute__((always_inline, target("avx"))) {
        const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(&s[0]->historyA[k][0], low);
        _mm_storeh_pd(&s[0]->historyB[k][0], low);
        _mm_storel_pd(&s[1]->historyA[k][0], high);
        _mm_storeh_pd(&s[1]->historyB[k][0], high);
    };
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        keep(k, p[k]);
    keep(K, q[K - 1]);
    return true;
}

// The form above for P two-channel calls at once (P = 2 or 3: the stages of two or three channel
// pairs, whose calls a plan runs together), for filters of one or two coefficients a chain: register
// r of a section holds (A, B) of channels 2r and 2r + 1, each register the lanes and operations of
// the two-channel form, so every channel gets the bits of its own call; the P recurrences of a
// section are apart, so they share the waits of their chains. The sections' last inputs and
// outputs take the registers, the coefficients are read from memory (off the recurrences). `Scan`
// as above, over the blocks of all the calls: where it finds one that the form does not fit, every
// history is left as it was and the result is false.
template <int K, bool Scan, int P>
__attribute__((no_sanitize("pointer-overflow"), target("avx"))) bool
processZeroStuffedPackedN(ZOFRAHalfBandState<K>* const* s, double* const* outArg, const double* const* inArg,
                          int32_t pairs) {
    static_assert(K <= 2 && P <= 3, "the sections' values of every pair must fit the registers");
    // (the blocks' addresses held locally, so that the stores, which may alias any memory, do not
    // make every step load them again)
    const double* in[2 * P];
    double* out[2 * P];
    for (int ch = 0; ch < 2 * P; ++ch) {
        in[ch] = inArg[ch];
        out[ch] = outArg[ch];
    }
    __m256d p[P][K], q[P][K];
    alignas(32) double c[P][K][4];
#pragma GCC unroll 3
    for (int r = 0; r < P; ++r) {
        const ZOFRAHalfBandState<K>*s0 = s[2 * r], *s1 = s[2 * r + 1];
#pragma GCC unroll 2
        for (int k = 0; k < K; ++k) {
            _mm256_store_pd(c[r][k], _mm256_set_pd(s1->b[k], s1->a[k], s0->b[k], s0->a[k]));
            p[r][k] =
                _mm256_set_pd(s1->historyB[k][0], s1->historyA[k][0], s0->historyB[k][0], s0->historyA[k][0]);
            q[r][k] = _mm256_set_pd(s1->historyB[k + 1][0], s1->historyA[k + 1][0], s0->historyB[k + 1][0],
                                    s0->historyA[k + 1][0]);
        }
    }
    // (the compiler is told the coefficients' address escapes, so that it reads them from memory as
    // operands instead of taking registers from the recurrences)
    asm volatile("" : : "r"(&c[0][0][0]) : "memory");
    __m256d any = _mm256_setzero_pd();
    auto sections = [&](int32_t t, int last, int first)
        __attribute__((always_inline, no_sanitize("pointer-overflow"), target("avx"))) {
#pragma GCC unroll 3
        for (int r = 0; r < P; ++r) {
            const double *in0 = in[2 * r], *in1 = in[2 * r + 1];
#pragma GCC unroll 2
            for (int k = last; k >= first; --k) {
                if constexpr (Scan) {
                    if (k == 1)
                        any = _mm256_or_pd(
                            any, _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in0 + 2 * t)),
                                                      _mm_loadu_pd(in1 + 2 * t), 1));
                }
                const __m256d v = k == 1
                                      ? _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set1_pd(in0[2 * t])),
                                                             _mm_set1_pd(in1[2 * t]), 1)
                                      : q[r][k - 2];
                q[r][k - 1] = _mm256_add_pd(
                    p[r][k - 1], _mm256_mul_pd(_mm256_sub_pd(v, q[r][k - 1]), _mm256_load_pd(c[r][k - 1])));
                p[r][k - 1] = v;
            }
        }
    };
    const __m256d half4 = _mm256_set1_pd(0.5), zero4 = _mm256_setzero_pd();
    auto store = [&](int32_t m) __attribute__((always_inline, target("avx"))) {
#pragma GCC unroll 3
        for (int r = 0; r < P; ++r) {
            const __m256d y = _mm256_mul_pd(_mm256_add_pd(q[r][K - 1], zero4), half4);
            _mm_storeu_pd(out[2 * r] + 2 * m, _mm256_castpd256_pd128(y));
            _mm_storeu_pd(out[2 * r + 1] + 2 * m, _mm256_extractf128_pd(y, 1));
        }
    };
#pragma GCC unroll 2
    for (int t = 0; t < K - 1; ++t)
        sections(t, t + 1, 1);
#pragma GCC unroll 1
    for (int32_t t = K - 1; t < pairs; ++t) {
        sections(t, K, 1);
        store(t - K + 1);
    }
#pragma GCC unroll 2
    for (int e = 0; e < K - 1; ++e) {
        sections(0, K, e + 2);
        store(pairs + e - K + 1);
    }
    if constexpr (Scan)
        if (!scannedStuffedAndFinite(any)) return false;
    auto keep = [&](ZOFRAHalfBandState<K> * s0, ZOFRAHalfBandState<K> * s1, int k, __m256d v)
        __attribute__((always_inline, target("avx"))) {
        const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(&s0->historyA[k][0], low);
        _mm_storeh_pd(&s0->historyB[k][0], low);
        _mm_storel_pd(&s1->historyA[k][0], high);
        _mm_storeh_pd(&s1->historyB[k][0], high);
    };
    for (int r = 0; r < P; ++r) {
        for (int k = 0; k < K; ++k)
            keep(s[2 * r], s[2 * r + 1], k, p[r][k]);
        keep(s[2 * r], s[2 * r + 1], K, q[r][K - 1]);
    }
    return true;
}

template <int K, bool Finite>
__attribute__((target("avx"))) void processZeroStuffedSkewed(ZOFRAHalfBandState<K>* s, double* out,
                                                             const double* in, int32_t pairs) {
    processZeroStuffedSkewedN<K, Finite, 1>(&s, &out, &in, pairs);
}

// The same at processor level 5: the skewed schedule where sections pair up in registers and the
// block is long enough for it, else the pair-by-pair form with its three-operand instructions.
template <int K, bool Finite>
__attribute__((target("avx"))) void processZeroStuffedWide(ZOFRAHalfBandState<K>* s, double* out,
                                                           const double* in, int32_t pairs) {
    if constexpr (K >= 2) {
        if (pairs >= 2 * K) {
            processZeroStuffedSkewed<K, Finite>(s, out, in, pairs);
            return;
        }
    }
    zeroStuffedLoop<K, Finite, PairStoresWide>(s, out, in, pairs);
}

// The paired form at processor level 5 (the level of the compressor's block passes): both chains
// in one register, (A[n], A[n+1], B[n], B[n+1]), each lane the operations of the paired form. Two
// pairs are worked per step and their four outputs (A[n..n+3] + B[n-1..n+2]) / 2 put together in
// one register; a block known to be finite skips the per-sample check. `optimistic` (with `Finite`,
// for a block not yet known to be finite): where the history it arrives at holds an infinity or
// NaN, it is left as it was and the result is false.
template <int K, bool Finite, int Ch>
__attribute__((target("avx"))) unsigned processPairsSteppedN(ZOFRAHalfBandState<K>* const* s,
                                                             double* const* out, const double* const* in,
                                                             int32_t pairs, bool optimistic) {
    __m256d c[Ch][K], h[Ch][K + 1], g[Ch][K + 1];
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 9
        for (int k = 0; k < K; ++k)
            c[ch][k] = _mm256_set_pd(s[ch]->b[k], s[ch]->b[k], s[ch]->a[k], s[ch]->a[k]);
#pragma GCC unroll 9
        for (int k = 0; k <= K; ++k)
            h[ch][k] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s[ch]->historyA[k])),
                                            _mm_loadu_pd(s[ch]->historyB[k]), 1);
    }
    const __m256d half4 = _mm256_set1_pd(0.5);
    int32_t p = 0;
#pragma GCC unroll 8
    for (; p + 2 <= pairs; p += 2) {
#pragma GCC unroll 2
        for (int ch = 0; ch < Ch; ++ch) {
            __m256d v0 = pairTwice<Finite>(in[ch] + 2 * p);
            sectionsStep<K>(c[ch], h[ch], g[ch], v0);
            // (taken before the second step overwrites the last level's history, so that no register
            // has to keep a copy of it)
            const __m256d before = _mm256_permute2f128_pd(h[ch][K], v0, 0x31); // B[n-2..n+1]
            __m256d v1 = pairTwice<Finite>(in[ch] + 2 * p + 2);
            sectionsStep<K>(c[ch], g[ch], h[ch], v1);
            const __m256d undelayed = _mm256_permute2f128_pd(v0, v1, 0x20); // A[n..n+3]
            const __m256d b = _mm256_permute2f128_pd(v0, v1, 0x31);         // B[n..n+3]
            const __m256d delayed = _mm256_shuffle_pd(before, b, 5);        // B[n-1..n+2]
            _mm256_storeu_pd(out[ch] + 2 * p, _mm256_mul_pd(_mm256_add_pd(undelayed, delayed), half4));
        }
    }
    const bool odd = p < pairs;
    unsigned kept = 0;
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
        if (odd) {
            const __m128d heldB = _mm256_extractf128_pd(h[ch][K], 1);
            __m256d v = pairTwice<Finite>(in[ch] + 2 * p);
            sectionsStep<K>(c[ch], h[ch], g[ch], v);
            const __m128d delayed = _mm_shuffle_pd(heldB, _mm256_extractf128_pd(v, 1), 1); // B[n-1], B[n]
            _mm_storeu_pd(out[ch] + 2 * p,
                          _mm_mul_pd(_mm_add_pd(_mm256_castpd256_pd128(v), delayed), _mm_set1_pd(0.5)));
        }
        if (Finite && optimistic) {
            // (the products of the history with 0 sum to 0 where every value is finite; see below)
            const __m256d zero = _mm256_setzero_pd();
            __m256d products = zero;
#pragma GCC unroll 9
            for (int k = 0; k <= K; ++k)
                products = _mm256_add_pd(products, _mm256_mul_pd(odd ? g[ch][k] : h[ch][k], zero));
            if (_mm256_movemask_pd(_mm256_cmp_pd(products, zero, _CMP_EQ_OQ)) != 0xF) continue;
        }
#pragma GCC unroll 9
        for (int k = 0; k <= K; ++k) {
            const __m256d last = odd ? g[ch][k] : h[ch][k];
            _mm_storeu_pd(s[ch]->historyA[k], _mm256_castpd256_pd128(last));
            _mm_storeu_pd(s[ch]->historyB[k], _mm256_extractf128_pd(last, 1));
        }
        kept |= 1u << ch;
    }
    return kept;
}

// Whether the histories a wide form arrives at are all finite (the products of every value with 0
// sum to 0 only then), for the optimistic runs.
template <int N> __attribute__((always_inline, target("avx"))) inline bool allFinite(const __m256d (&v)[N]) {
    const __m256d zero = _mm256_setzero_pd();
    __m256d products = zero;
#pragma GCC unroll 17
    for (int i = 0; i < N; ++i)
        products = _mm256_add_pd(products, _mm256_mul_pd(v[i], zero));
    return _mm256_movemask_pd(_mm256_cmp_pd(products, zero, _CMP_EQ_OQ)) == 0xF;
}

// The paired form at processor level 5 on a skewed schedule: at step t, section k (1..K) works on
// pair t - k + 1, so that every section of a step reads only values the step before left (its
// input, which is the output of section k - 1, its own last input and its last output), and the
// sections of a step no longer wait for each other: a step takes the time of one section's
// recurrence, a subtraction, a product and a sum, where the stepped form above, whose sections run
// one after the other on one pair, waits for a chain of K of them that only the processor's
// reordering window overlaps with later pairs. Each section's register holds the lanes of the
// stepped form, (A[n], A[n+1], B[n], B[n+1]) of its level, and performs the very operations of it
// in the same order, so the bits are the same: section k keeps its last input p (its level k - 1
// one pair back) and its last output q (level k one pair back), y = p + (v - q) * c. The output of
// pair m, (A[n..n+1] + B[n-1..n]) / 2, leaves section K at step m + K - 1, with B[n-1] from its
// output of the step before. The first and the last K - 1 steps, where only some sections have a
// pair to work on, run the sections that have one; output is written behind the input read, so a
// block filtered in place gives the same. Returns, as the stepped form, the channels whose
// histories it kept (all of them but where `optimistic` found one not finite).
template <int K, bool Finite, int Ch>
__attribute__((no_sanitize("pointer-overflow"), target("avx"))) unsigned
processPairsSkewedN(ZOFRAHalfBandState<K>* const* s, double* const* out, const double* const* in,
                    int32_t pairs, bool optimistic) {
    // Where the sections' last inputs and outputs together would take more than twelve of the
    // sixteen registers (the others hold the step's intermediate values), the last inputs of the
    // later sections, which a section reads once a step and off its recurrence, live in memory
    // whose address the compiler is told escapes, so that it keeps the last outputs, on which the
    // recurrences run, in registers instead of spilling them (a spilled output puts a store and a
    // load on its recurrence: about a third more time a step with two channels of four sections).
    constexpr int kHeld = std::clamp((2 * Ch * K - 12 + Ch - 1) / Ch, 0, K);
    constexpr int kFirstHeld = K - kHeld;
    __m256d c[Ch][K], p[Ch][K], q[Ch][K];
    alignas(32) double held[Ch][kHeld > 0 ? K : 1][4];
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            c[ch][k] = _mm256_set_pd(s[ch]->b[k], s[ch]->b[k], s[ch]->a[k], s[ch]->a[k]);
            p[ch][k] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s[ch]->historyA[k])),
                                            _mm_loadu_pd(s[ch]->historyB[k]), 1);
            q[ch][k] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s[ch]->historyA[k + 1])),
                                            _mm_loadu_pd(s[ch]->historyB[k + 1]), 1);
            if (k >= kFirstHeld) _mm256_store_pd(held[ch][k], p[ch][k]);
        }
    }
    if constexpr (kHeld > 0) asm volatile("" : : "r"(&held[0][0][0]) : "memory");
    // Sections `last` down to `first` (1-based) of a channel; the input pair t for section 1.
    auto sections = [&](int ch, int32_t t, int last, int first)
        __attribute__((always_inline, no_sanitize("pointer-overflow"), target("avx"))) {
#pragma GCC unroll 8
        for (int k = last; k >= first; --k) {
            const __m256d v = k == 1 ? pairTwice<Finite>(in[ch] + 2 * t) : q[ch][k - 2];
            if (k - 1 >= kFirstHeld) {
                q[ch][k - 1] = _mm256_add_pd(_mm256_load_pd(held[ch][k - 1]),
                                             _mm256_mul_pd(_mm256_sub_pd(v, q[ch][k - 1]), c[ch][k - 1]));
                _mm256_store_pd(held[ch][k - 1], v);
            } else {
                q[ch][k - 1] =
                    _mm256_add_pd(p[ch][k - 1], _mm256_mul_pd(_mm256_sub_pd(v, q[ch][k - 1]), c[ch][k - 1]));
                p[ch][k - 1] = v;
            }
        }
    };
    // The output pair m from section K's output y and its output one pair earlier.
    auto storeOne = [&](int ch, int32_t m, __m256d before, __m256d y)
        __attribute__((always_inline, target("avx"))) {
        const __m128d delayed =
            _mm_shuffle_pd(_mm256_extractf128_pd(before, 1), _mm256_extractf128_pd(y, 1), 1);
        _mm_storeu_pd(out[ch] + 2 * m,
                      _mm_mul_pd(_mm_add_pd(_mm256_castpd256_pd128(y), delayed), _mm_set1_pd(0.5)));
    };
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 8
        for (int t = 0; t < K - 1; ++t)
            sections(ch, t, t + 1, 1);
    }
    const __m256d half4 = _mm256_set1_pd(0.5);
    int32_t t = K - 1;
#pragma GCC unroll 2
    for (; t + 2 <= pairs; t += 2) {
#pragma GCC unroll 2
        for (int ch = 0; ch < Ch; ++ch) {
            const __m256d before = q[ch][K - 1];
            sections(ch, t, K, 1);
            const __m256d y0 = q[ch][K - 1];
            sections(ch, t + 1, K, 1);
            const __m256d y1 = q[ch][K - 1];
            const __m256d undelayed = _mm256_permute2f128_pd(y0, y1, 0x20); // A[n..n+3]
            const __m256d b = _mm256_permute2f128_pd(y0, y1, 0x31);         // B[n..n+3]
            const __m256d delayed = _mm256_shuffle_pd(_mm256_permute2f128_pd(before, y0, 0x31), b, 5);
            _mm256_storeu_pd(out[ch] + 2 * (t - K + 1),
                             _mm256_mul_pd(_mm256_add_pd(undelayed, delayed), half4));
        }
    }
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
        if (t < pairs) {
            const __m256d before = q[ch][K - 1];
            sections(ch, t, K, 1);
            storeOne(ch, t - K + 1, before, q[ch][K - 1]);
        }
        // The last steps: at step pairs + e, sections K down to e + 2.
#pragma GCC unroll 8
        for (int e = 0; e < K - 1; ++e) {
            const __m256d before = q[ch][K - 1];
            sections(ch, 0, K, e + 2);
            storeOne(ch, pairs + e - K + 1, before, q[ch][K - 1]);
        }
    }
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
#pragma GCC unroll 8
        for (int k = kFirstHeld; k < K; ++k)
            p[ch][k] = _mm256_load_pd(held[ch][k]);
    }
    unsigned kept = 0;
#pragma GCC unroll 2
    for (int ch = 0; ch < Ch; ++ch) {
        if (Finite && optimistic && !(allFinite(p[ch]) && allFinite<1>({q[ch][K - 1]}))) continue;
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            _mm_storeu_pd(s[ch]->historyA[k], _mm256_castpd256_pd128(p[ch][k]));
            _mm_storeu_pd(s[ch]->historyB[k], _mm256_extractf128_pd(p[ch][k], 1));
        }
        _mm_storeu_pd(s[ch]->historyA[K], _mm256_castpd256_pd128(q[ch][K - 1]));
        _mm_storeu_pd(s[ch]->historyB[K], _mm256_extractf128_pd(q[ch][K - 1], 1));
        kept |= 1u << ch;
    }
    return kept;
}

// The paired form at processor level 5: skewed where the block is long enough for its first and
// last steps to be few beside the others and there is more than one section, else stepped.
template <int K, bool Finite, int Ch>
__attribute__((target("avx"))) unsigned processPairsWideN(ZOFRAHalfBandState<K>* const* s, double* const* out,
                                                          const double* const* in, int32_t pairs,
                                                          bool optimistic = false) {
    if constexpr (K >= 2) {
        if (pairs >= 2 * K) return processPairsSkewedN<K, Finite, Ch>(s, out, in, pairs, optimistic);
    }
    return processPairsSteppedN<K, Finite, Ch>(s, out, in, pairs, optimistic);
}

template <int K, bool Finite>
__attribute__((target("avx"))) bool processPairsWide(ZOFRAHalfBandState<K>* s, double* out, const double* in,
                                                     int32_t pairs, bool optimistic = false) {
    return processPairsWideN<K, Finite, 1>(&s, &out, &in, pairs, optimistic) != 0;
}

// Two successive samples n, n+1 are one register: lane 0 needs the history of n-2 and lane 1
// that of n-1, which are the two lanes of the level's history pair, so every section becomes a
// plain recurrence on pairs. Both chains advance in the same loop; the output pair is
// (A[n] + B[n-1], A[n+1] + B[n]) / 2 with B[n-1] taken from the history. Each lane performs the
// very operations of the one-sample form, so the bits do not depend on how the block is cut.
template <int K> void processPairs(ZOFRAHalfBandState<K>* s, double* out, const double* in, int32_t pairs) {
    __m128d ca[K], cb[K], ha[K + 1], hb[K + 1];
    for (int k = 0; k < K; ++k) {
        ca[k] = _mm_set1_pd(s->a[k]);
        cb[k] = _mm_set1_pd(s->b[k]);
    }
    for (int k = 0; k <= K; ++k) {
        ha[k] = _mm_loadu_pd(s->historyA[k]);
        hb[k] = _mm_loadu_pd(s->historyB[k]);
    }
    const __m128d half = _mm_set1_pd(0.5);
#pragma GCC unroll 4
    for (int32_t p = 0; p < pairs; ++p) {
        const __m128d x = finiteOrZero(_mm_loadu_pd(in + 2 * p));
        __m128d va = x, vb = x;
#pragma GCC unroll 8
        for (int k = 1; k <= K; ++k) {
            // (addition commutes exactly: the sum is written history + product to spare a copy)
            const __m128d ya = _mm_add_pd(ha[k - 1], _mm_mul_pd(_mm_sub_pd(va, ha[k]), ca[k - 1]));
            const __m128d yb = _mm_add_pd(hb[k - 1], _mm_mul_pd(_mm_sub_pd(vb, hb[k]), cb[k - 1]));
            ha[k - 1] = va;
            hb[k - 1] = vb;
            va = ya;
            vb = yb;
        }
        const __m128d delayed = _mm_shuffle_pd(hb[K], vb, 1); // B[n-1], B[n]
        ha[K] = va;
        hb[K] = vb;
        _mm_storeu_pd(out + 2 * p, _mm_mul_pd(_mm_add_pd(va, delayed), half));
    }
    for (int k = 0; k <= K; ++k) {
        _mm_storeu_pd(s->historyA[k], ha[k]);
        _mm_storeu_pd(s->historyB[k], hb[k]);
    }
}

// A block whose pairs cannot be zero-stuffed (the odd-lane history already carries signal, as on
// the path down from a higher rate) at processor level 5, written to other memory than it reads:
// it runs the unchecked full form at once, without a scan of its samples for finiteness, and only
// where the history it arrives at is not finite runs again, with the per-sample check, from the
// history it had, which the unchecked run then leaves in place. A non-finite input sample leaves a
// non-finite value in the history of its lane for good: it stays in the input level until a later
// sample of the lane replaces it, by which time the first section's output of that lane has become
// an infinity or NaN (a coefficient times an infinity is an infinity, or NaN for 0), and the next
// sample of the lane turns it into NaN (an infinity less itself, or NaN), which every later step
// of that section keeps, since its output always takes in the section's own last output. Where
// every sample is finite both forms give the same bits.
template <int K>
__attribute__((target("avx"))) void processFullOptimistic(ZOFRAHalfBandState<K>* s, double* out,
                                                          const double* in, int32_t pairs) {
    if (!processPairsWide<K, true>(s, out, in, pairs, true)) processPairsWide<K, false>(s, out, in, pairs);
}

// The whole pairs of a block take the zero-stuffed form where it applies, else the paired form of
// the processor level; an odd last sample goes one step alone.
template <int K> void processHalfBand(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    if (n <= 0) return;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAHalfBandState<K>>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);

    const int32_t pairs = n >> 1;
    if (pairs > 0) {
        const bool wide = ZOFRAWideFormsActive();
        const bool oddZero = oddHistoryZero(s);
        const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
        const uintptr_t bytes = uintptr_t(n) * sizeof(double);
        if (wide && !oddZero && (o + bytes <= i || i + bytes <= o)) {
            processFullOptimistic(s, out, in, pairs);
        } else {
            switch (wide ? pairsFormWide(in, pairs, oddZero) : pairsForm(s, in, pairs)) {
            case PairsForm::ZeroStuffedFinite:
                (wide ? processZeroStuffedWide<K, true> : processZeroStuffed<K, true>)(s, out, in, pairs);
                break;
            case PairsForm::ZeroStuffed:
                (wide ? processZeroStuffedWide<K, false> : processZeroStuffed<K, false>)(s, out, in, pairs);
                break;
            case PairsForm::FullFinite:
                processPairsWide<K, true>(s, out, in, pairs);
                break;
            case PairsForm::Full:
                if (wide)
                    processPairsWide<K, false>(s, out, in, pairs);
                else
                    processPairs<K>(s, out, in, pairs);
                break;
            }
        }
    }
    if (n & 1) {
        const double x = ZOFRAFiniteOr(in[n - 1], 0.0);
        const double held = s->historyB[K][1];
        const double undelayed = stepChain<K>(s->a, s->historyA, x);
        stepChain<K>(s->b, s->historyB, x);
        out[n - 1] = (undelayed + held) * 0.5;
    }
}

// Two channels' filters (output, state, input as arguments 0 to 2 and 3 to 5) of one block
// length: where both blocks take the same form of the processor level 5 and are long enough, both
// channels run in one loop, each with the very operations of its own call (full blocks side by
// side on the skewed schedule, the chains of one filling the waits of the other's; zero-stuffed
// ones in one register per section); otherwise, and below level 5, each runs as a call of its own.
template <int K> void processHalfBandPair(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    const int32_t pairs = n >> 1;
    if (!ZOFRAPairApart(call) || (n & 1) || pairs < 2 * K || !ZOFRAWideFormsActive()) {
        ZOFRARunPairInTurn(call, processHalfBand<K>);
        return;
    }
    ZOFRAHalfBandState<K>* s[2] = {ZOFRAArg<ZOFRAHalfBandState<K>>(call, 1),
                                   ZOFRAArg<ZOFRAHalfBandState<K>>(call, 4)};
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    const uintptr_t bytes = uintptr_t(n) * sizeof(double);
    bool full[2], stuffed[2], apart[2], oddZero[2];
    for (int c = 0; c < 2; ++c) {
        const uintptr_t o = reinterpret_cast<uintptr_t>(out[c]), i = reinterpret_cast<uintptr_t>(in[c]);
        oddZero[c] = oddHistoryZero(s[c]);
        apart[c] = o + bytes <= i || i + bytes <= o;
    }
    // Two blocks written to other memory, on histories a zero-stuffed block leaves (an upsampler's):
    // the zero-stuffed form that scans as it runs; where it finds a block it does not fit, each
    // channel runs as a call of its own, from the histories it left in place.
    if (oddZero[0] && oddZero[1] && apart[0] && apart[1]) {
        if (!processZeroStuffedPacked<K, true>(s, out, in, pairs))
            ZOFRARunPairInTurn(call, processHalfBand<K>);
        return;
    }
    for (int c = 0; c < 2; ++c) {
        // The unchecked full form where processHalfBand takes it; the zero-stuffed finite form where
        // its scan finds that.
        full[c] = !oddZero[c] && apart[c];
        stuffed[c] = !full[c] && pairsFormWide(in[c], pairs, oddZero[c]) == PairsForm::ZeroStuffedFinite;
    }
    if (full[0] && full[1]) {
        const unsigned kept = processPairsWideN<K, true, 2>(s, out, in, pairs, true);
        // A channel whose history did not stay finite runs again with the check, as alone.
        for (int c = 0; c < 2; ++c)
            if (!((kept >> c) & 1)) processPairsWide<K, false>(s[c], out[c], in[c], pairs);
        return;
    }
    if (stuffed[0] && stuffed[1]) {
        processZeroStuffedPacked<K>(s, out, in, pairs);
        return;
    }
    ZOFRARunPairInTurn(call, processHalfBand<K>);
}

// P calls of the two-channel kernel that a plan runs together (the stages of two or three channel
// pairs, one block length), with the results of running them in turn: where every channel's block
// is written to other memory than it reads, is long enough and comes on the histories a
// zero-stuffed block leaves (an upsampler's), all of them run in one loop (processZeroStuffedPackedN,
// which scans as it runs); where that scan finds a block the form does not fit, or the blocks take
// any other form, each call runs as alone, from the histories it left in place. Only filters of one
// or two coefficients a chain have the form (the soft stage of 4x and above): with more, and in the
// full form of a downsampler's blocks, one pair of channels already keeps the processor's
// arithmetic units busy, and two pairs in one loop took as long as their two calls or longer.
template <int K, int P> void processHalfBandCallsTogether(ZOFRAKernelCall* const (&calls)[P]) {
    const int32_t n = calls[0]->sampleCount;
    const int32_t pairs = n >> 1;
    bool stuffed = !(n & 1) && pairs >= 2 * K && ZOFRAWideFormsActive();
    ZOFRAHalfBandState<K>* s[2 * P];
    double* out[2 * P];
    const double* in[2 * P];
    const uintptr_t bytes = uintptr_t(n > 0 ? n : 0) * sizeof(double);
    for (int j = 0; j < P && stuffed; ++j) {
        stuffed = calls[j]->sampleCount == n && ZOFRAPairApart(calls[j]);
        for (int c = 0; c < 2 && stuffed; ++c) {
            const int ch = 2 * j + c;
            s[ch] = ZOFRAArg<ZOFRAHalfBandState<K>>(calls[j], 3 * c + 1);
            out[ch] = ZOFRAArg<double>(calls[j], 3 * c);
            in[ch] = ZOFRAArg<const double>(calls[j], 3 * c + 2);
            const uintptr_t o = reinterpret_cast<uintptr_t>(out[ch]), i = reinterpret_cast<uintptr_t>(in[ch]);
            stuffed = oddHistoryZero(s[ch]) && (o + bytes <= i || i + bytes <= o);
        }
    }
    if (stuffed && processZeroStuffedPackedN<K, true, P>(s, out, in, pairs)) return;
    for (int j = 0; j < P; ++j)
        processHalfBandPair<K>(calls[j]);
}

template <int K> bool halfBandCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    return ZOFRAPairCallsApart(first, second, size_t(ZOFRAHalfBandStateSize(K)));
}
template <int K> void halfBandCalls(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    ZOFRAKernelCall* const calls[2] = {first, second};
    processHalfBandCallsTogether<K, 2>(calls);
}
template <int K>
void halfBandCallsThree(ZOFRAKernelCall* first, ZOFRAKernelCall* second, ZOFRAKernelCall* third) {
    ZOFRAKernelCall* const calls[3] = {first, second, third};
    processHalfBandCallsTogether<K, 3>(calls);
}
template <int K>
constexpr ZOFRACallsTogether kHalfBandTogether = {halfBandCallsApart<K>, halfBandCalls<K>,
                                                  halfBandCallsThree<K>};
} // namespace

void ZOFRA_flthbf2i(ZOFRAKernelCall* call) {
    initHalfBand<1>(call);
}
void ZOFRA_flthbf4i(ZOFRAKernelCall* call) {
    initHalfBand<2>(call);
}
void ZOFRA_flthbf6i(ZOFRAKernelCall* call) {
    initHalfBand<3>(call);
}
void ZOFRA_flthbf8i(ZOFRAKernelCall* call) {
    initHalfBand<4>(call);
}
void ZOFRA_flthbf10i(ZOFRAKernelCall* call) {
    initHalfBand<5>(call);
}
void ZOFRA_flthbf12i(ZOFRAKernelCall* call) {
    initHalfBand<6>(call);
}
void ZOFRA_flthbf14i(ZOFRAKernelCall* call) {
    initHalfBand<7>(call);
}
void ZOFRA_flthbf16i(ZOFRAKernelCall* call) {
    initHalfBand<8>(call);
}
void ZOFRA_flthbf2(ZOFRAKernelCall* call) {
    processHalfBand<1>(call);
}
void ZOFRA_flthbf4(ZOFRAKernelCall* call) {
    processHalfBand<2>(call);
}
void ZOFRA_flthbf6(ZOFRAKernelCall* call) {
    processHalfBand<3>(call);
}
void ZOFRA_flthbf8(ZOFRAKernelCall* call) {
    processHalfBand<4>(call);
}
void ZOFRA_flthbf10(ZOFRAKernelCall* call) {
    processHalfBand<5>(call);
}
void ZOFRA_flthbf12(ZOFRAKernelCall* call) {
    processHalfBand<6>(call);
}
void ZOFRA_flthbf14(ZOFRAKernelCall* call) {
    processHalfBand<7>(call);
}
void ZOFRA_flthbf16(ZOFRAKernelCall* call) {
    processHalfBand<8>(call);
}
void ZOFRA_flthbf2x2(ZOFRAKernelCall* call) {
    processHalfBandPair<1>(call);
}
void ZOFRA_flthbf4x2(ZOFRAKernelCall* call) {
    processHalfBandPair<2>(call);
}
void ZOFRA_flthbf6x2(ZOFRAKernelCall* call) {
    processHalfBandPair<3>(call);
}
void ZOFRA_flthbf8x2(ZOFRAKernelCall* call) {
    processHalfBandPair<4>(call);
}
void ZOFRA_flthbf10x2(ZOFRAKernelCall* call) {
    processHalfBandPair<5>(call);
}
void ZOFRA_flthbf12x2(ZOFRAKernelCall* call) {
    processHalfBandPair<6>(call);
}
void ZOFRA_flthbf14x2(ZOFRAKernelCall* call) {
    processHalfBandPair<7>(call);
}
void ZOFRA_flthbf16x2(ZOFRAKernelCall* call) {
    processHalfBandPair<8>(call);
}

namespace zofra {

#define ZOFRA_HBF_DESCRIPTORS(n)                                                                             \
    const ZOFRAKernelDescriptor flthbf##n##i = {ZOFRA_flthbf##n##i, 2, 1, "ZOFRA_flthbf" #n "i"};            \
    const ZOFRAKernelDescriptor flthbf##n = {ZOFRA_flthbf##n, 3, 3, "ZOFRA_flthbf" #n};                      \
    const ZOFRAKernelDescriptor flthbf##n##x2 = {ZOFRA_flthbf##n##x2, 6, 27, "ZOFRA_flthbf" #n "x2"};

ZOFRA_HBF_DESCRIPTORS(2)
ZOFRA_HBF_DESCRIPTORS(4)
ZOFRA_HBF_DESCRIPTORS(6)
ZOFRA_HBF_DESCRIPTORS(8)
ZOFRA_HBF_DESCRIPTORS(10)
ZOFRA_HBF_DESCRIPTORS(12)
ZOFRA_HBF_DESCRIPTORS(14)
ZOFRA_HBF_DESCRIPTORS(16)

#undef ZOFRA_HBF_DESCRIPTORS

const ZOFRAKernelDescriptor* flthbfInit(int32_t k) {
    static const ZOFRAKernelDescriptor* const table[ZOFRA_HALFBAND_MAX_ORDER] = {
        &flthbf2i, &flthbf4i, &flthbf6i, &flthbf8i, &flthbf10i, &flthbf12i, &flthbf14i, &flthbf16i};
    return k >= 1 && k <= ZOFRA_HALFBAND_MAX_ORDER ? table[k - 1] : nullptr;
}

const ZOFRAKernelDescriptor* flthbfPairOf(const ZOFRAKernelDescriptor* single) {
    static const ZOFRAKernelDescriptor* const singles[ZOFRA_HALFBAND_MAX_ORDER] = {
        &flthbf2, &flthbf4, &flthbf6, &flthbf8, &flthbf10, &flthbf12, &flthbf14, &flthbf16};
    static const ZOFRAKernelDescriptor* const pairs[ZOFRA_HALFBAND_MAX_ORDER] = {
        &flthbf2x2, &flthbf4x2, &flthbf6x2, &flthbf8x2, &flthbf10x2, &flthbf12x2, &flthbf14x2, &flthbf16x2};
    for (int32_t k = 0; k < ZOFRA_HALFBAND_MAX_ORDER; ++k)
        if (singles[k] == single) return pairs[k];
    return nullptr;
}

const ZOFRACallsTogether* flthbfPairTogether(const ZOFRAKernelDescriptor* descriptor) {
    if (descriptor == &flthbf2x2) return &kHalfBandTogether<1>;
    if (descriptor == &flthbf4x2) return &kHalfBandTogether<2>;
    return nullptr;
}

const ZOFRAKernelDescriptor* flthbfProcess(int32_t k) {
    static const ZOFRAKernelDescriptor* const table[ZOFRA_HALFBAND_MAX_ORDER] = {
        &flthbf2, &flthbf4, &flthbf6, &flthbf8, &flthbf10, &flthbf12, &flthbf14, &flthbf16};
    return k >= 1 && k <= ZOFRA_HALFBAND_MAX_ORDER ? table[k - 1] : nullptr;
}

} // namespace zofra
