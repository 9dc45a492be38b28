// CAudioWorker: the library's worker thread, one for the whole process, at the system's ordinary
// priority. It does, off the audio threads, what they hand over: a host's program switch, chunk or
// parameter value made on its audio thread (each instance's hand-overs, CAudioWrapper::
// runHandovers), and it keeps the block allocator's reserve for the audio threads, which the
// allocator asks it for (CBlockAllocator::keepReserveRound), also between two instances' hand-overs
// of a pass, so that a long pass does not hold a round back. One thread serves every instance: the
// reserve is the process's, and a hand-over (a program's values, about a millisecond) is rare beside
// the blocks, so a thread per instance would only add threads to a session of many instances.
//
// After a pass that did hand-overs it lingers for 50 ms, looking for more every 250 us, before it
// sleeps: a host that automates on its audio thread hands a value over before every block, and
// while the worker lingers a wake is one atomic exchange, with no system call.
//
// It starts with the first instance that attaches (the end of an instance's set-up) and ends with
// the last that detaches (its close), or at the library's end; all three may block, the wake never.
// Like every thread of the library it runs on the processors of the process's main thread, not
// those of the thread that started it (a host's audio thread may be pinned to one).
#pragma once

#include <cstdint>

namespace mqd {

class CAudioWrapper;

class CAudioWorker {
public:
    // The worker does this instance's hand-overs from now on; the first attach starts it and makes
    // it the allocator's reserve keeper. Off the audio thread.
    static void attach(CAudioWrapper* instance);
    // It does them no more: waits for a pass over this instance in progress; the last detach ends
    // the worker. Off the audio thread.
    static void detach(CAudioWrapper* instance);
    // Asks the worker for a pass. Any thread, the audio thread inside a processing call too: one
    // atomic exchange and at most one futex wake, never a wait, a lock or an allocation.
    static void wake();
    // Ends the worker whatever is attached (the library's end); a later attach starts it again.
    static void stop();

    // For tests: whether it runs, the system's number of its thread (0 when none), and the passes
    // it has made so far.
    static bool running();
    static int systemThreadId();
    static uint64_t passes();
};

} // namespace mqd
