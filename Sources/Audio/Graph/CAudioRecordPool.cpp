/*
 * Recycles the ports, links, queues and rings that audio passes through, so that a take allocates
 * only when no dropped record waits. Each kind waits in a singly linked list from which the newest
 * record is taken first; rings have one such list for each channel key. Giving a record back also
 * gives back what it holds, from port to links to queues to rings. Takes and gives move a record
 * between the inUse and waiting counts, which must stay in step with the lists.
 */
#include "Audio/Graph/CAudioRecordPool.h"

#include <bit>

#include "Audio/Graph/CAudioBypassLine.h"
#include "Core/CBlockAllocator.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

// Frees the waiting records only: one still in use is in no list and is not reached from here.
CAudioRecordPool::~CAudioRecordPool() {
    while (CAudioPortRecord* p = m_freePorts) {
        m_freePorts = p->m_nextFree;
        delete p;
    }
    while (CAudioPortLink* l = m_freeLinks) {
        m_freeLinks = l->m_nextFree;
        delete l;
    }
    while (CAudioBufferQueue* q = m_freeQueues) {
        m_freeQueues = q->m_nextFree;
        delete q;
    }
    for (CAudioBufferRing*& list : m_freeRings)
        while (CAudioBufferRing* r = list) {
            list = r->next;
            delete r;
        }
}

CAudioRecordPool* CAudioRecordPool::of(CZOFRAContext* context) {
    bool inserted = false;
    auto* node = context->workspaces.findOrInsert(kWorkspaceKey, &inserted);
    if (inserted || node->value == nullptr) node->value = new CAudioRecordPool(context);
    // The key is this class's; nothing else registers under it.
    return static_cast<CAudioRecordPool*>(node->value);
}

CAudioBufferRing* CAudioRecordPool::takeRing(int32_t key, int32_t tag, int32_t latency) {
    static_assert(kAudioMaxChannels == 32, "a bit for each key's list");
    // The key's own list first, else any list that holds a ring.
    const uint32_t keyBit = uint32_t(key) < uint32_t(kAudioMaxChannels) ? 1u << key : 0u;
    // With rings waiting for keys 2 and 4 the mask is 0x14. A take for key 4 uses that list; a
    // take for key 1 finds no bit of its own and falls back to key 2, the lowest bit set.
    const uint32_t lists = m_freeRingKeys & keyBit ? keyBit : m_freeRingKeys;
    CAudioBufferRing* r = nullptr;
    if (lists != 0) {
        const int32_t k = std::countr_zero(lists);
        r = m_freeRings[k];
        m_freeRings[k] = r->next;
        // The bit has to go with the list's last ring, or the next take would pick this list and
        // follow a null head.
        if (m_freeRings[k] == nullptr) m_freeRingKeys &= ~(1u << k);
        m_rings.waiting--;
        r->reuse(key, tag, latency);
    } else {
        r = new CAudioBufferRing();
        r->setup(key, tag, latency);
    }
    r->next = nullptr;
    m_rings.inUse++;
    return r;
}

void CAudioRecordPool::reserveRings(int32_t key, int32_t tag, int32_t count) {
    if (uint32_t(key) >= uint32_t(kAudioMaxChannels)) return;
    for (int32_t i = 0; i < count; i++) {
        auto* r = new CAudioBufferRing();
        r->setup(key, tag, 0);
        r->next = m_freeRings[key];
        m_freeRings[key] = r;
        m_freeRingKeys |= 1u << key;
        m_rings.waiting++;
    }
}

void CAudioRecordPool::giveRing(CAudioBufferRing* ring) {
    const int32_t k = ring->entries[0].key & (kAudioMaxChannels - 1);
    ring->next = m_freeRings[k];
    m_freeRings[k] = ring;
    m_freeRingKeys |= 1u << k;
    m_rings.inUse--;
    m_rings.waiting++;
}

CAudioBufferQueue* CAudioRecordPool::takeQueue(double sampleRate) {
    CAudioBufferQueue* q = m_freeQueues;
    if (q != nullptr) {
        m_freeQueues = q->m_nextFree;
        q->m_nextFree = nullptr;
        // Only the rate needs setting: giveQueue left the queue without rings, keys or buffers.
        q->m_sampleRate = sampleRate;
        m_queues.waiting--;
    } else {
        q = new CAudioBufferQueue(m_context, sampleRate);
        q->m_pool = this;
    }
    m_queues.inUse++;
    return q;
}

void CAudioRecordPool::giveQueue(CAudioBufferQueue* queue) {
    // The buffers go first, because a ring may wait in the pool only when its entries hold none.
    queue->drop();
    for (CAudioBufferRing* r = queue->m_firstRing; r;) {
        // Read before giveRing, which overwrites r->next with the head of the free list.
        CAudioBufferRing* next = r->next;
        giveRing(r);
        r = next;
    }
    queue->m_firstRing = queue->m_lastRing = nullptr;
    queue->m_ringCount = 0;
    // Only the cells below the key count were ever written (addRing clears each as the count grows).
    for (int32_t k = 0; k < queue->m_keyCount; k++)
        queue->m_keyTable[k] = nullptr;
    queue->m_keyCount = 0;
    queue->m_nextFree = m_freeQueues;
    m_freeQueues = queue;
    m_queues.inUse--;
    m_queues.waiting++;
}

CAudioPortLink* CAudioRecordPool::takeLink(int32_t sourcePort, double timeDifference,
                                           int32_t* changeCounter) {
    CAudioPortLink* l = m_freeLinks;
    if (l != nullptr) {
        m_freeLinks = l->m_nextFree;
        l->m_nextFree = nullptr;
        l->restart(sourcePort, timeDifference, changeCounter);
        m_links.waiting--;
    } else {
        l = new CAudioPortLink(m_context, sourcePort, timeDifference, changeCounter);
        l->m_pool = this;
    }
    m_links.inUse++;
    return l;
}

void CAudioRecordPool::giveLink(CAudioPortLink* link) {
    // Each queue is detached before it is given back, so the waiting link no longer refers to a
    // queue that another link may take.
    while (!link->m_queues.isEmpty())
        giveQueue(link->m_queues.detachAt(link->m_queues.count() - 1));
    link->dropSlots();
    if (link->m_leadIn) CBlockAllocator::free(link->m_leadIn);
    link->m_leadIn = nullptr;
    link->m_nextFree = m_freeLinks;
    m_freeLinks = link;
    m_links.inUse--;
    m_links.waiting++;
}

CAudioPortRecord* CAudioRecordPool::takePort(int32_t port) {
    CAudioPortRecord* p = m_freePorts;
    if (p != nullptr) {
        m_freePorts = p->m_nextFree;
        p->m_nextFree = nullptr;
        p->restart(port);
        m_ports.waiting--;
    } else {
        p = new CAudioPortRecord(port);
    }
    m_ports.inUse++;
    return p;
}

void CAudioRecordPool::givePort(CAudioPortRecord* port) {
    while (!port->m_links.isEmpty())
        giveLink(port->m_links.detachAt(port->m_links.count() - 1));
    port->m_nextFree = m_freePorts;
    m_freePorts = port;
    m_ports.inUse--;
    m_ports.waiting++;
}

} // namespace mqd
