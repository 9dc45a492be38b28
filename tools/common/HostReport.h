// Runs a program directly (no shell) and collects its standard output as the "key=value" report
// that vsthost prints: used by the end-to-end tests and the demo.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace mqdtools {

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

} // namespace mqdtools
