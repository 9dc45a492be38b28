// The processing call under a host's other threads: it never waits for them and takes nothing
// from the C heap, neither to allocate nor to free. Heap calls are counted on the audio thread
// alone, inside each processing call, through the sanitizer's allocation hooks (or, without a
// sanitizer, the C heap's entries that tools/common/HeapEntries.h provides).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Audio/CAudioWorker.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamRegistry.h"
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

// Runs `calls` on an audio thread after a few blocks, with the worker held meanwhile (so that what
// they hand over waits together), counting the C heap calls they make into `heapCalls` where one
// is given; then lets the worker do what they handed over.
void handOverWithTheWorkerHeld(AEffect* e, Block& block, const std::function<void()>& calls,
                               long* heapCalls = nullptr) {
    std::thread audio([&] {
        for (int b = 0; b < 4; b++)
            block.process(e);
        mqd::CAudioWorker::stop();
        const long before = gHeapCalls.load();
        tCounting = heapCalls != nullptr;
        calls();
        tCounting = false;
        if (heapCalls) *heapCalls = gHeapCalls.load() - before;
        for (int b = 0; b < 4; b++)
            block.process(e);
    });
    audio.join();
    CAudioWrapperVST* w = wrapperOf(e);
    EXPECT_TRUE(w->hasHandovers());
    mqd::CAudioWorker::attach(w);
    vsttest::waitForHandovers(e);
}

// An instance made as VSTPluginMain makes it, with application data of its own, resumed at 48 kHz
// in blocks of kFrames; it is suspended and closed, and the application shut down, after the test.
class WrapperRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own thread starts each test as a host thread: a thread that processed once
        // stays marked as an audio thread, and some tests here process on this one.
        mqd::CBlockAllocator::setRealtimeThread(false);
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
    ASSERT_TRUE(
        hangguard::waitUntil("the host's first rounds of automation", [&] { return rounds.load() >= 4; }));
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
    // The keeper (the library's worker) ends a burst after two quiet rounds of its own; only then
    // may it be gone already.
    if (mqd::CBlockAllocator::reserveKeeperRounds() < rounds + 2)
        EXPECT_GT(burst, 0u) << "an instance starting beside one that processes";
    call(second, effMainsChanged, 0, 0);
    call(second, effClose);
}

// --- What the host asks for on its audio thread between blocks ------------------------------------

// The host values of every parameter, as the host reads them.
std::vector<float> hostValues(AEffect* e) {
    std::vector<float> v;
    for (VstInt32 i = 0; i < e->numParams; i++)
        v.push_back(e->getParameter(e, i));
    return v;
}

// A parameter whose host value differs in the two sets, from `from` on; -1 for none.
VstInt32 differingParam(const std::vector<float>& a, const std::vector<float>& b, VstInt32 from = 0) {
    for (VstInt32 i = from; i < VstInt32(a.size()); i++)
        if (a[size_t(i)] != b[size_t(i)] && i != 1) return i; // not the oversampling
    return -1;
}

// A program switch, a parameter value and a chunk that the host makes on its audio thread between
// blocks (hosts that apply MIDI program changes there) only hand their values over: while this
// thread holds every lock that loading them takes (the registry's, the environment's under which
// changes are queued, the parameter's own), the calls return, calling the C heap not once, and
// nothing has loaded; the host reads the new program and value at once. Then the worker loads
// them in the host's order: the program, the value, the chunk (program 2's values in program 1).
TEST_F(WrapperRealtime, ProgramChunkAndParameterOnTheAudioThreadReturnBeforeTheirValuesLoad) {
    heapentries::installHooks();
    CAudioWrapperVST* w = wrapperOf(e);
    ASSERT_GE(e->numPrograms, 3);
    // Program 2's state as a preset chunk, and the host values of programs 0 and 2 (this thread is
    // a host thread so far).
    call(e, effSetProgram, 0, 2);
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 1, 0, &data);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    const std::vector<float> program2 = hostValues(e);
    call(e, effSetProgram, 0, 0);
    const std::vector<float> program0 = hostValues(e);
    const VstInt32 param = differingParam(program0, program2);
    ASSERT_GE(param, 0);
    const float value = program0[size_t(param)] == 0.3f ? 0.7f : 0.3f;
    mqd::CAudioParam* own = w->m_extParamList->entry(param)->param();
    ASSERT_NE(own, nullptr);

    Block block(e, kFrames);
    std::atomic<int> stage{0};
    long heapCalls = -1;
    VstIntPtr programRead = -1, chunkTaken = -1;
    float valueRead = -1.0f;
    std::thread audio([&] {
        for (int b = 0; b < 8; b++)
            block.process(e);
        stage = 1;
        while (stage.load() < 2)
            std::this_thread::yield();
        const long before = gHeapCalls.load();
        tCounting = true;
        call(e, effSetProgram, 0, 1);
        programRead = call(e, effGetProgram);
        e->setParameter(e, param, value);
        valueRead = e->getParameter(e, param);
        chunkTaken = call(e, effSetChunk, 1, size, chunk.data());
        tCounting = false;
        heapCalls = gHeapCalls.load() - before;
        stage = 3;
        while (stage.load() < 4)
            block.process(e);
    });
    EXPECT_TRUE(hangguard::waitUntil("the audio thread's first blocks", [&] { return stage.load() == 1; }));
    w->m_registry->lockRegistry();
    w->audioEnv()->m_lock.lock();
    own->lock().lock();
    stage = 2;
    const bool returned = hangguard::waitUntil("the audio thread's calls returning while the locks are held",
                                               [&] { return stage.load() == 3; });
    const int32_t loadedMeanwhile = w->m_registry->getCurrentProgram();
    own->lock().unlock();
    w->audioEnv()->m_lock.unlock();
    w->m_registry->unlockRegistry();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(hangguard::waitUntil("the audio thread's calls", [&] { return stage.load() == 3; }));
    EXPECT_EQ(loadedMeanwhile, 0) << "the program loaded before its call returned";
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(programRead, 1);
    EXPECT_EQ(valueRead, value);
    EXPECT_EQ(chunkTaken, 1);
    EXPECT_TRUE(hangguard::waitUntil("the values loaded in the host's order", [&] {
        return w->m_registry->getCurrentProgram() == 1 && hostValues(e) == program2;
    }));
    stage = 4;
    audio.join();
    EXPECT_EQ(call(e, effGetProgram), 1);
}

// Hand-overs are done in the host's order: a value set after a program is that parameter's value in
// the new program. A later program replaces one still waiting, and the values set after that one
// with it: the replaced program never loads, so nothing is stored into it. (The worker is held
// while the audio thread makes its calls, so that they all wait together.)
TEST_F(WrapperRealtime, AudioThreadHandOversAreDoneInTheHostsOrderAndALaterProgramReplacesAWaitingOne) {
    ASSERT_GE(e->numPrograms, 3);
    std::vector<float> programs[3];
    for (VstInt32 p : {2, 1, 0}) {
        call(e, effSetProgram, 0, p);
        programs[p] = hostValues(e);
    }
    // A level or time (from Drive on), set far from program 1's value; what the host reads back is
    // that value within the parameter's own steps.
    const VstInt32 param = differingParam(programs[0], programs[1], 4);
    ASSERT_GE(param, 0);
    const VstInt32 other = param + 1 < e->numParams ? param + 1 : 4;
    const float value = programs[1][size_t(param)] < 0.5f ? 0.9f : 0.1f;
    Block block(e, kFrames);
    auto onTheAudioThread = [&](const std::function<void()>& calls) {
        handOverWithTheWorkerHeld(e, block, calls);
    };
    onTheAudioThread([&] {
        call(e, effSetProgram, 0, 1);
        e->setParameter(e, param, value);
    });
    std::vector<float> expected = programs[1];
    EXPECT_EQ(call(e, effGetProgram), 1);
    std::vector<float> got = hostValues(e);
    EXPECT_NEAR(got[size_t(param)], value, 0.02f) << "the value set after the program";
    expected[size_t(param)] = got[size_t(param)];
    EXPECT_EQ(got, expected);

    onTheAudioThread([&] {
        call(e, effSetProgram, 0, 0);
        e->setParameter(e, other, 0.9f);
        call(e, effSetProgram, 0, 2);
    });
    EXPECT_EQ(call(e, effGetProgram), 2);
    EXPECT_EQ(hostValues(e), programs[2]);
    // Program 1 kept what was set in it; program 0, replaced, was never loaded nor stored into.
    call(e, effSetProgram, 0, 1);
    EXPECT_EQ(hostValues(e), expected);
    call(e, effSetProgram, 0, 0);
    EXPECT_EQ(hostValues(e), programs[0]);
}

// A parameter's values set on the audio thread again and again, more than one of them waiting for
// the worker at a time, are done in the host's order around a program between them, with no call
// to the C heap; once done, the parameter's own record serves the next value as the first.
TEST_F(WrapperRealtime, AParametersValuesHandedOverBeforeTheWorkerDidTheFirstAreDoneInOrder) {
    ASSERT_GE(e->numPrograms, 2);
    std::vector<float> programs[2];
    for (VstInt32 p : {1, 0}) {
        call(e, effSetProgram, 0, p);
        programs[p] = hostValues(e);
    }
    const VstInt32 param = differingParam(programs[0], programs[1], 4);
    ASSERT_GE(param, 0);
    const float far = programs[1][size_t(param)] < 0.5f ? 0.9f : 0.1f;
    Block block(e, kFrames);
    long heapCalls = -1;
    auto onTheAudioThread = [&](const std::function<void()>& calls) {
        handOverWithTheWorkerHeld(e, block, calls, &heapCalls);
    };
    // The first value takes the parameter's own record, the two after it (the first still
    // waiting) records of their own; the program comes between, and the last value is the one
    // set after it.
    onTheAudioThread([&] {
        e->setParameter(e, param, 0.5f);
        e->setParameter(e, param, far);
        call(e, effSetProgram, 0, 1);
        e->setParameter(e, param, far);
    });
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(call(e, effGetProgram), 1);
    std::vector<float> got = hostValues(e);
    EXPECT_NEAR(got[size_t(param)], far, 0.02f) << "the value set after the program";
    std::vector<float> expected = programs[1];
    expected[size_t(param)] = got[size_t(param)];
    EXPECT_EQ(got, expected);
    // The value set before the program stayed in program 0 (the program loaded after it).
    call(e, effSetProgram, 0, 0);
    EXPECT_NEAR(hostValues(e)[size_t(param)], far, 0.02f);
    // Done, the own record serves again: the program's value set back.
    call(e, effSetProgram, 0, 1);
    onTheAudioThread([&] { e->setParameter(e, param, programs[1][size_t(param)]); });
    EXPECT_EQ(heapCalls, 0);
    got = hostValues(e);
    EXPECT_NEAR(got[size_t(param)], programs[1][size_t(param)], 0.02f);
    expected[size_t(param)] = got[size_t(param)];
    EXPECT_EQ(got, expected);
}

// The program the host chooses on its audio thread is what it reads back at once, by number and
// name; once the worker has loaded it, the next block takes its values (its parameter changes reach
// the graph there).
TEST_F(WrapperRealtime, AProgramChosenOnTheAudioThreadIsReadAtOnceAndHeardOnceLoaded) {
    CAudioWrapperVST* w = wrapperOf(e);
    ASSERT_GE(e->numPrograms, 3);
    char expectedName[kVstMaxProgNameLen + 1] = {};
    call(e, effGetProgramNameIndexed, 2, 0, expectedName);
    call(e, effSetProgram, 0, 2);
    const std::vector<float> program2 = hostValues(e);
    call(e, effSetProgram, 0, 0);
    Block block(e, kFrames);
    VstIntPtr programRead = -1;
    char nameRead[kVstMaxProgNameLen + 1] = {};
    uint32_t quiet = 0, delivered = 0;
    std::thread audio([&] {
        for (int b = 0; b < 16; b++)
            block.process(e);
        // A block without changes delivers nothing.
        const uint32_t serial = w->m_paramCollector->blockSerial();
        block.process(e);
        quiet = w->m_paramCollector->blockSerial() - serial;
        call(e, effSetProgram, 0, 2);
        programRead = call(e, effGetProgram);
        call(e, effGetProgramName, 0, 0, nameRead);
        // As a host's next blocks come a few milliseconds later: this one comes once it is loaded.
        vsttest::waitForHandovers(e);
        const uint32_t loaded = w->m_paramCollector->blockSerial();
        block.process(e);
        delivered = w->m_paramCollector->blockSerial() - loaded;
    });
    audio.join();
    EXPECT_EQ(programRead, 2);
    EXPECT_STREQ(nameRead, expectedName);
    EXPECT_EQ(quiet, 0u);
    EXPECT_EQ(delivered, 1u) << "the block after the load took the program's changes";
    EXPECT_EQ(hostValues(e), program2);
}

// The current program's chunk, as a host saves it (empty when there is none).
std::vector<uint8_t> programChunk(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 1, 0, &data);
    return size > 0 ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)
                    : std::vector<uint8_t>();
}

// A host that processes and saves on one thread (an offline render, a host of one thread) saves
// what it set there: the program's chunk read right after a program switch, or after a chunk it set
// there, holds it, though the worker loads both. Read at once, without a wait, it held the state
// before them.
TEST_F(WrapperRealtime, TheChunkReadOnTheAudioThreadHoldsTheProgramAndTheChunkSetThereBefore) {
    ASSERT_GE(e->numPrograms, 3);
    call(e, effSetProgram, 0, 2);
    const std::vector<uint8_t> program2 = programChunk(e);
    call(e, effSetProgram, 0, 0);
    const std::vector<uint8_t> program0 = programChunk(e);
    ASSERT_NE(program2, program0);
    Block block(e, kFrames);
    std::vector<uint8_t> afterProgram, afterChunk;
    std::thread audio([&] {
        for (int b = 0; b < 4; b++)
            block.process(e);
        call(e, effSetProgram, 0, 2);
        afterProgram = programChunk(e);
        block.process(e);
        std::vector<uint8_t> copy = program0;
        EXPECT_EQ(call(e, effSetChunk, 1, VstIntPtr(copy.size()), copy.data()), 1);
        afterChunk = programChunk(e);
        block.process(e);
    });
    audio.join();
    EXPECT_EQ(afterProgram, program2);
    EXPECT_EQ(afterChunk, program0) << "program 2 holds program 0's chunk";
}

// A host thread that reads the chunk while the worker loads one the audio thread handed over
// waits for that load: the worker takes every waiting hand-over at once, and a reader that took
// "none waiting" from that then saved a state half loaded, or the one before.
TEST_F(WrapperRealtime, AHostThreadReadsTheChunkAfterTheLoadTheWorkerIsMakingNotHalfWay) {
    ASSERT_GE(e->numPrograms, 3);
    std::vector<uint8_t> chunks[2];
    for (int k = 0; k < 2; k++) {
        call(e, effSetProgram, 0, 2 * k);
        chunks[k] = programChunk(e);
    }
    ASSERT_NE(chunks[0], chunks[1]);
    Block block(e, kFrames);
    constexpr int kRounds = 48;
    std::atomic<int> handedOver{-1}, read{-1};
    std::thread audio([&] {
        for (int r = 0; r < kRounds; r++) {
            block.process(e);
            std::vector<uint8_t> copy = chunks[r % 2];
            EXPECT_EQ(call(e, effSetChunk, 1, VstIntPtr(copy.size()), copy.data()), 1);
            handedOver = r;
            while (read.load() < r)
                std::this_thread::yield();
        }
    });
    int wrong = 0;
    for (int r = 0; r < kRounds; r++) {
        while (handedOver.load() < r)
            std::this_thread::yield();
        // Read at a different moment of the worker's load in each round.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (r % 12)));
        if (programChunk(e) != chunks[r % 2]) wrong++;
        read = r;
    }
    audio.join();
    EXPECT_EQ(wrong, 0) << "of " << kRounds << " chunks read at once on a host thread";
}

// A chunk the audio reserve cannot hold is refused on the audio thread with 0, as a damaged one is
// on a host thread: copying it there would have taken the C heap. A damaged chunk that fits is
// taken (its damage shows when it loads, off that thread) and changes nothing.
TEST_F(WrapperRealtime, AChunkTheReserveCannotHoldIsRefusedOnTheAudioThread) {
    heapentries::installHooks();
    const std::vector<float> start = hostValues(e);
    std::vector<uint8_t> huge(size_t(mqd::CBlockAllocator::realtimeReserveLeft() + (uint64_t(8) << 20)),
                              0x5A);
    std::vector<uint8_t> damaged(600, 0xA5);
    Block block(e, kFrames);
    const uint64_t shortfalls = mqd::CBlockAllocator::realtimeShortfalls();
    VstIntPtr hugeTaken = -1, damagedTaken = -1;
    long heapCalls = -1;
    std::thread audio([&] {
        for (int b = 0; b < 4; b++)
            block.process(e);
        const long before = gHeapCalls.load();
        tCounting = true;
        hugeTaken = call(e, effSetChunk, 1, VstIntPtr(huge.size()), huge.data());
        damagedTaken = call(e, effSetChunk, 1, VstIntPtr(damaged.size()), damaged.data());
        tCounting = false;
        heapCalls = gHeapCalls.load() - before;
        vsttest::waitForHandovers(e);
        block.process(e);
    });
    audio.join();
    EXPECT_EQ(hugeTaken, 0);
    EXPECT_EQ(damagedTaken, 1);
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(mqd::CBlockAllocator::realtimeShortfalls(), shortfalls);
    EXPECT_EQ(hostValues(e), start);
}

// The reserve for the audio threads is kept by the library's worker (the allocator starts no
// thread): while an audio thread switches programs and the oversampling between its blocks, whose
// parts it builds from the reserve, and then cuts most of what is left, no processing call calls
// the C heap, nothing falls back to it, and the worker tops the reserve up again.
TEST_F(WrapperRealtime, TheLibrarysWorkerKeepsTheReserveWhileTheAudioThreadBuildsParts) {
    heapentries::installHooks();
    ASSERT_TRUE(mqd::CAudioWorker::running());
    ASSERT_TRUE(mqd::CBlockAllocator::reserveKeeperRunning());
    static const float kOversampling[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.0f};
    Block block(e, kFrames);
    const uint64_t shortfalls = mqd::CBlockAllocator::realtimeShortfalls();
    long heapCalls = 0;
    uint64_t roundsAfterCuts = 0;
    std::vector<void*> cut;
    std::thread audio([&] {
        for (int b = 0; b < 240; b++) {
            if (b % 6 == 0) call(e, effSetProgram, 0, (b / 6) % e->numPrograms);
            if (b % 10 == 5) e->setParameter(e, 1, kOversampling[(b / 10) % 5]);
            const long n = countedProcess(e, block.inPtr.data(), block.outPtr.data(), kFrames);
            // The first blocks build the parts of the first programs and factors.
            if (b >= 120) heapCalls += n;
        }
        // Down to a quarter of what is left, a megabyte at a time.
        const uint64_t left = mqd::CBlockAllocator::realtimeReserveLeft();
        for (uint64_t taken = 0; taken + (left >> 2) < left; taken += uint64_t(1) << 20)
            cut.push_back(mqd::CBlockAllocator::allocate((uint64_t(1) << 20) - 64));
        roundsAfterCuts = mqd::CBlockAllocator::reserveKeeperRounds();
    });
    audio.join();
    EXPECT_EQ(heapCalls, 0);
    // The cuts asked the worker for rounds; it may have mapped a region while they went on, so the
    // reserve is topped up once a round after them leaves it wanting nothing.
    EXPECT_TRUE(hangguard::waitUntil("the reserve topped up by the worker", [&] {
        return mqd::CBlockAllocator::reserveKeeperRounds() > roundsAfterCuts &&
               !mqd::CBlockAllocator::reserveWantsKeeping();
    }));
    EXPECT_EQ(mqd::CBlockAllocator::realtimeShortfalls(), shortfalls);
    for (void* b : cut)
        mqd::CBlockAllocator::free(b);
}

// The worker's pass over the instances' hand-overs can take tens of milliseconds (64 instances
// switching programs at once, 15 to 19 ms), and the audio threads cut on meanwhile: the reserve
// gets its round between two instances, not only once the pass is over. Here the pass waits for the
// second instance's program (a host thread holds its registry's lock) after loading the first's,
// with the reserve cut low: the round comes while the second still waits.
TEST_F(WrapperRealtime, TheReserveGetsItsRoundBetweenTwoInstancesHandOvers) {
    AEffect* second = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(second, nullptr);
    resume(second, 48000.0f, kFrames);
    Block first(e, kFrames), next(second, kFrames);
    std::vector<void*> cut;
    std::thread audio([&] {
        for (int b = 0; b < 4; b++) {
            first.process(e);
            next.process(second);
        }
        mqd::CAudioWorker::stop();
        call(e, effSetProgram, 0, 1);
        call(second, effSetProgram, 0, 1);
        // Into the part given ahead until the reserve wants a round.
        while (!mqd::CBlockAllocator::reserveWantsKeeping() && cut.size() < 1024)
            cut.push_back(mqd::CBlockAllocator::allocate((uint64_t(64) << 10) - 64));
    });
    audio.join();
    ASSERT_TRUE(mqd::CBlockAllocator::reserveWantsKeeping());
    CAudioWrapperVST* held = wrapperOf(second);
    ASSERT_TRUE(held->hasHandovers());
    held->m_registry->lockRegistry();
    const uint64_t rounds = mqd::CBlockAllocator::reserveKeeperRounds();
    mqd::CAudioWorker::attach(wrapperOf(e));
    const bool kept =
        hangguard::waitUntil("the reserve's round while the pass waits for the second instance",
                             [&] { return mqd::CBlockAllocator::reserveKeeperRounds() > rounds; });
    const bool firstLoaded = wrapperOf(e)->m_registry->getCurrentProgram() == 1;
    const bool secondWaits = held->m_registry->getCurrentProgram() != 1;
    held->m_registry->unlockRegistry();
    EXPECT_TRUE(kept);
    EXPECT_TRUE(firstLoaded) << "the pass did not begin with the first instance";
    EXPECT_TRUE(secondWaits) << "the second instance's program loaded while its registry was held";
    vsttest::waitForHandovers(second);
    EXPECT_EQ(held->m_registry->getCurrentProgram(), 1);
    for (void* b : cut)
        mqd::CBlockAllocator::free(b);
    call(second, effMainsChanged, 0, 0);
    call(second, effClose);
}

// The system's numbers of this process's threads.
std::set<int> processThreads() {
    std::set<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* t = readdir(d))
            if (t->d_name[0] != '.') ids.insert(std::atoi(t->d_name));
        closedir(d);
    }
    return ids;
}

// No thread of the library runs at a real-time priority, also where the host makes its calls from
// a real-time thread and may give real-time priorities: the instance is made, resumed and played
// on such a thread (at the lowest real-time priority, where the process may take it), with a
// program switch handed to the worker, and every thread the library started meanwhile runs under
// the system's ordinary policy.
TEST(LibraryThreads, NoneRunsAtARealtimePriority) {
    TempAppData appData;
    const std::set<int> before = processThreads();
    // The library's threads, and their policies, while the instance lives.
    std::vector<std::pair<int, int>> started;
    int worker = 0;
    bool realtimeHost = false;
    std::thread host([&] {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realtimeHost = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        const int self = int(syscall(SYS_gettid));
        AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
        ASSERT_NE(e, nullptr);
        resume(e, 48000.0f, 64);
        Block block(e, 64);
        for (int b = 0; b < 16; b++) {
            if (b == 8) call(e, effSetProgram, 0, 1);
            block.process(e);
        }
        vsttest::waitForHandovers(e);
        worker = mqd::CAudioWorker::systemThreadId();
        for (int id : processThreads())
            if (!before.count(id) && id != self) started.emplace_back(id, sched_getscheduler(id));
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
    });
    host.join();
    mqd::appShutdown();
    EXPECT_NE(worker, 0);
    bool workerSeen = false;
    for (const auto& [id, policy] : started) {
        workerSeen |= id == worker;
        EXPECT_TRUE(policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE)
            << "thread " << id << " runs at policy " << policy
            << (realtimeHost ? " (the host's thread is a real-time one)" : "");
    }
    EXPECT_TRUE(workerSeen) << "the library's worker among the threads it started";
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
