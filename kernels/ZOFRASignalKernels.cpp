// Signal kernels around the compressor: anti-denormal noise, mid/side coding, rate changes by
// two, the tube-style shaper and the raised-cosine cross-fade.

#include "kernels/ZOFRAKernels.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

inline uint32_t nextSeed(uint32_t seed) {
    return seed * 30013u + 30011u;
}

} // namespace

// --- Anti-denormal noise --------------------------------------------------------------------

// A non-finite input sample leaves as the noise alone, so nothing after the noise stage ever sees it.
void ZOFRA_denorm(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* state = ZOFRAArg<ZOFRANoiseState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    uint32_t seed = state->seed;
    for (int32_t i = 0; i < n; ++i) {
        seed = nextSeed(seed);
        out[i] = (ZOFRAFiniteOr(in[i], 0.0) - 1e-11) +
                 static_cast<double>(seed & 0x800000u) * 2.38418579101563e-18;
    }
    state->seed = seed;
}

void ZOFRA_denormn(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* state = ZOFRAArg<ZOFRANoiseState>(call, 1);
    uint32_t seed = state->seed;
    for (int32_t i = 0; i < n; ++i) {
        seed = nextSeed(seed);
        out[i] = static_cast<double>((seed & 0xFFFFFFu) >> 23) * 2e-11 - 1e-11;
    }
    state->seed = seed;
}

// --- Mid/side -------------------------------------------------------------------------------

void ZOFRA_msenc(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* mid = ZOFRAArg<double>(call, 0);
    double* side = ZOFRAArg<double>(call, 1);
    const double* left = ZOFRAArg<const double>(call, 2);
    const double* right = ZOFRAArg<const double>(call, 3);
    for (int32_t i = 0; i < n; ++i) {
        const double l = left[i], r = right[i];
        const double s = (r - l) * -0.5;
        mid[i] = r + s;
        side[i] = s;
    }
}

void ZOFRA_msdec(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* left = ZOFRAArg<double>(call, 0);
    double* right = ZOFRAArg<double>(call, 1);
    const double* mid = ZOFRAArg<const double>(call, 2);
    const double* side = ZOFRAArg<const double>(call, 3);
    for (int32_t i = 0; i < n; ++i) {
        const double m = mid[i], s = side[i];
        left[i] = m + s;
        right[i] = m - s;
    }
}

// --- Rate by two ----------------------------------------------------------------------------

void ZOFRA_interp2(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    const double* in = ZOFRAArg<const double>(call, 1);
    for (int32_t k = 0; k < n; ++k) {
        const double x = in[k];
        out[2 * k] = x + x;
        out[2 * k + 1] = 0.0;
    }
}

void ZOFRA_decim2(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    const double* in = ZOFRAArg<const double>(call, 1);
    for (int32_t k = 0; k < n; ++k)
        out[k] = in[2 * k];
}

void ZOFRA_decim2s(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    const double* in = ZOFRAArg<const double>(call, 1);
    for (int32_t k = 0; k < n; ++k)
        out[k] = in[2 * k + 1];
}

// --- Tube shaper ----------------------------------------------------------------------------

namespace {

// Odd soft saturation d + c^2 * d * (1 - |d|), in the evaluation order that fixes its bits:
// the shape of |d|, negated for a negative d. Computed without a branch on the sign, which the
// anti-denormal noise makes random on silence (a mispredicted branch on nearly every sample made
// silence dearer than music); negating the result rounds exactly as the negative half would.
inline double tubeShape(const ZOFRATubeState* s, double d) {
    const double a = std::fabs(d);
    const double u = a - 0.5;
    return ((s->quarterCurvSq + a) + s->negCurvSq * u * u) * std::copysign(1.0, d);
}

} // namespace

void ZOFRA_tubeampi(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRATubeState>(call, 0);
    const double fs = call->constant;

    // The calibration always runs at 44100 Hz, on a 500 Hz and a 2000 Hz tone of amplitude 1.
    const double calCoef = ZOFRAOnePoleCoef(kTwoPi * s->cutoff / 44100.0);
    s->negCurvSq = 0.0 - s->curvature * s->curvature;
    s->quarterCurvSq = (0.0 - s->negCurvSq) * 0.25;

    static const double toneStep[2] = {0.07123792865282977, 0.2849517146113191};
    static const int toneLength[2] = {88, 22};
    double sum[2][2] = {{0.0, 0.0}, {0.0, 0.0}}; // [tone][positive, negative]
    int count[2][2] = {{0, 0}, {0, 0}};
    for (int tone = 0; tone < 2; ++tone) {
        const double w = toneStep[tone];
        double y = std::sin(0.0);
        double previous = std::sin(-w);
        const double factor = 2.0 * std::cos(w);
        double e = 0.0;
        for (int i = 0; i < toneLength[tone]; ++i) {
            double d = y * s->drive;
            e = e + (d * d - e) * calCoef;
            d = d + s->bias * e;
            const double v = tubeShape(s, d);
            const int half = v >= 0.0 ? 0 : 1;
            sum[tone][half] += v * v;
            ++count[tone][half];
            const double next = factor * y - previous;
            previous = y;
            y = next;
        }
    }
    double a = 0.0;
    for (int tone = 0; tone < 2; ++tone)
        for (int half = 0; half < 2; ++half)
            if (count[tone][half] > 0) a += std::sqrt(sum[tone][half] / count[tone][half]);

    // A shaper that produces no output at all (drive 0) has nothing to normalise: it stays
    // silent instead of multiplying zero by an infinite gain.
    const double gain = 2.8284 / a;
    s->outGain = (a > 0.0 && std::isfinite(gain)) ? gain * s->level : 0.0;
    s->envelope = 0.0;
    s->envCoef = ZOFRAOnePoleCoef(kTwoPi * s->cutoff / fs);
}

void ZOFRA_tubeampc(ZOFRAKernelCall* call) {
    ZOFRAArg<ZOFRATubeState>(call, 0)->envelope = 0.0;
}

void ZOFRA_tubeamp(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRATubeState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    // The settings stay in registers for the block (the output may not alias the state). A
    // non-finite sample enters as 0, and an envelope that overflowed (a huge input squared)
    // starts again from rest at the next block, so that neither latches the shaper.
    ZOFRATubeState k = *s;
    double env = std::isfinite(s->envelope) ? s->envelope : 0.0;
    for (int32_t i = 0; i < n; ++i) {
        double d = k.drive * ZOFRAFiniteOr(in[i], 0.0);
        env = env + (d * d - env) * k.envCoef;
        d = d + k.bias * env;
        out[i] = tubeShape(&k, d) * k.outGain;
    }
    s->envelope = env;
}

// --- Cross-fade -----------------------------------------------------------------------------

void ZOFRA_xfadei(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRAFadeState>(call, 0);
    const int32_t n = call->sampleCount;
    const double phi = (2.0 * call->constant + 0.5) * kPi;
    if (n < 1) {
        // A fade of no length is complete at once: hold the value the fade ends on
        // (0.5 * sin(phi + pi)) with a step of zero, which the recurrence keeps constant.
        const double end = -0.5 * std::sin(phi);
        s->fadeValue = end;
        s->fadePrev = end;
        s->fadeFactor = 2.0;
        return;
    }
    const double step = kPi / n;
    s->fadeValue = 0.5 * std::sin(phi);
    s->fadePrev = 0.5 * std::sin(phi - step);
    s->fadeFactor = 2.0 * std::cos(step);
}

void ZOFRA_xfade(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAFadeState>(call, 1);
    const double* a = ZOFRAArg<const double>(call, 2);
    const double* b = ZOFRAArg<const double>(call, 3);
    double f = s->fadeValue, prev = s->fadePrev;
    const double factor = s->fadeFactor;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = (0.5 - f) * a[i] + (f + 0.5) * b[i];
        const double next = f * factor - prev;
        prev = f;
        f = next;
    }
    s->fadeValue = f;
    s->fadePrev = prev;
}
