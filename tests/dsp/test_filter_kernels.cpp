// Biquad, one-pole and half-band filter kernels.

#include "fft/FftEngine.h"
#include "kernels/ZOFRABiquadKernels.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAHalfBandKernels.h"
#include "kernels/ZOFRAKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

#include "dsp/FilterTestSupport.h"
#include "dsp/KernelTestUtil.h"
#include "dsp/NoiseTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace test_filter_kernels {

using dsptest::noise;

namespace {

constexpr double kPi = 3.141592653589793;

// Low-pass and high-pass cookbook sections at 48 kHz (b0, b1, b2, a1, a2), written out so the
// kernel tests do not depend on the design code.
const double kLowPass1k[5] = {0.0039160266576205, 0.007832053315241, 0.0039160266576205, -1.8153396116625289,
                              0.8309037182930108};
const double kLowPass5k[5] = {0.07820101058588917, 0.15640202117177834, 0.07820101058588917,
                              -1.2246212895049045, 0.5374253318484612};
const double kGeneral[5] = {1.2, -0.7, 0.3, -0.9, 0.4};
const double kGeneral2[5] = {0.5, 0.25, -0.125, 0.2, 0.1};
const double kGeneral3[5] = {-0.3, 1.1, 0.6, -1.5, 0.7};

// Direct-form reference of a biquad: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
std::vector<double> referenceBiquad(const double* c, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = c[0] * x[i] + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

// A script of process calls with coefficient updates between them, run on one stage.
struct Step {
    int samples;          // process this many samples (0 = none)
    const double* update; // then issue an update with these coefficients, if not null
};

struct StageKernels {
    void (*init)(ZOFRAKernelCall*);
    void (*update)(ZOFRAKernelCall*);
    void (*process)(ZOFRAKernelCall*);
    size_t stateBytes;
};

// Runs the script; each step's samples are processed in pieces of the given lengths (cycled).
std::vector<double> runScript(const StageKernels& k, const double* initCoefficients, double sampleRate,
                              const std::vector<Step>& script, const std::vector<double>& input,
                              const std::vector<int>& pieces, bool inPlace) {
    std::vector<unsigned char> state(k.stateBytes, 0xA5);
    kerneltest::run(k.init, 5, sampleRate, {state.data(), initCoefficients});
    std::vector<double> out(input.size(), 0.0);
    if (inPlace) out = input;
    size_t pos = 0;
    size_t piece = 0;
    for (const Step& step : script) {
        int left = step.samples;
        while (left > 0) {
            int n = std::min(left, pieces[piece++ % pieces.size()]);
            const double* in = inPlace ? out.data() + pos : input.data() + pos;
            kerneltest::run(k.process, n, 0.0, {out.data() + pos, state.data(), in});
            pos += n;
            left -= n;
        }
        if (step.update) kerneltest::run(k.update, 5, 0.0, {state.data(), step.update});
    }
    return out;
}

ZOFRABiquadState biquadAfterInit(const double* c, double sampleRate) {
    ZOFRABiquadState s;
    std::memset(&s, 0, sizeof s);
    kerneltest::run(ZOFRA_fltbiqi, 5, sampleRate, {&s, c});
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Biquad
// ---------------------------------------------------------------------------------------------

TEST(BiquadKernels, CrossfadeLengthFollowsSampleRate) {
    struct Case {
        double rate;
        int32_t length;
    };
    // Rates below 20 Hz would give a fade of no sample; the fade is then one sample long.
    const Case cases[] = {{44100, 1103}, {48000, 1200}, {96000, 2400}, {22050, 551}, {20, 1},
                          {19, 1},       {0, 1},        {-100, 1},     {NAN, 1}};
    for (const Case& c : cases) {
        ZOFRABiquadState s = biquadAfterInit(kGeneral, c.rate);
        EXPECT_EQ(s.rampLength, c.length) << c.rate;
        // The fade really lasts that many samples, spread over calls of any size.
        kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&s, kGeneral2});
        std::vector<double> buf(c.length + 3, 0.25);
        kerneltest::run(ZOFRA_fltbiqcommon, c.length - 1, 0.0, {buf.data(), &s, buf.data()});
        EXPECT_EQ(s.remaining, 1) << c.rate;
        kerneltest::run(ZOFRA_fltbiqcommon, 1, 0.0, {buf.data(), &s, buf.data()});
        EXPECT_EQ(s.remaining, 0) << c.rate;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s.current[k], kGeneral2[k]) << c.rate;
        EXPECT_EQ(s.current[3], -kGeneral2[3]);
        EXPECT_EQ(s.current[4], -kGeneral2[4]);
        for (double y : buf)
            EXPECT_TRUE(std::isfinite(y)) << c.rate;
    }
}

TEST(BiquadKernels, SteadyOutputIsTheDifferenceEquation) {
    const std::vector<double> x = noise(500, 1);
    const double* sets[] = {kLowPass1k, kLowPass5k, kGeneral, kGeneral2};
    for (const double* c : sets) {
        ZOFRABiquadState s = biquadAfterInit(c, 48000);
        std::vector<double> y(x.size());
        kerneltest::run(ZOFRA_fltbiqcommon, (int)x.size(), 0.0, {y.data(), &s, x.data()});
        const std::vector<double> ref = referenceBiquad(c, x);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 1e-12 * (1.0 + std::fabs(ref[i]))) << i;
    }
}

TEST(BiquadKernels, LowPassKernelOfQuarterGainIsMovingSum) {
    const double c[5] = {0.25, 0.5, 0.25, 0.0, 0.0};
    ZOFRABiquadState s = biquadAfterInit(c, 44100);
    const std::vector<double> x = noise(64, 2);
    std::vector<double> y(x.size());
    kerneltest::run(ZOFRA_fltbiqlp, (int)x.size(), 0.0, {y.data(), &s, x.data()});
    for (size_t i = 0; i < x.size(); ++i) {
        const double x1 = i >= 1 ? x[i - 1] : 0.0;
        const double x2 = i >= 2 ? x[i - 2] : 0.0;
        EXPECT_NEAR(y[i], (x[i] + 2 * x1 + x2) / 4, 1e-15);
    }
}

// Each shaped kernel must behave as the general kernel with the numerator of its shape, also
// through a cross-fade with a pending update.
TEST(BiquadKernels, ShapedKernelsMatchGeneralKernel) {
    struct Shape {
        void (*kernel)(ZOFRAKernelCall*);
        double n1, n2; // numerator (b0, n1 * b0, n2 * b0), or b1 free for the notch
        bool notch;
    };
    const Shape shapes[] = {{ZOFRA_fltbiqlp, 2, 1, false},
                            {ZOFRA_fltbiqhp, -2, 1, false},
                            {ZOFRA_fltbiqbp, 0, -1, false},
                            {ZOFRA_fltbiqnotch, 0, 1, true}};
    const std::vector<double> x = noise(1000, 3);
    for (const Shape& sh : shapes) {
        auto make = [&](double b0, double b1, double a1, double a2, double* c) {
            c[0] = b0;
            c[1] = sh.notch ? b1 : sh.n1 * b0;
            c[2] = sh.n2 * b0;
            c[3] = a1;
            c[4] = a2;
        };
        double c0[5], c1[5], c2[5];
        make(0.3, -0.5, -1.2, 0.5, c0);
        make(0.1, 0.7, -0.4, 0.2, c1);
        make(0.6, 0.2, 0.3, 0.1, c2);
        const std::vector<Step> script = {{50, c1}, {100, c2}, {850, nullptr}};
        const StageKernels shaped{ZOFRA_fltbiqi, ZOFRA_fltbiqu, sh.kernel, ZOFRA_BIQUAD_STATE_SIZE};
        const StageKernels general{ZOFRA_fltbiqi, ZOFRA_fltbiqu, ZOFRA_fltbiqcommon, ZOFRA_BIQUAD_STATE_SIZE};
        const auto a = runScript(shaped, c0, 8000, script, x, {1000}, false);
        const auto b = runScript(general, c0, 8000, script, x, {1000}, false);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-12 * (1.0 + std::fabs(b[i]))) << i;
    }
}

TEST(BiquadKernels, CrossfadeStartsOnOldFilterAndEndsOnNewCoefficients) {
    const std::vector<double> x = noise(3000, 4);
    ZOFRABiquadState s = biquadAfterInit(kLowPass1k, 48000);
    std::vector<double> y(x.size());
    kerneltest::run(ZOFRA_fltbiqcommon, 500, 0.0, {y.data(), &s, x.data()});
    kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&s, kLowPass5k});
    kerneltest::run(ZOFRA_fltbiqcommon, 2500, 0.0, {y.data() + 500, &s, x.data() + 500});

    // Sample 500, the first of the fade, is the old filter alone.
    const std::vector<double> old = referenceBiquad(kLowPass1k, x);
    EXPECT_NEAR(y[500], old[500], 1e-12);
    // From sample 500 + 1200 on, the section runs on the new coefficients with its own delay line.
    ZOFRABiquadState copy = s;
    EXPECT_EQ(copy.remaining, 0);
    // Re-run the tail from the state after the fade with a fresh steady section: the same samples.
    ZOFRABiquadState mid = biquadAfterInit(kLowPass1k, 48000);
    std::vector<double> z(x.size());
    kerneltest::run(ZOFRA_fltbiqcommon, 500, 0.0, {z.data(), &mid, x.data()});
    kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&mid, kLowPass5k});
    kerneltest::run(ZOFRA_fltbiqcommon, 1200, 0.0, {z.data() + 500, &mid, x.data() + 500});
    EXPECT_EQ(mid.remaining, 0);
    double w1 = mid.w1, w2 = mid.w2;
    for (size_t i = 1700; i < x.size(); ++i) {
        const double w0 = (w1 * -kLowPass5k[3] + -kLowPass5k[4] * w2) + x[i];
        const double expect = (kLowPass5k[0] * w0 + kLowPass5k[1] * w1) + kLowPass5k[2] * w2;
        w2 = w1;
        w1 = w0;
        ASSERT_EQ(y[i], expect) << i;
    }
}

TEST(BiquadKernels, SecondUpdateDuringFadeReplacesFirstAndFollowsTheRunningFade) {
    const std::vector<double> x = noise(6000, 5);
    // Updates kGeneral2 then kGeneral3 during the fade to kLowPass5k ...
    const auto withBoth = runScript(
        {ZOFRA_fltbiqi, ZOFRA_fltbiqu, ZOFRA_fltbiqcommon, ZOFRA_BIQUAD_STATE_SIZE}, kLowPass1k, 44100,
        {{100, kLowPass5k}, {300, kGeneral2}, {0, kGeneral3}, {5600, nullptr}}, x, {6000}, false);
    // ... sound exactly like the last of them alone.
    const auto withLast =
        runScript({ZOFRA_fltbiqi, ZOFRA_fltbiqu, ZOFRA_fltbiqcommon, ZOFRA_BIQUAD_STATE_SIZE}, kLowPass1k,
                  44100, {{100, kLowPass5k}, {300, kGeneral3}, {5600, nullptr}}, x, {6000}, false);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(withBoth[i], withLast[i]) << i;

    // The waiting fade starts when the running one ends (1103 samples after its start) and lasts
    // 1103 samples.
    ZOFRABiquadState s = biquadAfterInit(kLowPass1k, 44100);
    std::vector<double> y(x.size());
    kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&s, kLowPass5k});
    kerneltest::run(ZOFRA_fltbiqcommon, 300, 0.0, {y.data(), &s, x.data()});
    kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&s, kGeneral2});
    kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {&s, kGeneral3});
    EXPECT_EQ(s.pendingFlag, 1);
    kerneltest::run(ZOFRA_fltbiqcommon, 803, 0.0, {y.data(), &s, x.data()});
    EXPECT_EQ(s.remaining, 1103);
    EXPECT_EQ(s.pendingFlag, 0);
    EXPECT_EQ(s.current[0], kLowPass5k[0]);
    EXPECT_EQ(s.target[0], kGeneral3[0]);
    kerneltest::run(ZOFRA_fltbiqcommon, 1103, 0.0, {y.data(), &s, x.data()});
    EXPECT_EQ(s.remaining, 0);
    EXPECT_EQ(s.current[1], kGeneral3[1]);
}

TEST(BiquadKernels, AnyBlockSplitAndInPlaceGiveTheSameOutput) {
    const std::vector<double> x = noise(4000, 6);
    const std::vector<Step> script = {
        {10, kLowPass5k}, {700, kGeneral2}, {0, kGeneral3}, {1500, kLowPass1k}, {1790, nullptr}};
    void (*kernels[])(ZOFRAKernelCall*) = {ZOFRA_fltbiqcommon, ZOFRA_fltbiqlp, ZOFRA_fltbiqhp, ZOFRA_fltbiqbp,
                                           ZOFRA_fltbiqnotch};
    for (auto process : kernels) {
        const StageKernels k{ZOFRA_fltbiqi, ZOFRA_fltbiqu, process, ZOFRA_BIQUAD_STATE_SIZE};
        const auto whole = runScript(k, kLowPass1k, 48000, script, x, {100000}, false);
        for (const std::vector<int>& pieces : {std::vector<int>{1}, {64}, {7, 1, 512, 3}, {4096}, {333}}) {
            EXPECT_EQ(runScript(k, kLowPass1k, 48000, script, x, pieces, false), whole);
            EXPECT_EQ(runScript(k, kLowPass1k, 48000, script, x, pieces, true), whole);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One-pole
// ---------------------------------------------------------------------------------------------

namespace {

// Coefficient buffer W0, W1, W2 of a section with coefficient alpha and gain (type 2 form).
struct OnePoleCoefficients {
    double w[3];
};
OnePoleCoefficients onePole(double alpha, double gain) {
    const double p = 1.0 - alpha;
    return {{p * gain, -p * gain, -p}};
}

} // namespace

TEST(OnePoleKernels, FadeLengthFollowsSampleRate) {
    struct Case {
        double rate;
        int32_t length;
    };
    const Case cases[] = {{44100, 662}, {48000, 720}, {96000, 1440}, {34, 1}, {20, 1}, {0, 1}};
    const OnePoleCoefficients c = onePole(0.1, 1.0);
    for (const Case& cs : cases) {
        ZOFRAOnePoleState s{};
        kerneltest::run(ZOFRA_fltlphp1i, 3, cs.rate, {&s, c.w});
        EXPECT_EQ(s.fadeLength, cs.length) << cs.rate;
        EXPECT_DOUBLE_EQ(s.coefficient, 0.1);
        EXPECT_DOUBLE_EQ(s.gain, 1.0);
        // At any rate an update takes effect once the fade has run.
        const OnePoleCoefficients d = onePole(0.3, 1.0);
        kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&s, d.w});
        std::vector<double> buf(cs.length, 1.0);
        kerneltest::run(ZOFRA_flthp1, cs.length, 0.0, {buf.data(), &s, buf.data()});
        EXPECT_EQ(s.fadeRemaining, 0);
        EXPECT_DOUBLE_EQ(s.coefficient, 0.3) << cs.rate;
    }
}

TEST(OnePoleKernels, UpdateFadesFromOldToNewCoefficient) {
    const OnePoleCoefficients c0 = onePole(0.1, 1.0), c1 = onePole(0.5, 1.0);
    ZOFRAOnePoleState s{};
    kerneltest::run(ZOFRA_fltlphp1i, 3, 44100, {&s, c0.w});
    kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&s, c1.w});
    const std::vector<double> x = noise(1000, 7);
    std::vector<double> y(x.size());
    kerneltest::run(ZOFRA_fltlp1, (int)x.size(), 0.0, {y.data(), &s, x.data()});
    // First sample: the old coefficient alone.
    EXPECT_DOUBLE_EQ(y[0], x[0] * 0.1);
    // The coefficient glides monotonically: reconstruct k from y = y1 + (x - y1) k.
    double prevK = 0.1;
    for (int i = 1; i < 662; ++i) {
        const double k = (y[i] - y[i - 1]) / (x[i] - y[i - 1]);
        EXPECT_GE(k, prevK - 1e-9) << i;
        prevK = k;
    }
    // From sample 663 on (index 662) the new coefficient is exact.
    for (int i = 662; i < 1000; ++i)
        ASSERT_EQ(y[i], y[i - 1] + (x[i] - y[i - 1]) * 0.5) << i;
}

TEST(OnePoleKernels, UpdatesDuringFadeKeepOnlyTheLast) {
    const OnePoleCoefficients c0 = onePole(0.1, 1.0), c1 = onePole(0.5, 1.0), c2 = onePole(0.2, 1.2),
                              c3 = onePole(0.05, 0.8);
    const std::vector<double> x = noise(3000, 8);
    auto run = [&](bool both) {
        ZOFRAOnePoleState s{};
        std::vector<double> y(x.size());
        kerneltest::run(ZOFRA_fltlphp1i, 3, 44100, {&s, c0.w});
        kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&s, c1.w});
        kerneltest::run(ZOFRA_flthp1g, 100, 0.0, {y.data(), &s, x.data()});
        if (both) kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&s, c2.w});
        kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&s, c3.w});
        kerneltest::run(ZOFRA_flthp1g, 562, 0.0, {y.data() + 100, &s, x.data() + 100});
        // The first fade has just ended; the waiting one starts now and lasts 662 samples.
        EXPECT_EQ(s.fadeRemaining, 662);
        EXPECT_DOUBLE_EQ(s.coefficient, 0.5);
        kerneltest::run(ZOFRA_flthp1g, 2338, 0.0, {y.data() + 662, &s, x.data() + 662});
        EXPECT_NEAR(s.coefficient, 0.05, 1e-15);
        EXPECT_DOUBLE_EQ(s.gain, 0.8);
        return y;
    };
    EXPECT_EQ(run(true), run(false));
}

TEST(OnePoleKernels, HighPassIsInputMinusLowPass) {
    const OnePoleCoefficients c = onePole(0.13, 1.0);
    const OnePoleCoefficients g = onePole(0.13, 1.7);
    const std::vector<double> x = noise(300, 9);
    ZOFRAOnePoleState sl{}, sh{}, sg{};
    kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&sl, c.w});
    kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&sh, c.w});
    kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&sg, g.w});
    std::vector<double> lp(x.size()), hp(x.size()), hg(x.size());
    kerneltest::run(ZOFRA_fltlp1, (int)x.size(), 0.0, {lp.data(), &sl, x.data()});
    kerneltest::run(ZOFRA_flthp1, (int)x.size(), 0.0, {hp.data(), &sh, x.data()});
    kerneltest::run(ZOFRA_flthp1g, (int)x.size(), 0.0, {hg.data(), &sg, x.data()});
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(hp[i], x[i] - lp[i]);
        ASSERT_NEAR(hg[i], (x[i] - lp[i]) * 1.7, 1e-14);
    }
    // A constant settles to zero through the high-pass.
    std::vector<double> dc(2000, 1.0);
    kerneltest::run(ZOFRA_flthp1, 2000, 0.0, {dc.data(), &sh, dc.data()});
    EXPECT_NEAR(dc.back(), 0.0, 1e-12);
}

// Settled filters against the plain per-sample form, bit for bit, with bad samples and an
// overflow (two opposite extremes in a row) that the fast path must hand to the checked one.
TEST(OnePoleKernels, SettledFilterMatchesThePlainFormWithBadSamples) {
    const double huge = std::numeric_limits<double>::max();
    std::vector<double> x = noise(1500, 22);
    x[3] = std::numeric_limits<double>::quiet_NaN();
    x[300] = std::numeric_limits<double>::infinity();
    x[1400] = huge;
    x[1401] = -huge; // latches the filter, as it always has; only the last samples are NaN
    const OnePoleCoefficients c = onePole(0.3, 1.25);
    const struct {
        void (*kernel)(ZOFRAKernelCall*);
        int kind;
    } kernels[] = {{ZOFRA_fltlp1, 0}, {ZOFRA_flthp1, 1}, {ZOFRA_flthp1g, 2}};
    for (const auto& k : kernels) {
        ZOFRAOnePoleState settled{};
        kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&settled, c.w});
        std::vector<double> expect(x.size());
        double y = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = std::isfinite(x[i]) ? x[i] : 0.0;
            y = y + (v - y) * settled.coefficient;
            expect[i] = k.kind == 0 ? y : k.kind == 1 ? v - y : (v - y) * settled.gain;
        }
        for (bool inPlace : {false, true}) {
            for (int cut : {1500, 5, 256, 700}) {
                ZOFRAOnePoleState s{};
                kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&s, c.w});
                std::vector<double> out(x.size()), work = x;
                for (int pos = 0; pos < 1500; pos += cut) {
                    const int n = std::min(cut, 1500 - pos);
                    double* target = inPlace ? work.data() + pos : out.data() + pos;
                    kerneltest::run(k.kernel, n, 0.0, {target, &s, work.data() + pos});
                }
                const std::vector<double>& got = inPlace ? work : out;
                for (size_t i = 0; i < x.size(); ++i) {
                    if (std::isnan(expect[i])) {
                        ASSERT_TRUE(std::isnan(got[i])) << i;
                        continue;
                    }
                    ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(expect[i]))
                        << k.kind << " " << inPlace << " " << cut << " " << i;
                }
            }
        }
    }
}

TEST(OnePoleKernels, AnyBlockSplitAndInPlaceGiveTheSameOutput) {
    const OnePoleCoefficients c0 = onePole(0.1, 1.0), c1 = onePole(0.5, 1.3), c2 = onePole(0.02, 0.9);
    const std::vector<double> x = noise(3000, 10);
    const std::vector<Step> script = {{10, c1.w}, {300, c2.w}, {0, c0.w}, {2690, nullptr}};
    void (*kernels[])(ZOFRAKernelCall*) = {ZOFRA_fltlp1, ZOFRA_flthp1, ZOFRA_flthp1g};
    for (auto process : kernels) {
        const StageKernels k{ZOFRA_fltlphp1i, ZOFRA_fltlphp1u, process, ZOFRA_ONEPOLE_STATE_SIZE};
        const auto whole = runScript(k, c0.w, 44100, script, x, {100000}, false);
        for (const std::vector<int>& pieces : {std::vector<int>{1}, {64}, {5, 1, 512}, {4096}}) {
            EXPECT_EQ(runScript(k, c0.w, 44100, script, x, pieces, false), whole);
            EXPECT_EQ(runScript(k, c0.w, 44100, script, x, pieces, true), whole);
        }
    }
}

// Two channels in one paired call give the bits of two single calls: settled filters with bad
// samples in either channel, a fade running in one of them (each then runs alone), pieces of any
// size, and one channel's output written over its own input or over the other's input (which
// runs them one after the other, as two calls would).
TEST(OnePoleKernels, PairedCallMatchesTwoSingleCalls) {
    std::vector<double> x0 = noise(1500, 31), x1 = noise(1500, 32);
    x0[7] = std::numeric_limits<double>::quiet_NaN();
    x1[900] = std::numeric_limits<double>::infinity();
    const OnePoleCoefficients c0 = onePole(0.3, 1.25), c1 = onePole(0.05, 1.0), c2 = onePole(0.2, 1.1);
    enum Layout { Apart, InPlace, OverOther };
    for (Layout layout : {Apart, InPlace, OverOther}) {
        for (bool fading : {false, true}) {
            for (int cut : {1500, 5, 256, 700}) {
                ZOFRAOnePoleState a{}, b{}, pa{}, pb{};
                for (ZOFRAOnePoleState* s : {&a, &pa})
                    kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {s, c0.w});
                for (ZOFRAOnePoleState* s : {&b, &pb})
                    kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {s, c1.w});
                if (fading)
                    for (ZOFRAOnePoleState* s : {&b, &pb})
                        kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {s, c2.w});
                // Singles: channel 0, then channel 1 (which reads channel 0's output where the
                // output lies over it).
                std::vector<double> s0 = x0, s1 = x1, so0(1500), so1(1500);
                std::vector<double> p0 = x0, p1 = x1, po0(1500), po1(1500);
                for (int pos = 0; pos < 1500; pos += cut) {
                    const int n = std::min(cut, 1500 - pos);
                    double* t0 = layout == Apart     ? so0.data() + pos
                                 : layout == InPlace ? s0.data() + pos
                                                     : s1.data() + pos;
                    kerneltest::run(ZOFRA_flthp1, n, 0.0, {t0, &a, s0.data() + pos});
                    double* t1 = layout == Apart ? so1.data() + pos : s1.data() + pos;
                    kerneltest::run(ZOFRA_flthp1, n, 0.0, {t1, &b, s1.data() + pos});
                    double* u0 = layout == Apart     ? po0.data() + pos
                                 : layout == InPlace ? p0.data() + pos
                                                     : p1.data() + pos;
                    double* u1 = layout == Apart ? po1.data() + pos : p1.data() + pos;
                    kerneltest::run(ZOFRA_flthp1x2, n, 0.0,
                                    {u0, &pa, p0.data() + pos, u1, &pb, p1.data() + pos});
                }
                const auto same = [](const std::vector<double>& u, const std::vector<double>& v) {
                    return std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
                };
                EXPECT_TRUE(same(so0, po0) && same(so1, po1) && same(s0, p0) && same(s1, p1))
                    << layout << " " << fading << " " << cut;
                EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
                EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
            }
        }
    }
}

// Two or three paired high-pass calls (the channels of two or three channel groups), run together by
// the kernel's forms for two and for three calls, give the bits of the calls one after the other:
// settled filters over noise,
// silence, subnormal and full-scale samples with bad ones among them, a fade running in one filter
// (both calls then run as they would), in pieces of any size (the wide form's steps of four
// samples and the samples left), at each processor level, with a channel in place and with one
// call's output over its other channel's input (such calls are not joined). The form tells calls
// that share memory apart.
TEST(OnePoleKernels, TwoPairedCallsTogetherMatchTheCallsInTurn) {
    std::vector<double> bad = noise(1500, 51), loud(1500, 1.0), subnormal = noise(1500, 52, 1e-310);
    bad[7] = std::numeric_limits<double>::quiet_NaN();
    bad[900] = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = i % 2 ? 1.0 : -1.0;
    const std::vector<double> inputs[6] = {
        bad, std::vector<double>(1500, 0.0), subnormal, loud, noise(1500, 53), noise(1500, 54, 1e-11)};
    const OnePoleCoefficients coefs[6] = {onePole(0.3, 1.25), onePole(0.05, 1.0), onePole(0.2, 1.1),
                                          onePole(0.01, 1.0), onePole(0.15, 1.0), onePole(0.4, 1.0)};
    const OnePoleCoefficients change = onePole(0.12, 1.0);
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&zofra::flthp1x2);
    ASSERT_NE(together, nullptr);
    ASSERT_NE(together->runThree, nullptr);
    using Layout = kerneltest::PairedLayout;
    for (int level : kerneltest::processorLevels())
        for (int count : {2, 3})
            for (Layout layout : {Layout::Apart, Layout::InPlace, Layout::OverOther}) {
                for (bool fading : {false, true}) {
                    for (int cut : {1500, 5, 256, 700, 3}) {
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << ", " << count << " calls, layout " << int(layout)
                                     << ", fading " << fading << ", cut " << cut);
                        ZOFRABrakkBlocksUseLevel(level);
                        ZOFRAOnePoleState st[2][6];
                        std::vector<double> x[2][6], o[2][6];
                        for (int f = 0; f < 2; ++f)
                            for (int c = 0; c < 6; ++c) {
                                st[f][c] = ZOFRAOnePoleState{};
                                kerneltest::run(ZOFRA_fltlphp1i, 3, 48000, {&st[f][c], coefs[c].w});
                                if (fading && c == 3)
                                    kerneltest::run(ZOFRA_fltlphp1u, 3, 0.0, {&st[f][c], change.w});
                                x[f][c] = inputs[c];
                                o[f][c].assign(1500, 0.0);
                            }
                        kerneltest::expectCallsTogetherAsInTurn(ZOFRA_flthp1x2, together, count, layout, cut,
                                                                st, x, o);
                        ZOFRABrakkBlocksUseLevel(-1);
                    }
                }
            }
    ZOFRAOnePoleState st[4] = {};
    std::vector<double> x(64, 0.5), o(4 * 64);
    auto call = [](std::initializer_list<const void*> args) { return kerneltest::callOf(64, 0.0, args); };
    const ZOFRAKernelCall first = call({o.data(), &st[0], x.data(), o.data() + 64, &st[1], x.data()});
    const ZOFRAKernelCall apart = call({o.data() + 128, &st[2], x.data(), o.data() + 192, &st[3], x.data()});
    const ZOFRAKernelCall writesInput = call({o.data() + 128, &st[2], x.data(), x.data(), &st[3], x.data()});
    const ZOFRAKernelCall sharesState =
        call({o.data() + 128, &st[0], x.data(), o.data() + 192, &st[3], x.data()});
    EXPECT_TRUE(together->apart(&first, &apart));
    EXPECT_FALSE(together->apart(&first, &writesInput));
    EXPECT_FALSE(together->apart(&first, &sharesState));
    kerneltest::expectChannelsThatMeetNotJoined(together, first, apart, o.data(), st);
}

// Each shape's pair kernel against two calls of its process kernel, bit for bit: apart, in
// place, and with one channel's output over the other's input (which must run in turn); with a
// cross-fade running on one channel (the pair runs in turn until it ends, then side by side);
// with non-finite, subnormal, silent and full-scale samples among the noise.
TEST(BiquadKernels, PairedCallMatchesTwoSingleCalls) {
    struct Shape {
        void (*single)(ZOFRAKernelCall*);
        void (*pair)(ZOFRAKernelCall*);
        const ZOFRAKernelDescriptor *singleDescriptor, *pairDescriptor;
    };
    const Shape shapes[] = {
        {ZOFRA_fltbiqcommon, ZOFRA_fltbiqcommonx2, &zofra::fltbiqcommon, &zofra::fltbiqcommonx2},
        {ZOFRA_fltbiqlp, ZOFRA_fltbiqlpx2, &zofra::fltbiqlp, &zofra::fltbiqlpx2},
        {ZOFRA_fltbiqhp, ZOFRA_fltbiqhpx2, &zofra::fltbiqhp, &zofra::fltbiqhpx2},
        {ZOFRA_fltbiqbp, ZOFRA_fltbiqbpx2, &zofra::fltbiqbp, &zofra::fltbiqbpx2},
        {ZOFRA_fltbiqnotch, ZOFRA_fltbiqnotchx2, &zofra::fltbiqnotch, &zofra::fltbiqnotchx2},
    };
    constexpr int kLength = 3000;
    std::vector<double> x0 = noise(kLength, 41), x1 = noise(kLength, 42);
    x0[7] = std::numeric_limits<double>::quiet_NaN();
    x1[900] = std::numeric_limits<double>::infinity();
    x0[1900] = -std::numeric_limits<double>::infinity();
    for (int i = 1200; i < 1500; ++i)
        x1[i] = 0.0;
    for (int i = 2000; i < 2100; ++i) {
        x0[i] = 1e-310 * (i % 3 - 1);
        x1[i] = i % 2 ? 1.0 : -1.0;
    }
    enum Layout { Apart, InPlace, OverOther };
    for (const Shape& shape : shapes) {
        EXPECT_EQ(ZOFRABiquadPairKernel(shape.singleDescriptor), shape.pairDescriptor);
        for (Layout layout : {Apart, InPlace, OverOther}) {
            for (bool fading : {false, true}) {
                for (int cut : {kLength, 5, 64, 700}) {
                    ZOFRABiquadState a = biquadAfterInit(kGeneral, 48000), pa = a;
                    ZOFRABiquadState b = biquadAfterInit(kLowPass1k, 48000), pb = b;
                    if (fading)
                        for (ZOFRABiquadState* st : {&b, &pb})
                            kerneltest::run(ZOFRA_fltbiqu, 5, 0.0, {st, kGeneral3});
                    std::vector<double> s0 = x0, s1 = x1, so0(kLength), so1(kLength);
                    std::vector<double> p0 = x0, p1 = x1, po0(kLength), po1(kLength);
                    for (int pos = 0; pos < kLength; pos += cut) {
                        const int n = std::min(cut, kLength - pos);
                        double* t0 = layout == Apart     ? so0.data() + pos
                                     : layout == InPlace ? s0.data() + pos
                                                         : s1.data() + pos;
                        kerneltest::run(shape.single, n, 0.0, {t0, &a, s0.data() + pos});
                        double* t1 = layout == Apart ? so1.data() + pos : s1.data() + pos;
                        kerneltest::run(shape.single, n, 0.0, {t1, &b, s1.data() + pos});
                        double* u0 = layout == Apart     ? po0.data() + pos
                                     : layout == InPlace ? p0.data() + pos
                                                         : p1.data() + pos;
                        double* u1 = layout == Apart ? po1.data() + pos : p1.data() + pos;
                        kerneltest::run(shape.pair, n, 0.0,
                                        {u0, &pa, p0.data() + pos, u1, &pb, p1.data() + pos});
                    }
                    const auto same = [](const std::vector<double>& u, const std::vector<double>& v) {
                        return std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
                    };
                    EXPECT_TRUE(same(so0, po0) && same(so1, po1) && same(s0, p0) && same(s1, p1))
                        << shape.singleDescriptor->name << " " << layout << " " << fading << " " << cut;
                    EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
                    EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
                }
            }
        }
    }
    EXPECT_EQ(ZOFRABiquadPairKernel(&zofra::fltbiqi), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Half-band
// ---------------------------------------------------------------------------------------------

namespace {

struct HalfBandRun {
    std::vector<unsigned char> state;
    int k;

    HalfBandRun(const std::vector<double>& a, const std::vector<double>& b)
        : state(ZOFRAHalfBandStateSize((int32_t)a.size()), 0xCD), k((int)a.size()) {
        std::vector<double> coefficients(a);
        coefficients.insert(coefficients.end(), b.begin(), b.end());
        kerneltest::run(zofra::flthbfInit(k)->kernel, 2 * k, 0.0, {state.data(), coefficients.data()});
    }
    void process(double* out, const double* in, int n) {
        kerneltest::run(zofra::flthbfProcess(k)->kernel, n, 0.0, {out, state.data(), in});
    }
    std::vector<double> run(const std::vector<double>& x) {
        std::vector<double> y(x.size());
        process(y.data(), x.data(), (int)x.size());
        return y;
    }
};

// Plain reference: each all-pass section (c + z^-2) / (1 + c z^-2) as y = c x + x2 - c y2.
std::vector<double> referenceHalfBand(const std::vector<double>& a, const std::vector<double>& b,
                                      const std::vector<double>& x) {
    auto chain = [&](const std::vector<double>& cs, std::vector<double> v) {
        for (double c : cs) {
            std::vector<double> y(v.size());
            for (size_t n = 0; n < v.size(); ++n)
                y[n] = c * v[n] + (n >= 2 ? v[n - 2] - c * y[n - 2] : 0.0);
            v = y;
        }
        return v;
    };
    const std::vector<double> A = chain(a, x), B = chain(b, x);
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = 0.5 * (A[n] + (n >= 1 ? B[n - 1] : 0.0));
    return y;
}

// Amplitude of the settled response to a sine at a quarter of the rate: two successive samples
// of such a sine are A sin(t) and A cos(t).
double settledQuarterRateAmplitude(HalfBandRun& f, int length) {
    std::vector<double> x(length);
    for (int i = 0; i < length; ++i)
        x[i] = std::sin(kPi / 2 * i + 0.3);
    const std::vector<double> y = f.run(x);
    return std::hypot(y[length - 1], y[length - 2]);
}

} // namespace

TEST(HalfBandKernels, ImpulseResponseOfFirstOrderSet) {
    const double a = 0.138024994073021350, b = 0.584683257487323190;
    HalfBandRun f({a}, {b});
    std::vector<double> x(8, 0.0);
    x[0] = 1.0;
    const std::vector<double> y = f.run(x);
    EXPECT_DOUBLE_EQ(y[0], 0.5 * a);
    EXPECT_DOUBLE_EQ(y[1], 0.5 * b);
    EXPECT_DOUBLE_EQ(y[2], 0.5 * (1 - a * a));
    EXPECT_DOUBLE_EQ(y[3], 0.5 * (1 - b * b));
}

TEST(HalfBandKernels, EveryConfiguredSetMatchesItsTransferFunction) {
    const std::vector<double> impulseIn = [] {
        std::vector<double> v(400, 0.0);
        v[0] = 1.0;
        return v;
    }();
    for (const auto& set : filtertest::configuredHalfBandSets()) {
        SCOPED_TRACE(set.name);
        // Impulse response against the plain all-pass recursion.
        HalfBandRun f(set.a, set.b);
        const std::vector<double> y = f.run(impulseIn);
        const std::vector<double> ref = referenceHalfBand(set.a, set.b, impulseIn);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 1e-14) << i;

        // DC gain 1, quarter-rate gain 1/sqrt(2), Nyquist gain 0 after settling.
        HalfBandRun dc(set.a, set.b);
        const std::vector<double> ones = dc.run(std::vector<double>(3000, 1.0));
        EXPECT_NEAR(ones.back(), 1.0, 1e-12);
        HalfBandRun alt(set.a, set.b);
        std::vector<double> alternating(3000);
        for (size_t i = 0; i < alternating.size(); ++i)
            alternating[i] = (i & 1) ? -1.0 : 1.0;
        EXPECT_NEAR(alt.run(alternating).back(), 0.0, 1e-9);
        HalfBandRun quarter(set.a, set.b);
        EXPECT_NEAR(settledQuarterRateAmplitude(quarter, 4000), std::sqrt(0.5), 1e-9);

        // The stop band reaches the attenuation the set is named after.
        const double edge = 0.25 + set.transitionWidth / 2;
        for (int i = 0; i <= 200; ++i) {
            const double f0 = edge + (0.5 - edge) * i / 200.0;
            const double db =
                20 * std::log10(std::abs(filtertest::halfBandResponse(set.a, set.b, 2 * kPi * f0)));
            ASSERT_LT(db, -set.attenuationDb + 0.5) << f0;
        }
    }
}

TEST(HalfBandKernels, BlockSplitInPlaceAndEmptyCalls) {
    const auto& set = filtertest::configuredHalfBandSets()[1]; // seven coefficients per chain
    const std::vector<double> x = noise(2000, 11);
    HalfBandRun whole(set.a, set.b);
    const std::vector<double> expect = whole.run(x);
    for (const std::vector<int>& pieces : {std::vector<int>{1}, {2, 3}, {64}, {511, 1}, {4096}}) {
        HalfBandRun split(set.a, set.b);
        std::vector<double> y = x; // in place
        size_t pos = 0, p = 0;
        while (pos < y.size()) {
            const int n = std::min<int>(pieces[p++ % pieces.size()], (int)(y.size() - pos));
            split.process(y.data() + pos, y.data() + pos, n);
            pos += n;
            // A call of no samples changes neither output nor state.
            const std::vector<unsigned char> before = split.state;
            double sentinel = 42.0;
            split.process(&sentinel, &sentinel, 0);
            ASSERT_EQ(split.state, before);
            ASSERT_EQ(sentinel, 42.0);
        }
        EXPECT_EQ(y, expect);
    }
}

namespace {

// The two chains' coefficients of a half-band filter with k a chain that the stepped forms are
// held to: the undelayed chain with one negative coefficient.
std::vector<double> halfBandChainA(int k) {
    std::vector<double> a(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j)
        a[size_t(j)] = 0.05 + 0.11 * j - (j == 1 ? 0.3 : 0.0);
    return a;
}
std::vector<double> halfBandChainB(int k) {
    std::vector<double> b(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j)
        b[size_t(j)] = 0.1 + 0.105 * j;
    return b;
}

} // namespace

// The filter one sample at a time, each section evaluated as y = (v - y2) * c + v2 and the output
// as (undelayed + delayed one sample back) * 0.5: the kernel must give these bits for every
// order, every way of cutting the block (odd lengths included), in place and into other memory
// (where level 5 runs a block unchecked first and again with checks only where a sample was not
// finite), and at every processor level. The inputs: noise with bad samples (some inside, some
// last in a piece, where the history holds them as they came), and the zeros-between-samples
// input of an interpolation by two (with a bad sample on the signal, and a -0 and later a value
// between the samples, after which the filter's odd lanes no longer rest), and such an input of
// large finite samples, whose bits together show the exponent of an infinity.
TEST(HalfBandKernels, MatchesTheOneSampleFormBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> noisy = noise(1001, 21, 1.5);
    noisy[17] = nan;
    noisy[400] = std::numeric_limits<double>::infinity();
    noisy[255] = nan;
    noisy[510] = -std::numeric_limits<double>::infinity();
    std::vector<double> stuffed(1200, 0.0);
    const std::vector<double> signal = noise(600, 23, 1.5);
    for (size_t i = 0; i < signal.size(); ++i)
        stuffed[2 * i] = signal[i];
    stuffed[100] = nan;
    stuffed[601] = -0.0;
    stuffed[901] = 1e-300;
    std::vector<double> loud(1200, 0.0);
    const std::vector<double> large = noise(600, 29, 6.0);
    for (size_t i = 0; i < large.size(); ++i)
        loud[2 * i] = large[i];
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (const std::vector<double>* input : {&noisy, &stuffed, &loud}) {
            const std::vector<double>& x = *input;
            for (int k = 1; k <= 8; ++k) {
                SCOPED_TRACE(testing::Message()
                             << "level " << level << ", " << x.size() << " samples, order " << k);
                const std::vector<double> a = halfBandChainA(k), b = halfBandChainB(k);
                std::vector<std::vector<double>> va(size_t(k) + 1, std::vector<double>(x.size() + 2, 0.0));
                std::vector<std::vector<double>> vb = va;
                std::vector<double> expect(x.size());
                double held = 0.0;
                for (size_t n = 0; n < x.size(); ++n) {
                    const double in = std::isfinite(x[n]) ? x[n] : 0.0;
                    va[0][n + 2] = vb[0][n + 2] = in;
                    for (int j = 1; j <= k; ++j) {
                        va[size_t(j)][n + 2] =
                            (va[size_t(j) - 1][n + 2] - va[size_t(j)][n]) * a[size_t(j) - 1] +
                            va[size_t(j) - 1][n];
                        vb[size_t(j)][n + 2] =
                            (vb[size_t(j) - 1][n + 2] - vb[size_t(j)][n]) * b[size_t(j) - 1] +
                            vb[size_t(j) - 1][n];
                    }
                    expect[n] = (va[size_t(k)][n + 2] + held) * 0.5;
                    held = vb[size_t(k)][n + 2];
                }
                for (const std::vector<int>& pieces :
                     {std::vector<int>{1200}, {1}, {3, 2}, {7, 64, 1}, {512}, {64}, {2, 5, 1}}) {
                    for (const bool inPlace : {true, false}) {
                        SCOPED_TRACE(inPlace ? "in place" : "into other memory");
                        HalfBandRun f(a, b);
                        std::vector<double> y = x;
                        std::vector<double> other(x.size());
                        std::vector<double>& result = inPlace ? y : other;
                        size_t pos = 0, p = 0;
                        while (pos < y.size()) {
                            const int n = std::min<int>(pieces[p++ % pieces.size()], (int)(y.size() - pos));
                            f.process(result.data() + pos, y.data() + pos, n);
                            pos += n;
                        }
                        for (size_t i = 0; i < y.size(); ++i)
                            ASSERT_EQ(std::bit_cast<uint64_t>(result[i]), std::bit_cast<uint64_t>(expect[i]))
                                << i;
                    }
                }
            }
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
}

// Two channels' filters in one call (flthbf<2K>x2, the resampler's stereo stages) give, bit for
// bit, what two calls of the one-channel kernel give, with the histories they leave: for every
// order, at every processor level, for two zero-stuffed inputs (an upsampler's, which level 5
// steps on its skewed schedule side by side, telling them stuffed as it runs), ones that are stuffed
// but for one sample at the edge of a block, two full ones into other memory (a downsampler's,
// side by side unchecked, one with a non-finite sample so that it alone runs again with the
// check), one of each, one of them in place, blocks too short for the side-by-side loops, and odd
// lengths (each alone).
TEST(HalfBandKernels, TwoChannelsInOneCallMatchTwoSingleCalls) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto stuffedFrom = [](const std::vector<double>& signal) {
        std::vector<double> x(2 * signal.size(), 0.0);
        for (size_t i = 0; i < signal.size(); ++i)
            x[2 * i] = signal[i];
        return x;
    };
    const std::vector<double> stuffedA = stuffedFrom(noise(700, 31, 1.5)),
                              stuffedB = stuffedFrom(noise(700, 32, 0.8));
    std::vector<double> stuffedBad = stuffedB;
    stuffedBad[410] = nan;
    // Blocks that look zero-stuffed but for one sample at the edge of a block (the first pair, the
    // last pair of a block of 512 or 64), which the side-by-side loop finds only as it runs.
    std::vector<double> stuffedOddFirst = stuffedB, stuffedOddLast = stuffedB, stuffedInfLast = stuffedB;
    stuffedOddFirst[1] = 1e-300;
    stuffedOddLast[1023] = 0.25;
    stuffedInfLast[1022] = -std::numeric_limits<double>::infinity();
    const std::vector<double> fullA = noise(1400, 33, 1.5), fullB = noise(1400, 34, 1.0);
    std::vector<double> fullBad = fullB;
    fullBad[900] = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        const std::vector<double>*a, *b;
        bool inPlaceB;
    } cases[] = {
        {"zero-stuffed and zero-stuffed", &stuffedA, &stuffedB, false},
        {"zero-stuffed and zero-stuffed with a NaN", &stuffedA, &stuffedBad, false},
        {"zero-stuffed and one with a denormal first odd sample", &stuffedA, &stuffedOddFirst, false},
        {"zero-stuffed and one with an odd sample last in a block", &stuffedA, &stuffedOddLast, false},
        {"zero-stuffed and one with an infinity in a block's last pair", &stuffedA, &stuffedInfLast, false},
        {"full and full", &fullA, &fullB, false},
        {"full and full with an infinity", &fullA, &fullBad, false},
        {"zero-stuffed and full", &stuffedA, &fullB, false},
        {"full and full in place", &fullA, &fullB, true},
        {"zero-stuffed and zero-stuffed in place", &stuffedA, &stuffedB, true}};
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (int k = 1; k <= 8; ++k) {
            const std::vector<double> a = halfBandChainA(k), b = halfBandChainB(k);
            for (const auto& c : cases) {
                for (const std::vector<int>& pieces :
                     {std::vector<int>{512}, {64}, {1024, 6}, {7, 64, 1}, {3, 2}}) {
                    SCOPED_TRACE(testing::Message() << "level " << level << ", order " << k << ", " << c.what
                                                    << ", pieces of " << pieces[0]);
                    HalfBandRun oneA(a, b), oneB(a, b), pairA(a, b), pairB(a, b);
                    const size_t n = c.a->size();
                    std::vector<double> outA(n), outB(*c.b), pairOutA(n), pairOutB(*c.b);
                    size_t pos = 0, p = 0;
                    while (pos < n) {
                        const int m = std::min<int>(pieces[p++ % pieces.size()], int(n - pos));
                        oneA.process(outA.data() + pos, c.a->data() + pos, m);
                        oneB.process(outB.data() + pos, c.inPlaceB ? outB.data() + pos : c.b->data() + pos,
                                     m);
                        kerneltest::run(zofra::flthbfPairOf(zofra::flthbfProcess(k))->kernel, m, 0.0,
                                        {pairOutA.data() + pos, pairA.state.data(), c.a->data() + pos,
                                         pairOutB.data() + pos, pairB.state.data(),
                                         c.inPlaceB ? pairOutB.data() + pos : c.b->data() + pos});
                        pos += size_t(m);
                    }
                    EXPECT_EQ(std::memcmp(outA.data(), pairOutA.data(), n * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(outB.data(), pairOutB.data(), n * sizeof(double)), 0);
                    EXPECT_EQ(oneA.state, pairA.state);
                    EXPECT_EQ(oneB.state, pairB.state);
                }
            }
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
    for (int k = 1; k <= 8; ++k) {
        const ZOFRAKernelDescriptor* pair = zofra::flthbfPairOf(zofra::flthbfProcess(k));
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->argCount, 6);
        EXPECT_EQ(pair->writeMask, 27);
        EXPECT_EQ(std::string(pair->name), "ZOFRA_flthbf" + std::to_string(2 * k) + "x2");
    }
    EXPECT_EQ(zofra::flthbfPairOf(zofra::flthbfInit(2)), nullptr);
}

// Two or three calls of the two-channel kernel (the stages of two or three channel pairs at 4x and
// above, one or two coefficients a chain), run together by the kernel's forms for calls together,
// give the bits of the calls one after the other, with the histories they leave: zero-stuffed blocks
// (an upsampler's, which run in one loop) of noise, silence, subnormal and full-scale samples;
// with a NaN in one channel's block and with a block that is stuffed but for one odd sample (the
// loop finds it as it runs, leaves every history, and each call runs again as alone; after the
// second every later block of that channel is a full one); full blocks (each call as alone); at
// both processor levels, in pieces long enough for the loop, too short for it and of odd length,
// with a channel in place and over its other channel's input. Only those orders have the form.
// A filter's state in the slot of the bytes a module reserves for it, which the form's test of
// apart calls covers.
template <int K> struct HalfBandSlot {
    ZOFRAHalfBandState<K> state;
    unsigned char rest[ZOFRAHalfBandStateSize(K) - sizeof(ZOFRAHalfBandState<K>)];
};

template <int K> void expectHalfBandCallsTogetherAsInTurn() {
    auto stuffed = [](const std::vector<double>& signal) {
        std::vector<double> x(signal.size(), 0.0);
        for (size_t i = 0; i < signal.size(); i += 2)
            x[i] = signal[i];
        return x;
    };
    std::vector<double> loud(1500);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = i % 4 ? -1.0 : 1.0;
    const std::vector<double> quiet[6] = {stuffed(noise(1500, 61)),         std::vector<double>(1500, 0.0),
                                          stuffed(noise(1500, 62, 1e-310)), stuffed(loud),
                                          stuffed(noise(1500, 63, 2.5)),    stuffed(noise(1500, 64, 1e-11))};
    std::vector<double> withNaN[6], withOdd[6], full[6];
    for (int c = 0; c < 6; ++c) {
        withNaN[c] = withOdd[c] = quiet[c];
        full[c] = noise(1500, 70 + c, c == 3 ? 1.0 : 0.5);
    }
    withNaN[5][900] = std::numeric_limits<double>::quiet_NaN();
    withOdd[2][1001] = 1e-300;
    const struct {
        const char* what;
        const std::vector<double>* inputs;
    } sets[] = {{"zero-stuffed", quiet},
                {"zero-stuffed, a NaN in one channel", withNaN},
                {"zero-stuffed but one odd sample", withOdd},
                {"full", full}};
    const ZOFRACallsTogether* together =
        zofra::flthbfPairTogether(zofra::flthbfPairOf(zofra::flthbfProcess(K)));
    ASSERT_NE(together, nullptr);
    ASSERT_NE(together->runThree, nullptr);
    EXPECT_EQ(ZOFRACallsTogetherOf(zofra::flthbfPairOf(zofra::flthbfProcess(K))), together);
    // (each channel its own coefficients, so that a lane that takes another's shows)
    std::vector<double> coefficients[6];
    for (int c = 0; c < 6; ++c) {
        const std::vector<double> a = halfBandChainA(K), b = halfBandChainB(K);
        for (double v : a)
            coefficients[c].push_back(v + 0.02 * c);
        for (double v : b)
            coefficients[c].push_back(v - 0.015 * c);
    }
    using Layout = kerneltest::PairedLayout;
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (const auto& set : sets)
            for (int count : {2, 3})
                for (Layout layout : {Layout::Apart, Layout::InPlace, Layout::OverOther})
                    for (int cut : {1500, 512, 64, 6, 7}) {
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << ", " << set.what << ", " << count
                                     << " calls, layout " << int(layout) << ", cut " << cut);
                        HalfBandSlot<K> st[2][6];
                        std::vector<double> x[2][6], o[2][6];
                        for (int f = 0; f < 2; ++f)
                            for (int c = 0; c < 6; ++c) {
                                std::memset(&st[f][c], 0xCD, sizeof(st[f][c]));
                                kerneltest::run(zofra::flthbfInit(K)->kernel, 2 * K, 0.0,
                                                {&st[f][c], coefficients[c].data()});
                                x[f][c] = set.inputs[c];
                                o[f][c].assign(1500, 0.0);
                            }
                        kerneltest::expectCallsTogetherAsInTurn(
                            zofra::flthbfPairOf(zofra::flthbfProcess(K))->kernel, together, count, layout,
                            cut, st, x, o);
                    }
        ZOFRABrakkBlocksUseLevel(-1);
    }
}

TEST(HalfBandKernels, PairedCallsTogetherMatchTheCallsInTurn) {
    expectHalfBandCallsTogetherAsInTurn<1>();
    expectHalfBandCallsTogetherAsInTurn<2>();
    for (int k = 3; k <= 8; ++k)
        EXPECT_EQ(zofra::flthbfPairTogether(zofra::flthbfPairOf(zofra::flthbfProcess(k))), nullptr) << k;
    EXPECT_EQ(zofra::flthbfPairTogether(zofra::flthbfProcess(2)), nullptr);
}

namespace {

// The filter one sample at a time in the plain form of MatchesTheOneSampleFormBitForBit (sections
// y = (v - y2) * c + v2, output (undelayed + delayed one sample back) * 0.5, a non-finite sample
// entering as 0), from rest.
std::vector<double> halfBandOneSampleForm(const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<double>& x) {
    const size_t k = a.size();
    std::vector<std::vector<double>> va(k + 1, std::vector<double>(x.size() + 2, 0.0)), vb = va;
    std::vector<double> y(x.size());
    double held = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        va[0][n + 2] = vb[0][n + 2] = std::isfinite(x[n]) ? x[n] : 0.0;
        for (size_t j = 1; j <= k; ++j) {
            va[j][n + 2] = (va[j - 1][n + 2] - va[j][n]) * a[j - 1] + va[j - 1][n];
            vb[j][n + 2] = (vb[j - 1][n + 2] - vb[j][n]) * b[j - 1] + vb[j - 1][n];
        }
        y[n] = (va[k][n + 2] + held) * 0.5;
        held = vb[k][n + 2];
    }
    return y;
}

} // namespace

// The forms of processor level 5 that run every section of a step at once (the skewed paired form
// of a full block, one channel or two side by side, and the zero-stuffed form of two channels in
// one register per section) against the plain one-sample form, bound 0: every output bit for bit,
// for every order, one channel and two in one call, in blocks long enough for those forms and in
// blocks of exactly the length they start at, in place and into other memory, on silence (all +0,
// and +0 after a signal, so that the history is not at rest), zeros of the other sign (whose
// outputs are signed zeros that only the output's exact operations give), denormal samples, full scale (the
// largest swing, at the Nyquist rate), the anti-denormal noise a silent input carries, finite
// samples large enough that the sections overflow (the history turns non-finite, so an unchecked
// run must be given up and run again checked), and infinities and NaN; each input both as it is
// and with zeros stuffed between its samples, as an interpolation by two feeds the filter.
TEST(HalfBandKernels, SteppedTogetherFormsMatchThePlainForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    auto signalThenSilence = [] {
        std::vector<double> x = noise(300, 41);
        x.resize(1024, 0.0);
        return x;
    };
    auto scaled = [](unsigned seed, double amplitude) { return noise(1024, seed, amplitude); };
    auto nyquist = [] {
        std::vector<double> x(1024);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (i & 1) ? -1.0 : 1.0;
        return x;
    };
    auto withBad = [&] {
        std::vector<double> x = noise(1024, 43);
        x[70] = nan;
        x[333] = inf;
        x[334] = -inf;
        x[1000] = nan;
        return x;
    };
    const struct {
        const char* what;
        std::vector<double> x;
    } inputs[] = {{"silence", std::vector<double>(1024, 0.0)},
                  {"negative zeros", std::vector<double>(1024, -0.0)},
                  {"silence after a signal", signalThenSilence()},
                  {"denormal samples", scaled(44, 1e-310)},
                  {"full scale at the Nyquist rate", nyquist()},
                  {"anti-denormal noise", scaled(45, 1e-11)},
                  {"finite samples that overflow the sections", scaled(46, 1.7e308)},
                  {"infinities and NaN", withBad()}};
    auto stuffedFrom = [](const std::vector<double>& x) {
        std::vector<double> y(x.size(), 0.0);
        for (size_t i = 0; 2 * i < x.size(); ++i)
            y[2 * i] = x[i];
        return y;
    };
    auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
    };
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (int k = 1; k <= 8; ++k) {
            const std::vector<double> a = halfBandChainA(k), b = halfBandChainB(k);
            for (const auto& input : inputs) {
                for (const bool stuffed : {false, true}) {
                    // (the second channel: the same kind of input, another stretch of it)
                    const std::vector<double> reversed(input.x.rbegin(), input.x.rend());
                    const std::vector<double> x = stuffed ? stuffedFrom(input.x) : input.x,
                                              x2 = stuffed ? stuffedFrom(reversed) : reversed;
                    const std::vector<double> expect = halfBandOneSampleForm(a, b, x),
                                              expect2 = halfBandOneSampleForm(a, b, x2);
                    for (const int piece : {512, 64, 4 * k}) {
                        for (const bool inPlace : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "level " << level << ", order " << k << ", " << input.what
                                         << (stuffed ? ", zero-stuffed" : "") << ", pieces of " << piece
                                         << (inPlace ? ", in place" : ""));
                            HalfBandRun one(a, b), pairA(a, b), pairB(a, b);
                            std::vector<double> y = x, pairY = x, pairY2 = x2;
                            std::vector<double> out(x.size()), pairOut(x.size()), pairOut2(x.size());
                            for (size_t pos = 0; pos < x.size(); pos += size_t(piece)) {
                                const int n = std::min<int>(piece, int(x.size() - pos));
                                one.process((inPlace ? y : out).data() + pos, y.data() + pos, n);
                                kerneltest::run(zofra::flthbfPairOf(zofra::flthbfProcess(k))->kernel, n, 0.0,
                                                {(inPlace ? pairY : pairOut).data() + pos, pairA.state.data(),
                                                 pairY.data() + pos,
                                                 (inPlace ? pairY2 : pairOut2).data() + pos,
                                                 pairB.state.data(), pairY2.data() + pos});
                            }
                            EXPECT_TRUE(same(inPlace ? y : out, expect));
                            EXPECT_TRUE(same(inPlace ? pairY : pairOut, expect));
                            EXPECT_TRUE(same(inPlace ? pairY2 : pairOut2, expect2));
                        }
                    }
                }
            }
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
}

TEST(HalfBandKernels, InitClearsHistoryAndDescriptorsCoverEveryOrder) {
    const auto& set = filtertest::configuredHalfBandSets()[0];
    HalfBandRun f(set.a, set.b);
    const std::vector<double> first = f.run(noise(100, 12));
    (void)first;
    std::vector<double> coefficients(set.a);
    coefficients.insert(coefficients.end(), set.b.begin(), set.b.end());
    kerneltest::run(zofra::flthbfInit(8)->kernel, 16, 0.0, {f.state.data(), coefficients.data()});
    HalfBandRun fresh(set.a, set.b);
    const std::vector<double> x = noise(100, 13);
    EXPECT_EQ(f.run(x), fresh.run(x));

    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(zofra::flthbfInit(k)->argCount, 2);
        EXPECT_EQ(zofra::flthbfProcess(k)->writeMask, 3);
        EXPECT_EQ(std::string(zofra::flthbfProcess(k)->name), "ZOFRA_flthbf" + std::to_string(2 * k));
    }
    EXPECT_EQ(zofra::flthbfInit(0), nullptr);
    EXPECT_EQ(zofra::flthbfProcess(9), nullptr);
    EXPECT_EQ(ZOFRAHalfBandStateSize(2), 240);
    EXPECT_EQ(ZOFRAHalfBandStateSize(8), 720);
}

// ---------------------------------------------------------------------------------------------
// Non-finite input
// ---------------------------------------------------------------------------------------------

// NaN and infinities (inside a coefficient cross-fade and in the steady part) enter every recursive
// filter as 0: the output is exactly that of the input with zeros in their place, so it stays
// finite and the filter's memory is not latched for good.
TEST(FilterKernels, NonFiniteInputEntersAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x = noise(3000, 14);
    std::vector<double> bad = x, zeroed = x;
    for (const auto& [at, v] :
         std::vector<std::pair<size_t, double>>{{3, nan}, {20, inf}, {21, -inf}, {1800, nan}}) {
        bad[at] = v;
        zeroed[at] = 0.0;
    }
    auto allFinite = [](const std::vector<double>& y) {
        for (double v : y)
            if (!std::isfinite(v)) return false;
        return true;
    };

    const OnePoleCoefficients c0 = onePole(0.1, 1.0), c1 = onePole(0.02, 0.9);
    const std::vector<Step> onePoleScript = {{2, c1.w}, {2998, nullptr}}; // the fade covers 3, 20, 21
    const std::vector<Step> biquadScript = {{2, kGeneral2}, {2998, nullptr}};
    const struct {
        const char* name;
        StageKernels kernels;
        const double* init;
        const std::vector<Step>* script;
    } stages[] = {
        {"biquad",
         {ZOFRA_fltbiqi, ZOFRA_fltbiqu, ZOFRA_fltbiqcommon, ZOFRA_BIQUAD_STATE_SIZE},
         kLowPass1k,
         &biquadScript},
        {"biquad notch",
         {ZOFRA_fltbiqi, ZOFRA_fltbiqu, ZOFRA_fltbiqnotch, ZOFRA_BIQUAD_STATE_SIZE},
         kLowPass1k,
         &biquadScript},
        {"one-pole low-pass",
         {ZOFRA_fltlphp1i, ZOFRA_fltlphp1u, ZOFRA_fltlp1, ZOFRA_ONEPOLE_STATE_SIZE},
         c0.w,
         &onePoleScript},
        {"one-pole high-pass",
         {ZOFRA_fltlphp1i, ZOFRA_fltlphp1u, ZOFRA_flthp1g, ZOFRA_ONEPOLE_STATE_SIZE},
         c0.w,
         &onePoleScript},
    };
    for (const auto& st : stages) {
        const auto y = runScript(st.kernels, st.init, 44100, *st.script, bad, {512}, false);
        EXPECT_EQ(y, runScript(st.kernels, st.init, 44100, *st.script, zeroed, {512}, false)) << st.name;
        EXPECT_TRUE(allFinite(y)) << st.name;
    }

    const auto& set = filtertest::configuredHalfBandSets()[0];
    HalfBandRun withBad(set.a, set.b), withZeros(set.a, set.b);
    const std::vector<double> y = withBad.run(bad);
    EXPECT_EQ(y, withZeros.run(zeroed)) << "half-band";
    EXPECT_TRUE(allFinite(y)) << "half-band";
}

} // namespace test_filter_kernels
