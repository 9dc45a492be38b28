// Cost of the compressor chain of the shipped tree per channel-sample, at 48 kHz in blocks of
// 512 frames: 2 channels (one stereo group) and 8 channels (four stereo groups). The level
// meters of the chain report only to displays; with none listening they are not built, so a
// stand-in serves their tag when the tree is loaded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Audio/Filters/AudioFilterCreators.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Graph/GraphCreators.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamCreators.h"
#include "Audio/Processes/CompressorCreators.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "kernels/CZOFRAContext.h"

using namespace mqd;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

// Plays the same block into the graph on one output port.
class Source : public CAudioProcessBase {
public:
    void setup(CZOFRAContext* context, const std::vector<int32_t>& groups) {
        m_context = context;
        m_outputSampleRate = m_sampleRate = kRate;
        std::vector<CAudioChannelInfo> infos;
        for (size_t i = 0; i < groups.size(); i++)
            infos.push_back(CAudioChannelInfo{int32_t(i), groups[i], 0});
        setOutputChannels(infos.data(), int32_t(infos.size()));
    }
    void push(const std::vector<double>& block) {
        for (int32_t c = 0; c < m_outChannelCount; c++) {
            const ZOFRABufferHandle h = m_context->newBuffer(kBlock * 8);
            double* d = m_context->bufferSamples(h);
            for (int32_t i = 0; i < kBlock; i++)
                d[i] = block[size_t(i)] * (1.0 + 0.1 * c);
            handOn(m_outChannels[c].key, h, kBlock);
            m_context->releaseBuffer(h);
        }
    }
};

// Takes whatever reaches its input and lets it go.
class Drain : public CAudioProcessBase {
public:
    CError* init() override {
        findOrCreatePort(0);
        return nullptr;
    }
    void process() override {
        while (collectInputs()) {
            sum += m_blockFrames;
            if (advanceBuffers()) return;
        }
    }
    int64_t sum = 0;
};

void check(CError* e) {
    if (e == nullptr) return;
    CString text;
    CError::takeText(e, text, true);
    std::fprintf(stderr, "%s\n", text.narrowText());
    std::abort();
}

void BM_CompressorChain(benchmark::State& state) {
    static const CCreatorRow standIns[] = {
        {"audio:modMeter", &CAudioModuleDef<Drain>::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    check(CAudioParamCreators::registerAll());
    check(CObject::registerMissingCreators(kAudioFilterCreators));
    check(CAudioGraphCreators::registerAll());
    check(CCompressorCreators::registerAll());
    check(CObject::registerMissingCreators(standIns));

    CObject* root = new CObject();
    root->makeRoot();
    CObject::setSharedRoot(root);
    check(CObject::loadTree(root, CString(MQD_SHARED_TREE), true));
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CAttrMap none;
    check(root->createChild(env, CString("audio:audio-env"), CString("env"), false, &none, nullptr));
    CAttrMap collAttrs;
    collAttrs.findOrInsert(CString("env"))->value.setFromText(CString("env"));
    check(root->createChild(coll, CString("audio:param-collector"), CString("collector"), false, &collAttrs,
                            nullptr));
    CZOFRAContext* zofra = CZOFRAContext::create();
    CAudioGraphContext graph;
    graph.env = env;
    graph.zofra = zofra;
    graph.collector = coll;
    auto* def =
        dynamic_cast<CAudioProcessDefBase*>(root->findObject(CString("audio.modMain.modBrakkeltron")));
    if (def == nullptr) std::abort();

    const int32_t channels = int32_t(state.range(0));
    std::vector<int32_t> groups;
    for (int32_t c = 0; c < channels; c++)
        groups.push_back(c / 2); // stereo groups
    CString name("plugin.modMain.modBrakkeltron");
    CAudioProcessBase* main = nullptr;
    check(def->buildProcess(main, &name, &graph, 0.0, 0, 0, false, false, false));
    Source source, key;
    source.setup(zofra, groups);
    key.setup(zofra, groups);
    Drain drain;
    drain.m_context = zofra;
    drain.init();
    source.addLink(main, 0, 0);
    key.addLink(main, 1, 0);
    main->addLink(&drain, 0, 0);

    std::vector<double> block(kBlock);
    uint32_t seed = 7;
    for (double& v : block) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5 * std::sin(0.05 * double(&v - block.data())) + (double(seed >> 8) / 16777216.0 - 0.5) * 0.2;
    }
    auto runBlock = [&] {
        coll->dispatchChanges(env->m_runningTime);
        source.push(block);
        key.push(block);
        main->process();
        drain.process();
        env->m_runningTime += kBlock / kRate;
    };
    for (int i = 0; i < 20; i++) // settle: groups built, first cross-fades over
        runBlock();
    for (auto _ : state)
        runBlock();
    state.SetItemsProcessed(int64_t(state.iterations()) * channels * kBlock);
    // Seconds per channel-sample (shown with an SI prefix, e.g. "52n" for 52 ns).
    state.counters["per_channel_sample"] =
        benchmark::Counter(double(channels) * kBlock,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(drain.sum);

    main->disconnectLinks();
    delete main;
    source.disconnectLinks();
    key.disconnectLinks();
    CObject::setSharedRoot(nullptr);
    CObject::destroyTree(root);
    CZOFRAContext::destroy(zofra);
}

BENCHMARK(BM_CompressorChain)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
