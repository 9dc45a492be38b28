// End-to-end: the plug-in library in a host's process, loaded with dlopen as hosts load it. A host
// that rescans its plug-ins loads, runs and unloads the library several times in one process; a
// host that ends with exit() while its audio thread still processes takes the library's exit work
// under a running block.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "tools/common/RealTimeHost.h"

namespace {


VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

using Entry = AEffect* (*)(audioMasterCallback);

// An instance of the loaded library, resumed as hosts do before processing.
AEffect* resumedInstance(void* library) {
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    if (entry == nullptr) return nullptr;
    AEffect* e = entry(&mqdtools::realTimeHostCallback);
    if (e == nullptr) return nullptr;
    call(e, effOpen);
    call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(e, effSetBlockSize, 0, 256);
    call(e, effMainsChanged, 0, 1);
    call(e, effStartProcess);
    return e;
}

// One block of 32-bit audio, a square wave on every input: the peak of the output. The outputs
// are filled with 1 first, so that a block that writes nothing does not read as silence.
struct Audio {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    explicit Audio(const AEffect* e)
        : in(size_t(e->numInputs), std::vector<float>(256)),
          out(size_t(e->numOutputs), std::vector<float>(256)) {
        for (auto& c : in) {
            for (size_t i = 0; i < c.size(); i++)
                c[i] = (i % 64) < 32 ? 0.25f : -0.25f;
            inPtr.push_back(c.data());
        }
        for (auto& c : out)
            outPtr.push_back(c.data());
    }
    float process(AEffect* e) {
        for (auto& c : out)
            std::fill(c.begin(), c.end(), 1.0f);
        e->processReplacing(e, inPtr.data(), outPtr.data(), 256);
        float peak = 0.0f;
        for (const auto& c : out)
            for (float v : c)
                peak = std::max(peak, std::fabs(v));
        return peak;
    }
};

} // namespace

// A host that rescans its plug-ins: the library is loaded, an instance made and processed on an
// audio thread (which cuts its blocks from the allocator's reserve, mapped ahead), closed and the
// library unloaded, three times in one process. Each copy maps its reserve where the last one's
// was; under AddressSanitizer the free blocks that the last copy marked unaddressable there must
// not stay so for the next copy (it reported use-after-poison on its fresh memory).
TEST(LibraryInAHost, LoadsRunsAndUnloadsThreeTimesInOneProcess) {
    for (int load = 0; load < 3; load++) {
        SCOPED_TRACE(load);
        void* library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        AEffect* e = resumedInstance(library);
        ASSERT_NE(e, nullptr);
        float loudest = 0.0f;
        std::thread audio([&] {
            Audio block(e);
            for (int b = 0; b < 64; b++) {
                // Programs switched between blocks: the audio thread makes what the changes need.
                if (b % 16 == 8) call(e, effSetProgram, 0, (b / 16) % std::max(1, e->numPrograms));
                loudest = std::max(loudest, block.process(e));
            }
        });
        audio.join();
        EXPECT_GT(loudest, 0.01f);
        EXPECT_LE(loudest, 10.0f);
        call(e, effStopProcess);
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
        ASSERT_EQ(dlclose(library), 0);
        EXPECT_EQ(dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    }
}

namespace {

// What the audio thread of the exiting host saw: blocks after the library's exit work was done,
// and of them those that sounded.
std::atomic<bool> g_libraryGone{false};
std::atomic<int> g_blocksAfter{0}, g_soundingAfter{0};

// Made before the library is loaded, so that at the exit its destructor runs after all of the
// library's exit work (the shut-down, the release of the block pools): it waits for the audio
// thread's next blocks and reports them on stderr.
struct AfterTheLibrary {
    ~AfterTheLibrary() {
        g_libraryGone = true;
        const auto start = std::chrono::steady_clock::now();
        while (g_blocksAfter.load() < 32) {
            if (std::chrono::steady_clock::now() - start > hangguard::kBound) {
                std::fprintf(stderr, "%s\n",
                             hangguard::message("the audio thread's blocks at the exit").c_str());
                std::fflush(stderr);
                std::_Exit(5);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "after the library's exit work: %d blocks, %d sounding\n", g_blocksAfter.load(),
                     g_soundingAfter.load());
        std::fflush(stderr);
    }
};

// The exiting host: its audio thread processes without a pause while its main thread calls exit()
// without closing the instance or unloading the library.
[[noreturn]] void exitWhileTheAudioThreadProcesses() {
    static AfterTheLibrary after;
    void* library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
    AEffect* e = library ? resumedInstance(library) : nullptr;
    if (e == nullptr) {
        std::fprintf(stderr, "no instance: %s\n", library ? "the entry failed" : dlerror());
        std::_Exit(3);
    }
    std::atomic<int> sounding{0};
    std::thread audio([e, &sounding] {
        Audio block(e);
        for (;;) {
            const bool gone = g_libraryGone.load();
            const bool sounds = block.process(e) > 0.01f;
            if (!gone) {
                if (sounds) sounding++;
                continue;
            }
            if (sounds) g_soundingAfter++;
            g_blocksAfter++;
        }
    });
    audio.detach();
    const auto start = std::chrono::steady_clock::now();
    while (sounding.load() < 8) {
        if (std::chrono::steady_clock::now() - start > hangguard::kBound) {
            std::fprintf(stderr, "%s\n", hangguard::message("the audio thread sounding").c_str());
            std::_Exit(4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

} // namespace

// A host that ends with exit() while its audio thread still processes (a host fault, but hosts
// end this way): the library's shut-down runs under the running blocks. It waits for the block in
// progress, and every block after it is silence that touches nothing the shut-down released (the
// plan's replay ran into the released pools: SIGSEGV). The host's process ends with its own exit
// status, and the blocks after the library's exit work are all silent.
TEST(LibraryInAHost, ExitWhileTheAudioThreadProcessesEndsCleanlyAndLaterBlocksAreSilent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The instance is never closed: its blocks are not leaks of the library's.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    EXPECT_EXIT(exitWhileTheAudioThreadProcesses(), ::testing::ExitedWithCode(0),
                "after the library's exit work: [0-9]+ blocks, 0 sounding");
    if (options)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}
