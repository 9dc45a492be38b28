// What a processing call does on the audio thread while a host changes things: a host of its own
// that loads Brakkeltron.so as hosts do and counts, inside each processReplacing call on the
// audio thread after the first call on that thread, the calls to the C heap (malloc, calloc,
// realloc, free and their aligned forms, which operator new and delete reach), pthread mutex
// calls and those that found the mutex taken (a wait), voluntary context switches (the thread
// slept: a futex wait or any other block), minor page faults (getrusage(RUSAGE_THREAD) before and
// after the call) and memory system calls (mmap, munmap, mremap, mprotect, madvise, brk), and the
// cost of the worst such call against a steady call (processor time of the thread, the least
// over --runs runs of each scenario: preemption makes a call only longer).
//
// The heap and mutex entry points are interposed: this program provides them to the library it
// loads (it links nothing of the library). The memory system calls are caught by a seccomp filter
// that hands each to a supervising thread of this program, which counts it and lets it go on: so
// calls made inside the C library (a malloc arena being made) count too.
//
// A second table gives the instructions of the worst such call against a steady call's (the
// median call of the steady scenario) at 64 frames and 48 kHz: this program runs each scenario
// once more under callgrind, one count per processing call (valgrind on the PATH, or --valgrind;
// without it the table is left out). The scenarios of 64 and 128 instances are left out of it:
// their calls are those of the automated instance, many times over, and their counts would be
// tens of thousands of dumps. Valgrind runs one thread at a time, so in these runs a host
// thread's step follows each block before the next one starts: its changes come from the host
// thread as in the other table, in the same order in every run (a real machine interleaves them
// with the blocks as it goes).
//
//   bench_realtime [--plugin PATH] [--runs N] [--blocks N] [--only TEXT] [--trace-heap N]
//                  [--trace-locks N] [--valgrind PATH | --no-instructions]
//
// --only runs the scenarios whose name holds TEXT (and the steady one); --trace-heap and
// --trace-locks print where the first N counted heap calls, or mutex calls, come from.
//
// The scenarios run at 32, 64 and 512 frames at 48 kHz and at 64 frames at 96 kHz, with every pin
// of the plug-in and with a stereo speaker arrangement. Exit codes: 0 measured, 1 bad command
// line, 2 the plug-in could not be loaded.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/Window.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "bench/common/BenchHost.h"
#include "tools/common/HeapEntries.h"
#include "UI/Views/CView.h"

// --- Counting on the audio thread -----------------------------------------------------------------

namespace {

struct Counts {
    uint64_t heap = 0, mutex = 0, waits = 0, switches = 0, faults = 0, memory = 0;
    void add(const Counts& o) {
        heap += o.heap;
        mutex += o.mutex;
        waits += o.waits;
        switches += o.switches;
        faults += o.faults;
        memory += o.memory;
    }
};

// Initial-exec TLS of the executable: reading it never allocates, so it is safe inside malloc and
// inside the trap handler.
thread_local bool tCounting = false;
thread_local Counts tCounts;
// --trace-heap N, --trace-locks N: the first N counted heap calls, or mutex calls, print where
// they come from.
std::atomic<int> gTraceHeap{0}, gTraceLocks{0};

void traceCall(std::atomic<int>& budget, const char* what) {
    if (budget.load(std::memory_order_relaxed) <= 0 || budget.fetch_sub(1) <= 0) return;
    const bool was = tCounting;
    tCounting = false;
    void* frames[24];
    const int n = backtrace(frames, 24);
    (void)!write(2, what, std::strlen(what));
    (void)!write(2, " on the audio thread:\n", 22);
    backtrace_symbols_fd(frames, n, 2);
    tCounting = was;
}

using MutexFn = int (*)(pthread_mutex_t*);
MutexFn gRealLock = nullptr, gRealTryLock = nullptr;

} // namespace

extern "C" {
// Every processing call of the scenarios goes through this function and nothing else does, so
// that callgrind (in the instruction runs) counts exactly the plug-in's processing, one dump a call.
__attribute__((noinline, visibility("default"))) void bench_realtime_counted_call(AEffect* e, float** in,
                                                                                  float** out, int frames) {
    e->processReplacing(e, in, out, frames);
    __asm__ volatile("" ::: "memory");
}

#define BENCH_ENTRY __attribute__((visibility("default")))

// A lock call on the audio thread is counted; one that finds the mutex taken counts as a wait.
BENCH_ENTRY int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tCounting) {
        tCounts.mutex++;
        traceCall(gTraceLocks, "pthread_mutex_lock");
        if (gRealTryLock(m) == 0) return 0;
        tCounts.waits++;
    }
    return gRealLock(m);
}
BENCH_ENTRY int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tCounting) tCounts.mutex++, traceCall(gTraceLocks, "pthread_mutex_trylock");
    return gRealTryLock(m);
}
}

// The heap's entries (tools/common/HeapEntries.h) count every call on the audio thread; a free
// of nothing does not count.
void heapentries::allocated(const char* entry, const volatile void*) {
    if (tCounting) tCounts.heap++, traceCall(gTraceHeap, entry);
}
void heapentries::released(const volatile void* p) {
    if (tCounting && p) tCounts.heap++, traceCall(gTraceHeap, "free");
}

namespace {

using benchhost::median;
using benchhost::parseCount;
using benchhost::threadSeconds;

const int kMemoryCalls[] = {SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise, SYS_brk};

// Threads that count memory system calls: a thread's slot holds its id and, while it is inside a
// processing call, a raised flag. The supervisor reads them while the calling thread is held in
// the system call, so what it reads is what the thread had set.
struct MemorySlot {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> on{false};
    std::atomic<uint64_t> calls{0};
};
constexpr int kSlots = 1024;
MemorySlot gSlots[kSlots];
std::atomic<int> gNextSlot{0};
thread_local MemorySlot* tSlot = nullptr;

MemorySlot& mySlot() {
    if (!tSlot) {
        tSlot = &gSlots[gNextSlot.fetch_add(1) % kSlots];
        tSlot->on.store(false);
        tSlot->calls.store(0);
        tSlot->tid.store(pid_t(syscall(SYS_gettid)));
    }
    return *tSlot;
}

std::atomic<int> gListener{-1};

// The supervisor: told of every memory system call of the process (but its own), it counts those
// of the threads inside a processing call and lets each call go on as it was.
void supervise() {
    int fd;
    while ((fd = gListener.load()) < 0)
        if (fd == -2)
            return;
        else
            sched_yield();
    for (;;) {
        seccomp_notif req{};
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        for (MemorySlot& slot : gSlots)
            if (slot.tid.load() == pid_t(req.pid) && slot.on.load()) {
                slot.calls++;
                break;
            }
        seccomp_notif_resp resp{};
        resp.id = req.id;
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &resp);
    }
}

// Routes the memory system calls of this thread and of every thread it starts from now on through
// the supervisor. False where the system refuses.
bool catchMemoryCalls() {
    std::thread(supervise).detach();
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const int n = int(sizeof kMemoryCalls / sizeof kMemoryCalls[0]);
    for (int i = 0; i < n; i++) // a match jumps to the notification after the list
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(kMemoryCalls[i]), uint8_t(n - i), 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog prog{uint16_t(f.size()), f.data()};
    int fd = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        fd = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    gListener.store(fd >= 0 ? fd : -2);
    return fd >= 0;
}

bool gMemoryCaught = false;

// --- The host --------------------------------------------------------------------------------------

struct Config {
    double rate;
    int frames;
    int channels; // 0: every pin; 2: a stereo arrangement
    std::string describe() const {
        char text[64];
        std::snprintf(text, sizeof text, "%d@%gk %s", frames, rate / 1000.0,
                      channels == 2 ? "stereo" : "16 pins");
        return text;
    }
};

Config gConfig{48000.0, 64, 0};
VstPluginMainProc gEntry = nullptr;
std::atomic<int> gEditorOpenings{0}, gEditorTries{0};

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    return benchhost::answer(opcode, ptr, gConfig.rate, gConfig.frames, kVstProcessLevelRealtime);
}

VstIntPtr dispatch(AEffect* e, VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
}

// One instance with its buffers (a tone on every input).
struct Instance {
    AEffect* effect = nullptr;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inp, outp;
    int params = 0, programs = 1;

    // In process: the same binding linked into this program, where the library's own settings
    // (Lin-Phase) and the editor's windows can be reached.
    bool make(const Config& c, bool inProcess = false) {
        effect = inProcess ? mqd::createVstEffect(hostCallback, nullptr) : gEntry(hostCallback);
        if (!effect || effect->magic != kEffectMagic) return false;
        dispatch(effect, effOpen);
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, float(c.rate));
        dispatch(effect, effSetBlockSize, 0, c.frames);
        if (c.channels > 0) {
            VstSpeakerArrangement i{}, o{};
            i.type = o.type = kSpeakerArrStereo;
            i.numChannels = o.numChannels = c.channels;
            dispatch(effect, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&i), &o);
        }
        dispatch(effect, effMainsChanged, 0, 1);
        const int ins = effect->numInputs, outs = effect->numOutputs;
        in.assign(size_t(ins), std::vector<float>(size_t(c.frames)));
        out.assign(size_t(outs), std::vector<float>(size_t(c.frames)));
        inp.clear();
        outp.clear();
        for (int ch = 0; ch < ins; ch++) {
            if (c.channels == 0 || ch < c.channels) {
                for (int k = 0; k < c.frames; k++)
                    in[size_t(ch)][size_t(k)] = 0.3f * float(std::sin(0.031 * (k + 7 * ch)));
            }
            inp.push_back(in[size_t(ch)].data());
        }
        for (auto& o : out)
            outp.push_back(o.data());
        params = effect->numParams;
        programs = effect->numPrograms > 0 ? effect->numPrograms : 1;
        return true;
    }
    void destroy() {
        if (!effect) return;
        dispatch(effect, effMainsChanged, 0, 0);
        dispatch(effect, effClose);
        effect = nullptr;
    }
};

// A processing call, counted and timed unless it is the first on its thread.
struct CallStats {
    Counts counts;
    std::vector<double> costs;
};

// In an instruction run (under callgrind): one character a processing call, in the order of the
// calls, '1' for a call the scenario counts (into its own statistics, after the first call on its
// thread) and '0' for any other (a first call, a warm-up block).
bool gInstructionRun = false;
const CallStats* gScenarioStats = nullptr;
std::string gCallMarks;

void processCounted(Instance& x, int frames, bool count, CallStats& stats) {
    if (gInstructionRun) {
        bench_realtime_counted_call(x.effect, x.inp.data(), x.outp.data(), frames);
        gCallMarks.push_back(count && &stats == gScenarioStats ? '1' : '0');
        return;
    }
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    tCounts = Counts{};
    MemorySlot& slot = mySlot();
    const uint64_t memoryBefore = slot.calls.load();
    const double t0 = threadSeconds();
    slot.on.store(true);
    tCounting = true;
    bench_realtime_counted_call(x.effect, x.inp.data(), x.outp.data(), frames);
    tCounting = false;
    slot.on.store(false);
    const double cost = threadSeconds() - t0;
    getrusage(RUSAGE_THREAD, &after);
    Counts c = tCounts;
    c.memory = slot.calls.load() - memoryBefore;
    c.faults = uint64_t(after.ru_minflt - before.ru_minflt);
    c.switches = uint64_t(after.ru_nvcsw - before.ru_nvcsw);
    if (!count) return;
    stats.counts.add(c);
    stats.costs.push_back(cost);
}

// --- Scenarios ---------------------------------------------------------------------------------------

// The period of a scenario that changes its state once, near its start, and keeps the new one.
constexpr int kOneChange = -1;
// The count of states of a scenario that cycles through the plug-in's programs.
constexpr int kEveryProgram = -1;

struct Scenario {
    const char* name;
    // Runs `blocks` blocks of the scenario; returns false when it could not run.
    std::function<bool(const Config&, int blocks, CallStats&)> run;
    // Blocks from one change to the next, for scenarios that change their state at a steady pace
    // and hold each state long enough to be steady in it; 0 for the others. The instruction table
    // weighs such a change's worst call against the steady calls of the states it joins.
    // kOneChange for a scenario with one change that it keeps.
    int period = 0;
    // For a scenario with a period: how many states its changes cycle through (kEveryProgram: the
    // plug-in's programs), and a run that takes one of them at its first block and holds it. The
    // k-th change (from 0) leads to state k modulo that count.
    int states = 0;
    std::function<bool(const Config&, int blocks, CallStats&, int state)> hold = {};
};

// Random parameter values of a host's automation.
struct Random {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    float next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return float(s >> 40) / float(1 << 24);
    }
};

// Runs blocks of one instance on this thread; `between(b)` runs before block b on this thread,
// `host(b, stop)` (when given) on a second thread that follows the blocks.
bool runOne(const Config& c, int blocks, CallStats& stats, const std::function<void(Instance&, int)>& between,
            const std::function<void(Instance&, int)>& host, bool inProcess = false) {
    Instance x;
    if (!x.make(c, inProcess)) return false;
    std::atomic<int> block{-1}, taken{-1};
    std::atomic<bool> stop{false};
    std::thread other;
    if (host)
        other = std::thread([&] {
            int seen = -1;
            while (!stop.load()) {
                const int b = block.load();
                if (b == seen) {
                    sched_yield();
                    continue;
                }
                seen = b;
                host(x, b);
                taken.store(b);
            }
        });
    for (int b = 0; b < blocks; b++) {
        if (between) between(x, b);
        // What the audio thread handed over (a program, a parameter value) the library's worker
        // loads a block or two later. Under callgrind, which runs one thread at a time, the worker's
        // turn would come at no fixed block: a dispatcher call from another thread does what waits
        // instead, so that the change comes before the next block in every run.
        if (between && gInstructionRun) std::thread([&x] { dispatch(x.effect, effGetVstVersion); }).join();
        processCounted(x, c.frames, b > 0, stats);
        block.store(b);
        // The host thread gets its turn at a block rate it can follow. Under callgrind, which runs
        // one thread at a time, the next block waits for the host thread's step after this one, so
        // that the changes come from the host thread in the same order in every run.
        if (host) sched_yield();
        if (host && gInstructionRun)
            while (taken.load() < b)
                sched_yield();
    }
    stop.store(true);
    if (other.joinable()) other.join();
    x.destroy();
    return true;
}

void automateAll(Instance& x, Random& r) {
    for (int p = 0; p < x.params; p++)
        x.effect->setParameter(x.effect, p, r.next());
}

// The rows of many instances: left out of the instruction runs (see the head of this file).
const char* const kManyInstances = "64 instances on 4 audio threads, automated";
const char* const kMoreInstances = "128 instances on 4 audio threads, automated";

// Instances spread over four audio threads, each thread running its own in turn, while a host
// thread automates every parameter of all of them: the audio reserve must hold for all.
bool manyInstances(const Config& c, int blocks, CallStats& st, int each) {
    constexpr int kThreads = 4;
    std::vector<Instance> xs(size_t(kThreads * each));
    for (Instance& x : xs)
        if (!x.make(c)) return false;
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::vector<CallStats> per(kThreads);
    std::thread automation([&] {
        Random r;
        while (!stop.load()) {
            for (Instance& x : xs)
                automateAll(x, r);
            sched_yield();
        }
    });
    std::vector<std::thread> audio;
    for (int t = 0; t < kThreads; t++)
        audio.emplace_back([&, t] {
            for (int b = 0; b < blocks; b++)
                for (int k = 0; k < each; k++)
                    processCounted(xs[size_t(t * each + k)], c.frames, b > 0, per[size_t(t)]);
            done++;
        });
    for (std::thread& a : audio)
        a.join();
    stop.store(true);
    automation.join();
    for (const CallStats& p : per) {
        st.counts.add(p.counts);
        st.costs.insert(st.costs.end(), p.costs.begin(), p.costs.end());
    }
    for (Instance& x : xs)
        x.destroy();
    return true;
}

// The routing presets the routing window offers (the all-users list of the library's data), each
// as the record an activation reads.
const std::vector<mqd::CByteBuffer>& routingPresets() {
    static const std::vector<mqd::CByteBuffer> presets = [] {
        std::vector<mqd::CByteBuffer> out;
        // The library's data is read once an instance of it exists.
        Instance made;
        if (!made.make(Config{48000.0, 64, 2}, true)) return out;
        mqd::CByteBuffer bank;
        mqd::CApplicationData::globalStore()->read(mqd::CString("routing-presets"), bank,
                                                   mqd::containerId("alst"), false);
        mqd::CMemoryReader reader(bank.data(), int32_t(bank.size()));
        int32_t banks = 0;
        mqd::CAudioPresetBank routing;
        if (mqd::CError* e = reader.readInt(banks)) {
            mqd::CError::logAndDelete(e);
            return out;
        }
        if (mqd::CError* e = routing.read(reader)) {
            mqd::CError::logAndDelete(e);
            return out;
        }
        for (int32_t i = 0; i < routing.presetCount(); i++) {
            mqd::CMemoryWriteBuffer record;
            if (mqd::CError* e = routing.preset(i)->write(record)) {
                mqd::CError::logAndDelete(e);
                continue;
            }
            mqd::CByteBuffer data;
            record.takeData(data, true);
            out.push_back(std::move(data));
        }
        made.destroy();
        return out;
    }();
    return presets;
}

// Activates a routing preset on an instance made in process, as the routing window does.
void activateRouting(Instance& x, const mqd::CByteBuffer& preset) {
    auto* w = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(x.effect->object));
    auto* io = w && w->m_root ? dynamic_cast<mqd::CAudioParamRegistry*>(
                                    w->m_root->findObject(mqd::CString("plugin.param-registry-io")))
                              : nullptr;
    if (!io) return;
    mqd::CMemoryReader in(preset.data(), int32_t(preset.size()));
    if (mqd::CError* e = io->activatePreset(in, false, -1)) mqd::CError::logAndDelete(e);
}

// The programs whose chunks the chunk scenarios set: the default (one group), MidSide (two
// groups), Quad (two pairs) and Surr5.1 (four groups).
const std::vector<int> kChunkPrograms = {0, 14, 16, 17};

// Their program chunks, from an instance of the setting at each program in turn (made once a
// setting: a chunk holds the program's values whatever the arrangement).
const std::vector<std::vector<char>>& programChunks(const Config& c) {
    static std::vector<std::vector<char>> chunks;
    if (!chunks.empty()) return chunks;
    Instance x;
    if (!x.make(c)) return chunks;
    for (int p : kChunkPrograms) {
        dispatch(x.effect, effSetProgram, 0, p % x.programs);
        void* data = nullptr;
        const VstIntPtr size = dispatch(x.effect, effGetChunk, 1, 0, &data);
        if (size <= 0 || !data) {
            chunks.clear();
            break;
        }
        chunks.emplace_back(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }
    x.destroy();
    return chunks;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> s;
    s.push_back({"steady music", [](const Config& c, int blocks, CallStats& st) {
                     return runOne(c, blocks, st, nullptr, nullptr);
                 }});
    s.push_back(
        {"automation of every parameter, host thread", [](const Config& c, int blocks, CallStats& st) {
             Random r;
             return runOne(c, blocks, st, nullptr, [&](Instance& x, int) { automateAll(x, r); });
         }});
    s.push_back(
        {"the same, a dispatcher call every 16 blocks", [](const Config& c, int blocks, CallStats& st) {
             Random r;
             return runOne(c, blocks, st, nullptr, [&](Instance& x, int b) {
                 automateAll(x, r);
                 if (b % 16 == 0) dispatch(x.effect, effGetProgram);
             });
         }});
    for (int every : {1, 8})
        for (bool audio : {false, true}) {
            const char* name = every == 1 ? (audio ? "programs every block, audio thread"
                                                   : "programs every block, host thread")
                                          : (audio ? "programs every 8 blocks, audio thread"
                                                   : "programs every 8 blocks, host thread");
            s.push_back({name,
                         [every, audio](const Config& c, int blocks, CallStats& st) {
                             auto change = [every](Instance& x, int b) {
                                 if (b % every == 0)
                                     dispatch(x.effect, effSetProgram, 0, (b / every) % x.programs);
                             };
                             if (audio) return runOne(c, blocks, st, change, nullptr);
                             return runOne(c, blocks, st, nullptr, change);
                         },
                         every == 1 ? 0 : every, every == 1 ? 0 : kEveryProgram,
                         [](const Config& c, int blocks, CallStats& st, int program) {
                             return runOne(
                                 c, blocks, st,
                                 [program](Instance& x, int b) {
                                     if (b == 0) dispatch(x.effect, effSetProgram, 0, program % x.programs);
                                 },
                                 nullptr);
                         }});
        }
    // Parameter 1, "Oversmp": Auto, 1x, 2x, 4x, 8x; set between the blocks.
    static const float kOversamplingSteps[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.0f};
    s.push_back({"oversampling cycled every 8 blocks",
                 [](const Config& c, int blocks, CallStats& st) {
                     return runOne(
                         c, blocks, st,
                         [&](Instance& x, int b) {
                             if (b % 8 == 0)
                                 x.effect->setParameter(x.effect, 1, kOversamplingSteps[(b / 8) % 5]);
                         },
                         nullptr);
                 },
                 8, 5,
                 [](const Config& c, int blocks, CallStats& st, int step) {
                     return runOne(
                         c, blocks, st,
                         [step](Instance& x, int b) {
                             if (b == 0) x.effect->setParameter(x.effect, 1, kOversamplingSteps[step % 5]);
                         },
                         nullptr);
                 }});
    // As the settings window does: the global setting's record, which every instance of the process
    // follows.
    auto writeLinearPhase = [](bool on) {
        mqd::CMemoryWriteBuffer text;
        if (mqd::CError* e = text.writeString(mqd::CString(on ? "1" : "0"))) {
            mqd::CError::logAndDelete(e);
            return;
        }
        mqd::CByteBuffer bytes;
        text.takeData(bytes, true);
        mqd::CApplicationData::localStore()->write(mqd::CString("lp-oversampling-enable"), bytes, nullptr,
                                                   mqd::containerId("dstr"));
    };
    s.push_back({"Lin-Phase on and off every 16 blocks (in process)",
                 [writeLinearPhase](const Config& c, int blocks, CallStats& st) {
                     // At 2x oversampling, where it changes the resampler's filters.
                     return runOne(
                         c, blocks, st,
                         [](Instance& x, int b) {
                             if (b == 0) x.effect->setParameter(x.effect, 1, 0.5f);
                         },
                         [&](Instance&, int b) {
                             if (b % 16 == 0) writeLinearPhase((b / 16) % 2 == 0);
                         },
                         true);
                 },
                 16, 2,
                 [writeLinearPhase](const Config& c, int blocks, CallStats& st, int state) {
                     // On for the even states, as the changes above go; the setting is left off.
                     const bool ok = runOne(
                         c, blocks, st,
                         [&](Instance& x, int b) {
                             if (b != 0) return;
                             x.effect->setParameter(x.effect, 1, 0.5f);
                             writeLinearPhase(state % 2 == 0);
                         },
                         nullptr, true);
                     writeLinearPhase(false);
                     return ok;
                 }});
    s.push_back(
        {"editor and settings window open (in process, headless)",
         [](const Config& c, int blocks, CallStats& st) {
             bool opened = false;
             return runOne(
                 c, blocks, st, nullptr,
                 [&](Instance& x, int b) {
                     if (!opened) {
                         opened = true;
                         gEditorTries++;
                         mqd::platform::openDisplay(mqd::platform::DisplayKind::Headless);
                         const uint64_t parent =
                             mqd::platform::headless::createForeignWindow({0, 0, 960, 540});
                         if (dispatch(x.effect, effEditOpen, 0, 0, reinterpret_cast<void*>(parent)) != 0) {
                             auto* w =
                                 static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(x.effect->object));
                             auto* ed = static_cast<CAudioWrapperVSTEditor*>(w->getEditor());
                             auto* main = ed && ed->uiRoot()
                                              ? dynamic_cast<mqd::CView*>(
                                                    ed->uiRoot()->findObject(mqd::CString("ui.main-window")))
                                              : nullptr;
                             mqd::CView* settings = nullptr;
                             mqd::CAttrMap none;
                             if (main &&
                                 main->createChild(settings, mqd::CString("ui:win-global-settings"),
                                                   mqd::CString("win-global-settings"), true, &none,
                                                   nullptr) == nullptr &&
                                 settings)
                                 gEditorOpenings++;
                         }
                     }
                     if (b % 4 == 0) dispatch(x.effect, effEditIdle);
                     if (b + 1 >= blocks) {
                         dispatch(x.effect, effEditClose);
                         mqd::platform::closeDisplay();
                     }
                 },
                 true);
         },
         kOneChange});
    s.push_back({kManyInstances, [](const Config& c, int blocks, CallStats& st) {
                     return manyInstances(c, blocks, st, 16);
                 }});
    s.push_back({kMoreInstances, [](const Config& c, int blocks, CallStats& st) {
                     return manyInstances(c, blocks, st, 32);
                 }});
    s.push_back({"first block on a new thread (that call)", [](const Config& c, int blocks, CallStats& st) {
                     Instance x;
                     if (!x.make(c)) return false;
                     CallStats warm;
                     for (int b = 0; b < std::min(blocks, 16); b++)
                         processCounted(x, c.frames, b > 0, warm);
                     // A fresh thread each time, as hosts with worker pools hand a block to any of them.
                     for (int t = 0; t < 4; t++) {
                         std::thread fresh([&] { processCounted(x, c.frames, true, st); });
                         fresh.join();
                     }
                     x.destroy();
                     return true;
                 }});
    // The routing window's presets, in turn, from a host thread (the window's): each activation
    // sets the groups, pairs and input names of the instance's routing registry.
    s.push_back({"routing presets every 8 blocks, host thread",
                 [](const Config& c, int blocks, CallStats& st) {
                     const std::vector<mqd::CByteBuffer>& presets = routingPresets();
                     if (presets.empty()) return false;
                     return runOne(
                         c, blocks, st, nullptr,
                         [&](Instance& x, int b) {
                             if (b % 8 == 0) activateRouting(x, presets[size_t(b / 8) % presets.size()]);
                         },
                         true);
                 },
                 8, int(routingPresets().size()),
                 [](const Config& c, int blocks, CallStats& st, int state) {
                     const std::vector<mqd::CByteBuffer>& presets = routingPresets();
                     if (presets.empty()) return false;
                     return runOne(
                         c, blocks, st,
                         [&](Instance& x, int b) {
                             if (b == 0) activateRouting(x, presets[size_t(state) % presets.size()]);
                         },
                         nullptr, true);
                 }});
    // A host that restores saved programs while it plays: the program chunks of four programs (one
    // group, two, two pairs, four groups), set in turn, from a host thread and from the audio thread.
    for (bool audio : {false, true}) {
        s.push_back({audio ? "program chunks every 8 blocks, audio thread"
                           : "program chunks every 8 blocks, host thread",
                     [audio](const Config& c, int blocks, CallStats& st) {
                         const std::vector<std::vector<char>>& chunks = programChunks(c);
                         if (chunks.empty()) return false;
                         std::atomic<bool> refused{false};
                         const auto change = [&](Instance& x, int b) {
                             if (b % 8 != 0) return;
                             const std::vector<char>& k = chunks[size_t(b / 8) % chunks.size()];
                             if (dispatch(x.effect, effSetChunk, 1, VstIntPtr(k.size()),
                                          const_cast<char*>(k.data())) == 0)
                                 refused = true;
                         };
                         const bool ran = audio ? runOne(c, blocks, st, change, nullptr)
                                                : runOne(c, blocks, st, nullptr, change);
                         return ran && !refused;
                     },
                     8, int(kChunkPrograms.size()),
                     [](const Config& c, int blocks, CallStats& st, int state) {
                         const std::vector<std::vector<char>>& chunks = programChunks(c);
                         if (chunks.empty()) return false;
                         return runOne(
                             c, blocks, st,
                             [&](Instance& x, int b) {
                                 if (b != 0) return;
                                 const std::vector<char>& k = chunks[size_t(state) % chunks.size()];
                                 dispatch(x.effect, effSetChunk, 1, VstIntPtr(k.size()),
                                          const_cast<char*>(k.data()));
                             },
                             nullptr);
                     }});
    }
    return s;
}

// --- The host's program switch itself ----------------------------------------------------------------

// The processor time of effSetProgram itself (the thread's, so that preemption does not count),
// made every 8 blocks through every program: on the audio thread between its blocks (hosts that
// apply MIDI program changes there), and on a host thread beside the blocks. On the audio thread
// the heap calls, mutex calls and lock waits inside the call are counted too.
struct ProgramCalls {
    std::vector<double> costs;
    Counts counts;
};

bool programCalls(const Config& c, int blocks, bool audioThread, ProgramCalls& out) {
    Instance x;
    if (!x.make(c)) return false;
    std::atomic<int> block{-1}, taken{0};
    std::atomic<bool> stop{false};
    const auto change = [&](int b) {
        const double t0 = threadSeconds();
        if (audioThread) {
            tCounts = Counts{};
            tCounting = true;
        }
        dispatch(x.effect, effSetProgram, 0, (b / 8 + 1) % x.programs);
        if (audioThread) {
            tCounting = false;
            out.counts.add(tCounts);
        }
        out.costs.push_back(threadSeconds() - t0);
    };
    std::thread host;
    if (!audioThread)
        host = std::thread([&] {
            // Once in every 8 blocks, as soon as the audio thread has entered them.
            int seen = 0;
            while (!stop.load()) {
                const int b = block.load();
                if (b < 0 || b / 8 == seen) {
                    sched_yield();
                    continue;
                }
                seen = b / 8;
                taken.store(seen);
                change(seen * 8);
            }
        });
    CallStats ignored;
    for (int b = 0; b < blocks; b++) {
        // The first block marks the thread as the audio thread.
        if (audioThread && b > 0 && b % 8 == 0) change(b);
        processCounted(x, c.frames, false, ignored);
        block.store(b);
        if (audioThread) continue;
        // The host thread's call runs beside the blocks; each starts before the next 8 blocks do, so
        // that a busy machine cannot leave the host thread without a turn for the whole run.
        sched_yield();
        if (b % 8 == 7)
            while (taken.load() < (b + 1) / 8 - 1)
                sched_yield();
    }
    stop.store(true);
    if (host.joinable()) host.join();
    x.destroy();
    return true;
}

void printProgramCallTable(int runs, int blocks) {
    std::printf(
        "\neffSetProgram itself, every 8 blocks through the programs: the calling thread's processor\n"
        "time (median over the calls; worst call, least over %d runs), and on the audio thread the\n"
        "heap calls, mutex calls and lock waits inside the calls (sums, first run):\n\n",
        runs);
    std::printf("| thread | setting | median | worst | heap calls | mutex calls | lock waits |\n"
                "|---|---|---:|---:|---:|---:|---:|\n");
    const Config settings[] = {{48000.0, 64, 0}, {48000.0, 64, 2}};
    for (const Config& c : settings) {
        gConfig = c;
        for (bool audioThread : {true, false}) {
            double worst = -1.0, mid = -1.0;
            Counts first;
            bool ok = true;
            for (int r = 0; r < runs && ok; r++) {
                ProgramCalls calls;
                ok = programCalls(c, blocks, audioThread, calls) && !calls.costs.empty();
                if (!ok) break;
                if (r == 0) first = calls.counts;
                const double w = *std::max_element(calls.costs.begin(), calls.costs.end());
                worst = worst < 0.0 ? w : std::min(worst, w);
                const double m = median(calls.costs);
                mid = mid < 0.0 ? m : std::min(mid, m);
            }
            const char* name =
                audioThread ? "audio thread, between blocks" : "host thread, beside the blocks";
            if (!ok) {
                std::printf("| %s | %s | (could not run) |||||\n", name, c.describe().c_str());
                continue;
            }
            if (audioThread)
                std::printf("| %s | %s | %.1f us | %.1f us | %llu | %llu | %llu |\n", name,
                            c.describe().c_str(), mid * 1e6, worst * 1e6, (unsigned long long)first.heap,
                            (unsigned long long)first.mutex, (unsigned long long)first.waits);
            else
                std::printf("| %s | %s | %.1f us | %.1f us | | | |\n", name, c.describe().c_str(), mid * 1e6,
                            worst * 1e6);
            std::fflush(stdout);
        }
    }
}

// --- Instructions per call (callgrind) --------------------------------------------------------------

// The settings of the instruction table, and of the runs: 64 frames at 48 kHz, every pin and stereo.
const Config kInstructionConfigs[] = {{48000.0, 64, 0}, {48000.0, 64, 2}};

// valgrind as given, or found on the PATH; empty when there is none.
std::string findValgrind(const std::string& given) {
    if (!given.empty()) return access(given.c_str(), X_OK) == 0 ? given : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/valgrind";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// The instructions of the calls a scenario counts, in one setting, from a run of this program under
// callgrind with one dump a processing call. `error` says why there are none.
struct InstructionRun {
    std::vector<double> counted;
    std::string error;
};

InstructionRun countInstructions(const std::string& valgrind, const std::string& self,
                                 const std::string& plugin, int scenario, int state, int config, int blocks,
                                 const std::string& dir) {
    InstructionRun r;
    mkdir(dir.c_str(), 0700);
    // Each run keeps the settings it writes in a folder of its own: a run that switches Lin-Phase
    // writes the setting's record, which a run started beside it would otherwise read when it
    // makes its instance.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "XDG_CONFIG_DIRS=", 16) != 0)
            env.push_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + dir + "/user");
    env.push_back("XDG_CONFIG_DIRS=" + dir + "/common");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string which =
        std::to_string(scenario) + (state >= 0 ? "." + std::to_string(state) : std::string());
    const std::string out = dir + "/cg", marks = dir + "/marks", log = dir + "/log";
    const std::vector<std::string> args = {valgrind,
                                           "-q",
                                           "--tool=callgrind",
                                           "--callgrind-out-file=" + out,
                                           "--dump-instr=no",
                                           "--dump-line=no",
                                           "--collect-atstart=no",
                                           "--toggle-collect=bench_realtime_counted_call",
                                           "--dump-after=bench_realtime_counted_call",
                                           self,
                                           "--plugin",
                                           plugin,
                                           "--blocks",
                                           std::to_string(blocks),
                                           "--instruction-run",
                                           which + ":" + std::to_string(config) + ":" + marks};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = "the callgrind run failed (" + log + ")";
        return r;
    }
    std::string flags;
    std::ifstream(marks) >> flags;
    for (size_t i = 0; i < flags.size(); i++) {
        std::ifstream dump(out + "." + std::to_string(i + 1));
        long long total = -1;
        for (std::string line; std::getline(dump, line);)
            if (line.rfind("totals:", 0) == 0) {
                total = std::atoll(line.c_str() + 7);
                break;
            }
        if (total < 0) {
            r.error = "no count for call " + std::to_string(i + 1) + " (" + dir + ")";
            r.counted.clear();
            return r;
        }
        if (flags[i] == '1') r.counted.push_back(double(total));
    }
    if (r.counted.empty()) {
        r.error = "no call was counted (" + log + ")";
        return r;
    }
    // The dumps are read: a run leaves only its log and marks, which go with the run's folder.
    for (size_t i = 0; i <= flags.size(); i++)
        unlink(i == 0 ? out.c_str() : (out + "." + std::to_string(i)).c_str());
    return r;
}

// The worst call of a scenario that changes its state every `period` calls, over the steady call
// of the dearer of the two states each change joins. A change's calls may have to finish the state
// it leaves (a cross-fade runs both) as well as start the one it reaches, so neither state's own
// cost is a bound it could meet when that state is the dearer one. The change calls are found as
// the offset whose calls every `period` add up to most. A state's steady call is the median of the
// second half of a run held at it (`held`, by state); the change in block b leads to the state
// (b / period) modulo the count, the counted call i being block i + 1; the state before the first
// change is the steady scenario's. A scenario with one change (the editor's) holds its state from
// its first counted call on, and the second half of its own calls gives it.
struct AgainstStates {
    double ratio = 0.0, worst = 0.0, state = 0.0;
};

AgainstStates againstStates(const std::vector<double>& calls, int period, double steady,
                            const std::vector<double>& held) {
    AgainstStates r;
    const int n = int(calls.size());
    if (period == kOneChange) {
        if (n < 4) return r;
        const std::vector<double> settled(calls.begin() + n / 2, calls.end());
        const double state = std::max(steady, median(settled));
        const double worst = *std::max_element(calls.begin(), calls.end());
        if (state > 0.0) r = {worst / state, worst, state};
        return r;
    }
    if (period < 2 || n < period || held.empty()) return r;
    int offset = 0;
    double most = -1.0;
    for (int o = 0; o < period; o++) {
        double sum = 0.0;
        for (int i = o; i < n; i += period)
            sum += calls[size_t(i)];
        if (sum > most) {
            most = sum;
            offset = o;
        }
    }
    const int states = int(held.size());
    double before = steady;
    for (int start = offset; start + period <= n; start += period) {
        const double after = held[size_t(((start + 1) / period) % states)];
        const double worst = *std::max_element(calls.begin() + start, calls.begin() + start + period);
        const double dearer = std::max(before, after);
        if (dearer > 0.0 && worst / dearer > r.ratio) r = {worst / dearer, worst, dearer};
        before = after;
    }
    return r;
}

// How long a run held at one state goes: long enough for its changes' fades to end (15 ms) well
// within the first half at any setting of the table.
constexpr int kHeldBlocks = 64;

// The instruction table: every scenario but the one left out, in both settings, `jobs` callgrind
// runs at once.
bool printInstructionTable(const std::string& valgrind, const std::string& self, const std::string& plugin,
                           const std::vector<Scenario>& all, const std::string& only, int blocks, int jobs,
                           int programs, const std::string& work) {
    struct Job {
        int scenario, config, state; // state: -1 for the scenario itself, else a run held at it
        InstructionRun result;
    };
    std::vector<Job> list;
    for (int c = 0; c < int(sizeof kInstructionConfigs / sizeof kInstructionConfigs[0]); c++)
        for (int k = 0; k < int(all.size()); k++) {
            const bool isSteady = std::strcmp(all[size_t(k)].name, "steady music") == 0;
            if (std::strcmp(all[size_t(k)].name, kManyInstances) == 0 ||
                std::strcmp(all[size_t(k)].name, kMoreInstances) == 0)
                continue;
            if (!only.empty() && !isSteady &&
                std::string(all[size_t(k)].name).find(only) == std::string::npos)
                continue;
            list.push_back({k, c, -1, {}});
            const int states = all[size_t(k)].states == kEveryProgram ? programs : all[size_t(k)].states;
            if (all[size_t(k)].hold)
                for (int state = 0; state < states; state++)
                    list.push_back({k, c, state, {}});
        }
    mkdir(work.c_str(), 0700);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < list.size();)
                list[i].result = countInstructions(valgrind, self, plugin, list[i].scenario, list[i].state,
                                                   list[i].config, list[i].state >= 0 ? kHeldBlocks : blocks,
                                                   work + "/run-" + std::to_string(i));
        });
    for (std::thread& w : workers)
        w.join();
    std::printf(
        "\nInstructions of the worst processing call after the first on its thread, over the median\n"
        "call of the steady scenario in the same setting (callgrind, one count per call, %d blocks;\n"
        "the scenarios of many instances left out). For the scenarios that hold each state for a\n"
        "while, the last column weighs the worst call against the steady call of the dearer of the\n"
        "two states its change joins (the median of the second half of %d blocks held at a state):\n\n",
        blocks, kHeldBlocks);
    std::printf("| scenario | setting | steady call | worst call | worst/steady | worst/dearer state |\n"
                "|---|---|---:|---:|---:|---:|\n");
    for (int c = 0; c < int(sizeof kInstructionConfigs / sizeof kInstructionConfigs[0]); c++) {
        double steady = 0.0;
        for (const Job& j : list)
            if (j.config == c && std::strcmp(all[size_t(j.scenario)].name, "steady music") == 0 &&
                j.result.error.empty())
                steady = median(j.result.counted);
        for (const Job& j : list) {
            if (j.config != c || j.state >= 0) continue;
            const char* name = all[size_t(j.scenario)].name;
            const std::string setting = kInstructionConfigs[c].describe();
            if (!j.result.error.empty()) {
                std::printf("| %s | %s | %s ||||\n", name, setting.c_str(), j.result.error.c_str());
                continue;
            }
            // The steady calls of the scenario's states, from the runs held at them.
            std::vector<double> held;
            bool heldFailed = false;
            for (const Job& h : list) {
                if (h.config != c || h.scenario != j.scenario || h.state < 0) continue;
                if (!h.result.error.empty() || h.result.counted.size() < 2) {
                    heldFailed = true;
                    continue;
                }
                held.resize(size_t(h.state) + 1, 0.0);
                held[size_t(h.state)] = median(std::vector<double>(
                    h.result.counted.begin() + long(h.result.counted.size() / 2), h.result.counted.end()));
            }
            if (heldFailed) held.clear();
            const double worst = *std::max_element(j.result.counted.begin(), j.result.counted.end());
            const AgainstStates states =
                againstStates(j.result.counted, all[size_t(j.scenario)].period, steady, held);
            char weighed[64] = "";
            if (states.ratio > 0.0)
                std::snprintf(weighed, sizeof weighed, "%.2fx (%.1f k / %.1f k)", states.ratio,
                              states.worst / 1000.0, states.state / 1000.0);
            std::printf("| %s | %s | %.1f k | %.1f k | %.2fx | %s |\n", name, setting.c_str(),
                        steady / 1000.0, worst / 1000.0, steady > 0.0 ? worst / steady : 0.0, weighed);
        }
    }
    std::fflush(stdout);
    for (const Job& j : list)
        if (!j.result.error.empty()) return false;
    return true;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

// Removes a folder of this run and everything in it, the deepest first.
void removeTree(const char* path) {
    nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

int main(int argc, char** argv) {
    std::string plugin = MQD_PLUGIN_PATH, only, valgrindGiven, instructionRun;
    int runs = 3, blocks = 288;
    bool instructions = true;
    const auto take = [&](const std::string& a, const char* v) {
        if (a == "--no-instructions") {
            instructions = false;
            return true;
        }
        if (!v) return false;
        if (a == "--plugin")
            plugin = v;
        else if (a == "--runs")
            return parseCount(v, 1, 100, runs);
        else if (a == "--blocks")
            return parseCount(v, 2, 100000, blocks);
        else if (a == "--only")
            only = v;
        else if (a == "--trace-heap" || a == "--trace-locks") {
            int n = 0;
            if (!parseCount(v, 0, 1000, n)) return false;
            (a == "--trace-heap" ? gTraceHeap : gTraceLocks) = n;
        } else if (a == "--valgrind")
            valgrindGiven = v;
        else if (a == "--instruction-run")
            instructionRun = v; // SCENARIO:SETTING:MARKS, a run of the instruction table under callgrind
        else
            return false;
        return true;
    };
    if (!benchhost::readOptions(argc, argv, {"--no-instructions"}, take)) {
        std::fprintf(stderr, "usage: bench_realtime [--plugin PATH] [--runs N] [--blocks N] [--only TEXT] "
                             "[--trace-heap N] [--trace-locks N] [--valgrind PATH | --no-instructions]\n");
        return 1;
    }
    // The editor opens on the headless screen, whatever display this process has; the settings
    // the scenarios write go to a folder of this run, never the user's.
    setenv("MQD_DISPLAY", "headless", 1);
    char folder[] = "/tmp/bench-realtime-XXXXXX";
    const bool made = mkdtemp(folder) != nullptr;
    bool keep = false;
    if (made) {
        setenv("XDG_CONFIG_HOME", (std::string(folder) + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (std::string(folder) + "/common").c_str(), 1);
    }
    heapentries::installHooks();
    gRealLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    gRealTryLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    if (!gRealLock || !gRealTryLock) {
        std::fprintf(stderr, "cannot find the C library's mutex functions\n");
        return 2;
    }
    {
        void* warm[2];
        backtrace(warm, 2); // loads what backtrace needs before anything counts
    }
    int runScenario = -1, runConfig = -1, runState = -1;
    std::string runMarks;
    if (!instructionRun.empty()) {
        const size_t first = instructionRun.find(':'), second = instructionRun.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) return 1;
        const std::string which = instructionRun.substr(0, first);
        runScenario = std::atoi(which.c_str());
        // "S.K": scenario S held at its state K.
        if (const size_t dot = which.find('.'); dot != std::string::npos)
            runState = std::atoi(which.c_str() + dot + 1);
        runConfig = std::atoi(instructionRun.substr(first + 1, second - first - 1).c_str());
        runMarks = instructionRun.substr(second + 1);
        if (runConfig < 0 || runConfig >= int(sizeof kInstructionConfigs / sizeof kInstructionConfigs[0]))
            return 1;
    }
    // Under callgrind nothing else counts: the memory system calls go their way.
    gMemoryCaught = runScenario < 0 && catchMemoryCalls();
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), dlerror());
        return 2;
    }
    gEntry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
    if (!gEntry) {
        std::fprintf(stderr, "%s has no VSTPluginMain\n", plugin.c_str());
        return 2;
    }
    if (runScenario >= 0) {
        // One scenario once, each processing call through the counted function.
        const std::vector<Scenario> all = scenarios();
        if (runScenario >= int(all.size())) return 1;
        gConfig = kInstructionConfigs[runConfig];
        gInstructionRun = true;
        CallStats st;
        gScenarioStats = &st;
        const Scenario& chosen = all[size_t(runScenario)];
        if (runState >= 0 && !chosen.hold) return 1;
        const bool ok =
            runState >= 0 ? chosen.hold(gConfig, blocks, st, runState) : chosen.run(gConfig, blocks, st);
        gInstructionRun = false;
        std::ofstream(runMarks) << gCallMarks << "\n";
        dlclose(library);
        if (made) removeTree(folder);
        return ok ? 0 : 3;
    }
    const Config configs[] = {{48000.0, 32, 0}, {48000.0, 64, 0}, {48000.0, 512, 0}, {96000.0, 64, 0},
                              {48000.0, 32, 2}, {48000.0, 64, 2}, {48000.0, 512, 2}, {96000.0, 64, 2}};
    std::printf(
        "Inside processReplacing on the audio thread, after the first call on that thread: sums over\n"
        "%d blocks a run (the scenarios of many instances: per instance); cost: the worst call's\n"
        "thread processor time over a steady call's (median of the steady scenario), least over %d\n"
        "runs, and over the block's period (the share of the budget a host gives the call).\n"
        "Counts are of the first run. Memory system calls %s.\n\n",
        blocks, runs, gMemoryCaught ? "caught by a seccomp filter" : "NOT counted (seccomp refused)");
    std::printf(
        "| scenario | setting | heap calls | mutex calls | lock waits | vol. switches | page faults | "
        "memory syscalls | worst/steady | worst/budget "
        "|\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const std::vector<Scenario> all = scenarios();
    for (const Config& c : configs) {
        gConfig = c;
        double steady = 0.0;
        for (const Scenario& s : all) {
            const bool isSteady = std::strcmp(s.name, "steady music") == 0;
            if (!only.empty() && !isSteady && std::string(s.name).find(only) == std::string::npos) continue;
            Counts first;
            double worst = -1.0;
            bool ok = true;
            for (int r = 0; r < runs && ok; r++) {
                CallStats st;
                ok = s.run(c, blocks, st);
                if (!ok) break;
                if (r == 0) first = st.counts;
                const double w = st.costs.empty() ? 0.0 : *std::max_element(st.costs.begin(), st.costs.end());
                worst = worst < 0.0 ? w : std::min(worst, w);
                if (isSteady) steady = steady == 0.0 ? median(st.costs) : std::min(steady, median(st.costs));
            }
            if (!ok) {
                std::printf("| %s | %s | (could not run) ||||||||\n", s.name, c.describe().c_str());
                continue;
            }
            char memory[32];
            if (gMemoryCaught)
                std::snprintf(memory, sizeof memory, "%llu", (unsigned long long)first.memory);
            else
                std::snprintf(memory, sizeof memory, "n/a");
            const double period = c.frames / c.rate;
            std::printf("| %s | %s | %llu | %llu | %llu | %llu | %llu | %s | %.1fx | %.3f |\n", s.name,
                        c.describe().c_str(), (unsigned long long)first.heap, (unsigned long long)first.mutex,
                        (unsigned long long)first.waits, (unsigned long long)first.switches,
                        (unsigned long long)first.faults, memory, steady > 0.0 ? worst / steady : 0.0,
                        worst / period);
            std::fflush(stdout);
        }
    }
    if (gEditorTries.load() > 0 && gEditorOpenings.load() < gEditorTries.load())
        std::printf("\n(the editor or its settings window did not open: its rows show the instance alone)\n");
    if (only.empty() || std::string("effSetProgram").find(only) != std::string::npos)
        printProgramCallTable(runs, blocks);
    if (instructions) {
        const std::string valgrind = findValgrind(valgrindGiven);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (valgrind.empty() || n <= 0) {
            std::printf("\n(no valgrind: the instruction table is left out)\n");
        } else {
            self[n] = '\0';
            const int jobs = std::max(1, std::min(8, int(std::thread::hardware_concurrency()) / 2));
            // A run that failed keeps its log in the run's folder, which the table names.
            // The programs' count, for the runs held at each program.
            int programs = 1;
            {
                gConfig = kInstructionConfigs[0];
                Instance x;
                if (x.make(gConfig)) programs = x.programs;
                x.destroy();
            }
            keep = !printInstructionTable(valgrind, self, plugin, all, only, blocks, jobs, programs,
                                          std::string(folder) + "/instructions");
        }
    }
    dlclose(library);
    if (made && !keep) removeTree(folder);
    return 0;
}
