// Processor time of the processing call, ours against the peer compressor, measured from outside
// the way a host meets it: both plug-ins loaded in one process, their processing calls
// interleaved block by block on one processor (the thread pinned with sched_setaffinity), each
// call timed by the thread's own processor clock (CLOCK_THREAD_CPUTIME_ID, so that time the
// thread waits for the processor does not count). A run renders the same stretch of signal
// through both; runs alternate which plug-in goes first in each pair of calls. Each case prints
// the median ratio of the runs (ours / peer), its lowest and highest, and the median processor
// time per call of each plug-in.
//
// Instructions are not time: a division, a square root or a long chain of dependent operations
// costs many cycles per instruction, and denormal operands cost far more. The instruction counts
// of the same cases come from `./run bench instructions` (mqd-instructions, callgrind).
//
//   bench_cpu [--plugin PATH] [--peer PATH] [--runs N] [--seconds S] [--processor N] [--only CASE]
//             [--profile ours|peer] [--rate HZ] [--programs all|none|only] [--peer-as-ours 1]
//             [--paced 1] [--evict KB] [--walk 1]
//
// The cases: blocks of 512 and of 64 frames at 48 kHz (or --rate); the demonstration's music-like signal and
// silence; ours with a stereo speaker arrangement and with all 32 pins (16 inputs, 16 outputs; the
// signal on the first two inputs, silence on the others, as hosts that never ask for an
// arrangement run it); and automation, where a parameter of each takes a new value before every
// call (the host's setParameter timed with the call); and ours with its editor open in a window of the
// X display (DISPLAY; the case is left out without one), its meters measuring and the host's idle
// call made every fourth block outside the timing, while the peer runs as always. The peer is a
// stereo compressor (--peer, or
// $MQD_PEER_COMPRESSOR), made at its defaults like ours. --runs is the number of runs in each order (default
// 6), --seconds the signal of each run (default 8). --only runs the cases whose name contains CASE; --profile
// runs only one plug-in on the first case for a profiler (perf record), without timing.
// --peer-as-ours 1, where --peer names another build of ours, gives the peer the case's
// arrangement, program and oversampling too, so that a ratio compares the two builds. --paced 1
// makes each pair of calls a block's period after the one before, as a host's audio thread does:
// caches go cold between calls, and what the plug-in's own threads do between blocks (the values
// the audio thread handed over) is done before the next block, as in a host. --evict KB, with
// --profile, writes KB kilobytes of memory of its own between the calls, outside benchProcessCall:
// run under callgrind with a simulated cache no larger than that (--cache-sim=yes --D1=32768,8,64
// --LL=1048576,16,64 --evict 2048), a call's misses count the cache lines it touches from cold,
// which is what a paced call pays for. --paced 1 with --profile sleeps a block's period before each
// call, so that the library's worker does what the last one handed over (an automated value) in
// between, as in a host; the automated cases' setting of the value is counted with the call where
// callgrind also toggles on *benchSetParameter* (--only "..., Drive" profiles that case). --walk 1
// makes every block of ours walk the graph, as a block that carries a change does (its steady
// blocks' plan is never run; each walk still records one): what a walk itself costs. It reaches
// into the instance (CAudioWrapper::m_runPlans), so the library must be built from these sources
// (and so must the peer, where --peer-as-ours 1 gives it the walk too).
//
// The factory programs' table follows (--programs none leaves it out, only runs it alone): a row per
// program of ours (the host's effSetProgram, the peer at its defaults as always) at its own
// oversampling, and each program again at 1x, 2x and 4x where that is not its own (the
// "Oversmp" parameter set after the program); its columns are the cases above by block size,
// signal and arrangement. --only matches the rows' names there ("Glue", "Glue 2x", "MixBus (2x)").
//
// The processor clock of the thread is read by a system call, whose own cost is measured at the
// start (the median of back-to-back reads) and taken off every call's time. Exit codes: 0
// measured, 1 bad command line, 2 a plug-in could not be loaded or made.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "bench/common/BenchHost.h"
#include "tools/common/DemoSignal.h"

namespace {

using benchhost::median;
using benchhost::threadSeconds;

double kRate = 48000.0;

struct Options {
    std::string plugin = MQD_PLUGIN_PATH, peer, only, profile, programs = "all";
    int runs = 6;
    double seconds = 8.0;
    int processor = -1;
    bool peerAsOurs = false;
    bool paced = false;
    bool walk = false;
    int evictKb = 0;
};

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    return benchhost::answer(opcode, ptr, kRate, 512, kVstProcessLevelRealtime);
}

// The processing call (a function of its own, so that a profiler can count inside it alone:
// callgrind's --toggle-collect=*benchProcessCall*).
__attribute__((noinline)) void benchProcessCall(AEffect* e, float** in, float** out, int frames) {
    e->processReplacing(e, in, out, frames);
}

// The host's setting of an automated parameter, timed with the call (and counted with it under
// callgrind: --toggle-collect=*benchSetParameter*).
__attribute__((noinline)) void benchSetParameter(AEffect* e, int index, float value) {
    e->setParameter(e, index, value);
}

// A loaded library; instances are made from its entry.
struct Library {
    void* handle = nullptr;
    VstPluginMainProc entry = nullptr;
    bool load(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, "VSTPluginMain"));
        if (!entry) std::fprintf(stderr, "%s has no VSTPluginMain\n", path.c_str());
        return entry != nullptr;
    }
};

// One instance at its defaults, resumed at 48 kHz with the given block size, with its own input
// and output buffers (the signal on the first two inputs).
struct Instance {
    AEffect* e = nullptr;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inp, outp;

    bool make(const Library& lib, int block, int channels) {
        e = lib.entry(hostCallback);
        if (!e || e->magic != kEffectMagic) return false;
        dispatch(effOpen, 0, 0, nullptr);
        dispatch(effSetSampleRate, 0, 0, nullptr, float(kRate));
        dispatch(effSetBlockSize, 0, block, nullptr);
        if (channels > 0) {
            VstSpeakerArrangement a{}, b{};
            a.type = b.type = kSpeakerArrStereo;
            a.numChannels = b.numChannels = channels;
            dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&a), &b);
        }
        dispatch(effMainsChanged, 0, 1, nullptr);
        dispatch(effStartProcess, 0, 0, nullptr);
        in.assign(size_t(e->numInputs), std::vector<float>(size_t(block), 0.0f));
        out.assign(size_t(e->numOutputs), std::vector<float>(size_t(block), 0.0f));
        for (auto& c : in)
            inp.push_back(c.data());
        for (auto& c : out)
            outp.push_back(c.data());
        return e->numInputs >= 2 && e->numOutputs >= 2;
    }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index, VstIntPtr value, void* ptr, float opt = 0.0f) {
        return e->dispatcher(e, op, index, value, ptr, opt);
    }
    // Copies block `b` of the stereo signal (left and right planes) to the first two inputs.
    void feed(const std::vector<float>& left, const std::vector<float>& right, size_t at, int block) {
        std::memcpy(in[0].data(), left.data() + at, sizeof(float) * size_t(block));
        std::memcpy(in[1].data(), right.data() + at, sizeof(float) * size_t(block));
    }
    void process(int block) { benchProcessCall(e, inp.data(), outp.data(), block); }
    void close() {
        if (!e) return;
        dispatch(effStopProcess, 0, 0, nullptr);
        dispatch(effMainsChanged, 0, 0, nullptr);
        dispatch(effClose, 0, 0, nullptr);
        e = nullptr;
    }
};

struct Case {
    const char* name;
    int block;
    bool music;
    int channels; // 2: stereo arrangement; 0: all pins
    // Automation: the parameter of ours and of the peer that takes a new value before every call
    // (-1: none), along the same slow curve on both, the setting timed with the call.
    int oursParam = -1, peerParam = -1;
    bool editor = false; // ours with its editor open
    // Ours at a factory program (-1: at its defaults without a program call), and the
    // oversampling set after it (0: the program's own; else 1, 2 or 4).
    int program = -1, oversampling = 0;
};

// The "Oversmp" parameter (1) of ours: Auto, 1x, 2x, 4x, 8x at 0, 0.25, 0.5, 0.75, 1.
constexpr int kOversamplingParam = 1;
float oversamplingValue(int factor) {
    return factor == 1 ? 0.25f : factor == 2 ? 0.5f : factor == 4 ? 0.75f : 1.0f;
}

// Ours at the case's program and oversampling (the peer stays at its defaults).
void applyProgram(const Case& c, AEffect* e) {
    if (c.program >= 0) e->dispatcher(e, effSetProgram, 0, c.program, nullptr, 0.0f);
    if (c.oversampling > 0) e->setParameter(e, kOversamplingParam, oversamplingValue(c.oversampling));
}

// Ours with --walk 1: every block walks the graph (the instance never runs its plan).
void forceWalks(AEffect* e) {
    static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(e->object))->m_runPlans = false;
}

// A window of the X display for an editor to open in; libX11 is loaded at run time, as the
// plug-in loads it.
struct HostWindow {
    void* lib = nullptr;
    Display* display = nullptr;
    Window window = 0;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDestroyWindow) destroyWindow = nullptr;

    bool open() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
        auto createWindow =
            reinterpret_cast<decltype(&XCreateSimpleWindow)>(dlsym(lib, "XCreateSimpleWindow"));
        auto rootWindow = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(lib, "XDefaultRootWindow"));
        auto mapWindow = reinterpret_cast<decltype(&XMapWindow)>(dlsym(lib, "XMapWindow"));
        auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(lib, "XFlush"));
        closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(lib, "XCloseDisplay"));
        destroyWindow = reinterpret_cast<decltype(&XDestroyWindow)>(dlsym(lib, "XDestroyWindow"));
        if (!openDisplay || !createWindow || !rootWindow || !mapWindow || !flush || !closeDisplay ||
            !destroyWindow)
            return false;
        display = openDisplay(nullptr);
        if (!display) return false;
        window = createWindow(display, rootWindow(display), 0, 0, 1280, 800, 0, 0, 0);
        mapWindow(display, window);
        flush(display);
        return true;
    }
    void close() {
        if (display) {
            destroyWindow(display, window);
            closeDisplay(display);
        }
        if (lib) dlclose(lib);
        display = nullptr;
        lib = nullptr;
    }
};

// Ours: Drive 4, Attack 5, Release 6, OutGain 8, the second group's Drive 11. The peer: ratio "cr"
// 21, attack "at" 18, release "rt" 20, makeup "mk" 25. The second group's rows run ours at MidSide
// (program 14), where both groups have channels, against the peer's ratio.

const Case kCases[] = {
    {"512 frames, music, stereo arrangement", 512, true, 2},
    {"1024 frames, music, stereo arrangement", 1024, true, 2},
    {"2048 frames, music, stereo arrangement", 2048, true, 2},
    {"512 frames, music, 32 pins", 512, true, 0},
    {"64 frames, music, stereo arrangement", 64, true, 2},
    {"64 frames, music, 32 pins", 64, true, 0},
    {"512 frames, silence, stereo arrangement", 512, false, 2},
    {"512 frames, silence, 32 pins", 512, false, 0},
    {"64 frames, silence, stereo arrangement", 64, false, 2},
    {"64 frames, silence, 32 pins", 64, false, 0},
    {"64 frames, music, stereo arrangement, Drive (ratio) automated", 64, true, 2, 4, 21},
    {"64 frames, music, stereo arrangement, Attack automated", 64, true, 2, 5, 18},
    {"64 frames, music, stereo arrangement, Release automated", 64, true, 2, 6, 20},
    {"64 frames, music, stereo arrangement, OutGain (makeup) automated", 64, true, 2, 8, 25},
    {"512 frames, music, stereo arrangement, Drive (ratio) automated", 512, true, 2, 4, 21},
    {"512 frames, music, stereo arrangement, Attack automated", 512, true, 2, 5, 18},
    {"512 frames, music, stereo arrangement, Release automated", 512, true, 2, 6, 20},
    {"512 frames, music, stereo arrangement, OutGain (makeup) automated", 512, true, 2, 8, 25},
    {"64 frames, music, stereo arrangement, MidSide, Drive automated", 64, true, 2, 4, 21, false, 14},
    {"64 frames, music, stereo arrangement, MidSide, the second group's Drive automated", 64, true, 2, 11, 21,
     false, 14},
    {"512 frames, music, stereo arrangement, MidSide, the second group's Drive automated", 512, true, 2, 11,
     21, false, 14},
    {"64 frames, music, stereo arrangement, editor open", 64, true, 2, -1, -1, true},
    {"512 frames, music, stereo arrangement, editor open", 512, true, 2, -1, -1, true},
};

// The columns of the factory programs' table.
struct Column {
    const char* name;
    int block;
    bool music;
    int channels;
};
const Column kColumns[] = {
    {"512 frames, music, stereo", 512, true, 2},    {"64 frames, music, stereo", 64, true, 2},
    {"512 frames, silence, stereo", 512, false, 2}, {"64 frames, silence, stereo", 64, false, 2},
    {"512 frames, music, 32 pins", 512, true, 0},   {"64 frames, music, 32 pins", 64, true, 0},
};

// A row of the factory programs' table: ours at `program`, at its own oversampling (oversampling
// 0) or at a factor set after it; `factor` is the one it runs at, `base` the index of the same
// program's 1x row (the rows of a program come together, 1x first).
struct ProgramRow {
    std::string name;
    int program, oversampling, factor, base;
};

// The rows of every factory program of ours, from an instance that reads each program's name and
// oversampling: the program at its own factor ("MixBus (2x)", or plain "Glue" at 1x) and at the
// other ones of 1x, 2x and 4x ("MixBus 1x", "Glue 2x").
bool programRows(const Library& ours, std::vector<ProgramRow>& rows) {
    Instance x;
    if (!x.make(ours, 512, 2)) {
        std::fprintf(stderr, "cannot make an instance to read the programs\n");
        return false;
    }
    for (int p = 0; p < x.e->numPrograms; p++) {
        char name[64] = {};
        x.dispatch(effSetProgram, 0, p, nullptr);
        x.dispatch(effGetProgramName, 0, 0, name);
        const float v = x.e->getParameter(x.e, kOversamplingParam);
        const int own = v > 0.6f && v < 0.9f ? 4 : v > 0.4f && v < 0.6f ? 2 : 1;
        const int base = int(rows.size());
        for (int f : {1, 2, 4}) {
            std::string n = name;
            if (f != own)
                n += " " + std::to_string(f) + "x";
            else if (f != 1)
                n += " (" + std::to_string(f) + "x)";
            rows.push_back({n, p, f == own ? 0 : f, f, base});
        }
    }
    x.close();
    return true;
}

// The automation curve's value before block k.
float automationValue(int k) {
    return float(0.5 + 0.3 * std::sin(k / 20.0));
}

struct Result {
    std::vector<double> ratio, oursCall, peerCall;
};

// Times one case: a fresh instance of each, one second of the signal to warm up, then `runs` runs
// in each order.
bool measure(const Case& c, const Library& ours, const Library& peer, const Options& o, double clockCost,
             Result& r) {
    const int frames = int(o.seconds * kRate) / c.block * c.block;
    std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
    if (c.music) {
        const std::vector<float> x = mqdtools::demoSignal(frames, kRate);
        for (int i = 0; i < frames; i++) {
            left[size_t(i)] = x[size_t(i) * 2];
            right[size_t(i)] = x[size_t(i) * 2 + 1];
        }
    }
    Instance a, b;
    if (!a.make(ours, c.block, c.channels) || !b.make(peer, c.block, o.peerAsOurs ? c.channels : 2)) {
        std::fprintf(stderr, "cannot make the instances of %s\n", c.name);
        return false;
    }
    applyProgram(c, a.e);
    if (o.peerAsOurs) applyProgram(c, b.e);
    if (o.walk) forceWalks(a.e);
    if (o.walk && o.peerAsOurs) forceWalks(b.e);
    HostWindow window;
    if (c.editor) {
        if (!window.open() || a.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window.window)) == 0) {
            // Left out (no results), not a failure of the measurement.
            window.close();
            a.close();
            b.close();
            return true;
        }
    }
    const auto idle = [&](int k) {
        if (c.editor && k % 4 == 0) a.dispatch(effEditIdle, 0, 0, nullptr);
    };
    const int blocks = frames / c.block;
    const int warm = std::min(blocks, int(kRate) / c.block);
    for (int k = 0; k < warm; k++) {
        idle(k);
        a.feed(left, right, size_t(k) * size_t(c.block), c.block);
        a.process(c.block);
        b.feed(left, right, size_t(k) * size_t(c.block), c.block);
        b.process(c.block);
    }
    // Paced: a pair of calls a block's period, as a host's audio thread makes them.
    const long periodNs = long(1e9 * c.block / kRate);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const auto pace = [&] {
        if (!o.paced) return;
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    };
    for (int run = 0; run < 2 * o.runs; run++) {
        const bool oursFirst = run % 2 == 0;
        double sa = 0.0, sb = 0.0;
        for (int k = 0; k < blocks; k++) {
            pace();
            idle(k);
            const size_t at = size_t(k) * size_t(c.block);
            a.feed(left, right, at, c.block);
            b.feed(left, right, at, c.block);
            for (int turn = 0; turn < 2; turn++) {
                const bool isOurs = (turn == 0) == oursFirst;
                Instance& x = isOurs ? a : b;
                const int param = isOurs || o.peerAsOurs ? c.oursParam : c.peerParam;
                const double t0 = threadSeconds();
                if (param >= 0) benchSetParameter(x.e, param, automationValue(k));
                x.process(c.block);
                const double t = threadSeconds() - t0 - clockCost;
                (isOurs ? sa : sb) += t;
            }
        }
        r.ratio.push_back(sb > 0.0 ? sa / sb : 0.0);
        r.oursCall.push_back(sa / blocks);
        r.peerCall.push_back(sb / blocks);
    }
    if (c.editor) a.dispatch(effEditClose, 0, 0, nullptr);
    a.close();
    b.close();
    window.close();
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    if (const char* p = std::getenv("MQD_PEER_COMPRESSOR")) o.peer = p;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[i + 1];
        char* end = nullptr;
        if (a == "--plugin")
            o.plugin = v;
        else if (a == "--peer")
            o.peer = v;
        else if (a == "--only")
            o.only = v;
        else if (a == "--profile")
            o.profile = v;
        else if (a == "--peer-as-ours")
            o.peerAsOurs = std::string(v) == "1";
        else if (a == "--paced")
            o.paced = std::string(v) == "1";
        else if (a == "--walk")
            o.walk = std::string(v) == "1";
        else if (a == "--evict")
            o.evictKb = int(std::strtol(v, &end, 10));
        else if (a == "--runs")
            o.runs = int(std::strtol(v, &end, 10));
        else if (a == "--seconds")
            o.seconds = std::strtod(v, &end);
        else if (a == "--processor")
            o.processor = int(std::strtol(v, &end, 10));
        else if (a == "--rate")
            kRate = std::strtod(v, &end);
        else if (a == "--programs")
            o.programs = v;
        else
            return false;
        if (end && *end) return false;
    }
    return o.runs >= 1 && o.runs <= 1000 && o.seconds >= 0.1 && o.seconds <= 3600 && kRate >= 8000.0 &&
           kRate <= 384000.0 && o.evictKb >= 0 && o.evictKb <= (1 << 20) &&
           (o.profile.empty() || o.profile == "ours" || o.profile == "peer") &&
           (o.programs == "all" || o.programs == "none" || o.programs == "only");
}

// Pins the thread to one processor: the one asked for, else the one it runs on now.
void pin(int processor) {
    if (processor < 0) processor = sched_getcpu();
    if (processor < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("sched_setaffinity");
}

// The measurement, on a thread of its own that it pins, as a host's audio thread: the process's
// main thread (a host's user interface) stays on every processor, as do the threads the plug-ins
// start from their threads' processors.
int runBench(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_cpu [--plugin PATH] [--peer PATH] [--runs N] [--seconds S] "
                             "[--processor N] [--only CASE] [--profile ours|peer] (see bench/cpu/cpu.cpp)\n");
        return 1;
    }
    if (o.peer.empty() || access(o.peer.c_str(), R_OK) != 0) {
        std::printf("(no peer: %s; nothing to measure against)\n",
                    o.peer.empty() ? "none named" : (o.peer + " is not installed").c_str());
        return 0;
    }
    pin(o.processor);
    Library ours, peer;
    if (!ours.load(o.plugin) || !peer.load(o.peer)) return 2;

    // The factory programs' rows and their cases (names kept for the cases' lifetime).
    std::vector<ProgramRow> rows;
    std::deque<std::string> names;
    std::vector<Case> programCases;
    if (o.programs != "none" && !programRows(ours, rows)) return 2;
    for (const ProgramRow& row : rows)
        for (const Column& col : kColumns) {
            names.push_back(row.name + ", " + col.name);
            Case c{names.back().c_str(), col.block, col.music, col.channels};
            c.program = row.program;
            c.oversampling = row.oversampling;
            programCases.push_back(c);
        }
    std::vector<const Case*> all;
    if (o.programs != "only")
        for (const Case& c : kCases)
            all.push_back(&c);
    for (const Case& c : programCases)
        all.push_back(&c);
    const auto selected = [&](const Case& c) {
        return o.only.empty() || std::string(c.name).find(o.only) != std::string::npos;
    };

    if (!o.profile.empty()) {
        // One plug-in alone on the first matching case, for a profiler.
        for (const Case* cp : all) {
            const Case& c = *cp;
            if (!selected(c)) continue;
            Instance x;
            const bool isOurs = o.profile == "ours";
            if (!x.make(isOurs ? ours : peer, c.block, isOurs ? c.channels : 2)) return 2;
            if (isOurs) applyProgram(c, x.e);
            if (isOurs && o.walk) forceWalks(x.e);
            const int frames = int(o.seconds * kRate) / c.block * c.block;
            const std::vector<float> s =
                c.music ? mqdtools::demoSignal(frames, kRate) : std::vector<float>(size_t(frames) * 2, 0.0f);
            std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
            for (int i = 0; i < frames; i++)
                l[size_t(i)] = s[size_t(i) * 2], r[size_t(i)] = s[size_t(i) * 2 + 1];
            // The case's automation and editor as in its timing.
            const int param = isOurs ? c.oursParam : c.peerParam;
            HostWindow window;
            const bool editor = c.editor && isOurs && window.open() &&
                                x.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window.window)) != 0;
            // What other work does to the caches between a host's blocks: a write of the whole
            // buffer, a byte a cache line.
            std::vector<unsigned char> evict(size_t(o.evictKb) * 1024);
            const timespec period{0, long(1e9 * c.block / kRate)};
            for (int run = 0; run < o.runs; run++)
                for (int k = 0; k < frames / c.block; k++) {
                    // Paced: the plug-in's own threads take what the last call handed over
                    // (an automated value) while this one sleeps, as between a host's blocks.
                    if (o.paced) nanosleep(&period, nullptr);
                    for (size_t b = 0; b < evict.size(); b += 64)
                        evict[b] = static_cast<unsigned char>(evict[b] + 1);
                    asm volatile("" : : "r"(evict.data()) : "memory"); // the writes are kept
                    if (editor && k % 4 == 0) x.dispatch(effEditIdle, 0, 0, nullptr);
                    if (param >= 0) benchSetParameter(x.e, param, automationValue(k));
                    x.feed(l, r, size_t(k) * size_t(c.block), c.block);
                    x.process(c.block);
                }
            if (editor) x.dispatch(effEditClose, 0, 0, nullptr);
            x.close();
            window.close();
            std::printf("profiled %s: %s\n", o.profile.c_str(), c.name);
            return 0;
        }
        return 1;
    }

    // The cost of reading the clock, taken off every call's time.
    std::vector<double> reads;
    for (int i = 0; i < 2001; i++) {
        const double t0 = threadSeconds();
        reads.push_back(threadSeconds() - t0);
    }
    const double clockCost = median(reads);

    std::printf("Processor time of the processing call, ours / peer: both in one process, calls interleaved "
                "block by block on processor %d, thread processor clock (read cost %.2f us, taken off), "
                "%.1f kHz, factory defaults; %d runs of %.1f s in each order (ours first, peer first)\n\n",
                sched_getcpu(), clockCost * 1e6, kRate / 1000.0, o.runs, o.seconds);
    if (o.programs != "only") {
        std::printf(
            "| case | ours / peer, median | lowest - highest | ours, us per call | peer, us per call |\n"
            "|---|---:|---:|---:|---:|\n");
        for (const Case& c : kCases) {
            if (!selected(c)) continue;
            Result r;
            if (!measure(c, ours, peer, o, clockCost, r)) return 2;
            if (r.ratio.empty()) {
                std::printf("| %s | left out: no X display, or the editor did not open | | | |\n", c.name);
                continue;
            }
            std::printf("| %s | %.3f | %.3f - %.3f | %.2f | %.2f |\n", c.name, median(r.ratio),
                        *std::min_element(r.ratio.begin(), r.ratio.end()),
                        *std::max_element(r.ratio.begin(), r.ratio.end()), median(r.oursCall) * 1e6,
                        median(r.peerCall) * 1e6);
            std::fflush(stdout);
        }
    }
    if (!rows.empty()) {
        // A row per program: the median ratio of each column; an oversampled row also gives, in
        // brackets, its time over the same program's 1x row in that column (the peer's time is the
        // same in both, so the ratio of the medians is that of ours).
        std::printf("\nFactory programs (ours at the program, the peer at its defaults): ours / peer, median "
                    "of the runs; in brackets, an oversampled row's ratio over the same program at 1x\n\n"
                    "| program |");
        for (const Column& col : kColumns)
            std::printf(" %s |", col.name);
        std::printf(" peer, us per call at 512 / 64 frames (music) |\n|---|");
        for (size_t k = 0; k < std::size(kColumns); k++)
            std::printf("---:|");
        std::printf("---:|\n");
        std::vector<std::vector<double>> oneX(rows.size());
        size_t at = 0;
        for (size_t i = 0; i < rows.size(); i++) {
            const ProgramRow& row = rows[i];
            std::vector<double> ratios;
            double peer512 = 0.0, peer64 = 0.0;
            bool any = false;
            for (size_t k = 0; k < std::size(kColumns); k++, at++) {
                const Case& c = programCases[at];
                if (!selected(c)) {
                    ratios.push_back(0.0);
                    continue;
                }
                Result r;
                if (!measure(c, ours, peer, o, clockCost, r)) return 2;
                ratios.push_back(median(r.ratio));
                if (c.music && c.channels == 2) (c.block == 512 ? peer512 : peer64) = median(r.peerCall);
                any = true;
            }
            if (row.factor == 1) oneX[i] = ratios;
            if (!any) continue;
            std::printf("| %s |", row.name.c_str());
            const std::vector<double>& base = oneX[size_t(row.base)];
            for (size_t k = 0; k < ratios.size(); k++) {
                if (ratios[k] <= 0.0)
                    std::printf(" |");
                else if (row.factor > 1 && k < base.size() && base[k] > 0.0)
                    std::printf(" %.3f (%.2fx) |", ratios[k], ratios[k] / base[k]);
                else
                    std::printf(" %.3f |", ratios[k]);
            }
            std::printf(" %.2f / %.2f |\n", peer512 * 1e6, peer64 * 1e6);
            std::fflush(stdout);
        }
    }
    std::printf("\nInstructions are not time; the instruction counts of these cases (callgrind, per "
                "channel-sample): ./run bench instructions\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    std::thread audio([&] { status = runBench(argc, argv); });
    audio.join();
    return status;
}
