// The records through which audio travels between the processes of one instance (input ports,
// input links, their queues and the queues' rings) are made and dropped whenever the graph's
// wiring or a layout changes: a link is made or dropped, a process publishes new outputs, a sample
// rate changes. The instance's record pool keeps the dropped ones for the next taker, so that
// rewiring back and forth makes each record once.
//
// One pool per kernel context, kept among the context's workspaces; it lives as long as the
// context, so every process must be gone before the context is. Used by one thread at a time,
// like the context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Audio/Graph/CAudioBufferQueue.h"
#include "Core/CArray.h"
#include "kernels/CZOFRAContextWorkspace.h"

class CZOFRAContext;

namespace mqd {

class CAudioRecordPool : public CZOFRAContextWorkspace {
public:
    // Key of the pool among the kernel context's workspaces.
    static constexpr int32_t kWorkspaceKey = 0x4C4B; // "LK"

    explicit CAudioRecordPool(CZOFRAContext* context) : m_context(context) {}
    ~CAudioRecordPool() override;

    // The context's pool, made on first use.
    static CAudioRecordPool* of(CZOFRAContext* context);

    // A ring set up for the key; back with giveRing (its entries must hold no buffers).
    CAudioBufferRing* takeRing(int32_t key, int32_t tag, int32_t latency);
    void giveRing(CAudioBufferRing* ring);
    // Makes `count` rings set up for the key (latency 0) and keeps them waiting: rings that a
    // change will take on the thread that processes, made while nothing processes.
    void reserveRings(int32_t key, int32_t tag, int32_t count);
    // An empty queue at the rate; giveQueue releases what it still holds and keeps its rings.
    CAudioBufferQueue* takeQueue(double sampleRate);
    void giveQueue(CAudioBufferQueue* queue);
    // An active input link without queues; giveLink gives its queues back as well.
    CAudioPortLink* takeLink(int32_t sourcePort, double timeDifference, int32_t* changeCounter);
    void giveLink(CAudioPortLink* link);
    // An unconnected port record; givePort gives its links back as well.
    CAudioPortRecord* takePort(int32_t port);
    void givePort(CAudioPortRecord* port);

    // Inspection: records in use and waiting.
    int32_t ringsInUse() const { return m_rings.inUse; }
    int32_t queuesInUse() const { return m_queues.inUse; }
    int32_t linksInUse() const { return m_links.inUse; }
    int32_t portsInUse() const { return m_ports.inUse; }
    int32_t ringsWaiting() const { return m_rings.waiting; }
    int32_t queuesWaiting() const { return m_queues.waiting; }
    int32_t linksWaiting() const { return m_links.waiting; }
    int32_t portsWaiting() const { return m_ports.waiting; }

private:
    struct Count {
        int32_t inUse = 0;
        int32_t waiting = 0;
    };

    CZOFRAContext* m_context;
    // Waiting rings by the channel key they last carried, and a bit for each key that has one: a
    // queue made again for the same channels gets rings whose entries already carry their keys.
    CAudioBufferRing* m_freeRings[kAudioMaxChannels] = {};
    uint32_t m_freeRingKeys = 0;
    CAudioBufferQueue* m_freeQueues = nullptr;
    CAudioPortLink* m_freeLinks = nullptr;
    CAudioPortRecord* m_freePorts = nullptr;
    Count m_rings, m_queues, m_links, m_ports;
};

} // namespace mqd
