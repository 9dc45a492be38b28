#include "kernels/ZOFRAOnePoleKernels.h"

#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"
#include "kernels/ZOFRATurnedLanes.h"

#include <climits>
#include <emmintrin.h>
#include <immintrin.h>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kPi = 3.141592653589793;

enum class Output { LowPass, HighPass, HighPassGain };

void startFade(ZOFRAOnePoleState* s, double coefficient, double gain) {
    const double step = kPi / static_cast<double>(s->fadeLength);
    s->targetCoefficient = coefficient;
    s->targetGain = gain;
    s->fadeValue = 0.5;
    s->fadePrevious = 0.5 * std::cos(step);
    s->fadeFactor = 2.0 * std::cos(step);
    s->fadeRemaining = s->fadeLength;
}

template <Output kind> double shape(double x, double y, double gain) {
    if constexpr (kind == Output::LowPass)
        return y;
    else if constexpr (kind == Output::HighPass)
        return x - y;
    else
        return (x - y) * gain;
}

// Samples per pass of the steady filter.
constexpr int32_t kChunk = 256;

// The filter with fixed settings over at most kChunk samples. The fast form leaves out the
// non-finite check: a non-finite input makes the memory non-finite for good (an infinity is
// followed by inf - inf), so a memory that ends the pass finite proves every input was finite.
// When the memory ends non-finite (a bad input, or an overflow that the checked form gives alike)
// the pass runs again from its first memory with the check. An output that overlaps the input
// is written only after the check, the results waiting on the stack until then.
template <Output kind>
double steadyPass(double* out, const double* in, int32_t n, double y, double k, double gain) {
    alignas(16) double scratch[kChunk];
    const auto o = reinterpret_cast<uintptr_t>(out), x0 = reinterpret_cast<uintptr_t>(in);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    double* results = (o + bytes <= x0 || x0 + bytes <= o) ? out : scratch;
    double v = y;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const double x = in[i + j];
            v = v + (x - v) * k;
            results[i + j] = shape<kind>(x, v, gain);
        }
    }
    for (; i < n; ++i) {
        const double x = in[i];
        v = v + (x - v) * k;
        results[i] = shape<kind>(x, v, gain);
    }
    if (std::isfinite(v)) {
        if (results != out) std::memcpy(out, results, static_cast<size_t>(n) * sizeof(double));
        return v;
    }
    for (i = 0; i < n; ++i) {
        const double x = ZOFRAFiniteOr(in[i], 0.0);
        y = y + (x - y) * k;
        out[i] = shape<kind>(x, y, gain);
    }
    return y;
}

// How each lane of a pass run side by side ends, as steadyPass ends for its channel: a memory that
// ended finite keeps the lane's results (copied where the output overlapped the input); one that
// did not runs the channel's pass again with the check.
template <Output kind>
void endLanes(int lanes, const double* end, double* const* results, double* const* out,
              const double* const* in, int32_t n, double* y, const double* k, const double* gain) {
    for (int c = 0; c < lanes; ++c) {
        if (std::isfinite(end[c])) {
            if (results[c] != out[c])
                std::memcpy(out[c], results[c], static_cast<size_t>(n) * sizeof(double));
            y[c] = end[c];
            continue;
        }
        double m = y[c];
        for (int32_t i = 0; i < n; ++i) {
            const double x = ZOFRAFiniteOr(in[c][i], 0.0);
            m = m + (x - m) * k[c];
            out[c][i] = shape<kind>(x, m, gain[c]);
        }
        y[c] = m;
    }
}

// The first four lanes of steadyPassLanes<kind, P> (P = 2 or 3), and the third pair beside them,
// four samples a step (AVX): each step loads four samples of each of the four lanes, turns them
// into four vectors of one sample each, steps the four memories over them and turns the results
// back into the lanes' rows. Each lane computes what steadyPass computes for its channel (the same
// difference, product and sum in the same order). `v` holds the 2P memories before and after;
// returns the samples done (n rounded down to four).
template <Output kind, int P>
__attribute__((target("avx"))) int32_t steadyLanesWide(double* const* results, const double* const* in,
                                                       int32_t n, double* v, const double* k,
                                                       const double* gain) {
    static_assert(P == 2 || P == 3, "four lanes, and a pair beside them");
    const __m256d k4 = _mm256_loadu_pd(k), g4 = _mm256_loadu_pd(gain);
    __m256d v4 = _mm256_loadu_pd(v);
    const __m128d k2 = _mm_loadu_pd(k + 4 * (P - 2)), g2 = _mm_loadu_pd(gain + 4 * (P - 2));
    __m128d v2 = _mm_loadu_pd(v + 4 * (P - 2));
    const double *x0 = in[0], *x1 = in[1], *x2 = in[2], *x3 = in[3];
    const double *x4 = P == 3 ? in[4] : nullptr, *x5 = P == 3 ? in[5] : nullptr;
    double *o0 = results[0], *o1 = results[1], *o2 = results[2], *o3 = results[3];
    double *o4 = P == 3 ? results[4] : nullptr, *o5 = P == 3 ? results[5] : nullptr;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d s[4];
        ZOFRALoadTurned(x0, x1, x2, x3, i, s);
        __m256d w[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            v4 = _mm256_add_pd(v4, _mm256_mul_pd(_mm256_sub_pd(s[j], v4), k4));
            if constexpr (kind == Output::LowPass)
                w[j] = v4;
            else if constexpr (kind == Output::HighPass)
                w[j] = _mm256_sub_pd(s[j], v4);
            else
                w[j] = _mm256_mul_pd(_mm256_sub_pd(s[j], v4), g4);
            if constexpr (P == 3) {
                const __m128d x = _mm_loadh_pd(_mm_load_sd(x4 + i + j), x5 + i + j);
                v2 = _mm_add_pd(v2, _mm_mul_pd(_mm_sub_pd(x, v2), k2));
                __m128d r;
                if constexpr (kind == Output::LowPass)
                    r = v2;
                else if constexpr (kind == Output::HighPass)
                    r = _mm_sub_pd(x, v2);
                else
                    r = _mm_mul_pd(_mm_sub_pd(x, v2), g2);
                _mm_storel_pd(o4 + i + j, r);
                _mm_storeh_pd(o5 + i + j, r);
            }
        }
        ZOFRAStoreTurned(w, o0, o1, o2, o3, i);
    }
    _mm256_storeu_pd(v, v4);
    if constexpr (P == 3) _mm_storeu_pd(v + 4, v2);
    return i;
}

// P pairs of channels as steadyPassPair runs one (the channels of two calls), in one loop, so that
// their recurrences overlap too: each lane computes what steadyPass computes for its channel, and
// each channel ends as there. The results of a channel whose output meets its input go to
// `lanes` (2P chunks, on a 16-byte boundary), not the stack. With the wide forms,
// steadyLanesWide steps the lanes first, four samples a step; this loop does the samples left.
template <Output kind, int P>
void steadyPassLanes(double* const* out, const double* const* in, int32_t n, double* y, const double* k,
                     const double* gain, double* lanes) {
    static_assert(2 * P * kChunk <= ZOFRA_JOINED_SCRATCH_DOUBLES, "the results fit the scratch");
    double(*const scratch)[kChunk] = reinterpret_cast<double(*)[kChunk]>(lanes);
    double* results[2 * P];
    for (int c = 0; c < 2 * P; ++c) {
        const auto o = reinterpret_cast<uintptr_t>(out[c]), x0 = reinterpret_cast<uintptr_t>(in[c]);
        const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
        results[c] = (o + bytes <= x0 || x0 + bytes <= o) ? out[c] : scratch[c];
    }
    double memories[2 * P];
    for (int c = 0; c < 2 * P; ++c)
        memories[c] = y[c];
    int32_t from = 0;
    if constexpr (P == 2 || P == 3)
        if (ZOFRAWideFormsActive()) from = steadyLanesWide<kind, P>(results, in, n, memories, k, gain);
    __m128d vk[P], vg[P], v[P];
    for (int p = 0; p < P; ++p) {
        vk[p] = _mm_set_pd(k[2 * p + 1], k[2 * p]);
        vg[p] = _mm_set_pd(gain[2 * p + 1], gain[2 * p]);
        v[p] = _mm_set_pd(memories[2 * p + 1], memories[2 * p]);
    }
    // The lanes' loop unrolled, so that every memory stays in a register.
    for (int32_t i = from; i < n; ++i) {
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) {
            const __m128d x = _mm_loadh_pd(_mm_load_sd(in[2 * p] + i), in[2 * p + 1] + i);
            v[p] = _mm_add_pd(v[p], _mm_mul_pd(_mm_sub_pd(x, v[p]), vk[p]));
            __m128d r;
            if constexpr (kind == Output::LowPass)
                r = v[p];
            else if constexpr (kind == Output::HighPass)
                r = _mm_sub_pd(x, v[p]);
            else
                r = _mm_mul_pd(_mm_sub_pd(x, v[p]), vg[p]);
            _mm_storel_pd(results[2 * p] + i, r);
            _mm_storeh_pd(results[2 * p + 1] + i, r);
        }
    }
    double end[2 * P];
    for (int p = 0; p < P; ++p)
        _mm_storeu_pd(end + 2 * p, v[p]);
    endLanes<kind>(2 * P, end, results, out, in, n, y, k, gain);
}

// Two channels' filters with fixed settings over the same n <= kChunk samples in one loop: the
// two memories are the two lanes of a vector, each lane computing exactly what steadyPass computes
// for its channel, so that the two recurrences overlap instead of following each other. Each
// channel then ends as steadyPass ends: the results copied where its output overlaps its input,
// or the pass run again with the check where its memory ended non-finite.
template <Output kind>
void steadyPassPair(double* out[2], const double* in[2], int32_t n, double y[2], const double k[2],
                    const double gain[2]) {
    alignas(16) double scratch[2][kChunk];
    double* results[2];
    for (int c = 0; c < 2; ++c) {
        const auto o = reinterpret_cast<uintptr_t>(out[c]), x0 = reinterpret_cast<uintptr_t>(in[c]);
        const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
        results[c] = (o + bytes <= x0 || x0 + bytes <= o) ? out[c] : scratch[c];
    }
    const __m128d vk = _mm_set_pd(k[1], k[0]), vg = _mm_set_pd(gain[1], gain[0]);
    __m128d v = _mm_set_pd(y[1], y[0]);
    const double *in0 = in[0], *in1 = in[1];
    double *r0 = results[0], *r1 = results[1];
    for (int32_t i = 0; i < n; ++i) {
        const __m128d x = _mm_loadh_pd(_mm_load_sd(in0 + i), in1 + i);
        v = _mm_add_pd(v, _mm_mul_pd(_mm_sub_pd(x, v), vk));
        __m128d r;
        if constexpr (kind == Output::LowPass)
            r = v;
        else if constexpr (kind == Output::HighPass)
            r = _mm_sub_pd(x, v);
        else
            r = _mm_mul_pd(_mm_sub_pd(x, v), vg);
        _mm_storel_pd(r0 + i, r);
        _mm_storeh_pd(r1 + i, r);
    }
    double end[2];
    _mm_storeu_pd(end, v);
    endLanes<kind>(2, end, results, out, in, n, y, k, gain);
}

// The samples of a running fade. The fade's values live in locals for its stretch of the call
// and go back to the state where it ends or the call does: the output cannot share memory with
// them, so the oscillator and the counts stay in registers from sample to sample instead of being
// stored and loaded around every write of the output. The operations are the same, in the same
// order. Returns the samples it took.
template <Output kind>
int32_t fadeSamples(double* out, ZOFRAOnePoleState* s, const double* in, int32_t n, double& y) {
    const double coefficient = s->coefficient, target = s->targetCoefficient;
    const double gainNow = s->gain, targetGain = s->targetGain, factor = s->fadeFactor;
    double value = s->fadeValue, previous = s->fadePrevious;
    int32_t remaining = s->fadeRemaining;
    const int32_t m = n < remaining ? n : remaining;
    double v = y;
    for (int32_t i = 0; i < m; ++i) {
        const double x = ZOFRAFiniteOr(in[i], 0.0);
        const double c = value;
        const double k = (0.5 - c) * target + (0.5 + c) * coefficient;
        const double gain = (0.5 - c) * targetGain + (0.5 + c) * gainNow;
        v = v + (x - v) * k;
        out[i] = shape<kind>(x, v, gain);
        value = factor * c - previous;
        previous = c;
    }
    remaining -= m;
    y = v;
    s->fadeValue = value;
    s->fadePrevious = previous;
    s->fadeRemaining = remaining;
    return m;
}

// A non-finite input sample enters as 0, so that it cannot latch the filter's memory.
template <Output kind> void processOnePole(double* out, ZOFRAOnePoleState* s, const double* in, int32_t n) {
    int32_t i = 0;
    double y = s->memory;

    while (i < n && s->fadeRemaining != 0) {
        i += fadeSamples<kind>(out + i, s, in + i, n - i, y);
        if (s->fadeRemaining == 0) {
            s->coefficient = s->targetCoefficient;
            if constexpr (kind == Output::HighPassGain) s->gain = s->targetGain;
            if (s->pending) {
                s->pending = 0;
                startFade(s, s->pendingCoefficient, s->pendingGain);
            }
        }
    }

    const double k = s->coefficient;
    const double gain = s->gain;
    while (i < n) {
        const int32_t m = n - i < kChunk ? n - i : kChunk;
        y = steadyPass<kind>(out + i, in + i, m, y, k, gain);
        i += m;
    }
    s->memory = y;
}

template <Output kind> void onePoleKernel(ZOFRAKernelCall* call) {
    processOnePole<kind>(ZOFRAArg<double>(call, 0), ZOFRAArg<ZOFRAOnePoleState>(call, 1),
                         ZOFRAArg<const double>(call, 2), call->sampleCount);
}

// Two channels' filters in one call: where neither is fading, their steady passes run paired;
// otherwise each channel runs alone, as in its own call.
template <Output kind> void onePolePairKernel(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    ZOFRAOnePoleState* s[2] = {ZOFRAArg<ZOFRAOnePoleState>(call, 1), ZOFRAArg<ZOFRAOnePoleState>(call, 4)};
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    if (s[0]->fadeRemaining != 0 || s[1]->fadeRemaining != 0 || !ZOFRAPairApart(call)) {
        processOnePole<kind>(out[0], s[0], in[0], n);
        processOnePole<kind>(out[1], s[1], in[1], n);
        return;
    }
    double y[2] = {s[0]->memory, s[1]->memory};
    const double k[2] = {s[0]->coefficient, s[1]->coefficient}, gain[2] = {s[0]->gain, s[1]->gain};
    for (int32_t i = 0; i < n; i += kChunk) {
        const int32_t m = n - i < kChunk ? n - i : kChunk;
        double* o[2] = {out[0] + i, out[1] + i};
        const double* x[2] = {in[0] + i, in[1] + i};
        steadyPassPair<kind>(o, x, m, y, k, gain);
    }
    s[0]->memory = y[0];
    s[1]->memory = y[1];
}

} // namespace

namespace {

// C calls of the paired filter over apart memory (the channels of two or three channel groups,
// one after the other in a plan), each of the same sample count and with its channels apart
// (onePolePairCallsApart asked that when the calls were joined): where none of the 2C channels is
// fading, their steady passes step in one loop, each lane as in its own call.
template <Output kind, ZOFRAKernelFunction pairKernel, int C>
void onePolePairCallsOf(ZOFRAKernelCall* const* calls) {
    double* const scratch = t_zofraJoinedScratch;
    if (scratch == nullptr) return ZOFRARunOnStackScratch(onePolePairCallsOf<kind, pairKernel, C>, calls);
    const int32_t n = calls[0]->sampleCount;
    ZOFRAOnePoleState* s[2 * C];
    double* out[2 * C];
    const double* in[2 * C];
    bool steady = true;
    for (int c = 0; c < 2 * C; ++c) {
        const ZOFRAKernelCall* call = calls[c / 2];
        s[c] = ZOFRAArg<ZOFRAOnePoleState>(call, 3 * (c % 2) + 1);
        out[c] = ZOFRAArg<double>(call, 3 * (c % 2));
        in[c] = ZOFRAArg<const double>(call, 3 * (c % 2) + 2);
        steady = steady && s[c]->fadeRemaining == 0;
    }
    if (!steady) {
        for (int c = 0; c < C; ++c)
            pairKernel(calls[c]);
        return;
    }
    double y[2 * C], k[2 * C], gain[2 * C];
    for (int c = 0; c < 2 * C; ++c) {
        y[c] = s[c]->memory;
        k[c] = s[c]->coefficient;
        gain[c] = s[c]->gain;
    }
    for (int32_t i = 0; i < n; i += kChunk) {
        const int32_t m = n - i < kChunk ? n - i : kChunk;
        double* o[2 * C];
        const double* x[2 * C];
        for (int c = 0; c < 2 * C; ++c) {
            o[c] = out[c] + i;
            x[c] = in[c] + i;
        }
        steadyPassLanes<kind, C>(o, x, m, y, k, gain, scratch);
    }
    for (int c = 0; c < 2 * C; ++c)
        s[c]->memory = y[c];
}

template <Output kind, ZOFRAKernelFunction pairKernel>
void onePolePairCalls(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    ZOFRAKernelCall* const calls[2] = {first, second};
    onePolePairCallsOf<kind, pairKernel, 2>(calls);
}

template <Output kind, ZOFRAKernelFunction pairKernel>
void onePolePairCallsThree(ZOFRAKernelCall* first, ZOFRAKernelCall* second, ZOFRAKernelCall* third) {
    ZOFRAKernelCall* const calls[3] = {first, second, third};
    onePolePairCallsOf<kind, pairKernel, 3>(calls);
}

// Apart calls whose channels each run paired (so that the joined loop need not ask per call).
bool onePolePairCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    return first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&
           ZOFRAPairCallsApart(first, second, sizeof(ZOFRAOnePoleState));
}

} // namespace

int32_t ZOFRAOnePoleFadeLength(double sampleRate) {
    const double length = std::floor(0.015 * sampleRate + 0.5);
    // Below 34 Hz the fade would have no sample, and a change could never take effect.
    if (!(length >= 1.0)) return 1;
    if (length >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(length);
}

void ZOFRA_fltlphp1i(ZOFRAKernelCall* call) {
    ZOFRAOnePoleState* s = ZOFRAArg<ZOFRAOnePoleState>(call, 0);
    const double* w = ZOFRAArg<const double>(call, 1);
    s->coefficient = 1.0 + w[2];
    s->gain = w[1] / w[2];
    s->memory = 0.0;
    s->fadeRemaining = 0;
    s->pending = 0;
    s->fadeLength = ZOFRAOnePoleFadeLength(call->constant);
}

void ZOFRA_fltlphp1u(ZOFRAKernelCall* call) {
    ZOFRAOnePoleState* s = ZOFRAArg<ZOFRAOnePoleState>(call, 0);
    const double* w = ZOFRAArg<const double>(call, 1);
    const double coefficient = 1.0 + w[2];
    const double gain = w[1] / w[2];
    if (s->fadeRemaining != 0) {
        s->pendingCoefficient = coefficient;
        s->pendingGain = gain;
        s->pending = 1;
        return;
    }
    startFade(s, coefficient, gain);
}

void ZOFRA_fltlp1(ZOFRAKernelCall* call) {
    onePoleKernel<Output::LowPass>(call);
}
void ZOFRA_flthp1(ZOFRAKernelCall* call) {
    onePoleKernel<Output::HighPass>(call);
}
void ZOFRA_flthp1g(ZOFRAKernelCall* call) {
    onePoleKernel<Output::HighPassGain>(call);
}
void ZOFRA_flthp1x2(ZOFRAKernelCall* call) {
    onePolePairKernel<Output::HighPass>(call);
}

namespace zofra {
const ZOFRAKernelDescriptor fltlphp1i = {ZOFRA_fltlphp1i, 2, 1, "ZOFRA_fltlphp1i"};
const ZOFRAKernelDescriptor fltlphp1u = {ZOFRA_fltlphp1u, 2, 1, "ZOFRA_fltlphp1u"};
const ZOFRAKernelDescriptor fltlp1 = {ZOFRA_fltlp1, 3, 3, "ZOFRA_fltlp1"};
const ZOFRAKernelDescriptor flthp1 = {ZOFRA_flthp1, 3, 3, "ZOFRA_flthp1"};
const ZOFRAKernelDescriptor flthp1g = {ZOFRA_flthp1g, 3, 3, "ZOFRA_flthp1g"};
const ZOFRAKernelDescriptor flthp1x2 = {ZOFRA_flthp1x2, 6, 27, "ZOFRA_flthp1x2"};
} // namespace zofra

extern const ZOFRACallsTogether kZOFRAHighPassPairTogether = {
    onePolePairCallsApart, onePolePairCalls<Output::HighPass, ZOFRA_flthp1x2>,
    onePolePairCallsThree<Output::HighPass, ZOFRA_flthp1x2>, true};
