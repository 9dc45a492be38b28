// End-to-end: the factory bank embedded in Brakkeltron.so, as a host sees it through vsthost. The
// program names and the host parameters of every program are compared with the text source the
// bank was compiled from (Data/Presets/factory.txt), and every program renders finite audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TempDirTest.h"
#include "e2e/HostRunSupport.h"

using namespace e2e;

namespace {

// What the source gives a preset: the name and the first value of each setting ("name@g" keys
// for one group).
struct SourcePreset {
    std::string name;
    std::map<std::string, std::string> values;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::vector<SourcePreset> readSource(const std::string& path) {
    std::vector<SourcePreset> presets;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.rfind("preset ", 0) == 0) {
            presets.push_back({trim(line.substr(7)), {}});
        } else if (!presets.empty() && line.find('=') != std::string::npos) {
            const size_t eq = line.find('=');
            std::string value = trim(line.substr(eq + 1));
            presets.back().values[trim(line.substr(0, eq))] = trim(value.substr(0, value.find(',')));
        }
    }
    return presets;
}

class FactoryProgramsTest : public TempDirTest {
protected:
    FactoryProgramsTest() : TempDirTest("factory-e2e") {
        // See test_plugin.cpp: leaks are checked in process by the binding's tests.
        setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    }
    void SetUp() override {
        TempDirTest::SetUp();
        // No user's stored default preset or lists: the embedded ones only.
        setenv("XDG_CONFIG_HOME", path("user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", path("common").c_str(), 1);
    }
    HostRun host(std::vector<std::string> options) { return runHost(std::move(options), BRAKKELTRON_PATH); }
};

// Host parameters of group 0 and group 1, the source key they show and the definition's default.
struct Shown {
    int index;
    int group;
    const char* key;
    const char* fallback;
};
const Shown kShown[] = {
    {4, 0, "modBrakkeltron.drive", "0"},     {5, 0, "modBrakkeltron.attack", "25"},
    {6, 0, "modBrakkeltron.release", "250"}, {7, 0, "modBrakkeltron.drymix", "0"},
    {8, 0, "modOutGain.gain", "0"},          {11, 1, "modBrakkeltron.drive", "0"},
    {12, 1, "modBrakkeltron.attack", "25"},  {13, 1, "modBrakkeltron.release", "250"},
};

// The value a preset gives a group: its "key@group" setting, else its "key" setting, else the
// default.
std::string authored(const SourcePreset& p, const Shown& s) {
    const std::string one = std::string(s.key) + "@" + std::to_string(s.group);
    if (p.values.count(one)) return p.values.at(one);
    if (p.values.count(s.key)) return p.values.at(s.key);
    return s.fallback;
}

TEST_F(FactoryProgramsTest, EighteenProgramsWithTheirNamesTheAuthoredValuesAndFiniteAudio) {
    const std::vector<SourcePreset> source = readSource(FACTORY_SOURCE);
    ASSERT_EQ(source.size(), 18u);
    HostRun info = host({"--info"});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    ASSERT_EQ(info.number("plugin.programs"), 18);
    EXPECT_EQ(info.get("program.current-name"), "Default");
    for (size_t p = 0; p < source.size(); p++) {
        EXPECT_EQ(info.get("program." + std::to_string(p) + ".name"), source[p].name);
        EXPECT_LE(source[p].name.size(), 7u) << source[p].name;
    }
    // Switching to each program shows its values on the host parameters, and the program renders
    // the test signal into finite audio.
    writeSignal(path("in.wav"), 44100, 4410);
    for (size_t p = 0; p < source.size(); p++) {
        SCOPED_TRACE(source[p].name);
        HostRun run = host({"--program", std::to_string(p), "--info", "--render", path("in.wav"),
                            path("out.wav"), "--block", "256"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.number("output.nonfinite"), 0);
        const Wav out = readWav(path("out.wav"));
        double peak = 0.0;
        for (double x : out.samples)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01) << "silent";
        EXPECT_LT(peak, 4.0);
        EXPECT_EQ(run.get("program.current-name"), source[p].name);
        for (const Shown& s : kShown) {
            const std::string expected = authored(source[p], s);
            const std::string display = run.get("param." + std::to_string(s.index) + ".display");
            EXPECT_NEAR(std::atof(display.c_str()), std::atof(expected.c_str()), 0.051)
                << "parameter " << s.index << " (" << s.key << " of group " << s.group << ") shows "
                << display;
        }
    }
    // The host's own walk through the programs finds each one current under its name.
    HostRun walk = host({"--switch-programs"});
    ASSERT_EQ(walk.exitCode, 0) << walk.output;
    EXPECT_EQ(walk.number("program-switch.count"), 18);
    EXPECT_EQ(walk.number("program-switch.failures"), 0);
}

// Mode and style show the names of the embedded lists on the host parameters.
TEST_F(FactoryProgramsTest, ModeAndStyleShowTheListNames) {
    HostRun run = host({"--program", "1", "--info"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("param.2.display"), "VntGlue"); // "Glue" selects mode 12
    EXPECT_EQ(run.get("param.3.display"), "Neutral");
    HostRun punch = host({"--program", "5", "--info"});
    ASSERT_EQ(punch.exitCode, 0) << punch.output;
    EXPECT_EQ(punch.get("param.2.display"), "Snappy");
    EXPECT_EQ(punch.get("param.3.display"), "Snap");
}

} // namespace
