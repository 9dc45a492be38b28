// CTimer ("core:timer"): fires the event "tick" at a set rate to the objects that listen to it.
//
// Every timer owns a hidden message target of the class CTimerClass on the thread that created it,
// and a timer of the message loop on that target, so ticks run on that thread, between its other
// messages, whenever it pumps its loop; nothing runs on a thread of its own.
//
// The rate comes from "fps" (frames per second) or "interval" (seconds), whichever was set last:
//   "fps": 60, 40 and 30 give periods of 10, 15 and 20 ms (faster than nominal), other rates
//          1/rate; a rate of 0.0001 or less, or one that is not a number, counts as 30.
//   "interval": the period in seconds; 0.0001 or less counts as 1/30 s (33 ms).
// Setting the rate the timer already has changes nothing; another rate restarts the timer. A timer
// with neither attribute never ticks.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Platform/MessageLoop.h"

namespace mqd {

class CTimer : public CObject {
public:
    CTimer();
    ~CTimer() override;

    // Creator of "core:timer" and the class set-up ("fps", "interval").
    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    CError* runPendingAttributes() override;
    void release() override;

    CError* attrFps(CAttrValue& value);
    CError* attrInterval(CAttrValue& value);
    // Applies a new interval in seconds: nothing when it equals the current one, otherwise the
    // running timer stops and, for a positive interval, a new one starts.
    CError* initTimer(double interval);

    double interval() const { return m_interval; }
    bool running() const { return m_running; }
    // Period of the running timer in milliseconds (as last started).
    uint32_t periodMs() const { return m_periodMs; }
    platform::TargetHandle target() const { return m_target; }

    // The procedure of every timer target.
    static intptr_t timerProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

private:
    static constexpr uintptr_t kTimerId = 1;

    void stopTimer();

    uintptr_t m_timerId = 0;
    platform::TargetHandle m_target = 0;
    double m_interval = 0.0;
    bool m_running = false;
    uint32_t m_periodMs = 0;
};

} // namespace mqd
