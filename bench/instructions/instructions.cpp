// Instructions per channel-sample of the processing call, counted by callgrind (deterministic on
// a busy machine, unlike time): our plug-in at its default settings on 2 and 8 channels, with 2x
// oversampling and on silence, and the peer compressor (any VST 2.4 stereo compressor, the LSP
// one on Debian) on the same signal in the same run. vsthost renders each case; callgrind counts
// only inside vsthostProcessCall, the host's processing call. The ratio ours/peer is printed last.
//
// The compressor chain of the shipped tree (the per-group chain inside the main process) is also
// counted on its own, built in this program's own process as the compressor benchmark builds it:
// it shows the chain's cost whether or not the plug-in's main process routes through it.
//
//   mqd-instructions --vsthost PATH --plugin PATH [--peer PATH] [--valgrind PATH] [--work DIR]
//                    [--seconds S]
//   mqd-instructions --chain CHANNELS --signal FILE.wav --blocks N   (run by the above under callgrind)
//
// Exit codes: 0 every case was counted, 1 bad command line, 2 a case failed (the output of the
// failing run is printed).

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ChainSetup.h"
#include "tools/common/HostReport.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
// The host parameter "Oversmp" and its normalised value for 2x.
constexpr int kOversamplingParam = 1;
constexpr const char* kOversampling2x = "0.5";

struct Options {
    std::string vsthost, plugin, peer, valgrind = "valgrind", work = "instructions";
    double seconds = 2.0;
};

// A mono test signal (every input of the plug-in is fed with it): a 110 Hz tone with a slow swell,
// a falling-sine kick every half second and a noise burst on the off-beats, peaking near full
// scale; or silence.
bool writeSignal(const std::string& path, int frames, bool silent) {
    std::vector<float> x(size_t(frames), 0.0f);
    uint32_t noise = 12345;
    for (int i = 0; i < frames && !silent; i++) {
        const double t = double(i) / kRate;
        double v = (0.12 + 0.08 * std::sin(2.0 * M_PI * 0.25 * t)) * std::sin(2.0 * M_PI * 110.0 * t);
        const double beat = std::fmod(t, 0.5);
        v += 0.6 * std::exp(-beat * 18.0) *
             std::sin(2.0 * M_PI * (50.0 + 90.0 * std::exp(-beat * 30.0)) * beat);
        const double off = std::fmod(t + 0.25, 0.5);
        noise = noise * 1664525u + 1013904223u;
        v += 0.3 * std::exp(-off * 35.0) * (double(int32_t(noise)) / 2147483648.0);
        x[size_t(i)] = float(v);
    }
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool ok = sf_writef_float(f, x.data(), frames) == frames;
    sf_close(f);
    return ok;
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
    SF_INFO info{};
    SNDFILE* f = sf_open(signalPath.c_str(), SFM_READ, &info);
    if (!f) return 3;
    std::vector<float> signal(size_t(info.frames));
    sf_readf_float(f, signal.data(), info.frames);
    sf_close(f);
    if (signal.size() < size_t(kBlock)) return 3;
    Chain chain(channels);
    for (int i = 0; i < 20; i++)
        chain.block(signal.data());
    countedChainBlocks(chain, signal, blocks);
    std::printf("result=ok\n");
    return 0;
}

// --- Cases -----------------------------------------------------------------------------------

struct Case {
    std::string label;
    bool ours;
    int channels;
    bool oversampled;
    bool silent;
    bool chainOnly = false; // the compressor chain in process, not the plug-in through vsthost
    double perChannelSample = -1.0;
};

bool count(const Options& o, const std::string& self, Case& c, int frames) {
    const std::string signal = o.work + (c.silent ? "/silence.wav" : "/music.wav");
    std::string name = c.label;
    for (char& ch : name)
        if (ch == ' ' || ch == ',' || ch == '/') ch = '-';
    const std::string cg = o.work + "/callgrind." + name;
    std::vector<std::string> args = {o.valgrind, "-q", "--tool=callgrind", "--callgrind-out-file=" + cg,
                                     "--collect-atstart=no"};
    if (c.chainOnly) {
        const int blocks = frames / kBlock;
        for (const std::string& a :
             {std::string("--toggle-collect=*countedChainBlocks*"), self, std::string("--chain"),
              std::to_string(c.channels), std::string("--signal"), signal, std::string("--blocks"),
              std::to_string(blocks)})
            args.push_back(a);
        const mqdtools::HostRun run = mqdtools::runProgram(args);
        const long long total = callgrindTotal(cg);
        if (run.exitCode != 0 || total <= 0) {
            std::fprintf(stderr, "%s: exit %d, total %lld\n%s\n", c.label.c_str(), run.exitCode, total,
                         run.output.c_str());
            return false;
        }
        c.perChannelSample = double(total) / (double(blocks) * kBlock * c.channels);
        return true;
    }
    for (const std::string& a :
         {std::string("--toggle-collect=*vsthostProcessCall*"), o.vsthost, c.ours ? o.plugin : o.peer,
          std::string("--render"), signal, o.work + "/out-" + name + ".wav", std::string("--rate"),
          std::to_string(kRate), std::string("--block"), std::to_string(kBlock)})
        args.push_back(a);
    if (c.ours) {
        args.push_back("--channels");
        args.push_back(std::to_string(c.channels));
    }
    if (c.oversampled) {
        args.push_back("--param");
        args.push_back(std::to_string(kOversamplingParam) + "=" + kOversampling2x);
    }
    const mqdtools::HostRun run = mqdtools::runProgram(args);
    const long long total = callgrindTotal(cg);
    if (run.exitCode != 0 || run.get("result") != "ok" || total <= 0 ||
        (c.ours && run.get("channels.answer") != "1")) {
        std::fprintf(stderr, "%s: exit %d, total %lld\n%s\n", c.label.c_str(), run.exitCode, total,
                     run.output.c_str());
        return false;
    }
    c.perChannelSample = double(total) / (double(frames) * c.channels);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--chain" && std::string(argv[3]) == "--signal" &&
        std::string(argv[5]) == "--blocks")
        return runChain(std::atoi(argv[2]), argv[4], std::atoi(argv[6]));
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            std::fprintf(stderr, "missing value for %s\n", a.c_str());
            return 1;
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
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 1;
        }
        i++;
    }
    if (o.vsthost.empty() || o.plugin.empty() || !(o.seconds > 0.0 && o.seconds <= 60.0)) {
        std::fprintf(stderr,
                     "usage: %s --vsthost PATH --plugin PATH [--peer PATH] [--valgrind PATH] "
                     "[--work DIR] [--seconds S]\n",
                     argv[0]);
        return 1;
    }
    mkdir(o.work.c_str(), 0755);
    const int frames = int(o.seconds * kRate);
    if (!writeSignal(o.work + "/music.wav", frames, false) ||
        !writeSignal(o.work + "/silence.wav", frames, true)) {
        std::fprintf(stderr, "cannot write the test signals in %s\n", o.work.c_str());
        return 2;
    }
    std::vector<Case> cases = {
        {"ours 2 ch", true, 2, false, false},
        {"ours 8 ch", true, 8, false, false},
        {"ours 2 ch 2x oversampling", true, 2, true, false},
        {"ours 2 ch silence", true, 2, false, true},
        {"ours chain 2 ch", true, 2, false, false, true},
        {"ours chain 8 ch", true, 8, false, false, true},
        {"ours chain 2 ch silence", true, 2, false, true, true},
    };
    if (!o.peer.empty()) {
        cases.push_back({"peer 2 ch", false, 2, false, false});
        cases.push_back({"peer 2 ch silence", false, 2, false, true});
    }
    std::printf("instructions per channel-sample of the processing call (%g s at %d Hz, blocks of %d)\n",
                o.seconds, kRate, kBlock);
    for (Case& c : cases) {
        if (!count(o, argv[0], c, frames)) return 2;
        std::printf("  %-28s %10.1f\n", c.label.c_str(), c.perChannelSample);
        std::fflush(stdout);
    }
    if (o.peer.empty()) {
        std::printf("no peer compressor given: no ratio\n");
        return 0;
    }
    // The peer is a stereo instance; 8 channels take four of them, the same cost per channel-sample.
    const double peer = cases[7].perChannelSample, peerSilent = cases[8].perChannelSample;
    std::printf("ratio ours/peer, default settings, 2 channels: %.3f\n", cases[0].perChannelSample / peer);
    std::printf("ratio ours/peer, default settings, 8 channels: %.3f\n", cases[1].perChannelSample / peer);
    std::printf("ratio ours/peer, 2x oversampling, 2 channels:  %.3f\n", cases[2].perChannelSample / peer);
    std::printf("ratio ours/peer, silence, 2 channels:          %.3f\n",
                cases[3].perChannelSample / peerSilent);
    std::printf("ratio chain/peer, 2 channels:                  %.3f\n", cases[4].perChannelSample / peer);
    std::printf("ratio chain/peer, 8 channels:                  %.3f\n", cases[5].perChannelSample / peer);
    std::printf("ratio chain/peer, silence, 2 channels:         %.3f\n",
                cases[6].perChannelSample / peerSilent);
    return 0;
}
