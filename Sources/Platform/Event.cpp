/*
 * Keeps one flag under a mutex, with a condition variable for the threads that wait on it. Signals
 * do not add up: two set() calls before any wait release one auto-reset waiter, not two.
 */
#include "Platform/Event.h"

#include <chrono>

namespace mqd::platform {

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_set = true;
    }
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set = false;
}

bool Event::wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_mutex);
    // Tested before sleeping and after each wake-up, so an earlier set() is not missed.
    auto signalled = [this] { return m_set; };
    if (timeoutMs == kInfinite)
        m_cond.wait(guard, signalled);
    else if (!m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), signalled))
        return false;
    // Cleared under the same lock that saw it set, so no second waiter takes the signal.
    if (!m_manualReset) m_set = false;
    return true;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_set;
}

} // namespace mqd::platform
