#include "Plugin/CProcessGate.h"

#include <sched.h>
#include <time.h>

bool CProcessGate::tryEnterProcessing() {
    uint32_t free = 0;
    if (!m_state.compare_exchange_strong(free, kProcessing, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_processingThread.store(pthread_self(), std::memory_order_relaxed);
    return true;
}

void CProcessGate::leaveProcessing() {
    // Cleared before the gate opens: a thread that processed before and now makes a host call
    // reads its own clearing or a later processing thread's mark, never its own old mark.
    m_processingThread.store(pthread_t{}, std::memory_order_relaxed);
    m_state.store(0, std::memory_order_release);
}

bool CProcessGate::insideProcessing() const {
    return (m_state.load(std::memory_order_acquire) & kProcessing) &&
           pthread_equal(m_processingThread.load(std::memory_order_relaxed), pthread_self());
}

void CProcessGate::enterHost() {
    // Called back from within the processing call on its own thread: that call already excludes
    // every other, and waiting for it here would never end (nor may it wait for a host call that
    // waits for it).
    if (insideProcessing()) {
        m_nestedInProcessing++;
        return;
    }
    m_hostLock.enter();
    if (m_hostDepth++ > 0) return;
    // A processing call inside ends within its block: a short spin, then short sleeps.
    for (int round = 0;; round++) {
        uint32_t free = 0;
        if (m_state.compare_exchange_weak(free, kHost, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (round < 64) {
            sched_yield();
        } else {
            const timespec pause{0, 50 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

void CProcessGate::leaveHost() {
    // Counted before the gate opens: the next processing call sees the count of every host call
    // that held the gate before it.
    m_hostCalls.fetch_add(1, std::memory_order_relaxed);
    if (m_nestedInProcessing > 0 && insideProcessing()) {
        m_nestedInProcessing--;
        return;
    }
    if (--m_hostDepth == 0) m_state.store(0, std::memory_order_release);
    m_hostLock.leave();
}
