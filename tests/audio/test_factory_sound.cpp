// What the factory programs do to a drum-like test signal (kicks on the beat, snare-like noise
// bursts on the off-beat, over a low tone), measured on the compressor of the embedded shared
// tree (the signal on its main and key inputs, both channels in group 0) with each program
// activated by the master registry of an instance: the level change in 10 ms
// windows at the hits, 30-60 ms after them and 200 ms after them, the largest reduction and the
// crest factor. The test prints the table and checks that each program does what its name says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Audio/AudioLayer.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "FactoryRenderFingerprints.h"
#include "GraphTestSupport.h"
#include "StandInConnector.h"

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr size_t kWindow = 441; // 10 ms
constexpr size_t kBeat = 50;    // windows per half second

// The demo's signal (tools/demo), left and right: a 110 Hz tone with a slow swell, a kick every
// half second and a noise burst on the off-beats.
std::vector<std::vector<double>> drumSignal(size_t frames) {
    std::vector<std::vector<double>> x(2, std::vector<double>(frames));
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; i++) {
        const double t = double(i) / kRate;
        double v = (0.12 + 0.08 * std::sin(2.0 * kPi * 0.25 * t)) * std::sin(2.0 * kPi * 110.0 * t);
        const double beat = std::fmod(t, 0.5);
        v += 0.6 * std::exp(-beat * 18.0) *
             std::sin(2.0 * kPi * (50.0 + 90.0 * std::exp(-beat * 30.0)) * beat);
        const double off = std::fmod(t + 0.25, 0.5);
        noise = noise * 1664525u + 1013904223u;
        v += 0.3 * std::exp(-off * 35.0) * (double(int32_t(noise)) / 2147483648.0);
        x[0][i] = v;
        x[1][i] = 0.95 * v;
    }
    return x;
}

double toDb(double v) {
    return v > 1e-10 ? 20.0 * std::log10(v) : -200.0;
}

std::vector<double> windowLevels(const std::vector<std::vector<double>>& x) {
    std::vector<double> out;
    for (size_t start = 0; start + kWindow <= x[0].size(); start += kWindow) {
        double sum = 0.0;
        for (size_t i = start; i < start + kWindow; i++)
            sum += x[0][i] * x[0][i] + x[1][i] * x[1][i];
        out.push_back(toDb(std::sqrt(sum / (2.0 * kWindow))));
    }
    return out;
}

double crestDb(const std::vector<std::vector<double>>& x, size_t from) {
    double peak = 0.0, sum = 0.0;
    size_t n = 0;
    for (const auto& c : x)
        for (size_t i = from; i < c.size(); i++, n++) {
            peak = std::max(peak, std::fabs(c[i]));
            sum += c[i] * c[i];
        }
    return toDb(peak) - toDb(std::sqrt(sum / double(n)));
}

struct Effect {
    double largest = 0.0, hit = 0.0, after = 0.0, tail = 0.0, snare = 0.0, crest = 0.0;
    bool finite = true;
};

class FactorySound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-factory-sound/user", 1);
        setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-factory-sound/common", 1);
        prepareAudioLayer();
        CString text;
        ASSERT_FALSE(CError::takeText(appStartup(), text, true)) << text.narrowText();
        ASSERT_EQ(CObject::registerMissingCreators(mqdtest::kStandInConnector), nullptr);
    }
    static void TearDownTestSuite() { appShutdown(); }

    // Renders the signal through a fresh instance running factory program `program`, with as many
    // inputs and outputs as `in` has channels.
    // `wholeChain`: through the instance's main process (which taps the key itself) instead of the
    // compressor alone.
    // `rendered`, where given, receives the output (latency taken off).
    // `copiesBeside`: whether the compressor's stack runs the copies of two channel groups side by
    // side; `pairedGroups`, where given, receives how many pairs of groups it ran so at the end.
    // `then`: a program the instance switches to halfway through (-1: none).
    Effect render(int32_t program, const std::vector<std::vector<double>>& in, bool wholeChain = false,
                  std::vector<std::vector<double>>* rendered = nullptr, bool copiesBeside = true,
                  int32_t* pairedGroups = nullptr, int32_t then = -1) {
        Effect e;
        CObject* root = new CObject();
        root->makeRoot();
        CObject* plugin = nullptr;
        CString text;
        EXPECT_FALSE(CError::takeText(
            root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true), text, true))
            << text.narrowText();
        auto* coll = dynamic_cast<CAudioParamCollector*>(root->findObject(CString("plugin.param-collector")));
        auto* env = dynamic_cast<CAudioEnv*>(root->findObject(CString("plugin.audio-env")));
        auto* master = dynamic_cast<CAudioParamRegistry*>(root->findObject(CString("plugin.param-registry")));
        auto* def = dynamic_cast<CAudioProcessDefBase*>(CObject::sharedRoot()->findObject(
            CString(wholeChain ? "audio.modMain" : "audio.modMain.modBrakkeltron")));
        if (!coll || !env || !master || !def) {
            ADD_FAILURE() << "the instance is incomplete";
            CObject::destroyTree(root);
            return e;
        }
        CZOFRAContext* zofra = CZOFRAContext::create();
        CAudioGraphContext graph;
        graph.env = env;
        graph.zofra = zofra;
        graph.collector = coll;
        graph.copiesBeside = copiesBeside ? 1 : 0;
        env->m_sampleRate = kRate;
        CString mainName(wholeChain ? "plugin.modMain" : "plugin.modMain.modBrakkeltron");
        CAudioProcessBase* main = nullptr;
        EXPECT_EQ(message(def->buildProcess(main, &mainName, &graph, 0.0, 0, 0, false, false, false)), "");
        coll->assignRegistries();
        master->setCurrentProgram(program, nullptr);
        // Every channel in channel group 0, the signal on the main input and on the key input.
        const int32_t channels = int32_t(in.size());
        TestSource source, key;
        source.setup(zofra, std::vector<int32_t>(size_t(channels), 0), kRate, 0);
        key.setup(zofra, std::vector<int32_t>(size_t(channels), 0), kRate, 0);
        TestSink sink;
        const size_t frames = in[0].size();
        sink.setup(zofra, channels, frames);
        source.addLink(main, 0, 0);
        if (!wholeChain) key.addLink(main, 1, 0);
        main->addLink(&sink, 0, 0);
        for (size_t off = 0; off < frames; off += 512) {
            const int32_t n = int32_t(std::min<size_t>(512, frames - off));
            if (then >= 0 && off >= frames / 2 && off < frames / 2 + 512)
                master->setCurrentProgram(then, nullptr);
            coll->dispatchChanges(env->m_runningTime);
            source.push(in, off, n);
            if (!wholeChain) key.push(in, off, n);
            main->process();
            sink.process();
            env->m_runningTime += n / kRate;
        }
        const CAudioPortRecord* port = sink.findPort(0);
        const size_t latency = port && port->m_channelCount > 0 ? size_t(port->m_channels[0].latency) : 0;
        std::vector<std::vector<double>> out(static_cast<size_t>(channels));
        for (size_t c = 0; c < size_t(channels); c++) {
            for (size_t i = latency; i < frames; i++) {
                const double v = sink.out[c][i];
                if (!std::isfinite(v)) e.finite = false;
                out[c].push_back(std::isfinite(v) ? v : 0.0);
            }
            out[c].resize(frames, 0.0);
        }
        if (rendered) *rendered = out;
        if (pairedGroups) {
            *pairedGroups = 0;
            CAudioProcessBase* compressor = main;
            if (wholeChain)
                if (CAudioProcessEntry* e =
                        static_cast<CAudioProcess*>(main)->entry(CString("modBrakkeltron")))
                    compressor = e->process;
            if (auto* stack = dynamic_cast<CAudioProcessStack*>(compressor))
                for (uint8_t beside : stack->runBeside())
                    *pairedGroups += beside;
        }
        const std::vector<double> li = windowLevels(in), lo = windowLevels(out);
        auto change = [&](size_t i) { return li[i] > -70.0 ? lo[i] - li[i] : 0.0; };
        // The first second lets every program settle; then the mean over the beats.
        auto mean = [&](size_t from, size_t to) {
            double sum = 0.0;
            int n = 0;
            for (size_t beat = 2 * kBeat; beat + to + 1 < li.size(); beat += kBeat)
                for (size_t i = beat + from; i <= beat + to; i++, n++)
                    sum += change(i);
            return n ? sum / n : 0.0;
        };
        for (size_t i = 2 * kBeat; i + 1 < li.size(); i++)
            e.largest = std::max(e.largest, -change(i));
        e.hit = mean(0, 0);
        e.after = mean(3, 5);
        e.tail = mean(20, 23);
        e.snare = mean(25, 26);
        e.crest = crestDb(out, size_t(kRate));
        main->disconnectLinks();
        delete main;
        CObject::destroyTree(root);
        CZOFRAContext::destroy(zofra);
        return e;
    }
};

TEST_F(FactorySound, EachProgramDoesWhatItsNameSays) {
    const std::vector<std::vector<double>> in = drumSignal(size_t(kRate * 2.5));
    std::map<std::string, Effect> fx;
    std::vector<std::string> names;
    {
        CObject* root = new CObject();
        root->makeRoot();
        CObject* plugin = nullptr;
        CString text;
        ASSERT_FALSE(CError::takeText(
            root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true), text, true));
        auto* master = dynamic_cast<CAudioParamRegistry*>(root->findObject(CString("plugin.param-registry")));
        for (int32_t p = 0; p < master->getFactoryPresetCount(); p++) {
            CString id, part;
            splitPresetName(master->getProgramName(p), id, part);
            names.push_back(part.narrowText());
        }
        CObject::destroyTree(root);
    }
    ASSERT_EQ(names.size(), 18u);
    std::printf("input crest factor %.2f dB; level change in dB (negative: reduction)\n",
                crestDb(in, size_t(kRate)));
    std::printf("%-8s %8s %8s %8s %8s %8s %7s\n", "program", "largest", "hit", "30-60ms", "200ms", "snare",
                "crest");
    for (size_t p = 0; p < names.size(); p++) {
        const Effect e = render(int32_t(p), in);
        fx[names[p]] = e;
        std::printf("%-8s %8.2f %8.2f %8.2f %8.2f %8.2f %7.2f\n", names[p].c_str(), e.largest, e.hit, e.after,
                    e.tail, e.snare, e.crest);
        EXPECT_TRUE(e.finite) << names[p];
    }
    const double inputCrest = crestDb(in, size_t(kRate));
    // The default and the gentle bus programs keep the signal's dynamics.
    EXPECT_NEAR(fx["Default"].crest, inputCrest, 0.5);
    EXPECT_NEAR(fx["MixBus"].crest, inputCrest, 0.5);
    EXPECT_LT(fx["MixBus"].largest, fx["Glue"].largest);
    EXPECT_LT(fx["Glue"].largest, 4.0);
    // Levelling: the vocal program holds the level down right after a rise, the slow rider still
    // holds it 200 ms later.
    EXPECT_LT(fx["Vocal"].after, fx["Glue"].after - 0.5);
    EXPECT_LT(fx["VoxRide"].tail, fx["Glue"].tail - 1.0);
    // Limiting: the hits are pulled down, harder with Brick, and the crest factor falls.
    EXPECT_LT(fx["Limit"].hit, -2.0);
    EXPECT_LT(fx["Brick"].hit, fx["Limit"].hit - 3.0);
    EXPECT_LT(fx["Brick"].crest, fx["Limit"].crest);
    EXPECT_LT(fx["Limit"].crest, inputCrest - 3.0);
    // Parallel: half of the dry signal keeps more of the peaks than limiting alone.
    EXPECT_GT(fx["Crush"].crest, fx["Limit"].crest + 1.0);
    EXPECT_LT(fx["Crush"].crest, inputCrest - 1.0);
    // Drum punch: the hits pass while the gain falls right after them, so the crest factor rises.
    EXPECT_GT(fx["Punch"].hit - fx["Punch"].after, 1.0);
    EXPECT_GT(fx["Punch"].crest, inputCrest);
    EXPECT_GT(fx["Kick"].crest, inputCrest);
    // De-essing: the noise bursts are reduced, the kicks are not.
    EXPECT_LT(fx["DeEss"].snare, -1.0);
    EXPECT_GT(fx["DeEss"].hit, fx["DeEss"].snare + 3.0);
}

// The same programs through the whole main process: the compressor is part of the main chain, so
// its reduction reaches the instance's output.
TEST_F(FactorySound, TheMainChainRunsTheCompressor) {
    const std::vector<std::vector<double>> in = drumSignal(size_t(kRate * 2.5));
    const Effect brick = render(11, in, true), limit = render(10, in, true), def = render(0, in, true);
    EXPECT_TRUE(brick.finite && limit.finite && def.finite);
    EXPECT_LT(limit.hit, -2.0);
    EXPECT_LT(brick.hit, limit.hit - 3.0);
    EXPECT_LT(limit.crest, def.crest - 3.0);
}

// The compressor's stack runs the copies of two channel groups with as many channels side by
// side (dual mono, mid and side, two linked pairs), so that their stages run through the modules'
// two-channel kernel forms. Every factory program through the whole main process, with six inputs
// of different signals (so that the programs of four and six channels meet all their groups) and a
// switch to the next program halfway through (groups that come and go, and cross-fades that start
// in one group and not in the other), gives the very bits of the copies run one after the other.
TEST_F(FactorySound, ChannelGroupsSideBySideGiveTheBitsOfGroupsInTurn) {
    const std::vector<std::vector<double>> drums = drumSignal(size_t(kRate * 1.2));
    const size_t n = drums[0].size();
    std::vector<std::vector<double>> in(6, std::vector<double>(n));
    for (size_t c = 0; c < 6; c++)
        for (size_t i = 0; i < n; i++)
            in[c][i] = drums[c % 2][(i + 331 * c) % n] * (1.0 - 0.12 * double(c));
    // The pairs of groups the programs run side by side: mid with side, left with right, the front
    // pair with the rear one, and in 5.1 the front pair with the surrounds and the centre with the
    // low-frequency channel.
    const int32_t expectedPairs[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2};
    for (int32_t p = 0; p < 18; p++) {
        for (int32_t then : {-1, (p + 1) % 18}) {
            SCOPED_TRACE(testing::Message() << "program " << p << ", then " << then);
            std::vector<std::vector<double>> beside, inTurn;
            int32_t pairs = -1, pairsInTurn = -1;
            CAudioEnv::restartNoiseSeeds(4711);
            render(p, in, true, &beside, true, &pairs, then);
            CAudioEnv::restartNoiseSeeds(4711);
            render(p, in, true, &inTurn, false, &pairsInTurn, then);
            EXPECT_EQ(pairs, expectedPairs[then < 0 ? p : then]);
            EXPECT_EQ(pairsInTurn, 0);
            ASSERT_EQ(beside.size(), inTurn.size());
            for (size_t c = 0; c < beside.size(); c++)
                EXPECT_EQ(std::memcmp(beside[c].data(), inTurn[c].data(), n * sizeof(double)), 0)
                    << "channel " << c;
        }
    }
}

// The output of every factory program through the whole main process (its oversampling
// included) against the fingerprint recorded from the tree before the processing kernels took
// their faster forms (FactoryRenderFingerprints.h): per channel and tenth of a second, the sum of
// the samples and the sum of their magnitudes. The bound held is 1e-6 per sample (a segment's sums
// within 1e-6 times its length): the kernels' new forms so far (the attack types' row guess, the
// biquad and stage pairs) give the very bits of the forms before them, and where a form that is
// not bit-exact comes, its own test states its bound and this one says which programs it moves.
// MQD_WRITE_FACTORY_FINGERPRINTS=<file> writes the table instead (how it was made).
TEST_F(FactorySound, EveryProgramStaysWithinItsBoundOfTheRecordedRender) {
    const std::vector<std::vector<double>> in = drumSignal(size_t(kRate * 2.5));
    constexpr size_t kSegment = 4410;
    constexpr double kBoundPerSample = 1e-6;
    const char* writeTo = std::getenv("MQD_WRITE_FACTORY_FINGERPRINTS");
    FILE* w = writeTo ? std::fopen(writeTo, "w") : nullptr;
    if (writeTo) ASSERT_NE(w, nullptr) << writeTo;
    const size_t segments = in[0].size() / kSegment;
    ASSERT_EQ(segments, size_t(kFactoryFingerprintSegments));
    for (int32_t p = 0; p < 18; p++) {
        std::vector<std::vector<double>> out;
        const Effect e = render(p, in, true, &out);
        ASSERT_TRUE(e.finite) << p;
        ASSERT_EQ(out.size(), 2u);
        for (size_t c = 0; c < 2; c++)
            for (size_t k = 0; k < segments; k++) {
                double sum = 0.0, magnitude = 0.0;
                for (size_t i = k * kSegment; i < (k + 1) * kSegment; i++) {
                    sum += out[c][i];
                    magnitude += std::fabs(out[c][i]);
                }
                if (w) {
                    std::fprintf(w, "    {%.17g, %.17g},\n", sum, magnitude);
                    continue;
                }
                const FactoryFingerprint& f = kFactoryFingerprints[(size_t(p) * 2 + c) * segments + k];
                EXPECT_NEAR(sum, f.sum, kBoundPerSample * kSegment)
                    << "program " << p << " channel " << c << " segment " << k;
                EXPECT_NEAR(magnitude, f.magnitude, kBoundPerSample * kSegment)
                    << "program " << p << " channel " << c << " segment " << k;
            }
    }
    if (w) std::fclose(w);
}

} // namespace
