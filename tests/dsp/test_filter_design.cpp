// Coefficient formulas of the cookbook, peaking and one-pole designs.

#include "Filters/FilterDesignMath.h"

#include "dsp/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace test_filter_design {

using namespace mqd;
using filtertest::biquadResponse;

namespace {

constexpr double kPi = 3.141592653589793;

double omegaOf(double f, double fs) {
    return 2 * kPi * f / fs;
}

double magnitude(const double* c, double f, double fs) {
    return std::abs(biquadResponse(c, omegaOf(f, fs)));
}

} // namespace

TEST(RBJDesign, LowPassAt1kHzMatchesTheCookbookFormula) {
    BiquadDesign d;
    EXPECT_EQ(designRBJ(0, false, false, false, 48000, 1000, 1.0, 1.0, d), BIQUAD_SHAPE_LOWPASS);
    const double w0 = 0.1308996938995747;
    EXPECT_DOUBLE_EQ(1000 * 6.283185307179586 / 48000, w0);
    const double sn = std::sin(w0), cs = std::cos(w0);
    const double alpha = sn * std::sinh(0.5 * std::log(2.0) * w0 / sn);
    double c[5];
    ASSERT_TRUE(normaliseBiquad(d, c));
    const double expect[5] = {(1 - cs) / 2 / (1 + alpha), (1 - cs) / (1 + alpha), (1 - cs) / 2 / (1 + alpha),
                              -2 * cs / (1 + alpha), (1 - alpha) / (1 + alpha)};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(c[i], expect[i], 1e-15) << i;
    // Values written out, so a change of the formula cannot pass unnoticed.
    EXPECT_NEAR(c[0], 0.0040883393076253825, 1e-15);
    EXPECT_NEAR(c[1], 0.008176678615250765, 1e-15);
    EXPECT_NEAR(c[3], -1.8951711597936218, 1e-15);
    EXPECT_NEAR(c[4], 0.91152451702412329, 1e-15);
    EXPECT_NEAR(magnitude(c, 0, 48000), 1.0, 1e-12);
}

TEST(RBJDesign, ResponsesOfEveryType) {
    const double fs = 48000, f = 2000, g = std::pow(10.0, 9.0 / 20); // +9 dB
    struct Case {
        int type;
        BiquadShape shape;
        double dc, atF, nyquist; // expected magnitudes; negative = not checked
    };
    const Case cases[] = {
        {0, BIQUAD_SHAPE_LOWPASS, 1, -1, 0},
        {1, BIQUAD_SHAPE_HIGHPASS, 0, -1, 1},
        {2, BIQUAD_SHAPE_BANDPASS, 0, 1, 0},
        {3, BIQUAD_SHAPE_BANDPASS, 0, -1, 0},
        {4, BIQUAD_SHAPE_NOTCH, 1, 0, 1},
        {5, BIQUAD_SHAPE_COMMON, 1, 1, 1},
        {6, BIQUAD_SHAPE_COMMON, 1, g, 1},
        {7, BIQUAD_SHAPE_COMMON, g, std::sqrt(g), 1},
        {8, BIQUAD_SHAPE_COMMON, 1, std::sqrt(g), g},
        {10, BIQUAD_SHAPE_COMMON, 1, -1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        BiquadDesign d;
        EXPECT_EQ(designRBJ(k.type, false, false, false, fs, f, g, 1.0, d), k.shape);
        double c[5];
        ASSERT_TRUE(normaliseBiquad(d, c));
        EXPECT_NEAR(magnitude(c, 0, fs), k.dc, 1e-9);
        if (k.atF >= 0) {
            EXPECT_NEAR(magnitude(c, f, fs), k.atF, 1e-9);
        }
        EXPECT_NEAR(magnitude(c, fs / 2, fs), k.nyquist, 1e-9);
    }
    // Type 10: +1 at DC, -1 at the Nyquist frequency.
    BiquadDesign d;
    double c[5];
    designRBJ(10, false, false, false, fs, f, g, 1.0, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    EXPECT_NEAR(biquadResponse(c, kPi).real(), -1.0, 1e-12);
    // Type 9: an all-pass of unit magnitude with poles at radius r.
    designRBJ(9, false, false, false, fs, f, g, 0.9, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    for (double fr : {0.0, 500.0, 2000.0, 11000.0, 24000.0})
        EXPECT_NEAR(magnitude(c, fr, fs), 1.0, 1e-12) << fr;
    EXPECT_NEAR(c[4], 0.81, 1e-12);
}

TEST(RBJDesign, BandwidthModes) {
    // With Q = 1/sqrt(2) the low-pass is the Butterworth section: -3 dB at f.
    BiquadDesign d;
    double c[5];
    designRBJ(0, true, false, false, 48000, 3000, 1.0, 0.7071067811865476, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    EXPECT_NEAR(magnitude(c, 3000, 48000), std::sqrt(0.5), 1e-12);
    // The band-pass numerator is alpha: with the warping correction alpha = sn sinh(ln2/2 bw w0/sn),
    // without it sn sinh(ln2/2 bw).
    const double w0 = omegaOf(4000, 48000), sn = std::sin(w0);
    for (bool type2 : {false, true}) {
        designRBJ(2, false, type2, false, 48000, 4000, 1.0, 2.0, d);
        const double alpha = sn * std::sinh(std::log(2.0) / 2 * 2.0 * (type2 ? 1.0 : w0 / sn));
        EXPECT_NEAR(d.b0, alpha, 1e-15) << type2;
        EXPECT_NEAR(d.a0, 1 + alpha, 1e-15) << type2;
    }
}

TEST(RBJDesign, InversionFlipsOnlyLowAndHighPass) {
    for (int type = 0; type <= 10; ++type) {
        BiquadDesign plain, inverted;
        designRBJ(type, false, false, false, 44100, 1500, 2.0, 0.8, plain);
        designRBJ(type, false, false, true, 44100, 1500, 2.0, 0.8, inverted);
        const double sign = type <= 1 ? -1.0 : 1.0;
        EXPECT_EQ(inverted.b0, sign * plain.b0) << type;
        EXPECT_EQ(inverted.b1, sign * plain.b1) << type;
        EXPECT_EQ(inverted.b2, sign * plain.b2) << type;
        EXPECT_EQ(inverted.a1, plain.a1) << type;
    }
}

// Designs whose coefficients are not all finite must be refused, so no NaN reaches a filter state.
TEST(RBJDesign, NonFiniteDesignsAreRefused) {
    struct Case {
        int type;
        bool isQ;
        double f, g, bw;
        bool finite;
    };
    const Case cases[] = {
        {0, false, 0, 1, 1, false},     // frequency 0 with an octave bandwidth
        {6, false, 1000, -1, 1, false}, // negative gain
        {0, true, 1000, 1, 0, false},   // Q of 0
        {0, false, 24000, 1, 1, false}, // exactly Nyquist with an octave bandwidth
        {0, true, 24000, 1, 0.7, true}, // exactly Nyquist with a Q: designs
        {6, false, 1000, 2, 1, true},
    };
    for (const Case& k : cases) {
        BiquadDesign d;
        double c[5];
        designRBJ(k.type, k.isQ, false, false, 48000, k.f, k.g, k.bw, d);
        EXPECT_EQ(normaliseBiquad(d, c), k.finite) << k.type << " " << k.f << " " << k.g << " " << k.bw;
    }
}

TEST(OrvathDesign, TwoPointPeakingAt1kHz) {
    const double fs = 48000, g = std::pow(10.0, 6.0 / 20);
    BiquadDesign d;
    double c[5];
    designOrvath(1, fs, 1000, g, 1.0, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    EXPECT_NEAR(magnitude(c, 0, fs), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(c, 1000, fs), g, 1e-12);
    // The analog prototype's gains at the Nyquist frequency and a quarter of the rate.
    EXPECT_NEAR(magnitude(c, 24000, fs), 1.00065, 5e-5);
    EXPECT_NEAR(magnitude(c, 12000, fs), 1.0026, 5e-5);
}

TEST(OrvathDesign, EveryTypeMeetsDcAndCentreGains) {
    const double fs = 48000;
    struct Case {
        int type;
        double f, g, bw;
        double dc, centre; // centre gain at f
    };
    const double g6 = std::pow(10.0, 6.0 / 20), gm9 = std::pow(10.0, -9.0 / 20);
    const Case cases[] = {
        {0, 1000, g6, 1, 1, g6},    {0, 5000, gm9, 0.5, 1, gm9}, {1, 300, gm9, 2, 1, gm9},
        {1, 8000, g6, 1, 1, g6},    {2, 1000, g6, 1, 1, g6},     {2, 9000, gm9, 1.5, 1, gm9},
        {3, 2000, 2.0, 1, 0, 2.0},  {4, 2000, 3.0, 1, 0, 1.0},   {5, 2000, 3.0, 1, 0, 1.0},
        {5, 15000, 1.0, 2, 0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << k.type << " f " << k.f);
        BiquadDesign d;
        double c[5];
        designOrvath(k.type, fs, k.f, k.g, k.bw, d);
        ASSERT_TRUE(normaliseBiquad(d, c));
        EXPECT_NEAR(magnitude(c, 0, fs), k.dc, 1e-9);
        EXPECT_NEAR(magnitude(c, k.f, fs), k.centre, 1e-9);
    }
}

TEST(OrvathDesign, UnityGainBecomesASlightBell) {
    for (int type = 0; type <= 2; ++type) {
        for (double g : {1.0, 1.0009, 0.9991}) {
            BiquadDesign d;
            double c[5];
            designOrvath(type, 48000, 1000, g, 1.0, d);
            ASSERT_TRUE(normaliseBiquad(d, c));
            EXPECT_NEAR(20 * std::log10(magnitude(c, 1000, 48000)), -0.0087, 1e-4) << type << " " << g;
        }
    }
}

TEST(OrvathDesign, FrequencyBoundsAndNonFiniteDesigns) {
    BiquadDesign d;
    double c[5];
    // The lower-edge centre is bounded to 0.49 of the rate: the peak sits there.
    designOrvath(0, 48000, 23900, 2.0, 1.0, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    EXPECT_NEAR(magnitude(c, 0.49000000953674316 * 48000, 48000), 2.0, 1e-9);
    EXPECT_NEAR(magnitude(c, 0, 48000), 1.0, 1e-12);
    // The two-point design steps off a quarter of the rate.
    designOrvath(1, 48000, 12000, 2.0, 1.0, d);
    ASSERT_TRUE(normaliseBiquad(d, c));
    EXPECT_NEAR(magnitude(c, 12000 * 0.99, 48000), 2.0, 1e-9);
    // A band-pass whose upper edge would pass the Nyquist frequency still designs.
    designOrvath(5, 48000, 20000, 1.0, 2.0, d);
    EXPECT_TRUE(normaliseBiquad(d, c));

    struct Case {
        int type;
        double f, g, bw;
    };
    const Case bad[] = {{3, 1000, 2.0, 0.0},
                        {1, 1000, 0.0, 1.0},
                        {0, 1000, -2.0, 1.0},
                        {2, 1000, -1.0, 1.0},
                        {1, 0.0, 2.0, 1.0}};
    for (const Case& k : bad) {
        designOrvath(k.type, 48000, k.f, k.g, k.bw, d);
        EXPECT_FALSE(normaliseBiquad(d, c)) << k.type << " " << k.f << " " << k.g << " " << k.bw;
    }
}

TEST(OnePoleDesign, CoefficientsAndGains) {
    double a[2], b[1];
    ASSERT_TRUE(designOnePole(0, 44100, 1000, a, b));
    EXPECT_NEAR(a[0], 0.1325830029, 1e-10);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(b[0], -(1.0 - a[0]));

    ASSERT_TRUE(designOnePole(1, 44100, 1000, a, b));
    EXPECT_EQ(a[0], -a[1]);
    EXPECT_EQ(a[0], -b[0]);

    // Type 2 is -3 dB at its frequency; the plain high-pass is 0 at DC.
    for (double f : {7.0, 100.0, 1000.0, 10000.0, 20000.0}) {
        ASSERT_TRUE(designOnePole(2, 44100, f, a, b));
        const double c[5] = {a[0], a[1], 0.0, b[0], 0.0};
        EXPECT_NEAR(20 * std::log10(magnitude(c, f, 44100)), -3.0, 1e-9) << f;
        ASSERT_TRUE(designOnePole(1, 44100, f, a, b));
        const double h[5] = {a[0], a[1], 0.0, b[0], 0.0};
        EXPECT_NEAR(magnitude(h, 0, 44100), 0.0, 1e-15);
    }
    // At 0 Hz the normalised high-pass would need an infinite gain: refused.
    EXPECT_FALSE(designOnePole(2, 44100, 0.0, a, b));
}

} // namespace test_filter_design
