// The graph's side of the steady block's plan: changes taken ahead of a plan hold only where no
// part is left waiting once all are taken and the pool is as the plan left it.
#include <gtest/gtest.h>

#include "Audio/Graph/CAudioBlockPlan.h"
#include "kernels/CZOFRAContext.h"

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

// A step is kept as its quotient at the recorded rate, and the sum it makes is the graph's bit for
// bit; a rate that moved under a kept plan is divided by again. Two passes of one part step twice.
TEST(BlockPlan, TimeStepsAddWhatTheGraphAddsAtTheRateTheyFind) {
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    double time = 0.1, walked = 0.1;
    double rate = 44100.0;
    WaitingPart part;
    plan.start();
    plan.notePass(&part, &part.waiting, &time, &rate, 64);
    plan.notePass(&part, &part.waiting, &time, &rate, 37);
    ASSERT_TRUE(plan.finish());
    for (int b = 0; b < 1000; b++) {
        plan.run();
        walked += 64 / rate;
        walked += 37 / rate;
    }
    EXPECT_EQ(time, walked);
    rate = 96000.0;
    plan.run();
    walked += 64 / rate;
    walked += 37 / rate;
    EXPECT_EQ(time, walked);
    CZOFRAContext::destroy(context);
}

namespace {

// A part whose counts move from block to block while the plan keeps its calls.
struct MovingPart : WaitingPart {
    bool planBlockFits() const override { return fits; }
    void planBlockRan() override { ran++; }
    bool fits = true;
    int ran = 0;
};

} // namespace

// Only the parts noted as moving are asked whether their next block is the planned one and told
// that it ran, once a block however many passes they have; a plan fits only while all of them do.
TEST(BlockPlan, MovingPartsAreAskedAndToldOnceABlock) {
    CZOFRAContext* context = CZOFRAContext::create();
    CAudioBlockPlan plan(context);
    MovingPart still, moving, other;
    plan.start();
    plan.notePass(&still, &still.waiting, nullptr, nullptr, 0);
    plan.notePass(&moving, &moving.waiting, nullptr, nullptr, 0, true);
    plan.notePass(&moving, &moving.waiting, nullptr, nullptr, 0, true);
    plan.notePass(&other, &other.waiting, nullptr, nullptr, 0, true);
    ASSERT_TRUE(plan.finish());
    still.fits = false; // not moving: never asked
    EXPECT_TRUE(plan.moversFit());
    plan.moversRan();
    EXPECT_EQ(still.ran, 0);
    EXPECT_EQ(moving.ran, 1);
    EXPECT_EQ(other.ran, 1);
    other.fits = false;
    EXPECT_FALSE(plan.moversFit());
    // A new recording forgets the last one's moving parts.
    plan.start();
    plan.notePass(&still, &still.waiting, nullptr, nullptr, 0);
    ASSERT_TRUE(plan.finish());
    EXPECT_TRUE(plan.moversFit());
    plan.moversRan();
    EXPECT_EQ(moving.ran, 1);
    CZOFRAContext::destroy(context);
}

} // namespace test_block_plan
