// The processing call under a host's other threads: it never waits for them and takes nothing
// from the C heap, neither to allocate nor to free. Heap calls are counted on the audio thread
// alone, inside each processing call, through the sanitizer's allocation hooks (or, without a
// sanitizer, the C heap's entries that tools/common/HeapEntries.h provides).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

#include "Core/Application.h"
#include "Core/CBlockAllocator.h"
#include "EditorPairSupport.h"
#include "HangGuard.h"
#include "Audio/Env/CAudioEnv.h"
#include "VstHostSupport.h"
#include "tools/common/HeapEntries.h"

namespace wrapper_realtime {

// Heap calls (allocations and frees) of the threads that count, from when they switched it on.
thread_local bool tCounting = false;
std::atomic<long> gHeapCalls{0};

void noteHeapCall(const volatile void* p) {
    if (tCounting && p) gHeapCalls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace wrapper_realtime

void heapentries::allocated(const char*, const volatile void* p) {
    wrapper_realtime::noteHeapCall(p);
}
void heapentries::released(const volatile void* p) {
    wrapper_realtime::noteHeapCall(p);
}

namespace wrapper_realtime {

using namespace vsttest;

// One processing call that counts the heap calls it makes on this thread; returns them.
long countedProcess(AEffect* e, float** in, float** out, VstInt32 frames) {
    const long before = gHeapCalls.load();
    tCounting = true;
    e->processReplacing(e, in, out, frames);
    tCounting = false;
    return gHeapCalls.load() - before;
}

CAudioWrapperVST* wrapperOf(AEffect* e) {
    return static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(e->object));
}

// An instance made as VSTPluginMain makes it, with application data of its own, resumed at 48 kHz
// in blocks of kFrames; it is suspended and closed, and the application shut down, after the test.
class WrapperRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
        ASSERT_NE(e, nullptr);
        resume(e, 48000.0f, kFrames);
    }
    void TearDown() override {
        if (e != nullptr) {
            call(e, effMainsChanged, 0, 0);
            call(e, effClose);
        }
        mqd::appShutdown();
    }
    static constexpr VstInt32 kFrames = 64;
    TempAppData appData;
    AEffect* e = nullptr;
};

// A host automates every parameter from its own thread, as fast as it can, while the audio thread
// processes: the changes (and the records that carry them, made on the host's thread) reach the
// audio thread and go away again without one heap call there.
TEST_F(WrapperRealtime, HostThreadAutomationTakesAndFreesNothingOnTheAudioThread) {
    heapentries::installHooks();
    Block block(e, kFrames);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread host([&] {
        for (int round = 0; !stop.load(); round++) {
            // Every parameter but the oversampling (whose parts are another matter).
            for (VstInt32 i = 0; i < e->numParams; i++)
                if (i != 1) e->setParameter(e, i, float((round * 7 + i) % 11) / 10.0f);
            rounds++;
        }
    });
    // Warm-up: the parts the first values of each setting need.
    for (int b = 0; b < 64; b++)
        block.process(e);
    ASSERT_TRUE(hangguard::waitUntil("the host's first rounds of automation", [&] { return rounds.load() >= 4; }));
    long heapCalls = 0;
    const int roundsBefore = rounds.load();
    for (int b = 0; b < 400 || rounds.load() < roundsBefore + 20; b++)
        heapCalls += countedProcess(e, block.inPtr.data(), block.outPtr.data(), kFrames);
    stop = true;
    host.join();
    EXPECT_EQ(heapCalls, 0);
}

// While a host thread holds the lock under which it queues changes (it may be allocating there),
// a processing call still runs to its end; the change it was queuing comes with a later block.
TEST_F(WrapperRealtime, ProcessingDoesNotWaitForAHostThreadQueuingChanges) {
    Block block(e, kFrames);
    block.process(e);
    e->setParameter(e, 8, 0.3f);
    mqd::CAudioEnv* env = wrapperOf(e)->audioEnv();
    ASSERT_NE(env, nullptr);
    std::atomic<int> processed{0};
    env->m_lock.lock();
    std::thread audio([&] {
        for (int b = 0; b < 4; b++) {
            block.process(e);
            processed++;
        }
    });
    const bool ran = hangguard::waitUntil("blocks processed while a host thread holds the change lock",
                                          [&] { return processed.load() == 4; });
    env->m_lock.unlock();
    audio.join();
    EXPECT_TRUE(ran);
}

// The reserve for audio threads gives a burst of memory ahead when an instance starts beside
// another that processes (a session opening starts many at once), not when one starts alone: a
// lone instance's memory at rest stays the base part given ahead.
TEST_F(WrapperRealtime, OnlyAnInstanceStartingBesideAnotherRaisesTheReservesBurst) {
    call(e, effMainsChanged, 0, 0);
    mqd::CBlockAllocator::endReserveBurst();
    resume(e, 48000.0f, kFrames);
    EXPECT_EQ(mqd::CBlockAllocator::realtimeReserveBurst(), 0u) << "one instance starting alone";

    AEffect* second = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(second, nullptr);
    const uint64_t rounds = mqd::CBlockAllocator::reserveKeeperRounds();
    resume(second, 48000.0f, kFrames);
    const uint64_t burst = mqd::CBlockAllocator::realtimeReserveBurst();
    // The helper ends a burst after two quiet rounds of its own; only then may it be gone already.
    if (mqd::CBlockAllocator::reserveKeeperRounds() < rounds + 2)
        EXPECT_GT(burst, 0u) << "an instance starting beside one that processes";
    call(second, effMainsChanged, 0, 0);
    call(second, effClose);
}

// An editor's interface client listens to a meter: the meter's readings are handed to the
// visualisation collector on the audio thread and taken by the editor between blocks; the
// collector keeps its map of readings between deliveries, so no delivery calls the heap.
class VizRealtime : public editorpair::EditorPair {};

TEST_F(VizRealtime, DeliveriesToAListeningEditorTakeNothingFromTheHeap) {
    heapentries::installHooks();
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 64);
    call(effMainsChanged, 0, 1);
    idle();
    client->listenViz(-1, mqd::CString("plugin.modMain.modMeterOut"));
    Block block(effect, 64);
    for (auto& c : block.in)
        std::fill(c.begin(), c.end(), 0.25f);
    long heapCalls = 0;
    for (int b = 0; b < 400; b++) {
        const long n = countedProcess(effect, block.inPtr.data(), block.outPtr.data(), 64);
        // The first deliveries make the collector's map and its items; from then on nothing.
        if (b >= 40) heapCalls += n;
        if (b % 8 == 7) {
            client->requestVizData();
            idle();
        }
    }
    EXPECT_EQ(heapCalls, 0);
}

} // namespace wrapper_realtime
