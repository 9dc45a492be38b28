// Steady state of a running graph allocates nothing, and a change of settings on a thread that
// processes audio takes nothing from the C heap: every heap request of the process (the C heap, and
// with it the framework's block allocator and operator new) is counted while blocks run, and so
// are releases to the C heap where a test asks for them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "Audio/Params/CAudioParamLock.h"
#include "Core/CBlockAllocator.h"
#include "GraphTestSupport.h"
#include "InterfaceFixture.h"
#include "tools/common/HeapEntries.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

} // namespace

// Every heap request counts, failed or not; a release only where it gives a block back.
void heapentries::allocated(const char*, const volatile void*) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void heapentries::released(const volatile void* p) {
    if (p && g_counting.load(std::memory_order_relaxed)) g_releases.fetch_add(1, std::memory_order_relaxed);
}

using namespace mqd;
using namespace mqdtest;

namespace {

class GraphAlloc : public GraphTree {
protected:
    void SetUp() override {
        heapentries::installHooks();
        // The allocator's reserve for threads that process audio, made off such a thread.
        CBlockAllocator::keepRealtimeReserve(uint64_t(16) << 20, uint64_t(1) << 20);
        // Every small block from the C heap, so that the count sees it.
        pooling = CBlockAllocator::pooling();
        CBlockAllocator::setPooling(false);
        GraphTree::SetUp();
        load("graph_basic");
    }
    void TearDown() override {
        GraphTree::TearDown();
        CBlockAllocator::setPooling(pooling);
    }
    // Runs blocks [from, to) of `block` frames, on a thread marked as one that processes audio
    // when `realtime`, and returns the heap requests they made; `change` runs before each block,
    // uncounted and unmarked (the changes a host or editor makes between blocks).
    template <typename Change>
    long countBlocks(const std::vector<std::vector<double>>& in, size_t from, size_t to, int32_t block,
                     bool realtime, Change change) {
        long counted = 0;
        const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
        for (size_t b = from; b < to; b++) {
            change(b);
            g_allocations = 0;
            CBlockAllocator::setRealtimeThread(realtime);
            g_counting = true;
            runBlock(in, b * size_t(block), block);
            g_counting = false;
            CBlockAllocator::setRealtimeThread(false);
            counted += g_allocations.load();
        }
        EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
        return counted;
    }
    // What the changes make comes from the C heap on another thread (the count shows that they
    // make something), from the allocator's reserve on an audio thread.
    static void expectAudioThreadTakesNothingFromTheHeap(bool realtime, long counted) {
        if (realtime)
            EXPECT_EQ(counted, 0);
        else
            EXPECT_GT(counted, 0);
    }
    bool pooling = false;
};

TEST_F(GraphAlloc, CounterSeesHeapRequests) {
    g_allocations = 0;
    g_counting = true;
    void* p = CBlockAllocator::allocate(40);
    auto* q = new std::vector<int>(3);
    g_counting = false;
    CBlockAllocator::free(p);
    delete q;
    EXPECT_GE(g_allocations.load(), 3);
}

TEST_F(GraphAlloc, SteadyBlocksAllocateNothing) {
    for (const char* graphName : {"graphs.latency", "graphs.sum", "graphs.bypass"}) {
        TearDown();
        SetUp();
        const size_t blocks = 60;
        const int32_t block = 256;
        const size_t n = blocks * size_t(block);
        std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5)};
        build(graphName, {0, 0}, n);
        sink->blocks.reserve(n);
        // Warm-up: links, queues, workers, bypass lines and pooled buffers come into being.
        for (size_t b = 0; b < 10; b++)
            runBlock(in, b * size_t(block), block);
        g_allocations = 0;
        g_counting = true;
        for (size_t b = 10; b < blocks; b++)
            runBlock(in, b * size_t(block), block);
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << graphName;
        EXPECT_EQ(sink->written[0], n) << graphName;
    }
}

} // namespace

namespace {

// A smooth parameter hands the group to a fresh worker and cross-fades, and every change starts
// another fade: the first fade makes its worker, its timed flag and the fade's buffers.
TEST_F(GraphAlloc, CrossFadesOnAnAudioThreadTakeNothingFromTheHeap) {
    for (bool realtime : {false, true}) {
        TearDown();
        SetUp();
        const int32_t block = 64;
        const size_t n = 64 * size_t(block);
        std::vector<std::vector<double>> in{ramp(n)};
        build("graphs.params", {0}, n);
        sink->blocks.reserve(n);
        for (size_t b = 0; b < 4; b++)
            runBlock(in, b * size_t(block), block);
        // A new value every few blocks, also while the previous fade still runs.
        const long counted = countBlocks(in, 4, 64, block, realtime, [&](size_t b) {
            if (b % 6 == 4) setParam("plugin.modMain.smooth.gain", 1.0 + double(b % 5));
        });
        expectAudioThreadTakesNothingFromTheHeap(realtime, counted);
        EXPECT_EQ(sink->written[0], n);
    }
}

} // namespace

namespace {

// A bypass state switched back and forth takes a child out of the chain and puts it back: the
// child that no link took in at first is built when it first takes part, a child taken out waits
// parked, and the wiring records come from the pool; the output is what the wiring asks for.
TEST_F(GraphAlloc, RewiringOnAnAudioThreadTakesNothingFromTheHeap) {
    for (bool realtime : {false, true}) {
        TearDown();
        SetUp();
        const int32_t block = 64;
        const size_t n = 48 * size_t(block);
        std::vector<std::vector<double>> in{ramp(n)};
        build("graphs.bypass", {0}, n);
        sink->blocks.reserve(n);
        for (size_t b = 0; b < 4; b++)
            runBlock(in, b * size_t(block), block);
        // g2 out and back in every few blocks, and the side branch in and out.
        const long counted = countBlocks(in, 4, 48, block, realtime, [&](size_t b) {
            if (b % 8 == 4) setParam("plugin.modMain.byp", (b / 8) % 2 ? 0.0 : 1.0);
            if (b % 8 == 6) setParam("plugin.modMain.side-off", (b / 8) % 2 ? 1.0 : 0.0);
        });
        expectAudioThreadTakesNothingFromTheHeap(realtime, counted);
        // The last switch (block 44) put g2 back: factors 2 and 3 from the block after it on.
        const size_t last = size_t(44 + 1) * size_t(block);
        for (size_t i = last; i < n; i++)
            ASSERT_EQ(sink->out[0][i], in[0][i] * 6.0) << realtime << " " << i;
    }
}

} // namespace

namespace {

// The stack's chains follow the count parameter per group: copies are built when a count first
// needs them and copies taken out wait parked; every chain multiplies by the gains of its copies.
TEST_F(GraphAlloc, StackChangesOnAnAudioThreadTakeNothingFromTheHeap) {
    for (bool realtime : {false, true}) {
        TearDown();
        SetUp();
        load("graph_stack");
        const int32_t block = 64;
        const size_t n = 40 * size_t(block);
        std::vector<std::vector<double>> in{ramp(n), ramp(n, 0.5), ramp(n, 0.25)};
        build("stackgraphs.stacked", {0, 0, 1}, n);
        sink->blocks.reserve(n);
        // Both groups hold a value of their own from the start, as an instance's parameters do.
        for (size_t b = 0; b < 4; b++) {
            if (b < 2) {
                setParam("plugin.modMain.count", 3.0, 0);
                setParam("plugin.modMain.count", 3.0, 1);
            }
            runBlock(in, b * size_t(block), block);
        }
        const double counts[] = {5.0, 1.0, 2.0, 4.0, 3.0};
        const long counted = countBlocks(in, 4, 40, block, realtime, [&](size_t b) {
            if (b % 6 != 4) return;
            const double count = counts[(b / 6) % 5];
            setParam("plugin.modMain.count", count, 0);
            setParam("plugin.modMain.count", 6.0 - count, 1);
        });
        expectAudioThreadTakesNothingFromTheHeap(realtime, counted);
        // The last change (block 34): 5 copies in group 0 (2, 3, 5 and the first gain again for
        // the copies beyond the default row), 1 in group 1.
        for (size_t i = size_t(35 * block); i < n; i++) {
            ASSERT_DOUBLE_EQ(sink->out[0][i], in[0][i] * 120.0) << realtime << " " << i;
            ASSERT_DOUBLE_EQ(sink->out[2][i], in[2][i] * 2.0) << realtime << " " << i;
        }
    }
}

} // namespace

namespace {

struct RecordingTarget : CAudioParamDeferredTarget {
    std::vector<std::pair<uint32_t, double>> calls;
    void notifyDeferred(uint32_t index, double value) override { calls.emplace_back(index, value); }
};

// A host's parameter change defers its calls (the host's automation, a name update) to the moment
// the parameter's lock is left. Hosts make such changes on their audio thread too: the calls of
// a change are kept in the lock record itself, so deferring makes nothing; nested levels defer
// into the outermost record, and the calls run in order once it leaves the lock.
TEST_F(GraphAlloc, DeferredCallsOfAParameterLockAllocateNothing) {
    RecordingTarget target;
    target.calls.reserve(8);
    platform::Lock mutex;
    g_allocations = 0;
    g_counting = true;
    {
        CAudioParamLock outer;
        outer.enter(mutex, nullptr);
        outer.defer(&target, 3, 0.25);
        {
            CAudioParamLock nested;
            nested.enter(mutex, &outer);
            nested.defer(&target, 7, 0.5);
            nested.release();
        }
        outer.defer(&target, 3, 0.75);
        EXPECT_TRUE(target.calls.empty());
        outer.release();
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    const std::vector<std::pair<uint32_t, double>> expected = {{3, 0.25}, {7, 0.5}, {3, 0.75}};
    EXPECT_EQ(target.calls, expected);
}

} // namespace

namespace {

// An instance exports a channel group's meters through an export slot (here slot 2 for group 0)
// while an editor of another instance listens to one of its items now and then: the writer's
// audio thread takes the listener changes that editor left in the slot, keeps the slot's listener
// counts and switches the meter, without a call to the C heap, neither to take nor to give back.
class ExportSlotAlloc : public InterfaceTree {
protected:
    void SetUp() override {
        heapentries::installHooks();
        CBlockAllocator::keepRealtimeReserve(uint64_t(16) << 20, uint64_t(1) << 20);
        CAudioVizSlotManager::destroyShared();
        InterfaceTree::SetUp();
        CObject* vx = nullptr;
        ASSERT_EQ(makeChild(audio, "core:object", "vx", {}, &vx), nullptr);
        ASSERT_EQ(message(makeChild(vx, "audio:param", "export-slot", numericDef("0", {}))), "");
        CObject* node = nullptr;
        ASSERT_EQ(makeChild(root, "core:object", "writer", {}, &node), nullptr);
        CAudioEnv* writerEnv = nullptr;
        ASSERT_EQ(message(makeChild(node, "audio:audio-env", "env", {}, &writerEnv)), "");
        ASSERT_EQ(message(makeChild(node, "audio:param-collector", "param-collector", {{"env", "^env"}},
                                    &writerParams)),
                  "");
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin.modMain"), CString("audio.vx")});
        ASSERT_TRUE(
            defineByRemap(writerParams->getParam(CString("plugin.modMain.export-slot")), pairs, nullptr, {}));
        ASSERT_EQ(message(makeChild(node, "audio:viz-collector", "viz-collector",
                                    {{"env", "^env"},
                                     {"param-collector", "^param-collector"},
                                     {"export-slot-param", "plugin.modMain.export-slot"}},
                                    &writer)),
                  "");
    }
    void TearDown() override {
        InterfaceTree::TearDown();
        CAudioVizSlotManager::destroyShared();
    }
    void exportGroup0To(double slotNumber) {
        CAudioParam* q = writerParams->getParam(CString("plugin.modMain.export-slot"));
        CAudioParamChange c;
        c.group = 0;
        c.elementCount = 1;
        c.format = q->values().format();
        c.values = &slotNumber;
        q->setValues(c, nullptr, {});
    }
    // The writer's block on a thread marked as one that processes audio; adds its heap calls.
    void countedBlock(long& calls) {
        g_allocations = 0;
        g_releases = 0;
        CBlockAllocator::setRealtimeThread(true);
        g_counting = true;
        writer->processBlock();
        g_counting = false;
        CBlockAllocator::setRealtimeThread(false);
        calls += g_allocations.load() + g_releases.load();
    }
    CAudioParamCollector* writerParams = nullptr;
    CAudioVizCollector* writer = nullptr;
};

TEST_F(ExportSlotAlloc, ListenerChangesOnTheWritersAudioThreadTakeNothingFromTheHeap) {
    exportGroup0To(3.0);
    writer->processBlock();
    ASSERT_TRUE(writer->isGroupBound(0));
    CAudioVizSlotManager* slots = writer->slotManager();
    ASSERT_NE(slots, nullptr);
    const CString name("modGRMeter");
    CAudioVizItem* item = writer->registerVizItem(name);
    // The first listener makes the item's enable parameter and the slot's counts.
    slots->addSlotListener(2, name);
    writer->processBlock();
    slots->removeSlotListener(2, name);
    writer->processBlock();
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    long calls = 0;
    for (int round = 0; round < 16; round++) {
        // The listening editor's thread, between the writer's blocks.
        slots->addSlotListener(2, name);
        if (round % 4 == 3) slots->addSlotListener(2, name);
        countedBlock(calls);
        EXPECT_EQ(item->exportListenerTotal, round % 4 == 3 ? 2 : 1) << round;
        EXPECT_EQ(item->listenerCount, round % 4 == 3 ? 2 : 1) << round;
        slots->removeSlotListener(2, name);
        if (round % 4 == 3) slots->removeSlotListener(2, name);
        countedBlock(calls);
        EXPECT_EQ(item->exportListenerTotal, 0) << round;
        EXPECT_EQ(item->listenerCount, 0) << round;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
}

} // namespace
