// Helpers of the end-to-end tests: run vsthost (or any program) without a shell and collect its
// "key=value" report, write the two-channel test signal, read WAV files and raw bytes.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace e2e {

struct HostRun {
    int exitCode = -1;
    std::string output;
    std::multimap<std::string, std::string> facts;

    std::string get(const std::string& key) const {
        auto it = facts.find(key);
        return it == facts.end() ? std::string("<missing " + key + ">") : it->second;
    }
    long long number(const std::string& key) const { return std::atoll(get(key).c_str()); }
    size_t count(const std::string& key) const { return facts.count(key); }
};

// Runs a program directly (no shell) and collects its standard output.
inline HostRun runProgram(std::vector<std::string> args) {
    HostRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0)
        run.output.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) run.facts.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return run;
}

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
inline void writeSignal(const std::string& path, int rate, int frames) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> data(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        data[size_t(i) * 2] = float(0.5 * std::sin(2 * M_PI * 997 * t));
        data[size_t(i) * 2 + 1] = float(0.8 * std::exp(-3 * t) * std::sin(2 * M_PI * 211 * t));
    }
    ASSERT_EQ(sf_writef_float(f, data.data(), frames), frames);
    sf_close(f);
}

inline Wav readWav(const std::string& path) {
    Wav w;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return w;
    w.channels = info.channels;
    w.rate = info.samplerate;
    w.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_double(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace e2e
