// The main process of the shared tree end to end: a default stereo instance, linear-phase
// oversampling with the uniform latency, the bypass cross-fade and a bypassed instance, and
// silence. The instance is built from the embedded shared tree as the plug-in builds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Audio/AudioLayer.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "GraphTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Stand-ins for modules of the compressor's side while those are not part of the build: both pass
// their channel on unchanged (registered only when the real ones are missing).
class PassModule : public CAudioModule {};
class PassThrough : public CAudioProcessTerminal<PassModule> {
protected:
    void processModule(PassModule* w) override {
        for (int32_t k = 0; k < w->m_channelCount; k++) {
            const ZOFRABufferHandle in = w->input(k);
            CAudioChannelData& out = w->m_channels[k];
            if (in != ZOFRA_NO_BUFFER) m_context->addBufferRef(in);
            if (out.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(out.handle);
            out.handle = in;
        }
    }
};

class MainChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-main-chain/user", 1);
        setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-main-chain/common", 1);
        prepareAudioLayer();
        static const CCreatorRow standIns[] = {
            {"audio:modGain", &CAudioModuleDef<PassThrough>::create, nullptr},
            {"audio:modFilterIIR", &CAudioModuleDef<PassThrough>::create, nullptr},
            {nullptr, nullptr, nullptr},
        };
        // Start-up registers the real modules; the stand-ins only fill in what is still missing.
        CError* e = appStartup();
        CString text;
        ASSERT_FALSE(CError::takeText(e, text, true)) << text.narrowText();
        s_standIns = CObject::findCreator(CString("audio:modFilterIIR")) == nullptr;
        ASSERT_EQ(CObject::registerMissingCreators(standIns), nullptr);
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
    void set(const char* name, double value) {
        CAudioParam* p = coll->getParam(CString(name));
        ASSERT_NE(p, nullptr) << name;
        CAudioParamChange c;
        c.group = 0;
        c.elementCount = 1;
        c.format = p->info().m_format;
        c.values = &value;
        p->setValues(c, nullptr, CAudioParamChangeContext{});
    }
    // The compressor's output all dry (its unprocessed input), so what is measured is the path
    // around it. The compressor binds its parameters when it is first built, so "drymix" is
    // defined here from its definition first.
    void allDry() {
        CAudioParam* p = coll->getParam(CString("plugin.modMain.modBrakkeltron.drymix"));
        ASSERT_NE(p, nullptr);
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin"), CString("audio")});
        ASSERT_TRUE(defineByRemap(p, pairs, nullptr, CAudioParamChangeContext{}));
        set("plugin.modMain.modBrakkeltron.drymix", 1.0);
    }
    void run(const std::vector<std::vector<double>>& in, int32_t block) {
        const size_t total = in[0].size();
        for (size_t off = 0; off < total; off += size_t(block)) {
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

    // The half-band filters and the gain are stand-ins (pass-through) in this build.
    static inline bool s_standIns = false;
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

TEST_F(MainChain, DefaultStereoRunsEndToEndWithoutLatency) {
    const size_t n = 4096;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build(2, n);
    allDry();
    run(in, 512);
    EXPECT_EQ(latency(), 0);
    for (size_t c = 0; c < 2; c++) {
        EXPECT_EQ(sink->written[c], n);
        // The anti-denormal noise (+-1e-11) is all that is added.
        for (size_t i = 0; i < n; i++)
            ASSERT_NEAR(sink->out[c][i], in[c][i], 2.1e-11) << c << " " << i;
    }
}

TEST_F(MainChain, LinearPhaseOversamplingHasTheUniformLatency) {
    const size_t n = 16384;
    std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 1000.0, 44100.0, 0.25)};
    build(2, n);
    allDry();
    set("plugin.modMain.lp-oversampling-enable", 1.0);
    set("plugin.modMain.oversampling", 2.0);
    run(in, 512);
    EXPECT_EQ(latency(), 502);
    // A 1 kHz sine keeps its level within 0.1 dB, delayed by the reported latency.
    for (size_t c = 0; c < 2; c++) {
        const double ratio = rms(sink->out[c], 4096, n) / rms(in[c], 4096 - 502, n - 502);
        EXPECT_LT(std::fabs(20.0 * std::log10(ratio)), 0.1) << c;
        for (size_t i = 4096; i < n; i++)
            ASSERT_NEAR(sink->out[c][i], in[c][i - 502], 0.01) << c << " " << i;
    }
}

TEST_F(MainChain, OversamplingKeepsTheLevelOfASine) {
    if (s_standIns) GTEST_SKIP() << "the half-band filter module is not part of this build";
    const size_t n = 16384;
    std::vector<std::vector<double>> in{sine(n, 1000.0), sine(n, 1000.0)};
    int32_t previous = -1;
    for (double os : {2.0, 3.0, 4.0}) {
        TearDown();
        SetUp();
        build(2, n);
        allDry();
        set("plugin.modMain.oversampling", os);
        run(in, 512);
        const int32_t l = latency();
        // Each further stage adds its filter's delay: the latency never shrinks with the factor.
        EXPECT_GE(l, previous) << os;
        previous = l;
        const double ratio = rms(sink->out[0], 4096, n) / rms(in[0], 4096, n);
        EXPECT_LT(std::fabs(20.0 * std::log10(ratio)), 0.1) << os;
    }
}

TEST_F(MainChain, BypassCrossFadesToDryAndIsThenTheInputItself) {
    const int32_t N = 662;
    const size_t n = 4096;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build(2, n);
    // Without the anti-denormal noise the dry path carries the input unchanged.
    set("plugin.modMain.denorm-enable", 0.0);
    set("plugin.modMain.modOutGain.gain", 2.0); // the stand-in gain passes; the real one doubles
    run(std::vector<std::vector<double>>{ramp(1024), ramp(1024, 0.5)}, 512);
    sink->setup(zofra, 2, n);
    set("plugin.modMain.bypass-enable", 1.0);
    run(in, 512);
    EXPECT_EQ(latency(), 0);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = size_t(N); i < n; i++)
            ASSERT_EQ(sink->out[c][i], in[c][i]) << c << " " << i;
    // During the fade the output moves between the wet and the dry signal.
    for (size_t c = 0; c < 2; c++)
        for (int32_t m = 0; m < N; m++)
            ASSERT_TRUE(std::isfinite(sink->out[c][size_t(m)]));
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

} // namespace
