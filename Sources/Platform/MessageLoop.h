// Message loop: message targets with a procedure, one message queue per thread, posted messages
// and timers. This is how work reaches a particular thread: a target belongs to the thread that
// created it, and its procedure only ever runs on that thread, when that thread calls pump() (or
// send() for a direct call). Any thread may post to a target. Nothing here starts a thread or runs
// on its own: the plug-in pumps from the host's idle calls, tests pump explicitly.
//
// Targets are made from classes registered by name, each with a procedure. A target is named by a
// handle, never by a pointer: a handle whose target is gone is simply refused, so a late post from
// another thread cannot reach freed memory. Handles are never reused.
//
// A target record carries a backend pointer for what a window system adds to it (geometry, a
// surface, a native window); plain targets have none.
//
// Error codes are errno values: EBADF the target does not exist (never did, or was destroyed),
// EPERM the call must come from the target's own thread, ENOENT no class or timer of that name or
// id, EEXIST the class is registered already, EBUSY the class still has targets, EINVAL a missing
// name or procedure.
#pragma once

#include "Platform/Thread.h"

#include <cstddef>
#include <cstdint>

namespace mqd::platform {

using TargetHandle = std::uint64_t; // 0 names no target

using TargetProc = std::intptr_t (*)(TargetHandle target, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam);

// Sent to the procedure (on the owning thread) while its target is being destroyed.
constexpr std::uint32_t kMsgDestroy = 0x0002;
// A timer is due: wparam is the timer id, lparam 0.
constexpr std::uint32_t kMsgTimer = 0x0113;
// First message number free for the framework's own messages.
constexpr std::uint32_t kMsgUser = 0x0400;

// Shortest and longest timer periods; shorter periods (0 included) run at the shortest.
constexpr std::uint32_t kTimerMinimumMs = 10;
constexpr std::uint32_t kTimerMaximumMs = 0x7FFFFFFF;

// What a procedure returns for a message it does not handle.
std::intptr_t defaultProc(TargetHandle target, std::uint32_t message, std::uintptr_t wparam,
                          std::intptr_t lparam);

// Class registry.
int registerTargetClass(const char* name, TargetProc proc);
int unregisterTargetClass(const char* name);
bool isTargetClassRegistered(const char* name);

// Creates a target of a class, owned by the calling thread.
int createTarget(const char* className, void* userData, TargetHandle& target);
// Destroys a target: sends kMsgDestroy to its procedure, then removes it with its timers; messages
// still queued for it are dropped. Only its own thread may destroy it.
int destroyTarget(TargetHandle target);

bool isTarget(TargetHandle target);
// The owning thread, or 0 when the target does not exist.
ThreadId targetThread(TargetHandle target);
// User data given at creation or set later; null when the target does not exist.
void* targetUserData(TargetHandle target);
int setTargetUserData(TargetHandle target, void* userData);
// Backend record of a window system; null for plain targets.
void* targetBackend(TargetHandle target);
int setTargetBackend(TargetHandle target, void* backend);

// Queues a message for the target on its thread's queue (first in, first out). Callable from any
// thread, the owning one included; the message is delivered by that thread's next pump(). It holds
// the loop's lock only briefly and allocates only when the thread's queue has to grow.
int post(TargetHandle target, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

// Calls the target's procedure at once; only from the owning thread.
int send(TargetHandle target, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
         std::intptr_t& result);

// Starts a timer on the target, or restarts it with the new period when the id exists. The first
// tick is due one period from now; ticks come as kMsgTimer from pump() on the owning thread.
int setTimer(TargetHandle target, std::uintptr_t id, std::uint32_t periodMs);
// Stops a timer; a tick not yet delivered does not come.
int killTimer(TargetHandle target, std::uintptr_t id);

// The clock timers keep time by, in milliseconds: the monotonic clock (Clock.h), or a function of
// a tool's or test's own that moves only when it moves time by hand (null: the monotonic clock
// again). Timers running at the change keep the time they had left until their next tick.
using TimerClock = std::uint64_t (*)();
void setTimerClock(TimerClock clock);

// Delivers what is due for the calling thread and returns the number of messages delivered: first
// the messages posted before the call, in order (those posted while it runs wait for the next
// pump), then one tick for each timer that is due. Ticks keep to the timer's period while pumps
// come often enough; a timer that fell a whole period behind skips the missed ticks and goes on one
// period after the tick it delivers.
std::size_t pump();

// A source of messages read at the start of every pump() of any thread: the window service reads
// the calling thread's window-system events there, and sends them to its windows. It returns the
// number of messages it delivered. Set once; null removes it.
using PumpSource = std::size_t (*)();
void setPumpSource(PumpSource source);

// What lives in the loop now, over every thread, for tests and diagnostics: targets (windows
// included), those of them a window system backs, and running timers.
struct LoopCounters {
    std::size_t targets = 0;
    std::size_t windows = 0;
    std::size_t timers = 0;
};
LoopCounters loopCounters();

} // namespace mqd::platform
