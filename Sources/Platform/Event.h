// Event: a signal that threads wait for. A manual-reset event stays signalled until it is reset and
// releases every waiter; an auto-reset event releases one waiter and clears itself as it does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mqd::platform {

class Event {
public:
    // Timeout that waits for as long as it takes.
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Event(bool manualReset, bool initiallySet = false);

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event.
    void set();
    // Clears the signal.
    void reset();
    // Waits until the event is signalled or timeoutMs milliseconds have passed; true when signalled.
    // An auto-reset event is cleared by the wait that it releases. A timeout of 0 only tests.
    bool wait(std::uint32_t timeoutMs = kInfinite);
    // True when the event is signalled at the moment of the call (consumes nothing).
    bool isSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_set;
};

} // namespace mqd::platform
