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
// not be computed; where, besides, every even sample is finite, none needs the check.
enum class PairsForm { Full, ZeroStuffed, ZeroStuffedFinite };

template <int K> PairsForm pairsForm(const ZOFRAHalfBandState<K>* s, const double* in, int32_t pairs) {
    uint64_t bits = 0;
    for (int k = 0; k <= K; ++k) {
        uint64_t a, b;
        std::memcpy(&a, &s->historyA[k][1], sizeof(a));
        std::memcpy(&b, &s->historyB[k][1], sizeof(b));
        bits |= a | b;
    }
    if (bits != 0) return PairsForm::Full;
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
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(oddBits, _mm_setzero_si128())) != 0xFFFF) return PairsForm::Full;
    }
    return (_mm_movemask_pd(_mm_cmpeq_pd(products, zero)) & 1) ? PairsForm::ZeroStuffedFinite
                                                                 : PairsForm::ZeroStuffed;
}

// The zero-stuffed form: only the even lanes, the undelayed chain's in the low and the delayed
// chain's in the high lane of one register, one step per pair. The output pair is then
// (A[n] + 0, 0 + B[n]) / 2 = ((A[n], B[n]) + 0) / 2, with the very operations of the paired form.
template <int K, bool Finite>
__attribute__((always_inline)) inline void zeroStuffedLoop(ZOFRAHalfBandState<K>* s, double* out,
                                                           const double* in, int32_t pairs) {
    __m128d c[K], h[K + 1];
    for (int k = 0; k < K; ++k)
        c[k] = _mm_set_pd(s->b[k], s->a[k]);
    for (int k = 0; k <= K; ++k)
        h[k] = _mm_set_pd(s->historyB[k][0], s->historyA[k][0]);
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int32_t p = 0; p < pairs; ++p) {
        __m128d v = _mm_set1_pd(in[2 * p]);
        if constexpr (!Finite) v = finiteOrZero(v);
#pragma GCC unroll 8
        for (int k = 1; k <= K; ++k) {
            const __m128d y = _mm_add_pd(h[k - 1], _mm_mul_pd(_mm_sub_pd(v, h[k]), c[k - 1]));
            h[k - 1] = v;
            v = y;
        }
        h[K] = v;
        _mm_storeu_pd(out + 2 * p, _mm_mul_pd(_mm_add_pd(v, zero), half));
    }
    for (int k = 0; k <= K; ++k) {
        _mm_storel_pd(&s->historyA[k][0], h[k]);
        _mm_storeh_pd(&s->historyB[k][0], h[k]);
    }
}

template <int K, bool Finite>
void processZeroStuffed(ZOFRAHalfBandState<K>* s, double* out, const double* in, int32_t pairs) {
    zeroStuffedLoop<K, Finite>(s, out, in, pairs);
}

// The same at processor level 5, where the three-operand forms spare the register copies.
template <int K, bool Finite>
__attribute__((target("avx"))) void processZeroStuffedWide(ZOFRAHalfBandState<K>* s, double* out,
                                                           const double* in, int32_t pairs) {
    zeroStuffedLoop<K, Finite>(s, out, in, pairs);
}

// The paired form at processor level 5 (the level of the compressor's block passes): both chains
// in one register, (A[n], A[n+1], B[n], B[n+1]), each lane the operations of the paired form.
template <int K>
__attribute__((target("avx"))) void processPairsWide(ZOFRAHalfBandState<K>* s, double* out, const double* in,
                                                     int32_t pairs) {
    __m256d c[K], h[K + 1];
    for (int k = 0; k < K; ++k)
        c[k] = _mm256_set_pd(s->b[k], s->b[k], s->a[k], s->a[k]);
    for (int k = 0; k <= K; ++k)
        h[k] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(s->historyA[k])),
                                    _mm_loadu_pd(s->historyB[k]), 1);
    const __m128d half = _mm_set1_pd(0.5);
#pragma GCC unroll 2
    for (int32_t p = 0; p < pairs; ++p) {
        const __m128d x = finiteOrZero(_mm_loadu_pd(in + 2 * p));
        __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(x), x, 1);
        const __m128d heldB = _mm256_extractf128_pd(h[K], 1);
#pragma GCC unroll 8
        for (int k = 1; k <= K; ++k) {
            const __m256d y = _mm256_add_pd(h[k - 1], _mm256_mul_pd(_mm256_sub_pd(v, h[k]), c[k - 1]));
            h[k - 1] = v;
            v = y;
        }
        h[K] = v;
        const __m128d delayed = _mm_shuffle_pd(heldB, _mm256_extractf128_pd(v, 1), 1); // B[n-1], B[n]
        _mm_storeu_pd(out + 2 * p, _mm_mul_pd(_mm_add_pd(_mm256_castpd256_pd128(v), delayed), half));
    }
    for (int k = 0; k <= K; ++k) {
        _mm_storeu_pd(s->historyA[k], _mm256_castpd256_pd128(h[k]));
        _mm_storeu_pd(s->historyB[k], _mm256_extractf128_pd(h[k], 1));
    }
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
        const bool wide = &ZOFRABrakkBlocksActive() == &ZOFRABrakkBlocksOfLevel(5);
        switch (pairsForm(s, in, pairs)) {
        case PairsForm::ZeroStuffedFinite:
            (wide ? processZeroStuffedWide<K, true> : processZeroStuffed<K, true>)(s, out, in, pairs);
            break;
        case PairsForm::ZeroStuffed:
            (wide ? processZeroStuffedWide<K, false> : processZeroStuffed<K, false>)(s, out, in, pairs);
            break;
        case PairsForm::Full:
            (wide ? processPairsWide<K> : processPairs<K>)(s, out, in, pairs);
            break;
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

namespace zofra {

#define ZOFRA_HBF_DESCRIPTORS(n)                                                                             \
    const ZOFRAKernelDescriptor flthbf##n##i = {ZOFRA_flthbf##n##i, 2, 1, "ZOFRA_flthbf" #n "i"};            \
    const ZOFRAKernelDescriptor flthbf##n = {ZOFRA_flthbf##n, 3, 3, "ZOFRA_flthbf" #n};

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

const ZOFRAKernelDescriptor* flthbfProcess(int32_t k) {
    static const ZOFRAKernelDescriptor* const table[ZOFRA_HALFBAND_MAX_ORDER] = {
        &flthbf2, &flthbf4, &flthbf6, &flthbf8, &flthbf10, &flthbf12, &flthbf14, &flthbf16};
    return k >= 1 && k <= ZOFRA_HALFBAND_MAX_ORDER ? table[k - 1] : nullptr;
}

} // namespace zofra
