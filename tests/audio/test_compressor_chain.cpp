// The compressor chain as the shipped tree defines it: what one copy builds, the static gain at
// three sample rates, the dry mix ends, the side-chain monitor, and non-finite or extreme key
// signals. The level meters belong to another part of the graph; here a small stand-in that
// only consumes its input takes their place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/Converters/ConverterCreators.h"
#include "Filters/AudioFilterCreators.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "CompressorTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Consumes its input and produces nothing, like a meter that reports only to displays.
class StandInMeter : public TestSink {
public:
    // Makes the input port up front; the null return is the success value that the error checks in
    // these tests compare against.
    CError* init() override {
        findOrCreatePort(0);
        return nullptr;
    }
};

// The nineteen processes that one copy holds, the same number the test expects of the definition's
// children. The two whose names contain "Meter" are the ones expected to stay unbuilt.
const char* const kProcesses[] = {"modKeyGain",       "modSCFilter",    "modSCMeter",  "modAbs",
                                  "modLeveler",       "modBrakkRls",    "modBrakkAtk", "modGRMeter",
                                  "modBrakkTR",       "modBrakkEnvFlt", "modTRFilter", "modBrakkTRMix",
                                  "modBrakkAtkRatio", "modBrakkEnvMix", "modTubeAmp",  "modBrakkTAMix",
                                  "modMult",          "modDCFilter",    "modMix"};

// The fixture loads the shipped tree once per SetUp, and a test then calls build and run on it.
// Anything that needs a second compressor must call reload first, because build overwrites main,
// source, key and sink without freeing what they held.
class Chain : public ::testing::Test {
protected:
    // Runs again on each reload within one process, so every registration here has to succeed when
    // repeated. The shared root is set before the tree loads, and the environment is made before
    // the collector, whose settings refer to it as "env".
    void SetUp() override {
        // Static, so the table outlives the call that registers it; the row of nulls marks its
        // end.
        static const CCreatorRow standIns[] = {
            {"audio:modMeter", &CAudioModuleDef<StandInMeter>::create, nullptr},
            {nullptr, nullptr, nullptr},
        };
        ASSERT_EQ(CAudioParamCreators::registerAll(), nullptr);
        ASSERT_EQ(CAudioConverterCreators::registerAll(), nullptr);
        ASSERT_EQ(CObject::registerMissingCreators(kAudioFilterCreators), nullptr);
        ASSERT_EQ(CAudioGraphCreators::registerAll(), nullptr);
        ASSERT_EQ(CCompressorCreators::registerAll(), nullptr);
        ASSERT_EQ(CObject::registerMissingCreators(standIns), nullptr);
        root = new CObject();
        root->makeRoot();
        CObject::setSharedRoot(root);
        const std::string path = std::string(MQD_AUDIO_FIXTURES) + "/../../../Data/SharedData.tree";
        ASSERT_EQ(message(CObject::loadTree(root, CString(path.c_str()), true)), "");
        ASSERT_EQ(message(makeChild(root, "audio:audio-env", "env", {}, &env)), "");
        ASSERT_EQ(message(makeChild(root, "audio:param-collector", "collector", {{"env", "env"}}, &coll)),
                  "");
        zofra = CZOFRAContext::create();
        graph.env = env;
        graph.zofra = zofra;
        graph.collector = coll;
        definition =
            dynamic_cast<CAudioProcessDef*>(root->findObject(CString("audio.modMain.modBrakkeltron")));
        ASSERT_NE(definition, nullptr);
    }
    // The order matters: main drops its links while the source, key and sink at their other ends
    // still exist, then the processes go, then the tree, and the context they were set up with
    // goes last. A test that never called build comes here with null pointers, which the check and
    // delete both accept. The pointers are cleared because reload is followed by another TearDown
    // at the end of the test.
    void TearDown() override {
        if (main) main->disconnectLinks();
        delete main;
        main = nullptr;
        delete source;
        delete key;
        delete sink;
        source = key = nullptr;
        sink = nullptr;
        CObject::setSharedRoot(nullptr);
        CObject::destroyTree(root);
        if (zofra) CZOFRAContext::destroy(zofra);
        zofra = nullptr;
    }
    void reload() {
        TearDown();
        SetUp();
    }
    // Builds the compressor with the main signal on port 0 and the key on port 1, one channel of
    // each per entry of `groups`.
    void build(const std::vector<int32_t>& groups, size_t frames, double rate) {
        // The process is built under the name that setParam puts before each short parameter name,
        // so the two strings must stay the same.
        ASSERT_EQ(message(definition->buildProcess(main, &name, &graph, 0.0, 0, 0, false, false, false)), "");
        source = new TestSource();
        source->setup(zofra, groups, rate, 0);
        key = new TestSource();
        key->setup(zofra, groups, rate, 0); // same channel numbers as the main signal
        sink = new TestSink();
        // The sink is sized for the whole signal, not for one block, so a test can index its
        // output by the same sample number as the input.
        sink->setup(zofra, int32_t(groups.size()), frames);
        source->addLink(main, 0, 0);
        key->addLink(main, 1, 0);
        main->addLink(sink, 0, 0);
    }
    void runBlock(const std::vector<std::vector<double>>& in, const std::vector<std::vector<double>>& k,
                  size_t offset, int32_t n) {
        // Settings made since the last block are dispatched before any audio is processed, so they
        // take effect from this block's start. The inputs are then pushed before main runs, and
        // the sink runs last because it reads main's output.
        coll->dispatchChanges(env->m_runningTime);
        source->push(in, offset, n);
        key->push(k, offset, n);
        main->process();
        sink->process();
        // Moves the time on by the block's length, so that the next dispatch is given that block's
        // start: 512 samples at 48 kHz add about 10.67 ms.
        env->m_runningTime += n / source->m_outputSampleRate;
    }
    // Runs the first block, applies the settings (for every group), then the rest.
    void run(const std::vector<std::vector<double>>& in, const std::vector<std::vector<double>>& k,
             const std::vector<std::pair<const char*, double>>& params, int32_t groups = 1,
             int32_t block = 512) {
        runBlock(in, k, 0, block);
        for (const auto& p : params)
            for (int32_t g = 0; g < groups; g++)
                setParam(p.first, p.second, g);
        // The last block may be short: 66150 samples in blocks of 512 end with 102 samples at
        // offset 66048. The first block is taken whole, so the signals must hold at least one
        // block.
        for (size_t off = size_t(block); off < in[0].size(); off += size_t(block))
            runBlock(in, k, off, int32_t(std::min<size_t>(size_t(block), in[0].size() - off)));
    }
    // Sets one element of one group, in the parameter's own format. The change points at the local
    // argument, so the pointer is good only until this method returns. The graph gets the value
    // when the next runBlock dispatches.
    void setParam(const char* shortName, double value, int32_t group) {
        const std::string full = std::string("plugin.modMain.modBrakkeltron.") + shortName;
        CAudioParam* p = coll->getParam(CString(full.c_str()));
        ASSERT_NE(p, nullptr) << full;
        CAudioParamChange c;
        c.group = group;
        c.startElement = 0;
        c.elementCount = 1;
        c.truncate = false;
        c.format = p->info().m_format;
        c.values = &value;
        CAudioParamChangeContext ctx;
        ctx.time = 0.0;
        p->setValues(c, nullptr, ctx);
    }
    // Finds the first copy built for a channel group by going through the stack's record for it.
    // Gives null where main is not a stack, the group has no record or the record holds no copy,
    // so callers check the result before using it.
    CAudioProcess* copy(int32_t group) const {
        auto* stack = dynamic_cast<CAudioProcessStack*>(main);
        if (stack == nullptr || group >= stack->recordCount()) return nullptr;
        const CAudioStackGroup* g = stack->record(group);
        if (g->copies.isEmpty() || g->copies[0]->isEmpty()) return nullptr;
        return dynamic_cast<CAudioProcess*>((*g->copies[0])[0]->process);
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CZOFRAContext* zofra = nullptr;
    CAudioGraphContext graph;
    CAudioProcessDef* definition = nullptr;
    CString name = CString("plugin.modMain.modBrakkeltron");
    CAudioProcessBase* main = nullptr;
    TestSource* source = nullptr;
    TestSource* key = nullptr;
    TestSink* sink = nullptr;
};

std::vector<double> sine(size_t n, double freq, double rate, double amplitude) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = amplitude * std::sin(2.0 * M_PI * freq * double(i) / rate);
    return v;
}

// Covers the samples from `from` up to but not including `to`; `to` must be the larger, or the
// mean divides by zero.
double rms(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; i++)
        s += v[i] * v[i];
    return std::sqrt(s / double(to - from));
}

TEST_F(Chain, ShippedTreeBuildsEveryProcessOfEachChannelGroup) {
    EXPECT_EQ(definition->m_childDefs.count(), 19);
    int32_t links = 0;
    // The links are kept in one list per state, so the total is the sum over the lists.
    for (auto& node : definition->m_linksByState)
        links += node.value.count();
    EXPECT_EQ(links, 29);
    EXPECT_EQ(definition->m_bypassStates.count(), 6);
    EXPECT_EQ(definition->m_remaps.count(), 38);
    // The DC filter's kinds: "hp1" holds three generators.
    auto* dc = dynamic_cast<CAudioProcessDefBase*>(
        root->findObject(CString("audio.modMain.modBrakkeltron.modDCFilter")));
    ASSERT_NE(dc, nullptr);

    const size_t n = 2048;
    // Channels 0 and 1 share group 0 and channel 2 has group 1, which gives two copies to inspect.
    // Outputs 0 and 2, checked at the end, are therefore one from each copy.
    build({0, 0, 1}, n, 48000.0);
    const std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    run(in, in, {});
    for (int32_t g = 0; g < 2; g++) {
        CAudioProcess* c = copy(g);
        ASSERT_NE(c, nullptr) << g;
        for (const char* p : kProcesses) {
            CAudioProcessEntry* e = c->entry(CString(p));
            ASSERT_NE(e, nullptr) << p;
            EXPECT_FALSE(e->failed) << p;
            // A meter whose only input link is cut (no display listens) is not built.
            const bool meter = std::string(p).find("Meter") != std::string::npos;
            EXPECT_EQ(e->process == nullptr, meter) << p << " group " << g;
        }
        // Realised links with the default switches: the meters have no listener (links 3 and 8
        // cut), the monitor is off (29 cut) and the tube path runs (22 cut).
        int32_t realised = c->outputLinks().count();
        // A copy's links are spread over its entries and its own output list, so both are added
        // up: 29 defined less the four cut leaves 25.
        for (const char* p : kProcesses)
            realised += c->entry(CString(p))->links.count();
        EXPECT_EQ(realised, 25) << g;
    }
    EXPECT_TRUE(allFinite(sink->out[0]));
    EXPECT_TRUE(allFinite(sink->out[2]));
}

// Measures the gain as the ratio of output to input level of a sine on the main input, while a
// constant key holds the detector at one level. Each level has its own group, so one key cannot
// affect the gain of another channel.
TEST_F(Chain, StaticGainVectorsAtEveryRate) {
    const std::vector<double> levels{0.0, 0.01, 0.1, 1.0};
    const double drive50 = std::pow(10.0, 50.0 / 20.0);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double drive : {1.0, drive50}) {
            reload();
            const size_t n = size_t(rate * 1.5);
            std::vector<std::vector<double>> in, k;
            std::vector<int32_t> groups;
            for (size_t i = 0; i < levels.size(); i++) {
                in.push_back(sine(n, 1000.0, rate, 0.5));
                k.push_back(constant(n, levels[i]));
                groups.push_back(int32_t(i)); // one copy per level
            }
            build(groups, n, rate);
            run(in, k, {{"drive", drive}, {"mode-params.ta-bypass", 1.0}}, int32_t(groups.size()));
            // A tenth of a second holds whole periods of the sine at each rate (4410 samples at
            // 44.1 kHz, 4800 at 48 kHz), so the phase does not disturb the rms. The 1.4 seconds
            // before it let the gain settle.
            const size_t from = n - size_t(rate / 10.0); // the last 100 periods of 1 kHz
            for (size_t i = 0; i < levels.size(); i++) {
                const double got = toDb(rms(sink->out[i], from, n) / rms(in[i], from, n));
                EXPECT_NEAR(got, toDb(staticGain(levels[i], drive)), 0.01)
                    << "rate " << rate << " drive " << drive << " level " << levels[i];
            }
        }
    }
}

TEST_F(Chain, DryMixEndsAreBitExact) {
    const size_t n = 8192;
    const std::vector<std::vector<double>> in{ramp(n, 0.8)};
    const std::vector<std::vector<double>> k{ramp(n, 0.9)};
    // 100 %: the unprocessed input, bit for bit, once the 15 ms fade to it is over.
    build({0}, n, 48000.0);
    run(in, k, {{"drymix", 1.0}});
    // The setting arrives after the first 512 samples and 15 ms are 720 samples at 48 kHz, so the
    // fade ends near sample 1232, well before the comparison starts.
    for (size_t i = 2048; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i]) << i;
    const std::vector<double> dry = sink->out[0];

    // 0 %: the compressed signal; the mix at 50 % lies halfway (raised cosine of 0.5) between.
    reload();
    build({0}, n, 48000.0);
    run(in, k, {});
    // Copied, because the next reload deletes the sink that holds it.
    const std::vector<double> wet = sink->out[0];
    // Shows that the compressor changes the signal at all; if wet and input were equal, the
    // halfway check below would hold for any mix.
    bool differs = false;
    for (size_t i = 2048; i < n; i++)
        differs = differs || wet[i] != in[0][i];
    EXPECT_TRUE(differs);
    reload();
    build({0}, n, 48000.0);
    // The raised cosine gives (1 - cos(0.5 pi)) / 2 = 0.5, so both signals weigh the same.
    run(in, k, {{"drymix", 0.5}});
    for (size_t i = 2048; i < n; i++)
        ASSERT_NEAR(sink->out[0][i], 0.5 * (wet[i] + in[0][i]), 1e-12) << i;
}

TEST_F(Chain, SideChainMonitorOutputsTheFilteredKey) {
    const size_t n = 4096;
    const std::vector<std::vector<double>> in{ramp(n, 0.8), ramp(n, 0.3)};
    const std::vector<std::vector<double>> k{sine(n, 300.0, 48000.0, 0.7), sine(n, 500.0, 48000.0, 0.2)};
    build({0, 0}, n, 48000.0);
    // The key filter off (its default): the filtered key is the key itself.
    setParam("scmon", 1.0, 0);
    run(in, k, {});
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 1024; i < n; i++)
            ASSERT_EQ(sink->out[c][i], k[c][i]) << c << " " << i;
}

// Only the key is ever non-finite; the main signal stays finite, so a bad output sample can only
// have come through the gain path. Each of the five cases runs with both bypass settings on a
// fresh graph, so no state carries over from one to the next.
TEST_F(Chain, ExtremeAndNonFiniteKeysGiveFiniteOutput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t n = 8192;
    std::vector<double> noise(n);
    uint32_t s = 12345;
    for (double& v : noise) {
        // The unsigned product wraps at 32 bits, and the scaling maps the result to -1 up to just
        // below 1. The fixed seed gives the same noise on every run.
        s = s * 1664525u + 1013904223u;
        v = double(s) / 2147483648.0 - 1.0; // full scale
    }
    struct Case {
        const char* what;
        std::vector<double> main, key;
    };
    std::vector<Case> cases{{"silence", constant(n, 0.0), constant(n, 0.0)}, {"noise", noise, noise}};
    for (double bad : {nan, inf, -inf}) {
        std::vector<double> k = noise;
        // Samples 1000 to 1199 cross the block boundary at 1024, so one block ends with bad values
        // and the next begins with them.
        for (size_t i = 1000; i < 1200; i++)
            k[i] = bad;
        cases.push_back({"bad key", noise, k});
    }
    for (const Case& c : cases) {
        for (double taBypass : {0.0, 1.0}) {
            reload();
            build({0}, n, 48000.0);
            run({c.main}, {c.key},
                {{"drive", std::pow(10.0, 50.0 / 20.0)}, {"mode-params.ta-bypass", taBypass}});
            // From the block after the last bad key sample on, every sample is finite.
            EXPECT_TRUE(allFinite(sink->out[0], 2048)) << c.what << " ta-bypass " << taBypass;
        }
    }
}

} // namespace
