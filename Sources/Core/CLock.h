// CLock: the framework's lock around short guarded sections. The thread that holds it may enter it
// again (every enter needs a matching leave); other threads retry a few thousand rounds before they
// sleep.
#pragma once

#include "Platform/Lock.h"

namespace mqd {

class CLock {
public:
    static constexpr int kSpinCount = 4000;

    CLock() : m_lock(kSpinCount) {}
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void enter() { m_lock.lock(); }
    void leave() { m_lock.unlock(); }
    // Enters when that is possible without waiting; true when entered.
    bool tryEnter() { return m_lock.tryLock(); }

    // Holds the lock from construction to destruction.
    class Guard {
    public:
        explicit Guard(CLock& lock) : m_lock(lock) { m_lock.enter(); }
        ~Guard() { m_lock.leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CLock& m_lock;
    };

private:
    platform::Lock m_lock;
};

// Scoped holding of a CLock: `CLockGuard guard(lock);`
using CLockGuard = CLock::Guard;

} // namespace mqd
