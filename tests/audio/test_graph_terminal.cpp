// The terminal module framework: cross-fade lengths, the raised-cosine fade from the old worker
// to the new one, a second change during a fade, the spare workers, groups that come and go with
// the input channels, the module-parameter table and a module whose build fails.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "GraphTestSupport.h"

namespace test_graph_terminal {

using namespace mqd;
using namespace mqdtest;
using mqdtest::str;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Terminal : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        load("graph_basic");
    }
    CAudioProcessTerminalBase* module(const char* name) const {
        auto* c = dynamic_cast<CAudioProcess*>(main);
        CAudioProcessEntry* e = c ? c->entry(CString(name)) : nullptr;
        return e ? dynamic_cast<CAudioProcessTerminalBase*>(e->process) : nullptr;
    }
    // Output of a fade from factor a to factor b over n frames, frame m of the fade.
    static double faded(double a, double b, int32_t m, int32_t n) {
        const double c = 0.5 * std::cos(m * kPi / n);
        return (0.5 - c) * b + (0.5 + c) * a;
    }
};

TEST_F(Terminal, CrossFadeLengths) {
    struct Case {
        double rate;
        int32_t frames;
    };
    for (Case c : {Case{44100.0, 662}, Case{48000.0, 720}}) {
        TearDown();
        SetUp();
        const size_t n = 256;
        std::vector<std::vector<double>> in{ramp(n)};
        build("graphs.params", {0}, n, c.rate);
        run(in, 128);
        ASSERT_NE(module("smooth"), nullptr);
        EXPECT_EQ(module("smooth")->xfadeFrames(), c.frames) << c.rate;
        // Without "xfade-length": 1e-4 s, 4 frames at 44.1 kHz (4.41 rounded).
        if (c.rate == 44100.0) {
            EXPECT_EQ(module("fixed")->xfadeFrames(), 4);
        }
    }
}

TEST_F(Terminal, SmoothChangeCrossFadesWithARaisedCosineAndRestarts) {
    const int32_t N = 662;
    const size_t n = 4096;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.params", {0}, n);
    run(std::vector<std::vector<double>>{ramp(512)}, 128); // settle
    CAudioProcessTerminalBase* smooth = module("smooth");
    ASSERT_NE(smooth, nullptr);
    ASSERT_EQ(smooth->groupCount(), 1);

    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.smooth.gain", 3.0);
    runBlock(in, 0, 128);
    ASSERT_EQ(smooth->fadingCount(), 1);
    // A second change while fading: no new fade now; the worker being faded out is kept aside.
    CAudioModule* fadingOut = smooth->group(0)->previous;
    setParam("plugin.modMain.smooth.gain", 5.0);
    runBlock(in, 128, 128);
    EXPECT_EQ(smooth->group(0)->restart, 1);
    EXPECT_EQ(smooth->group(0)->previous, fadingOut);
    for (size_t off = 256; off < n; off += 128)
        runBlock(in, off, 128);

    for (int32_t m = 0; m < N; m++) {
        const double want = 0.25 * in[0][size_t(m)] * faded(1.0, 3.0, m, N);
        ASSERT_NEAR(sink->out[0][size_t(m)], want, 1e-12) << m;
    }
    // At the end of the first fade a second one runs from 3 to 5.
    for (int32_t m = 0; m < N; m++) {
        const size_t i = size_t(N + m);
        const double want = 0.25 * in[0][i] * faded(3.0, 5.0, m, N);
        ASSERT_NEAR(sink->out[0][i], want, 1e-12) << m;
    }
    for (size_t i = 2 * N; i < n; i++)
        ASSERT_DOUBLE_EQ(sink->out[0][i], 0.25 * in[0][i] * 5.0) << i;
    // The restarted fade took the faded-out worker back from the spare list; now it is spare again.
    EXPECT_EQ(smooth->fadingCount(), 0);
    EXPECT_EQ(smooth->spareCount(), 1);
}

TEST_F(Terminal, NewWorkerWithMoreLatencyWaitsBeforeTheFade) {
    const int32_t N = 662;
    const size_t n = 2048;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.pdelay", {0}, n);
    run(std::vector<std::vector<double>>{ramp(256)}, 128);
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.pd.frames", 64.0);
    run(in, 128);
    CAudioProcessTerminalBase* pd = module("pd");
    // The old worker's output for the 64 frames of added latency, then the fade to the new one.
    for (size_t i = 0; i < 64; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i]) << i;
    for (int32_t m = 0; m < N; m++) {
        const size_t i = size_t(64 + m);
        const double c = 0.5 * std::cos(m * kPi / N);
        ASSERT_NEAR(sink->out[0][i], (0.5 - c) * in[0][i - 64] + (0.5 + c) * in[0][i], 1e-12) << m;
    }
    for (size_t i = 64 + N; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i - 64]) << i;
    EXPECT_EQ(pd->fadingCount(), 0);
    EXPECT_EQ(pd->m_outChannels[0].latency, 64);
}

TEST_F(Terminal, GroupsFollowTheInputChannelsAndReuseSpareWorkers) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    build("graphs.chain", {0, 0, 1}, n);
    run(in, 256);
    CAudioProcessTerminalBase* g1 = module("g1");
    ASSERT_EQ(g1->groupCount(), 3);
    EXPECT_EQ(g1->group(2)->worker->m_group, 1);
    CAudioModule* third = g1->group(2)->worker;

    // The source drops its third channel: its group goes, its worker waits in the spare list.
    const CAudioChannelInfo two[] = {{0, 0, 0}, {1, 0, 0}};
    source->setOutputChannels(two, 2);
    source->publishOutputs();
    sink->setup(zofra, 3, n);
    run(in, 256);
    ASSERT_EQ(g1->groupCount(), 2);
    EXPECT_EQ(g1->spareCount(), 1);
    EXPECT_EQ(g1->spare(0), third);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[1][i], in[1][i] * 6.0);

    // It comes back: the spare worker serves it again.
    const CAudioChannelInfo three[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
    source->setOutputChannels(three, 3);
    source->publishOutputs();
    sink->setup(zofra, 3, n);
    run(in, 256);
    ASSERT_EQ(g1->groupCount(), 3);
    EXPECT_EQ(g1->spareCount(), 0);
    EXPECT_EQ(g1->group(2)->worker, third);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[2][i], in[2][i] * 6.0);
}

// A terminal built ahead for a number of channels makes, while nothing processes, their workers and
// the group records that hold them; its first block with that many channels takes those and makes
// neither.
TEST_F(Terminal, FirstBlockTakesTheWorkersAndGroupRecordsMadeAhead) {
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    build("graphs.chain", {0, 0, 1}, n);
    main->prepareAhead(3);
    CAudioProcessTerminalBase* g1 = module("g1");
    ASSERT_NE(g1, nullptr);
    ASSERT_EQ(g1->spareCount(), 3);
    ASSERT_EQ(g1->spareGroupCount(), 3);
    std::set<const void*> workers, records;
    for (int32_t i = 0; i < 3; i++) {
        workers.insert(g1->spare(i));
        records.insert(g1->spareGroup(i));
    }
    run(in, 128);
    ASSERT_EQ(g1->groupCount(), 3);
    EXPECT_EQ(g1->spareCount(), 0);
    EXPECT_EQ(g1->spareGroupCount(), 0);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(workers.count(g1->group(i)->worker), 1u) << i;
        EXPECT_EQ(records.count(g1->group(i)), 1u) << i;
    }
    for (size_t c = 0; c < 3; c++)
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[c][i], in[c][i] * 6.0) << c << " " << i;
}

// A process is built with room in its change queue for a change of each parameter it listens to:
// the block that first brings them (its parameters' values, as a switch of programs brings a
// change of each) makes no room on the thread that processes.
TEST_F(Terminal, ChangeQueueHasRoomForTheFirstChangesFromItsBuild) {
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.params", {0}, n);
    main->prepareAhead(1);
    CAudioProcessTerminalBase* smooth = module("smooth");
    ASSERT_NE(smooth, nullptr);
    const int32_t room = smooth->m_changes.capacity();
    EXPECT_GE(room, 1);
    coll->dispatchChanges(env->m_runningTime);
    EXPECT_FALSE(smooth->m_changes.isEmpty());
    EXPECT_EQ(smooth->m_changes.capacity(), room);
    run(in, 128);
    EXPECT_EQ(smooth->m_changes.capacity(), room);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 0.25) << i;
}

// A worker gives back the buffers of whichever of its 16 outputs hold one, and keeps none.
TEST_F(Terminal, AWorkerGivesBackEveryOutputItHolds) {
    const std::vector<std::vector<int32_t>> cases{{0}, {1, 6, 15}, {3, 4, 5, 6, 7}, {12, 13, 14, 15}};
    for (const std::vector<int32_t>& held : cases) {
        CAudioModule w;
        w.m_context = zofra;
        std::set<ZOFRABufferHandle> taken;
        for (int32_t k : held) {
            w.m_channels[k].handle = zofra->newBuffer(64 * 8);
            taken.insert(w.m_channels[k].handle);
        }
        w.releaseOutputs();
        for (const CAudioChannelData& c : w.m_channels)
            EXPECT_EQ(c.handle, ZOFRA_NO_BUFFER);
        // The freed slots are the next ones handed out.
        std::set<ZOFRABufferHandle> again;
        for (size_t i = 0; i < held.size(); i++)
            again.insert(zofra->newBuffer(64 * 8));
        EXPECT_EQ(again, taken) << held.size() << " outputs";
        for (ZOFRABufferHandle h : again)
            zofra->releaseBuffer(h);
    }
}

TEST_F(Terminal, WholeModeRunsOneWorkerForAllChannels) {
    const size_t n = 300;
    std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
    build("graphs.whole", {0, 0, 1}, n);
    run(in, 100);
    CAudioProcessTerminalBase* w = module("w");
    ASSERT_EQ(w->groupCount(), 1);
    EXPECT_EQ(w->group(0)->worker->m_channelCount, 3);
    EXPECT_EQ(w->group(0)->worker->m_slotKey, -1);
    EXPECT_EQ(w->activeCount(), 1);
    for (size_t c = 0; c < 3; c++)
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[c][i], in[c][i] * 4.0);
}

TEST_F(Terminal, ModuleParameterTableAndLookups) {
    struct Log : CDebugLogHook {
        std::vector<std::string> lines;
        void onLogText(const CString& text) override { lines.push_back(str(text)); }
    } log;
    const size_t n = 256;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.params", {0}, n);
    run(in, 128);
    CAudioProcessTerminalBase* smooth = module("smooth");
    ASSERT_EQ(smooth->paramCount(), 1);
    EXPECT_EQ(smooth->m_params[0].smooth, 1);
    setDebugLogHook(&log);
    CAudioParamBinding* b = nullptr;
    smooth->regModuleParam(3, &b);
    setDebugLogHook(nullptr);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("regModuleParam error 3 plugin.modMain.smooth"), std::string::npos);
    smooth->regModuleParam(0, &b);
    EXPECT_EQ(b, smooth->m_params[0].binding);

    CAudioChannelData** slots[2] = {reinterpret_cast<CAudioChannelData**>(1), nullptr};
    const CAudioChannelInfo wanted[2] = {{0, 0, 0}, {1, 0, 0}};
    smooth->findLink(slots, wanted, 2, 5);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    smooth->findLink(slots, wanted, 1, 0);
    EXPECT_EQ(slots[0], &smooth->m_input->m_slots[0]);
}

TEST_F(Terminal, ChildWhoseBuildFailsIsLeftOut) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.broken", {0}, n);
    run(in, 128);
    auto* c = dynamic_cast<CAudioProcess*>(main);
    CAudioProcessEntry* needy = c->entry(CString("needy"));
    EXPECT_TRUE(needy->failed);
    EXPECT_EQ(needy->process, nullptr);
    ASSERT_EQ(c->sequenceList().count(), 2);
    // From the block after the failure on, g1 feeds g2 directly.
    for (size_t i = 128; i < n; i++)
        ASSERT_EQ(sink->out[0][i], in[0][i] * 6.0) << i;
}

} // namespace

} // namespace test_graph_terminal
