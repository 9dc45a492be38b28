// Containers built from the fixture graphs: link order, sums of several inputs, latency lines,
// bypass states that cut links and re-sequence, nodes, cycles, parameter defaults and the
// identity of the output whatever the host block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GraphTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Container : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        load("graph_basic");
    }
    CAudioProcess* container() const { return dynamic_cast<CAudioProcess*>(main); }
    // The process names of the sequence, in run order.
    std::vector<std::string> order() const {
        std::vector<std::string> names;
        for (CAudioProcessBase* p : container()->sequenceList())
            names.push_back(str(*p->m_name));
        return names;
    }
};

TEST_F(Container, ChainRunsInLinkOrderAndMultiplies) {
    const size_t n = 1000;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.chain", {0}, n);
    run(in, 128);
    EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.g1", "plugin.modMain.g2"}));
    // One source per channel everywhere: the children collect through the fast path.
    const CAudioProcessBase* g2 = container()->entry(CString("g2"))->process;
    EXPECT_TRUE(g2->m_fastPathValid);
    EXPECT_EQ(g2->m_fastLinks.count(), 1);
    EXPECT_EQ(g2->m_fastPairs.count(), 1);
    ASSERT_EQ(sink->written[0], n);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0 * 3.0) << i;
}

TEST_F(Container, InputFromASourcePortAboveZeroIsForwardedByChannel) {
    const size_t n = 300;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build("graphs.chain", {0, 0}, n, 44100.0, 1);
    run(in, 100);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[c][i], in[c][i] * 6.0) << c << " " << i;
}

TEST_F(Container, SharedParameterBoundTwiceYieldsOneBinding) {
    const size_t n = 128;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.params", {0}, n);
    run(in, 128);
    auto* smooth = dynamic_cast<CAudioProcessTerminalBase*>(container()->entry(CString("smooth"))->process);
    ASSERT_NE(smooth, nullptr);
    CAudioParamBinding* again = nullptr;
    int32_t mask = 0;
    EXPECT_TRUE(smooth->bindParam(0, &again, &mask));
    EXPECT_EQ(again, smooth->m_params[0].binding);
    EXPECT_EQ(smooth->m_bound.count(), 1);
    EXPECT_FALSE(smooth->bindParam(7, &again, &mask));
}

TEST_F(Container, TwoLinksIntoOneChannelAreSummed) {
    const size_t n = 700;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
    build("graphs.sum", {0, 0}, n);
    run(in, 64);
    // c runs after both of its sources.
    const auto names = order();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], "plugin.modMain.c");
    EXPECT_FALSE(container()->entry(CString("c"))->process->m_fastPathValid); // its channels are sums
    for (int c = 0; c < 2; c++)
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[size_t(c)][i], in[size_t(c)][i] * 2.0 + in[size_t(c)][i] * 3.0)
                << c << " " << i;
}

TEST_F(Container, LatencyLineAlignsTheDirectPath) {
    const size_t n = 3000;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.latency", {0}, n);
    run(in, 100);
    // The delayed path starts silent; the direct path's line starts with the first sample.
    for (size_t i = 0; i < 64; i++)
        ASSERT_DOUBLE_EQ(sink->out[0][i], 0.5 * in[0][0]) << i;
    for (size_t i = 64; i < n; i++)
        ASSERT_DOUBLE_EQ(sink->out[0][i], 0.5 * (2.0 * in[0][i - 64])) << i;
    // m carries the latency of its slower input; its input channel says so.
    auto* m = container()->entry(CString("m"))->process;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_maxInputLatency, 64);
    EXPECT_EQ(m->m_bypassLines.count(), 1);
}

TEST_F(Container, SameOutputForAnyBlockSplit) {
    const size_t n = 5000;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.7)};
    std::vector<std::vector<double>> reference;
    for (int32_t block : {4096, 1, 7, 64, 512}) {
        TearDown();
        SetUp();
        build("graphs.latency", {0, 0}, n);
        run(in, block);
        ASSERT_EQ(sink->written[0], n) << block;
        if (reference.empty())
            reference = sink->out;
        else
            for (int c = 0; c < 2; c++)
                for (size_t i = 0; i < n; i++)
                    ASSERT_EQ(sink->out[size_t(c)][i], reference[size_t(c)][i])
                        << block << " " << c << " " << i;
    }
}

TEST_F(Container, BypassStateCutsTheChildAndResequences) {
    const size_t n = 2048;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.bypass", {0}, n);
    run(in, 256); // warm-up, then look at each block
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 6.0) << i;
    CAudioProcessEntry* g2 = container()->entry(CString("g2"));
    CAudioProcessEntry* side = container()->entry(CString("side"));
    ASSERT_NE(g2->process, nullptr);
    CAudioProcessBase* g2Process = g2->process;
    EXPECT_EQ(side->process, nullptr); // "side-off" defaults to 1: state 2 holds, its link is cut

    // Switch g2 off from the next block on: the chain joins g1 straight to the output. State 0
    // holds as well, and g1, which names no state, stays. g2's process waits parked.
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.byp", 1.0);
    setParam("plugin.modMain.side-off", 0.0);
    run(in, 256);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0) << i;
    ASSERT_EQ(g2->process, g2Process);
    EXPECT_TRUE(g2Process->isParked());
    ASSERT_NE(side->process, nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.g1", "plugin.modMain.side"}));

    // And back on: the same process takes part again.
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.byp", 0.0);
    run(in, 256);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 6.0) << i;
    EXPECT_EQ(g2->process, g2Process);
    EXPECT_FALSE(g2Process->isParked());
}

// Changes that leave every state's answer as it was (a value moved within a state's range or near
// its value) leave the order and the links alone; one that turns a state puts the children in
// order again. The output follows the states either way.
TEST_F(Container, OnlyAStateThatTurnsResequences) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.bypass", {0}, n);
    run(in, 256);
    struct Step {
        const char* param;
        double value;
        bool resequenced, sideOn;
        double factor;
    };
    const Step steps[] = {
        {"side-off", 0.7, false, false, 6.0}, // state 2 ([0.5;*]) still holds
        {"side-off", 1.0, false, false, 6.0},
        {"side-off", 0.2, true, true, 6.0}, // turns: the side link opens
        {"side-off", 0.3, false, true, 6.0},
        {"byp", 0.95, true, true, 2.0}, // within 0.1 of 1: states 0 and 1 turn, g2 goes
        {"byp", 1.05, false, true, 2.0},
        {"byp", 0.0, true, true, 6.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.param << " = " << step.value);
        const uint32_t before = container()->sequenceRuns();
        sink->setup(zofra, 1, n);
        setParam((std::string("plugin.modMain.") + step.param).c_str(), step.value);
        run(in, 256);
        EXPECT_EQ(container()->sequenceRuns() - before, step.resequenced ? 1u : 0u);
        EXPECT_EQ(container()->entry(CString("side"))->process != nullptr, step.sideOn);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[0][i], in[0][i] * step.factor) << i;
    }
}

// A container taken out of use and back puts its children in order again only where a state's
// answer turned while it waited: its values are taken back with it, whether the change was folded
// into the parameter's values while it waited (the first steps) or is still queued for it (the
// last). The output follows the states either way.
TEST_F(Container, TakenBackResequencesOnlyWhereAStateTurnedWhileParked) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.bypass", {0}, n);
    run(in, 256);
    struct Step {
        double byp;
        bool folded, resequenced;
        double factor;
    };
    const Step steps[] = {
        {0.05, true, false, 6.0}, // state 0 (byp near 1) still does not hold
        {1.0, true, true, 2.0},   // turns while parked: g2 goes
        {1.05, true, false, 2.0}, {0.0, true, true, 6.0}, {0.02, false, false, 6.0}, {0.98, false, true, 2.0},
    };
    CAudioParam* byp = coll->getParam(CString("plugin.modMain.byp"));
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "byp = " << step.byp << (step.folded ? ", folded" : ", queued"));
        main->park();
        ASSERT_TRUE(main->isParked());
        setParam("plugin.modMain.byp", step.byp);
        coll->dispatchChanges(env->m_runningTime);
        for (int i = 0; step.folded && i < 8 && !byp->dueList().isEmpty(); i++)
            coll->dispatchChanges(env->m_runningTime);
        ASSERT_EQ(byp->dueList().isEmpty(), step.folded);
        const uint32_t before = container()->sequenceRuns();
        main->unpark(env->m_runningTime);
        sink->setup(zofra, 1, n);
        run(in, 256);
        EXPECT_EQ(container()->sequenceRuns() - before, step.resequenced ? 1u : 0u);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[0][i], in[0][i] * step.factor) << i;
    }
}

// A child that a state's change would link in can be built ahead and parked: the change then takes
// the parked process back. A change of a state that only links a child to another child's output
// leaves the children that read the container's input as they are; one that links the input does
// not.
TEST_F(Container, ChildrenAStateWouldLinkAreBuiltAheadAndTakenBack) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.taps", {0}, n);
    run(in, 128);
    CAudioProcessEntry* tap = container()->entry(CString("tap"));
    CAudioProcessEntry* side = container()->entry(CString("side"));
    ASSERT_EQ(tap->process, nullptr);
    const void* tapOff = coll->getParam(CString("plugin.modMain.tap-off"));
    EXPECT_EQ(container()->buildAheadFor(tapOff), 1);
    CAudioProcessBase* built = tap->process;
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->isParked());
    EXPECT_EQ(side->process, nullptr) << "only what that parameter's states link";
    EXPECT_EQ(container()->buildAheadFor(tapOff), 0) << "built once";

    struct Step {
        const char* param;
        bool keepsInputReaders;
    };
    for (const Step& step : {Step{"tap-off", true}, Step{"side-off", false}}) {
        SCOPED_TRACE(step.param);
        sink->setup(zofra, 1, n);
        setParam((std::string("plugin.modMain.") + step.param).c_str(), 0.0);
        coll->dispatchChanges(env->m_runningTime);
        EXPECT_EQ(container()->waitingChangesKeepInputReaders(), step.keepsInputReaders);
        run(in, 128);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0) << i;
    }
    EXPECT_EQ(tap->process, built);
    EXPECT_FALSE(built->isParked());
    ASSERT_NE(side->process, nullptr);
    EXPECT_FALSE(side->process->isParked());
}

// A change a state would take can be linked ahead, at the end of a block: the container re-wires
// then, taking back what was built ahead, and takes the change into its states, so that the change
// when it comes finds order and links as they are. A value that leaves the state's answer as it is
// re-wires nothing; the change that turns it back re-wires at its turn.
TEST_F(Container, AChangeLinkedAheadFindsTheChildrenWiredAlready) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.taps", {0}, n);
    run(in, 128);
    CAudioProcessEntry* tap = container()->entry(CString("tap"));
    CAudioParam* tapOff = coll->getParam(CString("plugin.modMain.tap-off"));
    ASSERT_EQ(container()->buildAheadFor(tapOff), 1);
    CAudioProcessBase* built = tap->process;
    const uint32_t runs = container()->sequenceRuns();
    const double stays = 0.75, on = 0.0;
    EXPECT_EQ(container()->linkAheadFor(tapOff,
                                        CAudioParamChange::scalar(tapOff->info().m_format, &stays, nullptr)),
              0);
    EXPECT_EQ(container()->sequenceRuns(), runs);
    EXPECT_TRUE(built->isParked());
    EXPECT_EQ(
        container()->linkAheadFor(tapOff, CAudioParamChange::scalar(tapOff->info().m_format, &on, nullptr)),
        1);
    EXPECT_EQ(container()->sequenceRuns(), runs + 1);
    EXPECT_EQ(tap->process, built);
    EXPECT_FALSE(built->isParked());
    EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.g1", "plugin.modMain.tap"}));
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.tap-off", 0.0);
    coll->dispatchChanges(env->m_runningTime);
    run(in, 128);
    EXPECT_EQ(container()->sequenceRuns(), runs + 1) << "the change finds the links made";
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0) << i;
    setParam("plugin.modMain.tap-off", 1.0);
    coll->dispatchChanges(env->m_runningTime);
    run(in, 128);
    EXPECT_EQ(container()->sequenceRuns(), runs + 2);
    EXPECT_TRUE(built->isParked());
}

TEST_F(Container, NodeJoinsItsSourceToItsConsumer) {
    const size_t n = 300;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.nodes", {0}, n);
    run(in, 100);
    EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.A", "plugin.modMain.B"}));
    EXPECT_EQ(container()->entry(CString("N"))->process, nullptr);
    const CAudioProcessEntry* b = container()->entry(CString("B"));
    ASSERT_EQ(b->links.count(), 1);
    EXPECT_EQ(b->links[0].source, container()->entry(CString("A")));
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 6.0) << i;
}

TEST_F(Container, CycleIsLoggedAndLeftOutOfTheSequence) {
    struct Log : CDebugLogHook {
        std::vector<std::string> lines;
        void onLogText(const CString& text) override { lines.push_back(str(text)); }
    } log;
    setDebugLogHook(&log);
    const size_t n = 200;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.cycle", {0}, n);
    run(in, 100); // terminates: the walk towards the input stops at the cycle
    setDebugLogHook(nullptr);
    EXPECT_TRUE(container()->sequenceList().isEmpty());
    bool seen = false;
    for (const auto& l : log.lines)
        seen |= l.find("process seq err") != std::string::npos;
    EXPECT_TRUE(seen);
    EXPECT_EQ(sink->written[0], 0u);
}

TEST_F(Container, PortZeroLoopIsCutOffWithoutHanging) {
    const size_t n = 200;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.loop", {0}, n);
    run(in, 100);
    // Both lose their port-0 links; q stays only as the output's source and, without inputs,
    // never delivers.
    EXPECT_EQ(container()->entry(CString("p"))->process, nullptr);
    EXPECT_EQ(sink->written[0], 0u);
}

TEST_F(Container, ChildrenOfOneNameGetNumberedEntries) {
    // The tree numbers a second child of the same name, so the container's duplicate check has
    // nothing to refuse here: both children get entries.
    build("graphs.dupes", {0}, 16);
    EXPECT_NE(container()->entry(CString("x")), nullptr);
    EXPECT_NE(container()->entry(CString("x#1")), nullptr);
}

TEST_F(Container, PrototypesDoubleLinksAndPortOneOnlyChildren) {
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.edges", {0}, n);
    run(in, 128);
    EXPECT_EQ(container()->entry(CString("proto")), nullptr);
    // Fed only on port 1, "side" loses its links and is not built.
    EXPECT_EQ(container()->entry(CString("side"))->process, nullptr);
    // Input to output is never linked: the only output link comes from a.
    ASSERT_EQ(container()->outputLinks().count(), 1);
    CAudioProcessEntry* a = container()->entry(CString("a"));
    ASSERT_EQ(a->links.count(), 1);
    EXPECT_EQ(a->links[0].count, 2);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0);

    // One of the two requests goes: the link stays.
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.s1", 1.0);
    run(in, 128);
    EXPECT_EQ(a->links[0].count, 1);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 2.0);
    // Both go: nothing reaches the output any more.
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.s2", 1.0);
    run(in, 128);
    EXPECT_TRUE(a->links.isEmpty());
    EXPECT_EQ(sink->written[0], 0u);
}

TEST_F(Container, PrivateParameterHoldsItsTreeDefault) {
    const size_t n = 400;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.params", {0}, n);
    run(in, 100);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 0.25) << i;
    // The private one is not in the collector; the global one is.
    EXPECT_FALSE(coll->getParam(CString("plugin.modMain.fixed.gain"))->info().m_defined);
    EXPECT_TRUE(coll->getParam(CString("plugin.modMain.smooth.gain"))->info().m_defined);
}

TEST_F(Container, UnconsumedDueChangeDoesNotShrinkSubBlocks) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.chain", {0}, n);
    CAudioParamBinding binding;
    sink->bindNamedParam(CString("plugin.modMain.byp"), &binding, true, true);
    CAudioParam* p = coll->getParam(CString("plugin.modMain.byp"));
    const CAudioProcessDefBase* d = def("graphs.bypass");
    ASSERT_NE(d, nullptr);
    p->setInfo(d->m_ownParams[0]->def->info(), nullptr, CAudioParamChangeContext{});
    setParam("plugin.modMain.byp", 1.0);
    run(in, 128);
    ASSERT_FALSE(sink->blocks.empty());
    for (int32_t b : sink->blocks)
        EXPECT_EQ(b, 128);
    EXPECT_TRUE(sink->m_changes.isEmpty());
}

} // namespace
