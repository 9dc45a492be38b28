// The signal modules of the compressor chain: gain, absolute value, multiply and divide, mix,
// signal mix, leveler, IIR filter and tube amplifier.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Filters/AudioFilterCreators.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModLeveler.h"
#include "CompressorTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Modules : public CompressorTree {
protected:
    void SetUp() override {
        CompressorTree::SetUp();
        ASSERT_EQ(CObject::registerMissingCreators(kAudioFilterCreators), nullptr);
        load("compressor_modules");
    }
    void reload() {
        TearDown();
        SetUp();
    }
    CAudioProcessBase* module(const char* name) const {
        auto* c = dynamic_cast<CAudioProcess*>(main);
        CAudioProcessEntry* e = c ? c->entry(CString(name)) : nullptr;
        return e ? e->process : nullptr;
    }
};

TEST_F(Modules, GainFactorMuteAndPhase) {
    struct Case {
        double gain, mute, phase;
        double factor; // NAN: muted
    };
    const Case cases[] = {
        {1.0, 0.0, 0.0, 1.0},  {0.5, 0.0, 0.0, 0.5}, {1.0, 0.0, 0.5, -1.0},
        {0.5, 0.0, 1.0, -0.5}, {2.0, 0.5, 0.0, NAN},
    };
    for (const Case& c : cases) {
        reload();
        const size_t n = 1024;
        const std::vector<double> x = ramp(n);
        build("mods.gain", {0}, n);
        runWith({x}, 256,
                {{"plugin.modMain.g.gain", c.gain},
                 {"plugin.modMain.g.mute", c.mute},
                 {"plugin.modMain.g.phaseinvert", c.phase}});
        for (size_t i = 256; i < n; i++) {
            if (std::isnan(c.factor))
                ASSERT_EQ(std::fabs(sink->out[0][i]), 1e-11) << i;
            else
                ASSERT_EQ(sink->out[0][i], x[i] * c.factor) << i;
        }
    }
}

TEST_F(Modules, AbsoluteValueClearsTheSignBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x{-0.0, -inf, std::numeric_limits<double>::quiet_NaN(), -2.5, 3.0, 0.0};
    build("mods.abs", {0}, x.size());
    run({x}, int32_t(x.size()));
    EXPECT_EQ(sink->out[0][0], 0.0);
    EXPECT_FALSE(std::signbit(sink->out[0][0]));
    EXPECT_EQ(sink->out[0][1], inf);
    EXPECT_TRUE(std::isnan(sink->out[0][2]));
    EXPECT_FALSE(std::signbit(sink->out[0][2]));
    EXPECT_EQ(sink->out[0][3], 2.5);
    EXPECT_EQ(sink->out[0][4], 3.0);
}

TEST_F(Modules, MultiplyAndDivide) {
    const size_t n = 512;
    std::vector<double> x = ramp(n);
    for (double& v : x)
        v += 2.0; // no zero divisor
    build("mods.mult", {0, 1}, n);
    run({x, x}, 128);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[1][i], x[i] * (2.0 * x[i])) << i;
    reload();
    build("mods.div", {0}, n);
    run({x}, 128);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], x[i] / (2.0 * x[i])) << i;
}

TEST_F(Modules, MixFollowsARaisedCosineAndPassesItsEndsUntouched) {
    for (double v : {0.0, 0.25, 0.5, 1.0, 5e-6}) {
        reload();
        const size_t n = 1024;
        const std::vector<double> x = ramp(n);
        build("mods.mix", {0}, n);
        runWith({x}, 256, {{"plugin.modMain.mx.mix", v}});
        const double m = 0.5 - 0.5 * std::cos(M_PI * v);
        for (size_t i = 256; i < n; i++) {
            const double a = 2.0 * x[i], b = x[i];
            if (v == 0.0 || v == 5e-6)
                ASSERT_EQ(sink->out[0][i], a) << v; // port 0 itself
            else if (v == 1.0)
                ASSERT_EQ(sink->out[0][i], b); // port 1 itself
            else
                ASSERT_NEAR(sink->out[0][i], a + (b - a) * m, 1e-15) << v;
        }
    }
}

TEST_F(Modules, SignalMixWithoutBoundParametersUsesTheFallbacks) {
    const size_t n = 512;
    const std::vector<double> x = ramp(n);
    build("mods.smix", {0}, n);
    run({x}, 128);
    for (size_t i = 0; i < n; i++) {
        const double a = 2.0 * x[i], b = x[i], w = 0.25 * x[i];
        ASSERT_EQ(sink->out[0][i], (a - b) * w + b) << i;
    }
}

TEST_F(Modules, LevelerLinksTheChannelsOfTheGroup) {
    const size_t n = 512;
    const std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, -2.0)};
    build("mods.leveler", {0, 0, 0}, n);
    run(in, 128);
    auto* lev = module("lev");
    ASSERT_NE(lev, nullptr);
    ASSERT_EQ(lev->m_outChannelCount, 1); // full linking: one channel for the group
    for (size_t i = 0; i < n; i++)
        ASSERT_NEAR(sink->out[0][i], (in[0][i] + in[1][i] + in[2][i]) / 3.0, 1e-15) << i;

    // Mode Minimum, mix 0, linking 0.5: each channel halfway to the smallest channel.
    reload();
    build("mods.leveler", {0, 0, 0}, n);
    runWith(in, 128,
            {{"plugin.modMain.lev.mode", 1.0},
             {"plugin.modMain.lev.mix", 0.0},
             {"plugin.modMain.lev.linking", 0.5}});
    // Channels 1 and 2 appear with the change, after the first block (the sink records each
    // channel from its first sample on).
    for (size_t c = 0; c < 3; c++)
        for (size_t i = 128; i < n; i++) {
            const double lo = std::min({in[0][i], in[1][i], in[2][i]});
            ASSERT_NEAR(sink->out[c][c == 0 ? i : i - 128], lo + (in[c][i] - lo) * 0.5, 1e-15)
                << c << " " << i;
        }
}

TEST_F(Modules, LevelerWithoutInputChannelsHasNoOutputAndIssuesNothing) {
    // A whole-group worker whose layout holds no channel (full linking would otherwise publish
    // one channel with no input behind it).
    CModLevelerModule w;
    w.m_context = zofra;
    w.m_layoutChannelCount = 0;
    w.m_fullUpdate = 1;
    w.m_blockFrames = 64;
    w.updateParams();
    EXPECT_EQ(w.m_channelCount, 0);
    w.processBlock();
    EXPECT_EQ(w.m_channels[0].handle, ZOFRA_NO_BUFFER);
}

TEST_F(Modules, FilterCoefficientsFollowASampleRateChange) {
    // A 1 kHz high-pass on a 1 kHz sine: -3 dB at any rate once the coefficients match it.
    auto gainAt = [this](double firstRate, double rate) {
        reload();
        const size_t n = size_t(rate / 2);
        const std::vector<double> x = [&] {
            std::vector<double> v(n);
            for (size_t i = 0; i < n; i++)
                v[i] = std::sin(2.0 * M_PI * 1000.0 * double(i) / rate);
            return v;
        }();
        build("mods.iir", {0}, n, firstRate);
        run({x}, 256); // settle at the first rate
        sink->setup(zofra, 1, n);
        source->m_outputSampleRate = rate;
        source->m_sampleRate = rate;
        source->publishOutputs();
        run({x}, 256);
        double a = 0.0, b = 0.0;
        for (size_t i = n / 2; i < n; i++) {
            a += sink->out[0][i] * sink->out[0][i];
            b += x[i] * x[i];
        }
        return toDb(std::sqrt(a / b));
    };
    const double direct = gainAt(96000.0, 96000.0);
    const double changed = gainAt(44100.0, 96000.0);
    EXPECT_NEAR(direct, -3.0, 0.5);
    EXPECT_NEAR(changed, direct, 0.01);
}

// The generator array a filter's definition names is looked up by the first process built from
// it; the processes built after it take the same array from the definition and filter alike.
TEST_F(Modules, FilterProcessesOfOneDefinitionShareTheArrayItNames) {
    const size_t n = 2048;
    const std::vector<double> x = ramp(n);
    build("mods.iir", {0}, n);
    run({x}, 256);
    const std::vector<double> first = sink->out[0];
    auto* d = def("mods.iir.f");
    ASSERT_NE(d, nullptr);
    CAudioFilterGenArray* named = nullptr;
    ASSERT_EQ(d->findObjectByAttr(named, CString("gen-array"), true), nullptr);
    EXPECT_TRUE(d->m_lookedUpSet.load());
    EXPECT_EQ(d->m_lookedUp.load(), static_cast<CObject*>(named));

    dropGraph();
    build("mods.iir", {0}, n);
    run({x}, 256);
    EXPECT_EQ(sink->out[0], first);
}

TEST_F(Modules, TubeAmplifierWithNoInputGainStaysSilent) {
    const size_t n = 512;
    const std::vector<double> x = ramp(n);
    build("mods.tube", {0}, n);
    runWith({x}, 128, {{"plugin.modMain.t.ingain", 0.0}});
    for (size_t i = 128; i < n; i++)
        ASSERT_EQ(sink->out[0][i], 0.0) << i;
    // Its default input gain of 1 shapes the signal.
    reload();
    build("mods.tube", {0}, n);
    run({x}, 128);
    EXPECT_TRUE(allFinite(sink->out[0]));
    EXPECT_NE(sink->out[0][100], x[100]);
}

} // namespace
