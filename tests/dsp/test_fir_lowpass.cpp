// Tests of the FIR low-pass design: tap counts, latency, symmetry and gain, the convolution power,
// the parameter handling of the generator and the bounds on the design's size.

#include "Filters/CAudioFilterFIRLPGen.h"

#include "dsp/FilterTreeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <complex>
#include <thread>
#include <vector>

using namespace mqd;
using filtertest::Params;

namespace {

constexpr double kSteepLength = 0.00573696145124716553; // 253 samples at 44100 Hz
constexpr double kSoftLength = 0.00068027210884353741;  // 30 samples at 44100 Hz

struct Design {
    bool ok = false;
    std::vector<double> taps;
    int32_t latency = -1;
};

Design run(double fs, double L, double f, bool hasPower = false, double power = 0.0) {
    CArray<double, 4> taps;
    Design d;
    d.ok = CAudioFilterFIRLPGen::design(fs, L, f, hasPower, power, taps, &d.latency);
    d.taps.assign(taps.begin(), taps.end());
    return d;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return s;
}

double magnitudeAt(const std::vector<double>& taps, double omega) {
    std::complex<double> acc = 0;
    for (size_t k = 0; k < taps.size(); ++k)
        acc += taps[k] * std::polar(1.0, -omega * double(k));
    return std::abs(acc);
}

TEST(FIRLowPassDesign, ConfiguredDesigns) {
    struct Row {
        double length, freq;
        size_t taps, tapsPow1;
        int32_t latency, latencyPow1;
    } rows[] = {{kSteepLength, 10788, 259, 518, 129, 258}, {kSoftLength, 12000, 27, 54, 13, 26}};
    for (const Row& r : rows) {
        const Design d = run(44100, r.length, r.freq);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.taps.size(), r.taps);
        EXPECT_EQ(d.latency, r.latency);
        // Symmetric about the centre, unity gain at DC, the cut-off about 6 dB down.
        for (size_t k = 0; k < d.taps.size(); ++k)
            EXPECT_NEAR(d.taps[k], d.taps[d.taps.size() - 1 - k], 1e-12);
        EXPECT_NEAR(sum(d.taps), 1.0, 2e-3);
        EXPECT_NEAR(magnitudeAt(d.taps, 2 * M_PI * r.freq / 44100), 0.5, 0.05);
        EXPECT_NEAR(d.taps[size_t(d.latency)], 2 * r.freq / 44100, 1e-12);

        const Design p = run(44100, r.length, r.freq, true, 1.0);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.taps.size(), r.tapsPow1);
        EXPECT_EQ(p.latency, r.latencyPow1);
        EXPECT_NEAR(p.taps.back(), 0.0, 1e-12); // the extra trailing tap
        // The power is the design convolved with itself.
        for (size_t i = 0; i + 1 < p.taps.size(); ++i) {
            double c = 0;
            for (size_t k = 0; k < d.taps.size(); ++k)
                if (i >= k && i - k < d.taps.size()) c += d.taps[k] * d.taps[i - k];
            ASSERT_NEAR(p.taps[i], c, 1e-12) << i;
        }
        EXPECT_NEAR(sum(p.taps), sum(d.taps) * sum(d.taps), 1e-10);
    }
}

TEST(FIRLowPassDesign, ShortWindowAndPowerRounding) {
    // X below 1: the single centre tap 2f/fs, latency 0.
    const Design one = run(44100, 0.00004, 12000);
    ASSERT_TRUE(one.ok);
    ASSERT_EQ(one.taps.size(), 1u);
    EXPECT_NEAR(one.taps[0], 2 * 12000 / 44100.0, 1e-12);
    EXPECT_EQ(one.latency, 0);
    const Design squared = run(44100, 0.00004, 12000, true, 2.0); // 2^2 taps, the first one^4
    ASSERT_EQ(squared.taps.size(), 4u);
    EXPECT_NEAR(squared.taps[0], std::pow(one.taps[0], 4), 1e-12);
    EXPECT_EQ(squared.latency, 0);

    struct Row {
        double power;
        size_t taps;
    } rows[] = {{0.49, 27}, {0.5, 54}, {-0.5, 27}, {1.49, 54}, {2.0, 108}, {NAN, 27}};
    for (const Row& r : rows) {
        const Design d = run(44100, kSoftLength, 12000, true, r.power);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.taps.size(), r.taps) << r.power;
    }
}

TEST(FIRLowPassDesign, InvalidInputsAreRejectedAndSizesBounded) {
    const double inf = INFINITY;
    for (auto [fs, L, f] : {std::tuple{44100.0, kSteepLength, 0.0},
                            {44100.0, kSteepLength, -100.0},
                            {44100.0, kSteepLength, NAN},
                            {44100.0, kSteepLength, inf},
                            {0.0, kSteepLength, 1000.0},
                            {-44100.0, kSteepLength, 1000.0},
                            {NAN, kSteepLength, 1000.0},
                            {44100.0, 0.0, 1000.0},
                            {44100.0, -0.001, 1000.0},
                            {44100.0, inf, 1000.0},
                            {44100.0, kSteepLength, 1e-300}}) {
        const Design d = run(fs, L, f);
        if (std::isfinite(fs) && fs > 0 && std::isfinite(L) && L > 0 && f == 1e-300) {
            // a positive but tiny cut-off: valid, capped in length
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.taps.size(), size_t(2 * CAudioFilterFIRLPGen::kMaxHalfWidth + 1));
        } else {
            EXPECT_FALSE(d.ok) << fs << " " << L << " " << f;
        }
    }
    // The configured extremes (500 ms at 20 Hz, power 4) would be about 12 million taps, raised to
    // 16 times that: the design stays within its caps.
    const Design big = run(44100, 0.5, 20, true, 4.0);
    ASSERT_TRUE(big.ok);
    EXPECT_LE(big.taps.size(), size_t(CAudioFilterFIRLPGen::kMaxTaps));
    EXPECT_EQ(big.taps.size(), size_t(2 * CAudioFilterFIRLPGen::kMaxHalfWidth + 1) * 4);
    EXPECT_EQ(big.latency, CAudioFilterFIRLPGen::kMaxHalfWidth * 4);
    const Design huge = run(44100, 0.005, 10000, true, 1e12); // power far beyond the range
    ASSERT_TRUE(huge.ok);
    EXPECT_LE(huge.taps.size(), size_t(CAudioFilterFIRLPGen::kMaxTaps));
}

TEST(FIRLowPassGenerator, AppendsOneTapSectionAndLatency) {
    CAudioFilterFIRLPGen* gen = static_cast<CAudioFilterFIRLPGen*>(CAudioFilterFIRLPGen::create(nullptr));
    ZOFRAFilterDesign design;
    design.latency = 5;
    Params p{{"length", kSteepLength}, {"freq", 10788.0}, {"power", 1.0}};
    gen->generate(&design, 44100, p.data.data(), p.count(), p.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 1);
    const ZOFRAFilterSection* s = design.sections[0];
    EXPECT_EQ(s->kernelSet, nullptr);
    EXPECT_EQ(s->a.count(), 518);
    EXPECT_EQ(s->b.count(), 0);
    EXPECT_EQ(s->bufferHandle, ZOFRA_NO_BUFFER);
    EXPECT_EQ(design.latency, 5 + 258);

    // Without a length or a frequency (or with its position outside the values) nothing changes.
    Params noFreq{{"length", kSteepLength}};
    gen->generate(&design, 44100, noFreq.data.data(), noFreq.count(), noFreq.names, nullptr, nullptr);
    gen->generate(&design, 44100, p.data.data(), 1, p.names, nullptr, nullptr);
    Params badFreq{{"length", kSteepLength}, {"freq", 0.0}};
    gen->generate(&design, 44100, badFreq.data.data(), badFreq.count(), badFreq.names, nullptr, nullptr);
    EXPECT_EQ(design.sections.count(), 1);
    EXPECT_EQ(design.latency, 263);
    // Without a power: the plain design.
    Params plain{{"freq", 10788.0}, {"length", kSteepLength}};
    gen->generate(&design, 44100, plain.data.data(), plain.count(), plain.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 2);
    EXPECT_EQ(design.sections[1]->a.count(), 259);
    EXPECT_EQ(design.latency, 263 + 129);
    delete gen;
}

// The filter modules of every channel and stage ask the one generator for the same design: it is
// designed once and copied after that, bit for bit the taps of a direct design; inputs that differ in
// any way (the power left out, another rate) are designs of their own, and beyond the designs it
// keeps the generator still designs each one correctly.
TEST(FIRLowPassGenerator, KeepsEachDesignForTheNextModuleThatAsksForIt) {
    CAudioFilterFIRLPGen* gen = static_cast<CAudioFilterFIRLPGen*>(CAudioFilterFIRLPGen::create(nullptr));
    struct Ask {
        double rate;
        Params params;
    };
    const Ask asks[] = {
        {44100, Params{{"length", kSteepLength}, {"freq", 10788.0}, {"power", 1.0}}},
        {44100, Params{{"length", kSteepLength}, {"freq", 10788.0}}},
        {88200, Params{{"length", kSteepLength}, {"freq", 10788.0}, {"power", 1.0}}},
        {44100, Params{{"length", kSoftLength}, {"freq", 12000.0}, {"power", 1.0}}},
    };
    for (int round = 0; round < 3; round++) {
        const uint64_t before = CAudioFilterFIRLPGen::designsComputed();
        for (const Ask& a : asks) {
            ZOFRAFilterDesign design;
            gen->generate(&design, a.rate, a.params.data.data(), a.params.count(), a.params.names, nullptr,
                          nullptr);
            double length = 0, freq = 0, power = 0;
            ASSERT_TRUE(CAudioFilterGen::findParam(a.params.names, a.params.data.data(), a.params.count(),
                                                   "length", length));
            ASSERT_TRUE(CAudioFilterGen::findParam(a.params.names, a.params.data.data(), a.params.count(),
                                                   "freq", freq));
            const bool hasPower = CAudioFilterGen::findParam(a.params.names, a.params.data.data(),
                                                             a.params.count(), "power", power);
            const Design direct = run(a.rate, length, freq, hasPower, power);
            ASSERT_EQ(design.sections.count(), 1);
            const CArray<double, 4>& taps = design.sections[0]->a;
            ASSERT_EQ(size_t(taps.count()), direct.taps.size());
            for (int32_t i = 0; i < taps.count(); i++)
                ASSERT_EQ(taps[i], direct.taps[size_t(i)]) << "round " << round << ", tap " << i;
            EXPECT_EQ(design.latency, direct.latency);
        }
        // Only the first round designs (each of the four once).
        EXPECT_EQ(CAudioFilterFIRLPGen::designsComputed() - before, round == 0 ? 4u : 0u);
    }
    // More designs than the generator keeps: every one still right.
    for (int k = 0; k < 12; k++) {
        Params p{{"length", kSoftLength}, {"freq", 9000.0 + 100.0 * k}};
        ZOFRAFilterDesign design;
        gen->generate(&design, 44100, p.data.data(), p.count(), p.names, nullptr, nullptr);
        const Design direct = run(44100, kSoftLength, 9000.0 + 100.0 * k);
        ASSERT_EQ(design.sections.count(), 1);
        ASSERT_EQ(size_t(design.sections[0]->a.count()), direct.taps.size());
        for (int32_t i = 0; i < design.sections[0]->a.count(); i++)
            ASSERT_EQ(design.sections[0]->a[i], direct.taps[size_t(i)]) << k;
    }
    delete gen;
}

// Instances on two audio threads ask one generator for designs at once: each gets the design's
// own taps, whichever thread designed and kept it (ThreadSanitizer checks the hand-over).
TEST(FIRLowPassGeneratorThreads, TwoThreadsAskForTheSameDesignsAtOnce) {
    CAudioFilterFIRLPGen* gen = static_cast<CAudioFilterFIRLPGen*>(CAudioFilterFIRLPGen::create(nullptr));
    const Design steep = run(44100, kSteepLength, 10788.0, true, 1.0);
    const Design soft = run(44100, kSoftLength, 12000.0, true, 1.0);
    std::atomic<int> wrong{0};
    auto ask = [&](int first) {
        for (int i = 0; i < 40; i++) {
            const bool isSteep = (i + first) % 2 == 0;
            Params p{{"length", isSteep ? kSteepLength : kSoftLength},
                     {"freq", isSteep ? 10788.0 : 12000.0},
                     {"power", 1.0}};
            ZOFRAFilterDesign design;
            gen->generate(&design, 44100, p.data.data(), p.count(), p.names, nullptr, nullptr);
            const Design& want = isSteep ? steep : soft;
            if (design.sections.count() != 1 || size_t(design.sections[0]->a.count()) != want.taps.size() ||
                design.latency != want.latency) {
                wrong++;
                continue;
            }
            for (int32_t k = 0; k < design.sections[0]->a.count(); k++)
                if (design.sections[0]->a[k] != want.taps[size_t(k)]) {
                    wrong++;
                    break;
                }
        }
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    delete gen;
}

} // namespace
