// Cost of one host block of the main process (stereo, 512 frames at 44.1 kHz, default settings)
// on silence and on music-like input: the anti-denormal noise keeps silence from costing more.

#include "Audio/AudioLayer.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "kernels/CZOFRAContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace mqd;

namespace {

constexpr int32_t kBlock = 512;

// Stands in for the host's input: each push wraps one block in a fresh context buffer per output
// channel and hands it to whatever is linked downstream.
class Source : public CAudioProcessBase {
public:
    void push(const std::vector<std::vector<double>>& in, int32_t n) {
        for (int32_t c = 0; c < m_outChannelCount; c++) {
            // The size is in bytes, eight per double, so a block of 512 frames asks for 4096.
            const ZOFRABufferHandle h = m_context->newBuffer(n * 8);
            double* d = m_context->bufferSamples(h);
            for (int32_t i = 0; i < n; i++)
                d[i] = in[size_t(c)][size_t(i)];
            handOn(m_outChannels[c].key, h, n);
            // Released only after handOn has been given the handle; the buffer must not be touched
            // through d from here on.
            m_context->releaseBuffer(h);
        }
    }
};

class Sink : public CAudioProcessBase {
public:
    // Consumes what the main process handed on during the block, looping until advanceBuffers
    // returns true or no further inputs can be collected.
    void process() override {
        if (!collectInputs()) return;
        for (;;) {
            if (advanceBuffers()) return;
            if (!collectInputs()) return;
        }
    }
};

struct Instance {
    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CZOFRAContext* zofra = nullptr;
    CAudioGraphContext graph;
    CString name = CString("plugin.modMain");
    CAudioProcessBase* main = nullptr;
    Source source;
    Sink sink;

    // Returns false at the first step that fails; members not reached yet stay null, which the
    // destructor checks before cleaning up.
    bool build() {
        root = new CObject();
        root->makeRoot();
        CObject* made = nullptr;
        CAttrMap none;
        if (root->createChild(made, CString("audio:audio-env"), CString("env"), false, &none, nullptr))
            return false;
        env = dynamic_cast<CAudioEnv*>(made);
        static CAttrMap collAttrs;
        // findOrInsert matters because the map is static: a second build reuses the same entry.
        collAttrs.findOrInsert(CString("env"))->value.setFromText(CString("env"));
        if (root->createChild(made, CString("audio:param-collector"), CString("collector"), false, &collAttrs,
                              nullptr))
            return false;
        coll = dynamic_cast<CAudioParamCollector*>(made);
        zofra = CZOFRAContext::create();
        graph = CAudioGraphContext{env, zofra, coll};
        // The definition comes from the shared tree, so startOnce must have succeeded before this
        // runs.
        auto* d =
            dynamic_cast<CAudioProcessDefBase*>(CObject::sharedRoot()->findObject(CString("audio.modMain")));
        if (d == nullptr || d->buildProcess(main, &name, &graph, 0.0, 0, 0, false, false, false))
            return false;
        source.m_context = zofra;
        const CAudioChannelInfo ch[2] = {{0, 0, 0}, {1, 0, 0}};
        source.setOutputChannels(ch, 2);
        sink.m_context = zofra;
        sink.findOrCreatePort(0);
        source.addLink(main, 0, 0);
        main->addLink(&sink, 0, 0);
        return true;
    }
    void block(const std::vector<std::vector<double>>& in) {
        // Changes are dispatched at the time of the block's start; the clock moves on only after
        // the sink has run, by 512 / 44100 s, about 11.6 ms.
        coll->dispatchChanges(env->m_runningTime);
        source.push(in, kBlock);
        main->process();
        sink.process();
        env->m_runningTime += kBlock / 44100.0;
    }
    ~Instance() {
        // Links are cut while both ends still exist: source and sink are members, destroyed only
        // after this body. The process then goes before the tree and context it was built with.
        if (main) main->disconnectLinks();
        delete main;
        if (root) CObject::destroyTree(root);
        if (zofra) CZOFRAContext::destroy(zofra);
    }
};

// The static makes startup run once per process; both benchmarks share the result, including a
// failure.
bool startOnce() {
    static bool ok = [] {
        setenv("XDG_CONFIG_HOME", "/tmp/mqd-bench-main-chain/user", 1);
        setenv("XDG_CONFIG_DIRS", "/tmp/mqd-bench-main-chain/common", 1);
        prepareAudioLayer();
        CError* e = appStartup();
        if (e) {
            CError::logAndDelete(e);
            return false;
        }
        return CApplication::sharedLoadError().length() == 0;
    }();
    return ok;
}

std::vector<std::vector<double>> music() {
    std::vector<std::vector<double>> x(2, std::vector<double>(kBlock));
    uint32_t seed = 7;
    for (int32_t i = 0; i < kBlock; i++) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits give a value in [0, 1), so the noise lies in [-0.05, 0.05). The fixed
        // seed makes it the same in every run.
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
        x[0][size_t(i)] = 0.4 * std::sin(0.0627 * i) + 0.2 * std::sin(0.31 * i) + noise;
        x[1][size_t(i)] = 0.3 * std::sin(0.0571 * i + 1.0) + noise;
    }
    return x;
}

void run(benchmark::State& state, bool silence) {
    if (!startOnce()) {
        state.SkipWithError("shared tree did not load");
        return;
    }
    Instance inst;
    if (!inst.build()) {
        state.SkipWithError("main process did not build");
        return;
    }
    const auto in = silence ? std::vector<std::vector<double>>(2, std::vector<double>(kBlock, 0.0)) : music();
    // At 512 frames each, 200 untimed blocks are about 2.3 s of audio.
    for (int i = 0; i < 200; i++)
        inst.block(in); // past the start-up of every follower
    for (auto _ : state)
        inst.block(in);
    // Items are frames, so a rate of 44100 items per second would be exactly real time.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_MainChainSilence(benchmark::State& state) {
    run(state, true);
}
void BM_MainChainMusic(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_MainChainSilence);
BENCHMARK(BM_MainChainMusic);

} // namespace
