// CProcessGate: keeps the processing call and the host calls that rebuild the graph (suspend,
// resume, rate, block size, arrangement and precision changes, and the reading of the arrangements
// those changes replace) from running at once, whatever threads a host makes them on, without
// ever holding up the audio thread. The processing call only tries to pass: when a host call holds
// the gate it returns at once (the block is silence).
// A host call waits for a processing call inside the gate to end, which is at most one block.
// Host calls may nest, on one thread or from within the processing call on its own thread (a host
// that answers a call back by suspending the instance).
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "Core/CLock.h"

class CProcessGate {
public:
    CProcessGate() = default;
    CProcessGate(const CProcessGate&) = delete;
    CProcessGate& operator=(const CProcessGate&) = delete;

    // The processing call: enters when no host call holds the gate (and no other processing call
    // is inside); never waits. leaveProcessing only after a true answer.
    bool tryEnterProcessing();
    void leaveProcessing();

    // A host call: enters, waiting for a processing call on another thread to end. Re-entrant.
    void enterHost();
    void leaveHost();

    // Holds the gate for a host call from construction to destruction.
    class HostGuard {
    public:
        explicit HostGuard(CProcessGate& gate) : m_gate(gate) { m_gate.enterHost(); }
        ~HostGuard() { m_gate.leaveHost(); }
        HostGuard(const HostGuard&) = delete;
        HostGuard& operator=(const HostGuard&) = delete;

    private:
        CProcessGate& m_gate;
    };

    // Blocks the processing call found the gate held and left silent (read by tests).
    uint64_t refusedBlocks() const { return m_refused.load(std::memory_order_relaxed); }
    // Host calls that have left the gate so far: a processing call that reads it after entering
    // and finds it as an earlier call read it knows that no host call held the gate in between.
    uint32_t hostCalls() const { return m_hostCalls.load(std::memory_order_relaxed); }

private:
    // True on the thread inside the processing call.
    bool insideProcessing() const;

    static constexpr uint32_t kProcessing = 1, kHost = 2;
    std::atomic<uint32_t> m_state{0};
    // The thread inside the processing call while kProcessing is set.
    std::atomic<pthread_t> m_processingThread{};
    // Host calls among themselves; m_hostDepth is guarded by it.
    mqd::CLock m_hostLock;
    int32_t m_hostDepth = 0;
    // Host calls made from within the processing call on its thread (touched by that thread only).
    int32_t m_nestedInProcessing = 0;
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint32_t> m_hostCalls{0};
};
