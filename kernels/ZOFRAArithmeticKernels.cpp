// Stateless element-wise kernels: copy, sums, products, quotient, absolute value, extremes,
// mixes and fills.
//
// Each output element is computed by one fixed expression in IEEE double arithmetic. Where the
// output is the very same range as an input or shares no byte with it, the loop runs two doubles
// at a time (after at most one element that brings the output to a 16-byte boundary); packed SIMD
// performs exactly the scalar operation on each lane, so both paths give identical bits. Partly
// overlapping ranges run element by element in increasing order. The expressions are written
// once as generic lambdas and instantiated for a double and for a pair of doubles. The kernels the
// compressor chain runs on every sample (products, the weighted mix, the absolute value) also have
// a form for processor level 5 that runs four doubles at a time, with the same operation per
// element and under the same condition on the ranges.

#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace {

using Ptr = double*;
using CPtr = const double*;

// A pair of doubles in one SSE2 register; the unaligned form may alias plain doubles.
typedef double V2 __attribute__((vector_size(16)));
typedef double V2Unaligned __attribute__((vector_size(16), aligned(8), may_alias));
typedef long long V2Bits __attribute__((vector_size(16)));

inline V2 load(const double* p) {
    return *reinterpret_cast<const V2Unaligned*>(p);
}
inline void store(double* p, V2 v) {
    *reinterpret_cast<V2Unaligned*>(p) = v;
}

inline double* out0(ZOFRAKernelCall* call) {
    return ZOFRAArg<double>(call, 0);
}
inline const double* in(ZOFRAKernelCall* call, int index) {
    return ZOFRAArg<const double>(call, index);
}

// True when the input may be read pairwise while the output is written: the same range, or
// ranges that share no byte.
inline bool pairSafe(const double* out, const double* input, int32_t n) {
    if (out == input) return true;
    auto po = reinterpret_cast<uintptr_t>(out);
    auto pi = reinterpret_cast<uintptr_t>(input);
    uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    return po + bytes <= pi || pi + bytes <= po;
}

inline bool misaligned(const double* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15u) != 0;
}

// max(x, y) = x when x > y, else y; min likewise: lane-wise selection, also for pairs.
template <typename T> inline T maxOf(T x, T y) {
    return x > y ? x : y;
}
template <typename T> inline T minOf(T x, T y) {
    return x < y ? x : y;
}

// Element-wise pass over n outputs with any number of inputs. `f` takes the inputs' values of one
// element (or of a pair) and returns the output value.
template <typename F, typename... In> void mapN(Ptr o, int32_t n, F f, In... inputs) {
    if (n <= 0) return;
    int32_t i = 0;
    if ((pairSafe(o, inputs, n) && ...)) {
        if (misaligned(o)) {
            o[0] = f(inputs[0]...);
            i = 1;
        }
        for (; i + 4 <= n; i += 4) {
            store(o + i, f(load(inputs + i)...));
            store(o + i + 2, f(load(inputs + i + 2)...));
        }
        for (; i + 2 <= n; i += 2)
            store(o + i, f(load(inputs + i)...));
    }
    for (; i < n; ++i)
        o[i] = f(inputs[i]...);
}

// Level 5 forms: whether they run (the level of the compressor's block passes, which tests can
// force), and the loops, four elements a step and the rest one by one. The ranges must be the same
// or share no byte (pairSafe), as for the paired loops.
inline bool wideForm() {
    return ZOFRAWideFormsActive();
}

__attribute__((target("avx"))) void mulWide(Ptr o, CPtr a, CPtr b, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(o + i, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    for (; i < n; ++i)
        o[i] = a[i] * b[i];
}

__attribute__((target("avx"))) void addMulWide(Ptr o, CPtr a, CPtr b, double k, int32_t n) {
    const __m256d vk = _mm256_set1_pd(k);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(o + i,
                         _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)), vk));
    for (; i < n; ++i)
        o[i] = (a[i] + b[i]) * k;
}

__attribute__((target("avx"))) void mixWide(Ptr o, CPtr a, CPtr b, CPtr w, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d vb = _mm256_loadu_pd(b + i);
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(a + i), vb);
        _mm256_storeu_pd(o + i, _mm256_add_pd(_mm256_mul_pd(d, _mm256_loadu_pd(w + i)), vb));
    }
    for (; i < n; ++i)
        o[i] = (a[i] - b[i]) * w[i] + b[i];
}

__attribute__((target("avx"))) void absWide(Ptr o, CPtr a, int32_t n) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(o + i, _mm256_andnot_pd(sign, _mm256_loadu_pd(a + i)));
    for (; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, a + i, sizeof(bits));
        bits &= 0x7FFFFFFFFFFFFFFFull;
        std::memcpy(o + i, &bits, sizeof(bits));
    }
}

// The level 5 form of a kernel when it applies to these ranges: calls `wide` and returns true.
template <typename W, typename... In> bool runWide(Ptr o, int32_t n, W wide, In... inputs) {
    if (n <= 0 || !wideForm() || !(pairSafe(o, inputs, n) && ...)) return false;
    wide();
    return true;
}

template <typename F> void map1(ZOFRAKernelCall* call, F f) {
    mapN(out0(call), call->sampleCount, f, in(call, 1));
}
template <typename F> void map2(ZOFRAKernelCall* call, F f) {
    mapN(out0(call), call->sampleCount, f, in(call, 1), in(call, 2));
}
template <typename F> void map3(ZOFRAKernelCall* call, F f) {
    mapN(out0(call), call->sampleCount, f, in(call, 1), in(call, 2), in(call, 3));
}
template <typename F> void map4(ZOFRAKernelCall* call, F f) {
    mapN(out0(call), call->sampleCount, f, in(call, 1), in(call, 2), in(call, 3), in(call, 4));
}

// Fill with one value (all 64 bits copied).
void fillWith(double* o, int32_t n, double v) {
    int32_t i = 0;
    if (n > 0 && misaligned(o)) {
        o[0] = v;
        i = 1;
    }
    const V2 pair = {v, v};
    for (; i + 2 <= n; i += 2)
        store(o + i, pair);
    for (; i < n; ++i)
        o[i] = v;
}

template <typename T> inline T clearSign(T x) {
    if constexpr (sizeof(T) == sizeof(double)) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof(bits));
        bits &= 0x7FFFFFFFFFFFFFFFull;
        std::memcpy(&x, &bits, sizeof(bits));
        return x;
    } else {
        const V2Bits mask = {0x7FFFFFFFFFFFFFFFll, 0x7FFFFFFFFFFFFFFFll};
        return std::bit_cast<T>(std::bit_cast<V2Bits>(x) & mask);
    }
}

} // namespace

void ZOFRA_copy(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0) return;
    Ptr o = out0(call);
    CPtr a = in(call, 1);
    if (n > 12 && o != a && pairSafe(o, a, n)) {
        std::memcpy(o, a, static_cast<size_t>(n) * sizeof(double));
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = a[i];
    }
}

void ZOFRA_add2(ZOFRAKernelCall* call) {
    map2(call, [](auto a, auto b) { return a + b; });
}

void ZOFRA_add3(ZOFRAKernelCall* call) {
    map3(call, [](auto a, auto b, auto c) { return (a + b) + c; });
}

void ZOFRA_add4(ZOFRAKernelCall* call) {
    map4(call, [](auto a, auto b, auto c, auto d) { return ((a + b) + c) + d; });
}

void ZOFRA_add2i(ZOFRAKernelCall* call) {
    Ptr o = out0(call);
    mapN(
        o, call->sampleCount, [](auto x, auto a) { return x + a; }, static_cast<CPtr>(o), in(call, 1));
}

void ZOFRA_addcid(ZOFRAKernelCall* call) {
    if (call->sampleCount <= 0) return;
    Ptr o = out0(call);
    const double v = in(call, 1)[0]; // read once, before the output is touched
    mapN(
        o, call->sampleCount, [v](auto x) { return x + v; }, static_cast<CPtr>(o));
}

void ZOFRA_add2mul(ZOFRAKernelCall* call) {
    const double k = call->constant;
    const int32_t n = call->sampleCount;
    if (runWide(
            out0(call), n, [&] { addMulWide(out0(call), in(call, 1), in(call, 2), k, n); }, in(call, 1),
            in(call, 2)))
        return;
    map2(call, [k](auto a, auto b) { return (a + b) * k; });
}

void ZOFRA_add3mul(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map3(call, [k](auto a, auto b, auto c) { return ((a + b) + c) * k; });
}

void ZOFRA_mulc(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map1(call, [k](auto a) { return a * k; });
}

namespace {

// The kernels a plan calls once a channel (the products, the absolute values and the weighted
// mixes), with whether the level 5 forms run (wideForm) as their caller found it; `Safe`: the
// caller knows that the output and each input are the same or share no byte (callsInTurnSafe
// asked when the plan joined the calls), so the call does not ask again.
template <bool Safe> void mul2Call(ZOFRAKernelCall* call, bool wide) {
    const int32_t n = call->sampleCount;
    Ptr o = out0(call);
    CPtr a = in(call, 1), b = in(call, 2);
    if (wide && n > 0 && (Safe || (pairSafe(o, a, n) && pairSafe(o, b, n)))) {
        mulWide(o, a, b, n);
        return;
    }
    map2(call, [](auto x, auto y) { return x * y; });
}

template <bool Safe> void absCall(ZOFRAKernelCall* call, bool wide) {
    const int32_t n = call->sampleCount;
    Ptr o = out0(call);
    CPtr a = in(call, 1);
    if (wide && n > 0 && (Safe || (pairSafe(o, a, n)))) {
        absWide(o, a, n);
        return;
    }
    map1(call, [](auto x) { return clearSign(x); });
}

template <bool Safe> void mixbCall(ZOFRAKernelCall* call, bool wide) {
    const int32_t n = call->sampleCount;
    Ptr o = out0(call);
    CPtr a = in(call, 1), b = in(call, 2), w = in(call, 3);
    if (wide && n > 0 && (Safe || (pairSafe(o, a, n) && pairSafe(o, b, n) && pairSafe(o, w, n)))) {
        mixWide(o, a, b, w, n);
        return;
    }
    map3(call, [](auto x, auto y, auto weight) { return (x - y) * weight + y; });
}

// Two or three calls of one of them that follow each other in a plan (the channels of the channel
// groups, call after call) run as one entry: in their order, each as its own call, the level
// looked up once for them all. Calls in turn give their results whatever memory they share with
// each other; each call's output and inputs must be the same or share no byte (the rule of the
// wide loops, asked here once instead of at every call: a call that breaks it runs alone).
template <int Inputs> bool callSafe(const ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    for (int a = 1; a <= Inputs; ++a)
        if (!pairSafe(ZOFRAArg<const double>(call, 0), ZOFRAArg<const double>(call, a), n)) return false;
    return true;
}

template <int Inputs> bool callsInTurnSafe(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    return callSafe<Inputs>(first) && callSafe<Inputs>(second);
}

} // namespace

extern const ZOFRACallsTogether kZOFRAMul2Together = {
    callsInTurnSafe<2>, ZOFRATwoInTurn<wideForm, mul2Call<true>>, ZOFRAThreeInTurn<wideForm, mul2Call<true>>};
extern const ZOFRACallsTogether kZOFRAAbsTogether = {
    callsInTurnSafe<1>, ZOFRATwoInTurn<wideForm, absCall<true>>, ZOFRAThreeInTurn<wideForm, absCall<true>>};
extern const ZOFRACallsTogether kZOFRAMixbTogether = {
    callsInTurnSafe<3>, ZOFRATwoInTurn<wideForm, mixbCall<true>>, ZOFRAThreeInTurn<wideForm, mixbCall<true>>};

void ZOFRA_mul2(ZOFRAKernelCall* call) {
    mul2Call<false>(call, wideForm());
}

void ZOFRA_mul2addi(ZOFRAKernelCall* call) {
    Ptr o = out0(call);
    mapN(
        o, call->sampleCount, [](auto x, auto a, auto b) { return a * b + x; }, static_cast<CPtr>(o),
        in(call, 1), in(call, 2));
}

void ZOFRA_div2(ZOFRAKernelCall* call) {
    map2(call, [](auto a, auto b) { return a / b; });
}

void ZOFRA_abs(ZOFRAKernelCall* call) {
    absCall<false>(call, wideForm());
}

void ZOFRA_max2(ZOFRAKernelCall* call) {
    map2(call, [](auto a, auto b) { return maxOf(a, b); });
}

void ZOFRA_max3(ZOFRAKernelCall* call) {
    map3(call, [](auto a, auto b, auto c) { return maxOf(maxOf(a, b), c); });
}

void ZOFRA_max4(ZOFRAKernelCall* call) {
    map4(call, [](auto a, auto b, auto c, auto d) { return maxOf(maxOf(a, b), maxOf(c, d)); });
}

void ZOFRA_min2(ZOFRAKernelCall* call) {
    map2(call, [](auto a, auto b) { return minOf(a, b); });
}

void ZOFRA_min3(ZOFRAKernelCall* call) {
    map3(call, [](auto a, auto b, auto c) { return minOf(minOf(a, b), c); });
}

void ZOFRA_min4(ZOFRAKernelCall* call) {
    map4(call, [](auto a, auto b, auto c, auto d) { return minOf(minOf(a, b), minOf(c, d)); });
}

void ZOFRA_mix(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map2(call, [k](auto a, auto b) { return (a - b) * k + b; });
}

void ZOFRA_mixb(ZOFRAKernelCall* call) {
    mixbCall<false>(call, wideForm());
}

void ZOFRA_mixbc(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map3(call, [k](auto a, auto b, auto w) { return ((a - b) * w + b) * k; });
}

void ZOFRA_fill0(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0) return;
    fillWith(out0(call), n, 0.0);
}

void ZOFRA_fillc(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0) return;
    fillWith(out0(call), n, call->constant);
}

void ZOFRA_filld(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0) return;
    const double v = in(call, 1)[0]; // read once, before the output is touched
    fillWith(out0(call), n, v);
}
