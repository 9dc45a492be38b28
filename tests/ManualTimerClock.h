// Window timers on a clock of the test's own, in milliseconds, that moves only when the test moves
// it: a timer ticks at the first pump after the clock passed its due time, however fast or slow the
// machine runs the test. For the layers below the editor; the editor's tests move the UI clock,
// which drives its timers too (tests/ui/ManualClockSupport.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/MessageLoop.h"

class ManualTimerClock {
public:
    ManualTimerClock() { mqd::platform::setTimerClock(&nowMs); }
    ~ManualTimerClock() { mqd::platform::setTimerClock(nullptr); }
    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    static void advance(std::uint64_t ms) { s_nowMs += ms; }

private:
    static std::uint64_t nowMs() { return s_nowMs.load(); }
    static inline std::atomic<std::uint64_t> s_nowMs{5000};
};
