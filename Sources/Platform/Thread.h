// Threads: a number that names the calling thread, the library's own threads, and waiting on a word.
//
// Thread ids are handed out in the order threads first ask for one and are never reused within the
// process, so an id recorded for a thread that has ended never matches a later thread. 0 is never
// an id.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

namespace mqd::platform {

using ThreadId = std::uint64_t;

// Id of the calling thread.
ThreadId currentThreadId();

// A thread of the library. It runs under the system's ordinary time-sharing policy whatever the
// thread that starts it runs at: hosts make their calls from real-time audio threads too, and a
// thread made there would otherwise take that policy over and preempt the host's audio.
class Thread {
public:
    using Main = void (*)(void* arg);

    Thread() = default;
    // A thread still running is joined.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts main(arg) on a new thread named `name` (the system keeps 15 characters) with a stack of
    // `stackBytes`; false when the system refuses (nothing runs then).
    bool start(Main main, void* arg, const char* name, std::size_t stackBytes = std::size_t(256) << 10);
    // Waits for the thread to end; nothing when none was started or it was joined already.
    void join();
    bool joinable() const { return m_started; }
    // The system's number of the thread (what gettid gives it there), 0 until it runs and after join.
    int systemId() const { return m_systemId.load(std::memory_order_acquire); }

private:
    static void* run(void* self);
    pthread_t m_thread{};
    bool m_started = false;
    Main m_main = nullptr;
    void* m_arg = nullptr;
    char m_name[16] = {};
    std::atomic<int> m_systemId{0};
};

// Waiting on a 32-bit word (a futex of the process). kWaitForever waits until woken.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
// Sleeps while `word` holds `expected`, until wakeWord or `timeoutMs` milliseconds have passed;
// returns at once when it holds another value. May return early (spuriously): callers look again.
void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMs);
// Wakes up to `count` threads sleeping on `word`: one system call, never a wait, no allocation (an
// audio thread may call it).
void wakeWord(std::atomic<std::uint32_t>& word, int count = 1);

} // namespace mqd::platform
