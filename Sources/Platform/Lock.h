// Lock: the framework's mutual-exclusion lock. It behaves like a critical section: the thread that
// holds it may enter it again (every enter needs a matching leave), other threads wait. Before a
// waiting thread sleeps it retries for a bounded number of rounds, since the guarded sections are
// short.
#pragma once

#include <pthread.h>

namespace mqd::platform {

class Lock {
public:
    // Rounds of retrying before a contended enter goes to sleep.
    static constexpr int kDefaultSpinCount = 4000;

    explicit Lock(int spinCount = kDefaultSpinCount);
    ~Lock();

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Enters the lock, waiting while another thread holds it. Re-entrant on the holding thread.
    void lock();
    // Enters the lock when that is possible without waiting; true when entered.
    bool tryLock();
    // Leaves one level of the lock; the lock is free once every enter has been left.
    void unlock();

private:
    pthread_mutex_t m_mutex;
    int m_spinCount;
};

// Holds a lock for the lifetime of the guard.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : m_lock(lock) { m_lock.lock(); }
    ~LockGuard() { m_lock.unlock(); }

    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& m_lock;
};

} // namespace mqd::platform
