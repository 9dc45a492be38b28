// What one more instance costs a host: the time and resident memory of each step a host takes to
// make a plug-in ready to process (load the library, VSTPluginMain, effOpen, rate and block size,
// the speaker arrangement where asked, resume with effMainsChanged 1), for the first instance of
// a process and for each further one, from a fresh process each time, beside the peer compressor;
// and the longest processing call of the first instance while the host switches its programs.
//
// Each set-up runs in processes of their own (this program started again with --child), so that
// the first instance meets a process that has loaded nothing. Resident memory is the operating
// system's count for the process (/proc/self/statm), read before and after every step; times are
// monotonic wall-clock times of the steps and, in brackets, the processor time the process spent
// in them (less sensitive to other work on the machine). The tables give the median over all
// processes (and, for further instances, over the further instances of every process).
//
//   bench_instances [--plugin PATH] [--peer PATH] [--processes N] [--instances N]
//                   [--switch-seconds S] [--switch-instances N] [--switch-priority normal|realtime|both]
//   bench_instances --child PATH --instances N [--channels 2]   (run by the above)
//   bench_instances --switch-child PATH --instances N --switch-seconds S [--realtime 1]   (likewise)
//
// Resident memory while programs switch: N stereo instances (default 64) in one process, processed
// on 4 threads of N / 4 instances each in blocks of 512 frames at the pace of real time, each
// instance selecting its next program every 8 blocks, for S seconds (default 30; 0 leaves the run
// out). Ours and the peer run at once, each in a process of its own; the table gives the resident
// memory after the set-up, at 15 s, 30 s, 60 s and at the end, and how much it grew in the last
// half of the run (in the last 30 s where the run is longer than a minute), so that a longer run
// (--switch-seconds 90) shows whether it still grows after the first minute. It also counts the
// late rounds: a thread's round (one block of each of its instances) is late when it ends after
// the time its block is due (the start of the next period of 512 frames), as a host's audio
// callback that overruns; a thread more than a period behind starts afresh from the present, as a
// host skips. Beside them: the longest first round of a thread (its instances' first programs
// selected and first blocks processed, the round where a plug-in's start-up work shows) and the
// longest effSetProgram call of the run, and the page faults the threads met in their rounds after
// the first (getrusage of each thread around each round: the plug-in's calls there, the program
// selections included, should meet none). The run is made at ordinary priority and with the audio threads at
// real-time priority (SCHED_FIFO 70, as hosts run their audio threads), or one of the two
// (--switch-priority); where the system refuses SCHED_FIFO the table says so and that run's
// threads process at ordinary priority.
//
// The set-ups: our plug-in with all 32 pins as hosts that never ask for an arrangement run it,
// ours with a stereo speaker arrangement, and the peer (a stereo compressor) where it is installed
// (--peer, or $MQD_PEER_COMPRESSOR). Exit codes: 0 measured, 1 bad command line, 2 a child failed.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "bench/common/BenchHost.h"

namespace {

using benchhost::clockSeconds;
using benchhost::median;
using benchhost::parseCount;

constexpr double kRate = 48000.0;
constexpr VstInt32 kBlock = 512;

// The steps of one instance, in the order a host takes them. The library is loaded only for the
// first instance of a process.
enum Step { kLoad, kMain, kOpen, kSetup, kResume, kStepCount };
const char* const kStepNames[kStepCount] = {"load", "main", "open", "setup", "resume"};

// Resident bytes of this process, as the operating system counts them.
double residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0.0;
}

// A host callback that answers what plug-ins ask while they are made and resumed.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    return benchhost::answer(opcode, ptr, kRate, kBlock, kVstProcessLevelUser);
}

// --- Child: make the instances and print one line per step ---------------------------------------

int child(const char* path, int instances, int channels) {
    std::vector<AEffect*> made;
    VstPluginMainProc entry = nullptr;
    void* library = nullptr;
    for (int i = 0; i < instances; i++) {
        double t[kStepCount] = {}, c[kStepCount] = {}, m[kStepCount] = {};
        auto step = [&](Step s, auto&& what) {
            const double m0 = residentBytes(), t0 = clockSeconds(),
                         c0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
            what();
            t[s] = clockSeconds() - t0;
            c[s] = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
            m[s] = residentBytes() - m0;
        };
        if (i == 0) {
            step(kLoad, [&] { library = dlopen(path, RTLD_NOW | RTLD_LOCAL); });
            if (!library) {
                std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
                return 2;
            }
            entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
            if (!entry) {
                std::fprintf(stderr, "%s has no VSTPluginMain\n", path);
                return 2;
            }
        }
        AEffect* e = nullptr;
        step(kMain, [&] { e = entry(hostCallback); });
        if (!e || e->magic != kEffectMagic) {
            std::fprintf(stderr, "%s made no effect\n", path);
            return 2;
        }
        made.push_back(e);
        auto dispatch = [e](VstInt32 op, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
            return e->dispatcher(e, op, index, value, ptr, opt);
        };
        step(kOpen, [&] { dispatch(effOpen, 0, 0, nullptr, 0.0f); });
        step(kSetup, [&] {
            dispatch(effSetSampleRate, 0, 0, nullptr, float(kRate));
            dispatch(effSetBlockSize, 0, kBlock, nullptr, 0.0f);
            if (channels > 0) {
                VstSpeakerArrangement in{}, out{};
                in.type = out.type = channels == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined;
                in.numChannels = out.numChannels = channels;
                dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out, 0.0f);
            }
        });
        step(kResume, [&] { dispatch(effMainsChanged, 0, 1, nullptr, 0.0f); });
        for (int s = 0; s < kStepCount; s++)
            std::printf("%d %s %.6f %.6f %.0f\n", i, kStepNames[s], t[s], c[s], m[s]);
    }
    // The longest processing call after a change: the first instance runs blocks of a tone while
    // the host (on the same thread, between blocks) switches through every program, 8 blocks
    // each, twice: the first time each change may need parts not built yet, the second time
    // they are parked.
    if (!made.empty()) {
        AEffect* e = made[0];
        const int ins = e->numInputs, outs = e->numOutputs;
        const std::vector<float> block(size_t(kBlock), 0.0f);
        std::vector<std::vector<float>> in(size_t(ins), block), out(size_t(outs), block);
        std::vector<float*> inp, outp;
        for (auto& ch : in) {
            for (VstInt32 k = 0; k < kBlock; k++)
                ch[size_t(k)] = 0.3f * float(std::sin(0.07 * k));
            inp.push_back(ch.data());
        }
        for (auto& ch : out)
            outp.push_back(ch.data());
        const VstInt32 programs = e->numPrograms > 0 ? e->numPrograms : 1;
        for (const char* pass : {"switch-first", "switch-again"}) {
            double longest = 0.0, longestCpu = 0.0;
            for (VstInt32 p = 0; p < programs; p++) {
                e->dispatcher(e, effSetProgram, 0, p, nullptr, 0.0f);
                for (int b = 0; b < 8; b++) {
                    const double t0 = clockSeconds(), c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
                    e->processReplacing(e, inp.data(), outp.data(), kBlock);
                    longest = std::max(longest, clockSeconds() - t0);
                    longestCpu = std::max(longestCpu, clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0);
                }
            }
            std::printf("0 %s %.6f %.6f 0\n", pass, longest, longestCpu);
        }
    }
    std::fflush(stdout);
    for (AEffect* e : made) {
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    if (library) dlclose(library);
    return 0;
}

// --- Child: instances switching programs on 4 threads, resident memory every second ------------

constexpr int kSwitchThreads = 4;
constexpr int kSwitchEvery = 8; // blocks per program

int switchChild(const char* path, int instances, double seconds, bool realtime) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot load %s\n", path);
        return 2;
    }
    std::vector<AEffect*> made;
    for (int i = 0; i < instances; i++) {
        AEffect* e = entry(hostCallback);
        if (!e || e->magic != kEffectMagic) {
            std::fprintf(stderr, "%s made no effect\n", path);
            return 2;
        }
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
        e->dispatcher(e, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
        VstSpeakerArrangement in{}, out{};
        in.type = out.type = kSpeakerArrStereo;
        in.numChannels = out.numChannels = 2;
        e->dispatcher(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out, 0.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        made.push_back(e);
    }
    std::printf("rss 0 %.0f\n", residentBytes());
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0}, late{0}, worstLate{0};
    // The longest first round of a thread and the longest effSetProgram call, in microseconds.
    std::atomic<long> firstRound{0}, longestSwitch{0};
    // Page faults on the threads in their rounds after the first (what the plug-in's calls met there).
    std::atomic<long> faults{0};
    const auto raise = [](std::atomic<long>& worst, long us) {
        long seen = worst.load();
        while (us > seen && !worst.compare_exchange_weak(seen, us)) {
        }
    };
    std::atomic<double> worstAt{0.0};
    const double begin = clockSeconds();
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSwitchThreads; t++)
        threads.emplace_back([&, t] {
            if (realtime) {
                sched_param sp{};
                sp.sched_priority = 70;
                if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0) refused++;
            }
            // This thread's instances, each with its own buffers (as many as its pins).
            struct Own {
                AEffect* e;
                std::vector<std::vector<float>> in, out;
                std::vector<float*> inp, outp;
                VstInt32 program;
            };
            std::vector<Own> own;
            for (size_t i = size_t(t); i < made.size(); i += kSwitchThreads) {
                Own o{made[i], {}, {}, {}, {}, 0};
                o.in.assign(size_t(o.e->numInputs), std::vector<float>(size_t(kBlock), 0.0f));
                o.out.assign(size_t(o.e->numOutputs), std::vector<float>(size_t(kBlock), 0.0f));
                for (auto& c : o.in)
                    o.inp.push_back(c.data());
                for (auto& c : o.out)
                    o.outp.push_back(c.data());
                // Instances start on different programs, so that the set of programs in use at once
                // varies.
                const VstInt32 programs = o.e->numPrograms > 0 ? o.e->numPrograms : 1;
                o.program = VstInt32(i) % programs;
                own.push_back(std::move(o));
            }
            const double period = double(kBlock) / kRate;
            double next = clockSeconds();
            for (long block = 0; !stop.load(std::memory_order_relaxed); block++) {
                const double roundStart = clockSeconds();
                rusage before{};
                if (block > 0) getrusage(RUSAGE_THREAD, &before);
                for (Own& o : own) {
                    if (block % kSwitchEvery == 0) {
                        const VstInt32 programs = o.e->numPrograms > 0 ? o.e->numPrograms : 1;
                        o.program = (o.program + 1) % programs;
                        const double t0 = clockSeconds();
                        o.e->dispatcher(o.e, effSetProgram, 0, o.program, nullptr, 0.0f);
                        raise(longestSwitch, long((clockSeconds() - t0) * 1e6));
                    }
                    for (size_t c = 0; c < o.in.size() && c < 2; c++)
                        for (VstInt32 k = 0; k < kBlock; k++)
                            o.in[c][size_t(k)] =
                                0.3f * float(std::sin(0.07 * double(block * kBlock + k) + double(c)));
                    o.e->processReplacing(o.e, o.inp.data(), o.outp.data(), kBlock);
                }
                next += period;
                const double now = clockSeconds(), wait = next - now;
                if (block == 0) raise(firstRound, long((now - roundStart) * 1e6));
                if (block > 0) {
                    rusage after{};
                    getrusage(RUSAGE_THREAD, &after);
                    faults += (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
                }
                rounds++;
                if (wait < 0) {
                    late++;
                    // The worst overrun, in microseconds, and when it came.
                    const long over = long(-wait * 1e6);
                    long seen = worstLate.load();
                    while (over > seen && !worstLate.compare_exchange_weak(seen, over)) {
                    }
                    if (over >= seen) worstAt = now - begin;
                }
                if (wait < -period) next = now;
                if (wait > 0) {
                    timespec ts{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
                    nanosleep(&ts, nullptr);
                }
            }
        });
    const double start = clockSeconds();
    for (int second = 1; second <= int(std::ceil(seconds)); second++) {
        const double wait = start + second - clockSeconds();
        if (wait > 0) {
            timespec ts{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
            nanosleep(&ts, nullptr);
        }
        std::printf("rss %d %.0f\n", second, residentBytes());
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& th : threads)
        th.join();
    std::printf("late %ld %ld %d %ld %.1f %ld %ld %ld\n", rounds.load(), late.load(), refused.load(),
                worstLate.load(), worstAt.load(), firstRound.load(), longestSwitch.load(), faults.load());
    std::fflush(stdout);
    for (AEffect* e : made) {
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(library);
    return 0;
}

// Starts a child that prints "rss SECOND BYTES" lines; returns its pid and the read end.
pid_t startSwitchChild(const std::string& self, const std::string& path, int instances, double seconds,
                       bool realtime, FILE** out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const std::string count = std::to_string(instances), secs = std::to_string(seconds);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const char* argv[] = {
            self.c_str(),       "--switch-child", path.c_str(), "--instances",        count.c_str(),
            "--switch-seconds", secs.c_str(),     "--realtime", realtime ? "1" : "0", nullptr};
        execv(self.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    close(fds[1]);
    *out = fdopen(fds[0], "r");
    return pid;
}

// What a switching child printed: its resident memory by second, and its rounds.
struct SwitchFigures {
    std::vector<double> rss;
    long rounds = 0, late = 0, worstLate = 0, firstRound = 0, longestSwitch = 0, faults = 0;
    int refused = 0;
    double worstAt = 0.0;
};

// Reads a child's lines; false when it failed.
bool finishSwitchChild(pid_t pid, FILE* in, SwitchFigures& out) {
    std::vector<double>& rss = out.rss;
    char line[256];
    while (in && std::fgets(line, sizeof(line), in)) {
        int second = 0;
        double bytes = 0.0;
        if (std::sscanf(line, "rss %d %lf", &second, &bytes) == 2 && second >= 0) {
            if (size_t(second) >= rss.size()) rss.resize(size_t(second) + 1, 0.0);
            rss[size_t(second)] = bytes;
        }
        std::sscanf(line, "late %ld %ld %d %ld %lf %ld %ld %ld", &out.rounds, &out.late, &out.refused,
                    &out.worstLate, &out.worstAt, &out.firstRound, &out.longestSwitch, &out.faults);
    }
    if (in) std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !rss.empty();
}

// The memory table of the switching run: ours (stereo) and the peer, each in its own process, at
// the same time, at each priority asked for.
int switchRun(const std::string& self, const std::string& plugin, const std::string& peer, int instances,
              double seconds, bool normal, bool realtime) {
    struct Run {
        const char* title;
        std::string path;
        bool realtime;
        pid_t pid = -1;
        FILE* out = nullptr;
        SwitchFigures figures;
    };
    std::vector<Run> runs;
    const bool withPeer = !peer.empty() && access(peer.c_str(), R_OK) == 0;
    for (bool rt : {false, true}) {
        if (rt ? !realtime : !normal) continue;
        // The two plug-ins of one priority run at the same time, the priorities one after the other.
        const size_t from = runs.size();
        runs.push_back({"ours, stereo arrangement", plugin, rt, -1, nullptr, {}});
        if (withPeer) runs.push_back({"peer", peer, rt, -1, nullptr, {}});
        for (size_t i = from; i < runs.size(); i++) {
            Run& r = runs[i];
            r.pid = startSwitchChild(self, r.path, instances, seconds, rt, &r.out);
            if (r.pid < 0) return 2;
        }
        bool ok = true;
        for (size_t i = from; i < runs.size(); i++)
            if (!finishSwitchChild(runs[i].pid, runs[i].out, runs[i].figures)) {
                std::fprintf(stderr, "the switching child for %s failed\n", runs[i].title);
                ok = false;
            }
        if (!ok) return 2;
    }
    const int last = int(std::ceil(seconds));
    const int from = last > 60 ? last - 30 : last / 2;
    auto mb = [](double b) { return b / (1024.0 * 1024.0); };
    auto at = [](const Run& r, int s) {
        return size_t(s) < r.figures.rss.size() ? r.figures.rss[size_t(s)] : 0.0;
    };
    std::printf(
        "\nResident memory of %d stereo instances on %d threads, blocks of %d at real-time pace, each "
        "selecting its next program every %d blocks (%d s), and the rounds that ended after their "
        "block was due:\n\n",
        instances, kSwitchThreads, int(kBlock), kSwitchEvery, last);
    std::printf("| | priority | after set-up | 15 s | 30 s | 60 s | end (%d s) | growth %d s to %d s | late "
                "rounds | worst overrun | longest first round | longest effSetProgram | page faults after "
                "the first round |\n"
                "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n",
                last, from, last);
    for (const Run& r : runs) {
        const char* priority = !r.realtime             ? "ordinary"
                               : r.figures.refused > 0 ? "SCHED_FIFO refused: ordinary"
                                                       : "SCHED_FIFO 70";
        std::printf("| %s | %s | %.1f MB |", r.title, priority, mb(at(r, 0)));
        for (int s : {15, 30, 60})
            if (s <= last)
                std::printf(" %.1f MB |", mb(at(r, s)));
            else
                std::printf(" |");
        std::printf(" %.1f MB | %+.1f MB | %ld of %ld |", mb(at(r, last)), mb(at(r, last) - at(r, from)),
                    r.figures.late, r.figures.rounds);
        if (r.figures.late > 0)
            std::printf(" %.2f ms at %.1f s |", double(r.figures.worstLate) / 1e3, r.figures.worstAt);
        else
            std::printf(" |");
        std::printf(" %.2f ms | %.2f ms | %ld |\n", double(r.figures.firstRound) / 1e3,
                    double(r.figures.longestSwitch) / 1e3, r.figures.faults);
    }
    if (withPeer) {
        const int s = std::min(30, last);
        for (size_t i = 0; i + 1 < runs.size(); i += 2)
            std::printf("\nours / peer at %d s (%s): %.2f (goal 1.50)", s,
                        runs[i].realtime ? "real-time priority" : "ordinary priority",
                        at(runs[i + 1], s) > 0.0 ? at(runs[i], s) / at(runs[i + 1], s) : 0.0);
        std::printf("\n");
    }
    return 0;
}

// --- Parent: run the children and make the table -------------------------------------------------

// Times (s), processor times (s) and resident growths (bytes) of a number of runs of something.
struct Figures {
    std::vector<double> time, cpu, memory;
    void add(double t, double c, double m) {
        time.push_back(t);
        cpu.push_back(c);
        memory.push_back(m);
    }
};

struct Samples {
    // Per step, of first and of further instances.
    Figures first[kStepCount], further[kStepCount];
    // Sums over the steps of each instance.
    Figures firstTotal, furtherTotal;
    // Create + open (VSTPluginMain, effOpen, rate, block size, arrangement; the first with the load).
    Figures firstCreate, furtherCreate;
    // The longest processing call while the first instance switches through the programs, the
    // first time and again.
    Figures switchFirst, switchAgain;
};

// Runs one child and adds what it printed; false when it failed.
bool runChild(const std::string& self, const std::string& path, int instances, int channels, Samples& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string count = std::to_string(instances), ch = std::to_string(channels);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<const char*> argv = {self.c_str(), "--child", path.c_str(), "--instances", count.c_str()};
        if (channels > 0) argv.insert(argv.end(), {"--channels", ch.c_str()});
        argv.push_back(nullptr);
        execv(self.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    std::vector<double> time(size_t(instances) * kStepCount, 0.0), cpu(time.size(), 0.0),
        memory(time.size(), 0.0);
    int lines = 0, index = 0;
    char name[32];
    double t = 0.0, c = 0.0, m = 0.0;
    while (in && std::fscanf(in, "%d %31s %lf %lf %lf", &index, name, &t, &c, &m) == 5) {
        if (std::strcmp(name, "switch-first") == 0) out.switchFirst.add(t, c, 0.0);
        if (std::strcmp(name, "switch-again") == 0) out.switchAgain.add(t, c, 0.0);
        for (int s = 0; s < kStepCount; s++) {
            if (std::strcmp(name, kStepNames[s]) != 0 || index < 0 || index >= instances) continue;
            const size_t at = size_t(index) * kStepCount + size_t(s);
            time[at] = t;
            cpu[at] = c;
            memory[at] = m;
            lines++;
        }
    }
    if (in) std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines != instances * kStepCount) return false;
    for (int i = 0; i < instances; i++) {
        double total[3] = {}, create[3] = {};
        for (int s = 0; s < kStepCount; s++) {
            const size_t at = size_t(i) * kStepCount + size_t(s);
            (i == 0 ? out.first : out.further)[s].add(time[at], cpu[at], memory[at]);
            const double v[3] = {time[at], cpu[at], memory[at]};
            for (int k = 0; k < 3; k++) {
                total[k] += v[k];
                if (s != kResume) create[k] += v[k];
            }
        }
        (i == 0 ? out.firstTotal : out.furtherTotal).add(total[0], total[1], total[2]);
        (i == 0 ? out.firstCreate : out.furtherCreate).add(create[0], create[1], create[2]);
    }
    return true;
}

struct SetUp {
    const char* title;
    std::string path;
    int channels;
    Samples samples;
};

std::string cell(const Figures& f) {
    if (f.time.empty()) return "";
    char text[80];
    std::snprintf(text, sizeof(text), "%.1f ms (%.1f), %+.1f MB", median(f.time) * 1e3, median(f.cpu) * 1e3,
                  median(f.memory) / (1024.0 * 1024.0));
    return text;
}

// One row: `pick` gives a set-up's figures.
template <class Pick> void row(const char* label, const std::vector<SetUp>& setups, Pick&& pick) {
    std::printf("| %s |", label);
    for (const SetUp& s : setups)
        std::printf(" %s |", cell(pick(s.samples)).c_str());
    std::printf("\n");
}

// The head of a table: a first column, then one per set-up.
void header(const char* first, const std::vector<SetUp>& setups) {
    std::printf("| %s |", first);
    for (const SetUp& s : setups)
        std::printf(" %s |", s.title);
    std::printf("\n|---|");
    for (size_t i = 0; i < setups.size(); i++)
        std::printf("---:|");
    std::printf("\n");
}

void stepRows(const char* which, const std::vector<SetUp>& setups, bool further) {
    for (int st = further ? kMain : kLoad; st < kStepCount; st++) {
        const std::string label = std::string(which) + ": " + kStepNames[st];
        row(label.c_str(), setups,
            [&](const Samples& x) -> const Figures& { return (further ? x.further : x.first)[st]; });
    }
}

int parent(const std::string& self, const std::string& plugin, const std::string& peer, int processes,
           int instances) {
    std::vector<SetUp> setups;
    setups.push_back({"ours, 32 pins", plugin, 0, {}});
    setups.push_back({"ours, stereo arrangement", plugin, 2, {}});
    if (!peer.empty() && access(peer.c_str(), R_OK) == 0)
        setups.push_back({"peer", peer, 0, {}});
    else
        std::printf("(no peer: %s)\n", peer.empty() ? "none named" : (peer + " is not installed").c_str());
    // The set-ups take turns, so that a change of the machine's load falls on all of them alike.
    for (int p = 0; p < processes; p++)
        for (SetUp& s : setups)
            if (!runChild(self, s.path, instances, s.channels, s.samples)) {
                std::fprintf(stderr, "the child for %s failed\n", s.title);
                return 2;
            }
    double load[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0.0;
        std::fclose(f);
    }
    std::printf("Instances: medians of %d processes, %d instances each (rate %.0f, block %d); load %.1f\n"
                "Cells: wall-clock time (processor time), resident memory added\n\n",
                processes, instances, kRate, int(kBlock), load[0]);
    header("", setups);
    row("first instance: load + create + open", setups,
        [](const Samples& x) -> const Figures& { return x.firstCreate; });
    row("first instance: resume", setups,
        [](const Samples& x) -> const Figures& { return x.first[kResume]; });
    row("**first instance, all steps**", setups,
        [](const Samples& x) -> const Figures& { return x.firstTotal; });
    row("each further instance: create + open", setups,
        [](const Samples& x) -> const Figures& { return x.furtherCreate; });
    row("each further instance: resume", setups,
        [](const Samples& x) -> const Figures& { return x.further[kResume]; });
    row("**each further instance, all steps**", setups,
        [](const Samples& x) -> const Figures& { return x.furtherTotal; });
    std::printf("\nLongest processing call (blocks of %d), the first instance switching through its programs "
                "every 8 blocks (memory column: none):\n\n",
                int(kBlock));
    header("", setups);
    row("first pass (parts built as changes need them)", setups,
        [](const Samples& x) -> const Figures& { return x.switchFirst; });
    row("second pass (parts parked)", setups,
        [](const Samples& x) -> const Figures& { return x.switchAgain; });
    std::printf("\nBy step:\n\n");
    header("step", setups);
    stepRows("first", setups, false);
    stepRows("further", setups, true);
    // The goals: a further instance within 9 ms and 2 MB, the first within 60 ms and 15 MB, and
    // (the machine's load being what it is) against the peer measured alongside: a further
    // instance within twice the peer's, the first within 1.5 times.
    std::printf("\n");
    const Samples* peerSamples = setups.size() > 2 ? &setups[2].samples : nullptr;
    for (size_t i = 0; i < setups.size() && i < 2; i++) {
        const Samples& x = setups[i].samples;
        const double ft = median(x.furtherTotal.time) * 1e3,
                     fm = median(x.furtherTotal.memory) / (1024.0 * 1024.0);
        const double st = median(x.firstTotal.time) * 1e3,
                     sm = median(x.firstTotal.memory) / (1024.0 * 1024.0);
        std::printf(
            "%s: further instance %s (%.1f ms, %.2f MB; goal 9 ms, 2 MB), first %s (%.1f ms, %.2f MB; "
            "goal 60 ms, 15 MB)",
            setups[i].title, ft <= 9.0 && fm <= 2.0 ? "within" : "OVER", ft, fm,
            st <= 60.0 && sm <= 15.0 ? "within" : "OVER", st, sm);
        if (peerSamples != nullptr) {
            const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
                return median(b) > 0.0 ? median(a) / median(b) : 0.0;
            };
            std::printf("; against the peer: further %.2fx time (%.2fx processor), first %.2fx time (%.2fx "
                        "processor)",
                        ratio(x.furtherTotal.time, peerSamples->furtherTotal.time),
                        ratio(x.furtherTotal.cpu, peerSamples->furtherTotal.cpu),
                        ratio(x.firstTotal.time, peerSamples->firstTotal.time),
                        ratio(x.firstTotal.cpu, peerSamples->firstTotal.cpu));
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string plugin = MQD_PLUGIN_PATH, peer, childPath;
    if (const char* p = std::getenv("MQD_PEER_COMPRESSOR")) peer = p;
    int processes = 5, instances = 8, channels = 0, switchInstances = 64;
    double switchSeconds = 30.0;
    bool isChild = false, isSwitchChild = false;
    bool instancesGiven = false, realtime = false, normalRun = true, realtimeRun = true;
    // Every option takes a value.
    const auto take = [&](const std::string& a, const char* v) {
        if (!v) return false;
        if (a == "--plugin")
            plugin = v;
        else if (a == "--peer")
            peer = v;
        else if (a == "--child")
            isChild = true, childPath = v;
        else if (a == "--switch-child")
            isSwitchChild = true, childPath = v;
        else if (a == "--switch-seconds") {
            char* end = nullptr;
            switchSeconds = std::strtod(v, &end);
            return *v && !*end && switchSeconds >= 0.0 && switchSeconds <= 3600.0;
        } else if (a == "--realtime")
            realtime = std::strcmp(v, "1") == 0;
        else if (a == "--switch-priority") {
            normalRun = std::strcmp(v, "normal") == 0 || std::strcmp(v, "both") == 0;
            realtimeRun = std::strcmp(v, "realtime") == 0 || std::strcmp(v, "both") == 0;
            return normalRun || realtimeRun;
        } else if (a == "--switch-instances")
            return parseCount(v, 4, 1000, switchInstances);
        else if (a == "--processes")
            return parseCount(v, 1, 1000, processes);
        else if (a == "--instances")
            return instancesGiven = true, parseCount(v, 1, 1000, instances);
        else if (a == "--channels")
            return parseCount(v, 1, 8, channels);
        else
            return false;
        return true;
    };
    if (!benchhost::readOptions(argc, argv, {}, take)) {
        std::fprintf(stderr,
                     "usage: bench_instances [--plugin PATH] [--peer PATH] [--processes N] "
                     "[--instances N] [--switch-seconds S] [--switch-instances N] "
                     "[--switch-priority normal|realtime|both] (see bench/instances/instances.cpp)\n");
        return 1;
    }
    if (isChild) return child(childPath.c_str(), instances, channels);
    if (isSwitchChild)
        return switchChild(childPath.c_str(), instancesGiven ? instances : switchInstances, switchSeconds,
                           realtime);
    if (instances < 2) instances = 2;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    const int status = parent(self, plugin, peer, processes, instances);
    if (status != 0 || switchSeconds <= 0.0) return status;
    std::fflush(stdout);
    return switchRun(self, plugin, peer, switchInstances, switchSeconds, normalRun, realtimeRun);
}
