// The signal modules: decimator and interpolator (parity across blocks, latency at the new rate),
// anti-denormal noise, the bypass switch (wet, dry, solo, noise, cross-fade) and the latency
// uniformer (table lookup, delay, declared latency).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModResample2.h"
#include "ModuleTestSupport.h"

namespace test_module_rate_noise_bypass {

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Signal : public ModuleTree {};

TEST_F(Signal, DecimatorKeepsParityAcrossBlocks) {
    build("mods.decim", {0}, 7);
    sink->setup(zofra, 1, 7);
    std::vector<std::vector<double>> in{{1, 2, 3, 4, 5, 6, 7}};
    runBlock(in, 0, 5);
    auto* d = child<CModDecimator>("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->phase(), 1);
    runBlock(in, 5, 2);
    EXPECT_EQ(sink->written[0], 4u);
    EXPECT_EQ((std::vector<double>(sink->out[0].begin(), sink->out[0].begin() + 4)),
              (std::vector<double>{1, 3, 5, 7}));
    EXPECT_EQ(d->phase(), 1);
    // One frame at phase 1 hands nothing on and returns to phase 0.
    std::vector<std::vector<double>> one{{9}};
    runBlock(one, 0, 1);
    EXPECT_EQ(d->phase(), 0);
    EXPECT_EQ(sink->written[0], 4u);
    EXPECT_EQ(layout()[0].latency, 0);
    // Passes of 5, 5 and 4 frames keep input positions 0, 2, ..., 12.
    d->reset();
    std::vector<std::vector<double>> ramp14(1);
    for (int i = 0; i < 14; i++)
        ramp14[0].push_back(i);
    sink->setup(zofra, 1, 7);
    runBlock(ramp14, 0, 5);
    runBlock(ramp14, 5, 5);
    runBlock(ramp14, 10, 4);
    EXPECT_EQ(sink->out[0], (std::vector<double>{0, 2, 4, 6, 8, 10, 12}));
}

TEST_F(Signal, DecimatorWithOddInputLatencyDelaysOneFrame) {
    const size_t n = 64;
    std::vector<std::vector<double>> in{ramp(n)};
    build("mods.decimlate", {0}, n);
    run(in, 32);
    auto* d = child<CModDecimator>("d");
    EXPECT_EQ(d->delayLineCount(), 1);
    // 11 frames at the input rate become 6 at the halved rate.
    EXPECT_EQ(layout()[0].latency, 6);
    // The test delay fills with silence; after it come input frames 0, 2, 4, ... delayed by 12.
    for (size_t k = 6; k < n / 2; k++)
        ASSERT_EQ(sink->out[0][k], in[0][2 * k - 12]) << k;
}

TEST_F(Signal, InterpolatorDoublesRateAndLatency) {
    build("mods.interp", {0}, 26);
    sink->setup(zofra, 1, 26);
    std::vector<std::vector<double>> in{{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    run(in, 13);
    EXPECT_EQ(layout()[0].latency, 20);
    EXPECT_EQ(sink->written[0], 26u);
    EXPECT_EQ((std::vector<double>(sink->out[0].begin() + 20, sink->out[0].end())),
              (std::vector<double>{2, 0, 4, 0, 6, 0}));
}

TEST_F(Signal, DenormAddsNoiseAndSeedsChannelsApart) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    build("mods.denorm", {0, 0}, n);
    run(in, 128);
    const double up = -1e-11 + 2.38418579101563e-18 * 8388608.0;
    int differ = 0;
    for (size_t i = 0; i < n; i++) {
        for (size_t c = 0; c < 2; c++) {
            const double v = sink->out[c][i];
            ASSERT_TRUE(v == -1e-11 || v == up) << v;
        }
        differ += sink->out[0][i] != sink->out[1][i];
    }
    // Consecutive seeds give different sequences.
    EXPECT_GT(differ, 0);
}

class Bypass : public ModuleTree {
protected:
    CModBypass* byp() { return child<CModBypass>("b"); }
};

TEST_F(Bypass, CrossFadesFromWetToDryAndBack) {
    const int32_t N = 662;
    const size_t n = 2048;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build("mods.bypass", {0, 0}, n);
    run(std::vector<std::vector<double>>{ramp(256), ramp(256, 0.5)}, 128);
    sink->setup(zofra, 2, n);
    // Wet (x2) while off.
    runBlock(in, 0, 128);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < 128; i++)
            ASSERT_EQ(sink->out[c][i], 2.0 * in[c][i]);
    setValues("plugin.modMain.bypass-enable", {1});
    for (size_t off = 128; off < n; off += 128)
        runBlock(in, off, 128);
    for (size_t c = 0; c < 2; c++) {
        for (int32_t m = 0; m < N; m++) {
            const size_t i = 128 + size_t(m);
            const double w = 0.5 * std::cos(m * kPi / N);
            ASSERT_NEAR(sink->out[c][i], (0.5 + w) * 2.0 * in[c][i] + (0.5 - w) * in[c][i], 1e-12) << m;
        }
        // After the fade the output is the dry input itself.
        for (size_t i = 128 + N; i < n; i++)
            ASSERT_EQ(sink->out[c][i], in[c][i]) << i;
    }
}

TEST_F(Bypass, SoloAndMissingDryGiveNoise) {
    const size_t n = 2048;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build("mods.bypass", {0, 1}, n);
    setValues("plugin.modMain.solo", {1}, 1);
    run(in, 128);
    // Group 1 soloed: channel 0 (group 0) ends in noise, channel 1 stays wet.
    for (size_t i = 1024; i < n; i++) {
        ASSERT_TRUE(isNoise(sink->out[0][i])) << i;
        ASSERT_EQ(sink->out[1][i], 2.0 * in[1][i]);
    }
    // Every group soloed: nothing is muted.
    sink->setup(zofra, 2, n);
    setValues("plugin.modMain.solo", {1}, 0);
    run(in, 128);
    for (size_t i = 1024; i < n; i++)
        ASSERT_EQ(sink->out[0][i], 2.0 * in[0][i]);

    // Bypass on without a dry port: noise from the start.
    TearDown();
    SetUp();
    build("mods.bypassnodry", {0}, 256);
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    for (double v : sink->out[0])
        ASSERT_TRUE(isNoise(v)) << v;
}

TEST(LatencyTable, ParsesPairsAndFindsTheFirstRateAtLeastTheRunningOne) {
    struct Case {
        const char* text;
        double rate;
        bool found;
        int32_t latency;
    };
    const Case cases[] = {
        {"48000=10;44100=20", 44100.0, true, 10},
        {"0=10;44100=-5;44100=abc;44100;44100==502", 44100.0, true, 502},
        {"#AC44=502", 44100.0, true, 502},
        {"44100=502; 48000=7", 48000.0, false, 0},
        {"44100=502;88200=502", 50000.0, true, 502},
        {"44100=1", 44099.6, true, 1},
        {"44100=1", 400000.0, false, 0},
        {"", 44100.0, false, 0},
    };
    for (const Case& c : cases) {
        CLatencyDef t;
        t.parseLatencies(CString(c.text));
        int32_t l = 0;
        EXPECT_EQ(t.latencyFor(c.rate, &l), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(l, c.latency) << c.text;
        }
    }
}

TEST_F(Signal, UniformerDelaysToTheTableLatency) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("mods.uniform", {0}, n);
    run(in, 128);
    EXPECT_EQ(layout()[0].latency, 502);
    for (size_t i = 0; i < 502; i++)
        ASSERT_EQ(sink->out[0][i], 0.0) << i;
    for (size_t i = 502; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i - 502]) << i;
}

TEST_F(Signal, UniformerNeverDeclaresLessThanTheInputLatency) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("mods.uniformhigh", {0}, n);
    run(in, 128);
    // Input latency 600 is above the table's 502: no added delay, and the real latency declared.
    EXPECT_EQ(layout()[0].latency, 600);
    for (size_t i = 600; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i - 600]) << i;
}

} // namespace

} // namespace test_module_rate_noise_bypass
