// Helper programs started by the editor (the desktop's file chooser, the URL opener): found on
// the PATH, started with posix_spawn and an argument vector (never through a shell), their
// standard output optionally read through a non-blocking pipe, and reaped without waiting, so
// the thread that started them is never blocked. The caller polls until the process has ended.
#pragma once

#include <string>
#include <vector>

namespace mqd::platform {

struct ChildProcess {
    int pid = -1;
    int outFd = -1;     // read end of the standard-output pipe, -1 when not captured
    std::string output; // what the process wrote so far
    bool exited = false;
    int status = 0; // exit code, or 128 + the signal that ended it
};

// The full path of an executable program of that name on the PATH (a name with a "/" is taken as
// it stands); ENOENT when there is none.
int findProgram(const std::string& name, std::string& path);

// Starts argv[0] (a path) with the arguments; standard input reads /dev/null and, with
// captureOutput, standard output goes to a pipe read by pollProcess. Returns an errno value.
int spawnProcess(const std::vector<std::string>& argv, bool captureOutput, ChildProcess& child);

// Reads what is there of the output and reaps the process when it has ended, without blocking.
// True once the process has ended and all of its output was read.
bool pollProcess(ChildProcess& child);

// Ends a process that is still running (SIGTERM, then SIGKILL after a short grace), reaps it and
// closes the pipe.
void endProcess(ChildProcess& child);

} // namespace mqd::platform
