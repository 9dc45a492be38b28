// The instance under the threads of a real host at once: the host's automation thread sets and
// reads parameters while the audio thread processes and the host's main thread switches
// programs, reads the bank and preset chunks and restores them. Built with ThreadSanitizer
// (./run tsan) every unguarded access between them is reported; every build checks that the
// output stays finite and that the state the host stores stays readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CBlockAllocator.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "HangGuard.h"
#include "Plugin/CAudioWrapperVST.h"
#include "VstHostSupport.h"

using namespace vsttest;

namespace {

std::vector<uint8_t> chunkOf(AEffect* e, bool preset) {
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

} // namespace

TEST(WrapperVstThreads, AutomationProcessingProgramSwitchesAndChunksRunTogether) {
    TempAppData appData;
    AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_GT(e->numParams, 0);
    ASSERT_GE(e->numPrograms, 1);
    resume(e, 48000.0f, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, automation{0}, badBlocks{0};
    std::thread audio([&] {
        Block block(e, 256);
        while (!stop.load() || blocks.load() < 20) {
            if (!block.process(e)) badBlocks++;
            blocks++;
        }
    });
    std::thread host([&] {
        for (int round = 0; !stop.load() || round < 20; round++) {
            for (VstInt32 i = 0; i < e->numParams; i++) {
                e->setParameter(e, i, float((round * 7 + i) % 11) / 10.0f);
                (void)e->getParameter(e, i);
            }
            automation++;
        }
    });

    int restored = 0;
    for (int round = 0; round < 60; round++) {
        call(e, effBeginSetProgram);
        call(e, effSetProgram, 0, round % e->numPrograms);
        call(e, effEndSetProgram);
        char name[kVstMaxProgNameLen + 1] = {};
        call(e, effGetProgramName, 0, 0, name);
        std::vector<uint8_t> preset = chunkOf(e, true);
        std::vector<uint8_t> bank = chunkOf(e, false);
        ASSERT_FALSE(preset.empty());
        ASSERT_FALSE(bank.empty());
        if (round % 3 == 0) restored += int(call(e, effSetChunk, 1, VstIntPtr(preset.size()), preset.data()));
        if (round % 10 == 0) restored += int(call(e, effSetChunk, 0, VstIntPtr(bank.size()), bank.data()));
    }
    stop = true;
    audio.join();
    host.join();

    EXPECT_EQ(restored, 20 + 6);
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_GE(blocks.load(), 20);
    EXPECT_GE(automation.load(), 20);
    call(e, effStopProcess);
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    mqd::appShutdown();
}

// Several instances of a host's session at once: two are processed on two audio threads, each
// switching its programs and moving its parameters between its blocks (the host's automation on
// the audio thread), and a third is processed on a third thread while a fourth automates it.
// What a change needs is made on the audio threads, from the allocator's reserve that all of them
// share; nothing of it comes from the C heap, and the output stays finite.
TEST(WrapperVstThreads, TwoInstancesOnTwoThreadsAndAThirdAutomatedFromAFourth) {
    TempAppData appData;
    constexpr int kInstances = 3;
    constexpr VstInt32 kFrames = 256;
    AEffect* e[kInstances] = {};
    for (AEffect*& x : e) {
        x = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
        ASSERT_NE(x, nullptr);
        resume(x, 48000.0f, kFrames);
    }
    const uint64_t shortfalls = mqd::CBlockAllocator::realtimeShortfalls();
    // A setting of every parameter for step s (the oversampling among them) and, every few steps,
    // the next program.
    auto automate = [](AEffect* x, int s) {
        for (VstInt32 i = 0; i < x->numParams; i++)
            x->setParameter(x, i, float((s * 3 + i) % 9) / 8.0f);
        if (s % 4 == 0) {
            call(x, effBeginSetProgram);
            call(x, effSetProgram, 0, (s / 4) % x->numPrograms);
            call(x, effEndSetProgram);
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> badBlocks{0}, thirdBlocks{0}, steps{0};
    auto selfAutomated = [&](AEffect* x) {
        Block block(x, kFrames);
        for (int b = 0; b < 48; b++) {
            if (b % 2 == 0) automate(x, b / 2);
            if (!block.process(x)) badBlocks++;
        }
    };
    std::thread first(selfAutomated, e[0]);
    std::thread second(selfAutomated, e[1]);
    std::thread third([&] {
        Block block(e[2], kFrames);
        while (!stop.load() || thirdBlocks.load() < 48) {
            if (!block.process(e[2])) badBlocks++;
            thirdBlocks++;
        }
    });
    std::thread automation([&] {
        for (int s = 0; s < 24; s++) {
            automate(e[2], s);
            steps++;
        }
    });
    first.join();
    second.join();
    automation.join();
    stop = true;
    third.join();

    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(steps.load(), 24);
    EXPECT_EQ(mqd::CBlockAllocator::realtimeShortfalls(), shortfalls);
    for (AEffect* x : e) {
        call(x, effMainsChanged, 0, 0);
        call(x, effClose);
    }
    mqd::appShutdown();
}

// Instances made and closed on four threads at once, as hosts that load a session in parallel do:
// the factory bank and the mode and style lists they share are taken and let go of meanwhile,
// down to none and back, each instance's programs start as the factory's, and each instance
// changes its own (a program renamed, parameters moved through the lists, a block processed) while
// the others read the shared banks. Under ThreadSanitizer no access between them is reported; the
// last instance closed takes the shared banks with it.
TEST(WrapperVstThreads, InstancesOpenAndCloseOnFourThreadsAtOnceSharingTheFactoryBank) {
    TempAppData appData;
    constexpr int kThreads = 4, kRounds = 3;
    constexpr VstInt32 kFrames = 128;
    auto programNames = [](AEffect* x) {
        std::vector<std::string> names;
        for (VstInt32 p = 0; p < x->numPrograms; p++) {
            char name[kVstMaxProgNameLen * 4] = {};
            call(x, effGetProgramNameIndexed, p, 0, name);
            names.emplace_back(name);
        }
        return names;
    };
    AEffect* reference = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(reference, nullptr);
    const std::vector<std::string> factory = programNames(reference);
    ASSERT_GE(factory.size(), 2u);
    const int32_t shared = mqd::CAudioParamRegistry::sharedBankCount();
    EXPECT_GT(shared, 0);
    call(reference, effClose);
    EXPECT_EQ(mqd::CAudioParamRegistry::sharedBankCount(), 0);

    std::atomic<int> made{0}, wrongNames{0}, badBlocks{0};
    auto work = [&](int t) {
        for (int round = 0; round < kRounds; round++) {
            AEffect* x = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
            if (x == nullptr) continue;
            made++;
            if (programNames(x) != factory) wrongNames++;
            char mine[] = "Mine";
            call(x, effSetProgram, 0, (t + round) % x->numPrograms);
            call(x, effSetProgramName, 0, 0, mine);
            resume(x, 48000.0f, kFrames);
            Block block(x, kFrames);
            for (VstInt32 i = 0; i < x->numParams; i++)
                x->setParameter(x, i, float((i + t + round) % 7) / 6.0f);
            for (int b = 0; b < 2; b++)
                if (!block.process(x)) badBlocks++;
            call(x, effMainsChanged, 0, 0);
            call(x, effClose);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(made.load(), kThreads * kRounds);
    EXPECT_EQ(wrongNames.load(), 0) << "an instance's programs did not start as the factory bank's";
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(mqd::CAudioParamRegistry::sharedBankCount(), 0);
    mqd::appShutdown();
}

// A host that suspends and resumes the instance on its own thread while its audio thread goes on
// processing (a host fault, which the plug-in survives): effMainsChanged 0 and 1 in a storm, with
// the sample rate, the block size and the program changed between them, and programs switched
// while the instance runs. Each resume lets the audio thread process at least one block before
// the next suspend, so the two always meet. The output stays finite and nothing crashes; under
// ThreadSanitizer nothing of it is reported. MQD_STORM_CYCLES sets the number of cycles (for long
// runs under the sanitizers); the figures are printed. Run for a host of the function lock too,
// where the audio thread waits for each suspend and resume (and they for its block): the lock and
// the gate never hold each other up.
static void suspendAndResumeStorm(const char* product) {
    TempAppData appData;
    int cycles = 300;
    if (const char* text = std::getenv("MQD_STORM_CYCLES")) cycles = std::max(1, std::atoi(text));
    ThreadSafeHost::product = product;
    AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ThreadSafeHost::product = "Test Host";
    ASSERT_NE(e, nullptr);
    ASSERT_GE(e->numPrograms, 2);
    resume(e, 48000.0f, 256);
    hangguard::Watchdog watchdog("the suspend and resume storm",
                                 hangguard::kBound * std::max(1, cycles / 300));

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, badBlocks{0};
    std::thread audio([&] {
        Block block(e, 256);
        while (!stop.load()) {
            if (!block.process(e)) badBlocks++;
            blocks++;
        }
    });
    const float rates[] = {48000.0f, 44100.0f, 96000.0f, 22050.0f};
    const VstInt32 sizes[] = {256, 64, 512, 1024, 32};
    for (int c = 0; c < cycles; c++) {
        call(e, effMainsChanged, 0, 0);
        if (c % 3 == 1) {
            call(e, effSetSampleRate, 0, 0, nullptr, rates[(c / 3) % 4]);
            call(e, effSetBlockSize, 0, sizes[(c / 3) % 5]);
        }
        if (c % 2 == 0) call(e, effSetProgram, 0, (c / 2) % e->numPrograms);
        call(e, effMainsChanged, 0, 1);
        if (c % 5 == 2) call(e, effSetProgram, 0, (c * 7) % e->numPrograms);
        const long seen = blocks.load();
        ASSERT_TRUE(hangguard::waitUntil(
            "a block processed after a resume", [&] { return blocks.load() > seen; }, [] {},
            std::chrono::milliseconds(0)));
    }
    stop = true;
    audio.join();
    watchdog.disarm();
    auto* plugin = static_cast<CAudioWrapperVST*>(AudioEffect::fromEffect(e));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->m_funcSyncLock != nullptr, std::string(product) != "Test Host");
    std::printf("suspend and resume storm (%s): %d cycles, %ld blocks, %ld blocks not finite, %llu blocks "
                "silent while a host call held the instance\n",
                product, cycles, blocks.load(), badBlocks.load(),
                static_cast<unsigned long long>(plugin->m_processGate.refusedBlocks()));

    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_GT(blocks.load(), long(cycles));
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    mqd::appShutdown();
}

TEST(WrapperVstThreads, SuspendAndResumeStormWhileAnotherThreadProcesses) {
    suspendAndResumeStorm("Test Host");
}

TEST(WrapperVstThreads, SuspendAndResumeStormWhileAnotherThreadProcessesUnderTheFunctionLock) {
    suspendAndResumeStorm("WaveLab 11");
}

// The gate alone. A host call and a processing call are never inside at once, whichever threads
// take turns at either (the audio thread also making host calls between its blocks); a host call
// made from within a processing call on its own thread passes at once (a host that answers a call
// back by suspending the instance); while a host call holds the gate, processing is refused, and
// counted, until the call leaves.
TEST(ProcessGateThreads, HostCallsAndProcessingNeverOverlap) {
    CProcessGate gate;
    hangguard::Watchdog watchdog("the gate's host calls and processing");
    ASSERT_TRUE(gate.tryEnterProcessing());
    {
        CProcessGate::HostGuard nested(gate); // on the processing thread: no wait
        CProcessGate::HostGuard again(gate);
    }
    gate.leaveProcessing();
    {
        CProcessGate::HostGuard held(gate);
        const uint64_t refused = gate.refusedBlocks();
        std::thread audio([&] { EXPECT_FALSE(gate.tryEnterProcessing()); });
        audio.join();
        EXPECT_EQ(gate.refusedBlocks(), refused + 1);
    }
    ASSERT_TRUE(gate.tryEnterProcessing());
    gate.leaveProcessing();

    std::atomic<bool> stop{false};
    std::atomic<int> inside{0}, overlaps{0}, processed{0}, hostCalls{0};
    auto processing = [&] {
        while (!stop.load()) {
            if (gate.tryEnterProcessing()) {
                if (inside.fetch_add(1) != 0) overlaps++;
                processed++;
                inside.fetch_sub(1);
                gate.leaveProcessing();
            }
            // Between its blocks the audio thread makes a host call too, as hosts that switch
            // programs on it do.
            if (processed.load() % 7 == 0) {
                CProcessGate::HostGuard host(gate);
                if (inside.fetch_add(1) != 0) overlaps++;
                inside.fetch_sub(1);
            }
        }
    };
    std::thread audio(processing);
    for (int i = 0; i < 2000; i++) {
        CProcessGate::HostGuard host(gate);
        if (inside.fetch_add(1) != 0) overlaps++;
        hostCalls++;
        inside.fetch_sub(1);
    }
    ASSERT_TRUE(hangguard::waitUntil("a block processed", [&] { return processed.load() > 0; }));
    stop = true;
    audio.join();
    watchdog.disarm();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(hostCalls.load(), 2000);
}

// A host that changes the sample width on one thread while it suspends and resumes the instance
// on another: the width is written under the process gate, where the resume reads it, so
// ThreadSanitizer reports nothing, and the width the last call set is the one the next resume
// takes.
TEST(WrapperVstThreads, PrecisionChangesOnOneThreadWhileAnotherResumes) {
    TempAppData appData;
    AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    auto* plugin = static_cast<CAudioWrapperVST*>(AudioEffect::fromEffect(e));
    resume(e, 48000.0f, 256);
    hangguard::Watchdog watchdog("precision changes against resumes");
    std::atomic<int> refused{0};
    std::thread precision([&] {
        for (int i = 0; i < 400; i++)
            if (call(e, effSetProcessPrecision, 0, i % 2 ? kVstProcessPrecision64 : kVstProcessPrecision32) !=
                1)
                refused++;
    });
    for (int i = 0; i < 200; i++) {
        call(e, effMainsChanged, 0, 0);
        call(e, effMainsChanged, 0, 1);
    }
    precision.join();
    watchdog.disarm();
    EXPECT_EQ(refused.load(), 0);
    // The last call set 64 bits.
    call(e, effMainsChanged, 0, 0);
    call(e, effMainsChanged, 0, 1);
    EXPECT_EQ(plugin->m_sampleLayout.input64, 1);
    EXPECT_EQ(plugin->m_sampleLayout.output64, 1);
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    mqd::appShutdown();
}

// A host that reads the speaker arrangements on one thread while it sets them on another: the
// stored records are read under the process gate, where they are replaced, so a reader never sees
// one of them missing (the answer false) once a pair was accepted, and ThreadSanitizer reports
// nothing.
TEST(WrapperVstThreads, ArrangementsReadOnOneThreadWhileAnotherSetsThem) {
    TempAppData appData;
    AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_GE(e->numInputs, 2);
    // Stereo and mono in turn: each replacement makes records of another size.
    VstSpeakerArrangement in[2] = {}, out[2] = {};
    in[0].numChannels = out[0].numChannels = 2;
    in[1].numChannels = out[1].numChannels = 1;
    ASSERT_EQ(call(e, effSetSpeakerArrangement, 0, VstIntPtr(&in[0]), &out[0]), 1);
    hangguard::Watchdog watchdog("arrangements read against their replacement");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, missing{0};
    std::thread reader([&] {
        while (!stop.load() || reads.load() < 100) {
            VstSpeakerArrangement* gotIn = nullptr;
            VstSpeakerArrangement* gotOut = nullptr;
            if (call(e, effGetSpeakerArrangement, 0, VstIntPtr(&gotIn), &gotOut) != 1 || !gotIn || !gotOut)
                missing++;
            reads++;
        }
    });
    int accepted = 0;
    for (int i = 0; i < 2000; i++)
        accepted += int(call(e, effSetSpeakerArrangement, 0, VstIntPtr(&in[i % 2]), &out[i % 2]));
    stop = true;
    reader.join();
    watchdog.disarm();
    EXPECT_EQ(accepted, 2000);
    EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
    call(e, effClose);
    mqd::appShutdown();
}

namespace {

// The host of the function-lock tests: ThreadSafeHost's answers, and once armed, the first
// process-level query made on the armed thread (the one a resume makes, under the lock and the
// gate) runs `onHold` before it answers. The query a processing call makes on another thread
// notes the sample rate the instance processes at.
struct HoldingHost {
    static inline std::atomic<bool> armed{false};
    static inline std::thread::id thread;
    static inline std::function<void()> onHold;
    static inline CAudioWrapperVST* plugin = nullptr;
    static inline std::atomic<double> processingRate{0.0};
    static VstIntPtr callback(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) {
        if (opcode == audioMasterGetCurrentProcessLevel) {
            if (std::this_thread::get_id() != thread) {
                if (plugin) processingRate = plugin->m_env->m_sampleRate;
            } else if (armed.exchange(false)) {
                onHold();
            }
        }
        return ThreadSafeHost::callback(e, opcode, index, value, ptr, opt);
    }
};

float peakOf(const Block& block) {
    float peak = 0.0f;
    for (const auto& c : block.out)
        for (float v : c)
            peak = std::max(peak, std::fabs(v));
    return peak;
}

void storeGlobalText(const char* key, const char* text) {
    mqd::CMemoryWriteBuffer payload;
    ASSERT_EQ(payload.writeString(mqd::CString(text)), nullptr);
    mqd::CByteBuffer bytes;
    payload.takeData(bytes, false);
    ASSERT_EQ(apptest::errorText(mqd::CApplicationData::globalStore()->writeChecked(
                  mqd::CString(key), bytes, nullptr, mqd::containerId("dstr"))),
              "");
}

} // namespace

// The function lock, on for a host whose product text names WaveLab (whatever the setting says)
// or where the all-users setting "vst-func-sync" is "true": a block that the audio thread starts
// while a resume runs on another thread waits for the resume and is processed with the set-up it
// leaves, so it sounds; without the lock the process gate keeps it out and it is silence. With the
// lock, a set-up call other than suspend and resume (here the gate held as a new block size holds
// it) still makes the block silence rather than a wait.
TEST(WrapperVstThreads, ABlockStartedDuringAResumeWaitsForItUnderTheFunctionLockAndIsSilentWithout) {
    struct Case {
        const char* what;
        const char* product;
        const char* setting; // null: no record
        bool waits;
    };
    const Case cases[] = {{"a WaveLab host, the setting 0", "Steinberg WaveLab Pro 11", "0", true},
                          {"the setting true", "Test Host", "true", true},
                          {"neither", "Test Host", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempAppData appData;
        if (c.setting) ASSERT_NO_FATAL_FAILURE(storeGlobalText("vst-func-sync", c.setting));
        ThreadSafeHost::product = c.product;
        AEffect* e = mqd::createVstEffect(&HoldingHost::callback, nullptr);
        ThreadSafeHost::product = "Test Host";
        ASSERT_NE(e, nullptr);
        auto* plugin = static_cast<CAudioWrapperVST*>(AudioEffect::fromEffect(e));
        ASSERT_EQ(plugin->m_funcSyncLock != nullptr, c.waits);
        resume(e, 48000.0f, 256);
        Block block(e, 256);
        for (int b = 0; b < 4; b++)
            ASSERT_TRUE(block.process(e));
        ASSERT_GT(peakOf(block), 0.01f);
        // The set-up the held resume brings: a new rate.
        call(e, effMainsChanged, 0, 0);
        call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        HoldingHost::plugin = plugin;
        HoldingHost::processingRate = 0.0;

        hangguard::Watchdog watchdog("a block against a resume");
        const uint64_t refused = plugin->m_processGate.refusedBlocks();
        std::atomic<bool> ran{false};
        std::thread audio;
        HoldingHost::thread = std::this_thread::get_id();
        HoldingHost::onHold = [&] {
            audio = std::thread([&] {
                for (auto& out : block.out)
                    std::fill(out.begin(), out.end(), 1.0f);
                block.process(e);
                ran = true;
            });
            // Held until the block waits for the lock, or the gate kept it out.
            if (c.waits)
                hangguard::waitUntil("the block waiting for the resume",
                                     [&] { return plugin->m_funcSyncWaiting.load() == 1; });
            else
                hangguard::waitUntil("the block kept out",
                                     [&] { return plugin->m_processGate.refusedBlocks() > refused; });
        };
        HoldingHost::armed = true;
        call(e, effMainsChanged, 0, 1);
        ASSERT_FALSE(HoldingHost::armed.load()) << "the resume asked no process level";
        audio.join();
        EXPECT_TRUE(ran.load());
        if (c.waits) {
            EXPECT_EQ(plugin->m_processGate.refusedBlocks(), refused);
            EXPECT_EQ(HoldingHost::processingRate.load(), 44100.0);
            EXPECT_GT(peakOf(block), 0.01f);
        } else {
            EXPECT_EQ(plugin->m_processGate.refusedBlocks(), refused + 1);
            EXPECT_EQ(peakOf(block), 0.0f);
        }

        // Another set-up call holds the gate alone: the block is silence, lock or not.
        {
            CProcessGate::HostGuard setUp(plugin->m_processGate);
            std::thread other([&] {
                for (auto& out : block.out)
                    std::fill(out.begin(), out.end(), 1.0f);
                block.process(e);
            });
            other.join();
        }
        EXPECT_EQ(peakOf(block), 0.0f);
        EXPECT_EQ(plugin->m_funcSyncWaiting.load(), 0);
        watchdog.disarm();
        HoldingHost::onHold = nullptr;
        HoldingHost::plugin = nullptr;
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
        mqd::appShutdown();
    }
}
