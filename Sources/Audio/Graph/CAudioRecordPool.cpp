#include "Audio/Graph/CAudioRecordPool.h"

#include <algorithm>
#include <new>

#include "Audio/Graph/CAudioBypassLine.h"
#include "Core/CBlockAllocator.h"
#include "Core/Sanitizers.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

namespace {

// In AddressSanitizer builds an unaddressable gap follows every record of a block, so that an
// overrun into the next record is reported as it is between records made one by one.
constexpr size_t kGap = MQD_ASAN ? 16 : 0;

// Blocks stay below the size from which heaps map and unmap every block of their own, so that
// instances made one after another reuse the memory of the ones before.
constexpr size_t kBlockBytes = 64 * 1024;

template <typename T> constexpr size_t strideOf() {
    return (sizeof(T) + 15) / 16 * 16 + kGap;
}

} // namespace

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
    while (CAudioBufferRing* r = m_freeRings) {
        m_freeRings = r->next;
        destroy(r);
    }
    for (unsigned char* block : m_blocks)
        CBlockAllocator::free(block);
}

void CAudioRecordPool::release(void* record, size_t size, bool inBlock) {
    if (inBlock)
        ASAN_POISON_MEMORY_REGION(record, size);
    else
        CBlockAllocator::free(record);
}

unsigned char* CAudioRecordPool::takeBlock(int32_t count, size_t stride) {
    if (count <= 0) return nullptr;
    auto* block = static_cast<unsigned char*>(CBlockAllocator::allocate(stride * size_t(count)));
    m_blocks.append(block);
    if (kGap > 0)
        for (int32_t i = 0; i < count; i++)
            ASAN_POISON_MEMORY_REGION(block + stride * size_t(i + 1) - kGap, kGap);
    return block;
}

CAudioRecordPool* CAudioRecordPool::of(CZOFRAContext* context) {
    bool inserted = false;
    auto* node = context->workspaces.findOrInsert(kWorkspaceKey, &inserted);
    if (inserted || node->value == nullptr) node->value = new CAudioRecordPool(context);
    // The key is this class's; nothing else registers under it.
    return static_cast<CAudioRecordPool*>(node->value);
}

CAudioBufferRing* CAudioRecordPool::takeRing(int32_t key, int32_t tag, int32_t latency) {
    CAudioBufferRing* r = m_freeRings;
    if (r != nullptr) {
        m_freeRings = r->next;
        m_rings.waiting--;
    } else {
        r = new (CBlockAllocator::allocate(sizeof(CAudioBufferRing))) CAudioBufferRing();
    }
    r->next = nullptr;
    r->setup(key, tag, latency);
    m_rings.inUse++;
    return r;
}

void CAudioRecordPool::giveRing(CAudioBufferRing* ring) {
    ring->next = m_freeRings;
    m_freeRings = ring;
    m_rings.inUse--;
    m_rings.waiting++;
}

CAudioBufferQueue* CAudioRecordPool::takeQueue(double sampleRate) {
    CAudioBufferQueue* q = m_freeQueues;
    if (q != nullptr) {
        m_freeQueues = q->m_nextFree;
        q->m_nextFree = nullptr;
        q->m_sampleRate = sampleRate;
        m_queues.waiting--;
    } else {
        q = new CAudioBufferQueue(m_context, sampleRate);
    }
    m_queues.inUse++;
    return q;
}

void CAudioRecordPool::giveQueue(CAudioBufferQueue* queue) {
    queue->drop();
    for (CAudioBufferRing* r = queue->m_firstRing; r;) {
        CAudioBufferRing* next = r->next;
        giveRing(r);
        r = next;
    }
    queue->m_firstRing = queue->m_lastRing = nullptr;
    queue->m_ringCount = 0;
    for (CAudioBufferRing*& r : queue->m_keyTable)
        r = nullptr;
    queue->m_nextFree = m_freeQueues;
    m_freeQueues = queue;
    m_queues.inUse--;
    m_queues.waiting++;
}

CAudioPortLink* CAudioRecordPool::takeLink(int32_t sourcePort, double timeDifference, int32_t* changeCounter) {
    CAudioPortLink* l = m_freeLinks;
    if (l != nullptr) {
        m_freeLinks = l->m_nextFree;
        l->m_nextFree = nullptr;
        l->restart(sourcePort, timeDifference, changeCounter);
        m_links.waiting--;
    } else {
        l = new CAudioPortLink(m_context, sourcePort, timeDifference, changeCounter);
    }
    m_links.inUse++;
    return l;
}

void CAudioRecordPool::giveLink(CAudioPortLink* link) {
    while (!link->m_queues.isEmpty())
        giveQueue(link->m_queues.detachAt(link->m_queues.count() - 1));
    for (CAudioLinkSlot*& s : link->m_slots) {
        delete s;
        s = nullptr;
    }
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

template <typename T, typename Link> void CAudioRecordPool::makeAhead(Count& count, int32_t wanted, Link link) {
    constexpr size_t stride = strideOf<T>();
    constexpr int32_t perBlock = int32_t(std::max<size_t>(1, kBlockBytes / stride));
    while (count.waiting < wanted) {
        const int32_t n = std::min(perBlock, wanted - count.waiting);
        unsigned char* block = takeBlock(n, stride);
        for (int32_t i = 0; i < n; i++)
            link(block + stride * size_t(i));
        count.waiting += n;
    }
}

void CAudioRecordPool::reserve(int32_t times, int32_t extra) {
    // Each kind's missing records in one block, made as the takers would make them one by one.
    makeAhead<CAudioBufferRing>(m_rings, times * m_rings.inUse + extra, [&](void* at) {
        auto* r = ::new (at) CAudioBufferRing();
        r->m_inBlock = 1;
        r->next = m_freeRings;
        m_freeRings = r;
    });
    makeAhead<CAudioBufferQueue>(m_queues, times * m_queues.inUse + extra, [&](void* at) {
        auto* q = ::new (at) CAudioBufferQueue(m_context, 44100.0);
        q->m_inBlock = 1;
        q->m_nextFree = m_freeQueues;
        m_freeQueues = q;
    });
    makeAhead<CAudioPortLink>(m_links, times * m_links.inUse + extra, [&](void* at) {
        auto* l = ::new (at) CAudioPortLink(m_context, 0, 0.0, nullptr);
        l->m_inBlock = 1;
        l->m_nextFree = m_freeLinks;
        m_freeLinks = l;
    });
    makeAhead<CAudioPortRecord>(m_ports, times * m_ports.inUse + extra, [&](void* at) {
        auto* p = ::new (at) CAudioPortRecord(0);
        p->m_inBlock = 1;
        p->m_links.reserve(8);
        p->m_nextFree = m_freePorts;
        m_freePorts = p;
    });
}

} // namespace mqd
