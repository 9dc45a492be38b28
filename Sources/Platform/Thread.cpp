#include "Platform/Thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mqd::platform {

namespace {
std::atomic<ThreadId> g_lastThreadId{0};
thread_local ThreadId t_threadId = 0;
} // namespace

ThreadId currentThreadId() {
    // Relaxed order is enough: only uniqueness matters, and fetch_add gives that. Adding 1 keeps 0
    // free to mean "no id yet".
    if (t_threadId == 0) t_threadId = g_lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_threadId;
}

Thread::~Thread() {
    join();
}

void* Thread::run(void* self) {
    auto* t = static_cast<Thread*>(self);
    pthread_setname_np(pthread_self(), t->m_name);
    // Stored before the main function is called, so that function can already read its own
    // systemId().
    t->m_systemId.store(int(syscall(SYS_gettid)), std::memory_order_release);
    t->m_main(t->m_arg);
    return nullptr;
}

bool Thread::start(Main main, void* arg, const char* name, std::size_t stackBytes) {
    if (m_started || main == nullptr) return false;
    m_main = main;
    m_arg = arg;
    std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
    m_name[sizeof m_name - 1] = 0;
    m_systemId.store(0, std::memory_order_relaxed);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stackBytes);
    // The ordinary policy, set explicitly: by default a new thread takes its creator's, and hosts
    // create instances on real-time threads too.
    sched_param priority{};
    priority.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &priority);
    // The processors of the process's main thread, not the starter's: a host that pins its audio
    // thread to one processor and makes an instance there would otherwise have the library's
    // worker share that processor and take it from the audio thread whenever it is woken.
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(getpid(), sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > 0)
        pthread_attr_setaffinity_np(&attr, sizeof processors, &processors);
    m_started = pthread_create(&m_thread, &attr, &Thread::run, this) == 0;
    pthread_attr_destroy(&attr);
    return m_started;
}

void Thread::join() {
    if (!m_started) return;
    pthread_join(m_thread, nullptr);
    // Makes a second join(), such as the destructor's, do nothing, and lets start() be used again.
    m_started = false;
    m_systemId.store(0, std::memory_order_release);
}

void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMs) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    timespec span{};
    if (timeoutMs != kWaitForever) {
        // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below one second.
        span.tv_sec = time_t(timeoutMs / 1000);
        span.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    }
    // The kernel compares the word and goes to sleep as one step, so a change and wake just before
    // the call is not missed.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            timeoutMs == kWaitForever ? nullptr : &span, nullptr, 0);
}

void wakeWord(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
            0);
}

} // namespace mqd::platform
