/*
 * Finds a program, starts it, and collects its output and exit status. findProgram gives the path
 * that spawnProcess needs as argv[0], since no search is done there; pollProcess is then called
 * until it returns true, or endProcess stops the child early. The state lives in ChildProcess: pid
 * is -1 once the child has been waited for, and outFd is -1 once the pipe is closed.
 */
#include "Platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace mqd::platform {

namespace {

bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Empties the pipe without waiting: EAGAIN leaves it open for the next poll, while end of output
// or another error closes it.
void readAvailable(ChildProcess& child) {
    if (child.outFd < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(child.outFd, buffer, sizeof buffer);
        if (n > 0) {
            child.output.append(buffer, std::size_t(n));
            continue;
        }
        if (n == 0)
            closeFd(child.outFd); // end of output
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeFd(child.outFd);
        return;
    }
}

bool reap(ChildProcess& child, int options) {
    if (child.pid < 0) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
        child.status = 127;
    } else if (WIFEXITED(status)) {
        child.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // As in shells, death by a signal is reported above 128: SIGTERM (15) gives 143.
        child.status = 128 + WTERMSIG(status);
    }
    // The system may reuse a pid that was waited for, so it is forgotten here; later calls return
    // true at once and endProcess sends no signal.
    child.pid = -1;
    return true;
}

} // namespace

int findProgram(const std::string& name, std::string& path) {
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) {
        if (!isExecutable(name)) return ENOENT;
        path = name;
        return 0;
    }
    const char* env = std::getenv("PATH");
    std::string list = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        // An empty PATH entry, which shells take as the current directory, is skipped.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (isExecutable(candidate)) {
                path = candidate;
                return 0;
            }
        }
        start = end + 1;
    }
    return ENOENT;
}

int spawnProcess(const std::vector<std::string>& argv, bool captureOutput, ChildProcess& child) {
    child = ChildProcess{};
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec; the duplicate on descriptor 1 is not, so it stays open in
    // the started program.
    if (captureOutput) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // As long as the parent held the write end too, reading would never reach end of output.
    if (captureOutput) ::close(pipeFds[1]);
    if (rc != 0) {
        if (captureOutput) ::close(pipeFds[0]);
        return rc;
    }
    child.pid = pid;
    if (captureOutput) {
        child.outFd = pipeFds[0];
        ::fcntl(child.outFd, F_SETFL, ::fcntl(child.outFd, F_GETFL) | O_NONBLOCK);
    }
    return 0;
}

bool pollProcess(ChildProcess& child) {
    if (child.exited) return true;
    // Draining comes before the exit check, since a child blocked on a full pipe could not finish.
    readAvailable(child);
    if (!reap(child, WNOHANG)) return false;
    readAvailable(child);               // what was written just before the end
    if (child.outFd >= 0) return false; // a grandchild may still hold the pipe; wait for its end
    child.exited = true;
    return true;
}

void endProcess(ChildProcess& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        // Allows about half a second (50 waits of 10 ms) after SIGTERM; a child still running then
        // gets SIGKILL and a blocking wait.
        for (int i = 0; i < 50 && !reap(child, WNOHANG); i++) {
            timespec ts{0, 10 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
        }
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            reap(child, 0);
        }
    }
    closeFd(child.outFd);
    child.exited = true;
}

} // namespace mqd::platform
