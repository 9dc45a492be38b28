// The resampler and the process switch: stages that follow the oversampling choice, stage names
// reused by position, the switch's process list and its choice of child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "ModuleTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Resampler : public ModuleTree {
protected:
    void SetUp() override {
        ModuleTree::SetUp();
        CString path(MQD_AUDIO_FIXTURES);
        path.append("/resampler.tree");
        ASSERT_EQ(message(CObject::loadTree(audio, path, true)), "");
    }
    std::vector<std::string> names(const CModProcessSeq* s) const {
        std::vector<std::string> n;
        for (int32_t i = 0; i < s->childCount(); i++)
            n.push_back(s->child(i).name.narrowText());
        return n;
    }
    // Runs n frames of a ramp through "rs" and checks output = input * gain delayed by `delay`.
    void expectThrough(double gain, size_t delay, const char* what) {
        const size_t n = 1024;
        std::vector<std::vector<double>> in{ramp(n)};
        sink->setup(zofra, 1, n);
        run(in, 128);
        for (size_t i = delay; i < n; i++)
            ASSERT_NEAR(sink->out[0][i], gain * in[0][i - delay], 1e-12) << what << " frame " << i;
    }
};

TEST_F(Resampler, StagesFollowTheModeAndKeepTheirNames) {
    build("audio.rs", {0}, 1024);
    expectThrough(1.0, 0, "1x");
    auto* up = child<CModResampler>("up");
    auto* down = child<CModResampler>("down");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->stageCount(), 0);
    EXPECT_EQ(layout()[0].latency, 0);

    // 4x: two stages each way; the identity filters leave a factor 2 per interpolation.
    setValues("plugin.modMain.oversampling", {3});
    expectThrough(4.0, 0, "4x");
    EXPECT_EQ(names(up), (std::vector<std::string>{
                             "plugin.modMain.up.modInterpDecim0", "plugin.modMain.up.modFilter1",
                             "plugin.modMain.up.modInterpDecim2", "plugin.modMain.up.modFilter3"}));
    EXPECT_EQ(names(down), (std::vector<std::string>{
                               "plugin.modMain.down.modFilter3", "plugin.modMain.down.modInterpDecim2",
                               "plugin.modMain.down.modFilter1", "plugin.modMain.down.modInterpDecim0"}));
    const int32_t params = coll->paramCount();
    // 2x, 4x, 2x, 4x: the parameter collector does not grow.
    for (double m : {2.0, 3.0, 2.0, 3.0}) {
        setValues("plugin.modMain.oversampling", {m});
        run(std::vector<std::vector<double>>{ramp(256)}, 128);
    }
    EXPECT_EQ(coll->paramCount(), params);
    EXPECT_EQ(up->stageCount(), 2);

    // Auto follows the host mode; values out of range are clamped.
    struct Case {
        double mode, host;
        int32_t stages;
    };
    for (Case c :
         {Case{0, 0, 0}, Case{0, 1, 1}, Case{0, 3, 3}, Case{4, 0, 3}, Case{9, 0, 3}, Case{-2, 2, 2}}) {
        setValues("plugin.modMain.oversampling", {c.mode});
        setValues("plugin.modMain.host-oversampling-mode", {c.host});
        run(std::vector<std::vector<double>>{ramp(256)}, 128);
        EXPECT_EQ(up->stageCount(), c.stages) << c.mode << " " << c.host;
        EXPECT_EQ(down->stageCount(), c.stages) << c.mode << " " << c.host;
    }
}

// Stages are built when a setting first needs them; a stage taken out waits parked (unlinked), and
// a change back to the setting takes exactly those processes into the chain again, with the sound
// of stages built at the time.
TEST_F(Resampler, StagesTakenOutWaitParkedAndComeBack) {
    build("audio.rs", {0}, 1024);
    expectThrough(1.0, 0, "1x");
    auto* up = child<CModResampler>("up");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->childCount(), 0);
    EXPECT_EQ(up->parkedCount(), 0);
    setValues("plugin.modMain.oversampling", {4});
    expectThrough(8.0, 0, "8x");
    EXPECT_EQ(up->childCount(), 6);
    EXPECT_EQ(up->parkedCount(), 0);
    std::vector<CAudioProcessBase*> stages;
    for (int32_t i = 0; i < up->childCount(); i++) {
        stages.push_back(up->child(i).process);
        EXPECT_FALSE(stages.back()->isParked()) << i;
    }
    setValues("plugin.modMain.oversampling", {2});
    expectThrough(2.0, 0, "back to 2x");
    EXPECT_EQ(up->parkedCount(), 4);
    setValues("plugin.modMain.oversampling", {4});
    expectThrough(8.0, 0, "8x again");
    for (int32_t i = 0; i < up->childCount(); i++)
        EXPECT_EQ(up->child(i).process, stages[size_t(i)]) << i;
}

// With a park list in the graph's context (as an instance has), stages taken out wait on the list
// and are parked when the list is finished at the start of a later block, or at once when they
// are taken back first; what is heard is the same as when they are parked on the spot, with the
// delaying filters (state to reset) in the chain.
TEST_F(Resampler, StagesParkedAtALaterBlockSoundAsParkedAtOnce) {
    // With the list finished every third block, the stages taken out at blocks 6 and 12 are taken
    // back at blocks 8 and 14 while still waiting.
    const double modes[] = {1, 4, 3, 1, 4, 4, 2, 4, 3, 4, 1, 3, 4};
    // Blocks of 64 frames, a new mode every second block; the list (when given) is finished at
    // the start of every `finishEvery`-th block.
    auto render = [&](CAudioParkList* later, int finishEvery) {
        dropGraph();
        graph.parkLater = later;
        // Every render starts from the same time and values (delivered, then folded into what a
        // new process reads when it is made).
        env->m_runningTime = 0.0;
        setValues("plugin.modMain.lp", {1});
        setValues("plugin.modMain.oversampling", {1});
        coll->dispatchChanges(env->m_runningTime);
        coll->dispatchChanges(env->m_runningTime);
        const size_t n = 64 * 2 * std::size(modes);
        build("audio.rs", {0}, n);
        const std::vector<std::vector<double>> in{ramp(n)};
        // The resampler is made by the first block.
        runBlock(in, 0, 64);
        auto* up = child<CModResampler>("up");
        EXPECT_NE(up, nullptr);
        if (up == nullptr) return std::vector<double>{};
        for (size_t b = 1; b * 64 < n; b++) {
            if (later && b % size_t(finishEvery) == 0) {
                later->finish();
                for (int32_t i = 0; i < up->parkedCount(); i++)
                    EXPECT_FALSE(up->parked(i).process->isParkPending()) << b;
            }
            std::vector<const CAudioProcessBase*> chain;
            for (int32_t i = 0; i < up->childCount(); i++)
                chain.push_back(up->child(i).process);
            if (b % 2 == 0) setValues("plugin.modMain.oversampling", {modes[b / 2]});
            runBlock(in, b * 64, 64);
            // What this block took out waits on the list (without one: is parked).
            for (int32_t i = 0; i < up->parkedCount(); i++) {
                const CAudioProcessBase* p = up->parked(i).process;
                EXPECT_TRUE(p->isParked()) << b;
                if (std::find(chain.begin(), chain.end(), p) != chain.end())
                    EXPECT_EQ(p->isParkPending(), later != nullptr) << b;
            }
        }
        return sink->out[0];
    };
    // A first render makes the parameters (set before any process exists, a value would go to a
    // parameter that does not know its format yet); the renders compared come after it.
    render(nullptr, 1);
    const std::vector<double> atOnce = render(nullptr, 1);
    CAudioParkList later;
    EXPECT_EQ(render(&later, 1), atOnce);
    // Finished only every third block: stages still waiting are taken back (parked first).
    EXPECT_EQ(render(&later, 3), atOnce);
    // Processes that go away while waiting leave the list.
    auto* up = child<CModResampler>("up");
    setValues("plugin.modMain.oversampling", {1});
    runBlock(std::vector<std::vector<double>>{ramp(64)}, 0, 64);
    ASSERT_GT(up->parkedCount(), 0);
    EXPECT_FALSE(later.isEmpty());
    dropGraph();
    EXPECT_TRUE(later.isEmpty());
}

// A parked stage leaves the listener lists of its parameters (a change delivered while it waits
// passes nothing of it), and when it comes back it takes the values it missed.
TEST_F(Resampler, ParkedStagesListenToNothingAndComeBackWithTheValuesTheyMissed) {
    build("audio.rs", {0}, 1024);
    auto listening = [&] {
        int32_t n = 0;
        for (const CAudioParamListenerNode* l = coll->getParam(CString("plugin.modMain.lp"))->listeners(); l;
             l = l->next)
            n++;
        return n;
    };
    setValues("plugin.modMain.lp", {1});
    setValues("plugin.modMain.oversampling", {4});
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    const int32_t at8x = listening();
    ASSERT_GT(layout()[0].latency, 0);
    setValues("plugin.modMain.oversampling", {2});
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    // Two of the three stages of each resampler wait, each with its filter switch.
    EXPECT_EQ(listening(), at8x - 4);
    setValues("plugin.modMain.lp", {0});
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    setValues("plugin.modMain.oversampling", {4});
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    EXPECT_EQ(listening(), at8x);
    // Every stage's filter is the plain one again: no latency, the gain of three interpolations.
    EXPECT_EQ(layout()[0].latency, 0);
    expectThrough(8.0, 0, "8x after the filters changed while parked");
}

TEST_F(Resampler, FilterSwitchChoosesItsChildAndLatencyFollows) {
    build("audio.rs", {0}, 1024);
    setValues("plugin.modMain.oversampling", {2});
    setValues("plugin.modMain.lp", {1});
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    auto* up = child<CModResampler>("up");
    ASSERT_EQ(up->stageCount(), 1);
    auto* sw = dynamic_cast<CModProcessSwitch*>(up->child(1).process);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->builtIndex(), 1);
    ASSERT_EQ(sw->childCount(), 1);
    EXPECT_EQ(std::string(sw->child(0).name.narrowText()), "plugin.modMain.up.modFilter1.mod");
    // Two 10-frame delays at 88.2 kHz: 20 frames there, 10 at the base rate.
    EXPECT_EQ(layout()[0].latency, 10);
    expectThrough(2.0, 10, "2x linear phase");
}

TEST_F(Resampler, ProcessListEntriesAndErrors) {
    const std::string d = "shared::audio.modDownsamplerDecimator";
    struct Case {
        std::string list;
        const char* error; // empty: loads
        std::vector<int32_t> indexes;
    };
    const Case cases[] = {
        {"0:" + d + ";2:" + d + "=alt", "", {0, 2}},
        {"0x1F:" + d + ";#1E:" + d + ";$1D:" + d + ";010:" + d, "", {10, 29, 30, 31}},
        {";;0:" + d + ";", "", {0}},
        {"-1:" + d, "Invalid index value '-1' in item #0.", {}},
        {"1a:" + d, "Invalid index value '1a' in item #0.", {}},
        {":" + d, "Invalid index value '' in item #0.", {}},
        {" 1:" + d, "Invalid index value ' 1' in item #0.", {}},
        {"0:" + d + ";1.x", "No index delimiter ':' found in item #1.", {}},
        {"0:" + d + ";0:" + d, "Duplicate index value '0' used in item #1.", {}},
        {"0:shared::audio.missing", "Unable to find object", {}},
        {"0:shared::audio.paramcvt", "Incompatible type of object", {}},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string name = "sw" + std::to_string(k++);
        CModProcessSwitchDef* sw = nullptr;
        const std::string m =
            message(makeChild(audio, "audio:modProcessSwitch", name.c_str(),
                              {{"process-list", c.list.c_str()}, {"def-child-name", "mod"}}, &sw));
        if (*c.error != 0) {
            EXPECT_NE(m.find(c.error), std::string::npos) << c.list << ": " << m;
            continue;
        }
        ASSERT_EQ(m, "") << c.list;
        ASSERT_NE(sw, nullptr);
        std::vector<int32_t> got;
        for (auto& node : sw->m_entries)
            got.push_back(node.key);
        EXPECT_EQ(got, c.indexes) << c.list;
        if (const CModProcessSwitchDef::Entry* e = sw->entry(2)) {
            EXPECT_EQ(std::string(e->childName.narrowText()), "alt");
        }
        if (const CModProcessSwitchDef::Entry* e = sw->entry(0)) {
            EXPECT_EQ(std::string(e->childName.narrowText()), "mod");
        }
    }
}

} // namespace
