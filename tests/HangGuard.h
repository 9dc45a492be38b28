// Waiting in tests on what the test does not drive itself (another thread, a child process, an X
// server): a condition polled until it holds, with a bound that exists only to catch a hang. No
// test asserts how long anything takes; durations are measured in bench/.
//
// The bound is over ten times the slowest wait these tests were measured to need on two processor
// cores kept busy by four other processes (the slowest: 6.6 s, two threads registering and
// switching programs against each other under ThreadSanitizer; effEditOpen of the shipped editor
// under the sanitizers 3.7 s, an X server starting 3.4 s), and a wait that reaches it fails with a
// message that says it is a hang guard. With MQD_HANG_GUARD_LOG naming a file, every guarded wait appends
// "<milliseconds> <what>" to it: the measurements behind the bound (`sort -n` shows the slowest).
// It needs only the C++ library, POSIX and GoogleTest, so the tests of every layer can share it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace hangguard {

constexpr std::chrono::seconds kBound{120};

inline std::string message(const std::string& what, std::chrono::seconds bound = kBound) {
    return "hang guard: " + what + " did not happen within " + std::to_string(bound.count()) +
           " s (the bound only catches a hang; it is over ten times the slowest time measured on two busy "
           "cores)";
}

// Appends how long a guarded wait took to the file MQD_HANG_GUARD_LOG names, if any.
inline void record(const std::string& what, std::chrono::steady_clock::duration took) {
    const char* path = std::getenv("MQD_HANG_GUARD_LOG");
    if (path == nullptr || *path == 0) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(
            f, "%lld %s\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
            what.c_str());
        std::fclose(f);
    }
}

// Polls `done` until it holds, running `step` (pumping a loop, an idle call) and pausing `pause`
// between polls; false, with a failure naming `what`, when the bound passed first.
template <class Done, class Step>
bool waitUntil(const std::string& what, Done&& done, Step&& step,
               std::chrono::milliseconds pause = std::chrono::milliseconds(2),
               std::chrono::seconds bound = kBound) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > bound) {
            ADD_FAILURE() << message(what, bound);
            return false;
        }
        step();
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    record(what, std::chrono::steady_clock::now() - start);
    return true;
}

template <class Done> bool waitUntil(const std::string& what, Done&& done) {
    return waitUntil(what, std::forward<Done>(done), [] {});
}

// Ends the process with a hang-guard message when it is not disarmed (or destroyed) within the
// bound: for a call that might never return, or threads that might deadlock, where no assertion
// after them would ever run.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds bound = kBound)
        : m_what(std::move(what)), m_thread([this, bound] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, bound, [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "%s\n", message(m_what, bound).c_str());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() { disarm(); }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_disarmed) return;
            m_disarmed = true;
        }
        record(m_what, std::chrono::steady_clock::now() - m_start);
        m_done.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

} // namespace hangguard
