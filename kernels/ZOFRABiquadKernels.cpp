#include "kernels/ZOFRABiquadKernels.h"

#include "kernels/ZOFRAKernels.h"

#include <emmintrin.h>

#include <climits>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// Coefficient positions in the state's coefficient groups.
enum { B0 = 0, B1 = 1, B2 = 2, NA1 = 3, NA2 = 4 };

// How each process kernel forms an output from a delay line (w0 newest) and a numerator.
// Three forms per shape: steady state, the gliding main path and the fading-out old filter.
// `steady` also takes two-lane vectors (two channels' sections side by side), with the same
// operations in the same order in each lane.
struct ShapeCommon {
    template <class D> static D steady(const D* c, D w0, D w1, D w2) {
        return (c[B0] * w0 + c[B1] * w1) + c[B2] * w2;
    }
    static double main(const double* p, double w0, double w1, double w2) {
        return (p[B2] * w2 + p[B1] * w1) + p[B0] * w0;
    }
    static double fade(const double* c, double w0, double w1, double w2) {
        return (c[B0] * w0 + c[B1] * w1) + c[B2] * w2;
    }
};

struct ShapeLowPass {
    template <class D> static D steady(const D* c, D w0, D w1, D w2) { return (w0 + w1 + w1 + w2) * c[B0]; }
    static double main(const double* p, double w0, double w1, double w2) { return steady(p, w0, w1, w2); }
    static double fade(const double* c, double w0, double w1, double w2) { return steady(c, w0, w1, w2); }
};

struct ShapeHighPass {
    template <class D> static D steady(const D* c, D w0, D w1, D w2) { return (w0 - w1 - w1 + w2) * c[B0]; }
    static double main(const double* p, double w0, double w1, double w2) { return steady(p, w0, w1, w2); }
    static double fade(const double* c, double w0, double w1, double w2) { return steady(c, w0, w1, w2); }
};

struct ShapeBandPass {
    template <class D> static D steady(const D* c, D w0, D, D w2) { return (w0 - w2) * c[B0]; }
    static double main(const double* p, double w0, double w1, double w2) { return steady(p, w0, w1, w2); }
    static double fade(const double* c, double w0, double w1, double w2) { return steady(c, w0, w1, w2); }
};

struct ShapeNotch {
    template <class D> static D steady(const D* c, D w0, D w1, D w2) {
        return c[B1] * w1 + (w2 + w0) * c[B0];
    }
    static double main(const double* p, double w0, double w1, double w2) {
        return p[B1] * w1 + (w2 + w0) * p[B0];
    }
    static double fade(const double* c, double w0, double w1, double w2) {
        return (w2 + w0) * c[B0] + c[B1] * w1;
    }
};

void storeCoefficients(double* dst, const double* coefficients) {
    dst[B0] = coefficients[0];
    dst[B1] = coefficients[1];
    dst[B2] = coefficients[2];
    dst[NA1] = -coefficients[3];
    dst[NA2] = -coefficients[4];
}

// Starts a cross-fade towards the state's target: the oscillator starts at 0.5 (old filter alone)
// and the fade-out path continues the old filter from a copy of the main delay line.
void startCrossfade(ZOFRABiquadState* s) {
    const double step = kPi / static_cast<double>(s->rampLength);
    s->oscValue = 0.5 * std::sin(kHalfPi);
    s->oscPrevious = 0.5 * std::sin(kHalfPi - step);
    s->oscFactor = 2.0 * std::cos(step);
    s->remaining = s->rampLength;
    s->fadeW1 = s->w1;
    s->fadeW2 = s->w2;
}

// A non-finite input sample enters as 0, so that it cannot latch the delay lines.
template <class Shape> void processBiquad(double* out, ZOFRABiquadState* s, const double* in, int32_t n) {
    int32_t i = 0;

    // Cross-fade samples, possibly several fades in a row when an update was pending.
    while (i < n && s->remaining >= 1) {
        const double x = ZOFRAFiniteOr(in[i], 0.0);
        const double c = s->oscValue;
        const double m = 0.5 + c; // weight of the old filter
        const double g = 0.5 - c; // weight of the new filter

        const double* cur = s->current;
        const double e0 = s->fadeW1 * cur[NA1] + x + cur[NA2] * s->fadeW2;
        const double yB = Shape::fade(cur, e0, s->fadeW1, s->fadeW2);
        s->fadeW2 = s->fadeW1;
        s->fadeW1 = e0;

        double p[5];
        for (int k = 0; k < 5; ++k)
            p[k] = g * s->target[k] + m * cur[k];
        const double u0 = s->w1 * p[NA1] + (p[NA2] * s->w2 + x);
        const double yA = Shape::main(p, u0, s->w1, s->w2);
        s->w2 = s->w1;
        s->w1 = u0;

        out[i] = yA * g + yB * m;
        ++i;

        s->oscValue = s->oscFactor * c - s->oscPrevious;
        s->oscPrevious = c;
        if (--s->remaining == 0) {
            for (int k = 0; k < 5; ++k)
                s->current[k] = s->target[k];
            if (s->pendingFlag) {
                for (int k = 0; k < 5; ++k)
                    s->target[k] = s->pending[k];
                s->pendingFlag = 0;
                startCrossfade(s);
            }
        }
    }

    if (i >= n) return;

    // Steady samples: direct form II on the coefficients in use.
    double c[5];
    for (int k = 0; k < 5; ++k)
        c[k] = s->current[k];
    double w1 = s->w1;
    double w2 = s->w2;
    for (; i < n; ++i) {
        const double w0 = (w1 * c[NA1] + c[NA2] * w2) + ZOFRAFiniteOr(in[i], 0.0);
        out[i] = Shape::steady(c, w0, w1, w2);
        w2 = w1;
        w1 = w0;
    }
    s->w1 = w1;
    s->w2 = w2;
}

template <class Shape> void biquadKernel(ZOFRAKernelCall* call) {
    processBiquad<Shape>(ZOFRAArg<double>(call, 0), ZOFRAArg<ZOFRABiquadState>(call, 1),
                         ZOFRAArg<const double>(call, 2), call->sampleCount);
}

// Two channels' sections of one shape in one call (output A, state A, input A, output B, state B,
// input B): where neither is cross-fading, their steady loops run side by side in the two lanes
// of a vector, each lane with the operations of processBiquad's steady loop in the same order, so
// that every value has the bits of two calls and one chain's waits are the other's. A section
// that is cross-fading, or a pair where one channel's output is the other's input, runs as two
// calls.
template <class Shape> void biquadPairKernel(ZOFRAKernelCall* call) {
    ZOFRABiquadState* sa = ZOFRAArg<ZOFRABiquadState>(call, 1);
    ZOFRABiquadState* sb = ZOFRAArg<ZOFRABiquadState>(call, 4);
    if (!ZOFRAPairApart(call) || sa->remaining != 0 || sb->remaining != 0) {
        ZOFRARunPairInTurn(call, biquadKernel<Shape>);
        return;
    }
    const int32_t n = call->sampleCount;
    double* outA = ZOFRAArg<double>(call, 0);
    double* outB = ZOFRAArg<double>(call, 3);
    const double* inA = ZOFRAArg<const double>(call, 2);
    const double* inB = ZOFRAArg<const double>(call, 5);
    __m128d c[5];
    for (int k = 0; k < 5; ++k)
        c[k] = _mm_set_pd(sb->current[k], sa->current[k]);
    __m128d w1 = _mm_set_pd(sb->w1, sa->w1), w2 = _mm_set_pd(sb->w2, sa->w2);
    const __m128d zero = _mm_setzero_pd();
    for (int32_t i = 0; i < n; ++i) {
        const __m128d raw = _mm_set_pd(inB[i], inA[i]);
        // A non-finite sample enters as 0: x - x is 0 for every finite x and NaN otherwise.
        const __m128d x = _mm_and_pd(raw, _mm_cmpeq_pd(_mm_sub_pd(raw, raw), zero));
        const __m128d w0 = (w1 * c[NA1] + c[NA2] * w2) + x;
        const __m128d y = Shape::steady(c, w0, w1, w2);
        _mm_storel_pd(outA + i, y);
        _mm_storeh_pd(outB + i, y);
        w2 = w1;
        w1 = w0;
    }
    _mm_storel_pd(&sa->w1, w1);
    _mm_storeh_pd(&sb->w1, w1);
    _mm_storel_pd(&sa->w2, w2);
    _mm_storeh_pd(&sb->w2, w2);
}

} // namespace

int32_t ZOFRABiquadRampLength(double sampleRate) {
    const double product = sampleRate * 0.025;
    const double rounded = product < 0.0 ? -std::floor(0.5 - product) : std::floor(product + 0.5);
    // Below 20 Hz (or for a rate that is not a number) 25 ms would round to no sample at all, and an
    // update would then never take effect; one sample is the shortest fade that still switches.
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(rounded);
}

void ZOFRA_fltbiqi(ZOFRAKernelCall* call) {
    ZOFRABiquadState* s = ZOFRAArg<ZOFRABiquadState>(call, 0);
    storeCoefficients(s->current, ZOFRAArg<const double>(call, 1));
    s->w1 = 0.0;
    s->w2 = 0.0;
    s->rampLength = ZOFRABiquadRampLength(call->constant);
    s->remaining = 0;
    s->pendingFlag = 0;
}

void ZOFRA_fltbiqu(ZOFRAKernelCall* call) {
    ZOFRABiquadState* s = ZOFRAArg<ZOFRABiquadState>(call, 0);
    const double* coefficients = ZOFRAArg<const double>(call, 1);
    if (s->remaining != 0) {
        storeCoefficients(s->pending, coefficients);
        s->pendingFlag = 1;
        return;
    }
    storeCoefficients(s->target, coefficients);
    startCrossfade(s);
}

void ZOFRA_fltbiqcommon(ZOFRAKernelCall* call) {
    biquadKernel<ShapeCommon>(call);
}
void ZOFRA_fltbiqlp(ZOFRAKernelCall* call) {
    biquadKernel<ShapeLowPass>(call);
}
void ZOFRA_fltbiqhp(ZOFRAKernelCall* call) {
    biquadKernel<ShapeHighPass>(call);
}
void ZOFRA_fltbiqbp(ZOFRAKernelCall* call) {
    biquadKernel<ShapeBandPass>(call);
}
void ZOFRA_fltbiqnotch(ZOFRAKernelCall* call) {
    biquadKernel<ShapeNotch>(call);
}
void ZOFRA_fltbiqcommonx2(ZOFRAKernelCall* call) {
    biquadPairKernel<ShapeCommon>(call);
}
void ZOFRA_fltbiqlpx2(ZOFRAKernelCall* call) {
    biquadPairKernel<ShapeLowPass>(call);
}
void ZOFRA_fltbiqhpx2(ZOFRAKernelCall* call) {
    biquadPairKernel<ShapeHighPass>(call);
}
void ZOFRA_fltbiqbpx2(ZOFRAKernelCall* call) {
    biquadPairKernel<ShapeBandPass>(call);
}
void ZOFRA_fltbiqnotchx2(ZOFRAKernelCall* call) {
    biquadPairKernel<ShapeNotch>(call);
}

const ZOFRAKernelDescriptor* ZOFRABiquadPairKernel(const ZOFRAKernelDescriptor* single) {
    if (single == &zofra::fltbiqcommon) return &zofra::fltbiqcommonx2;
    if (single == &zofra::fltbiqlp) return &zofra::fltbiqlpx2;
    if (single == &zofra::fltbiqhp) return &zofra::fltbiqhpx2;
    if (single == &zofra::fltbiqbp) return &zofra::fltbiqbpx2;
    if (single == &zofra::fltbiqnotch) return &zofra::fltbiqnotchx2;
    return nullptr;
}

namespace zofra {
const ZOFRAKernelDescriptor fltbiqi = {ZOFRA_fltbiqi, 2, 1, "ZOFRA_fltbiqi"};
const ZOFRAKernelDescriptor fltbiqu = {ZOFRA_fltbiqu, 2, 1, "ZOFRA_fltbiqu"};
const ZOFRAKernelDescriptor fltbiqcommon = {ZOFRA_fltbiqcommon, 3, 3, "ZOFRA_fltbiqcommon"};
const ZOFRAKernelDescriptor fltbiqlp = {ZOFRA_fltbiqlp, 3, 3, "ZOFRA_fltbiqlp"};
const ZOFRAKernelDescriptor fltbiqhp = {ZOFRA_fltbiqhp, 3, 3, "ZOFRA_fltbiqhp"};
const ZOFRAKernelDescriptor fltbiqbp = {ZOFRA_fltbiqbp, 3, 3, "ZOFRA_fltbiqbp"};
const ZOFRAKernelDescriptor fltbiqnotch = {ZOFRA_fltbiqnotch, 3, 3, "ZOFRA_fltbiqnotch"};
const ZOFRAKernelDescriptor fltbiqcommonx2 = {ZOFRA_fltbiqcommonx2, 6, 27, "ZOFRA_fltbiqcommonx2"};
const ZOFRAKernelDescriptor fltbiqlpx2 = {ZOFRA_fltbiqlpx2, 6, 27, "ZOFRA_fltbiqlpx2"};
const ZOFRAKernelDescriptor fltbiqhpx2 = {ZOFRA_fltbiqhpx2, 6, 27, "ZOFRA_fltbiqhpx2"};
const ZOFRAKernelDescriptor fltbiqbpx2 = {ZOFRA_fltbiqbpx2, 6, 27, "ZOFRA_fltbiqbpx2"};
const ZOFRAKernelDescriptor fltbiqnotchx2 = {ZOFRA_fltbiqnotchx2, 6, 27, "ZOFRA_fltbiqnotchx2"};
} // namespace zofra
