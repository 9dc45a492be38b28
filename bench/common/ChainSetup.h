// The compressor chain of the shipped tree ("audio.modMain.modBrakkeltron"), built and run in this
// process the way the compressor benchmark and the instruction counter measure it: the creators,
// the compiled shared tree, an environment and a parameter collector, a kernel context, the
// chain's process fed by a signal source and a key source (channel c in stereo group c / 2), and
// a drain behind it. The level meters of the chain report only to displays and are not built
// while none listens, so the drain also stands in for their tag when the tree is loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Filters/AudioFilterCreators.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Graph/GraphCreators.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Params/CAudioParamCreators.h"
#include "Audio/Processes/CompressorCreators.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "kernels/CZOFRAContext.h"

namespace mqdbench {

// Ends the program with the error's text when there is one.
inline void chainCheck(mqd::CError* e) {
    if (e == nullptr) return;
    mqd::CString text;
    mqd::CError::takeText(e, text, true);
    std::fprintf(stderr, "%s\n", text.narrowText());
    std::exit(3);
}

// Hands one block per channel into the chain.
class ChainSource : public mqd::CAudioProcessBase {
public:
    void setup(CZOFRAContext* context, int32_t channels, double rate) {
        m_context = context;
        m_outputSampleRate = m_sampleRate = rate;
        std::vector<mqd::CAudioChannelInfo> infos;
        for (int32_t c = 0; c < channels; c++)
            infos.push_back(mqd::CAudioChannelInfo{c, c / 2, 0});
        setOutputChannels(infos.data(), int32_t(infos.size()));
    }
    // sample(c, i): sample i of channel c.
    template <typename F> void push(int32_t frames, F&& sample) {
        for (int32_t c = 0; c < m_outChannelCount; c++) {
            const ZOFRABufferHandle h = m_context->newBuffer(frames * 8);
            double* d = m_context->bufferSamples(h);
            for (int32_t i = 0; i < frames; i++)
                d[i] = sample(c, i);
            handOn(m_outChannels[c].key, h, frames);
            m_context->releaseBuffer(h);
        }
    }
};

// Takes whatever reaches its input and lets it go, counting the frames.
class ChainDrain : public mqd::CAudioProcessBase {
public:
    mqd::CError* init() override {
        findOrCreatePort(0);
        return nullptr;
    }
    void process() override {
        while (collectInputs()) {
            frames += m_blockFrames;
            if (advanceBuffers()) return;
        }
    }
    int64_t frames = 0;
};

struct CompressorChain {
    mqd::CObject* root = nullptr;
    mqd::CAudioEnv* env = nullptr;
    mqd::CAudioParamCollector* coll = nullptr;
    CZOFRAContext* zofra = nullptr;
    mqd::CAudioProcessBase* main = nullptr;
    ChainSource source, key;
    ChainDrain drain;
    double rate;
    // The built processes keep pointers to their name and graph context for later rebuilds, so
    // both live as long as the chain.
    mqd::CString name{"plugin.modMain.modBrakkeltron"};
    mqd::CAudioGraphContext graph;

    CompressorChain(const char* treePath, int32_t channels, double sampleRate) : rate(sampleRate) {
        using namespace mqd;
        static const CCreatorRow standIns[] = {
            {"audio:modMeter", &CAudioModuleDef<ChainDrain>::create, nullptr},
            {nullptr, nullptr, nullptr},
        };
        chainCheck(CAudioParamCreators::registerAll());
        chainCheck(CAudioConverterCreators::registerAll());
        chainCheck(CObject::registerMissingCreators(kAudioFilterCreators));
        chainCheck(CAudioGraphCreators::registerAll());
        chainCheck(CCompressorCreators::registerAll());
        chainCheck(CObject::registerMissingCreators(standIns));
        root = new CObject();
        root->makeRoot();
        CObject::setSharedRoot(root);
        chainCheck(CObject::loadTree(root, CString(treePath), true));
        CAttrMap none;
        chainCheck(root->createChild(env, CString("audio:audio-env"), CString("env"), false, &none, nullptr));
        CAttrMap collAttrs;
        collAttrs.findOrInsert(CString("env"))->value.setFromText(CString("env"));
        chainCheck(root->createChild(coll, CString("audio:param-collector"), CString("collector"), false,
                                     &collAttrs, nullptr));
        zofra = CZOFRAContext::create();
        graph.env = env;
        graph.zofra = zofra;
        graph.collector = coll;
        auto* def =
            dynamic_cast<CAudioProcessDefBase*>(root->findObject(CString("audio.modMain.modBrakkeltron")));
        if (def == nullptr) {
            std::fprintf(stderr, "the shared tree has no audio.modMain.modBrakkeltron\n");
            std::exit(3);
        }
        chainCheck(def->buildProcess(main, &name, &graph, 0.0, 0, 0, false, false, false));
        source.setup(zofra, channels, rate);
        key.setup(zofra, channels, rate);
        drain.m_context = zofra;
        drain.init();
        source.addLink(main, 0, 0);
        key.addLink(main, 1, 0);
        main->addLink(&drain, 0, 0);
    }

    ~CompressorChain() {
        // The sources' links point into the chain: drop them before the chain goes.
        source.disconnectLinks();
        key.disconnectLinks();
        main->disconnectLinks();
        delete main;
        mqd::CObject::setSharedRoot(nullptr);
        mqd::CObject::destroyTree(root);
        CZOFRAContext::destroy(zofra);
    }

    // One block of `frames` frames: the same signal into the chain and its key, sample(c, i) as
    // ChainSource::push takes it.
    template <typename F> void block(int32_t frames, F&& sample) {
        coll->dispatchChanges(env->m_runningTime);
        source.push(frames, sample);
        key.push(frames, sample);
        main->process();
        drain.process();
        env->m_runningTime += frames / rate;
    }
};

} // namespace mqdbench
