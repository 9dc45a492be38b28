// Instructions per channel-sample of the processing call, counted by callgrind (deterministic on
// a busy machine, unlike time), of our plug-in against the peer compressor (any VST 2.4 stereo
// compressor, the LSP one on Debian) on the same stereo signal in the same run, printed as one
// table. vsthost renders each case; callgrind counts only inside vsthostProcessCall, the host's
// processing call. Costs are per channel-sample of the stereo signal: a run on 32 pins with the
// signal on the first two is divided by 2 channels, as a host's stereo track pays it.
//
// The cases: both ways hosts set the plug-in up (the speaker arrangement set to two channels, and
// all 32 pins with silence on the other 30, as hosts that never ask for an arrangement run it),
// two signals (a music-like excerpt, and a steady 1 kHz / 440 Hz sine pair switching level every
// half second), silence, 2x and 4x oversampling (against our own 1x cost) and the SSE2 set of the
// kernels. The processor level cannot be chosen from outside a plug-in library, so the SSE2 case
// runs the same plug-in code linked into this program, with the processor level forced the way the
// FFT benchmark forces it, next to the same in-process run at the level this processor allows.
// The compressor chain of the shipped tree (the per-group chain inside the main process) is also
// counted on its own, built in this program's own process as the compressor benchmark builds it.
// A second table gives the largest processing call after a program or oversampling change at 64
// frames against a steady call (see "The largest call after a change" below).
//
//   mqd-instructions --vsthost PATH --plugin PATH [--peer PATH] [--valgrind PATH] [--work DIR]
//                    [--seconds S] [--jobs N]
//   mqd-instructions --chain CHANNELS --signal FILE.wav --blocks N   (run by the above under callgrind)
//   mqd-instructions --host LEVEL --signal FILE.wav --blocks N       (likewise; LEVEL -1: the
//                    processor's own, 0: SSE2 forced)
//
// --jobs: how many callgrind runs go at once (default 3). Exit codes: 0 every case was counted,
// 1 bad command line, 2 a case failed (the output of the failing run is printed).

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Plugin/VstLayer.h"
#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "Platform/CpuFeatures.h"
#include "bench/common/BenchHost.h"
#include "bench/common/ChainSetup.h"
#include "fft/FftEngine.h"
#include "tools/common/DemoSignal.h"
#include "tools/common/HostReport.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
// The host parameter "Oversmp" and its normalised values for 2x and 4x (Auto, 1x, 2x, 4x, 8x).
constexpr int kOversamplingParam = 1;
// The changes' runs (below): blocks of 64 frames, a change every 8 blocks, 40 periods of 8.
constexpr int kChangeBlock = 64;
constexpr int kChangeEvery = 8;
constexpr int kChangePeriods = 40;
// The host parameters automated block by block (their names as the plug-in gives them).
struct AutomatedParam {
    int index;
    const char* name;
};
constexpr AutomatedParam kAutomated[] = {{2, "Mode"},    {3, "Style"},  {4, "Drive"},  {5, "Attack"},
                                         {6, "Release"}, {7, "DryMix"}, {8, "OutGain"}};

struct Options {
    std::string vsthost, plugin, peer, valgrind = "valgrind", work = "instructions";
    double seconds = 2.0;
    int jobs = 3;
};

// The music-like excerpt: the left channel of the demonstration's signal (a 110 Hz tone with a
// slow swell, a falling-sine kick every half second and a noise burst on the off-beats, peaking
// near full scale).
std::vector<float> musicSignal(int frames) {
    const std::vector<float> stereo = mqdtools::demoSignal(frames, kRate);
    std::vector<float> x(stereo.size() / 2);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = stereo[2 * i];
    return x;
}

// Writes `channels` interleaved channels of `frames` frames; sample(c, i) gives each.
template <typename F> bool writeWav(const std::string& path, int channels, int frames, F&& sample) {
    std::vector<float> x(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            x[size_t(i) * size_t(channels) + size_t(c)] = sample(c, i);
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool ok = sf_writef_float(f, x.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// The test signals: the excerpt in mono (fed to every input) and on both channels of a stereo
// file, the sine pair (1 kHz left, 440 Hz right, 0.5 and 0.05 of full scale in turn every half
// second) and silence in stereo and mono.
bool writeSignals(const std::string& dir, int frames) {
    const std::vector<float> music = musicSignal(frames);
    auto sine = [](int c, int i) {
        const double t = double(i) / kRate;
        const double level = std::fmod(t, 1.0) < 0.5 ? 0.5 : 0.05;
        return float(level * std::sin(2.0 * M_PI * (c == 0 ? 1000.0 : 440.0) * t));
    };
    return writeWav(dir + "/music-mono.wav", 1, frames, [&](int, int i) { return music[size_t(i)]; }) &&
           writeWav(dir + "/music.wav", 2, frames, [&](int, int i) { return music[size_t(i)]; }) &&
           writeWav(dir + "/sines.wav", 2, frames, sine) &&
           writeWav(dir + "/silence.wav", 2, frames, [](int, int) { return 0.0f; }) &&
           writeWav(dir + "/silence-mono.wav", 1, frames, [](int, int) { return 0.0f; }) &&
           writeWav(dir + "/music-short.wav", 2, kChangePeriods * kChangeEvery * kChangeBlock,
                    [&](int, int i) { return music[size_t(i) % music.size()]; });
}

// Reads a whole file, interleaved; empty when it cannot.
std::vector<float> readWav(const std::string& path, int& channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> x(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    channels = info.channels;
    return x;
}

// The instruction total of a callgrind output file ("summary:" or "totals:" line), or -1.
long long callgrindTotal(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    long long total = -1;
    while (std::getline(in, line)) {
        for (const char* key : {"summary:", "totals:"}) {
            const size_t n = std::strlen(key);
            if (line.compare(0, n, key) == 0) total = std::atoll(line.c_str() + n);
        }
    }
    return total;
}

// --- The compressor chain in this process ------------------------------------------------------

// The chain on `channels` channels; every channel is fed the same mono signal.
struct Chain : mqdbench::CompressorChain {
    explicit Chain(int32_t channels) : CompressorChain(MQD_SHARED_TREE, channels, kRate) {}
    void block(const float* samples) {
        CompressorChain::block(kBlock, [&](int32_t, int32_t i) { return double(samples[i]); });
    }
};

// The blocks whose instructions are counted (callgrind's --toggle-collect names this function).
__attribute__((noinline)) void countedChainBlocks(Chain& chain, const std::vector<float>& signal,
                                                  int blocks) {
    for (int b = 0; b < blocks; b++)
        chain.block(signal.data() + size_t(b % int(signal.size() / kBlock)) * kBlock);
}

// Child mode: the chain on `channels` channels, 20 blocks to settle, then `blocks` counted ones.
int runChain(int channels, const std::string& signalPath, int blocks) {
    int fileChannels = 0;
    const std::vector<float> signal = readWav(signalPath, fileChannels);
    if (fileChannels != 1 || signal.size() < size_t(kBlock)) return 3;
    selectProcessorLevel(); // as the plug-in does at start-up: the kernels of this processor's level
    Chain chain(channels);
    for (int i = 0; i < 20; i++)
        chain.block(signal.data());
    countedChainBlocks(chain, signal, blocks);
    std::printf("result=ok\n");
    return 0;
}

// --- The plug-in in this process ------------------------------------------------------------

// The host side of the in-process runs: the minimal host's answers, with time information.
VstTimeInfo gTime{};

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    return benchhost::answer(opcode, ptr, kRate, kBlock, kVstProcessLevelRealtime, &gTime);
}

struct HostBuffers {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
};

// The processing call whose instructions are counted (callgrind's --toggle-collect names this
// function).
__attribute__((noinline)) void countedHostBlock(AEffect* e, HostBuffers& b) {
    e->processReplacing(e, b.inPtr.data(), b.outPtr.data(), kBlock);
}

// Block k of the signal into the input buffers (the file's channel c to input c, like vsthost).
void fillHostBlock(HostBuffers& b, const std::vector<float>& signal, int fileChannels, int k) {
    const int fileBlocks = int(signal.size() / size_t(fileChannels) / kBlock);
    const size_t at = size_t(k % fileBlocks) * kBlock;
    for (size_t c = 0; c < b.in.size(); c++)
        for (int i = 0; i < kBlock; i++)
            b.in[c][size_t(i)] =
                fileChannels == 1 || int(c) < fileChannels
                    ? signal[(at + size_t(i)) * size_t(fileChannels) + (fileChannels == 1 ? 0 : c)]
                    : 0.0f;
    gTime.samplePos = double(size_t(k) * kBlock);
}

// Child mode: the plug-in linked into this program, with the processor level forced to 0 (SSE2)
// when `level` is 0, set to two channels by the speaker arrangement; 20 blocks to settle, then
// `blocks` counted ones.
int runHost(int level, const std::string& signalPath, int blocks) {
    int fileChannels = 0;
    const std::vector<float> signal = readWav(signalPath, fileChannels);
    if (fileChannels < 1 || signal.size() < size_t(kBlock) * size_t(fileChannels)) return 3;
    if (level == 0) {
        mqd::platform::CpuInfo info = mqd::platform::cpuInfo();
        info.features &= mqd::platform::kCpuMMX | mqd::platform::kCpuSSE | mqd::platform::kCpuSSE2;
        mqd::platform::setCpuInfoOverride(info);
    }
    mqd::prepareVstLayer();
    AEffect* e = mqd::createVstEffect(&hostCallback, nullptr);
    if (!e) return 3;
    std::printf("level=%d\n", int(fftProcessorLevel()));
    VstSpeakerArrangement in{}, out{};
    in.type = out.type = kSpeakerArrStereo;
    in.numChannels = out.numChannels = 2;
    if (e->dispatcher(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out, 0.0f) != 1)
        return 3;
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
    e->dispatcher(e, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    e->dispatcher(e, effSetProcessPrecision, 0, kVstProcessPrecision32, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f);
    gTime.sampleRate = kRate;
    gTime.tempo = 120.0;
    gTime.flags = kVstTransportPlaying | kVstTempoValid;
    // Buffers for every pin of the record, as hosts give them; the arrangement says which are used.
    HostBuffers b;
    b.in.assign(size_t(e->numInputs), std::vector<float>(kBlock));
    b.out.assign(size_t(e->numOutputs), std::vector<float>(kBlock));
    for (auto& c : b.in)
        b.inPtr.push_back(c.data());
    for (auto& c : b.out)
        b.outPtr.push_back(c.data());
    for (int k = 0; k < 20; k++) {
        fillHostBlock(b, signal, fileChannels, k);
        e->processReplacing(e, b.inPtr.data(), b.outPtr.data(), kBlock);
    }
    for (int k = 0; k < blocks; k++) {
        fillHostBlock(b, signal, fileChannels, k);
        countedHostBlock(e, b);
    }
    e->dispatcher(e, effStopProcess, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    std::printf("result=ok\n");
    return 0;
}

// --- Cases -----------------------------------------------------------------------------------

enum class Run { Plugin, Peer, Chain, InProcess };

struct Case {
    Case(std::string label_, Run run_, std::string signal_, int channels_ = 2, int divisor_ = 2,
         std::string oversampling_ = "", int level_ = -1)
        : label(std::move(label_)), run(run_), signal(std::move(signal_)), channels(channels_),
          divisor(divisor_), oversampling(std::move(oversampling_)), level(level_) {}
    std::string label;
    Run run;
    std::string signal;       // file in the work folder
    int channels;             // arrangement (Plugin), chain channels (Chain); 0: all pins
    int divisor;              // channels the count is divided by
    std::string oversampling; // normalised value of "Oversmp", or empty
    int level;                // InProcess: forced processor level, -1 the processor's own
};

struct Count {
    double perChannelSample = -1.0;
    std::string error;
};

bool count(const Options& o, const std::string& self, const Case& c, Count& result, int frames) {
    const std::string signal = o.work + "/" + c.signal;
    std::string name = c.label;
    for (char& ch : name)
        if (ch == ' ' || ch == ',' || ch == '/') ch = '-';
    const std::string cg = o.work + "/callgrind." + name;
    std::vector<std::string> args = {o.valgrind, "-q", "--tool=callgrind", "--callgrind-out-file=" + cg,
                                     "--collect-atstart=no"};
    const int blocks = frames / kBlock;
    long long samples = (long long)frames;
    if (c.run == Run::Chain || c.run == Run::InProcess) {
        samples = (long long)blocks * kBlock;
        const bool chain = c.run == Run::Chain;
        for (const std::string& a :
             {std::string(chain ? "--toggle-collect=*countedChainBlocks*"
                                : "--toggle-collect=*countedHostBlock*"),
              self, std::string(chain ? "--chain" : "--host"), std::to_string(chain ? c.channels : c.level),
              std::string("--signal"), signal, std::string("--blocks"), std::to_string(blocks)})
            args.push_back(a);
    } else {
        for (const std::string& a : {std::string("--toggle-collect=*vsthostProcessCall*"), o.vsthost,
                                     c.run == Run::Plugin ? o.plugin : o.peer, std::string("--render"),
                                     signal, o.work + "/out-" + name + ".wav", std::string("--rate"),
                                     std::to_string(kRate), std::string("--block"), std::to_string(kBlock)})
            args.push_back(a);
        if (c.channels > 0 && c.run == Run::Plugin) {
            args.push_back("--channels");
            args.push_back(std::to_string(c.channels));
        }
        if (!c.oversampling.empty()) {
            args.push_back("--param");
            args.push_back(std::to_string(kOversamplingParam) + "=" + c.oversampling);
        }
    }
    const mqdtools::HostRun run = mqdtools::runProgram(args);
    const long long total = callgrindTotal(cg);
    const bool arranged = c.run != Run::Plugin || c.channels == 0 || run.get("channels.answer") == "1";
    const bool levelOk =
        c.run != Run::InProcess || c.level < 0 || run.get("level") == std::to_string(c.level);
    if (run.exitCode != 0 || run.get("result") != "ok" || total <= 0 || !arranged || !levelOk) {
        result.error = c.label + ": exit " + std::to_string(run.exitCode) + ", total " +
                       std::to_string(total) + "\n" + run.output;
        return false;
    }
    result.perChannelSample = double(total) / (double(samples) * c.divisor);
    return true;
}

// Counts every case, `jobs` callgrind runs at once; false when one failed.
bool countAll(const Options& o, const std::string& self, const std::vector<Case>& cases,
              std::vector<Count>& counts, int frames) {
    counts.assign(cases.size(), Count{});
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; j++)
        workers.emplace_back([&] {
            for (size_t i = next++; i < cases.size(); i = next++)
                if (!count(o, self, cases[i], counts[i], frames)) ok = false;
        });
    for (std::thread& t : workers)
        t.join();
    for (const Count& c : counts)
        if (!c.error.empty()) std::fprintf(stderr, "%s\n", c.error.c_str());
    return ok;
}

// --- The largest call after a change ------------------------------------------------------------
//
// A change made while processing (a program, the oversampling factor) rebuilds parts inside the
// processing call that first needs them. vsthost renders blocks of 64 frames under callgrind with
// one count per processing call (--dump-after), the change every 8 blocks on the audio thread
// between calls, twice over every program or factor: the first time a state's parts are made,
// the second time they come back from where they were parked. A render without changes gives the
// steady call (the median). Each change is also set against the steady call of the state it leads
// to (the cheapest of that state's last six blocks), since the states cost differently: a program
// that compresses every pin costs several times the factory one in every block. The cheapest, not
// the median: the blocks after a change also carry the work it spreads over them (the fold of its
// parameter changes, cross-fades), which is not what the state costs once settled.

// The normalised values of "Oversmp" in the order cycled: 1x, 2x, 4x, 8x, Auto.
constexpr const char* kOversamplingCycle[] = {"0.25", "0.5", "0.75", "1", "0"};
constexpr const char* kOversamplingNames[] = {"1x", "2x", "4x", "8x", "Auto"};

struct ChangeRun {
    std::vector<long long> calls; // instructions of each processing call, in order
    int states = 0;               // how many states one pass goes through
    std::string error;
};

// Renders the short signal with `extra` options under callgrind, one count per call.
ChangeRun countCalls(const Options& o, const std::string& name, int channels,
                     const std::vector<std::string>& extra) {
    ChangeRun r;
    const std::string cg = o.work + "/calls." + name;
    std::vector<std::string> args = {
        o.valgrind,
        "-q",
        "--tool=callgrind",
        "--callgrind-out-file=" + cg,
        "--collect-atstart=no",
        "--toggle-collect=*vsthostProcessCall*",
        "--dump-after=void (anonymous namespace)::vsthostProcessCall<float>(AEffect*, float**, float**, int)",
        o.vsthost,
        o.plugin,
        "--render",
        o.work + "/music-short.wav",
        o.work + "/out-" + name + ".wav",
        "--rate",
        std::to_string(kRate),
        "--block",
        std::to_string(kChangeBlock)};
    if (channels > 0) {
        args.push_back("--channels");
        args.push_back(std::to_string(channels));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const mqdtools::HostRun run = mqdtools::runProgram(args);
    r.states = int(run.number("plugin.programs"));
    for (int i = 1;; i++) {
        const std::string f = cg + "." + std::to_string(i);
        const long long total = callgrindTotal(f);
        if (total < 0) break;
        r.calls.push_back(total);
        std::remove(f.c_str());
    }
    std::remove(cg.c_str());
    if (run.exitCode != 0 || run.get("result") != "ok" ||
        r.calls.size() < size_t(kChangePeriods * kChangeEvery))
        r.error = name + ": exit " + std::to_string(run.exitCode) + ", " + std::to_string(r.calls.size()) +
                  " calls counted\n" + run.output;
    return r;
}

double medianOf(std::vector<long long> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? double(v[n / 2]) : 0.5 * double(v[n / 2 - 1] + v[n / 2]);
}

// The worst of one pass over the states: the largest call (the change's own or the next one), and
// the largest ratio of those two calls to the steady call of the state they lead to.
struct PassFigures {
    long long largest = 0;
    double overState = 0.0;
    int worstPeriod = -1;
};

PassFigures passFigures(const std::vector<long long>& calls, int firstPeriod, int periods) {
    PassFigures f;
    for (int k = firstPeriod; k < firstPeriod + periods; k++) {
        const size_t at = size_t(k) * kChangeEvery;
        const long long change = std::max(calls[at], calls[at + 1]);
        const double state =
            double(*std::min_element(calls.begin() + long(at) + 2, calls.begin() + long(at) + kChangeEvery));
        f.largest = std::max(f.largest, change);
        if (state > 0.0 && double(change) / state > f.overState) {
            f.overState = double(change) / state;
            f.worstPeriod = k;
        }
    }
    return f;
}

// Counts the changes' calls in both arrangements and prints their table; false when a run failed.
bool printChanges(const Options& o) {
    struct Job {
        std::string name;
        int channels;
        int kind; // 0 steady, 1 programs, 2 oversampling, 3 automation of `param`
        ChangeRun run;
        int param = -1;
    };
    std::vector<Job> jobs;
    for (int channels : {2, 0})
        for (int kind : {0, 1, 2})
            jobs.push_back({std::string(channels ? "2ch-" : "32pins-") + (kind == 0   ? "steady"
                                                                          : kind == 1 ? "programs"
                                                                                      : "oversampling"),
                            channels,
                            kind,
                            {}});
    for (const AutomatedParam& a : kAutomated)
        jobs.push_back({std::string("2ch-automation-") + a.name, 2, 3, {}, a.index});
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; j++)
        workers.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++) {
                Job& job = jobs[i];
                std::vector<std::string> extra;
                if (job.kind == 1) {
                    extra = {"--cycle-programs", std::to_string(kChangeEvery)};
                } else if (job.kind == 2) {
                    for (int k = 1; k < kChangePeriods; k++) {
                        extra.push_back("--set-at");
                        extra.push_back(std::to_string(k * kChangeEvery * kChangeBlock) + ":" +
                                        std::to_string(kOversamplingParam) + "=" +
                                        kOversamplingCycle[(k - 1) % 5]);
                    }
                } else if (job.kind == 3) {
                    // A slow curve, a new value before every block from the first period on, as a
                    // host plays back a drawn automation lane.
                    for (int b = kChangeEvery; b < kChangePeriods * kChangeEvery; b++) {
                        char value[32];
                        std::snprintf(value, sizeof value, "%.6f", 0.5 + 0.3 * std::sin(b / 20.0));
                        extra.push_back("--set-at");
                        extra.push_back(std::to_string(b * kChangeBlock) + ":" + std::to_string(job.param) +
                                        "=" + value);
                    }
                }
                job.run = countCalls(o, job.name, job.channels, extra);
                if (job.kind == 2) job.run.states = 5;
            }
        });
    for (std::thread& t : workers)
        t.join();
    bool ok = true;
    for (const Job& j : jobs)
        if (!j.run.error.empty()) {
            std::fprintf(stderr, "%s\n", j.run.error.c_str());
            ok = false;
        }
    if (!ok) return false;
    std::printf("\nthe largest processing call after a change, instructions (callgrind, one count per call; "
                "blocks of %d at %d Hz, a change every %d blocks on the audio thread; x steady: over the "
                "median call without changes; x state: over the steady call of the state the change "
                "leads to, the cheapest of its blocks 3 to 8)\n",
                kChangeBlock, kRate, kChangeEvery);
    std::printf("  %-34s %8s | %-37s | %-37s\n", "", "", "first pass (parts made)",
                "second pass (parts parked)");
    std::printf("  %-34s %8s | %8s %8s %7s %-11s | %8s %8s %7s %-11s\n", "change", "steady", "largest",
                "x steady", "x state", "(worst)", "largest", "x steady", "x state", "(worst)");
    // The median call of the render without changes in an arrangement, after its first period.
    auto steadyCall = [&jobs](int channels) {
        for (const Job& j : jobs)
            if (j.channels == channels && j.kind == 0)
                return medianOf(
                    std::vector<long long>(j.run.calls.begin() + kChangeEvery, j.run.calls.end()));
        return 0.0;
    };
    for (int channels : {2, 0}) {
        const double s = steadyCall(channels);
        for (const Job& j : jobs) {
            if (j.channels != channels || j.kind == 0 || j.kind == 3) continue;
            const int states = j.run.states;
            if (states < 1 || 2 * states + 1 > kChangePeriods) {
                std::fprintf(stderr, "%s: %d states do not fit in %d periods\n", j.name.c_str(), states,
                             kChangePeriods);
                return false;
            }
            const PassFigures first = passFigures(j.run.calls, 1, states);
            const PassFigures second = passFigures(j.run.calls, 1 + states, states);
            // The state of a period: vsthost selects program k % N at period k; the factors go
            // through the cycle from its start at period 1.
            auto state = [&](int k) {
                return j.kind == 1 ? std::string("program ") + std::to_string(k % states)
                                   : std::string(kOversamplingNames[(k - 1) % 5]);
            };
            const std::string label = std::string(j.kind == 1 ? "programs" : "oversampling") +
                                      (channels ? ", arrangement 2 ch" : ", 32 pins");
            std::printf("  %-34s %7.1fk | %7.1fk %7.1fx %6.2fx %-11s | %7.1fk %7.1fx %6.2fx %-11s\n",
                        label.c_str(), s / 1e3, double(first.largest) / 1e3, double(first.largest) / s,
                        first.overState, state(first.worstPeriod).c_str(), double(second.largest) / 1e3,
                        double(second.largest) / s, second.overState, state(second.worstPeriod).c_str());
        }
    }
    std::printf("  (goal: 4x)\n");

    // Automation: every block after the first period carries a new value of one parameter, so
    // every one of them applies a change; the median is what the automated track costs.
    const double s = steadyCall(2);
    std::printf("\nautomation of one parameter, a new value before every block (arrangement 2 ch, blocks of "
                "%d at %d Hz): the automated calls over the steady call (%.1fk)\n",
                kChangeBlock, kRate, s / 1e3);
    // The mean is what the track costs over time: the median leaves out the few blocks that cost
    // most.
    std::printf("  %-10s %9s %8s %9s %8s %9s %8s\n", "parameter", "median", "x steady", "mean", "x steady",
                "largest", "x steady");
    for (const Job& j : jobs) {
        if (j.kind != 3) continue;
        const std::vector<long long> automated(j.run.calls.begin() + kChangeEvery, j.run.calls.end());
        const long long largest = *std::max_element(automated.begin(), automated.end());
        const double median = medianOf(automated);
        double mean = 0.0;
        for (long long c : automated)
            mean += double(c);
        mean /= double(automated.size());
        std::printf("  %-10s %8.1fk %7.2fx %8.1fk %7.2fx %8.1fk %7.2fx\n",
                    j.name.substr(std::strlen("2ch-automation-")).c_str(), median / 1e3, median / s,
                    mean / 1e3, mean / s, double(largest) / 1e3, double(largest) / s);
    }
    std::printf("  (goal: 4x)\n");
    return true;
}

// One line of the table: our cost, the cost it is measured against, their ratio and the goal.
struct Row {
    std::string label;
    int ours, against; // indexes into the cases; against -1: no reference
    const char* reference;
    double goal;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--chain" && std::string(argv[3]) == "--signal" &&
        std::string(argv[5]) == "--blocks")
        return runChain(std::atoi(argv[2]), argv[4], std::atoi(argv[6]));
    if (argc == 7 && std::string(argv[1]) == "--host" && std::string(argv[3]) == "--signal" &&
        std::string(argv[5]) == "--blocks")
        return runHost(std::atoi(argv[2]), argv[4], std::atoi(argv[6]));
    Options o;
    // Every option takes a value.
    const auto take = [&](const std::string& a, const char* v) {
        if (!v) {
            std::fprintf(stderr, "missing value for %s\n", a.c_str());
            return false;
        }
        if (a == "--vsthost")
            o.vsthost = v;
        else if (a == "--plugin")
            o.plugin = v;
        else if (a == "--peer")
            o.peer = v;
        else if (a == "--valgrind")
            o.valgrind = v;
        else if (a == "--work")
            o.work = v;
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--jobs")
            o.jobs = std::atoi(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
        return true;
    };
    if (!benchhost::readOptions(argc, argv, {}, take)) return 1;
    if (o.vsthost.empty() || o.plugin.empty() || !(o.seconds > 0.0 && o.seconds <= 60.0) || o.jobs < 1 ||
        o.jobs > 16) {
        std::fprintf(stderr,
                     "usage: %s --vsthost PATH --plugin PATH [--peer PATH] [--valgrind PATH] "
                     "[--work DIR] [--seconds S] [--jobs N]\n",
                     argv[0]);
        return 1;
    }
    mkdir(o.work.c_str(), 0755);
    const int frames = int(o.seconds * kRate);
    if (!writeSignals(o.work, frames)) {
        std::fprintf(stderr, "cannot write the test signals in %s\n", o.work.c_str());
        return 2;
    }
    const bool peer = !o.peer.empty();
    std::vector<Case> cases;
    auto add = [&](Case c) {
        cases.push_back(std::move(c));
        return int(cases.size()) - 1;
    };
    std::vector<Row> rows;
    struct Signal {
        const char* name;
        const char* file;
    };
    int ours1x = -1, peerMusic = -1;
    for (const Signal& s : {Signal{"music", "music.wav"}, Signal{"sine pair", "sines.wav"}}) {
        const int p = peer ? add({std::string("peer ") + s.name, Run::Peer, s.file}) : -1;
        const int a = add({std::string("ours 2 ch ") + s.name, Run::Plugin, s.file, 2});
        const int q = add({std::string("ours 32 pins ") + s.name, Run::Plugin, s.file, 0});
        if (ours1x < 0) ours1x = a, peerMusic = p;
        rows.push_back({std::string("defaults, ") + s.name + ", arrangement 2 ch", a, p, "peer", 0.9});
        rows.push_back({std::string("defaults, ") + s.name + ", 32 pins", q, p, "peer", 0.9});
    }
    const int ps = peer ? add({"peer silence", Run::Peer, "silence.wav"}) : -1;
    rows.push_back({"silence, arrangement 2 ch", add({"ours 2 ch silence", Run::Plugin, "silence.wav", 2}),
                    ps, "peer", 1.0});
    rows.push_back(
        {"silence, 32 pins", add({"ours 32 pins silence", Run::Plugin, "silence.wav", 0}), ps, "peer", 1.0});
    rows.push_back({"2x oversampling, music, arrangement 2 ch",
                    add({"ours 2 ch 2x", Run::Plugin, "music.wav", 2, 2, "0.5"}), ours1x, "ours 1x", 2.0});
    rows.push_back({"4x oversampling, music, arrangement 2 ch",
                    add({"ours 2 ch 4x", Run::Plugin, "music.wav", 2, 2, "0.75"}), ours1x, "ours 1x", 4.0});
    const int inAvx = add({"ours in process", Run::InProcess, "music.wav", 2, 2, "", -1});
    const int inSse2 = add({"ours in process SSE2", Run::InProcess, "music.wav", 2, 2, "", 0});
    rows.push_back({"in process, processor's level, music, 2 ch", inAvx, ours1x, "ours in vsthost", 0.0});
    rows.push_back({"in process, SSE2 forced, music, 2 ch", inSse2, inAvx, "processor's level", 1.1});
    // The peer has no in-process run: the SSE2 run is set against its run in vsthost; our own
    // in-process run at the processor's level, set against our vsthost run, shows how far the two
    // ways of running differ.
    rows.push_back({"in process, SSE2 forced, music, 2 ch (peer)", inSse2, peerMusic, "peer", 1.0});
    rows.push_back({"compressor chain alone, music, 2 ch",
                    add({"chain 2 ch", Run::Chain, "music-mono.wav", 2, 2}), peerMusic, "peer", 0.0});
    rows.push_back({"compressor chain alone, silence, 2 ch",
                    add({"chain 2 ch silence", Run::Chain, "silence-mono.wav", 2, 2}), ps, "peer", 0.0});

    std::printf("instructions per channel-sample of the processing call (%g s at %d Hz, blocks of %d)\n",
                o.seconds, kRate, kBlock);
    std::fflush(stdout);
    std::vector<Count> counts;
    if (!countAll(o, argv[0], cases, counts, frames)) return 2;
    std::printf("  %-46s %8s %8s  %-18s %6s %6s\n", "case", "ours", "against", "reference", "ratio", "goal");
    for (const Row& r : rows) {
        std::printf("  %-46s %8.1f", r.label.c_str(), counts[size_t(r.ours)].perChannelSample);
        if (r.against >= 0) {
            const double ref = counts[size_t(r.against)].perChannelSample;
            std::printf(" %8.1f  %-18s %6.3f", ref, r.reference,
                        counts[size_t(r.ours)].perChannelSample / ref);
            if (r.goal > 0.0) std::printf(" %6.2f", r.goal);
        }
        std::printf("\n");
    }
    if (!peer) std::printf("no peer compressor given: no ratio to the peer\n");
    return printChanges(o) ? 0 : 2;
}
