// The main process of the shared tree end to end: a default stereo instance, linear-phase
// oversampling with the uniform latency, the bypass cross-fade and a bypassed instance, and
// silence. The instance is built from the embedded shared tree as the plug-in builds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Audio/AudioLayer.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "GraphTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The compressor's dry mix: at 1 it hands its input on unchanged.
constexpr const char* kDryMix = "plugin.modMain.modBrakkeltron.drymix";
// Largest difference a round trip through the linear-phase 2x filters leaves on a 1 kHz sine.
constexpr double kLinearPhaseError = 1e-6;

class MainChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-main-chain/user", 1);
        setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-main-chain/common", 1);
        prepareAudioLayer();
        CError* e = appStartup();
        CString text;
        ASSERT_FALSE(CError::takeText(e, text, true)) << text.narrowText();
        ASSERT_EQ(CApplication::sharedLoadError().length(), 0)
            << CApplication::sharedLoadError().narrowText();
    }
    static void TearDownTestSuite() { appShutdown(); }

    void SetUp() override {
        inst = new CObject();
        inst->makeRoot();
        ASSERT_EQ(message(makeChild(inst, "audio:audio-env", "env", {}, &env)), "");
        ASSERT_EQ(message(makeChild(inst, "audio:param-collector", "collector", {{"env", "env"}}, &coll)),
                  "");
        zofra = CZOFRAContext::create();
        graph.env = env;
        graph.zofra = zofra;
        graph.collector = coll;
    }
    void TearDown() override {
        if (main) main->disconnectLinks();
        delete main;
        delete source;
        delete sink;
        main = nullptr;
        source = nullptr;
        sink = nullptr;
        CObject::destroyTree(inst);
        CZOFRAContext::destroy(zofra);
    }
    void build(size_t channels, size_t frames, double rate = 44100.0) {
        auto* d =
            dynamic_cast<CAudioProcessDefBase*>(CObject::sharedRoot()->findObject(CString("audio.modMain")));
        ASSERT_NE(d, nullptr);
        env->m_sampleRate = rate;
        ASSERT_EQ(message(d->buildProcess(main, &mainName, &graph, 0.0, 0, 0, false, false, false)), "");
        source = new TestSource();
        source->setup(zofra, std::vector<int32_t>(channels, 0), rate);
        sink = new TestSink();
        sink->setup(zofra, int32_t(channels), frames);
        source->addLink(main, 0, 0);
        main->addLink(sink, 0, 0);
    }
    void set(const char* name, double value, int32_t element = 0) {
        CAudioParam* p = coll->getParam(CString(name));
        ASSERT_NE(p, nullptr) << name;
        CAudioParamChange c;
        c.group = 0;
        c.startElement = element;
        c.elementCount = 1;
        c.format = p->info().m_format;
        c.values = &value;
        p->setValues(c, nullptr, CAudioParamChangeContext{});
    }
    // Runs the input in blocks; `later` is applied after the first block, once the compressor's
    // copies (and with them its per-group parameters) exist.
    void run(const std::vector<std::vector<double>>& in, int32_t block,
             const std::vector<std::pair<const char*, double>>& later = {}) {
        const size_t total = in[0].size();
        for (size_t off = 0; off < total; off += size_t(block)) {
            if (off == size_t(block))
                for (const auto& p : later)
                    set(p.first, p.second);
            const int32_t n = int32_t(std::min<size_t>(size_t(block), total - off));
            coll->dispatchChanges(env->m_runningTime);
            source->push(in, off, n);
            main->process();
            sink->process();
            env->m_runningTime += n / source->m_outputSampleRate;
        }
    }
    int32_t latency() const {
        const CAudioPortRecord* port = sink->findPort(0);
        return port && port->m_channelCount > 0 ? port->m_channels[0].latency : -1;
    }
    static std::vector<double> sine(size_t n, double f, double rate = 44100.0, double a = 0.5) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = a * std::sin(2.0 * kPi * f * double(i) / rate);
        return v;
    }
    // RMS of x[from, to).
    static double rms(const std::vector<double>& x, size_t from, size_t to) {
        double s = 0.0;
        for (size_t i = from; i < to; i++)
            s += x[i] * x[i];
        return std::sqrt(s / double(to - from));
    }

    CObject* inst = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CZOFRAContext* zofra = nullptr;
    CAudioGraphContext graph;
    CString mainName = CString("plugin.modMain");
    CAudioProcessBase* main = nullptr;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
};

// The lag in [around - 16, around + 16] at which y correlates best with x over [from, to).
static int32_t bestLag(const std::vector<double>& y, const std::vector<double>& x, size_t from, size_t to,
                       int32_t around = 0) {
    int32_t best = 0;
    double bestSum = -1.0;
    for (int32_t lag = around - 16; lag <= around + 16; lag++) {
        double sum = 0.0;
        for (size_t i = from; i < to; i++)
            sum += y[i] * x[size_t(int64_t(i) - lag)];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

TEST_F(MainChain, DefaultStereoRunsEndToEndWithoutLatency) {
    const size_t n = 8192, from = 4096;
    const std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 440.0, 44100.0, 0.25)};
    build(2, n);
    run(in, 512);
    EXPECT_EQ(latency(), 0);
    // The compressor works on the signal, in time with the input.
    for (size_t c = 0; c < 2; c++) {
        EXPECT_EQ(sink->written[c], n);
        double most = 0.0;
        for (size_t i = 0; i < n; i++) {
            ASSERT_TRUE(std::isfinite(sink->out[c][i])) << c << " " << i;
            most = std::max(most, std::fabs(sink->out[c][i] - in[c][i]));
        }
        EXPECT_GT(most, 1e-3) << c;
        EXPECT_EQ(bestLag(sink->out[c], in[c], from, n - 16), 0) << c;
    }

    // With the compressor's dry mix at 100 % it hands its input on, and the chain around it adds
    // nothing but the anti-denormal noise (+-1e-11) once the mix has faded.
    TearDown();
    SetUp();
    build(2, n);
    run(in, 512, {{kDryMix, 1.0}});
    EXPECT_EQ(latency(), 0);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 2048; i < n; i++)
            ASSERT_NEAR(sink->out[c][i], in[c][i], 2.1e-11) << c << " " << i;
}

TEST_F(MainChain, LinearPhaseOversamplingHasTheUniformLatency) {
    const size_t n = 16384, from = 4096;
    const std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 1000.0, 44100.0, 0.25)};
    build(2, n);
    set("plugin.modMain.lp-oversampling-enable", 1.0);
    set("plugin.modMain.oversampling", 2.0);
    run(in, 512, {{kDryMix, 1.0}}); // the compressor hands its input on: only the resampling stays
    EXPECT_EQ(latency(), 502);
    // A 1 kHz sine keeps its level within 0.1 dB and comes out delayed by the reported latency.
    for (size_t c = 0; c < 2; c++) {
        const double ratio = rms(sink->out[c], from, n) / rms(in[c], from - 502, n - 502);
        EXPECT_LT(std::fabs(20.0 * std::log10(ratio)), 0.1) << c;
        for (size_t i = from; i < n; i++)
            ASSERT_NEAR(sink->out[c][i], in[c][i - 502], kLinearPhaseError) << c << " " << i;
    }
}

// 2x, 4x and 8x with either filter kind, the compressor at its defaults. The half-band IIR
// filters and the rate changers declare no latency; with the linear-phase filters the uniformer
// makes it 502 frames whatever the factor. The compressor's gain does not depend on the rate, so
// the level of a 1 kHz sine stays within 0.1 dB of what the chain gives without oversampling.
TEST_F(MainChain, OversamplingKeepsTheLevelOfASine) {
    const size_t n = 16384, from = 4096;
    const std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 1000.0, 44100.0, 0.25)};
    build(2, n);
    run(in, 512);
    const std::vector<std::vector<double>> plain = sink->out;
    for (double lp : {0.0, 1.0})
        for (double os : {2.0, 3.0, 4.0}) {
            TearDown();
            SetUp();
            build(2, n);
            set("plugin.modMain.lp-oversampling-enable", lp);
            set("plugin.modMain.oversampling", os);
            run(in, 512);
            const int32_t want = lp != 0.0 ? 502 : 0;
            EXPECT_EQ(latency(), want) << lp << " " << os;
            for (size_t c = 0; c < 2; c++) {
                const double ratio =
                    rms(sink->out[c], from, n) / rms(plain[c], from - size_t(want), n - size_t(want));
                EXPECT_LT(std::fabs(20.0 * std::log10(ratio)), 0.1) << lp << " " << os << " " << c;
                // The linear-phase chain is late by exactly its latency; the half-band IIR filters
                // shift a 1 kHz sine by a few frames of phase, which they do not declare.
                const int32_t lag = bestLag(sink->out[c], plain[c], from, n - 16, want);
                if (lp != 0.0)
                    EXPECT_EQ(lag, want) << os << " " << c;
                else
                    EXPECT_LE(lag, 8) << os << " " << c;
            }
        }
}

// Switching bypass on fades every channel from the processed signal to the dry one along a
// raised cosine over 0.015 s (662 frames at 44.1 kHz); after that the output is the input itself,
// delayed by the reported latency (502 with the uniformer in the chain, else 0). The dry signal
// leaves the chain after the anti-denormal noise, which is off here.
TEST_F(MainChain, BypassCrossFadesToDryAndIsThenTheInputItself) {
    const int32_t N = 662;
    const size_t n = 4096, warm = 1024;
    std::vector<std::vector<double>> all{sine(warm + n, 1000.0, 44100.0, 0.8),
                                         sine(warm + n, 300.0, 44100.0, 0.6)};
    const std::vector<std::vector<double>> head{{all[0].begin(), all[0].begin() + warm},
                                                {all[1].begin(), all[1].begin() + warm}};
    const std::vector<std::vector<double>> tail{{all[0].begin() + warm, all[0].end()},
                                                {all[1].begin() + warm, all[1].end()}};
    for (double lp : {0.0, 1.0}) {
        const int32_t L = lp != 0.0 ? 502 : 0;
        std::vector<std::vector<double>> outs[2]; // without, then with bypass
        for (int bypass = 0; bypass < 2; bypass++) {
            TearDown();
            SetUp();
            build(2, warm + n);
            set("plugin.modMain.denorm-enable", 0.0);
            set("plugin.modMain.lp-oversampling-enable", lp);
            set("plugin.modMain.modOutGain.gain", 2.0);
            run(head, 512);
            sink->setup(zofra, 2, n);
            if (bypass) set("plugin.modMain.bypass-enable", 1.0);
            run(tail, 512);
            EXPECT_EQ(latency(), L) << lp;
            outs[bypass] = sink->out;
        }
        for (size_t c = 0; c < 2; c++) {
            const std::vector<double>& wet = outs[0][c];
            const std::vector<double>& got = outs[1][c];
            // The fade runs before the uniformer: it reaches the output L frames later.
            for (size_t i = 0; i < size_t(L); i++)
                ASSERT_EQ(got[i], wet[i]) << lp << " " << c << " " << i;
            for (int32_t m = 0; m < N; m++) {
                const size_t i = size_t(L + m);
                const double dry = all[c][warm + size_t(m)];
                if (std::fabs(dry - wet[i]) < 0.01) continue;
                const double weight = (got[i] - wet[i]) / (dry - wet[i]);
                ASSERT_NEAR(weight, 0.5 - 0.5 * std::cos(kPi * m / N), 1e-6) << lp << " " << c << " " << m;
            }
            for (size_t i = size_t(L + N); i < n; i++)
                ASSERT_EQ(got[i], all[c][warm + i - size_t(L)]) << lp << " " << c << " " << i;
        }
    }
}

// The routers and the mid/side coders work inside the chain (their own tables are tested on the
// modules): swapped input routing swaps the channels, and a mid/side pair is encoded before the
// compressor and decoded after it, so with the compressor handing its input on the output is the
// input again. With the output router sending internal channel 0 to both outputs, both carry it.
TEST_F(MainChain, RoutingAndMidSideInsideTheChain) {
    const size_t n = 4096;
    const std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 440.0, 44100.0, 0.25)};
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, double>> elements; // element, value
        size_t source[2];                                 // input channel each output carries
    } cases[] = {
        {"plugin.modMain.io-params.in-routing", {{0, 2.0}, {1, 1.0}}, {1, 0}},
        {"plugin.modMain.io-params.ms-pairs", {{0, 1.0}, {1, 1.0}}, {0, 1}},
        {"plugin.modMain.io-params.out-routing", {{1, 1.0}}, {0, 0}},
    };
    for (const auto& k : cases) {
        TearDown();
        SetUp();
        build(2, n);
        set("plugin.modMain.denorm-enable", 0.0);
        for (const auto& [element, value] : k.elements)
            set(k.name, value, element);
        run(in, 512, {{kDryMix, 1.0}});
        for (size_t c = 0; c < 2; c++)
            for (size_t i = 2048; i < n; i++)
                ASSERT_NEAR(sink->out[c][i], in[k.source[c]][i], 1e-15) << k.name << " " << c << " " << i;
    }
}

TEST_F(MainChain, SilenceGivesOnlyTheNoiseLevel) {
    const size_t n = 8192;
    std::vector<std::vector<double>> in{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    for (double os : {1.0, 3.0}) {
        TearDown();
        SetUp();
        build(2, n);
        set("plugin.modMain.oversampling", os);
        run(in, 512);
        for (size_t c = 0; c < 2; c++)
            for (size_t i = 0; i < n; i++) {
                ASSERT_TRUE(std::isfinite(sink->out[c][i])) << os;
                ASSERT_LE(std::fabs(sink->out[c][i]), 1e-10) << os << " " << i;
            }
    }
}

// A change of the oversampling factor links the resamplers' stages in or takes them out, and every
// process between them then gets the channels it had at another rate: those link updates take
// only the rate. The chain sounds, bit for bit, as it does when every link update is made in
// full, through changes of the factor both ways, the automatic factor, and linear-phase changes
// between them (which change the latencies the links carry: those updates are made in full),
// with changes of the compressor's settings at the same blocks.
TEST_F(MainChain, OversamplingChangesSoundAsWithFullLinkUpdates) {
    const int32_t block = 64;
    const double steps[][2] = {{2, 0}, {3, 0}, {4, 0}, {0, 0}, {4, 0}, {2, 1}, {3, 1},
                               {1, 1}, {3, 0}, {1, 0}, {2, 0}, {4, 1}, {1, 0}};
    const size_t blocks = 8 * std::size(steps) + 8, n = blocks * size_t(block);
    const std::vector<std::vector<double>> in{sine(n, 997.0, 44100.0, 0.7), sine(n, 3001.0, 44100.0, 0.4)};
    auto render = [&](bool rateOnly, uint64_t& rateOnlyUpdates) {
        TearDown();
        SetUp();
        graph.rateOnlyLinkUpdates = rateOnly ? 1 : 0;
        build(2, n);
        // Each build seeds the anti-denormal noise afresh.
        set("plugin.modMain.denorm-enable", 0.0);
        for (size_t b = 0; b < blocks; b++) {
            if (b % 8 == 4 && b / 8 < std::size(steps)) {
                set("plugin.modMain.oversampling", steps[b / 8][0]);
                set("plugin.modMain.lp-oversampling-enable", steps[b / 8][1]);
                set(kDryMix, double(b % 3) / 4.0);
            }
            coll->dispatchChanges(env->m_runningTime);
            source->push(in, b * size_t(block), block);
            main->process();
            sink->process();
            env->m_runningTime += block / source->m_outputSampleRate;
        }
        rateOnlyUpdates = graph.rateOnlyLinkUpdateCount;
        return sink->out;
    };
    uint64_t updates = 0, none = 0;
    const std::vector<std::vector<double>> full = render(false, none);
    const std::vector<std::vector<double>> rateOnly = render(true, updates);
    EXPECT_EQ(none, 0u);
    // Most of the processes between the resamplers, over a dozen a change, took only the rate.
    EXPECT_GT(updates, 10u * std::size(steps));
    ASSERT_EQ(rateOnly.size(), full.size());
    for (size_t c = 0; c < full.size(); c++) {
        ASSERT_EQ(rateOnly[c].size(), full[c].size());
        size_t differ = 0;
        for (size_t i = 0; i < full[c].size(); i++)
            differ += std::memcmp(&rateOnly[c][i], &full[c][i], sizeof(double)) != 0;
        EXPECT_EQ(differ, 0u) << "channel " << c;
        EXPECT_GT(rms(full[c], n / 2, n), 0.05) << "channel " << c;
    }
}

// Non-finite samples on the main input do not latch anywhere in the chain: a few blocks later the
// output is again that of the same input without them, at 1x and through either kind of
// oversampling filter. With the anti-denormal noise on, the noise stage replaces NaN and
// infinities by 0 first; without it a NaN reaches the compressor and the filters themselves (an
// infinity there is the largest possible peak on the key path: the gain falls and then
// releases, which is the compressor's own response and takes seconds).
TEST_F(MainChain, NonFiniteInputDoesNotPoisonTheChain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // What a replaced sample leaves in the 7 Hz DC filter decays by e every 1000 frames or so.
    const size_t n = 16384, from = 14336;
    const std::vector<std::vector<double>> clean{sine(n, 1000.0), sine(n, 440.0)};
    const struct {
        double denorm, lp, os;
        bool infinities;
    } cases[] = {{1, 0, 1, true},  {1, 0, 2, true},  {1, 1, 2, true},
                 {0, 0, 1, false}, {0, 0, 2, false}, {0, 1, 2, false}};
    for (const auto& k : cases) {
        std::vector<std::vector<double>> bad = clean;
        bad[0][1000] = nan;
        bad[1][1500] = nan;
        if (k.infinities) {
            bad[0][1001] = inf;
            bad[1][1501] = -inf;
        }
        std::vector<std::vector<double>> outs;
        for (bool withBad : {false, true}) {
            TearDown();
            SetUp();
            build(2, n);
            set("plugin.modMain.denorm-enable", k.denorm);
            set("plugin.modMain.lp-oversampling-enable", k.lp);
            set("plugin.modMain.oversampling", k.os);
            run(withBad ? bad : clean, 512);
            outs.push_back(sink->out[0]);
            outs.push_back(sink->out[1]);
        }
        for (size_t c = 0; c < 2; c++)
            for (size_t i = from; i < n; i++)
                ASSERT_NEAR(outs[2 + c][i], outs[c][i], 1e-7)
                    << k.denorm << k.lp << k.os << " " << c << " " << i;
    }
}

} // namespace
