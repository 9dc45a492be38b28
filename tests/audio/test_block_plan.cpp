// The graph's side of the steady block's plan: changes taken ahead of a plan hold only where no
// part is left waiting once all are taken and the pool is as the plan left it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Audio/Graph/CAudioBlockPlan.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace test_block_plan {

using namespace mqd;

namespace {

// A part of a recorded plan whose changes are taken ahead of the plan; taking them may bring
// changes to another part (`wakes`), as an immediate change delivered while a part updates does,
// or take a record of the pool (`takesRecord`).
struct WaitingPart : CAudioPlanPart {
    int32_t planTakesChanges() const override { return waiting ? 2 : 1; }
    bool takePlanChanges() override {
        waiting = 0;
        if (wakes) wakes->waiting = 1;
        if (takesRecord && context) record = context->takeRecord(64);
        return true;
    }
    bool planChangesWaiting() const override { return waiting != 0; }
    bool planBlockFits() const override { return true; }
    void planBlockRan() override {}
    uint8_t waiting = 0;
    WaitingPart* wakes = nullptr;
    bool takesRecord = false;
    CZOFRAContext* context = nullptr;
    ZOFRABufferHandle record = ZOFRA_NO_BUFFER;
};

} // namespace

// A part that came to wait after the walk passed it (or before the first that waited) would run
// from the plan without its changes, and a record taken changes what the plan's calls name: the
// block then walks the graph instead (-1).
TEST(BlockPlan, ChangesTakenAheadHoldOnlyWhereNoPartIsLeftWaitingAndThePoolStands) {
    struct Case {
        const char* what;
        uint8_t waits[2]; // which parts wait when the block comes
        int wakes[2];     // which part each part's taking makes wait (-1: none)
        bool takesRecord; // the first part's taking takes a record
        int32_t expected;
    };
    for (const Case c : {Case{"each part takes its own", {1, 1}, {-1, -1}, false, 1},
                         Case{"the first makes the second wait", {1, 0}, {1, -1}, false, 1},
                         Case{"the second makes the first wait", {0, 1}, {-1, 0}, false, -1},
                         Case{"a part makes itself wait again", {1, 0}, {0, -1}, false, -1},
                         Case{"a part takes a record", {1, 0}, {-1, -1}, true, -1},
                         Case{"the changes reached no part of the plan", {0, 0}, {-1, -1}, false, 1}}) {
        SCOPED_TRACE(c.what);
        CZOFRAContext* context = CZOFRAContext::create();
        CAudioBlockPlan plan(context);
        WaitingPart parts[2];
        plan.start();
        for (WaitingPart& p : parts)
            plan.notePass(&p, &p.waiting, nullptr, nullptr, 0);
        ASSERT_TRUE(plan.finish());
        for (int i = 0; i < 2; i++) {
            parts[i].waiting = c.waits[i];
            parts[i].wakes = c.wakes[i] >= 0 ? &parts[c.wakes[i]] : nullptr;
            parts[i].context = context;
        }
        parts[0].takesRecord = c.takesRecord;
        EXPECT_EQ(plan.takeChangesAhead(), c.expected);
        if (parts[0].record != ZOFRA_NO_BUFFER) context->releaseBuffer(parts[0].record);
        CZOFRAContext::destroy(context);
    }
}

// A recording keeps the parts' time steps and takes them after the calls, as the graph does.
TEST(BlockPlan, TimeStepsRunAfterTheRecordedCalls) {
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    double time = 1.0;
    const double rate = 48000.0;
    WaitingPart part;
    plan.start();
    plan.notePass(&part, &part.waiting, &time, &rate, 480);
    ASSERT_TRUE(plan.finish());
    plan.run();
    plan.run();
    EXPECT_DOUBLE_EQ(time, 1.0 + 2 * (480 / 48000.0));
    // Outside a recording nothing is noted.
    plan.notePass(&part, &part.waiting, &time, &rate, 4800);
    plan.run();
    EXPECT_DOUBLE_EQ(time, 1.0 + 3 * (480 / 48000.0));
    CZOFRAContext::destroy(context);
}

// The plan gathers its time steps and moving parts when a recording finishes: every step is taken
// in the passes' order with the bits of frames / rate added one by one (two passes of one process
// add to one time, a pass without a time adds nothing, an odd step is left after the pairs, the
// rate is the one the recording ended with, also where it moved after the pass was noted, as a
// link update later in the walk moves it), only the parts noted as moving are asked whether their
// block fits and told that it ran, and a later recording's lists replace the earlier one's.
TEST(BlockPlan, TimeStepsAndMoversAreThoseOfTheLastRecording) {
    struct MovingPart : WaitingPart {
        bool planBlockFits() const override {
            asked++;
            return fits;
        }
        void planBlockRan() override { ran++; }
        mutable int asked = 0;
        int ran = 0;
        bool fits = true;
    };
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    double times[3] = {0.25, 1.0 / 3.0, 7.0};
    double rates[3] = {44100.0, 48000.0 * 3.0, 96000.0 / 7.0};
    MovingPart parts[4];
    struct Noted {
        int part, time, frames;
        bool moving;
    };
    const Noted noted[] = {
        {0, 0, 441, true}, {1, 1, 3000, false}, {0, 0, 37, true}, {2, -1, 64, true}, {3, 2, 513, false}};
    plan.start();
    for (const Noted& n : noted)
        plan.notePass(&parts[n.part], &parts[n.part].waiting, n.time >= 0 ? &times[n.time] : nullptr,
                      n.time >= 0 ? &rates[n.time] : nullptr, n.frames, n.moving);
    rates[0] = 32000.0;
    ASSERT_TRUE(plan.finish());
    double expected[3] = {times[0], times[1], times[2]};
    for (int block = 0; block < 4; block++) {
        for (const Noted& n : noted)
            if (n.time >= 0) expected[n.time] += n.frames / rates[n.time];
        plan.run();
    }
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(times[t], expected[t]) << t;
    // Parts 0 and 2 move (part 0 once, however many passes it ran); the others are never asked.
    EXPECT_TRUE(plan.moversFit());
    plan.moversRan();
    const int asked[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(parts[i].asked, asked[i]) << i;
        EXPECT_EQ(parts[i].ran, asked[i]) << i;
    }
    parts[2].fits = false;
    EXPECT_FALSE(plan.moversFit());
    // A recording with one still pass: nothing moves, and only its step is taken.
    plan.start();
    plan.notePass(&parts[1], &parts[1].waiting, &times[1], &rates[1], 48);
    ASSERT_TRUE(plan.finish());
    EXPECT_TRUE(plan.moversFit());
    const double before[3] = {times[0], times[1], times[2]};
    plan.run();
    EXPECT_EQ(times[0], before[0]);
    EXPECT_EQ(times[1], before[1] + 48 / rates[1]);
    EXPECT_EQ(times[2], before[2]);
    CZOFRAContext::destroy(context);
}

// A finished recording leaves its calls as they were recorded until the plan first runs: a walk
// whose plan never runs, the next block walking too, never joins them. The first run joins them
// (two calls of a kernel whose form runs them in turn stand as one entry), unless parts took
// changes ahead of it: that run runs the calls as recorded, and the next run joins them, whether
// or not it took changes. Every run gives the calls' results; a refused recording leaves nothing
// to join.
TEST(BlockPlan, ARecordingJoinsItsCallsForItsRunsOnly) {
    constexpr int32_t n = 64;
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    const ZOFRABufferHandle in = context->takeBuffer(n * 8), a = context->takeBuffer(n * 8),
                            b = context->takeBuffer(n * 8);
    WaitingPart part;
    double scale = 1.0;
    auto fill = [&] {
        scale = -1.5 * scale + 0.25;
        for (int32_t i = 0; i < n; i++)
            context->bufferSamples(in)[i] = scale * std::sin(0.3 * i);
    };
    auto expectResults = [&] {
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(context->bufferSamples(a)[i], std::fabs(scale * std::sin(0.3 * i))) << i;
            ASSERT_EQ(context->bufferSamples(b)[i], context->bufferSamples(a)[i]) << i;
        }
    };
    struct Case {
        const char* what;
        bool changesTaken[3]; // whether each of three runs took changes ahead of it
        int32_t entries[3];   // the plan's entries after each run
    };
    for (const Case& c : {Case{"a steady first run", {false, false, true}, {1, 1, 1}},
                          Case{"a first run that took changes", {true, false, false}, {2, 1, 1}},
                          Case{"runs that all took changes", {true, true, true}, {2, 1, 1}}}) {
        SCOPED_TRACE(c.what);
        fill();
        plan.start();
        plan.notePass(&part, &part.waiting, nullptr, nullptr, n);
        context->issueCall(&zofra::abs, n, a, in);
        context->issueCall(&zofra::abs, n, b, in);
        ASSERT_TRUE(plan.finish());
        EXPECT_EQ(context->m_planCallCount, 2);
        for (int run = 0; run < 3; run++) {
            fill();
            // Changes that a part takes ahead of the plan, as a block that brings them does.
            if (c.changesTaken[run]) {
                part.waiting = 1;
                EXPECT_EQ(plan.takeChangesAhead(), 1);
            }
            plan.run();
            EXPECT_EQ(context->m_planCallCount, c.entries[run]) << "run " << run;
            expectResults();
        }
    }
    plan.start();
    context->vetoPlan();
    EXPECT_FALSE(plan.finish());
    EXPECT_EQ(context->m_planJoinPending, 0);
    for (const ZOFRABufferHandle h : {in, a, b})
        context->releaseBuffer(h);
    CZOFRAContext::destroy(context);
}

// Times in the plan's slots and times in processes' own records, noted in one recording with
// steps that repeat and steps that differ, each step many times to one time: every run adds to
// each time its steps in the order noted, to the bit, whatever list holds them.
TEST(BlockPlan, TimesInSlotsAndOwnTimesStepAsNoted) {
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    WaitingPart part;
    double own[2] = {1.0 / 7.0, 3.0};
    double* slot[3];
    for (int32_t k = 0; k < 3; k++) {
        slot[k] = plan.slotTime(plan.takeSlot());
        *slot[k] = 0.1 * (k + 1);
    }
    const double rates[3] = {48000.0, 44100.0, 96000.0 * 3.0};
    struct Noted {
        double* time;
        int rate, frames;
    };
    const Noted noted[] = {{slot[0], 0, 64},  {&own[0], 0, 64},   {slot[1], 1, 64}, {slot[0], 2, 7},
                           {slot[2], 0, 64},  {&own[1], 1, 3},    {slot[0], 0, 64}, {slot[1], 2, 129},
                           {&own[0], 2, 129}, {slot[2], 1, 1000}, {slot[1], 0, 64}, {slot[0], 1, 64}};
    plan.start();
    for (const Noted& n : noted)
        plan.notePass(&part, &part.waiting, n.time, &rates[n.rate], n.frames);
    ASSERT_TRUE(plan.finish());
    double expected[5] = {*slot[0], *slot[1], *slot[2], own[0], own[1]};
    double* const at[5] = {slot[0], slot[1], slot[2], &own[0], &own[1]};
    for (int block = 0; block < 5; block++) {
        for (const Noted& n : noted)
            for (int t = 0; t < 5; t++)
                if (at[t] == n.time) expected[t] += n.frames / rates[n.rate];
        plan.run();
        for (int t = 0; t < 5; t++)
            ASSERT_EQ(*at[t], expected[t]) << "time " << t << ", block " << block;
    }
    CZOFRAContext::destroy(context);
}

// The plan's dense slots of waiting flags and running times are given once each and then none
// (the process keeps its own); a slot given back is given again, clear; an index that is no
// slot's is left.
TEST(BlockPlan, SlotsAreGivenOnceEachAndAgainOnceGivenBack) {
    CAudioBlockPlan plan;
    std::set<int32_t> given;
    for (int32_t i = 0; i < CAudioBlockPlan::kSlots; i++) {
        const int32_t slot = plan.takeSlot();
        ASSERT_EQ(slot, i) << "the lowest free slot first";
        EXPECT_TRUE(given.insert(slot).second);
        *plan.slotFlag(slot) = 1;
        *plan.slotTime(slot) = 2.5;
    }
    EXPECT_EQ(plan.takeSlot(), -1);
    // Dense: one array each.
    EXPECT_EQ(plan.slotFlag(CAudioBlockPlan::kSlots - 1) - plan.slotFlag(0), CAudioBlockPlan::kSlots - 1);
    EXPECT_EQ(plan.slotTime(CAudioBlockPlan::kSlots - 1) - plan.slotTime(0), CAudioBlockPlan::kSlots - 1);
    for (const int32_t none : {-1, CAudioBlockPlan::kSlots})
        plan.releaseSlot(none);
    EXPECT_EQ(plan.freeSlots(), 0);
    plan.releaseSlot(5);
    EXPECT_EQ(*plan.slotFlag(5), 0);
    EXPECT_EQ(plan.freeSlots(), 1);
    EXPECT_EQ(plan.takeSlot(), 5);
    EXPECT_EQ(*plan.slotFlag(5), 0);
    EXPECT_EQ(*plan.slotTime(5), 0.0);
    EXPECT_EQ(plan.takeSlot(), -1);
}

} // namespace test_block_plan
