// End-to-end: vsthost drives the plug-in's binding the way a host does. Until the product's own
// graph is in the shared description, the library under test is the binding with a pass-through
// graph (vst_test_passgraph); Brakkeltron.so itself is checked for its exports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDirTest.h"
#include "e2e/HostRunSupport.h"

using namespace e2e;

namespace {

class PluginHostTest : public TempDirTest {
protected:
    PluginHostTest() : TempDirTest("plugin-e2e") {
        // The library is unloaded before vsthost exits, so the leak checker no longer sees the
        // blocks the framework's statics and thread-local storage refer to and reports them; the
        // instance's own leaks are checked in process by tests/vst.
        setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    }
    HostRun host(std::vector<std::string> options) { return runHost(std::move(options), PASS_PLUGIN_PATH); }
};

TEST_F(PluginHostTest, DescribesTheInstanceWithinTheHostsLimits) {
    HostRun run = host({"--info"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("plugin.magic"), "VstP");
    EXPECT_EQ(run.get("plugin.flags"), "0x00001031 HasEditor|CanReplacing|ProgramChunks|CanDoubleReplacing");
    EXPECT_EQ(run.get("plugin.unique-id"), "0x4d71426b MqBk");
    EXPECT_EQ(run.number("plugin.inputs"), 32);
    EXPECT_EQ(run.number("plugin.outputs"), 32);
    EXPECT_EQ(run.number("plugin.params"), 16);
    EXPECT_GE(run.number("plugin.programs"), 1);
    EXPECT_EQ(run.get("plugin.name"), "Brakkeltron");
    EXPECT_EQ(run.get("plugin.product"), "Marqody Brakkeltron");
    EXPECT_EQ(run.get("param.4.name"), "Drive");
    EXPECT_EQ(run.count("check.failed"), 0u); // every text within its buffer
    EXPECT_EQ(run.get("result"), "ok");
}

TEST_F(PluginHostTest, RendersAtEveryRateInBothPrecisionsWithoutAllocating) {
    struct Case {
        int rate;
        bool useDouble;
        int block;
    } cases[] = {{44100, false, 512}, {48000, false, 1300}, {96000, false, 64},
                 {44100, true, 333},  {48000, true, 512},   {96000, true, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.useDouble ? " 64-bit" : " 32-bit"));
        const int frames = c.rate / 4;
        std::string in = path("in.wav"), out = path("out.wav");
        writeSignal(in, c.rate, frames);
        std::vector<std::string> args = {
            "--render", in, out, "--block", std::to_string(c.block), "--warmup", "4", "--require-no-alloc"};
        if (c.useDouble) args.push_back("--double");
        HostRun run = host(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.number("render.rate"), c.rate);
        EXPECT_EQ(run.number("output.nonfinite"), 0);
        EXPECT_EQ(run.number("latency.resume"), 0);
        EXPECT_GT(run.number("audio.counted-blocks"), 0);
        EXPECT_EQ(run.number("audio.allocations"), 0);
        Wav input = readWav(in), output = readWav(out);
        ASSERT_EQ(output.channels, 32);
        ASSERT_EQ(output.samples.size(), size_t(frames) * 32);
        size_t wrong = 0;
        for (size_t f = 0; f < size_t(frames); ++f)
            for (size_t ch = 0; ch < 32; ++ch) {
                // The two signal channels pass unchanged, the host's silent inputs stay silent.
                const double want = ch < 2 ? input.samples[f * 2 + ch] : 0.0;
                if (output.samples[f * 32 + ch] != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(PluginHostTest, ChunksRoundTripByteForByteAndProgramsSwitch) {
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
