// Shared pieces of the process-graph tests: small test modules built on the terminal framework
// (a gain and a delay), a node definition, a source that plays given samples into a graph, a sink
// that records what reaches it, and a fixture that loads a compiled object-tree fixture and builds
// one of its definitions the way the plug-in instance does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Graph/CAudioBypassLine.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Graph/GraphCreators.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Core/CObject.h"
#include "ParamTreeFixture.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqdtest {

using namespace mqd;

// --- Test modules ------------------------------------------------------------------------------

// Multiplies every channel by module parameter 0 (fallback: the definition's "factor").
class TestGainModule : public CAudioModule {
public:
    void prepare() override { prepareParams(m_owner->paramCount()); }
    double factor = 1.0;
    int32_t applied = 0;
};

class TestGain : public CAudioProcessTerminal<TestGainModule> {
public:
    static int32_t s_applied;

protected:
    void applyModule(TestGainModule* w) override {
        w->factor = w->paramValue(0, m_definition->getAttributeDouble("factor"));
        w->applied++;
        s_applied++;
    }
    void processModule(TestGainModule* w) override {
        for (int32_t k = 0; k < w->m_channelCount; k++) {
            const ZOFRABufferHandle out = w->newOutput(k);
            m_context->issueCallWithConstant(&zofra::mulc, w->m_blockFrames, w->factor, out, w->input(k));
        }
    }
};
inline int32_t TestGain::s_applied = 0;

// A gain that needs module parameter 0 to be entered by its definition.
class TestNeedyGain : public TestGain {
protected:
    int32_t moduleParamCount() const override { return 1; }
};

// Delays every channel by "delay-frames" (silence first) and reports that latency.
class TestDelayModule : public CAudioModule {
public:
    ~TestDelayModule() override { delete line; }
    CAudioBypassLine* line = nullptr;
};

class TestDelay : public CAudioProcessTerminal<TestDelayModule> {
protected:
    int32_t frames() const { return m_definition->getAttributeInt("delay-frames"); }
    void setupModule(TestDelayModule* w) override {
        if (w->line) return;
        w->line = new CAudioBypassLine(m_context);
        w->line->m_fillWithLast = 0;
        w->line->requestDelay(frames());
    }
    void applyModule(TestDelayModule* w) override {
        for (int32_t k = 0; k < w->m_channelCount; k++)
            w->m_channels[k].latency = m_maxInputLatency + frames();
    }
    void processModule(TestDelayModule* w) override {
        const ZOFRABufferHandle out = w->newOutput(0);
        w->line->process(w->input(0), out, w->m_blockFrames);
    }
};

// A delay whose length is module parameter 0, in frames (changed smoothly by the tests).
class TestParamDelayModule : public TestDelayModule {
public:
    void prepare() override { prepareParams(m_owner->paramCount()); }
};

class TestParamDelay : public CAudioProcessTerminal<TestParamDelayModule> {
protected:
    void setupModule(TestParamDelayModule* w) override {
        if (w->line) return;
        w->line = new CAudioBypassLine(m_context);
        w->line->m_fillWithLast = 0;
    }
    void applyModule(TestParamDelayModule* w) override {
        const int32_t frames = int32_t(w->paramValue(0, 0.0));
        w->line->requestDelay(frames);
        for (int32_t k = 0; k < w->m_channelCount; k++)
            w->m_channels[k].latency = m_maxInputLatency + frames;
    }
    void processModule(TestParamDelayModule* w) override {
        const ZOFRABufferHandle out = w->newOutput(0);
        w->line->process(w->input(0), out, w->m_blockFrames);
    }
};

// A node definition: the container joins a node's sources straight to its consumers.
class TestNodeDef : public CAudioProcessDefBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TestNodeDef();
        o->setClassRecord(record);
        return o;
    }
};

inline void registerGraphTestCreators() {
    static const CCreatorRow rows[] = {
        {"test:gain", &CAudioModuleDef<TestGain>::create, nullptr},
        {"test:delay", &CAudioModuleDef<TestDelay>::create, nullptr},
        {"test:needy", &CAudioModuleDef<TestNeedyGain>::create, nullptr},
        {"test:pdelay", &CAudioModuleDef<TestParamDelay>::create, nullptr},
        {"audio:modNode", &TestNodeDef::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    ASSERT_EQ(CObject::registerMissingCreators(rows), nullptr);
    ASSERT_EQ(CAudioGraphCreators::registerAll(), nullptr);
}

// --- Source and sink -----------------------------------------------------------------------------

// Plays blocks of given samples into the graph: one output channel per entry of `tags` (key =
// channel number, tag = the channel group).
class TestSource : public CAudioProcessBase {
public:
    // `port`: the output port the channels leave on (keys port * 16 + channel).
    void setup(CZOFRAContext* context, const std::vector<int32_t>& tags, double rate = 44100.0,
               int32_t port = 0) {
        m_context = context;
        m_outputSampleRate = rate;
        m_sampleRate = rate;
        std::vector<CAudioChannelInfo> infos;
        for (size_t i = 0; i < tags.size(); i++)
            infos.push_back(CAudioChannelInfo{port * 16 + int32_t(i), tags[i], 0});
        setOutputChannels(infos.data(), int32_t(infos.size()));
    }
    // Declares a new latency on every channel and hands the layout on in new queues.
    void setLatency(int32_t latency) {
        for (int32_t c = 0; c < m_outChannelCount; c++)
            m_outChannels[c].latency = latency;
        publishOutputs();
    }
    // Hands frames [offset, offset + n) of every channel on.
    void push(const std::vector<std::vector<double>>& input, size_t offset, int32_t n) {
        for (int32_t c = 0; c < m_outChannelCount; c++) {
            const ZOFRABufferHandle h = m_context->newBuffer(n * 8);
            double* d = m_context->bufferSamples(h);
            for (int32_t i = 0; i < n; i++)
                d[i] = input[size_t(c)][offset + size_t(i)];
            handOn(m_outChannels[c].key, h, n);
            m_context->releaseBuffer(h);
        }
        m_runningTime += n / m_outputSampleRate;
    }
};

// Records every channel of its port 0 by channel number into preallocated vectors.
class TestSink : public CAudioProcessBase {
public:
    void setup(CZOFRAContext* context, int32_t channels, size_t frames) {
        m_context = context;
        findOrCreatePort(0);
        out.assign(size_t(channels), std::vector<double>(frames, NAN));
        written.assign(size_t(channels), 0);
    }
    void process() override {
        if (!collectInputs()) return;
        for (;;) {
            CAudioPortRecord* port = m_input;
            for (int32_t k = 0; port && k < port->m_channelCount; k++) {
                const int32_t ch = port->m_channels[k].key;
                if (ch < 0 || size_t(ch) >= out.size()) continue;
                const double* d = m_context->bufferSamples(port->m_slots[k]->handle);
                for (int32_t i = 0; i < m_blockFrames && written[size_t(ch)] < out[size_t(ch)].size(); i++)
                    out[size_t(ch)][written[size_t(ch)]++] = d[i];
            }
            blocks.push_back(m_blockFrames);
            m_runningTime += m_blockFrames / m_sampleRate;
            if (advanceBuffers()) return;
            if (!collectInputs()) return;
        }
    }
    std::vector<std::vector<double>> out;
    std::vector<size_t> written;
    std::vector<int32_t> blocks; // sub-block sizes seen (reserved by tests that count allocations)
};

// --- Fixture -------------------------------------------------------------------------------------

inline std::vector<double> ramp(size_t n, double scale = 1.0) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = scale * std::sin(0.01 * double(i) + 0.3) + 0.001 * double(i % 17);
    return v;
}

class GraphTree : public ParamTree {
protected:
    void SetUp() override {
        ParamTree::SetUp();
        registerGraphTestCreators();
        ASSERT_EQ(message(makeChild(root, "audio:audio-env", "env", {}, &env)), "");
        ASSERT_EQ(message(makeChild(root, "audio:param-collector", "collector", {{"env", "env"}}, &coll)),
                  "");
        zofra = CZOFRAContext::create();
        graph.env = env;
        graph.zofra = zofra;
        graph.collector = coll;
    }
    void TearDown() override {
        dropGraph();
        ParamTree::TearDown();
        CZOFRAContext::destroy(zofra);
    }
    // Unlinks and deletes the main process, the source and the sink (build makes them again).
    void dropGraph() {
        if (main) main->disconnectLinks();
        delete main;
        main = nullptr;
        delete source;
        delete sink;
        source = nullptr;
        sink = nullptr;
    }

    // Loads tests/audio/fixtures/<name>.xml (compiled by the build) under the shared root.
    void load(const char* name) {
        const std::string path = std::string(MQD_AUDIO_FIXTURES) + "/" + name + ".tree";
        ASSERT_EQ(message(CObject::loadTree(root, CString(path.c_str()), true)), "");
    }
    template <class T = CAudioProcessDefBase> T* def(const char* path) {
        return dynamic_cast<T*>(root->findObject(CString(path)));
    }
    // Builds the definition as the instance's main process and wires source -> main -> sink.
    void build(const char* path, const std::vector<int32_t>& tags, size_t frames, double rate = 44100.0,
               int32_t sourcePort = 0) {
        CAudioProcessDefBase* d = def(path);
        ASSERT_NE(d, nullptr) << path;
        ASSERT_EQ(message(d->buildProcess(main, &mainName, &graph, 0.0, 0, 0, false, false, false)), "");
        source = new TestSource();
        source->setup(zofra, tags, rate, sourcePort);
        sink = new TestSink();
        sink->setup(zofra, int32_t(tags.size()), frames);
        source->addLink(main, 0, sourcePort);
        main->addLink(sink, 0, 0);
    }
    // One host block: dispatch of parameter changes, the source, the graph, the sink.
    void runBlock(const std::vector<std::vector<double>>& input, size_t offset, int32_t n) {
        coll->dispatchChanges(env->m_runningTime);
        source->push(input, offset, n);
        main->process();
        sink->process();
        env->m_runningTime += n / source->m_outputSampleRate;
    }
    void run(const std::vector<std::vector<double>>& input, int32_t block) {
        const size_t total = input[0].size();
        for (size_t off = 0; off < total; off += size_t(block))
            runBlock(input, off, int32_t(std::min<size_t>(size_t(block), total - off)));
    }
    // Sets a parameter's value of a group (queued for the next block, like an editor change).
    void setParam(const char* name, double value, int32_t group = 0, double offset = 0.0) {
        CAudioParam* p = coll->getParam(CString(name));
        CAudioParamChange c;
        c.group = group;
        c.startElement = 0;
        c.elementCount = 1;
        c.truncate = false;
        c.format = p->info().m_format;
        c.values = &value;
        CAudioParamChangeContext ctx;
        ctx.time = offset;
        p->setValues(c, nullptr, ctx);
    }

    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CZOFRAContext* zofra = nullptr;
    CAudioGraphContext graph;
    CString mainName = CString("plugin.modMain");
    CAudioProcessBase* main = nullptr;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
};

} // namespace mqdtest
