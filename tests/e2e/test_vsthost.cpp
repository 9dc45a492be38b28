// End-to-end: vsthost loads the test plug-in library, describes it, renders audio through it in
// both precisions at the usual sample rates, stores and restores its chunks, switches its
// programs, follows its latency and counts allocations on its audio thread. The library itself
// must show the host only VSTPluginMain.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempDirTest.h"
#include "e2e/HostRunSupport.h"

using namespace e2e;

namespace {

class VstHostTest : public TempDirTest {
protected:
    VstHostTest() : TempDirTest("vsthost-e2e") {}
};

TEST_F(VstHostTest, DescribesThePlugin) {
    HostRun run = runHost({"--info"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("plugin.magic"), "VstP");
    EXPECT_EQ(run.get("plugin.flags"), "0x00001030 CanReplacing|ProgramChunks|CanDoubleReplacing");
    EXPECT_EQ(run.get("plugin.unique-id"), "0x5447616e TGan");
    EXPECT_EQ(run.number("plugin.inputs"), 2);
    EXPECT_EQ(run.number("plugin.outputs"), 2);
    EXPECT_EQ(run.number("plugin.programs"), 2);
    EXPECT_EQ(run.number("plugin.params"), 4);
    EXPECT_EQ(run.get("plugin.name"), "Test Gain");
    EXPECT_EQ(run.get("plugin.vendor"), "mqd");
    EXPECT_EQ(run.get("plugin.product"), "mqd Test Gain");
    EXPECT_EQ(run.number("plugin.vst-version"), 2400);
    EXPECT_EQ(run.number("plugin.category"), 1); // effect
    EXPECT_EQ(run.number("plugin.can-do.receiveVstTimeInfo"), 1);
    EXPECT_EQ(run.get("param.0.name"), "Gain");
    EXPECT_EQ(run.get("param.0.label"), "x");
    EXPECT_EQ(run.get("param.0.display"), "1.000");
    EXPECT_EQ(run.get("param.0.value"), "0.500000");
    EXPECT_EQ(run.get("param.1.name"), "Delay");
    EXPECT_EQ(run.number("param.1.automatable"), 1);
    EXPECT_EQ(run.get("program.0.name"), "Unity");
    EXPECT_EQ(run.get("program.1.name"), "Half");
    EXPECT_EQ(run.get("program.current-name"), "Unity");
    EXPECT_EQ(run.count("check.failed"), 0u);
    EXPECT_EQ(run.get("result"), "ok");
}

TEST_F(VstHostTest, RendersAtEveryRateInBothPrecisionsWithTheExpectedGain) {
    const RenderCase cases[] = {{44100, false, 512}, {48000, false, 333}, {96000, false, 4096},
                                {44100, true, 64},   {48000, true, 512},  {96000, true, 1000}};
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.describe());
        const int frames = c.frames();
        std::string in = path("in.wav"), out = path("out.wav");
        HostRun run = runHost(renderCase(c, in, out, {"--param", "0=0.25"}));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectCleanRender(run, c);
        EXPECT_EQ(run.number("render.precision"), c.useDouble ? 64 : 32);
        EXPECT_EQ(run.number("render.frames"), frames);
        EXPECT_GT(run.number("host.get-time"), 0);

        Wav input = readWav(in), output = readWav(out);
        ASSERT_EQ(output.channels, 2);
        EXPECT_EQ(output.rate, c.rate);
        ASSERT_EQ(output.samples.size(), input.samples.size());
        size_t wrong = 0;
        for (size_t i = 0; i < input.samples.size(); ++i)
            if (!std::isfinite(output.samples[i]) || output.samples[i] != 0.5 * input.samples[i]) ++wrong;
        EXPECT_EQ(wrong, 0u); // a gain of one half is exact in both precisions
    }
}

TEST_F(VstHostTest, ChunksRoundTripByteForByte) {
    // A bank and a program with values of their own.
    HostRun first = runHost({"--param", "0=0.125", "--program", "1", "--param", "0=0.75", "--save-bank",
                             path("bank1"), "--save-program", path("program1")});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    for (const char* kind : {"bank", "program"}) {
        SCOPED_TRACE(kind);
        std::string saved = path(std::string(kind) + "1"), again = path(std::string(kind) + "2");
        HostRun second =
            runHost({std::string("--load-") + kind, saved, std::string("--save-") + kind, again, "--info"});
        ASSERT_EQ(second.exitCode, 0) << second.output;
        EXPECT_NE(second.get(std::string("chunk.load.") + kind).find("answer=1"), std::string::npos);
        EXPECT_FALSE(readBytes(saved).empty());
        EXPECT_EQ(readBytes(saved), readBytes(again));
        EXPECT_EQ(second.get("param.0.value"), "0.750000"); // the program took its stored values
    }
    HostRun bank = runHost({"--load-bank", path("bank1"), "--info"});
    EXPECT_EQ(bank.number("program.current"), 1);

    // A damaged or foreign chunk is refused: the host reports it and fails.
    std::string bytes = readBytes(path("bank1"));
    std::ofstream(path("short"), std::ios::binary) << bytes.substr(0, bytes.size() - 1);
    std::ofstream(path("foreign"), std::ios::binary) << readBytes(path("program1"));
    for (const char* damaged : {"short", "foreign"}) {
        HostRun refused = runHost({"--load-bank", path(damaged), "--info"});
        EXPECT_EQ(refused.exitCode, 4) << damaged;
        EXPECT_NE(refused.get("chunk.load.bank").find("answer=0"), std::string::npos) << damaged;
        EXPECT_EQ(refused.get("param.0.value"), "0.500000") << damaged; // nothing changed
    }
}

TEST_F(VstHostTest, EveryProgramSwitchIsFollowedAndChangesTheSound) {
    HostRun run = runHost({"--switch-programs"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("program-switch.0"), "ok current=0 name=Unity");
    EXPECT_EQ(run.get("program-switch.1"), "ok current=1 name=Half");
    EXPECT_EQ(run.number("program-switch.failures"), 0);

    writeSignal(path("in.wav"), 48000, 4800);
    HostRun half = runHost({"--program", "1", "--render", path("in.wav"), path("out.wav")});
    ASSERT_EQ(half.exitCode, 0) << half.output;
    EXPECT_EQ(half.number("program.selected"), 1);
    Wav input = readWav(path("in.wav")), output = readWav(path("out.wav"));
    ASSERT_EQ(output.samples.size(), input.samples.size());
    for (size_t i = 0; i < input.samples.size(); i += 97)
        EXPECT_EQ(output.samples[i], 0.5 * input.samples[i]);
}

TEST_F(VstHostTest, LatencyIsReportedAtResumeAndWhenItChanges) {
    writeSignal(path("in.wav"), 44100, 44100 / 2);
    // 0.5 of 64 frames from the start; then 1.0 from frame 8192 on.
    HostRun run = runHost({"--param", "1=0.5", "--set-at", "8192:1=1", "--render", path("in.wav"),
                           path("out.wav"), "--block", "1024"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.number("latency.resume"), 32);
    EXPECT_EQ(run.number("latency.changes"), 1);
    EXPECT_EQ(run.get("latency.changed"), "64 frame=9216");
    EXPECT_EQ(run.number("host.io-changed"), 1);

    Wav input = readWav(path("in.wav")), output = readWav(path("out.wav"));
    for (size_t frame = 100; frame < 8000; frame += 331) // delayed by 32 frames at unity gain
        EXPECT_EQ(output.samples[frame * 2], input.samples[(frame - 32) * 2]) << frame;

    // A host that never suspends the plug-in reads the new latency from the record when it is
    // told, and the audio is that late from the next block on.
    run = runHost({"--param", "1=0.5", "--set-at", "8192:1=1", "--render", path("in.wav"), path("out.wav"),
                   "--block", "1024", "--no-restart"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("latency.changed"), "64 frame=9216");
    output = readWav(path("out.wav"));
    for (size_t frame = 9216 + 100; frame < 20000; frame += 331)
        EXPECT_EQ(output.samples[frame * 2], input.samples[(frame - 64) * 2]) << frame;
}

TEST_F(VstHostTest, AllocationsOnTheAudioThreadAreCounted) {
    writeSignal(path("in.wav"), 44100, 44100 / 4);
    HostRun run = runHost({"--param", "2=1", "--render", path("in.wav"), path("out.wav"), "--warmup", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GT(run.number("audio.counted-blocks"), 0);
    EXPECT_EQ(run.number("audio.allocations"), run.number("audio.counted-blocks"));
    EXPECT_EQ(run.number("audio.frees"), run.number("audio.counted-blocks"));

    HostRun strict =
        runHost({"--param", "2=1", "--render", path("in.wav"), path("out.wav"), "--require-no-alloc"});
    EXPECT_EQ(strict.exitCode, 4);
    EXPECT_EQ(strict.get("check.failed"), "allocations on the audio thread after warm-up");
    EXPECT_EQ(strict.get("result"), "failed");
}

// The host's automation while rendering: every parameter moved over its range in turn, programs
// switched every few blocks, from the audio thread or from a second thread. The test plug-in
// allocates in each block while "Alloc" (parameter 2) is above one half, which shows when the
// sweep reached it; the "Half" program halves the gain.
TEST_F(VstHostTest, AutomationSweepsParametersAndSwitchesPrograms) {
    writeSignal(path("in.wav"), 44100, 64 * 40);
    // Four parameters of five blocks each (0, 1/3, 2/3, 1, back): "Alloc" is on in blocks 12 and
    // 13 of every twenty.
    HostRun sweep = runHost({"--render", path("in.wav"), path("out.wav"), "--block", "64", "--warmup", "0",
                             "--sweep-params", "4"});
    ASSERT_EQ(sweep.exitCode, 0) << sweep.output;
    EXPECT_EQ(sweep.get("automation.thread"), "audio");
    EXPECT_EQ(sweep.number("automation.settings"), 40);
    EXPECT_EQ(sweep.number("automation.programs"), 0);
    EXPECT_EQ(sweep.number("audio.allocations"), 4);

    // Programs every 3 blocks: Half from block 3, Unity again from block 6.
    HostRun programs = runHost({"--render", path("in.wav"), path("out.wav"), "--block", "64",
                                "--cycle-programs", "3", "--require-no-alloc"});
    ASSERT_EQ(programs.exitCode, 0) << programs.output;
    EXPECT_EQ(programs.number("automation.programs"), 13);
    const Wav input = readWav(path("in.wav")), output = readWav(path("out.wav"));
    for (size_t frame = 0; frame < 64 * 9; frame += 37) {
        const double gain = (frame / 64) / 3 == 1 ? 0.5 : 1.0;
        EXPECT_EQ(output.samples[frame * 2], gain * input.samples[frame * 2]) << frame;
    }

    HostRun threaded = runHost({"--render", path("in.wav"), path("out.wav"), "--block", "64", "--warmup", "0",
                                "--sweep-params", "4", "--cycle-programs", "5", "--automation-thread"});
    ASSERT_EQ(threaded.exitCode, 0) << threaded.output;
    EXPECT_EQ(threaded.get("automation.thread"), "second");
    // The audio thread never runs past the script: every block's step is made.
    EXPECT_EQ(threaded.number("automation.settings"), 40);
    EXPECT_EQ(threaded.number("automation.programs"), 7);
    EXPECT_EQ(runHost({"--sweep-params", "1"}).exitCode, 1);
    EXPECT_EQ(runHost({"--cycle-programs", "0"}).exitCode, 1);
}

TEST_F(VstHostTest, TextsBeyondTheirLimitFailTheCheck) {
    HostRun run = runHost({"--param", "3=1", "--info"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.get("check.failed"), "effect name exceeds 32 bytes");
    EXPECT_EQ(run.get("result"), "failed");
}

TEST_F(VstHostTest, FailuresGiveTheirExitCodes) {
    EXPECT_EQ(runHost({"--block", "0"}).exitCode, 1);
    EXPECT_EQ(runHost({"--no-such-option"}).exitCode, 1);
    EXPECT_EQ(runHost({"--param", "0=2"}).exitCode, 1);
    HostRun missing = runHost({"--info"}, path("missing.so"));
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.get("result"), "failed");
    EXPECT_EQ(runHost({"--render", path("none.wav"), path("out.wav")}).exitCode, 3);
    EXPECT_EQ(runHost({"--load-program", path("none.chunk")}).exitCode, 3);
    HostRun foreign = runHost({"--info"}, "libz.so.1"); // a library without the entry
    EXPECT_EQ(foreign.exitCode, 2);
    EXPECT_EQ(foreign.get("error"), "library has no VSTPluginMain");
    // A host answering version 0 gets no effect from the library.
    HostRun refused = runHost({"--host-version", "0", "--info"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.get("error"), "VSTPluginMain answered no effect");
}

TEST_F(VstHostTest, LibraryExportsOnlyTheEntry) {
    HostRun nm = runProgram({"nm", "-D", "--defined-only", TEST_PLUGIN_PATH});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::vector<std::string> functions;
    std::istringstream lines(nm.output);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        if (type == "T" || type == "t" || type == "W" || type == "w" || type == "i")
            functions.push_back(name);
    EXPECT_EQ(functions, std::vector<std::string>{"VSTPluginMain"}) << nm.output;
}

} // namespace
