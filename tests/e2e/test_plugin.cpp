// End-to-end: vsthost drives the plug-in the way a host does. Brakkeltron.so is the product
// itself; vst_test_passgraph is the same binding and shared description with a pass-through graph
// in place of the product's, so what the binding does to samples (pieces, precisions, silent
// channels) shows bit for bit.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "Core/CApplicationData.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "TempDirTest.h"
#include "core/AppTestSupport.h"
#include "e2e/HostRunSupport.h"

using namespace e2e;

namespace {

// The plug-in's inputs and outputs (its sixteen compressor channels, "plugin-intchannel-count").
constexpr size_t kChannels = 16;

class PluginHostTest : public TempDirTest {
protected:
    PluginHostTest() : TempDirTest("plugin-e2e") {
        // The library is unloaded before vsthost exits, so the leak checker no longer sees the
        // blocks the framework's statics and thread-local storage refer to and reports them; the
        // instance's own leaks are checked in process by tests/vst.
        setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    }
    HostRun host(std::vector<std::string> options) { return runHost(std::move(options), PASS_PLUGIN_PATH); }
    // The user's linear-phase oversampling switched on in the application data of the folders in
    // effect, which the host's instance reads; the stores are released for it.
    static void storeLinearPhaseOversampling() {
        using namespace mqd;
        CMemoryWriteBuffer text;
        ASSERT_EQ(apptest::errorText(text.writeString(CString("1"))), "");
        CByteBuffer bytes;
        text.takeData(bytes, true);
        ASSERT_EQ(apptest::errorText(CApplicationData::localStore()->writeChecked(
                      CString("lp-oversampling-enable"), bytes, nullptr, containerId("dstr"))),
                  "");
        CApplicationData::releaseStores();
    }
};

// Both libraries: the product and the binding with the pass-through graph.
class BothLibraries : public PluginHostTest, public ::testing::WithParamInterface<const char*> {
protected:
    HostRun host(std::vector<std::string> options) { return runHost(std::move(options), GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Libraries, BothLibraries, ::testing::Values(BRAKKELTRON_PATH, PASS_PLUGIN_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Brakkeltron" : "PassGraph");
                         });

TEST_P(BothLibraries, DescribesTheInstanceWithinTheHostsLimits) {
    HostRun run = host({"--info"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("plugin.magic"), "VstP");
    EXPECT_EQ(run.get("plugin.flags"), "0x00001031 HasEditor|CanReplacing|ProgramChunks|CanDoubleReplacing");
    EXPECT_EQ(run.get("plugin.unique-id"), "0x4d71426b MqBk");
    EXPECT_EQ(run.number("plugin.inputs"), (long long)kChannels);
    EXPECT_EQ(run.number("plugin.outputs"), (long long)kChannels);
    EXPECT_EQ(run.number("plugin.params"), 16);
    EXPECT_GE(run.number("plugin.programs"), 1);
    EXPECT_EQ(run.number("plugin.initial-delay"), 0);
    EXPECT_EQ(run.get("plugin.name"), "Brakkeltron");
    EXPECT_EQ(run.get("plugin.product"), "Marqody Brakkeltron");
    // An effect, so that hosts sort it among the effects, and version 1.0.0 in both places a host
    // may read it from.
    EXPECT_EQ(run.number("plugin.category"), 1);
    EXPECT_EQ(run.number("plugin.vendor-version"), 0x010000);
    EXPECT_EQ(run.number("plugin.version"), 0x010000);
    EXPECT_EQ(run.get("param.4.name"), "Drive");
    EXPECT_EQ(run.get("param.8.name"), "OutGain");
    EXPECT_EQ(run.count("check.failed"), 0u); // every text within its buffer
    EXPECT_EQ(run.get("result"), "ok");
}

// Every rate in both precisions, with host blocks below, at and above the 512-frame pieces.
constexpr RenderCase kRenderCases[] = {{44100, false, 512}, {48000, false, 1300}, {96000, false, 64},
                                       {44100, true, 333},  {48000, true, 512},   {96000, true, 4096}};

TEST_F(PluginHostTest, PassesThroughAtEveryRateInBothPrecisionsWithoutAllocating) {
    for (const RenderCase& c : kRenderCases) {
        SCOPED_TRACE(c.describe());
        const int frames = c.frames();
        std::string in = path("in.wav"), out = path("out.wav");
        HostRun run = host(renderCase(c, in, out));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectCleanRender(run, c);
        Wav input = readWav(in), output = readWav(out);
        ASSERT_EQ(output.channels, int(kChannels));
        ASSERT_EQ(output.samples.size(), size_t(frames) * kChannels);
        size_t wrong = 0;
        for (size_t f = 0; f < size_t(frames); ++f)
            for (size_t ch = 0; ch < kChannels; ++ch) {
                // The two signal channels pass unchanged, the host's silent inputs stay silent.
                const double want = ch < 2 ? input.samples[f * 2 + ch] : 0.0;
                if (output.samples[f * kChannels + ch] != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_P(BothLibraries, ChunksRoundTripByteForByteAndProgramsSwitch) {
    HostRun first =
        host({"--param", "4=0.25", "--save-bank", path("bank1"), "--save-program", path("program1")});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    for (const char* kind : {"bank", "program"}) {
        SCOPED_TRACE(kind);
        std::string saved = path(std::string(kind) + "1"), again = path(std::string(kind) + "2");
        HostRun second =
            host({std::string("--load-") + kind, saved, std::string("--save-") + kind, again, "--info"});
        ASSERT_EQ(second.exitCode, 0) << second.output;
        EXPECT_NE(second.get(std::string("chunk.load.") + kind).find("answer=1"), std::string::npos);
        EXPECT_FALSE(readBytes(saved).empty());
        EXPECT_EQ(readBytes(saved), readBytes(again));
        EXPECT_EQ(second.get("param.4.value"), "0.250000"); // the changed setting came back
    }
    std::string bytes = readBytes(path("bank1"));
    std::ofstream(path("short"), std::ios::binary) << bytes.substr(0, bytes.size() - 1);
    HostRun refused = host({"--load-bank", path("short"), "--info"});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.get("chunk.load.bank").find("answer=0"), std::string::npos);

    HostRun run = host({"--switch-programs"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.number("program-switch.failures"), 0);
}

TEST_F(PluginHostTest, BrakkeltronRendersAtEveryRateInBothPrecisionsWithoutAllocating) {
    for (const RenderCase& c : kRenderCases) {
        SCOPED_TRACE(c.describe());
        const int frames = c.frames();
        std::string in = path("in.wav"), out = path("out.wav"), quiet = path("quiet.wav");
        HostRun run = runHost(renderCase(c, in, out), BRAKKELTRON_PATH);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectCleanRender(run, c);
        // The factory setting adds no latency: reported at resume (checked above), never changed.
        EXPECT_EQ(run.number("latency.changes"), 0);
        // The host's output gain at 0.3 (-4.8 dB) is heard, also without allocating.
        HostRun lower = runHost(renderCase(c, in, quiet, {"--param", "8=0.3"}), BRAKKELTRON_PATH);
        ASSERT_EQ(lower.exitCode, 0) << lower.output;
        EXPECT_EQ(lower.number("audio.allocations"), 0);
        Wav input = readWav(in), output = readWav(out), softer = readWav(quiet);
        ASSERT_EQ(output.channels, int(kChannels));
        ASSERT_EQ(output.samples.size(), size_t(frames) * kChannels);
        ASSERT_EQ(softer.samples.size(), output.samples.size());
        // The signal channels carry the compressed signal near the input's level, the others
        // stay silent (below the anti-denormal noise).
        double energyIn[2] = {}, energyOut[2] = {}, energySofter[2] = {}, elsewhere = 0.0;
        for (size_t f = 0; f < size_t(frames); ++f)
            for (size_t ch = 0; ch < kChannels; ++ch) {
                const double v = output.samples[f * kChannels + ch];
                if (ch >= 2) {
                    elsewhere = std::max(elsewhere, std::fabs(v));
                    continue;
                }
                energyIn[ch] += input.samples[f * 2 + ch] * input.samples[f * 2 + ch];
                energyOut[ch] += v * v;
                energySofter[ch] += softer.samples[f * kChannels + ch] * softer.samples[f * kChannels + ch];
            }
        EXPECT_LT(elsewhere, 1e-9);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_LT(std::fabs(10.0 * std::log10(energyOut[ch] / energyIn[ch])), 3.0) << ch;
            EXPECT_NEAR(10.0 * std::log10(energySofter[ch] / energyOut[ch]), -4.8, 0.6) << ch;
        }
    }
}

// A host automates the plug-in while it renders: every host parameter moved over its range in
// 20 steps (Oversmp through 1x to 8x, Mode and Style through their lists, the levels and times)
// and the programs switched in turn, twice round, between the audio thread's blocks or from a
// second thread, with the host's full channel format and with two channels. After warm-up the
// audio thread allocates nothing and takes no lock (not even one it finds free: parts built for a
// switch find their parameters without the collector's lock, and a latency change the audio
// thread sees reaches the parameter's own values later, off that thread), in blocks of 1 and of
// 512 frames.
TEST_F(PluginHostTest, BrakkeltronAutomationAndProgramChangesAllocateNothingAndTakeNoLock) {
    const std::vector<std::vector<std::string>> scripts = {{"--sweep-params", "20"},
                                                           {"--cycle-programs", "8"}};
    for (int block : {1, 512}) {
        // Sixteen parameters of 21 blocks each, or the 18 programs twice round, and a little more.
        const int frames = block * 16 * 21 + block * 8;
        writeSignal(path("in.wav"), 44100, frames);
        for (const std::vector<std::string>& script : scripts)
            for (const char* thread : {"", "--automation-thread"})
                for (const char* channels : {"", "2"}) {
                    std::vector<std::string> options = {"--render", path("in.wav"),        path("out.wav"),
                                                        "--block",  std::to_string(block), "--warmup",
                                                        "4",        "--require-no-alloc"};
                    options.insert(options.end(), script.begin(), script.end());
                    if (*thread) options.push_back(thread);
                    if (*channels) options.insert(options.end(), {"--channels", channels});
                    SCOPED_TRACE("block " + std::to_string(block) + " " + script[0] + " " + thread +
                                 " channels " + (*channels ? channels : "all"));
                    HostRun run = runHost(options, BRAKKELTRON_PATH);
                    EXPECT_EQ(run.exitCode, 0) << run.output;
                    EXPECT_EQ(run.number("audio.allocations"), 0);
                    // -1: a sanitizer build, whose runtime owns the mutex entries.
                    EXPECT_EQ(run.count("audio.lock-calls"), 1u);
                    if (run.number("audio.lock-calls") >= 0) EXPECT_EQ(run.number("audio.lock-calls"), 0);
                    EXPECT_EQ(run.number("output.nonfinite"), 0);
                    EXPECT_GT(run.number("automation.settings") + run.number("automation.programs"), 0);
                }
    }
}

// The audio thread neither takes from nor gives back to the C heap: a host's automation thread
// moves every parameter while blocks of 64 frames render (the records of its changes, made on its
// thread, go away on the audio thread), and a host that hands every block to a fresh thread of a
// worker pool meets no allocation in a thread's first call (the library's thread-locals need no
// block of their own).
TEST_F(PluginHostTest, BrakkeltronAudioThreadFreesNothingAndFreshThreadsAllocateNothing) {
    const int block = 64, frames = block * 16 * 21 + block * 8;
    writeSignal(path("in.wav"), 48000, frames);
    const std::vector<std::vector<std::string>> cases = {{"--sweep-params", "20", "--automation-thread"},
                                                         {"--fresh-threads"}};
    for (const std::vector<std::string>& extra : cases) {
        SCOPED_TRACE(extra[0]);
        std::vector<std::string> options = {"--render", path("in.wav"),        path("out.wav"),
                                            "--block",  std::to_string(block), "--warmup",
                                            "4",        "--require-no-alloc"};
        options.insert(options.end(), extra.begin(), extra.end());
        HostRun run = runHost(options, BRAKKELTRON_PATH);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.number("audio.allocations"), 0);
        EXPECT_EQ(run.number("audio.frees"), 0);
        EXPECT_EQ(run.number("output.nonfinite"), 0);
    }
}

// A host that calls the 64-bit entry without announcing the precision first: the entry alone
// decides the sample width, so the render is the 32-bit one (up to the 32-bit rounding and the
// anti-denormal noise, which is seeded afresh in every process).
TEST_F(PluginHostTest, The64BitEntryWithoutAnnouncedPrecisionRendersLikeThe32BitOne) {
    const RenderCase c{48000, false, 512};
    std::string in = path("in.wav"), narrow = path("narrow.wav"), wide = path("wide.wav");
    HostRun a = runHost(renderCase(c, in, narrow, {"--channels", "2"}), BRAKKELTRON_PATH);
    ASSERT_EQ(a.exitCode, 0) << a.output;
    HostRun b =
        runHost(renderCase(c, in, wide, {"--channels", "2", "--double", "--no-precision"}), BRAKKELTRON_PATH);
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_EQ(b.get("render.precision-answer"), "not asked");
    expectCleanRender(b, c);
    Wav x = readWav(narrow), y = readWav(wide);
    ASSERT_EQ(x.samples.size(), y.samples.size());
    ASSERT_EQ(x.samples.size(), size_t(c.frames()) * kChannels);
    double worst = 0.0, energy = 0.0;
    for (size_t i = 0; i < x.samples.size(); ++i) {
        worst = std::max(worst, std::fabs(x.samples[i] - y.samples[i]));
        energy += y.samples[i] * y.samples[i];
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(energy, 1.0);
}

// One absurd sample in a sine, in the default program: it is bounded where it enters, so a huge
// or non-finite sample renders as a sample at the bound does (a NaN as silence), the output stays
// finite, and once the compressor has released it the render is the clean one again.
TEST_F(PluginHostTest, AnAbsurdSampleIsBoundedWhereItEnters) {
    constexpr int rate = 48000, frames = rate * 12 / 5, spikeAt = rate / 10;
    auto signal = [&](const std::string& file, double spike, bool wide) {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | (wide ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<double> data(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i)
            data[size_t(i) * 2] = data[size_t(i) * 2 + 1] = 0.5 * std::sin(2 * M_PI * 440 * i / rate);
        data[size_t(spikeAt) * 2] = data[size_t(spikeAt) * 2 + 1] = spike;
        ASSERT_EQ(sf_writef_double(f, data.data(), frames), frames);
        sf_close(f);
    };
    auto render = [&](double spike, bool wide) {
        const std::string in = path("spike.wav"), out = path("spike-out.wav");
        signal(in, spike, wide);
        std::vector<std::string> options = {"--render", in, out, "--channels", "2"};
        if (wide) options.push_back("--double");
        HostRun run = runHost(options, BRAKKELTRON_PATH);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.number("output.nonfinite"), 0);
        return readWav(out);
    };
    // The renders of the samples that absurd ones are bounded to, per sample width; a sample of 0
    // where the spike goes is the clean render, and what a NaN becomes.
    std::map<std::pair<double, bool>, Wav> bounded;
    auto boundedRender = [&](double value, bool wide) -> const Wav& {
        auto it = bounded.find({value, wide});
        if (it == bounded.end()) it = bounded.emplace(std::make_pair(value, wide), render(value, wide)).first;
        return it->second;
    };
    const Wav& clean = boundedRender(0.0, false);
    ASSERT_EQ(clean.samples.size(), size_t(frames) * kChannels);
    // Released: the default program needs about 1.7 s to recover from a sample 66 dB above the
    // sine; the last 0.3 s are compared.
    const size_t released = size_t(rate) * 21 / 10 * kChannels;
    struct Case {
        double spike;
        bool wide;
        double bound; // the sample it enters as
    };
    for (const Case& k : {Case{1e20, false, 1000.0}, Case{1e10, false, 1000.0}, Case{1e20, true, 1000.0},
                          Case{INFINITY, false, 1000.0}, Case{-1e10, true, -1000.0}, Case{NAN, false, 0.0}}) {
        SCOPED_TRACE(testing::Message() << k.spike << (k.wide ? " 64-bit" : " 32-bit"));
        const Wav out = render(k.spike, k.wide);
        const Wav& same = boundedRender(k.bound, k.wide);
        ASSERT_EQ(out.samples.size(), same.samples.size());
        double fromBound = 0.0, fromClean = 0.0;
        for (size_t i = 0; i < out.samples.size(); ++i) {
            const double v = out.samples[i], b = same.samples[i];
            // The assertion is made only for a sample that fails it: made for each of the millions
            // of samples, it took most of this loop's time.
            if (!std::isfinite(v)) {
                ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
            }
            fromBound = std::max(fromBound, std::fabs(v - b) / std::max(1.0, std::fabs(b)));
            if (i >= released) fromClean = std::max(fromClean, std::fabs(v - clean.samples[i]));
        }
        EXPECT_LT(fromBound, 1e-6);
        EXPECT_LT(fromClean, 1e-3);
    }
}

// The library is loaded, an instance made, run and closed, and the library unloaded before the
// host exits: the library's exit work runs with the unloading, so the host's own exit is clean
// (a ThreadSanitizer build, whose interposed atexit outlives the library, shows it).
// Nothing the library made is left once it is unloaded: the leak checker, on for this run, sees
// no block that only the library's statics knew.
TEST_P(BothLibraries, UnloadsBeforeTheHostExitsCleanly) {
    const RenderCase c{44100, false, 512};
    setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=1", 1);
    HostRun run = host(renderCase(c, path("in.wav"), path("out.wav"), {"--info"}));
    setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("result"), "ok");
}

// With the user's linear-phase oversampling on, the plug-in is as late as its uniform latency,
// 502 frames, at every factor: the host's Oversampling parameter goes from 1x to 2x and 4x while
// vsthost renders without ever suspending the plug-in (it would only read the record when told of
// a change, and none comes), and an impulse after each switch peaks as late as the record says.
// (Switching linear phase itself, which changes the latency while the host runs, is a setting of
// the user's, outside a host's reach: tests/vst checks it in process.)
TEST_F(PluginHostTest, TheLatencyInTheRecordIsTheDelayOfTheAudioAtEveryOversamplingFactor) {
    apptest::XdgScope xdg(path("user"), path("common"));
    ASSERT_NO_FATAL_FAILURE(storeLinearPhaseOversampling());
    const int rate = 44100, frames = 3 * rate;
    const int impulses[] = {rate / 4, rate + rate / 4, 2 * rate + rate / 4};
    const std::string in = path("impulses.wav"), out = path("out.wav");
    std::vector<float> data(size_t(frames) * 2);
    for (int at : impulses)
        data[size_t(at) * 2] = data[size_t(at) * 2 + 1] = 0.1f;
    writeStereo(in, rate, data);
    // Parameter 1, "Oversmp": Auto, 1x, 2x, 4x, 8x.
    HostRun run = runHost({"--render", in, out, "--no-restart", "--param", "1=0.25", "--set-at",
                           std::to_string(rate) + ":1=0.5", "--set-at", std::to_string(2 * rate) + ":1=0.75"},
                          BRAKKELTRON_PATH);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.number("latency.resume"), 502);
    EXPECT_EQ(run.number("latency.changes"), 0) << run.output;
    const Wav output = readWav(out);
    ASSERT_EQ(output.rate, rate);
    for (int at : impulses) {
        SCOPED_TRACE(at);
        int peak = at;
        for (int f = at; f < at + 2000; f++)
            if (std::fabs(output.samples[size_t(f) * size_t(output.channels)]) >
                std::fabs(output.samples[size_t(peak) * size_t(output.channels)]))
                peak = f;
        EXPECT_EQ(peak - at, 502);
    }
}

// With the user's linear-phase oversampling on, the host's Oversampling parameter moves through
// 2x, 4x, 8x and back to 1x while vsthost renders in blocks of 64 frames: the filters each new
// factor needs are designed and set up on the audio thread, and nothing of it comes from the C
// heap (their working arrays came from it before).
TEST_F(PluginHostTest, OversamplingChangesWithLinearPhaseTakeNothingFromTheHeap) {
    apptest::XdgScope xdg(path("user"), path("common"));
    ASSERT_NO_FATAL_FAILURE(storeLinearPhaseOversampling());
    const int rate = 44100, frames = rate;
    const std::string in = path("tone.wav"), out = path("out.wav");
    std::vector<float> data(size_t(frames) * 2);
    for (int f = 0; f < frames; f++)
        data[size_t(f) * 2] = data[size_t(f) * 2 + 1] = 0.2f * float(std::sin(0.05 * f));
    writeStereo(in, rate, data);
    // Parameter 1, "Oversmp": Auto, 1x, 2x, 4x, 8x.
    std::vector<std::string> args = {"--render", in,   out,       "--no-restart", "--require-no-alloc",
                                     "--block",  "64", "--param", "1=0.25"};
    const char* steps[] = {"1=0.5", "1=0.75", "1=1", "1=0.25", "1=1"};
    for (int i = 0; i < 5; i++) {
        args.push_back("--set-at");
        args.push_back(std::to_string(rate / 8 + i * rate / 8) + ":" + steps[i]);
    }
    HostRun run = runHost(args, BRAKKELTRON_PATH);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.number("audio.allocations"), 0) << run.output;
}

TEST_F(PluginHostTest, TheLibrariesExportOnlyTheEntry) {
    for (const char* lib : {BRAKKELTRON_PATH, PASS_PLUGIN_PATH}) {
        HostRun nm = runProgram({"nm", "-D", "--defined-only", lib});
        ASSERT_EQ(nm.exitCode, 0) << nm.output;
        std::istringstream lines(nm.output);
        std::string line;
        std::vector<std::string> functions;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string address, type, name;
            words >> address >> type >> name;
            if (type == "T" || type == "t" || type == "W" || type == "i") functions.push_back(name);
        }
        EXPECT_EQ(functions, std::vector<std::string>{"VSTPluginMain"}) << lib << "\n" << nm.output;
    }
}

} // namespace
