// Helpers of the end-to-end tests: run vsthost (or any program) without a shell and collect its
// "key=value" report, render cases, write the two-channel test signal, read WAV files and raw
// bytes.
#pragma once

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/HostReport.h"

namespace e2e {

using mqdtools::HostRun;
using mqdtools::runProgram;

inline HostRun runHost(std::vector<std::string> options, const std::string& plugin = TEST_PLUGIN_PATH) {
    options.insert(options.begin(), {VSTHOST_PATH, plugin});
    return runProgram(options);
}

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<double> samples;
};

// A two-channel test signal: a 997 Hz tone on the left, a decaying 211 Hz tone on the right.
// (This and readWav are in HostRunSupport.cpp, compiled with the build's optimisation: at the test
// code's -O0 they took a good part of the render tests' time, element by element.)
void writeSignal(const std::string& path, int rate, int frames);
// A two-channel 32-bit float WAV file of the interleaved frames.
void writeStereo(const std::string& path, int rate, const std::vector<float>& interleaved);

// One render through vsthost: the sample rate, the precision and the host's block size. The
// signal is a quarter second long.
struct RenderCase {
    int rate;
    bool useDouble;
    int block;
    int frames() const { return rate / 4; }
    std::string describe() const {
        return std::to_string(rate) + (useDouble ? " 64-bit" : " 32-bit") + " block " + std::to_string(block);
    }
};

// Writes the case's signal to `in` and returns the vsthost options that render it to `out` in the
// case's blocks and precision, after four warm-up blocks and failing when the audio thread
// allocates; `extra` options follow.
inline std::vector<std::string> renderCase(const RenderCase& c, const std::string& in, const std::string& out,
                                           const std::vector<std::string>& extra = {}) {
    writeSignal(in, c.rate, c.frames());
    std::vector<std::string> options = {
        "--render", in, out, "--block", std::to_string(c.block), "--warmup", "4", "--require-no-alloc"};
    if (c.useDouble) options.push_back("--double");
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// What every render of a case reports: the case's rate, only finite output, no latency at resume,
// counted blocks and no allocation on the audio thread.
inline void expectCleanRender(const HostRun& run, const RenderCase& c) {
    EXPECT_EQ(run.number("render.rate"), c.rate);
    EXPECT_EQ(run.number("output.nonfinite"), 0);
    EXPECT_EQ(run.number("latency.resume"), 0);
    EXPECT_GT(run.number("audio.counted-blocks"), 0);
    EXPECT_EQ(run.number("audio.allocations"), 0);
}

// The samples of a WAV file, interleaved; no channels and no samples when it cannot be read.
Wav readWav(const std::string& path);

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace e2e
