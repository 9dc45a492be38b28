// Stateless element-wise kernels: copy, sums, products, quotient, absolute value, extremes,
// mixes and fills.
//
// Each output element is computed by one fixed expression in IEEE double arithmetic. When the
// output does not overlap an input the loop runs over restrict-qualified pointers so the
// compiler may process several doubles at once; element-wise SIMD performs the very same
// operation per element, so both paths give identical bits. Overlapping ranges (the in-place
// use the kernels allow) run element by element in increasing order.

#include "kernels/ZOFRAKernels.h"

#include <bit>
#include <cstring>

namespace {

using Ptr = double*;
using CPtr = const double*;

inline double* out0(ZOFRAKernelCall* call) {
    return ZOFRAArg<double>(call, 0);
}
inline const double* in(ZOFRAKernelCall* call, int index) {
    return ZOFRAArg<const double>(call, index);
}

// True when [a, a + n) and [b, b + n) share no byte.
inline bool disjoint(const double* a, const double* b, int32_t n) {
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    return pa + bytes <= pb || pb + bytes <= pa;
}

inline double maxOf(double x, double y) {
    return x > y ? x : y;
}
inline double minOf(double x, double y) {
    return x < y ? x : y;
}

// One input.
template <typename F> void loop1(double* __restrict o, const double* __restrict a, int32_t n, F f) {
    for (int32_t i = 0; i < n; ++i)
        o[i] = f(a[i]);
}
template <typename F> void map1(ZOFRAKernelCall* call, F f) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    Ptr o = out0(call);
    CPtr a = in(call, 1);
    if (disjoint(o, a, n)) {
        loop1(o, a, n, f);
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = f(a[i]);
    }
}

// Two inputs.
template <typename F>
void loop2(double* __restrict o, const double* __restrict a, const double* __restrict b, int32_t n, F f) {
    for (int32_t i = 0; i < n; ++i)
        o[i] = f(a[i], b[i]);
}
template <typename F> void map2(Ptr o, CPtr a, CPtr b, int32_t n, F f) {
    if (n <= 0)
        return;
    if (disjoint(o, a, n) && disjoint(o, b, n)) {
        loop2(o, a, b, n, f);
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = f(a[i], b[i]);
    }
}
template <typename F> void map2(ZOFRAKernelCall* call, F f) {
    map2(out0(call), in(call, 1), in(call, 2), call->sampleCount, f);
}

// Three inputs.
template <typename F>
void loop3(double* __restrict o, const double* __restrict a, const double* __restrict b,
           const double* __restrict c, int32_t n, F f) {
    for (int32_t i = 0; i < n; ++i)
        o[i] = f(a[i], b[i], c[i]);
}
template <typename F> void map3(Ptr o, CPtr a, CPtr b, CPtr c, int32_t n, F f) {
    if (n <= 0)
        return;
    if (disjoint(o, a, n) && disjoint(o, b, n) && disjoint(o, c, n)) {
        loop3(o, a, b, c, n, f);
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = f(a[i], b[i], c[i]);
    }
}
template <typename F> void map3(ZOFRAKernelCall* call, F f) {
    map3(out0(call), in(call, 1), in(call, 2), in(call, 3), call->sampleCount, f);
}

// Four inputs.
template <typename F>
void loop4(double* __restrict o, const double* __restrict a, const double* __restrict b,
           const double* __restrict c, const double* __restrict d, int32_t n, F f) {
    for (int32_t i = 0; i < n; ++i)
        o[i] = f(a[i], b[i], c[i], d[i]);
}
template <typename F> void map4(ZOFRAKernelCall* call, F f) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    Ptr o = out0(call);
    CPtr a = in(call, 1), b = in(call, 2), c = in(call, 3), d = in(call, 4);
    if (disjoint(o, a, n) && disjoint(o, b, n) && disjoint(o, c, n) && disjoint(o, d, n)) {
        loop4(o, a, b, c, d, n, f);
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = f(a[i], b[i], c[i], d[i]);
    }
}

// Fill with one value (all 64 bits copied).
void fillWith(double* o, int32_t n, double v) {
    for (int32_t i = 0; i < n; ++i)
        o[i] = v;
}

} // namespace

void ZOFRA_copy(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    Ptr o = out0(call);
    CPtr a = in(call, 1);
    if (n > 12 && disjoint(o, a, n)) {
        std::memcpy(o, a, static_cast<size_t>(n) * sizeof(double));
    } else {
        for (int32_t i = 0; i < n; ++i)
            o[i] = a[i];
    }
}

void ZOFRA_add2(ZOFRAKernelCall* call) {
    map2(call, [](double a, double b) { return a + b; });
}

void ZOFRA_add3(ZOFRAKernelCall* call) {
    map3(call, [](double a, double b, double c) { return (a + b) + c; });
}

void ZOFRA_add4(ZOFRAKernelCall* call) {
    map4(call, [](double a, double b, double c, double d) { return ((a + b) + c) + d; });
}

void ZOFRA_add2i(ZOFRAKernelCall* call) {
    Ptr o = out0(call);
    map2(o, o, in(call, 1), call->sampleCount, [](double x, double a) { return x + a; });
}

void ZOFRA_addcid(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    Ptr o = out0(call);
    const double v = in(call, 1)[0]; // read once, before the output is touched
    for (int32_t i = 0; i < n; ++i)
        o[i] = o[i] + v;
}

void ZOFRA_add2mul(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map2(call, [k](double a, double b) { return (a + b) * k; });
}

void ZOFRA_add3mul(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map3(call, [k](double a, double b, double c) { return ((a + b) + c) * k; });
}

void ZOFRA_mulc(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map1(call, [k](double a) { return a * k; });
}

void ZOFRA_mul2(ZOFRAKernelCall* call) {
    map2(call, [](double a, double b) { return a * b; });
}

void ZOFRA_mul2addi(ZOFRAKernelCall* call) {
    Ptr o = out0(call);
    map3(o, o, in(call, 1), in(call, 2), call->sampleCount,
         [](double x, double a, double b) { return a * b + x; });
}

void ZOFRA_div2(ZOFRAKernelCall* call) {
    map2(call, [](double a, double b) { return a / b; });
}

void ZOFRA_abs(ZOFRAKernelCall* call) {
    map1(call, [](double a) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(a) & 0x7FFFFFFFFFFFFFFFull);
    });
}

void ZOFRA_max2(ZOFRAKernelCall* call) {
    map2(call, [](double a, double b) { return maxOf(a, b); });
}

void ZOFRA_max3(ZOFRAKernelCall* call) {
    map3(call, [](double a, double b, double c) { return maxOf(maxOf(a, b), c); });
}

void ZOFRA_max4(ZOFRAKernelCall* call) {
    map4(call, [](double a, double b, double c, double d) { return maxOf(maxOf(a, b), maxOf(c, d)); });
}

void ZOFRA_min2(ZOFRAKernelCall* call) {
    map2(call, [](double a, double b) { return minOf(a, b); });
}

void ZOFRA_min3(ZOFRAKernelCall* call) {
    map3(call, [](double a, double b, double c) { return minOf(minOf(a, b), c); });
}

void ZOFRA_min4(ZOFRAKernelCall* call) {
    map4(call, [](double a, double b, double c, double d) { return minOf(minOf(a, b), minOf(c, d)); });
}

void ZOFRA_mix(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map2(call, [k](double a, double b) { return (a - b) * k + b; });
}

void ZOFRA_mixb(ZOFRAKernelCall* call) {
    map3(call, [](double a, double b, double w) { return (a - b) * w + b; });
}

void ZOFRA_mixbc(ZOFRAKernelCall* call) {
    const double k = call->constant;
    map3(call, [k](double a, double b, double w) { return ((a - b) * w + b) * k; });
}

void ZOFRA_fill0(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    fillWith(out0(call), n, 0.0);
}

void ZOFRA_fillc(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    fillWith(out0(call), n, call->constant);
}

void ZOFRA_filld(ZOFRAKernelCall* call) {
    int32_t n = call->sampleCount;
    if (n <= 0)
        return;
    const double v = in(call, 1)[0]; // read once, before the output is touched
    fillWith(out0(call), n, v);
}
