#include "kernels/ZOFRAHalfBandKernels.h"

#include "kernels/ZOFRAKernels.h"

namespace {

template <int K> void initHalfBand(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRAHalfBandState<K>>(call, 0);
    const double* coefficients = ZOFRAArg<const double>(call, 1);
    for (int k = 0; k < K; ++k) {
        s->a[k] = coefficients[k];
        s->b[k] = coefficients[K + k];
    }
    s->held = 0.0;
    for (int k = 0; k <= K; ++k) {
        for (int j = 0; j < 4; ++j) {
            s->ringsA[k][j] = 0.0;
            s->ringsB[k][j] = 0.0;
        }
    }
    s->position = 3;
}

// One chain of all-pass sections in z^2 for one input sample; returns the chain's output.
// Each section: y[n] = (v[n] - y[n-2]) * c + v[n-2].
template <int K> inline double runChain(const double* c, double (*rings)[4], double x, int32_t r, int32_t w) {
    rings[0][w] = x;
    double v = x;
    for (int k = 1; k <= K; ++k) {
        const double y = (v - rings[k][r]) * c[k - 1] + rings[k - 1][r];
        rings[k][w] = y;
        v = y;
    }
    return v;
}

template <int K> void processHalfBand(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    if (n <= 0) return;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAHalfBandState<K>>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);

    double a[K], b[K];
    for (int k = 0; k < K; ++k) {
        a[k] = s->a[k];
        b[k] = s->b[k];
    }
    double held = s->held;
    int32_t r = s->position & 3;
    int32_t w = (r + 2) & 3;
    for (int32_t i = 0; i < n; ++i) {
        const double x = ZOFRAFiniteOr(in[i], 0.0); // a bad sample must not latch the rings
        const double undelayed = runChain<K>(a, s->ringsA, x, r, w);
        out[i] = (undelayed + held) * 0.5;
        held = runChain<K>(b, s->ringsB, x, r, w);
        r = (r + 3) & 3;
        w = (w + 3) & 3;
    }
    s->position = r;
    s->held = held;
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
