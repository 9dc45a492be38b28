// The editor's time in tests: a UI clock that moves only when the test moves it. Frame updates keep
// it, and the window timers of every thread keep time by it too, so a timer ticks at the first pump
// after the test moved the clock past its due time and never on its own: what a test sees does not
// depend on how fast the machine runs it.
//
// Clocks nest: a test may make one inside a fixture that holds one (the inner one sets the time it
// starts at; timers keep the time they had left); the outermost one gives the real clocks back.
#pragma once

#include <cmath>
#include <cstdint>

#include "Platform/MessageLoop.h"
#include "UI/Views/UIClock.h"

namespace mqdtest {

class ManualUIClock {
public:
    explicit ManualUIClock(double start = 100.0) {
        // Through the monotonic clock, so that running timers keep their time left across the jump.
        mqd::platform::setTimerClock(nullptr);
        mqd::setUIClock(start);
        mqd::holdUIClock(true);
        mqd::platform::setTimerClock(&timerMs);
        depth()++;
    }
    ~ManualUIClock() {
        if (--depth() > 0) return;
        mqd::platform::setTimerClock(nullptr);
        mqd::holdUIClock(false);
    }
    ManualUIClock(const ManualUIClock&) = delete;
    ManualUIClock& operator=(const ManualUIClock&) = delete;

    void advance(double seconds) { mqd::setUIClock(mqd::uiClock() + seconds); }
    double now() const { return mqd::uiClock(); }
    // Moves the clock by `seconds` in steps of `step`, pumping the thread's loop `pumps` times after
    // each step: what a thread that pumps that often sees in that time.
    void run(double seconds, double step, int pumps = 1) {
        for (double done = 0.0; done + step / 2 < seconds; done += step) {
            advance(step);
            for (int i = 0; i < pumps; i++)
                mqd::platform::pump();
        }
    }

private:
    static std::uint64_t timerMs() { return std::uint64_t(std::llround(mqd::uiClock() * 1000.0)); }
    static int& depth() {
        static int d = 0;
        return d;
    }
};

} // namespace mqdtest
