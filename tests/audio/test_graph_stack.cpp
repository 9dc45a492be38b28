// Stacked and multiband processes: one chain per channel group, chain lengths that follow the
// stack parameter, per-channel chains, groups out of range, and band counts of the multiband split.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Graph/CAudioProcessMB.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Graph/CAudioRecordPool.h"
#include "GraphTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Stacks : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        load("graph_stack");
    }
    template <class T> T* child(const char* name) const {
        auto* c = dynamic_cast<CAudioProcess*>(main);
        return c ? dynamic_cast<T*>(c->entry(CString(name))->process) : nullptr;
    }
    void setValues(const char* name, std::vector<double> values, int32_t group = 0) {
        CAudioParam* p = coll->getParam(CString(name));
        CAudioParamChange c;
        c.group = group;
        c.elementCount = int32_t(values.size());
        c.truncate = true;
        c.format = p->info().m_format;
        c.values = values.data();
        p->setValues(c, nullptr, CAudioParamChangeContext{});
    }
    // Runs a fresh block of n frames and checks every channel against input * factor.
    void expectGain(const std::vector<std::vector<double>>& in, double factor, const char* what) {
        sink->setup(zofra, int32_t(in.size()), in[0].size());
        run(in, 128);
        for (size_t c = 0; c < in.size(); c++)
            for (size_t i = 0; i < in[0].size(); i++)
                ASSERT_DOUBLE_EQ(sink->out[c][i], in[c][i] * factor)
                    << what << " channel " << c << " frame " << i;
    }
};

TEST_F(Stacks, OneChainPerGroupFollowingTheCount) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    build("stackgraphs.stacked", {0, 0, 1}, n);
    expectGain(in, 2.0 * 3.0 * 5.0, "count 3");
    auto* stack = child<CAudioProcessStack>("st");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->recordCount(), 2);
    EXPECT_EQ(stack->record(0)->group, 0);
    EXPECT_EQ(stack->record(1)->group, 1);
    for (int32_t r = 0; r < 2; r++) {
        ASSERT_EQ(stack->record(r)->copies.count(), 3);
        // Copy k carries the group and the stack index k.
        for (int32_t k = 0; k < 3; k++) {
            const CAudioProcessBase* p = (*stack->record(r)->copies[k])[0]->process;
            EXPECT_EQ(p->m_groupIndex, stack->record(r)->group);
            EXPECT_EQ(p->m_elementIndex, k);
        }
    }

    // Each group reads its own value; group 1 holds none and keeps the default of 3.
    setValues("plugin.modMain.count", {2.0});
    sink->setup(zofra, 3, n);
    run(in, 128);
    EXPECT_DOUBLE_EQ(sink->out[0][5], in[0][5] * 6.0);
    EXPECT_DOUBLE_EQ(sink->out[2][5], in[2][5] * 30.0);
    setValues("plugin.modMain.count", {2.0}, 1);
    expectGain(in, 2.0 * 3.0, "count 2");
    EXPECT_EQ(stack->record(0)->copies.count(), 2);
    const struct {
        double count;
        double factor;
    } counts[] = {{3.0, 30.0}, {2.5, 30.0}, {2.49, 6.0}, {0.0, 2.0} /* at least one copy */, {3.0, 30.0}};
    for (const auto& c : counts) {
        setValues("plugin.modMain.count", {c.count});
        setValues("plugin.modMain.count", {c.count}, 1);
        expectGain(in, c.factor, "count");
        EXPECT_EQ(stack->record(1)->copies.count(), c.factor == 30.0  ? 3
                                                    : c.factor == 6.0 ? 2
                                                                      : 1)
            << c.count;
    }
}

// A stack that serves every group builds ahead the chains of the groups the host's inputs would
// fill, and with each the rings its links will carry: the block that first spreads the channels
// over those groups takes its rings from the record pool and makes none.
TEST_F(Stacks, ChainsBuiltAheadComeWithTheRingsTheirLinksWillCarry) {
    const size_t n = 256;
    graph.hostInputs = 3;
    build("stackgraphs.stackedchain", {0, 0}, n);
    expectGain({ramp(n), ramp(n, 0.5)}, 6.0, "one group");
    auto* stack = child<CAudioProcessStack>("st");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->recordCount(), 1);
    // Built ahead once group 0 runs: the chains of groups 1 and 2.
    CAudioRecordPool* pool = CAudioRecordPool::of(zofra);
    const int32_t before = pool->ringsInUse() + pool->ringsWaiting();
    main->prepareAhead(0);
    const int32_t rings = pool->ringsInUse() + pool->ringsWaiting();
    EXPECT_GT(rings, before);

    // A third channel, in a group of its own: its chain was built ahead.
    const CAudioChannelInfo three[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
    source->setOutputChannels(three, 3);
    source->publishOutputs();
    expectGain({ramp(n), ramp(n, 0.5), ramp(n, 0.25)}, 6.0, "two groups");
    ASSERT_EQ(stack->recordCount(), 2);
    EXPECT_EQ(pool->ringsInUse() + pool->ringsWaiting(), rings) << "rings made by the switch";
}

TEST_F(Stacks, ChannelStackAndGroupsBeyondSevenAreIgnored) {
    struct Log : CDebugLogHook {
        int lines = 0;
        void onLogText(const CString& text) override {
            lines += str(text).find("ignored") != std::string::npos;
        }
    } log;
    setDebugLogHook(&log);
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    build("stackgraphs.perchannel", {0, 0, 9}, n);
    run(in, 64);
    setDebugLogHook(nullptr);
    auto* stack = child<CAudioProcessStack>("st");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->recordCount(), 1);
    EXPECT_EQ(stack->record(0)->itemChannels.count(), 2);
    EXPECT_GT(log.lines, 0);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < n; i++)
            ASSERT_DOUBLE_EQ(sink->out[c][i], in[c][i] * 2.0);
    EXPECT_EQ(sink->written[2], 0u);
}

TEST_F(Stacks, MultibandBandCounts) {
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("stackgraphs.multiband", {0}, n);
    expectGain(in, 3.0, "200/2000, count 3");
    auto* mb = child<CAudioProcessMB>("band");
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->bandCount(), 3);
    // The last band has no filter; the others a low-pass and a high-pass for port 0.
    EXPECT_EQ(mb->band(2)->lowPass.valueAt(0, nullptr), nullptr);
    EXPECT_NE(mb->band(0)->highPass.valueAt(0, nullptr), nullptr);
    EXPECT_EQ(mb->band(1)->process->m_elementIndex, 1);

    const struct {
        std::vector<double> freqs;
        double count;
        int32_t bands;
    } cases[] = {
        {{200, 30000}, 3, 2}, // the second crossover is above half the sample rate
        {{2000, 200}, 3, 2},  // descending
        {{200, 2000}, 4, 3},  // one band more than accepted frequencies
        {{200, 2000}, 2.5, 3}, {{200, 2000}, 1, 1}, {{}, 3, 1}, {{200, 2000}, 3, 3},
    };
    for (const auto& c : cases) {
        setValues("plugin.modMain.xfreq", c.freqs);
        setValues("plugin.modMain.xcount", {c.count});
        expectGain(in, double(c.bands), "case");
        EXPECT_EQ(mb->bandCount(), c.bands) << c.count << " " << c.freqs.size();
    }
}

TEST_F(Stacks, MultibandLeavesOutPortsBeyondItsTables) {
    struct Log : CDebugLogHook {
        int lines = 0;
        void onLogText(const CString& text) override {
            lines += str(text).find("port 70 ignored") != std::string::npos;
        }
    } log;
    setDebugLogHook(&log);
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("stackgraphs.multiband-highport", {0}, n);
    expectGain(in, 3.0, "high port");
    setDebugLogHook(nullptr);
    auto* mb = child<CAudioProcessMB>("band");
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->bandCount(), 3);
    EXPECT_EQ(mb->band(0)->presence.count(), 1);
    EXPECT_GT(log.lines, 0);
}

TEST_F(Stacks, MultibandWithoutHighPassFiltersEveryBand) {
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("stackgraphs.multiband-lp-only", {0}, n);
    expectGain(in, 3.0, "lp only");
    auto* mb = child<CAudioProcessMB>("band");
    ASSERT_EQ(mb->bandCount(), 3);
    for (int32_t b = 0; b < 3; b++) {
        EXPECT_NE(mb->band(b)->lowPass.valueAt(0, nullptr), nullptr) << b;
        EXPECT_EQ(mb->band(b)->highPass.valueAt(0, nullptr), nullptr) << b;
    }
    setValues("plugin.modMain.xcount", {1.0});
    expectGain(in, 1.0, "one band");
    EXPECT_EQ(mb->band(0)->lowPass.valueAt(0, nullptr), nullptr);
}

} // namespace
